/*
 * Wraps the engine's select element as a styled drop-down with its own focus border and caret. The
 * constructor puts the select inside a wrapper, styles the parts the engine supplies and then
 * builds one Option per entry. When a choice arrives as a Text event, choose finds the entry by
 * value, updates the active marks and the index, and calls the change callbacks. This relies on
 * options and option_elements having the same order.
 */
#include "tolvakui/widgets/ui_select.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using theme::color;

constexpr std::uint32_t select_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                        event_bit(EventType::Hover) | event_bit(EventType::Enable) |
                                        event_bit(EventType::Text);

// A state separate from hover and focus, so the chosen option can stay highlighted while the
// pointer or focus is on another one.
constexpr std::string_view active_option_state = "active";

// ElevatedBorder with a quarter of its theme alpha, rounded down.
void set_quarter_border(Style& style) {
    style.set_border_color(color::ElevatedBorder, theme::get_theme_color(color::ElevatedBorder).a >> 2);
}

} // namespace

// --- Option --------------------------------------------------------------------------

Option::Option(ResourceId id, Element* parent, SelectOption option)
        : Element(id, parent, detail::option_events, "option", false), text(std::move(option.text)),
          value(std::move(option.value)) {
    // The value identifies the option, and choose compares against it; the text is what the label
    // displays. The two may differ.
    set_input_text(value);
    set_position(Position::Relative);
    auto* label = make_element<Label>(this, text, theme::Typography::Caption);
    label->set_padding_left(8.0f, Unit::Dp);
    // The engine's select copies an option's text when the option is
    // chosen, which may come before the next update pass applies it.
    label->get_base()->SetInnerRML(escape_rml(text));

    set_border_left_width(4.0f, Unit::Dp);
    // A transparent border reserves its 4 dp from the start, so colouring it for the active option
    // doesn't shift the text.
    set_border_left_color(color::Transparent);
    set_color(color::TextDim);
    set_padding(12.0f, Unit::Dp);
    set_height_auto();
    set_width_auto();
    set_overflow(Overflow::Hidden);
    set_min_width(128.0f, Unit::Dp);
    set_typography(theme::Typography::Caption);
    set_background_color(color::Transparent);
    set_cursor(Cursor::Pointer);

    for (Style* style : {&hover_style, &focus_style}) {
        style->set_color(color::TextActive);
        style->set_background_color(color::Elevated);
        // The same colour as the background, which makes the edge blend into the highlighted row.
        style->set_border_left_color(color::Elevated);
    }
    disabled_style.set_color(color::TextDim, 128);
    disabled_style.set_background_color(color::Transparent);
    disabled_style.set_border_left_color(color::Transparent);
    disabled_style.set_cursor(Cursor::None);
    active_style.set_border_left_color(color::PrimaryL);
    active_style.set_color(color::PrimaryL);
    add_style(&hover_style, hover_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);
    add_style(&active_style, active_option_state);
}

Option::~Option() = default;

// Keeps the flag and the style state in step. It doesn't touch the other options; Select clears
// those.
void Option::set_active(bool now_active) {
    active = now_active;
    set_style_enabled(active_option_state, now_active);
}

void Option::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Hover: {
        const bool entered = std::get<EventHover>(event.variant).active;
        std::printf("Option hovered: %s\n", text.c_str());
        // Leaving always clears the hover state, but entering sets it only on an enabled option.
        set_style_enabled(hover_state, entered && is_enabled());
        break;
    }
    case EventType::Enable: detail::apply_enabled(*this, std::get<EventEnable>(event.variant).active); break;
    case EventType::Focus: set_style_enabled(focus_state, std::get<EventFocus>(event.variant).active); break;
    default: break;
    }
}

// --- Select --------------------------------------------------------------------------

Select::Select(ResourceId id, Element* parent, std::vector<SelectOption> entries, std::string initial)
        : Element(id, parent, select_events, "select", false), initial_value(std::move(initial)),
          options(std::move(entries)) {
    // The wrapper is created under the original parent, and the select then moves inside it. The
    // focus border and caret can thus be siblings of the select, placed relative to the same 48 dp
    // box, instead of being among its options.
    wrapper = make_element<Element>(parent, 0u, "div", false);
    set_parent(wrapper);
    wrapper->set_display(Display::Block);
    wrapper->set_height(48.0f, Unit::Dp);
    wrapper->set_width(100.0f, Unit::Percent);
    wrapper->set_position(Position::Relative);

    focus_border = make_element<FocusBorder>(wrapper, true);
    // Adds four border widths to the select's own radius. With a border of 1 and a radius of 8,
    // for example, this gives 12.
    focus_border->set_border_radius(4.0f * theme::border::width + theme::border::radius_md, Unit::Dp);

    set_display(Display::Block);
    set_text_align(TextAlign::Left);
    set_position(Position::Relative);
    set_padding_right(16.0f, Unit::Dp);
    set_padding_left(16.0f, Unit::Dp);
    set_height(48.0f, Unit::Dp);
    set_width(100.0f, Unit::Percent);
    set_min_width(192.0f, Unit::Dp);
    set_border_width(theme::border::width, Unit::Dp);
    set_border_radius(theme::border::radius_md, Unit::Dp);
    set_border_color(color::ElevatedBorder);
    set_typography(theme::Typography::Body);
    set_focusable(true);
    set_color(color::Text);
    set_background_color(color::Transparent);
    set_cursor(Cursor::Pointer);
    for (const NavDirection direction :
         {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left}) {
        set_nav_auto(direction);
    }

    hover_style.set_color(color::TextActive);
    hover_style.set_background_color(color::Elevated);
    hover_style.set_border_color(color::ElevatedBorder);
    focus_style.set_color(color::TextActive);
    focus_style.set_background_color(color::Elevated);
    focus_style.set_border_color(color::ElevatedBorderHard);
    // The second style covers a select that is disabled while hovered: the Enable case below
    // leaves the hover state set, so the two can hold at once. Both get the same dimmed look.
    for (Style* style : {&disabled_style, &hover_disabled_style}) {
        style->set_color(color::TextDim, 128);
        style->set_background_color(color::Transparent);
        set_quarter_border(*style);
        style->set_cursor(Cursor::None);
    }

    // These parts belong to the engine's select and are looked up by tag, not created here. The
    // box is the list of options, and the next part displays the current choice.
    Element box = get_element_with_tag_name(select_element_selectbox);
    box.set_margin_top(4.0f, Unit::Dp);
    box.set_width_auto();
    box.set_padding_top(8.0f, Unit::Dp);
    box.set_padding_bottom(8.0f, Unit::Dp);
    box.set_background_color(color::Background3);
    box.set_border_width(theme::border::width, Unit::Dp);
    box.set_border_radius(theme::border::radius_sm, Unit::Dp);
    box.set_border_color(color::BorderSoft);
    Element shown = get_element_with_tag_name(select_element_selectvalue);
    shown.set_display(Display::Block);
    shown.set_position(Position::Absolute);
    // Moving the top edge to the middle and then back up by half its own height centres the text
    // vertically whatever its size. In a 48 dp select, a 20 dp line starts at 24 - 10 = 14 dp. The
    // caret below is centred in the same way.
    shown.set_top(50.0f, Unit::Percent);
    shown.set_left(16.0f, Unit::Dp);
    shown.set_width_auto();
    shown.set_height_auto();
    shown.set_translate_2D(0.0f, -50.0f, Unit::Percent);
    Element arrow = get_element_with_tag_name(select_element_selectarrow);
    // The engine's arrow is hidden because the caret created below takes its place.
    arrow.set_display(Display::None);

    add_option_elements();

    caret = make_element<Svg>(wrapper, "icons/Caret.svg");
    caret->set_display(Display::Block);
    caret->set_position(Position::Absolute);
    caret->set_top(50.0f, Unit::Percent);
    caret->set_right(16.0f, Unit::Dp);
    caret->set_translate_2D(0.0f, -50.0f, Unit::Percent);
    caret->set_width(24.0f, Unit::Dp);
    caret->set_height(24.0f, Unit::Dp);
    caret->set_color(color::TextDim);
    // The caret lies over the select, so it ignores the pointer to let clicks reach the element
    // beneath.
    caret->set_pointer_events(PointerEvents::None);

    add_style(&hover_style, hover_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);
    add_style(&hover_disabled_style, {hover_state, disabled_state});
    // The wrapper has a focus style of its own, which takes effect only when the state is set on
    // the wrapper too, as process_event does.
    wrapper->add_style(&wrapper_focus_style, focus_state);
}

Select::~Select() = default;

void Select::add_change_callback(std::function<void(SelectOption&, int)> callback) {
    change_callbacks.push_back(std::move(callback));
}

// Rebuilds the children from options and marks the initial choice. Clearing the pointers along
// with the children keeps stale ones out of option_elements, and each index then refers to the
// same entry in both vectors. The caret and focus border survive, being children of the wrapper.
void Select::add_option_elements() {
    clear_children();
    option_elements.clear();
    for (std::size_t i = 0; i < options.size(); i++) {
        Option* option = make_element<Option>(this, options[i]);
        option_elements.push_back(option);
        // An empty initial value means that nothing is preselected here. Otherwise the selection
        // is made after its element has been created. The change callbacks aren't called from this
        // function; if several entries share the value, the last one sets selected_index.
        if (!initial_value.empty() && initial_value == options[i].value) {
            select_set_selection(options[i].value);
            selected_index = static_cast<std::int32_t>(i);
            option->set_active(true);
        }
    }
}

// Applies a choice given by its value. With values a, b and c, choosing "b" sets the marks to
// false, true, false, stores index 1 and calls each callback with options[1] and 1. If a value
// occurs twice, both options are marked and the later index is kept.
void Select::choose(const std::string& chosen) {
    // The smaller size bounds the loop, so neither vector is read past its end should their
    // lengths differ.
    const std::size_t count = std::min(options.size(), option_elements.size());
    std::int32_t matched = -1;
    for (std::size_t i = 0; i < count; i++) {
        const bool match = options[i].value == chosen;
        option_elements[i]->set_active(match);
        if (match) {
            matched = static_cast<std::int32_t>(i);
        }
    }
    // For an unknown value the marks are already cleared, but selected_index keeps its earlier
    // value and no callback runs.
    if (matched < 0) {
        return;
    }
    selected_index = matched;
    for (const auto& callback : change_callbacks) {
        // Callbacks receive a mutable reference to the stored entry, so a change they make to it
        // stays in options. The option's element holds its own copy of the text and value.
        callback(options[static_cast<std::size_t>(selected_index)], selected_index);
    }
}

void Select::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_style_enabled(focus_state, focused);
        wrapper->set_style_enabled(focus_state, focused);
        break;
    }
    case EventType::Hover:
        // Hover isn't shown on a disabled select, while leaving clears it in either case.
        set_style_enabled(hover_state, std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: {
        const bool now_enabled = std::get<EventEnable>(event.variant).active;
        set_style_enabled(disabled_state, !now_enabled);
        set_cursor(now_enabled ? Cursor::Pointer : Cursor::None);
        // A disabled select also gives up being focusable, and enabling it restores this together
        // with the pointer cursor.
        set_focusable(now_enabled);
        break;
    }
    // The event's text is compared with the entries' values, not with their displayed text.
    case EventType::Text: choose(std::get<EventText>(event.variant).text); break;
    case EventType::Update: {
        const bool open = get_element_with_tag_name(select_element_selectvalue).is_pseudo_class_set("checked");
        if (open != caret_open) {
            caret_open = open;
            caret->set_rotation(open ? 180.0f : 0.0f);
        }
        queue_update();
        break;
    }
    default: break;
    }
}

} // namespace tolvakui
