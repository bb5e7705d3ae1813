// The runtime start and the session lifecycle: tolvak::start runs the whole
// session on the main thread; the launcher asks for a game with start_game;
// any thread ends the process with kavrun::quit (kavrun/session.hpp).
#pragma once

#include <string>

#include "kavrun/kavrun.hpp"
#include "libtolvak/entries/rsp_task.hpp"
#include "libtolvak/session.hpp"
#include "libtolvak/version.hpp"

struct SDL_Window;

namespace tolvak {

// Imports ROMs, hands the callbacks to the OS layer, creates the window
// through the graphics callbacks (when window is null), reserves guest
// memory, starts the "Game Start Thread" and runs the main thread's 1 ms loop
// until the session ends; then shuts the runtime down. Rethrows an exception
// that ended the game-start thread, after every thread has been joined and
// guest memory released.
void start(const Version& version, SDL_Window* window, const rsp::callbacks_t& rsp,
           const kavrun::renderer::callbacks_t& renderer, const kavrun::audio_callbacks_t& audio,
           const kavrun::input::callbacks_t& input, const kavrun::gfx_callbacks_t& gfx,
           const kavrun::events::callbacks_t& events, const kavrun::error_handling::callbacks_t& error_handling,
           const kavrun::threads::callbacks_t& threads);

// Asks for a game to start; dropped while a game starts, runs or the process
// quits.
void start_game(const std::u8string& game_id, const std::string& game_mode_id);

} // namespace tolvak
