/*
 * Receives the profiler's enabled query, counters and critical instants through the linker's wrap
 * symbols and appends the latter two, in call order, to one shared list that tests can read.
 */
#include "profiler_recorder.hpp"

#include "xelu/profiler/performance_profiler.hpp"

namespace xelu_test {

bool ProfilerRecorder::enabled = false;
std::vector<ProfilerRecorder::Record> ProfilerRecorder::records;

} // namespace xelu_test

// The wrapped names of XELU::PerformanceProfiler::enabled, recordCounter and
// recordCriticalInstant.
extern "C" {

bool __wrap__ZN4XELU19PerformanceProfiler7enabledEv() { return xelu_test::ProfilerRecorder::enabled; }

// Of the three trailing integers only the first is kept, as the record's frame; the others stay
// unnamed and are dropped.
void __wrap__ZN4XELU19PerformanceProfiler13recordCounterEPKcdmmm(const char* name, double value, uint64_t a, uint64_t,
                                                                 uint64_t) {
    xelu_test::ProfilerRecorder::records.push_back({name, value, a, false});
}

void __wrap__ZN4XELU19PerformanceProfiler21recordCriticalInstantENS_19PerformanceCategoryEPKcmmm(
    XELU::PerformanceCategory category, const char* name, uint64_t a, uint64_t, uint64_t) {
    xelu_test::ProfilerRecorder::records.push_back({name, double(uint32_t(category)), a, true});
}
}
