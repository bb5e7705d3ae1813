// The declared tabs of the settings registry, as the modal copies them.
#pragma once

#include <string>
#include <vector>

#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/runtime/ui_screens.hpp"

namespace tolvakui {

struct PendingTab {
    std::string title;
    std::string id;
    config::TabRenderCallback render_callback;
    config::TabVetoCallback veto_callback;   // may be empty
    config::TabCloseCallback close_callback; // may be empty
    bool hidden = false;                     // hides the tab's button when the modal is built
};

namespace config::detail {
// In declaration order; never cleared.
const std::vector<PendingTab>& pending_tabs();
// init_modal for a caller that holds the UI lock (the token is its hold)
// and has no context open.
void init_modal_locked(const UiLock& lock);
// The UI is being destroyed with every context: the modal goes with its
// context, and the next init hook builds a new one.
void forget_modal();
} // namespace config::detail

// The menus as the UI runtime's screens; finalize installs them.
UiScreens& menu_screens();

} // namespace tolvakui
