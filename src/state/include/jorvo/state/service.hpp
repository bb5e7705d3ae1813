// The save-state service as the application reaches it.
#pragma once

#include <filesystem>

#include "jorvo/deck.hpp"

namespace jorvo::state {
// Sets the save-state folder "states" in the application folder.
void initialize(const std::filesystem::path& app_folder);
// Serves the save and load hotkeys; called on the main thread every
// millisecond.
void update_shortcuts(const jorvo::deck_grips::Edges& edges);
} // namespace jorvo::state
