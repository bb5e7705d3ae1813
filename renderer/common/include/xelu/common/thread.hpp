#pragma once

#include <cstdint>

namespace XELU {

struct Thread {
    // Nice values: Idle 19, Lowest 10, Low 5, Normal 0, High -5, Highest -10.
    enum class Priority : uint32_t {
        Idle = 0,
        Lowest = 1,
        Low = 2,
        Normal = 3,
        High = 4,
        Highest = 5
    };

    // Names longer than the platform allows (15 characters) are refused
    // silently and the thread keeps its name.
    static void setCurrentThreadName(const char* name);
    // Sets and reads back the calling thread's nice value.
    static bool setCurrentThreadPriority(Priority priority);
    // The calling thread's id in the operating system, which
    // setThreadPriority takes.
    static uint32_t currentThreadId();
    // Sets the nice value of a live thread of this process, quietly: false
    // when the system refuses, as it refuses an unprivileged process a
    // higher priority than the thread has.
    static bool setThreadPriority(uint32_t threadId, Priority priority);
    static void sleepMilliseconds(uint32_t milliseconds);
};

} // namespace XELU
