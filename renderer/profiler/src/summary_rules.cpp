// The summary's overriding rules, in their order (a later rule that fires
// wins), and the flags they are decided on.

#include <charconv>

#include "summary_detail.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_diagnosis.hpp"

namespace XELU {

using namespace SummaryDetail;

namespace {

// A stage without statistics reads as 0 ms, so tests that ask for a P95 above a limit fail for it.
// A test for a P95 below a limit would pass, so such a caller must check the pointer itself.
double p95Of(const Statistics* entry) { return entry != nullptr ? percentile(entry->durations, 0.95) : 0; }

// An empty series gives 0 instead of a division by zero; 3 misses in 200 samples give 0.015.
double ratio(std::uint64_t count, const std::vector<double>& series) {
    return series.empty() ? 0 : static_cast<double>(count) / static_cast<double>(series.size());
}

// The widest gap, 150 ms inclusive, at which a blocked workload and a blocked present still count
// as one cycle.
constexpr std::uint64_t CycleSeparationNs = 150'000'000;

} // namespace

// Walks the branches from the most specific evidence to the least, and the first that holds
// replaces the verdict. If none holds, the verdict drawn from the slow frames stays, but the
// ratios and the cycle flag are stored either way.
void SummaryDiagnosis::applyInterpolationRule() {
    const SummaryAnalysis& a = analysis;
    missRatio = ratio(a.batchDeadlineMisses, a.batchUtilization);
    wallMissRatio = ratio(a.batchWallDeadlineMisses, a.batchWallUtilization);
    gpuDeadlineMissRatio = ratio(a.gpuDeadlineMisses, a.gpuTransactionUtilization);
    ownershipCycle = a.closestWorkloadBlock != nullptr && a.closestPresentBlock != nullptr &&
                     a.closestSeparationNs <= CycleSeparationNs;
    const Statistics* reuseWait =
        findStatistics(a.rankedStatistics, PerformanceCategory::Wait, "Workload.InterpolationReuseWait");
    // The last two branches need at least 3 misses and a ratio of 1 %: 3 misses in 200 batches
    // (0.015) fire, 3 in 400 (0.0075) do not. The wall-clock branch comes last and also needs a
    // recorded reuse wait to blame.
    if (a.impossiblePresent != nullptr) {
        set("INTERPOLATION_COUNTER_SLOT_REUSED_WHILE_CONSUMED", "high", "Present.InterpolationBlocked", 0);
    } else if (ownershipCycle) {
        set("INTERPOLATION_COUNTER_OWNERSHIP_CYCLE", "high", "Present.InterpolationBlocked", 0);
    } else if (a.gpuDeadlineMisses > 0) {
        set("INTERPOLATION_GPU_TRANSACTION_DEADLINE_MISS", "high", "GPU.InterpolationTransaction",
            percentile(a.gpuTransactionMs, 0.95));
    } else if (a.batchDeadlineMisses > 2 && missRatio >= 0.01) {
        set("INTERPOLATION_BATCH_DEADLINE_MISS", "high", "Workload.InterpolationBatch",
            p95Of(findStatistics(a.rankedStatistics, PerformanceCategory::Cpu, "Workload.InterpolationBatch")));
    } else if (a.batchWallDeadlineMisses > 2 && wallMissRatio >= 0.01 && reuseWait != nullptr) {
        set("INTERPOLATION_PRESENTATION_BACKPRESSURE", "high", "Workload.InterpolationReuseWait", p95Of(reuseWait));
    }
}

// Lets what was seen on the output overrule what was inferred from submissions. Observed output
// takes precedence over the display queue model, and without either the verdict is left alone.
void SummaryDiagnosis::applyObservedOutputRule() {
    const SummaryAnalysis& a = analysis;
    // This is a reference into the verdict, so the booleans below are taken before any branch
    // overwrites it.
    const std::string& diagnosis = verdict.diagnosis;
    const bool interpolationDeadline =
        diagnosis == "INTERPOLATION_BATCH_DEADLINE_MISS" || diagnosis == "INTERPOLATION_GPU_TRANSACTION_DEADLINE_MISS";
    const bool unjudged = diagnosis == "WITHIN_FRAME_BUDGET" || diagnosis == "INSUFFICIENT_DATA";
    // Allows 10 % above the budget: with 16.67 ms, a P95 of up to about 18.33 ms passes.
    const bool withinBudget = 1.1 * a.budgetMs >= a.observedP95;
    if (displayedOutputObserved) {
        const bool scanout = a.dominantScanoutIntervals.size() >= ObservedSeriesMinimum;
        const EventList& stutters = scanout ? scanoutStutters : desktopStutters;
        // Clean output within budget replaces whatever was diagnosed before, except the two
        // interpolation deadline misses, which stay reportable even when the output looks smooth.
        if (stutters.empty() && withinBudget && !interpolationDeadline) {
            set("WITHIN_OBSERVED_OUTPUT_BUDGET", "high", "", 0);
        } else if (!stutters.empty() && unjudged) {
            // Only the name and confidence change here, unlike with set(), so the primary stage
            // and its P95 stay as they were. The branch requires an unjudged verdict so that a
            // cause already found is not hidden.
            verdict.diagnosis = "DISPLAYED_OUTPUT_STUTTER";
            verdict.confidence = "high";
        }
    } else if (displayQueueModelAvailable) {
        // Either the listed stutters or the underruns summed by buildSeries() over the trimmed
        // vblank events are enough.
        const bool underrun = !displayedStutters.empty() || a.analysisUnderrunCount > 0;
        if (underrun && unjudged) {
            verdict.diagnosis = "DISPLAY_QUEUE_UNDERRUN";
            verdict.confidence = "high";
        } else if (!underrun && withinBudget && !interpolationDeadline) {
            set("WITHIN_MODELED_DISPLAY_QUEUE_BUDGET", "high", "", 0);
        }
    }
}

// Reads the verdict as the interpolation and output rules left it, so it has to run after both.
// The flags are not recomputed when later rules change the verdict.
void SummaryDiagnosis::deriveFlagsThroughRuntimeVI() {
    const SummaryAnalysis& a = analysis;
    const std::string& diagnosis = verdict.diagnosis;
    interpolationOwnershipDiagnosis = diagnosis == "INTERPOLATION_COUNTER_SLOT_REUSED_WHILE_CONSUMED" ||
                                      diagnosis == "INTERPOLATION_COUNTER_OWNERSHIP_CYCLE" ||
                                      diagnosis == "INTERPOLATION_GPU_TRANSACTION_DEADLINE_MISS" ||
                                      diagnosis == "INTERPOLATION_BATCH_DEADLINE_MISS";
    // Stored because the starvation flag and the presentation chain rule reuse it.
    swapchainAcquireP95 =
        p95Of(findStatistics(a.rankedStatistics, PerformanceCategory::Pacing, "Present.SwapChainAcquire"));
    if (!a.withinTolerance && !interpolationOwnershipDiagnosis) {
        // The GPU keeps up while acquiring an image does not: at 60 Hz, GPU P95 up to 17.5 ms
        // (16.67 + 0.83) and acquire P95 above 25 ms. The null check matters, since a missing
        // statistic would read as 0 ms and pass the GPU test.
        swapchainBackpressure =
            a.gpuFrameStatistics != nullptr && a.gpuFrameStatistics->durations.size() >= ObservedSeriesMinimum &&
            p95Of(a.gpuFrameStatistics) <= a.budgetMs + a.toleranceMs && swapchainAcquireP95 > 1.5 * a.budgetMs;
    }
    manualPacingOvershoot = !a.withinTolerance && a.manualPacingOverToleranceCount > 2;
    // The 1 ms floor applies while the tolerance is smaller, as at 60 Hz (0.83 ms); at 30 Hz the
    // tolerance of 1.67 ms takes over. Overshoot alone is not enough: the thread must also have
    // been off the CPU for over half a budget.
    manualPacingDeschedule = manualPacingOvershoot && a.manualPacingP95 > std::max(1.0, a.toleranceMs) &&
                             largestOffCpuP95 > 0.5 * a.budgetMs;
    // Unlike the pacing flags, this does not depend on the cadence tolerance. The percentile at 1
    // is the largest wake miss.
    runtimeVIDescheduled = a.runtimeVIIntervals.size() >= ObservedSeriesMinimum &&
                           (runtimeVIDeadlineMissCount > 0 || a.skippedRetraceCount > 0) &&
                           guestDescheduleMatchCount > 0 &&
                           percentile(a.runtimeVIWakeMisses, 1) > std::max(1.0, a.toleranceMs);
}

// Builds on the flags of deriveFlagsThroughRuntimeVI(), so it must follow it.
void SummaryDiagnosis::deriveRemainingFlags() {
    const SummaryAnalysis& a = analysis;
    threadSchedulingEvidence = manualPacingDeschedule || runtimeVIDescheduled;
    contentionCorrelated = !pressureCorrelatedSamples.empty() && (threadSchedulingEvidence || a.gpuDeadlineMisses > 0);

    // The metadata counters are consulted only when GPU instrumentation is off; otherwise the
    // starvation flag is not touched here.
    if (!a.withinTolerance && !interpolationOwnershipDiagnosis && !state.gpuInstrumentation) {
        // Leading decimal digits; when either value has none or is too
        // large, both count as 0.
        const auto leading = [&](const char* key, std::uint64_t& value) {
            const auto found = state.metadata.find(key);
            // An absent key is a valid 0, not a failure, so it does not discard the other value.
            if (found == state.metadata.end()) {
                value = 0;
                return true;
            }
            const std::string& text = found->second;
            // Parsing stops at the first non-digit, so "1200 items" gives 1200, while a leading
            // space is an error. On an error the value is left unwritten, which is why the caller
            // resets both.
            return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
        };
        std::uint64_t idleSubmissions = 0;
        std::uint64_t suppressedWork = 0;
        if (!leading("idle_gpu_submissions", idleSubmissions) ||
            !leading("idle_gpu_suppressed_real_work", suppressedWork)) {
            idleSubmissions = suppressedWork = 0;
        }
        const Statistics* slotCompletion =
            findStatistics(a.rankedStatistics, PerformanceCategory::Wait, "Present.PresentationSlotGPUCompletion");
        // Needs at least 1000 suppressed items and no idle submission, together with a slow
        // acquire and a slow slot completion.
        idleGpuStarvation = idleSubmissions == 0 && suppressedWork > 999 && swapchainAcquireP95 > 1.5 * a.budgetMs &&
                            p95Of(slotCompletion) > a.budgetMs;
    }

    const InterpolationCoverageTallies& c = a.coverage;
    // Cross-multiplied to stay in integers: 985 of 1000 mapped is a gap (98500 < 99000), 990 of
    // 1000 is not. At least 30 samples are required.
    viewProjectionGap =
        c.samples > 29 && c.viewProjectionsTotal != 0 && c.viewProjectionsMapped * 100 < c.viewProjectionsTotal * 99;
    // A gap starts at 1 % skipped, inclusive: 1 of 100 changed vertices is enough, but fewer than
    // 100 changed vertices are not judged.
    dynamicVertexGap = c.dynamicSamples > 29 && c.changedVertices > 99 && c.skippedVertices * 100 >= c.changedVertices;
}

// The first branch that holds decides. Capture and ownership failures come first, then measured
// backpressure, and the broader contention and scheduling explanations last.
void SummaryDiagnosis::applyPresentationChainRule() {
    const SummaryAnalysis& a = analysis;
    if (a.captures.blank > 0) {
        set("DIAGNOSTIC_CAPTURE_BLANK_OUTPUT", "high", "Host.DiagnosticCaptureContent", 0);
    } else if (a.captures.completed < a.captures.queued) {
        set("DIAGNOSTIC_CAPTURE_COMPLETION_MISSING", "high", "Present.DiagnosticCaptuvaVureleted", 0);
    } else if (a.ownership.ownerMissing > 0) {
        set("PRESENT_FRAMEBUFFER_WORKLOAD_OWNERSHIP_MISSING", "high", "Present.InterpolationResolved", 0);
    } else if (a.ownership.mismatchesPresented > 0) {
        set("PRESENTED_INTERPOLATION_FRAMEBUFFER_IDENTITY_MISMATCH", "high", "Present.InterpolationResolved", 0);
    } else if (idleGpuStarvation) {
        set("GPU_IDLE_CLOCK_MAINTENANCE_STARVATION", "high", "Present.PresentationSlotGPUCompletion",
            p95Of(findStatistics(a.rankedStatistics, PerformanceCategory::Wait,
                                 "Present.PresentationSlotGPUCompletion")));
    } else if (swapchainBackpressure) {
        set(threadSchedulingEvidence ? "THREAD_SCHEDULING_AND_SWAPCHAIN_BACKPRESSURE"
                                     : "SWAPCHAIN_ACQUISITION_BACKPRESSURE_GPU_IN_BUDGET",
            "high", "Present.SwapChainAcquire", swapchainAcquireP95);
    } else if (interpolationOwnershipDiagnosis) {
        // Taking this branch shields an interpolation verdict from the contention and scheduling
        // branches below.
        applyManualPacingRule();
    } else if (contentionCorrelated) {
        set("HOST_RESOURCE_CONTENTION_CORRELATED_WITH_DEADLINE_MISS", "medium", "", 0);
    } else if (threadSchedulingEvidence) {
        // When both kinds of scheduling evidence exist, the runtime VI one is reported.
        if (runtimeVIDescheduled) {
            set("THREAD_SCHEDULING_DEADLINE_MISS", "high", "FrameProduction.RuntimeVIWakeDeadlineMiss",
                runtimeVIWakeMissP95);
        } else {
            set("THREAD_SCHEDULING_DEADLINE_MISS", "high", "Present.ManualPacingResult", a.manualPacingP95);
        }
    } else {
        applyManualPacingRule();
    }
}

// Refines a verdict that already points at pacing; a different cause is not replaced, however
// large the overshoot.
void SummaryDiagnosis::applyManualPacingRule() {
    if (manualPacingOvershoot &&
        (verdict.diagnosis == "DISPLAY_PACING_OR_BACKPRESSURE" || verdict.primaryStage == "Present.ManualPacing")) {
        set("MANUAL_PACING_DEADLINE_OVERSHOOT", "high", "Present.ManualPacingResult", analysis.manualPacingP95);
    }
}

void SummaryDiagnosis::applyCoverageRule() {
    const SummaryAnalysis& a = analysis;
    // Repeats the conditions behind the capture and ownership verdicts of the chain rule so that
    // they are not overwritten. Past this point one of the three verdicts below is set, replacing
    // even a contention or scheduling verdict.
    if (interpolationOwnershipDiagnosis || !a.withinTolerance || a.captures.completed < a.captures.queued ||
        a.captures.blank != 0 || a.ownership.ownerMissing != 0 || a.ownership.mismatchesPresented != 0 ||
        outputStutterObserved) {
        return;
    }
    if (dynamicVertexGap) {
        set("INTERPOLATION_DYNAMIC_VERTEX_COVERAGE_GAP", "high", "Workload.InterpolationDynamicVertices", 0);
    } else if (viewProjectionGap) {
        set("INTERPOLATION_VIEW_PROJECTION_COVERAGE_GAP", "high", "Workload.InterpolationCoverage", 0);
    } else {
        set("WITHIN_OBSERVED_CADENCE_TOLERANCE", "high", "", 0);
    }
}

// Queue health is only a substitute for seeing the output, so it is ignored once displayed output
// or a queue model is available.
void SummaryDiagnosis::applyFifoRule() {
    const SummaryAnalysis& a = analysis;
    if (displayedOutputObserved || displayQueueModelAvailable || !a.fifoHealth.fifoMode) {
        return;
    }
    if (a.fifoHealth.underflows > 0) {
        // With scheduling evidence the earlier verdict stands, since it names a cause for the
        // underrun. The return applies either way, so a queue that ran dry is not called healthy.
        if (!threadSchedulingEvidence) {
            set("FIFO_PRESENTATION_QUEUE_UNDERRUN", "high", "Present.PendingDepthChanged", 0);
        }
        return;
    }
    if (!interpolationOwnershipDiagnosis && a.fifoHealth.continuouslySaturated && !idleGpuStarvation &&
        !threadSchedulingEvidence && a.captures.completed >= a.captures.queued && a.captures.blank == 0 &&
        a.ownership.ownerMissing == 0 && a.ownership.mismatchesPresented == 0 && a.earlyPresent.submissionMisses <= 2) {
        set("FIFO_SATURATED_ENGINE_CADENCE_HEALTHY_OUTPUT_UNOBSERVED", "high", "", 0);
    }
}

} // namespace XELU
