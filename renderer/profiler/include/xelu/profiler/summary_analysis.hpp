#pragma once

// The measurement phase of the summary report: one pass over every retained
// event of the thread buffers sorts the events into lists, maps and
// tallies; the analysis window, the presentation and display series, the
// interpolation batches and presentation regimes, the observed output and
// its cadence, the FIFO and blocked-wait tallies, the host pressure and the
// stage rankings follow from them. The diagnosis and the file read this
// record and change nothing in it.
//
// Lists hold pointers to the buffers' events (the buffers must outlive the
// record and stay unchanged); series are milliseconds. "At least 30 values"
// is a count above 29 everywhere.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xelu/profiler/event.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/summary_records.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace XELU {

using EventList = std::vector<const Event*>;

// The name of an event as text (up to its NUL).
std::string_view eventName(const Event& event);

// A series needs more than this many values to count as observed.
inline constexpr std::size_t ObservedSeriesMinimum = 30;

// The kept part [first, end) of a list sorted by timestamp.
struct IndexRange {
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t size() const noexcept { return end > first ? end - first : 0; }
};

// Sorted by timestamp, drop the last `cooldown` events, then skip the first
// min(warmup, remaining).
IndexRange trimmedRange(std::size_t count, std::uint64_t warmup, std::uint64_t cooldown);

// (category, name) keys in category order, then by the name's bytes; found
// by (category, view of a name) without making a string.
struct StageKeyLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return std::string_view(a.second) < std::string_view(b.second);
    }
};
using StageKey = std::pair<PerformanceCategory, std::string>;
using StageStatisticsMap = std::map<StageKey, Statistics, StageKeyLess>;

struct GPUWorkloadAccumulator {
    double milliseconds = 0;
    std::uint64_t spans = 0;
};

struct DrawHotspotStatistics {
    std::string name;
    std::uint32_t shaderHashLow = 0;
    std::uint64_t samples = 0;
    std::uint64_t faces = 0;
    double total = 0; // ms
    std::vector<double> durations;
};
// (name, shader hash low 32 bits) keys by name, then hash.
struct DrawHotspotKeyLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const std::string_view left(a.first);
        const std::string_view right(b.first);
        return left != right ? left < right : a.second < b.second;
    }
};
using DrawHotspotMap = std::map<std::pair<std::string, std::uint32_t>, DrawHotspotStatistics, DrawHotspotKeyLess>;

struct HostContributorObservation {
    double cpuPercent = 0;
    double gpuPercent = 0;
    double workingSetMiB = 0;
};

// One sampling tick of the host observer (its counters share a sample number).
struct HostResourceObservation {
    std::uint64_t timestamp_ns = 0; // the latest of the tick's counters
    double systemCpu = 0;
    double externalCpu = 0;
    double externalGpu = 0;
    double availableMemory = 0;
    bool hasSystemCpu = false;
    bool hasExternalCpu = false;
    bool hasExternalGpu = false;
    bool hasAvailableMemory = false;
    std::map<std::string, HostContributorObservation, std::less<>> processes;
};

// One process over the whole recording (0 where it had no such counter).
struct HostContributorSummary {
    std::string identity;
    double cpuP95 = 0;
    double cpuMax = 0;
    double gpuP95 = 0;
    double gpuMax = 0;
    double workingSetMax = 0;
};

// The batches of one size (frames per batch).
struct InterpolationBatchStatistics {
    std::vector<double> wall;
    std::vector<double> active;
    std::vector<double> gpu; // of complete transactions
    std::uint64_t activeDeadlineMisses = 0;
    std::uint64_t gpuDeadlineMisses = 0;
    std::uint64_t gpuTransactionsObserved = 0;
    std::uint64_t gpuTransactionsComplete = 0;
};

struct GPUInterpolationTransaction {
    std::uint64_t workloadId = 0;
    std::uint32_t batchFrames = 0;
    double gpuMs = 0;
    double deadlineMs = 0;
};

// The presents of one (source, target) rate pair; (0, 0) for presents of no
// interpolation batch.
struct PresentationRegimeStatistics {
    std::uint32_t sourceHz = 0;
    std::uint32_t targetHz = 0;
    std::uint64_t frames = 0;
    std::uint64_t firstTimestamp = 0;
    std::uint64_t lastTimestamp = 0;
    std::vector<double> intervals;
    std::set<std::uint64_t> targetSets;
};

// Presentation events of the whole recording.
struct PresentationOwnershipTallies {
    std::uint64_t enqueued = 0;
    std::uint64_t dequeued = 0;
    std::uint64_t dequeuedSkipped = 0;
    std::uint64_t dequeuedCoalesced = 0;
    std::uint64_t published = 0;
    std::uint64_t resolved = 0;
    std::uint64_t matched = 0;
    std::uint64_t generated = 0;
    std::uint64_t consumed = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t mismatchesPresented = 0;
    std::uint64_t mismatchesRejected = 0;
    std::uint64_t inventory = 0;
    std::uint64_t ownerMatched = 0;
    std::uint64_t ownerMissing = 0;
    std::uint64_t coalescedDuplicates = 0;
};

struct DiagnosticCaptureTallies {
    std::uint64_t queued = 0;
    std::uint64_t completed = 0;
    std::uint64_t content = 0;
    std::uint64_t blank = 0;
    std::uint64_t completionMissing() const noexcept { return completed < queued ? queued - completed : 0; }
};

struct EarlyPresentTallies {
    std::uint64_t decisions = 0;
    std::uint64_t enabled = 0;
    std::uint64_t candidates = 0;
    std::uint64_t submitted = 0;
    std::uint64_t submissionMisses = 0;
};

// Sums of the 32-bit halves of the coverage instants.
struct InterpolationCoverageTallies {
    std::uint64_t samples = 0;
    std::uint64_t viewProjectionsTotal = 0;
    std::uint64_t viewProjectionsMapped = 0;
    std::uint64_t transformsTotal = 0;
    std::uint64_t transformsMapped = 0;
    std::uint64_t dynamicSamples = 0;
    std::uint64_t changedTransforms = 0;
    std::uint64_t interpolatedTransforms = 0;
    std::uint64_t skippedTransforms = 0;
    std::uint64_t countMismatchTransforms = 0;
    std::uint64_t changedVertices = 0;
    std::uint64_t interpolatedVertices = 0;
    std::uint64_t skippedVertices = 0;
};

struct FifoRateCalibration {
    std::uint64_t observations = 0;
    bool applied = false;
    std::uint64_t completionId = 0;
    std::uint32_t advertisedHz = 0;
    double observedHz = 0;
    std::uint32_t calibratedHz = 0;
    std::uint32_t effectiveHz() const noexcept { return calibratedHz != 0 ? calibratedHz : advertisedHz; }
};

struct FifoQueueHealth {
    std::uint32_t minimumRequiredDepth = 1;
    bool fifoMode = false;
    std::uint64_t observations = 0;
    std::uint32_t minimumDepth = 0;
    std::uint32_t maximumDepth = 0;
    std::uint64_t underflows = 0;
    bool continuouslySaturated = false;
    bool available() const noexcept { return observations > 0 && fifoMode; }
};

struct AnalysisWindow {
    std::uint64_t start = 0; // both 0 without a window
    std::uint64_t end = 0;
    bool exists = false;
    std::uint64_t presents = 0;        // n
    std::uint64_t retained = 0;        // n' = n - cool-down (0 when that would not be positive)
    std::uint64_t effectiveWarmup = 0; // "analysis_warmup_frames"
    std::uint64_t cooldownFrames() const noexcept { return presents - retained; }
    // The overlap rule of the VI and manual pacing series: every event when
    // the start is 0.
    bool overlaps(const Event& event) const noexcept {
        return start == 0 || (event.timestamp_ns + event.duration_ns >= start && event.timestamp_ns <= end);
    }
};

// The submission-integrity record as it stood when the summary read it.
struct SubmissionIntegrityCopy {
    bool detected = false;
    std::uint64_t completeSamples = 0;
    std::uint64_t collapsedSamples = 0;
    std::uint64_t onsetTimestamp = 0;
    double healthyDrawCalls = 0;
    double collapsedDrawCalls = 0;
    double healthyTriangles = 0;
    double collapsedTriangles = 0;
    double healthyWorldPipelines = 0;
    double collapsedWorldPipelines = 0;
};

struct CadenceCounts {
    std::uint64_t early = 0;
    std::uint64_t late = 0;
    std::uint64_t deviations = 0;
    std::uint64_t microStutters = 0;
    std::uint64_t severeStutters = 0;
    std::uint64_t alternatingPairs = 0;
};

class SummaryAnalysis {
public:
    // Reads the state's settings, metadata (unlocked: finishing holds its
    // lock) and, under its mutex, the submission-integrity record.
    SummaryAnalysis(ProfilerState& state, const std::vector<ThreadBuffer*>& buffers);
    SummaryAnalysis(const SummaryAnalysis&) = delete;
    SummaryAnalysis& operator=(const SummaryAnalysis&) = delete;

    // ---- Settings ----
    std::uint64_t warmupFrames = 0;   // U
    std::uint64_t cooldownFrames = 0; // K
    double configuredBudgetMs = 0;
    std::uint64_t gpuFrameSampleInterval = 0;

    // ---- Intake ----
    EventList durationEvents;
    EventList presentSubmissions; // sorted by timestamp after the scan
    EventList scanoutIntervalEvents;
    EventList desktopOutputIntervalEvents;
    EventList vblankIntervalEvents;
    EventList displayedFrameIntervalEvents;
    EventList presentWaitIntervalEvents;
    EventList swapchainReleaseIntervalEvents;
    EventList runtimeVIIntervalEvents;
    EventList runtimeVIWakeMissEvents;
    EventList manualPacingEvents;
    EventList interpolationBatchEvents;
    EventList interpolationDecisionEvents;
    EventList reuseBlockedEvents;
    EventList presentBlockedEvents;
    EventList pendingDepthEvents;
    EventList hostContextEvents; // sorted by timestamp after the scan
    SamplesByName counterSeries;
    StageStatisticsMap stageStatistics;
    std::map<std::string, ThreadExecutionStatistics, std::less<>> threadExecution;
    std::map<std::uint64_t, double> presentationSyncWaits;
    std::map<std::uint64_t, GPUWorkloadAccumulator> gpuWorkloads;
    DrawHotspotMap drawHotspots;
    std::map<std::uint64_t, HostResourceObservation> hostObservations;
    // Retained events of every kind by name.
    std::map<std::string, std::uint64_t, std::less<>> eventNameCounts;

    // ---- Window ----
    AnalysisWindow window;

    // ---- Presentation and display series ----
    std::vector<double> submissionIntervals;
    IndexRange submissionRange; // present indices i (each with i - 1)
    std::vector<double> scanoutIntervals;
    std::vector<double> desktopOutputIntervals;
    std::vector<double> vblankIntervals;
    std::vector<double> displayedFrameIntervals;
    std::vector<double> presentWaitIntervals;
    std::vector<double> swapchainReleaseIntervals;
    // The kept part of each sorted list above.
    IndexRange scanoutRange;
    IndexRange desktopOutputRange;
    IndexRange vblankRange;
    IndexRange displayedFrameRange;
    IndexRange presentWaitRange;
    IndexRange swapchainReleaseRange;
    std::vector<double> runtimeVIIntervals;
    std::vector<double> runtimeVIWakeMisses;
    std::vector<double> manualPacingOvershoots;
    std::uint64_t analysisUnderrunCount = 0;
    std::uint64_t skippedRetraceCount = 0;

    // ---- Interpolation batches and presentation regimes ----
    IndexRange batchRange; // of interpolationBatchEvents, sorted by timestamp
    std::vector<double> batchUtilization;
    std::vector<double> batchWallUtilization;
    std::vector<double> batchExcludedSync;
    std::uint64_t batchDeadlineMisses = 0;
    std::uint64_t batchWallDeadlineMisses = 0;
    std::uint32_t dominantSourceHz = 0;
    std::uint32_t dominantTargetHz = 0;
    std::uint64_t gpuTransactionsObserved = 0;
    std::uint64_t gpuTransactionsComplete = 0;
    std::vector<double> gpuTransactionMs;
    std::vector<double> gpuTransactionUtilization;
    std::uint64_t gpuDeadlineMisses = 0;
    std::vector<GPUInterpolationTransaction> slowGpuTransactions; // slowest first
    std::vector<std::uint64_t> gpuDeadlineMissEnds;
    std::map<std::uint32_t, InterpolationBatchStatistics> interpolationBatchSizes;
    std::vector<PresentationRegimeStatistics> presentationRegimes; // by first timestamp
    std::set<std::uint64_t> dominantBatchIds;
    std::set<std::uint64_t> dominantTargetSets;
    std::vector<double> dominantScanoutIntervals;
    bool regimeFiltered = false;
    std::vector<double> dominantSubmissionIntervals;

    // ---- Observed output and cadence ----
    double budgetMs = 0;
    std::string_view observedOutputSource; // "completed_scanout", ...
    std::vector<double> observedOutput;
    double observedP50 = 0;
    double observedP95 = 0;
    double observedP99 = 0;
    double observedMax = 0;
    double effectiveHz = 0;
    double rateErrorPercent = 0;
    double toleranceMs = 0;
    double microStutterThresholdMs = 0;
    double severeStutterThresholdMs = 0;
    CadenceCounts cadence;
    double microStutterRatio = 0;
    double alternatingPairRatio = 0;
    double rmsErrorMs = 0;
    double maxErrorMs = 0;
    bool withinTolerance = false;
    bool vblankObserved = false;
    bool displayedFramesObserved = false;
    std::string_view completionSource; // "VK_KHR_present_wait", ...
    std::vector<double> completionIntervals;
    std::uint64_t manualPacingOverToleranceCount = 0;
    double manualPacingP95 = 0;

    // ---- Tallies ----
    PresentationOwnershipTallies ownership;
    DiagnosticCaptureTallies captures;
    EarlyPresentTallies earlyPresent;
    std::uint64_t rawUnderrunCount = 0;
    InterpolationCoverageTallies coverage;
    FifoRateCalibration fifoCalibration;
    FifoQueueHealth fifoHealth;
    const Event* impossiblePresent = nullptr;
    const Event* closestWorkloadBlock = nullptr; // of the closest pair
    const Event* closestPresentBlock = nullptr;
    std::uint64_t closestSeparationNs = std::numeric_limits<std::uint64_t>::max();

    // ---- Host resources ----
    bool hostResourcesAvailable = false; // a system CPU value was sampled
    bool hostGpuAvailable = false;
    double systemCpuP95 = 0;
    double systemCpuMax = 0;
    double externalCpuP95 = 0;
    double externalCpuMax = 0;
    double externalGpuP95 = 0;
    double externalGpuMax = 0;
    double availableMemoryP05 = 0;
    bool externalPressure = false;
    bool resourcePressure = false;
    std::vector<HostContributorSummary> hostContributors; // by max(CPU p95, GPU p95), largest first

    // ---- Stages ----
    std::vector<Statistics> rankedStatistics; // by p95, largest first
    const Statistics* gpuFrameStatistics = nullptr;
    const Statistics* pacingStatistics = nullptr;
    std::vector<const ThreadExecutionStatistics*> rankedThreadExecution; // by off-CPU p95, largest first

    SubmissionIntegrityCopy submissionIntegrity;

private:
    void intake(const std::vector<ThreadBuffer*>& buffers);
    void intakeInstant(const Event& event, std::string_view name);
    void intakeCounter(const Event& event, std::string_view name);
    void intakeDuration(const Event& event, std::string_view name);
    void fixWindow();
    void buildSeries();
    void accountBatches();
    void groupRegimes();
    void narrowToDominantRegime();
    void detectCadence();
    void measureQueueHealth(const std::map<std::string, std::string>& metadata);
    void pickBlockedWaits();
    void summarizeHost(const std::map<std::string, std::string>& metadata);
    void rankStages();
    void copySubmissionIntegrity(ProfilerState& state);
};

} // namespace XELU
