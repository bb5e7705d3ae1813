// Session queries of the runtime core.
#pragma once

#include <string>

namespace tolvak {

// The id of the game of the current session; empty when there is none.
std::u8string current_game_id();
// The mod game id of that game; empty when there is none.
std::string current_mod_game_id();

} // namespace tolvak
