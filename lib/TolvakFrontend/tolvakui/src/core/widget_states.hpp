// The state handling the widgets share.
#pragma once

#include "tolvakui/core/ui_element.hpp"

namespace tolvakui::detail {

// Hover: the "hover" name on while the pointer is over the enabled element.
// Enable: the "disabled" name, and the pointer cursor and the focus only
// while enabled. False for any other event.
inline bool hover_or_enable(Element& e, const Event& event) {
    if (event.type == EventType::Hover) {
        e.set_style_enabled(hover_state, std::get<EventHover>(event.variant).active && e.is_enabled());
        return true;
    }
    if (event.type == EventType::Enable) {
        const bool now_enabled = std::get<EventEnable>(event.variant).active;
        e.set_style_enabled(disabled_state, !now_enabled);
        e.set_cursor(now_enabled ? Cursor::Pointer : Cursor::None);
        e.set_focusable(now_enabled);
        return true;
    }
    return false;
}

} // namespace tolvakui::detail
