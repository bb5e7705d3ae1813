// The summary's slow frames: each presentation interval above the
// micro-stutter threshold gets one primary stage, chosen among the retained
// spans that overlap it, and one cause; the causes add up to the verdict.

#include <algorithm>

#include "summary_detail.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/stage_predicates.hpp"
#include "xelu/profiler/summary_diagnosis.hpp"

namespace XELU {

using namespace SummaryDetail;

namespace {

// The span of one class with the largest overlap (the first of equal ones).
struct Candidate {
    const Event* event = nullptr;
    double overlap = 0;

    void offer(const Event& candidate, double amount) {
        // The first span is accepted whatever its overlap; the strict comparison then keeps the
        // earlier of equal ones.
        if (event == nullptr || amount > overlap) {
            event = &candidate;
            overlap = amount;
        }
    }
    explicit operator bool() const { return event != nullptr; }
};

// A span is offered to one kind only, except that the two runtime VI kinds are also offered to
// anyCadence. The pointers refer to the events of the analysis and do not own them.
struct FrameCandidates {
    Candidate background;
    Candidate burst;
    Candidate anyCadence;
    Candidate viInterval;
    Candidate wakeDeadline;
    Candidate frameProduction;
    Candidate cpu;
    Candidate gpu;
    Candidate wait;
    Candidate pacing;
    Candidate upload;
    const Event* correlated = nullptr; // the producer backpressure of this present
    double correlatedMs = 0;
};

// The shortest cadence observation that can explain a slow frame; 0: none
// of the four that can.
double cadenceMinimumMs(std::string_view name, std::uint32_t sourceHz) {
    if (name == "FrameProduction.RuntimeVIWakeDeadlineMiss") {
        return 1;
    }
    if (name == "FrameProduction.RuntimeVIInterval") {
        return 25;
    }
    if (name == "FrameProduction.GuestGraphicsTaskInterval") {
        // One and a half source frames: 50 ms at 30 Hz, which is also the value used when the rate
        // is unknown.
        return sourceHz != 0 ? 1500.0 / sourceHz : 50;
    }
    if (name == "FrameProduction.GuestGraphicsWaitAfterCompletion") {
        return 50;
    }
    return 0;
}

// Tests names and stage kinds before the category, because such a stage also has a category and
// would otherwise get the generic label.
const char* causeOf(const Event& primary) {
    const std::string_view name = eventName(primary);
    if (name == "FrameProduction.RuntimeVIWakeDeadlineMiss") {
        return "RUNTIME_VI_TIMER_DEADLINE_MISS";
    }
    if (name == "FrameProduction.RuntimeVIInterval") {
        return "RUNTIME_VI_SCHEDULER_STALL";
    }
    if (isInterpolationBurstStage(primary)) {
        return "INTERPOLATION_BURST_BACKPRESSURE";
    }
    if (isFrameProductionStage(primary)) {
        return name.find("Backpressure") != std::string_view::npos ? "FRAME_PRODUCTION_BACKPRESSURE"
                                                                   : "FRAME_PRODUCTION_STARVATION";
    }
    switch (primary.category) {
    case PerformanceCategory::Cpu: return "CPU_BOUND";
    case PerformanceCategory::Gpu: return "GPU_BOUND";
    case PerformanceCategory::Wait: return "SYNCHRONIZATION_OR_QUEUE_WAIT";
    case PerformanceCategory::Pacing: return "DISPLAY_PACING_OR_BACKPRESSURE";
    case PerformanceCategory::Upload: return "RESOURCE_UPLOAD_BLOCKING_RENDERER";
    default: return "EXTERNAL_OR_UNINSTRUMENTED_STALL";
    }
}

// The spans that may explain the slow present `current`, by kind: those
// that overlap the interval since `previous`, and the backpressure its
// workload or present names.
FrameCandidates candidatesOf(const SummaryAnalysis& a, const Event& previous, const Event& current) {
    // Walks the whole event list for each slow frame, so the cost grows with slow frames times
    // events.
    FrameCandidates c;
    for (const Event* event : a.durationEvents) {
        const std::string_view name = eventName(*event);
        // Matches by id before the time filter below, so backpressure that lies outside the
        // interval can still be blamed. Id 0 means no id and would match unrelated spans.
        if (event->correlation_id != 0 &&
            ((name == "FrameProduction.WorkloadProducerBackpressure" && event->correlation_id == current.argument0) ||
             (name == "FrameProduction.PresentProducerBackpressure" &&
              event->correlation_id == current.correlation_id))) {
            const double ms = milliseconds(event->duration_ns);
            // Ranked by full duration, as a span matched by id may have no overlap.
            if (c.correlated == nullptr || ms > c.correlatedMs) {
                c.correlated = event;
                c.correlatedMs = ms;
            }
        }
        // Spans starting before the present and ending after the one before.
        const std::uint64_t end = endOf(*event);
        if (event->timestamp_ns >= current.timestamp_ns || end <= previous.timestamp_ns) {
            continue;
        }
        // Only the part inside the interval counts: a span from 5 to 30 ms against an interval
        // from 10 to 26 ms contributes 16 ms.
        const double overlap =
            milliseconds(std::min(end, current.timestamp_ns) - std::max(previous.timestamp_ns, event->timestamp_ns));
        if (overlap <= 0) {
            continue;
        }
        // Background work is tested first, so it does not compete for the primary stage and is
        // only reported alongside it.
        if (isConcurrentBackgroundStage(*event)) {
            c.background.offer(*event, overlap);
        } else if (isInterpolationBurstStage(*event)) {
            c.burst.offer(*event, overlap);
        } else if (isFrameProductionCadenceObservation(*event)) {
            const double minimum = cadenceMinimumMs(name, a.dominantSourceHz);
            // Drops observations of normal length: a runtime VI interval of 16.7 ms is below its
            // 25 ms minimum and explains nothing.
            if (minimum > 0 && milliseconds(event->duration_ns) >= minimum) {
                c.anyCadence.offer(*event, overlap);
                if (name == "FrameProduction.RuntimeVIInterval") {
                    c.viInterval.offer(*event, overlap);
                } else if (name == "FrameProduction.RuntimeVIWakeDeadlineMiss") {
                    c.wakeDeadline.offer(*event, overlap);
                }
            }
        } else if (isCriticalPathStage(*event)) {
            // Frame production is kept apart from the categories because it has to beat them by a
            // wider margin in scanSlowFrames().
            if (isFrameProductionStage(*event)) {
                c.frameProduction.offer(*event, overlap);
            } else {
                switch (event->category) {
                case PerformanceCategory::Cpu: c.cpu.offer(*event, overlap); break;
                case PerformanceCategory::Gpu: c.gpu.offer(*event, overlap); break;
                case PerformanceCategory::Wait: c.wait.offer(*event, overlap); break;
                case PerformanceCategory::Pacing: c.pacing.offer(*event, overlap); break;
                case PerformanceCategory::Upload: c.upload.offer(*event, overlap); break;
                default: break;
                }
            }
        }
    }
    return c;
}

} // namespace

// Runs the whole diagnosis, and the order of the calls is the priority of the rules: each may
// replace the verdict of those before it. The flag steps sit between the rules because they read
// the verdict so far and feed the rules after them.
SummaryDiagnosis::SummaryDiagnosis(const SummaryAnalysis& analysis, const ProfilerState& state)
        : analysis(analysis), state(state) {
    // With too few intervals the verdict keeps its initial value, and the later rules still run.
    if (scanSlowFrames()) {
        judgeSlowFrames();
    }
    applyInterpolationRule();
    listStutters();
    applyObservedOutputRule();
    matchGuestDeschedules();
    deriveFlagsThroughRuntimeVI();
    listCorrelationDeadlines();
    correlateHost();
    collectEngineBackground();
    deriveRemainingFlags();
    applyPresentationChainRule();
    applyCoverageRule();
    applyFifoRule();
    // Applied last, so a detected submission collapse overrides every other verdict.
    if (analysis.submissionIntegrity.detected) {
        set("WORLD_SUBMISSION_COLLAPSE", "high", "Work.DrawCalls", 0);
    }
}

// Replaces all four fields, so passing an empty stage clears the one an earlier rule named.
void SummaryDiagnosis::set(const char* diagnosis, const char* confidence, std::string primaryStage,
                           double primaryStageP95) {
    verdict = {diagnosis, confidence, std::move(primaryStage), primaryStageP95};
}

// Gives each slow frame a primary stage and a cause, and sums the causes for judgeSlowFrames().
// Returns false only when there are too few intervals, not when no frame is slow.
bool SummaryDiagnosis::scanSlowFrames() {
    const SummaryAnalysis& a = analysis;
    if (a.dominantSubmissionIntervals.size() < ObservedSeriesMinimum) {
        return false;
    }
    for (std::size_t i = a.submissionRange.first; i < a.submissionRange.end; ++i) {
        const Event& previous = *a.presentSubmissions[i - 1];
        const Event& current = *a.presentSubmissions[i];
        // The same filter as in narrowToDominantRegime(), so the frames examined are those behind
        // dominantSubmissionIntervals.
        if (a.regimeFiltered &&
            !(a.dominantTargetSets.contains(previous.argument1) && a.dominantTargetSets.contains(current.argument1))) {
            continue;
        }
        if (current.timestamp_ns <= previous.timestamp_ns) {
            continue;
        }
        const double interval = milliseconds(current.timestamp_ns - previous.timestamp_ns);
        // The threshold comes from the observed output, which may be scanouts, while the interval
        // tested is between submissions.
        if (interval <= a.microStutterThresholdMs) {
            continue;
        }

        const FrameCandidates c = candidatesOf(a, previous, current);

        // The critical path's leader and its evidence B.
        const Event* leader = nullptr;
        double evidence = 0;
        const auto lead = [&](const Candidate& candidate) {
            leader = candidate.event;
            evidence = candidate.overlap;
        };
        // The CPU leads by default, and upload, wait and pacing must each overlap strictly longer
        // to take over, so ties go to the earlier one.
        if (c.cpu.overlap > 0) {
            lead(c.cpu);
        }
        for (const Candidate* candidate : {&c.upload, &c.wait}) {
            if (*candidate && candidate->overlap > evidence) {
                lead(*candidate);
            }
        }
        if (c.pacing && c.pacing.overlap > evidence) {
            lead(c.pacing);
        }
        // The GPU may displace a wait with only 75 % of its overlap: 9 ms of GPU work beats a 12
        // ms wait. This keeps a wait that runs alongside GPU work from hiding it.
        if (c.gpu && (leader == nullptr || c.gpu.overlap > evidence ||
                      (leader->category == PerformanceCategory::Wait && c.gpu.overlap >= 0.75 * evidence))) {
            lead(c.gpu);
        }
        // Frame production must overlap more than twice as long as the leader: against 9 ms, 18 ms
        // is not enough but 20 ms is.
        if (c.frameProduction && (leader == nullptr || c.frameProduction.overlap / 2 > evidence)) {
            lead(c.frameProduction);
        }

        // Cadence observations and interpolation bursts may explain the frame
        // better than the critical path.
        const Candidate& cadence = c.wakeDeadline ? c.wakeDeadline : c.viInterval ? c.viInterval : c.anyCadence;
        // A burst matters only when it covers at least a quarter of the interval.
        const bool burst = c.burst && c.burst.overlap >= 0.25 * interval;
        const Event* primary = leader;
        // Called only when a burst qualifies, so its event is not null. A ready wait or a frame
        // production stage is taken as a symptom of the burst and gives way to it; another stage
        // is kept with the evidence already set.
        const auto resolve = [&](const Event* chosen) {
            if (eventName(*chosen) == "Present.WorkloadReadyWait" || isFrameProductionStage(*chosen)) {
                primary = c.burst.event;
                evidence = c.burst.overlap;
            } else {
                primary = chosen;
            }
        };
        // Cadence must cover 20 % of the interval and at least 2 ms: 4 ms for a 20 ms frame, 2 ms
        // for an 8 ms one.
        if (cadence && cadence.overlap >= std::max(0.2 * interval, 2.0)) {
            evidence = cadence.overlap;
            if (burst) {
                resolve(cadence.event);
            } else {
                primary = cadence.event;
            }
        } else if (burst) {
            if (leader != nullptr) {
                resolve(leader);
            } else {
                primary = c.burst.event;
                evidence = c.burst.overlap;
            }
        }

        SlowFrame frame;
        frame.timestamp_ns = current.timestamp_ns;
        frame.present_id = current.correlation_id;
        frame.workload_id = current.argument0;
        frame.target_set_id = current.argument1;
        frame.interval_ms = interval;
        frame.pacing_overlap_ms = c.pacing.overlap;
        if (c.background) {
            frame.concurrent_background_stage = std::string(eventName(*c.background.event));
            frame.concurrent_background_overlap_ms = c.background.overlap;
        }
        // Backpressure tied to this frame by id wins once it lasts 75 % of the evidence and half a
        // budget. With 12 ms of evidence and a 16.67 ms budget it needs 9 ms. Its overlap is
        // reported as 0 because time was not the basis of the match.
        if (c.correlated != nullptr && c.correlatedMs >= std::max(0.75 * evidence, 0.5 * a.budgetMs)) {
            primary = c.correlated;
            evidence = c.correlatedMs;
            frame.primary_overlap_ms = 0;
            frame.primary_evidence_basis = "workload_or_present_id";
        } else {
            frame.primary_overlap_ms = evidence;
            frame.primary_evidence_basis = "temporal_overlap";
        }

        // Evidence below 10 % of the interval or below 2 ms explains too little: a 50 ms frame
        // needs 5 ms. The stage name then stays empty.
        if (primary == nullptr || std::max(0.1 * interval, 2.0) > evidence) {
            frame.diagnosis = "EXTERNAL_OR_UNINSTRUMENTED_STALL";
            frame.confidence = "medium";
            frame.primary_evidence_basis = "none";
            frame.primary_overlap_ms = 0;
        } else {
            frame.diagnosis = causeOf(*primary);
            frame.primary_stage = std::string(eventName(*primary));
            frame.primary_stage_ms = milliseconds(primary->duration_ns);
            frame.primary_evidence_ms = evidence;
            // May exceed 1 for a match by id, since that evidence is a full duration. For a 50 ms
            // frame, 25 ms gives high and 12.5 ms medium confidence.
            const double share = evidence / interval;
            frame.confidence = share >= 0.5 ? "high" : share >= 0.25 ? "medium" : "low";
        }

        // Weighs a cause by the time lost, not by its number of frames: 40 ms against a 16.7 ms
        // median adds 23.3 ms. The clamp is needed because the median may come from a different
        // series than the interval.
        causeTotals[frame.diagnosis] += std::max(0.0, interval - a.observedP50);
        causeEvidence[{frame.diagnosis, frame.primary_stage}] += frame.primary_evidence_ms;
        slowFrames.push_back(std::move(frame));
    }
    return true;
}

// Turns the cause totals into one verdict, with the time each cause lost as its weight.
void SummaryDiagnosis::judgeSlowFrames() {
    const SummaryAnalysis& a = analysis;
    if (slowFrames.empty()) {
        set(1.1 * a.budgetMs >= a.observedP95 ? "WITHIN_FRAME_BUDGET" : "SUSTAINED_FRAME_TIME_VARIANCE", "high", "", 0);
        return;
    }
    const std::string* top = nullptr;
    double topTotal = 0;
    double sum = 0;
    for (const auto& [cause, total] : causeTotals) {
        if (top == nullptr || total > topTotal) {
            top = &cause;
            topTotal = total;
        }
        sum += total;
    }
    // A cause needs 60 % of the lost time to be named. With 70 of 100 ms it is named with medium
    // confidence, with 75 ms high, and with 50 ms the result is mixed. A sum of 0 also counts as
    // mixed.
    const double share = sum > 0 ? topTotal / sum : 0;
    const bool mixed = share < 0.6;
    verdict.diagnosis = mixed ? "MIXED_STUTTER_CAUSES" : *top;
    verdict.confidence = mixed || share >= 0.75 ? "high" : "medium";
    const std::string* stage = nullptr;
    double stageEvidence = 0;
    // Picks the stage with the most evidence within the leading cause, even when the verdict is
    // mixed. Frames without a stage are passed over, so the stage may end up empty.
    for (const auto& [key, evidence] : causeEvidence) {
        if (key.first == *top && !key.second.empty() && (stage == nullptr || evidence > stageEvidence)) {
            stage = &key.second;
            stageEvidence = evidence;
        }
    }
    verdict.primaryStage = stage != nullptr ? *stage : std::string();
    verdict.primaryStageP95 = 0;
    for (const Statistics& entry : a.rankedStatistics) {
        // Matches by name alone and takes the first entry, whatever its category.
        if (stage != nullptr && entry.name == *stage) {
            verdict.primaryStageP95 = percentile(entry.durations, 0.95);
            break;
        }
    }
    // Longest first for the report; equal intervals keep the order in which they were scanned.
    std::stable_sort(slowFrames.begin(), slowFrames.end(),
                     [](const SlowFrame& x, const SlowFrame& y) { return x.interval_ms > y.interval_ms; });
}

} // namespace XELU
