/*
 * Wraps an input element and keeps its own copy of the text. Text events from the element update
 * the copy and reach the change callbacks, while set_text writes the copy and the element's value
 * attribute without calling them. Focus changes and the Accept menu action go to one optional
 * callback each.
 */
#include "tolvakui/widgets/ui_text_input.hpp"

#include <utility>

namespace tolvakui {

namespace {

constexpr std::uint32_t text_input_events =
    event_bit(EventType::Focus) | event_bit(EventType::Text) | event_bit(EventType::MenuAction);

} // namespace

TextInput::TextInput(ResourceId id, Element* parent, bool plain_text)
        : Element(id, parent, text_input_events, "input", false) {
    if (!plain_text) {
        set_attribute("type", "password");
    }
    const float bw = theme::border::width;
    set_min_width(60.0f, Unit::Dp);
    set_border_color(theme::color::TextA50);
    set_border_width(bw, Unit::Dp);
    // Border and padding together take 8 dp: a width of 1.1 leaves 6.9 of padding. The width is
    // read once, so a later theme change does not reach this input.
    set_padding(8.0f - bw, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();

    focus_style.set_border_color(theme::color::Primary);
    add_style(&focus_style, focus_state);
}

TextInput::~TextInput() = default;

void TextInput::set_text(std::string_view new_text) {
    text = std::string{new_text};
    set_attribute("value", text);
}

void TextInput::add_text_changed_callback(std::function<void(const std::string&)> callback) {
    text_changed_callbacks.push_back(std::move(callback));
}

void TextInput::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

void TextInput::set_submit_callback(std::function<void()> callback) { submit_callback = std::move(callback); }

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        if (focus_callback) {
            focus_callback(focused);
        }
        // The style changes after the callback has run, so the callback still finds the old look.
        set_style_enabled(focus_state, focused);
        break;
    }
    case EventType::Text:
        // Stored before the callbacks run, so they find the new text in the widget too. They get a
        // reference to this same string, not a copy.
        text = std::get<EventText>(event.variant).text;
        for (const auto& callback : text_changed_callbacks) {
            callback(text);
        }
        break;
    case EventType::MenuAction:
        if (std::get<EventMenuAction>(event.variant).action == MenuAction::Accept && submit_callback) {
            submit_callback();
        }
        break;
    default: break;
    }
}

} // namespace tolvakui
