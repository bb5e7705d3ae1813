// The save-state hotkeys as the application's main loop reaches them.
#pragma once

#include "jorvo/deck.hpp"

namespace jorvo::state {
// Serves the save and load hotkeys; called on the main thread every
// millisecond.
void update_shortcuts(const jorvo::deck_grips::Edges& edges);
} // namespace jorvo::state
