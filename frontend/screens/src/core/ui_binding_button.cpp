/*
 * Draws a button that shows one input binding and switches to a recording look when clicked. Two
 * layers share its area: the label or question mark chosen by set_binding, and a dot with a ring
 * that set_is_binding reveals. A click runs the registered callbacks and then flips the recording
 * flag. The dot's pulse and the focus colour's pulse both run on Update events, each asking for
 * the next one as long as its state lasts.
 */
#include "tolvakui/screens/ui_binding_button.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "uiengine/font.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using theme::color;

constexpr std::uint32_t binding_button_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                                event_bit(EventType::Hover) | event_bit(EventType::Enable);
constexpr float binding_height = 56.0f;
constexpr float record_dot_size = 24.0f;
constexpr float record_ring_size = 36.0f;
// The record dot's scale: 1 - depth + depth * 0.5 * sin(2 pi t / period).
constexpr double record_pulse_depth = 0.15;
// With the depth of 0.15 the scale swings around 0.85: at 375 ms the sine is 1 and the scale
// 0.925, at 1125 ms the sine is -1 and the scale 0.775.
constexpr double record_pulse_period_ms = 1500.0;
constexpr double pi = 3.14159;
constexpr std::uint32_t focus_pulse_period_ms = 750;

// Centred over the parent at 50 % / 50 %.
void centre(Element& e) {
    e.set_position(Position::Absolute);
    e.set_top(50.0f, Unit::Percent);
    e.set_left(50.0f, Unit::Percent);
    // The offsets put the top left corner at the parent's centre; this shift is measured in the
    // element's own size and pulls it back by half. An element 36 dp wide in a parent of 100 dp
    // starts at 50 - 18 = 32 dp.
    e.set_translate_2D(-50.0f, -50.0f, Unit::Percent);
}

} // namespace

// True when the prompt font has a glyph for each code point of the text. If the font face is not
// found the result is false even for empty text; with the face found, empty text gives true.
bool prompt_font_draws(std::string_view text) {
    const uiengine::FontFace* face =
        uiengine::FontDatabase::FindFace(prompt_font_family, uiengine::Style::FontStyle::Normal, 400);
    if (face == nullptr) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        // DecodeUtf8 also moves pos past the code point it reads, which is what ends the loop.
        if (!face->HasGlyph(uiengine::DecodeUtf8(text, pos))) {
            return false;
        }
    }
    return true;
}

BindingButton::BindingButton(ResourceId id, Element* parent, const std::string& text)
        : Element(id, parent, binding_button_events, "button", false), binding_text(text) {
    enable_focus();
    apply_sizing_styling(this);
    // The colours have to follow apply_sizing_styling, which makes border and background
    // transparent and would undo them.
    set_border_color(color::ElevatedSoft);
    set_background_color(color::ElevatedSoft);
    set_color(color::TextDim);
    set_cursor(Cursor::Pointer);

    focus_style.set_border_color(color::ElevatedBorderHard);
    focus_style.set_background_color(color::Elevated);
    focus_style.set_color(color::TextActive);
    hover_style.set_border_color(color::ElevatedBorder);
    hover_style.set_background_color(color::Elevated);
    hover_style.set_color(color::Text);
    disabled_style.set_color(color::TextDim);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(Cursor::None);
    // The styles are registered by address, and the Update event later rewrites the colours in
    // focus_style itself.
    add_style(&hover_style, hover_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);

    binding_label = make_element<Element>(this, 0u, "div", true);
    apply_binding_style();
    question_icon = make_element<Svg>(this, "icons/Question.svg");
    question_icon->set_width(binding_glyph_size, Unit::Dp);
    question_icon->set_height(binding_glyph_size, Unit::Dp);
    centre(*question_icon);
    // Needs the label and the icon to exist, since it shows one and hides the other. It does not
    // touch the recording layer, which can therefore be built afterwards.
    set_binding(text);

    record_overlay = make_element<Element>(this, 0u, "div", false);
    record_dot = make_element<Element>(record_overlay, 0u, "div", false);
    record_ring_holder = make_element<Element>(record_overlay, 0u, "div", false);
    record_ring = make_element<Svg>(record_ring_holder, "icons/RecordBorder.svg");
    apply_recording_style();
}

BindingButton::~BindingButton() = default;

void BindingButton::apply_sizing_styling(Element* element) {
    element->set_display(Display::Flex);
    element->set_position(Position::Relative);
    element->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    element->set_align_items(AlignItems::Center);
    element->set_justify_content(JustifyContent::Center);
    element->set_width(100.0f, Unit::Percent);
    // Both borders are taken off the 56 dp, so a border of 1 dp would leave 54.
    element->set_height(binding_height - 2.0f * theme::border::width, Unit::Dp);
    element->set_padding(8.0f, Unit::Dp);
    element->set_border_width(theme::border::width, Unit::Dp);
    element->set_border_radius(theme::border::radius_sm, Unit::Dp);
    element->set_border_color(color::Transparent);
    element->set_background_color(color::Transparent);
}

void BindingButton::apply_binding_style() {
    centre(*binding_label);
    style_binding_glyph(*binding_label);
    binding_label->set_opacity(1.0f);
}

void BindingButton::apply_recording_style() {
    record_overlay->set_display(Display::Flex);
    record_overlay->set_position(Position::Absolute);
    record_overlay->set_inset(0.0f, Unit::Dp);
    record_overlay->set_align_items(AlignItems::Center);
    record_overlay->set_justify_content(JustifyContent::Center);
    // Starts invisible but laid out; set_is_binding only has to change the opacity.
    record_overlay->set_opacity(0.0f);
    record_dot->set_width(record_dot_size, Unit::Dp);
    record_dot->set_height(record_dot_size, Unit::Dp);
    record_dot->set_border_radius(record_dot_size / 2.0f, Unit::Dp);
    record_dot->set_background_color(color::Danger);
    // The 36 dp ring leaves 6 dp around the 24 dp dot on each side. Only the dot is scaled by the
    // pulse, so the ring stays still.
    centre(*record_ring_holder);
    record_ring_holder->set_width(record_ring_size, Unit::Dp);
    record_ring_holder->set_height(record_ring_size, Unit::Dp);
    record_ring->set_width(record_ring_size, Unit::Dp);
    record_ring->set_height(record_ring_size, Unit::Dp);
    record_ring->set_image_color(color::Danger);
}

void BindingButton::set_binding(const tolvakinput::InputField& binding) {
    // An input without a key name takes the text route with its font check. A named key goes to
    // show_binding and does not fall back to the question mark.
    if (key_name(binding).empty()) {
        set_binding(binding.to_string());
        return;
    }
    binding_text = binding.to_string();
    show_binding(*binding_label, binding);
    binding_label->set_display(Display::Block);
    question_icon->set_display(Display::None);
}

void BindingButton::set_binding(const std::string& text) {
    binding_text = text;
    // The label may still look as show_binding left it, so the glyph style is put back before new
    // text goes in.
    style_binding_glyph(*binding_label);
    // Without the prompt font no binding has a glyph to show; an empty slot
    // shows nothing.
    if (binding_text == tolvakinput::unknown_device_input ||
        (!binding_text.empty() && !prompt_font_draws(binding_text))) {
        binding_label->set_text("");
        binding_label->set_display(Display::None);
        question_icon->set_display(Display::Block);
    } else {
        binding_label->set_text(binding_text);
        binding_label->set_display(Display::Block);
        question_icon->set_display(Display::None);
    }
}

void BindingButton::set_is_binding(bool binding) {
    is_binding = binding;
    // Opacity is used here because set_binding controls the display mode: a binding set during
    // recording still picks label or icon, and that choice appears when recording ends.
    binding_label->set_opacity(binding ? 0.0f : 1.0f);
    question_icon->set_opacity(binding ? 0.0f : 1.0f);
    record_overlay->set_opacity(binding ? 1.0f : 0.0f);
    // Starts the dot's pulse. Nothing has to stop it: an Update that finds the flag cleared no
    // longer asks for another on the dot's behalf.
    if (binding) {
        queue_update();
    }
}

void BindingButton::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks.push_back(std::move(callback));
}

void BindingButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (!is_enabled()) {
            return;
        }
        // The callbacks run before the flip, so they see the state from before the click. They
        // must not add a callback to this button, as that could reallocate the vector being
        // walked.
        for (const std::function<void()>& callback : pressed_callbacks) {
            callback();
        }
        set_is_binding(!is_binding);
        return;
    case EventType::Focus: {
        const bool gained = std::get<EventFocus>(event.variant).active;
        set_style_enabled(focus_state, gained);
        if (gained) {
            queue_update();
        }
        return;
    }
    case EventType::Hover:
    case EventType::Enable: detail::hover_or_enable(*this, event); return;
    case EventType::Update: {
        if (is_binding) {
            queue_update();
            // Dividing the count by a million turns nanoseconds into whole milliseconds.
            const auto ms = static_cast<std::uint64_t>(detail::time_since_start().count() / 1'000'000);
            const double scale =
                1.0 - record_pulse_depth +
                record_pulse_depth * 0.5 * std::sin(2.0 * pi * static_cast<double>(ms) / record_pulse_period_ms);
            record_dot->set_scale_2D(static_cast<float>(scale), static_cast<float>(scale));
        }
        if (is_style_enabled(focus_state)) {
            const Color pulse = get_pulse_color(focus_pulse_period_ms);
            // The pulse colour is written into the focus style, not onto the button, so it goes
            // away with that style when the focus is lost.
            focus_style.set_color(pulse);
            focus_style.set_border_color(pulse);
            apply_styles();
            queue_update();
        }
        return;
    }
    default: return;
    }
}

} // namespace tolvakui
