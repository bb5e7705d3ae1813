// The UI runtime's and the launcher's services that the input's event
// handling reaches (through the record the program fills at start).
#pragma once

#include <filesystem>
#include <vector>

#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui {

// Files dropped on the window. Needs the built UI (is_ui_built). The second
// for a caller that holds the UI lock (the token is its hold) and has no
// context open, such as the install dialog's callback; the files are then
// staged under that hold.
void drop_files(const std::vector<std::filesystem::path>& file_paths);
void drop_files_locked(const UiLock& lock, const std::vector<std::filesystem::path>& file_paths);

// The launcher's mod menu learns that the game started (main thread, once).
void process_game_started();
// The mod menu, when one exists, refreshes its list at its next update (and
// rescans the mods folder first when scan_mods is true). The second under
// the caller's hold of the UI lock (the token), whatever context it has open.
void update_mod_list(bool scan_mods);
void update_mod_list_locked(const UiLock& lock, bool scan_mods);

} // namespace tolvakui
