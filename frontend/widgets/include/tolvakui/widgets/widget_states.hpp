// The state handling the widgets share.
#pragma once

#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/widgets/ui_utils.hpp"

namespace tolvakui::detail {

// The events of a selectable option (a select's, a game option's).
inline constexpr std::uint32_t option_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                               event_bit(EventType::Hover) | event_bit(EventType::Enable);

// The events of a row of the settings pages.
inline constexpr std::uint32_t row_events = event_bit(EventType::Focus) | event_bit(EventType::Hover);

// The "disabled" name, and the pointer cursor and the focus only while
// enabled.
inline void apply_enabled(Element& e, bool now_enabled) {
    e.set_style_enabled(disabled_state, !now_enabled);
    e.set_cursor(now_enabled ? Cursor::Pointer : Cursor::None);
    e.set_focusable(now_enabled);
}

// While the "focus" name is on: the focus look's text colour pulses, the
// looks are applied again, and the next update is queued.
inline void pulse_focus_text(Element& e, Style& focus_style) {
    if (e.is_style_enabled(focus_state)) {
        focus_style.set_color(get_pulse_color(750));
        e.apply_styles();
        e.queue_update();
    }
}

// Hover: the "hover" name on while the pointer is over the enabled element.
// Enable: the "disabled" name, and the pointer cursor and the focus only
// while enabled. False for any other event.
inline bool hover_or_enable(Element& e, const Event& event) {
    if (event.type == EventType::Hover) {
        e.set_style_enabled(hover_state, std::get<EventHover>(event.variant).active && e.is_enabled());
        return true;
    }
    if (event.type == EventType::Enable) {
        apply_enabled(e, std::get<EventEnable>(event.variant).active);
        return true;
    }
    return false;
}

} // namespace tolvakui::detail
