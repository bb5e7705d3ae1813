/*
 * Runs a clickable menu row whose look follows its hover, focus and disabled states. The
 * constructor sets the layout, creates the child label and then calls set_styles, which ties four
 * Style members to those states. From then on process_event turns events into state changes, and a
 * click on an enabled row runs the stored callback. Event types without a case of their own go to
 * a shared helper in detail.
 */
#include "tolvakui/widgets/ui_game_option.hpp"

#include <utility>

#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using theme::color;

} // namespace

GameOption::GameOption(ResourceId id, Element* parent, const std::string& option_title,
                       std::function<void()> option_callback, GameOptionsMenuLayout layout)
        : Element(id, parent, detail::option_events, "button", false), title(option_title),
          callback(std::move(option_callback)) {
    enable_focus();
    set_opacity(1.0f);
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    // The label is a flex item of this row, so justify-content is what moves the title left,
    // centre or right.
    switch (layout) {
    case GameOptionsMenuLayout::Left: set_justify_content(JustifyContent::FlexStart); break;
    case GameOptionsMenuLayout::Center: set_justify_content(JustifyContent::Center); break;
    case GameOptionsMenuLayout::Right: set_justify_content(JustifyContent::FlexEnd); break;
    default: break;
    }
    set_height_auto();
    label = make_element<Label>(this, std::string_view{title}, theme::Typography::Heading4);
    set_styles();
}

void GameOption::set_styles() {
    set_width(100.0f, Unit::Percent);
    set_padding(16.0f, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_background_color(color::Transparent);
    set_color(color::TextDim);

    hover_style.set_background_color(color::Elevated);
    hover_style.set_color(color::TextActive);
    focus_style.set_background_color(color::Elevated);
    focus_style.set_color(color::TextActive);
    disabled_style.set_tab_index_none();
    disabled_style.set_cursor(Cursor::None);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_background_color(color::Transparent);
    // Applies while hover and disabled are both set. It restates the dimmed, transparent look in
    // place of hover's Elevated background.
    hover_disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_background_color(color::Transparent);

    add_style(&hover_style, hover_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);
    add_style(&hover_disabled_style, {hover_state, disabled_state});
}

void GameOption::set_title(const std::string& new_title) {
    title = new_title;
    label->set_text(title);
}

// This setter and set_callback_locked replace the same stored callback, so the last call wins.
// EventCallback wraps either signature, which lets process_event invoke it in one way.
void GameOption::set_callback(std::function<void()> new_callback) { callback = EventCallback{std::move(new_callback)}; }

void GameOption::set_callback_locked(std::function<void(const UiLock&)> new_callback) {
    callback = EventCallback{std::move(new_callback)};
}

void GameOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            callback(event);
        }
        break;
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_style_enabled(focus_state, focused);
        // Gaining focus queues an update, whose event reaches pulse_focus_text below; losing focus
        // queues none here.
        if (focused) {
            queue_update();
        }
        break;
    }
    case EventType::Update: detail::pulse_focus_text(*this, focus_style); break;
    default: detail::hover_or_enable(*this, event); break;
    }
}

} // namespace tolvakui
