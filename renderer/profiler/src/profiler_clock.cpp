/*
 * Gives the profiler its steady time in nanoseconds through an atomic function pointer, which
 * starts at the CLOCK_MONOTONIC reader and can be replaced while running; passing null brings that
 * reader back.
 */
#include "xelu/profiler/profiler_clock.hpp"

#include <atomic>
#include <ctime>

namespace XELU::ProfilerDetail {
namespace {

std::uint64_t monotonic() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::atomic<SteadyClock> steadyClock{&monotonic};

} // namespace

std::uint64_t steadyNanoseconds() { return steadyClock.load(std::memory_order_relaxed)(); }

void setSteadyClock(SteadyClock replacement) {
    steadyClock.store(replacement != nullptr ? replacement : &monotonic, std::memory_order_relaxed);
}

} // namespace XELU::ProfilerDetail
