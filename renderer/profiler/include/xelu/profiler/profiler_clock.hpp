#pragma once

// The steady clock the profiler reads (CLOCK_MONOTONIC, nanoseconds), behind
// one seam: tests replace it for the whole process.

#include <cstdint>

namespace XELU::ProfilerDetail {

using SteadyClock = std::uint64_t (*)();

std::uint64_t steadyNanoseconds();

// Replaces the clock; nullptr gives the real one back.
void setSteadyClock(SteadyClock clock);

} // namespace XELU::ProfilerDetail
