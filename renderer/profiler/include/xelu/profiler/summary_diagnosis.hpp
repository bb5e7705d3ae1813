#pragma once

// The diagnosis phase of the summary report, read from the measurements:
// the slow frames of the observed presentation with one primary stage and
// cause each and the verdict they add up to; the stutter lists, the deadline
// misses and what overlapped them (descheduled guest-facing work, host
// pressure, background engine work); the flags derived from all of it and
// the ordered rules that may replace the verdict with a more specific one.
// Reads the record it is given and the state's settings and metadata;
// changes neither.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/summary_analysis.hpp"
#include "xelu/profiler/summary_records.hpp"

namespace XELU {

// What the summary concludes: a code, its confidence, and the stage it
// blames with that stage's p95.
struct SummaryVerdict {
    std::string diagnosis = "INSUFFICIENT_DATA";
    std::string confidence = "low";
    std::string primaryStage;
    double primaryStageP95 = 0;
};

// One process of the host over the sample windows that showed pressure at
// a deadline miss: the largest value of each.
struct CorrelatedProcess {
    std::string identity;
    double cpuPercent = 0;
    double gpuPercent = 0;
    double workingSetMiB = 0;
};

class SummaryDiagnosis {
public:
    SummaryDiagnosis(const SummaryAnalysis& analysis, const ProfilerState& state);
    SummaryDiagnosis(const SummaryDiagnosis&) = delete;
    SummaryDiagnosis& operator=(const SummaryDiagnosis&) = delete;

    // ---- Slow frames ----
    std::vector<SlowFrame> slowFrames;                                   // longest interval first
    std::map<std::string, double> causeTotals;                           // excess frame time, ms
    std::map<std::pair<std::string, std::string>, double> causeEvidence; // (cause, stage): evidence ms
    SummaryVerdict verdict;                                              // after every rule

    // ---- Stutter lists, longest first (events of the trimmed ranges above
    // the severe stutter threshold) ----
    EventList scanoutStutters; // of the dominant regime when it is filtered
    EventList desktopStutters;
    EventList displayedStutters;
    EventList presentWaitStutters;
    EventList imageReleaseStutters;
    const EventList* completionStutters = nullptr; // one of the three completion lists
    std::uint64_t submissionStutterCount = 0;
    std::uint64_t lateSubmissionCount = 0;

    // ---- Deadline misses and what overlapped them ----
    std::uint64_t runtimeVIDeadlineMissCount = 0; // VI intervals above 25 ms
    std::vector<std::uint64_t> guestDeadlines;    // sorted, unique, ns
    std::uint64_t guestDescheduleMatchCount = 0;
    double guestDescheduleMaxOffCpuMs = 0;
    double runtimeVIWakeMissP95 = 0;
    double largestOffCpuP95 = 0;                     // of thread-execution stages with 30 or more values
    std::vector<std::uint64_t> correlationDeadlines; // sorted, unique, ns
    std::set<std::uint64_t> pressureCorrelatedSamples;
    double correlatedExternalCpuMax = 0;
    double correlatedExternalGpuMax = 0;
    std::vector<CorrelatedProcess> correlatedProcesses; // by max(CPU, GPU), largest first
    std::vector<Statistics> engineBackgroundStages;     // by largest sample, largest first

    // ---- Ratios and derived flags ----
    double missRatio = 0;
    double wallMissRatio = 0;
    double gpuDeadlineMissRatio = 0;
    bool ownershipCycle = false;
    bool displayQueueModelAvailable = false;
    bool displayedOutputObserved = false;
    bool outputStutterObserved = false;
    bool interpolationOwnershipDiagnosis = false;
    double swapchainAcquireP95 = 0;
    bool swapchainBackpressure = false;
    bool manualPacingOvershoot = false;
    bool manualPacingDeschedule = false;
    bool runtimeVIDescheduled = false;
    bool threadSchedulingEvidence = false;
    bool contentionCorrelated = false;
    bool idleGpuStarvation = false;
    bool viewProjectionGap = false;
    bool dynamicVertexGap = false;

private:
    bool scanSlowFrames(); // false: too few intervals to scan
    void judgeSlowFrames();
    void applyInterpolationRule();
    void listStutters();
    void applyObservedOutputRule();
    void matchGuestDeschedules();
    void deriveFlagsThroughRuntimeVI();
    void listCorrelationDeadlines();
    void correlateHost();
    void collectEngineBackground();
    void deriveRemainingFlags();
    void applyPresentationChainRule();
    void applyManualPacingRule();
    void applyCoverageRule();
    void applyFifoRule();
    void set(const char* diagnosis, const char* confidence, std::string primaryStage, double primaryStageP95);

    const SummaryAnalysis& analysis;
    const ProfilerState& state;
};

} // namespace XELU
