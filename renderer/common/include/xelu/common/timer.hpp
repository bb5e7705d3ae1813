#pragma once

// Steady-clock times are nanoseconds held as u64; 0 means no time taken.

#include <cstdint>

namespace XELU {

struct Timer {
    static void initialize();
    static uint64_t current();
    // Whole microseconds from start to end, truncated towards zero.
    static int64_t deltaMicroseconds(uint64_t start, uint64_t end);
    // Sleeps in short steps while the remaining time exceeds what such a
    // step has been seen to cost on this thread, then spins to the deadline.
    static void preciseSleepUntil(uint64_t deadline);
};

} // namespace XELU
