// The UI runtime's and the launcher's services that the input's event
// handling reaches (through the record the program fills at start).
#pragma once

#include <filesystem>
#include <vector>

#include "tolvakui/app_services.hpp"
#include "tolvakui/core/ui_assign_players_modal.hpp"
#include "tolvakui/core/ui_element.hpp"
#include "tolvakui/core/ui_state.hpp"

namespace tolvakui {

// Files dropped on the window. Needs the built UI (is_ui_built).
void drop_files(const std::vector<std::filesystem::path>& file_paths);

// The launcher's mod menu learns that the game started (main thread, once).
void process_game_started();
// The mod menu, when one exists, refreshes its list at its next update (and
// rescans the mods folder first when scan_mods is true).
void update_mod_list(bool scan_mods);

} // namespace tolvakui
