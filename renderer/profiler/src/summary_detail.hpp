#pragma once

// What the summary's sources share: units, halves of packed arguments and
// the orderings of event lists.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "xelu/profiler/event.hpp"
#include "xelu/profiler/summary_analysis.hpp"

namespace XELU::SummaryDetail {

// Counters of one process of the host: the prefix, then its identity.
inline constexpr std::string_view HostProcessCpuPrefix = "Host.ProcessCPU.";
inline constexpr std::string_view HostProcessGpuPrefix = "Host.ProcessGPU.";
inline constexpr std::string_view HostProcessMemoryPrefix = "Host.ProcessMemoryMiB.";

inline double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1'000'000.0; }

inline std::uint32_t highHalf(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }
inline std::uint32_t lowHalf(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
inline bool bitSet(std::uint64_t value, unsigned bit) { return ((value >> bit) & 1) != 0; }

inline std::uint64_t endOf(const Event& event) { return event.timestamp_ns + event.duration_ns; }

// Ascending timestamps; events of one timestamp keep their intake order.
inline void sortByTimestamp(EventList& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event* a, const Event* b) { return a->timestamp_ns < b->timestamp_ns; });
}

// Longest first; events of one duration keep their order.
inline void sortByDurationDescending(EventList& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event* a, const Event* b) { return a->duration_ns > b->duration_ns; });
}

} // namespace XELU::SummaryDetail
