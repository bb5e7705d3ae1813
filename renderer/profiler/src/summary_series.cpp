// The summary's series: presentation and display intervals, interpolation
// batches and presentation regimes, and the cadence of the observed output.

#include <cmath>
#include <map>

#include "summary_detail.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_analysis.hpp"

namespace XELU {

using namespace SummaryDetail;

namespace {

// Sorts the list and keeps the durations of its trimmed range.
IndexRange trimSeries(EventList& events, std::uint64_t warmup, std::uint64_t cooldown, std::vector<double>& series) {
    // Sorting in place comes first, so that warmup and cooldown cut the earliest and latest
    // events. Callers later use the returned range as indices into this same sorted list.
    sortByTimestamp(events);
    const IndexRange range = trimmedRange(events.size(), warmup, cooldown);
    for (std::size_t i = range.first; i < range.end; ++i) {
        // Appends without clearing, so each series must start empty.
        series.push_back(milliseconds(events[i]->duration_ns));
    }
    return range;
}

using RatePair = std::pair<std::uint32_t, std::uint32_t>; // source Hz, target Hz

// The rate with the strictly largest count, walking rates upwards (the lower
// of equal counts); 0 for none.
std::uint32_t dominantRate(const std::map<std::uint32_t, std::uint64_t>& tally) {
    std::uint32_t best = 0;
    std::uint64_t bestCount = 0;
    for (const auto& [rate, count] : tally) {
        if (count > bestCount) {
            best = rate;
            bestCount = count;
        }
    }
    return best;
}

} // namespace

// Fills the interval series and index ranges that narrowToDominantRegime(), detectCadence() and
// the slow frame scan read, so it must run before them. Running it twice would append the values
// again.
void SummaryAnalysis::buildSeries() {
    // Starts at 1 or later because each interval looks back at entry i - 1; the end is exclusive.
    submissionRange = {static_cast<std::size_t>(std::max<std::uint64_t>(window.effectiveWarmup, 1)),
                       static_cast<std::size_t>(window.retained)};
    for (std::size_t i = submissionRange.first; i < submissionRange.end; ++i) {
        const std::uint64_t previous = presentSubmissions[i - 1]->timestamp_ns;
        const std::uint64_t current = presentSubmissions[i]->timestamp_ns;
        // Equal or reversed timestamps give no interval; the unsigned subtraction would wrap
        // around to a huge value.
        if (previous < current) {
            submissionIntervals.push_back(milliseconds(current - previous));
        }
    }

    const std::uint64_t U = warmupFrames;
    const std::uint64_t K = cooldownFrames;
    // Each list is trimmed by its own event count, so the ranges need not cover the same stretch
    // of time.
    scanoutRange = trimSeries(scanoutIntervalEvents, U, K, scanoutIntervals);
    desktopOutputRange = trimSeries(desktopOutputIntervalEvents, U, K, desktopOutputIntervals);
    vblankRange = trimSeries(vblankIntervalEvents, U, K, vblankIntervals);
    displayedFrameRange = trimSeries(displayedFrameIntervalEvents, U, K, displayedFrameIntervals);
    presentWaitRange = trimSeries(presentWaitIntervalEvents, U, K, presentWaitIntervals);
    swapchainReleaseRange = trimSeries(swapchainReleaseIntervalEvents, U, K, swapchainReleaseIntervals);
    for (std::size_t i = vblankRange.first; i < vblankRange.end; ++i) {
        // For vblank events argument1 holds a number of underruns, which is summed rather than
        // counted per event.
        analysisUnderrunCount += vblankIntervalEvents[i]->argument1;
    }

    for (const Event* event : runtimeVIIntervalEvents) {
        // These events are selected by overlap with the analysis window, not by trimming a number
        // of entries from each end.
        if (window.overlaps(*event)) {
            runtimeVIIntervals.push_back(milliseconds(event->duration_ns));
        }
    }
    for (const Event* event : runtimeVIWakeMissEvents) {
        if (window.overlaps(*event)) {
            runtimeVIWakeMisses.push_back(milliseconds(event->duration_ns));
            // A wake miss carries the retraces it skipped in argument0.
            skippedRetraceCount += event->argument0;
        }
    }
    for (const Event* event : manualPacingEvents) {
        if (window.overlaps(*event)) {
            // The overshoot is in argument1, in nanoseconds; the duration of the event is not
            // used.
            manualPacingOvershoots.push_back(milliseconds(event->argument1));
        }
    }
}

// Batch payload: correlation = workload id, argument0 = frames in the batch,
// argument1 = source Hz (high half) and target Hz (low half).
void SummaryAnalysis::accountBatches() {
    // groupRegimes() depends on this sort when it lets a later batch replace an earlier one with
    // the same workload id.
    sortByTimestamp(interpolationBatchEvents);
    batchRange = trimmedRange(interpolationBatchEvents.size(), warmupFrames, cooldownFrames);
    std::map<std::uint32_t, std::uint64_t> sources;
    std::map<std::uint32_t, std::uint64_t> targets;
    for (std::size_t i = batchRange.first; i < batchRange.end; ++i) {
        const Event& batch = *interpolationBatchEvents[i];
        const std::uint32_t sourceHz = highHalf(batch.argument1);
        // A batch of one frame has nothing interpolated to judge, and a source rate of 0 would
        // make the deadline a division by zero.
        if (batch.argument0 <= 1 || sourceHz == 0) {
            continue;
        }
        // A whole batch must fit into one source frame: 33.3 ms at 30 Hz, whatever the target
        // rate.
        const double deadline = 1000.0 / sourceHz;
        const double wall = milliseconds(batch.duration_ns);
        const auto waited = presentationSyncWaits.find(batch.correlation_id);
        const double sync = waited != presentationSyncWaits.end() ? waited->second : 0.0;
        // Time spent waiting for presentation is not the batch's own work. With 40 ms of wall
        // time, 10 ms of waiting and a 33.3 ms deadline, 30 ms are active: a wall miss but not an
        // active one. The clamp covers a wait longer than the batch.
        const double active = wall - sync > 0 ? wall - sync : 0.0;
        batchExcludedSync.push_back(sync);
        // The utilization series grow by one for each accepted batch, which makes their sizes the
        // denominators of the miss ratios.
        batchUtilization.push_back(active / deadline);
        batchWallUtilization.push_back(wall / deadline);
        ++sources[sourceHz];
        ++targets[lowHalf(batch.argument1)];

        // Creates the entry for this batch size on first use. Only the low half of argument0 is
        // the key.
        InterpolationBatchStatistics& size = interpolationBatchSizes[lowHalf(batch.argument0)];
        size.wall.push_back(wall);
        size.active.push_back(active);
        if (active > deadline) {
            ++size.activeDeadlineMisses;
            ++batchDeadlineMisses;
        }
        if (wall > deadline) {
            ++batchWallDeadlineMisses;
        }

        const auto gpu = gpuWorkloads.find(batch.correlation_id);
        // The CPU figures are already recorded, so a batch without GPU data drops out of the GPU
        // figures only.
        if (gpu == gpuWorkloads.end()) {
            continue;
        }
        ++gpuTransactionsObserved;
        ++size.gpuTransactionsObserved;
        // A transaction counts as complete when it has one span for each frame of the batch. With
        // 3 spans for 4 frames the sum would understate the GPU time, so it is counted as observed
        // but not measured.
        if (gpu->second.spans != batch.argument0) {
            continue;
        }
        ++gpuTransactionsComplete;
        ++size.gpuTransactionsComplete;
        const double gpuMs = gpu->second.milliseconds;
        const double utilization = gpuMs / deadline;
        gpuTransactionMs.push_back(gpuMs);
        size.gpu.push_back(gpuMs);
        gpuTransactionUtilization.push_back(utilization);
        if (utilization > 1) {
            ++size.gpuDeadlineMisses;
            ++gpuDeadlineMisses;
            // The moment recorded for the miss is the end of the batch event, not a GPU timestamp.
            gpuDeadlineMissEnds.push_back(endOf(batch));
            slowGpuTransactions.push_back({batch.correlation_id, lowHalf(batch.argument0), gpuMs, deadline});
        }
    }
    // Slowest first; equal times keep their batch order.
    std::stable_sort(
        slowGpuTransactions.begin(), slowGpuTransactions.end(),
        [](const GPUInterpolationTransaction& a, const GPUInterpolationTransaction& b) { return a.gpuMs > b.gpuMs; });
    // Source and target are tallied separately, so the two winners need not occur together in any
    // batch. Both are 0 when no batch was accepted.
    dominantSourceHz = dominantRate(sources);
    dominantTargetHz = dominantRate(targets);
}

void SummaryAnalysis::groupRegimes() {
    // Every batch of more than one frame, untrimmed: the later replaces.
    std::map<std::uint64_t, RatePair> regimeOfWorkload;
    for (const Event* batch : interpolationBatchEvents) {
        if (batch->argument0 > 1) {
            regimeOfWorkload[batch->correlation_id] = {highHalf(batch->argument1), lowHalf(batch->argument1)};
        }
    }
    // A present names its workload in argument0. One without a multi-frame batch falls into the
    // regime {0, 0}, which thus collects the presents that were not interpolated.
    const auto regimeOf = [&](const Event& present) {
        const auto found = regimeOfWorkload.find(present.argument0);
        return found != regimeOfWorkload.end() ? found->second : RatePair{0, 0};
    };

    std::map<RatePair, PresentationRegimeStatistics> regimes;
    const Event* previous = nullptr;
    for (const Event* present : presentSubmissions) {
        const RatePair pair = regimeOf(*present);
        // Finds the regime or creates an empty one; the rates are filled in only on creation.
        auto [found, created] = regimes.try_emplace(pair);
        PresentationRegimeStatistics& regime = found->second;
        if (created) {
            regime.sourceHz = pair.first;
            regime.targetHz = pair.second;
        }
        ++regime.frames;
        regime.targetSets.insert(present->argument1);
        // A timestamp of 0 serves as "not set yet".
        if (regime.firstTimestamp == 0) {
            regime.firstTimestamp = present->timestamp_ns;
        }
        regime.lastTimestamp = present->timestamp_ns;
        // An interval counts only between neighbours of the same regime, so the gap at a switch is
        // charged to neither side. The order A, A, B, A yields one interval for A and none for B.
        if (previous != nullptr && regimeOf(*previous) == pair && previous->timestamp_ns < present->timestamp_ns) {
            regime.intervals.push_back(milliseconds(present->timestamp_ns - previous->timestamp_ns));
        }
        previous = present;
    }
    for (auto& [pair, regime] : regimes) {
        // Moving out of the map is fine because it is not read again. The map is ordered by rates,
        // hence the sort by first appearance below.
        presentationRegimes.push_back(std::move(regime));
    }
    std::stable_sort(presentationRegimes.begin(), presentationRegimes.end(),
                     [](const PresentationRegimeStatistics& a, const PresentationRegimeStatistics& b) {
                         return a.firstTimestamp < b.firstTimestamp;
                     });
}

// Needs the ranges from buildSeries() and the dominant rates from accountBatches(). It follows ids
// from batch to present to target set, then keeps the intervals that belong to those target sets.
void SummaryAnalysis::narrowToDominantRegime() {
    for (std::size_t i = batchRange.first; i < batchRange.end; ++i) {
        const Event& batch = *interpolationBatchEvents[i];
        if (batch.argument0 > 1 && highHalf(batch.argument1) == dominantSourceHz &&
            lowHalf(batch.argument1) == dominantTargetHz) {
            dominantBatchIds.insert(batch.correlation_id);
        }
    }
    for (const Event* present : presentSubmissions) {
        // Target set 0 is treated as no id and would otherwise match unrelated events.
        if (present->argument1 != 0 && dominantBatchIds.contains(present->argument0)) {
            dominantTargetSets.insert(present->argument1);
        }
    }

    // Without a usable dominant pair the filter is off and the full trimmed series is used. That
    // can happen with batches of 24/120 three times, 30/60 twice and 30/144 twice: the winners are
    // 30 and 120, a pair no batch has.
    regimeFiltered = dominantTargetHz != 0 && !dominantTargetSets.empty();
    for (std::size_t i = scanoutRange.first; i < scanoutRange.end; ++i) {
        const Event& scanout = *scanoutIntervalEvents[i];
        if (!regimeFiltered || dominantTargetSets.contains(scanout.argument1)) {
            dominantScanoutIntervals.push_back(milliseconds(scanout.duration_ns));
        }
    }

    for (std::size_t i = submissionRange.first; i < submissionRange.end; ++i) {
        const Event& previous = *presentSubmissions[i - 1];
        const Event& current = *presentSubmissions[i];
        if (previous.timestamp_ns >= current.timestamp_ns) {
            continue;
        }
        // Both ends must belong to the dominant regime, otherwise the interval spans a switch.
        if (regimeFiltered &&
            !(dominantTargetSets.contains(previous.argument1) && dominantTargetSets.contains(current.argument1))) {
            continue;
        }
        dominantSubmissionIntervals.push_back(milliseconds(current.timestamp_ns - previous.timestamp_ns));
    }
}

void SummaryAnalysis::detectCadence() {
    // Takes the first source with enough samples, from completed scanouts down to mere
    // submissions. The last one has no minimum size, so the tolerance test below checks the size
    // again.
    if (dominantScanoutIntervals.size() >= ObservedSeriesMinimum) {
        observedOutputSource = "completed_scanout";
        observedOutput = dominantScanoutIntervals;
    } else if (desktopOutputIntervals.size() >= ObservedSeriesMinimum) {
        observedOutputSource = "desktop_output_change";
        observedOutput = desktopOutputIntervals;
    } else if (displayedFrameIntervals.size() >= ObservedSeriesMinimum) {
        observedOutputSource = "dwm_vblank_fifo_queue_model";
        observedOutput = displayedFrameIntervals;
    } else {
        observedOutputSource = "presentation_submission";
        observedOutput = dominantSubmissionIntervals;
    }
    if (presentWaitIntervals.size() >= ObservedSeriesMinimum) {
        completionSource = "VK_KHR_present_wait";
        completionIntervals = presentWaitIntervals;
    } else {
        // The release intervals are kept even when they are too few; the source then reads
        // "unavailable".
        completionSource = swapchainReleaseIntervals.size() >= ObservedSeriesMinimum
                               ? "swapchain_image_release_observation"
                               : "unavailable";
        completionIntervals = swapchainReleaseIntervals;
    }

    observedP95 = percentile(observedOutput, 0.95);
    observedP99 = percentile(observedOutput, 0.99);
    observedMax = percentile(observedOutput, 1);
    // The budget follows the dominant target rate, 16.67 ms at 60 Hz; the configured value applies
    // only when that rate is unknown.
    budgetMs = dominantTargetHz != 0 ? 1000.0 / dominantTargetHz : configuredBudgetMs;
    observedP50 = percentile(observedOutput, 0.5);
    effectiveHz = observedP50 > 0 ? 1000.0 / observedP50 : 0.0;
    // Positive means slower than the target: a median of 20 ms is 50 Hz, which is 16.7 % short of
    // 60 Hz.
    rateErrorPercent =
        dominantTargetHz != 0 && effectiveHz > 0 ? (dominantTargetHz - effectiveHz) / dominantTargetHz * 100.0 : 0.0;
    // At 60 Hz this is 0.83 ms; at 120 Hz 5 % would be 0.42 ms, so the 0.5 ms floor applies.
    toleranceMs = std::max(0.05 * budgetMs, 0.5);
    // The larger of median and budget is the base, so a steady but slow output is not one long
    // stutter. With a 33.3 ms median and a 16.67 ms budget the thresholds are about 36.7 ms and 50
    // ms.
    microStutterThresholdMs = std::max(1.1 * observedP50, 1.1 * budgetMs);
    severeStutterThresholdMs = std::max(1.5 * observedP50, 1.5 * budgetMs);

    // -1 early, +1 late, 0 within the tolerance band.
    int previousSide = 0;
    double squares = 0;
    for (std::size_t i = 0; i < observedOutput.size(); ++i) {
        const double interval = observedOutput[i];
        const double error = interval - budgetMs;
        int side = 0;
        if (error < -toleranceMs) {
            ++cadence.early;
            ++cadence.deviations;
            side = -1;
        } else if (error > toleranceMs) {
            ++cadence.late;
            ++cadence.deviations;
            side = 1;
        }
        // The comparisons add 0 or 1. A severe stutter is counted as a micro stutter too, since
        // its threshold is higher.
        cadence.microStutters += interval > microStutterThresholdMs;
        cadence.severeStutters += interval > severeStutterThresholdMs;
        // The product is -1 only when one neighbour is early and the other late. Late, early, late
        // gives 2 pairs, while an interval within the band breaks the chain.
        if (i >= 1 && side * previousSide == -1) {
            ++cadence.alternatingPairs;
        }
        previousSide = side;
        squares += error * error;
        maxErrorMs = std::max(maxErrorMs, std::fabs(error));
    }
    const auto n = static_cast<double>(observedOutput.size());
    if (!observedOutput.empty()) {
        rmsErrorMs = std::sqrt(squares / n);
        microStutterRatio = static_cast<double>(cadence.microStutters) / n;
        alternatingPairRatio = static_cast<double>(cadence.alternatingPairs) / n;
    }
    // Every condition must hold. With 1000 intervals, 1 micro stutter and 2 alternating pairs are
    // still accepted; with fewer than 1000, a single micro stutter already fails.
    withinTolerance = cadence.severeStutters == 0 && observedOutput.size() >= ObservedSeriesMinimum &&
                      observedP95 <= budgetMs + toleranceMs && toleranceMs >= rmsErrorMs &&
                      microStutterRatio <= 0.001 && alternatingPairRatio <= 0.002;
    vblankObserved = vblankIntervals.size() >= ObservedSeriesMinimum;
    displayedFramesObserved = displayedFrameIntervals.size() >= ObservedSeriesMinimum;

    // Counted here rather than in buildSeries() because the tolerance is not known until now.
    for (const double overshoot : manualPacingOvershoots) {
        manualPacingOverToleranceCount += overshoot > toleranceMs;
    }
    manualPacingP95 = percentile(manualPacingOvershoots, 0.95);
}

} // namespace XELU
