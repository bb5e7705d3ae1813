// How the OS layer notices the end of the session: a stop callback on the
// session's shutdown token raises `exiting` and wakes every guest host thread
// that waits, so that each blocking call throws thread_terminated.
#pragma once

#include <atomic>

#include "kavrun/threads.hpp"

namespace kavrun::detail {

extern std::atomic<bool> exiting_flag;

inline bool exiting() noexcept { return exiting_flag.load(std::memory_order_acquire); }

// Every blocking call checks on entry and after each wake-up.
inline void throw_if_exiting() {
    if (exiting()) {
        throw thread_terminated{};
    }
}

// Registers the stop callback once; every entry that starts layer threads
// calls it.
void watch_shutdown();

// Called from the stop callback (on the quitting thread).
void wake_guest_threads();
void wake_external_message_waiter();

} // namespace kavrun::detail
