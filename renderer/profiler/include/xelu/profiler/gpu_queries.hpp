#pragma once

// The check of GPU timestamp query results before the renderer uses them:
// the range must lie inside the pool's last good fetch, and its timestamps
// must not decrease. A read that fails is recorded with its reason.

#include <atomic>
#include <cstdint>

#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

namespace ProfilerDetail {

// The next number of a query order failure of the process (1, 2, ...).
inline std::uint64_t nextQueryOrderFailure() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace ProfilerDetail

struct ProfilerGpuQueries {
    // Whether the results of queries [first, first + count) of the pool may
    // be used. The pool gives the range of its last good fetch
    // (readableFirstQuery, readableQueryCount; count 0 after a failed
    // fetch) and its results by query index (getResults()). With
    // `wholeRange` the whole range must be non-decreasing, else only the
    // pairs (0, 1), (2, 3) ... are compared.
    template <typename Pool>
    static bool validRead(const Pool* pool, std::uint32_t first, std::uint32_t count, std::uint64_t correlation,
                          bool wholeRange) {
        const auto unavailable = [&] {
            PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Gpu, "Recorder.GPUQueryReadUnavailable",
                                                       correlation, first, count);
            return false;
        };
        if (count == 0 || pool == nullptr) {
            return unavailable();
        }
        const std::uint32_t fetchedFirst = pool->readableFirstQuery;
        const std::uint32_t fetchedCount = pool->readableQueryCount;
        if (first < fetchedFirst || first - fetchedFirst > fetchedCount ||
            fetchedFirst + fetchedCount - first < count) {
            return unavailable();
        }
        const std::uint64_t* results = pool->getResults();
        if (results == nullptr) {
            return unavailable();
        }
        for (std::uint32_t i = 1; i < count; i += wholeRange ? 1 : 2) {
            const std::uint32_t earlier = first + i - 1;
            const std::uint32_t later = first + i;
            if (results[later] < results[earlier]) {
                const std::uint64_t failure = ProfilerDetail::nextQueryOrderFailure();
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Gpu, "GPU.QueryOrderFailureOwner",
                                                           failure, correlation,
                                                           (std::uint64_t{earlier} << 32) | later);
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Gpu, "GPU.QueryOrderFailureValues",
                                                           failure, results[earlier], results[later]);
                PerformanceProfiler::recordCriticalInstant(
                    PerformanceCategory::Gpu, "Recorder.GPUQueryTimestampOrderInvalid", correlation, earlier, later);
                return false;
            }
        }
        return true;
    }
};

} // namespace XELU
