// The session services of the runtime core that the OS layer relies on. The
// runtime core defines them; the OS layer learns that the session is over
// from the stop of shutdown_token(), which quit() requests.
#pragma once

#include <cstdint>
#include <stop_token>

namespace kavrun {
void quit();
bool is_game_started();
bool is_game_active();
std::stop_token shutdown_token();
} // namespace kavrun

// Host body of a new guest thread: runs the translated function at vram with
// a fresh register context (a0 = arg, sp = sp).
void run_thread_function(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg);
