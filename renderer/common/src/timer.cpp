/*
 * Reads a monotonic nanosecond clock and waits for deadlines on it. A precise wait first sleeps in
 * short steps while enough time is left, learning per thread how long such a step really takes,
 * then spins until the deadline.
 */
#include "xelu/common/timer.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

namespace XELU {

namespace {

// Cost of one short sleep, learned per thread (running mean and variance).
struct SleepStatistics {
    uint64_t fixedSleepTotalCount = 1;
    double mean = 0.0001;
    double m2 = 0.0;
    double fixedSleepEstimate = 0.0001;
};

thread_local SleepStatistics sleepStatistics;

void sleepNanoseconds(long nanoseconds) {
    timespec request{0, nanoseconds};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

} // namespace

void Timer::initialize() {}

uint64_t Timer::current() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The unsigned difference is cast before dividing, so an end before the start comes out negative:
// 5000 to 2000 gives -3.
int64_t Timer::deltaMicroseconds(uint64_t start, uint64_t end) { return int64_t(end - start) / 1000; }

void Timer::preciseSleepUntil(uint64_t deadline) {
    uint64_t now = current();
    if (now >= deadline) {
        return;
    }

    SleepStatistics& stats = sleepStatistics;
    double remaining = double(deadline - now) / 1e9;
    uint64_t start = now;
    while (remaining > stats.fixedSleepEstimate) {
        sleepNanoseconds(100000);
        now = current();
        const double observed = double(now - start) / 1e9;
        // A step of 2 ms or more still reduces the remaining time but stays out of the statistics,
        // so one long preemption can't inflate the estimate.
        if (observed < 0.002) {
            stats.fixedSleepTotalCount++;
            const double delta = observed - stats.mean;
            stats.mean += delta / double(stats.fixedSleepTotalCount);
            stats.m2 += (observed - stats.mean) * delta;
            // Mean plus two standard deviations. The count starts at 1 and was just raised, so the
            // divisor is at least 1.
            stats.fixedSleepEstimate = stats.mean + 2.0 * std::sqrt(stats.m2 / double(stats.fixedSleepTotalCount - 1));
        }
        remaining -= observed;
        start = now;
    }

    while (current() < deadline) {
    }
}

} // namespace XELU
