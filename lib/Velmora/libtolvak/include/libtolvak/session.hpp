// Session queries of the runtime core.
#pragma once

#include <string>

#include "kavrun/session.hpp"

namespace tolvak {

// The id of the game of the current session; empty when there is none.
std::u8string current_game_id();
// The mod game id of that game; empty when there is none.
std::string current_mod_game_id();

// The session lifecycle's services for the OS layer; start() hands them over
// before any guest thread runs. A program that drives the runtime core
// without start() sets them itself.
kavrun::session::callbacks_t session_services();

} // namespace tolvak
