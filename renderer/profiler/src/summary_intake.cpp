// The summary's intake: one pass over the retained events of every buffer,
// then the analysis window from the present submissions.

#include <array>
#include <cstring>
#include <utility>

#include "summary_detail.hpp"
#include "xelu/profiler/summary_analysis.hpp"

namespace XELU {

using namespace SummaryDetail;

namespace {

// A new role needs its name in InstantRoles and a case in intakeInstant. Without the table entry
// its events come back as Ignored.
enum class InstantRole : std::uint8_t {
    Decision,
    ReuseBlocked,
    PresentBlocked,
    PendingDepth,
    ManualPacing,
    Coverage,
    DynamicVertices,
    DynamicVertexCounts,
    Enqueued,
    Dequeued,
    SetPublished,
    Resolved,
    CaptureQueued,
    CaptureCompleted,
    CaptureContent,
    EarlyPresentDecision,
    CoalescedDuplicate,
    DisplayQueueUnderrun,
    FifoObservation,
    FifoCalibrated,
    Ignored,
};

constexpr std::pair<std::string_view, InstantRole> InstantRoles[] = {
    {"Workload.InterpolationDecision", InstantRole::Decision},
    {"Workload.InterpolationReuseBlocked", InstantRole::ReuseBlocked},
    {"Present.InterpolationBlocked", InstantRole::PresentBlocked},
    {"Present.PendingDepthChanged", InstantRole::PendingDepth},
    {"Present.ManualPacingResult", InstantRole::ManualPacing},
    {"Workload.InterpolationCoverage", InstantRole::Coverage},
    {"Workload.InterpolationDynamicVertices", InstantRole::DynamicVertices},
    {"Workload.InterpolationDynamicVertexCounts", InstantRole::DynamicVertexCounts},
    {"Present.Enqueued", InstantRole::Enqueued},
    {"Present.Dequeued", InstantRole::Dequeued},
    {"Workload.InterpolationSetPublished", InstantRole::SetPublished},
    {"Present.InterpolationResolved", InstantRole::Resolved},
    {"Present.DiagnosticCaptureQueued", InstantRole::CaptureQueued},
    {"Present.DiagnosticCaptuvaVureleted", InstantRole::CaptureCompleted},
    {"Host.DiagnosticCaptureContent", InstantRole::CaptureContent},
    {"State.FullSyncEarlyPresentDecision", InstantRole::EarlyPresentDecision},
    {"Present.CoalescedDuplicateWorkload", InstantRole::CoalescedDuplicate},
    {"Present.DisplayQueueUnderrun", InstantRole::DisplayQueueUnderrun},
    {"Present.FifoRateCalibrationObservation", InstantRole::FifoObservation},
    {"Present.FifoRateCalibrated", InstantRole::FifoCalibrated},
};

InstantRole instantRole(std::string_view name) {
    for (const auto& [known, role] : InstantRoles) {
        if (name == known) {
            return role;
        }
    }
    return InstantRole::Ignored;
}

// The duration lists, by exact name.
EventList SummaryAnalysis::*durationList(std::string_view name) {
    // Maps a name to a member of the analysis instead of a list, so one table serves any instance.
    // Names that are not in it give nullptr; their events still reach durationEvents and the stage
    // statistics.
    static constexpr std::pair<std::string_view, EventList SummaryAnalysis::*> lists[] = {
        {"Present.ActualScanoutInterval", &SummaryAnalysis::scanoutIntervalEvents},
        {"Present.DesktopOutputChangeInterval", &SummaryAnalysis::desktopOutputIntervalEvents},
        {"Present.DisplayVBlankInterval", &SummaryAnalysis::vblankIntervalEvents},
        {"Present.EstimatedDisplayedFrameInterval", &SummaryAnalysis::displayedFrameIntervalEvents},
        {"Present.PresentWaitCompletionInterval", &SummaryAnalysis::presentWaitIntervalEvents},
        {"Present.SwapChainImageReleaseObservationInterval", &SummaryAnalysis::swapchainReleaseIntervalEvents},
        {"FrameProduction.RuntimeVIInterval", &SummaryAnalysis::runtimeVIIntervalEvents},
        {"FrameProduction.RuntimeVIWakeDeadlineMiss", &SummaryAnalysis::runtimeVIWakeMissEvents},
        {"Workload.InterpolationBatch", &SummaryAnalysis::interpolationBatchEvents},
    };
    for (const auto& [known, list] : lists) {
        if (name == known) {
            return list;
        }
    }
    return nullptr;
}

// Waits of presentation synchronisation, excluded from a batch's active time.
constexpr std::string_view PresentationSyncWaits[] = {
    "Workload.PresentationQueueHandoff", "Workload.PresentationEventQueueWait",  "Workload.FirstPresentationQueueWait",
    "Workload.InterpolationReuseWait",   "Workload.PresentationTargetClaimWait", "Workload.PresentationSetCommitWait",
    "Renderer.PresentationQueueWait",
};

} // namespace

std::string_view eventName(const Event& event) {
    return std::string_view(event.name, ::strnlen(event.name, EventNameCapacity));
}

// Gives the half-open range left after dropping warmup entries at the front and cooldown entries
// at the back. A count of 100 with warmup 10 and cooldown 5 gives 10 to 95. A count of 8 with
// warmup 10 and cooldown 2 keeps 6 and clamps the start to 6, an empty range. The early return
// keeps the subtraction from wrapping.
IndexRange trimmedRange(std::size_t count, std::uint64_t warmup, std::uint64_t cooldown) {
    if (cooldown >= count) {
        return {};
    }
    const std::size_t kept = count - static_cast<std::size_t>(cooldown);
    return {static_cast<std::size_t>(std::min<std::uint64_t>(warmup, kept)), kept};
}

// The order of the steps matters: intake fills the lists, and fixWindow then derives the window
// from the present submissions it gathered. The lists hold pointers to the events and no copies,
// so the buffers must outlive the analysis and their retained events must stay in place.
SummaryAnalysis::SummaryAnalysis(ProfilerState& state, const std::vector<ThreadBuffer*>& buffers)
        : warmupFrames(state.warmupFrames), cooldownFrames(state.cooldownFrames),
          configuredBudgetMs(state.frameBudgetMs), gpuFrameSampleInterval(state.gpuFrameSampleInterval) {
    intake(buffers);
    fixWindow();
    buildSeries();
    accountBatches();
    groupRegimes();
    narrowToDominantRegime();
    detectCadence();
    copySubmissionIntegrity(state);
    measureQueueHealth(state.metadata);
    pickBlockedWaits();
    summarizeHost(state.metadata);
    rankStages();
}

void SummaryAnalysis::intake(const std::vector<ThreadBuffer*>& buffers) {
    for (const ThreadBuffer* buffer : buffers) {
        // Read once per buffer, so events retained after this point are not part of the summary.
        const std::uint64_t count = buffer->retainedCount.load(std::memory_order_acquire);
        for (std::uint64_t index = 0; index < count; ++index) {
            const Event& event = buffer->retainedEvent(index);
            const std::string_view name = eventName(event);
            // Counts events of each kind, including those of no use further on. The search takes a
            // view, and a string is built only for a name not met before.
            if (const auto found = eventNameCounts.find(name); found != eventNameCounts.end()) {
                ++found->second;
            } else {
                eventNameCounts.emplace(std::string(name), 1);
            }
            switch (event.kind) {
            case EventKind::Instant: intakeInstant(event, name); break;
            case EventKind::Counter: intakeCounter(event, name); break;
            case EventKind::Duration:
                // Spans of zero length add nothing to the lists or the statistics, though their
                // names were counted above.
                if (event.duration_ns != 0) {
                    intakeDuration(event, name);
                }
                break;
            default: break;
            }
        }
    }
    // The events were gathered buffer by buffer, so their order in time has to be restored.
    sortByTimestamp(hostContextEvents);
}

// Sorts an instant into a list or a counter. The two arguments often pack two 32-bit numbers or a
// set of flags each, and their meaning depends on the name.
void SummaryAnalysis::intakeInstant(const Event& event, std::string_view name) {
    // There is no return here: a context event goes on to the switch, where it is ignored unless
    // its name is in the table.
    if (name.size() > 12 && name.starts_with("Host.Context.")) {
        hostContextEvents.push_back(&event);
    }
    // The category has to match as well, because these events fix the analysis window. The return
    // keeps them out of the role switch.
    if (event.category == PerformanceCategory::Frame && name == "Present.Submitted") {
        presentSubmissions.push_back(&event);
        return;
    }
    const std::uint64_t a0 = event.argument0;
    const std::uint64_t a1 = event.argument1;
    switch (instantRole(name)) {
    case InstantRole::Decision: interpolationDecisionEvents.push_back(&event); break;
    case InstantRole::ReuseBlocked: reuseBlockedEvents.push_back(&event); break;
    case InstantRole::PresentBlocked: presentBlockedEvents.push_back(&event); break;
    case InstantRole::PendingDepth: pendingDepthEvents.push_back(&event); break;
    case InstantRole::ManualPacing: manualPacingEvents.push_back(&event); break;
    // The high half is the total and the low half the mapped part: 10 and 8 in argument0 add ten
    // view projections, eight of them mapped.
    case InstantRole::Coverage:
        ++coverage.samples;
        coverage.viewProjectionsTotal += highHalf(a0);
        coverage.viewProjectionsMapped += lowHalf(a0);
        coverage.transformsTotal += highHalf(a1);
        coverage.transformsMapped += lowHalf(a1);
        break;
    case InstantRole::DynamicVertices:
        ++coverage.dynamicSamples;
        coverage.changedTransforms += highHalf(a0);
        coverage.interpolatedTransforms += lowHalf(a0);
        coverage.skippedTransforms += highHalf(a1);
        coverage.countMismatchTransforms += lowHalf(a1);
        break;
    // Leaves dynamicSamples alone, since the DynamicVertices instant already counts the sample.
    case InstantRole::DynamicVertexCounts:
        coverage.changedVertices += highHalf(a0);
        coverage.interpolatedVertices += lowHalf(a0);
        coverage.skippedVertices += lowHalf(a1);
        break;
    case InstantRole::Enqueued: ++ownership.enqueued; break;
    case InstantRole::Dequeued:
        ++ownership.dequeued;
        ownership.dequeuedSkipped += a1 & 1;
        ownership.dequeuedCoalesced += (a1 >> 1) & 1;
        break;
    case InstantRole::SetPublished: ++ownership.published; break;
    case InstantRole::Resolved: {
        // Flags: 0 matched, 1 generated, 2 consumed, 3 framebuffer mismatch,
        // 4 workload framebuffer in inventory, 5 owner matched.
        ++ownership.resolved;
        ownership.matched += bitSet(a0, 0);
        ownership.generated += bitSet(a0, 1);
        ownership.consumed += bitSet(a0, 2);
        if (bitSet(a0, 3)) {
            ++ownership.mismatches;
            // Splits each mismatch by the consumed flag, so presented and rejected together always
            // equal mismatches.
            ++(bitSet(a0, 2) ? ownership.mismatchesPresented : ownership.mismatchesRejected);
        }
        ownership.inventory += bitSet(a0, 4);
        // An owner is missing only if the framebuffer was in the inventory and the owner did not
        // match; with neither flag set, neither count moves. Flags 28, which are bits 2, 3 and 4,
        // count as consumed, a presented mismatch, in the inventory and owner missing.
        if (bitSet(a0, 5)) {
            ++ownership.ownerMatched;
        } else if (bitSet(a0, 4)) {
            ++ownership.ownerMissing;
        }
        break;
    }
    case InstantRole::CaptureQueued: ++captures.queued; break;
    case InstantRole::CaptureCompleted: ++captures.completed; break;
    case InstantRole::CaptureContent:
        // Blank: the low half (blank pixels) above 100 times the high half.
        ++captures.content;
        // Widened to 64 bits so that the product cannot overflow. With a high half of 2, a low
        // half of 201 is blank and 200 is not; with a high half of 0, any low half above 0 is
        // blank.
        if (static_cast<std::uint64_t>(lowHalf(a0)) > 100 * static_cast<std::uint64_t>(highHalf(a0))) {
            ++captures.blank;
        }
        break;
    case InstantRole::EarlyPresentDecision:
        // Flags: 0 enabled, 2 candidate, 3 submitted.
        ++earlyPresent.decisions;
        earlyPresent.enabled += bitSet(a0, 0);
        earlyPresent.candidates += bitSet(a0, 2);
        earlyPresent.submitted += bitSet(a0, 3);
        // A miss is a candidate that was not submitted although the feature was enabled. Flags 5
        // count as a miss, while 13 was submitted and 4 was not enabled.
        earlyPresent.submissionMisses += bitSet(a0, 2) && bitSet(a0, 0) && !bitSet(a0, 3);
        break;
    case InstantRole::CoalescedDuplicate: ++ownership.coalescedDuplicates; break;
    // The event carries a number of underruns, so it adds its argument and not one.
    case InstantRole::DisplayQueueUnderrun: rawUnderrunCount += a0; break;
    // Each observation overwrites the one before, so the last one in intake order remains. The
    // observed rate arrives in thousandths: 59940 becomes 59.94 Hz.
    case InstantRole::FifoObservation:
        ++fifoCalibration.observations;
        fifoCalibration.completionId = event.correlation_id;
        fifoCalibration.advertisedHz = lowHalf(a0);
        fifoCalibration.observedHz = static_cast<double>(a1) / 1000.0;
        break;
    // The calibrated rate is a whole number of hertz, not thousandths as in the observation. Once
    // set, applied stays true.
    case InstantRole::FifoCalibrated:
        fifoCalibration.applied = true;
        fifoCalibration.completionId = event.correlation_id;
        fifoCalibration.advertisedHz = lowHalf(a0);
        fifoCalibration.calibratedHz = lowHalf(a1);
        break;
    case InstantRole::Ignored: break;
    }
}

// Appends each value to the series of its name. The host's counters are also gathered by
// correlation id, so that the totals and the process figures of one sample end up in one
// observation, which correlateHost reads.
void SummaryAnalysis::intakeCounter(const Event& event, std::string_view name) {
    if (const auto found = counterSeries.find(name); found != counterSeries.end()) {
        found->second.push_back(event.value);
    } else {
        counterSeries.emplace(std::string(name), std::vector<double>{event.value});
    }

    // These pointers choose the field to write and its presence flag by name. They stay null for a
    // counter that is not one of the four host totals.
    double HostResourceObservation::*whole = nullptr;
    bool HostResourceObservation::*present = nullptr;
    if (name == "Host.SystemCPUPercent") {
        whole = &HostResourceObservation::systemCpu;
        present = &HostResourceObservation::hasSystemCpu;
    } else if (name == "Host.ExternalCPUPercent") {
        whole = &HostResourceObservation::externalCpu;
        present = &HostResourceObservation::hasExternalCpu;
    } else if (name == "Host.ExternalGPUPercent") {
        whole = &HostResourceObservation::externalGpu;
        present = &HostResourceObservation::hasExternalGpu;
    } else if (name == "Host.AvailableMemoryMiB") {
        whole = &HostResourceObservation::availableMemory;
        present = &HostResourceObservation::hasAvailableMemory;
    }
    double HostContributorObservation::*field = nullptr;
    std::string_view identity;
    if (whole == nullptr) {
        if (name.starts_with(HostProcessCpuPrefix)) {
            field = &HostContributorObservation::cpuPercent;
            identity = name.substr(HostProcessCpuPrefix.size());
        } else if (name.starts_with(HostProcessGpuPrefix)) {
            field = &HostContributorObservation::gpuPercent;
            identity = name.substr(HostProcessGpuPrefix.size());
        } else if (name.starts_with(HostProcessMemoryPrefix)) {
            field = &HostContributorObservation::workingSetMiB;
            identity = name.substr(HostProcessMemoryPrefix.size());
        } else {
            // Leaves before the lookup below, which would otherwise create an empty host
            // observation for an unrelated counter.
            return;
        }
    }
    HostResourceObservation& tick = hostObservations[event.correlation_id];
    // The counters of one sample may carry slightly different times. The latest stands for the
    // sample and closes its window in the host correlation.
    tick.timestamp_ns = std::max(tick.timestamp_ns, event.timestamp_ns);
    if (whole != nullptr) {
        tick.*whole = event.value;
        // Marks the value as reported, so that a real zero is not taken for a missing one.
        tick.*present = true;
        return;
    }
    auto process = tick.processes.find(identity);
    if (process == tick.processes.end()) {
        process = tick.processes.emplace(std::string(identity), HostContributorObservation{}).first;
    }
    // A repeated counter for the same process and sample replaces the earlier value.
    process->second.*field = event.value;
}

// Files one span under each view that applies to it, so a span can be in a stage, a thread
// statistic, a named list and a hotspot at the same time.
void SummaryAnalysis::intakeDuration(const Event& event, std::string_view name) {
    const double ms = milliseconds(event.duration_ns);
    durationEvents.push_back(&event);

    // Category and name form the key together, so equal names in two categories keep separate
    // statistics.
    const std::pair<PerformanceCategory, std::string_view> stage(event.category, name);
    auto statistics = stageStatistics.find(stage);
    if (statistics == stageStatistics.end()) {
        statistics = stageStatistics.emplace(StageKey(event.category, std::string(name)), Statistics{}).first;
        statistics->second.name = std::string(name);
        statistics->second.category = event.category;
    }
    statistics->second.durations.push_back(ms);
    statistics->second.total += ms;

    if (event.thread_cpu_measured) {
        auto execution = threadExecution.find(name);
        if (execution == threadExecution.end()) {
            execution = threadExecution.emplace(std::string(name), ThreadExecutionStatistics{}).first;
            execution->second.name = std::string(name);
        }
        const double cpu = milliseconds(event.thread_cpu_duration_ns);
        execution->second.wall.push_back(ms);
        execution->second.onCpu.push_back(cpu);
        // CPU time can come out slightly above the wall time, as the two are measured separately.
        // A span of 4 ms with 4.2 ms of CPU counts as 0 ms off the CPU, not as a negative wait.
        execution->second.offCpu.push_back(ms - cpu > 0 ? ms - cpu : 0.0);
    }

    if (EventList SummaryAnalysis::*list = durationList(name)) {
        (this->*list).push_back(&event);
    }
    if (std::find(std::begin(PresentationSyncWaits), std::end(PresentationSyncWaits), name) !=
        std::end(PresentationSyncWaits)) {
        // Summed by correlation id, so that several waits of one batch come off its active time
        // together.
        presentationSyncWaits[event.correlation_id] += ms;
    }
    // An argument0 of 0 names no workload. Spans of the same workload add up, as one workload can
    // take more than one GPU frame span.
    if (name == "GPU.Frame" && event.argument0 != 0) {
        GPUWorkloadAccumulator& workload = gpuWorkloads[event.argument0];
        workload.milliseconds += ms;
        ++workload.spans;
    }
    if (name.size() > 8 && name.starts_with("GPU.Draw.")) {
        // A hotspot is a draw name together with the low half of argument1, so one name with two
        // hashes makes two entries. The high half is a face count and is added up.
        const std::uint32_t hash = lowHalf(event.argument1);
        const std::pair<std::string_view, std::uint32_t> key(name, hash);
        auto hotspot = drawHotspots.find(key);
        if (hotspot == drawHotspots.end()) {
            hotspot = drawHotspots.emplace(std::pair(std::string(name), hash), DrawHotspotStatistics{}).first;
            hotspot->second.name = std::string(name);
            hotspot->second.shaderHashLow = hash;
        }
        ++hotspot->second.samples;
        hotspot->second.faces += highHalf(event.argument1);
        hotspot->second.total += ms;
        hotspot->second.durations.push_back(ms);
    }
}

void SummaryAnalysis::fixWindow() {
    // The window is cut by position, so the submissions from all buffers must first be in order of
    // time.
    sortByTimestamp(presentSubmissions);
    const std::uint64_t n = presentSubmissions.size();
    window.presents = n;
    // Also covers an empty list, and keeps the subtraction below from wrapping.
    if (cooldownFrames >= n) {
        return; // no window, nothing retained
    }
    window.retained = n - cooldownFrames;
    // Warmup takes up everything that is left, so there is no window. With 8 presents, warmup 10
    // and cooldown 2, six are retained and the effective warmup is 6.
    if (window.retained <= warmupFrames) {
        window.effectiveWarmup = window.retained < warmupFrames ? window.retained : warmupFrames;
        return;
    }
    window.effectiveWarmup = warmupFrames;
    window.exists = true;
    // With 100 presents, warmup 10 and cooldown 5, 95 are retained and the window runs from index
    // 10 to index 94, both included. The retained count still contains the warmup. With a single
    // present left, start and end are equal and the window still exists.
    window.start = presentSubmissions[warmupFrames]->timestamp_ns;
    window.end = presentSubmissions[window.retained - 1]->timestamp_ns;
}

} // namespace XELU
