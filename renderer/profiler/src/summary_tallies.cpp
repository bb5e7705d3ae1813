// The summary's tallies after the intake: FIFO queue health, blocked-wait
// snapshots, host pressure and contributors, stage rankings, and the copy of
// the submission-integrity record.

#include <charconv>
#include <mutex>

#include "summary_detail.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_analysis.hpp"

namespace XELU {

using namespace SummaryDetail;

namespace {

// The pointer leads into the map, so it holds only while that entry lives. A missing key gives
// null, which callers can tell apart from an empty value.
const std::string* metadataValue(const std::map<std::string, std::string>& metadata, const char* key) {
    const auto found = metadata.find(key);
    return found != metadata.end() ? &found->second : nullptr;
}

// Slot flags of the blocked-wait instants (argument1).
std::uint32_t slotCount(const Event& event) { return (event.argument1 >> 32) & 0xFF; }
// Bits 32 to 39 hold the count, bits 40 to 47 the target index: 0x0000020300000000 reads as three
// slots with target 2.
std::uint32_t slotTargetIndex(const Event& event) { return (event.argument1 >> 40) & 0xFF; }
bool slotSkipped(const Event& event) { return bitSet(event.argument1, 48); }

constexpr double HostPressurePercent = 25;
// Compared strictly with the 5th percentile, so exactly 512 is no pressure, while the percent
// limit above is inclusive.
constexpr double HostPressureMemoryMiB = 512;

// The observation series of the display, which are no pacing waits.
constexpr std::string_view PacingObservationSeries[] = {
    "Present.ActualScanoutInterval",         "Present.DesktopOutputChangeInterval",
    "Present.DisplayVBlankInterval",         "Present.EstimatedDisplayedFrameInterval",
    "Present.PresentWaitCompletionInterval", "Present.SwapChainImageReleaseObservationInterval",
};

} // namespace

// Reduces the queue depth samples inside the window to a range and a count of underflows. The
// window and pendingDepthEvents must be filled before the call. Without the backlog key the
// required depth keeps the value it had.
void SummaryAnalysis::measureQueueHealth(const std::map<std::string, std::string>& metadata) {
    // Leading decimal digits; none, or a value beyond 32 bits, gives 1.
    if (const std::string* backlog = metadataValue(metadata, "minimum_presentation_backlog")) {
        std::uint32_t depth = 0;
        const auto [end, error] = std::from_chars(backlog->data(), backlog->data() + backlog->size(), depth);
        // A parsed 0 is kept, and then no unsigned depth can count as an underflow.
        fifoHealth.minimumRequiredDepth = error == std::errc() ? depth : 1;
    }
    const std::string* mode = metadataValue(metadata, "swapchain_present_mode");
    fifoHealth.fifoMode = mode != nullptr && *mode == "fifo";

    for (const Event* event : pendingDepthEvents) {
        // Both ends of the window are inclusive.
        if (event->timestamp_ns < window.start || event->timestamp_ns > window.end) {
            continue;
        }
        const std::uint32_t depth = lowHalf(event->argument1);
        // The first sample inside the window seeds both ends, so the range does not depend on what
        // the fields held before.
        if (fifoHealth.observations == 0) {
            fifoHealth.minimumDepth = fifoHealth.maximumDepth = depth;
        }
        ++fifoHealth.observations;
        fifoHealth.minimumDepth = std::min(fifoHealth.minimumDepth, depth);
        fifoHealth.maximumDepth = std::max(fifoHealth.maximumDepth, depth);
        // Adds 1 when the comparison holds: with a required depth of 2, the depths 3, 1, 2 give
        // one underflow, for the 1.
        fifoHealth.underflows += depth < fifoHealth.minimumRequiredDepth;
    }
    // A single underflow clears this, and so does a series too short to judge or a mode other than
    // exactly "fifo".
    fifoHealth.continuouslySaturated = fifoHealth.observations > 0 && fifoHealth.fifoMode &&
                                       fifoHealth.observations >= ObservedSeriesMinimum && fifoHealth.underflows == 0;
}

// Finds the first present wait whose target cannot exist, and the reuse and present waits that lie
// closest in time. Both searches rely on the sorting done first.
void SummaryAnalysis::pickBlockedWaits() {
    sortByTimestamp(reuseBlockedEvents);
    sortByTimestamp(presentBlockedEvents);
    for (const Event* event : presentBlockedEvents) {
        // Valid targets run from 0 to count - 1, so target 3 of 3 slots is impossible. A count of
        // 0 is passed over, because every target would then fail the test. The list is sorted, so
        // the first match is the earliest.
        if (slotCount(*event) >= 1 && slotTargetIndex(*event) >= slotCount(*event) && !slotSkipped(*event)) {
            impossiblePresent = event;
            break;
        }
    }
    std::size_t reuse = 0;
    std::size_t present = 0;
    // Walks both sorted lists once instead of comparing every pair. Reuse at 10 and 50 against
    // present at 40 and 52 gives separations of 30, 10 and 2, and the last pair stays. If either
    // list is empty, the closest fields are left as they were.
    while (reuse < reuseBlockedEvents.size() && present < presentBlockedEvents.size()) {
        const std::uint64_t a = reuseBlockedEvents[reuse]->timestamp_ns;
        const std::uint64_t b = presentBlockedEvents[present]->timestamp_ns;
        // The smaller value is subtracted from the larger, since an unsigned difference would
        // otherwise wrap to a huge number.
        const std::uint64_t separation = a > b ? a - b : b - a;
        // The strict comparison keeps the earlier pair on a tie.
        if (separation < closestSeparationNs) {
            closestSeparationNs = separation;
            closestWorkloadBlock = reuseBlockedEvents[reuse];
            closestPresentBlock = presentBlockedEvents[present];
        }
        // The earlier event moves on, because the later entries of the other list can only be as
        // far from it or farther.
        if (a < b) {
            ++reuse;
        } else {
            ++present;
        }
    }
}

void SummaryAnalysis::summarizeHost(const std::map<std::string, std::string>& metadata) {
    const std::vector<double>& systemCpu = samplesNamed(counterSeries, "Host.SystemCPUPercent");
    const std::vector<double>& externalCpu = samplesNamed(counterSeries, "Host.ExternalCPUPercent");
    const std::vector<double>& externalGpu = samplesNamed(counterSeries, "Host.ExternalGPUPercent");
    const std::vector<double>& availableMemory = samplesNamed(counterSeries, "Host.AvailableMemoryMiB");
    // The system CPU series alone decides this; the other host series may be empty while it is
    // true.
    hostResourcesAvailable = !systemCpu.empty();
    const std::string* sampling = metadataValue(metadata, "host_gpu_sampling");
    hostGpuAvailable = sampling != nullptr && *sampling != "unavailable" && *sampling != "unavailable_platform";
    systemCpuP95 = percentile(systemCpu, 0.95);
    systemCpuMax = percentile(systemCpu, 1);
    externalCpuP95 = percentile(externalCpu, 0.95);
    externalCpuMax = percentile(externalCpu, 1);
    externalGpuP95 = percentile(externalGpu, 0.95);
    externalGpuMax = percentile(externalGpu, 1);
    // Low memory is the bad side, so the low percentile is taken here, not the high one.
    availableMemoryP05 = percentile(availableMemory, 0.05);

    // One cause is enough. GPU load counts only when sampling was available, and memory only when
    // it has samples, so an empty series is not taken for exhausted memory.
    if (externalCpuP95 >= HostPressurePercent) {
        externalPressure = true;
    } else if (hostGpuAvailable && externalGpuP95 >= HostPressurePercent) {
        externalPressure = true;
    } else {
        externalPressure = !availableMemory.empty() && availableMemoryP05 < HostPressureMemoryMiB;
    }
    resourcePressure = systemCpuP95 >= 90 || externalPressure;

    // The transparent comparator lets find take a string_view without building a string for each
    // counter.
    std::map<std::string, HostContributorSummary, std::less<>> contributors;
    for (const auto& [name, values] : counterSeries) {
        const std::string_view text(name);
        // Any prefix added below must reach 16 characters together with its identity, or its
        // counters are dropped here.
        if (text.size() < 16) {
            continue;
        }
        std::string_view identity;
        int which; // 0 CPU, 1 GPU, 2 working set
        if (text.starts_with(HostProcessCpuPrefix)) {
            identity = text.substr(HostProcessCpuPrefix.size());
            which = 0;
        } else if (text.starts_with(HostProcessGpuPrefix)) {
            identity = text.substr(HostProcessGpuPrefix.size());
            which = 1;
        } else if (text.size() >= HostProcessMemoryPrefix.size() && text.starts_with(HostProcessMemoryPrefix)) {
            identity = text.substr(HostProcessMemoryPrefix.size());
            which = 2;
        } else {
            continue;
        }
        if (identity.empty()) {
            continue;
        }
        auto found = contributors.find(identity);
        // Up to three counters share one identity: the first creates the entry and the others fill
        // in their own fields. The identity is copied because the view points into the counter's
        // name.
        if (found == contributors.end()) {
            found = contributors.emplace(std::string(identity), HostContributorSummary{}).first;
            found->second.identity = std::string(identity);
        }
        HostContributorSummary& summary = found->second;
        if (which == 0) {
            summary.cpuP95 = percentile(values, 0.95);
            summary.cpuMax = percentile(values, 1);
        } else if (which == 1) {
            summary.gpuP95 = percentile(values, 0.95);
            summary.gpuMax = percentile(values, 1);
        } else {
            summary.workingSetMax = percentile(values, 1);
        }
    }
    for (auto& [identity, summary] : contributors) {
        hostContributors.push_back(std::move(summary));
    }
    // Ranks by the higher of the two p95 values, so CPU 10 with GPU 40 comes before CPU 30 with
    // GPU 5. Ties keep the identity order that the map gave them.
    std::stable_sort(hostContributors.begin(), hostContributors.end(),
                     [](const HostContributorSummary& a, const HostContributorSummary& b) {
                         return std::max(a.cpuP95, a.gpuP95) > std::max(b.cpuP95, b.gpuP95);
                     });
}

// Ranks the stages and the threads, and picks the pacing stage with the largest p95.
// pacingStatistics points into rankedStatistics, so that vector must not grow or be reordered
// afterwards.
void SummaryAnalysis::rankStages() {
    // Each p95 once; the order equals sorting by p95, largest first.
    std::vector<std::pair<double, const Statistics*>> byP95;
    byP95.reserve(stageStatistics.size());
    for (const auto& [key, statistics] : stageStatistics) {
        byP95.emplace_back(percentile(statistics.durations, 0.95), &statistics);
    }
    std::stable_sort(byP95.begin(), byP95.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    rankedStatistics.reserve(byP95.size());
    for (const auto& [p95, statistics] : byP95) {
        rankedStatistics.push_back(*statistics);
    }

    gpuFrameStatistics = findStatistics(rankedStatistics, PerformanceCategory::Gpu, "GPU.Frame");
    // Starts below zero so that a pacing stage whose p95 is 0 can still be chosen.
    double best = -1;
    for (std::size_t i = 0; i < rankedStatistics.size(); ++i) {
        const Statistics& entry = rankedStatistics[i];
        if (entry.category != PerformanceCategory::Pacing ||
            std::find(std::begin(PacingObservationSeries), std::end(PacingObservationSeries), entry.name) !=
                std::end(PacingObservationSeries)) {
            continue;
        }
        // byP95 and rankedStatistics were filled in the same order, so index i means the same
        // stage in both. On equal values the earlier entry stays.
        if (byP95[i].first > best) {
            best = byP95[i].first;
            pacingStatistics = &entry;
        }
    }

    std::vector<std::pair<double, const ThreadExecutionStatistics*>> byOffCpu;
    // Unlike the stages, these are ranked as pointers into threadExecution, whose entries must
    // therefore outlive the ranking.
    for (const auto& [name, execution] : threadExecution) {
        byOffCpu.emplace_back(percentile(execution.offCpu, 0.95), &execution);
    }
    std::stable_sort(byOffCpu.begin(), byOffCpu.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [p95, execution] : byOffCpu) {
        rankedThreadExecution.push_back(execution);
    }
}

// Reads the whole record under one lock, so the flag, the counts and the latched values belong to
// the same moment. The sample counts are copied even when no collapse was latched.
void SummaryAnalysis::copySubmissionIntegrity(ProfilerState& state) {
    std::lock_guard lock(state.submissionIntegrityMutex);
    const SubmissionIntegrity& record = state.submissionIntegrity;
    submissionIntegrity.detected = record.collapseLatched;
    submissionIntegrity.completeSamples = record.completedSubmissions;
    submissionIntegrity.collapsedSamples = record.collapsedSubmissions;
    if (!record.collapseLatched) {
        return; // the onset and the two submissions exist only once latched
    }
    // A value the latched submission never carried (-1) reads as 0.
    const auto seen = [](double value) { return value < 0 ? 0.0 : value; };
    submissionIntegrity.onsetTimestamp = record.latchedOnsetTimestamp;
    submissionIntegrity.healthyDrawCalls = seen(record.latchedLastHealthy.drawCalls);
    submissionIntegrity.healthyTriangles = seen(record.latchedLastHealthy.triangles);
    submissionIntegrity.healthyWorldPipelines = seen(record.latchedLastHealthy.specializedPipelines);
    submissionIntegrity.collapsedDrawCalls = seen(record.latchedFirstCollapsed.drawCalls);
    submissionIntegrity.collapsedTriangles = seen(record.latchedFirstCollapsed.triangles);
    submissionIntegrity.collapsedWorldPipelines = seen(record.latchedFirstCollapsed.specializedPipelines);
}

} // namespace XELU
