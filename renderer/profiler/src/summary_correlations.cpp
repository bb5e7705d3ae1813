// The summary's stutter lists and deadline correlations: which observations
// were severe stutters, and what overlapped each missed deadline. Overlap
// in time only; the report never calls it a cause.

#include <algorithm>
#include <unordered_set>

#include "summary_detail.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_diagnosis.hpp"

namespace XELU {

using namespace SummaryDetail;

namespace {

// A longer runtime VI interval counts as a miss. The same value is the shortest lookback before a
// deadline, both for descheduled guest work and for engine background work.
constexpr double RuntimeVIDeadlineMs = 25;
constexpr std::uint64_t HostSampleWindowNs = 1'250'000'000; // before the first sample

// The events of the kept range above the threshold, longest first.
EventList stuttersOf(const EventList& events, IndexRange range, double thresholdMs,
                     const std::set<std::uint64_t>* targetSets = nullptr) {
    // The range is half open and must lie within the list. The threshold itself is not a stutter,
    // and with target sets given, an event also needs its argument1 among them.
    EventList stutters;
    for (std::size_t i = range.first; i < range.end; ++i) {
        const Event* event = events[i];
        if (milliseconds(event->duration_ns) > thresholdMs &&
            (targetSets == nullptr || targetSets->contains(event->argument1))) {
            stutters.push_back(event);
        }
    }
    sortByDurationDescending(stutters);
    return stutters;
}

void sortUnique(std::vector<std::uint64_t>& times) {
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
}

} // namespace

// The stutter lists and the submission counts.
void SummaryDiagnosis::listStutters() {
    const SummaryAnalysis& a = analysis;
    const double severe = a.severeStutterThresholdMs;
    // Only the scanout list is narrowed to the dominant regime's target sets; the other four lists
    // are cut by their range and the threshold alone.
    scanoutStutters =
        stuttersOf(a.scanoutIntervalEvents, a.scanoutRange, severe, a.regimeFiltered ? &a.dominantTargetSets : nullptr);
    desktopStutters = stuttersOf(a.desktopOutputIntervalEvents, a.desktopOutputRange, severe);
    displayedStutters = stuttersOf(a.displayedFrameIntervalEvents, a.displayedFrameRange, severe);
    presentWaitStutters = stuttersOf(a.presentWaitIntervalEvents, a.presentWaitRange, severe);
    imageReleaseStutters = stuttersOf(a.swapchainReleaseIntervalEvents, a.swapchainReleaseRange, severe);
    // Picks the first series with enough samples, scanout before present wait, and falls back to
    // image releases however few there are. The pointer refers to a list inside this object, so it
    // is only good as long as this object is.
    if (a.dominantScanoutIntervals.size() >= ObservedSeriesMinimum) {
        completionStutters = &scanoutStutters;
    } else if (a.presentWaitIntervals.size() >= ObservedSeriesMinimum) {
        completionStutters = &presentWaitStutters;
    } else {
        completionStutters = &imageReleaseStutters;
    }
    for (const double interval : a.submissionIntervals) {
        // The two counts use separate limits. With a budget of 16 ms a submission is late above 24
        // ms, whatever the severe threshold is.
        submissionStutterCount += interval > severe;
        lateSubmissionCount += interval > 1.5 * a.budgetMs;
    }

    // Fixed before the observed-output rule.
    displayQueueModelAvailable = a.vblankObserved && a.displayedFramesObserved;
    const bool scanoutObserved = a.dominantScanoutIntervals.size() >= ObservedSeriesMinimum;
    const bool desktopObserved = a.desktopOutputIntervals.size() >= ObservedSeriesMinimum;
    displayedOutputObserved = scanoutObserved || desktopObserved;
    if (displayedOutputObserved) {
        // Scanout takes precedence: when it has enough samples and shows no stutter, stutters in
        // the desktop series do not count here. The display queue model below can still turn the
        // result to true, but never back to false.
        outputStutterObserved = !(scanoutObserved ? scanoutStutters : desktopStutters).empty();
    }
    if (displayQueueModelAvailable && (!displayedStutters.empty() || a.analysisUnderrunCount > 0)) {
        outputStutterObserved = true;
    }
}

// Runtime VI misses, the guest deadlines and the descheduled guest-facing
// work at them.
void SummaryDiagnosis::matchGuestDeschedules() {
    const SummaryAnalysis& a = analysis;
    for (const double interval : a.runtimeVIIntervals) {
        runtimeVIDeadlineMissCount += interval > RuntimeVIDeadlineMs;
    }
    // Both borders are inclusive, and an event that only partly lies in the window counts. Without
    // a window every event passes.
    const auto overlapsWindow = [&](const Event& event) {
        return !a.window.exists || (endOf(event) >= a.window.start && event.timestamp_ns <= a.window.end);
    };
    for (const Event* event : a.runtimeVIIntervalEvents) {
        if (milliseconds(event->duration_ns) > RuntimeVIDeadlineMs && overlapsWindow(*event)) {
            // The end of the interval, when the late tick arrived, serves as the deadline time.
            guestDeadlines.push_back(endOf(*event));
        }
    }
    for (const Event* event : a.runtimeVIWakeMissEvents) {
        if (event->argument0 != 0 && overlapsWindow(*event)) {
            guestDeadlines.push_back(endOf(*event));
        }
    }
    // A late tick can appear both as a long interval and as a wake miss with the same end, and it
    // must count as one deadline.
    sortUnique(guestDeadlines);

    // Guest-facing renderer work that was off the CPU for more than half a
    // frame just before a deadline.
    const double lookbackNs = std::max(RuntimeVIDeadlineMs, a.budgetMs) * 1e6;
    EventList guestFacing;
    for (const Event* event : a.durationEvents) {
        const std::string_view name = eventName(*event);
        // Without a measured thread CPU time the off-CPU share could not be worked out, so such
        // events are left out.
        if (event->thread_cpu_measured && (name == "State.FullSync" || name == "Application.ProcessDisplayLists") &&
            overlapsWindow(*event)) {
            guestFacing.push_back(event);
        }
    }
    for (const std::uint64_t deadline : guestDeadlines) {
        bool matched = false;
        for (const Event* event : guestFacing) {
            if (event->timestamp_ns > deadline) {
                continue;
            }
            // Skips work that ended before the lookback began. A deadline closer to time zero than
            // the lookback has no lower limit.
            if (static_cast<double>(deadline) > lookbackNs &&
                static_cast<double>(endOf(*event)) < static_cast<double>(deadline) - lookbackNs) {
                continue;
            }
            // The minimum keeps the unsigned subtraction from wrapping when the measured CPU time
            // exceeds the span. A span of 20 ms with 5 ms on the CPU was off it for 15 ms, which
            // matches for a budget of 16 ms, where the limit is 8 ms.
            const double offCpu =
                milliseconds(event->duration_ns - std::min(event->thread_cpu_duration_ns, event->duration_ns));
            // Raised by each span in the lookback, including those too short to make a match.
            guestDescheduleMaxOffCpuMs = std::max(guestDescheduleMaxOffCpuMs, offCpu);
            matched = matched || offCpu > 0.5 * a.budgetMs;
        }
        // Adds at most one per deadline, however many spans matched.
        guestDescheduleMatchCount += matched;
    }

    runtimeVIWakeMissP95 = percentile(a.runtimeVIWakeMisses, 0.95);
    for (const ThreadExecutionStatistics* execution : a.rankedThreadExecution) {
        // Threads with few samples are passed over, as a 95th percentile of a handful of values is
        // little more than their maximum.
        if (execution->offCpu.size() >= ObservedSeriesMinimum) {
            largestOffCpuP95 = std::max(largestOffCpuP95, percentile(execution->offCpu, 0.95));
        }
    }
}

// Starts from the guest deadlines, so matchGuestDeschedules has to run first, and
// manualPacingDeschedule must be settled by then too.
void SummaryDiagnosis::listCorrelationDeadlines() {
    const SummaryAnalysis& a = analysis;
    correlationDeadlines = guestDeadlines;
    correlationDeadlines.insert(correlationDeadlines.end(), a.gpuDeadlineMissEnds.begin(), a.gpuDeadlineMissEnds.end());
    if (manualPacingDeschedule) {
        // A pacing result needs an argument1, taken as nanoseconds, above 1 ms or the tolerance,
        // whichever is larger.
        const double threshold = std::max(1.0, a.toleranceMs);
        for (const Event* event : a.manualPacingEvents) {
            if (milliseconds(event->argument1) > threshold &&
                (!a.window.exists || (event->timestamp_ns >= a.window.start && event->timestamp_ns <= a.window.end))) {
                correlationDeadlines.push_back(event->timestamp_ns);
            }
        }
    }
    // Several sources may name the same time; each time is kept once, so the correlations do not
    // weigh it twice.
    sortUnique(correlationDeadlines);
}

// Each deadline falls into one host sample window, (previous sample, this
// sample]; a window that showed outside pressure counts once.
void SummaryDiagnosis::correlateHost() {
    const SummaryAnalysis& a = analysis;
    std::vector<std::pair<std::uint64_t, const HostResourceObservation*>> samples;
    for (const auto& [sample, observation] : a.hostObservations) {
        if (observation.timestamp_ns != 0) {
            samples.emplace_back(sample, &observation);
        }
    }
    // The observations are keyed by sample number, while the search below needs them in order of
    // time.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& x, const auto& y) { return x.second->timestamp_ns < y.second->timestamp_ns; });
    std::map<std::string, CorrelatedProcess, std::less<>> processes;
    for (const std::uint64_t deadline : correlationDeadlines) {
        // Finds the first sample at or after the deadline, the one whose window contains it. A
        // deadline later than the last sample has no window and is skipped.
        const auto found =
            std::lower_bound(samples.begin(), samples.end(), deadline,
                             [](const auto& entry, std::uint64_t d) { return entry.second->timestamp_ns < d; });
        if (found == samples.end()) {
            continue;
        }
        if (found == samples.begin()) {
            const std::uint64_t first = found->second->timestamp_ns;
            // The first sample has no predecessor, so its window is given a fixed length, cut off
            // at zero. With the first sample at 5 s it opens at 3.75 s: a deadline at exactly 3.75
            // s is outside, one at 3.8 s inside.
            const std::uint64_t opens = first > HostSampleWindowNs ? first - HostSampleWindowNs : 0;
            if (deadline <= opens) {
                continue;
            }
        }
        const auto& [sample, observation] = *found;
        // The flags tell a value that was never reported from a real zero; without them, missing
        // memory data could pass for a shortage.
        const bool pressure = (observation->hasExternalCpu && observation->externalCpu >= 25) ||
                              (a.hostGpuAvailable && observation->hasExternalGpu && observation->externalGpu >= 25) ||
                              (observation->hasAvailableMemory && observation->availableMemory < 512);
        // The insertion comes second, so only samples under pressure are remembered. It fails for
        // a sample already counted, which keeps several deadlines in one window from counting it
        // again.
        if (!pressure || !pressureCorrelatedSamples.insert(sample).second) {
            continue;
        }
        correlatedExternalCpuMax = std::max(correlatedExternalCpuMax, observation->externalCpu);
        correlatedExternalGpuMax = std::max(correlatedExternalGpuMax, observation->externalGpu);
        for (const auto& [identity, values] : observation->processes) {
            auto process = processes.find(identity);
            if (process == processes.end()) {
                process = processes.emplace(identity, CorrelatedProcess{identity}).first;
            }
            // Each figure keeps its own peak, so the CPU and GPU values of one process may come
            // from different samples.
            process->second.cpuPercent = std::max(process->second.cpuPercent, values.cpuPercent);
            process->second.gpuPercent = std::max(process->second.gpuPercent, values.gpuPercent);
            process->second.workingSetMiB = std::max(process->second.workingSetMiB, values.workingSetMiB);
        }
    }
    for (auto& [identity, process] : processes) {
        correlatedProcesses.push_back(std::move(process));
    }
    // Ranks by the larger of the CPU and GPU peaks. The map delivers the processes by identity,
    // and the stable sort keeps that order among equals.
    std::stable_sort(correlatedProcesses.begin(), correlatedProcesses.end(),
                     [](const CorrelatedProcess& x, const CorrelatedProcess& y) {
                         return std::max(x.cpuPercent, x.gpuPercent) > std::max(y.cpuPercent, y.gpuPercent);
                     });
}

// Uploads, shader compilation and file work around each deadline, each span
// counted once.
void SummaryDiagnosis::collectEngineBackground() {
    const SummaryAnalysis& a = analysis;
    double beforeMs = 2 * a.budgetMs;
    double afterMs = a.budgetMs;
    // Applies to budgets below 12.5 ms. A budget of 8 ms looks 25 ms back and 8 ms ahead, where
    // one of 16 ms looks 32 ms back and 16 ms ahead.
    if (RuntimeVIDeadlineMs > 2 * a.budgetMs) {
        beforeMs = RuntimeVIDeadlineMs;
        afterMs = std::max(a.budgetMs, 1.0);
    }
    EventList background;
    for (const Event* event : a.durationEvents) {
        if ((event->category == PerformanceCategory::Upload || event->category == PerformanceCategory::Compile ||
             event->category == PerformanceCategory::Io) &&
            (!a.window.exists || (endOf(*event) >= a.window.start && event->timestamp_ns <= a.window.end))) {
            background.push_back(event);
        }
    }
    std::unordered_set<const Event*> counted;
    StageStatisticsMap table;
    for (const std::uint64_t deadline : correlationDeadlines) {
        const double opens = std::max(static_cast<double>(deadline) - beforeMs * 1e6, 0.0);
        const double closes = static_cast<double>(deadline) + afterMs * 1e6;
        for (const Event* event : background) {
            // The insertion must stay last: a span that misses this deadline may still overlap a
            // later one, and marking it here would lose it.
            if (static_cast<double>(event->timestamp_ns) > closes || static_cast<double>(endOf(*event)) < opens ||
                !counted.insert(event).second) {
                continue;
            }
            const std::pair<PerformanceCategory, std::string_view> key(event->category, eventName(*event));
            // Searches with a view of the name, so a string is only built when a stage is seen for
            // the first time.
            auto entry = table.find(key);
            if (entry == table.end()) {
                entry = table.emplace(StageKey(key.first, std::string(key.second)), Statistics{}).first;
                entry->second.name = std::string(key.second);
                entry->second.category = key.first;
            }
            // The full length is added, even if only part of the span lies near the deadline.
            const double ms = milliseconds(event->duration_ns);
            entry->second.durations.push_back(ms);
            entry->second.total += ms;
        }
    }
    for (auto& [key, statistics] : table) {
        engineBackgroundStages.push_back(std::move(statistics));
    }
    std::stable_sort(engineBackgroundStages.begin(), engineBackgroundStages.end(), StatisticsByPeak{});
}

} // namespace XELU
