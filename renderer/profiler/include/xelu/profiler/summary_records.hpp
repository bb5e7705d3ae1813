#pragma once

// Records and lookups the summary report is built from: per-stage
// statistics, thread execution, slow frames, and the orderings that rank
// them.

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xelu/profiler/event.hpp"

namespace XELU {

// The durations of one stage (name and category), in milliseconds, in
// intake order.
struct Statistics {
    std::string name;
    PerformanceCategory category = PerformanceCategory::Frame;
    std::vector<double> durations;
    double total = 0;
};

// The wall, on-CPU and off-CPU times of one CPU-measured stage, in
// milliseconds.
struct ThreadExecutionStatistics {
    std::string name;
    std::vector<double> wall;
    std::vector<double> onCpu;
    std::vector<double> offCpu;
};

// One slow frame of the summary. The strings move, the numbers copy.
struct SlowFrame {
    std::uint64_t timestamp_ns = 0;
    std::uint64_t present_id = 0;
    std::uint64_t workload_id = 0;
    std::uint64_t target_set_id = 0;
    double interval_ms = 0;
    std::string diagnosis;
    std::string primary_stage;
    double primary_stage_ms = 0;
    double primary_overlap_ms = 0;
    double primary_evidence_ms = 0;
    std::string primary_evidence_basis;
    double pacing_overlap_ms = 0;
    std::string concurrent_background_stage;
    double concurrent_background_overlap_ms = 0;
    std::string confidence;
};

// The first entry with that category and exactly that name, or null.
const Statistics* findStatistics(const std::vector<Statistics>& statistics, PerformanceCategory category,
                                 std::string_view name);
Statistics* findStatistics(std::vector<Statistics>& statistics, PerformanceCategory category, std::string_view name);

// Orderings, each placing the first entry before the second when its value
// is strictly greater (descending; equal values in no particular order).
// By the 95th percentile of the off-CPU samples.
struct ThreadExecutionByP95 {
    bool operator()(const ThreadExecutionStatistics& a, const ThreadExecutionStatistics& b) const;
    bool operator()(const ThreadExecutionStatistics* a, const ThreadExecutionStatistics* b) const {
        return (*this)(*a, *b);
    }
};
// By the 95th percentile of the durations.
struct StatisticsByP95 {
    bool operator()(const Statistics& a, const Statistics& b) const;
    bool operator()(const Statistics* a, const Statistics* b) const { return (*this)(*a, *b); }
};
// By the largest duration.
struct StatisticsByPeak {
    bool operator()(const Statistics& a, const Statistics& b) const;
    bool operator()(const Statistics* a, const Statistics* b) const { return (*this)(*a, *b); }
};

// The summary's sorted set of names and its samples by name.
using NameSet = std::set<std::string, std::less<>>;
using SamplesByName = std::map<std::string, std::vector<double>, std::less<>>;

// Whether any name begins with `prefix` (an empty prefix matches any name).
bool hasNamePrefix(const NameSet& names, std::string_view prefix);

// The samples under `name`, or a shared empty list.
const std::vector<double>& samplesNamed(const SamplesByName& samples, std::string_view name);

// An interpolation event as the summary prints it: null without an event,
// else {"workload_id":..,"set_id":..,"presented":..,"available":..,
// "claimed":..,"queued":..,"count":..,"target_index":..,"skipped":..,
// "generated":..,"producer_complete":..,"consumer_complete":..} from its
// correlation, argument0 and the fields packed in argument1.
void writeInterpolationEvent(std::ostream& out, const Event* event);

} // namespace XELU
