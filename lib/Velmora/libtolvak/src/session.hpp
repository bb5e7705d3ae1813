#pragma once
// Runtime-internal parts of the session lifecycle, shared by the runtime
// start and the session queries.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvak {

// Idle, start requested, running, quitting (final).
enum class SessionState : std::uint32_t {
    idle = 0,
    start_requested = 1,
    running = 2,
    quitting = 3
};

struct GameLifecycle {
    struct Session {
        std::u8string game_id;
        std::string game_mode_id;
    };
    // Guards `session` and every write of `state`. Released before
    // mod_context_mutex is taken; never held while a callback, the prepare
    // hook, the init hook or the entry point runs.
    std::mutex mutex;
    std::optional<Session> session;
    // Read without the lock and waited on (atomic wait); writers hold mutex.
    std::atomic<std::uint32_t> state{0};
};

GameLifecycle& game_lifecycle();
// Set once by kavrun::quit, never cleared.
std::atomic<bool>& exited();
std::stop_source& host_shutdown();
// Host body of a new guest thread (vavure.cpp).
void run_thread_function(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg);

} // namespace tolvak
