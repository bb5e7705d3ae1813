// The session services the OS layer relies on. The runtime core provides
// them: it hands them to the OS layer once at start, before any guest thread
// runs, the way the layer takes its other callbacks. The OS layer learns that
// the session is over from the stop of shutdown_token(), which quit()
// requests.
#pragma once

#include <cstdint>
#include <stop_token>

namespace kavrun {

namespace session {
struct callbacks_t {
    void (*quit)() = nullptr;
    bool (*is_game_started)() = nullptr;
    bool (*is_game_active)() = nullptr;
    std::stop_token (*shutdown_token)() = nullptr;
    // Host body of a new guest thread: runs the translated function at vram
    // with a fresh register context (a0 = arg, sp = sp).
    void (*run_thread_function)(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg) = nullptr;
};
// Every member must be set. Set once, before any thread uses the session.
void set_callbacks(const callbacks_t& callbacks);
} // namespace session

// The session's queries and quit, for every layer; they call the services
// the runtime core set.
void quit();
bool is_game_started();
bool is_game_active();
std::stop_token shutdown_token();

} // namespace kavrun
