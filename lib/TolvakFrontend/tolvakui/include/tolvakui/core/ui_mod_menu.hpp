// The mod menu's shared state: the mod game id of the game the launcher's
// menus stand for (set whenever the launcher builds its game options menu,
// starts the game or opens the settings).
#pragma once

#include <string>

namespace tolvakui {

void update_game_mod_id(const std::string& mod_game_id);
// Empty until the launcher sets it.
const std::string& get_game_mod_id();

} // namespace tolvakui
