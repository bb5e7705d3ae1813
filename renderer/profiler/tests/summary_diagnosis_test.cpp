// The summary's diagnosis: slow frames and their causes, the stutter lists
// and deadline correlations, and the overriding rules, one table each, the
// values worked out by hand.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary_fixtures.hpp"
#include "xelu/profiler/summary_diagnosis.hpp"

namespace summary_diagnosis_cases {

using namespace xelu_summary_test;
using XELU::SummaryDiagnosis;

// Tolerance in milliseconds for values computed in double from nanosecond spans. Counts, ids and
// nanosecond timestamps are compared exactly instead.
constexpr double Close = 1e-9;

// One scenario: `record` fills an empty recording, then `expect` asserts on the diagnosis built
// from it. `budgetMs` goes to the Recording constructor, so rows whose limits derive from the
// frame budget set it themselves.
struct Row {
    const char* label;
    // The low default keeps the budget out of the way: with 10 ms presents the slow-frame limit
    // then follows from the cadence, 1.1 x 10.
    double budgetMs = 1; // with presents 10 ms apart the slow-frame threshold is 11 ms
    std::function<void(Recording&)> record;
    std::function<void(const SummaryDiagnosis&)> expect;
};

// Gives every row its own Recording, so no event of one row reaches the next. A failed ASSERT
// inside a row's `expect` returns from that lambda, and the loop goes on with the remaining rows.
void runTable(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Puts the row's label into every failure message; without it a failure inside a shared
        // helper would not tell which row it came from.
        SCOPED_TRACE(row.label);
        Recording recording(0, 0, row.budgetMs);
        row.record(recording);
        // Must follow `record`, as the diagnosis is computed here from the analysis and state of
        // the filled recording. Both locals live until the end of the iteration, so the recording
        // is still there while `expect` follows the diagnosis' pointers.
        const SummaryDiagnosis diagnosis(recording.analysis(), recording.state());
        row.expect(diagnosis);
    }
}

// Checks the overall verdict, which is separate from the per-frame result that `expectFrame`
// checks. An empty `stage` with a `p95` of 0 stands for a verdict that names no stage.
void expectVerdict(const SummaryDiagnosis& d, const char* diagnosis, const char* confidence, const char* stage,
                   double p95) {
    EXPECT_EQ(d.verdict.diagnosis, diagnosis);
    EXPECT_EQ(d.verdict.confidence, confidence);
    EXPECT_EQ(d.verdict.primaryStage, stage);
    EXPECT_NEAR(d.verdict.primaryStageP95, p95, Close);
}

// Presents from 100 ms, `gaps` (ms) apart; answers each present's time.
std::vector<std::uint64_t> addPresents(Recording& r, const std::vector<double>& gaps) {
    // The events come from `presentsWithGaps`, while the times returned are summed up again below.
    // Both have to start at 100 ms, or the spans that callers place by these times would miss
    // their interval.
    r.add(presentsWithGaps(ns(100), gaps));
    // Starting with the first present makes n gaps give n + 1 times, so times[i] is the start of
    // interval i and times[i + 1] its end.
    std::vector<std::uint64_t> times{ns(100)};
    for (const double gap : gaps) {
        // Converts each gap on its own and adds whole nanoseconds, so no floating-point error
        // builds up over the run.
        times.push_back(times.back() + ns(gap));
    }
    return times;
}

// 35 intervals of `period`, the slow ones, then 5 more; answers the present
// times (the first slow interval starts at times[35]).
std::vector<std::uint64_t> withSlow(Recording& r, const std::vector<double>& slow, double period = 10) {
    // 35 regular intervals already exceed the 30 that the slow-frame scan needs, and together with
    // the 5 trailing ones they keep the typical interval at `period`. With 10 ms the first slow
    // interval starts at 100 + 35 x 10 = 450 ms.
    std::vector<double> gaps(35, period);
    gaps.insert(gaps.end(), slow.begin(), slow.end());
    // The new size is worked out after the slow intervals went in, so the 5 regular ones land
    // behind them. One slow interval gives 41 intervals and 42 presents.
    gaps.resize(gaps.size() + 5, period);
    return addPresents(r, gaps);
}

// A span from `start` + `offsetMs` lasting `ms`.
Event at(const char* name, Category category, std::uint64_t start, double offsetMs, double ms,
         std::uint64_t correlation = 0) {
    // The offset is relative to `start`, normally the beginning of the slow interval, so a row can
    // be read in milliseconds within that interval. A `correlation` of 0 is used for spans that
    // are to be matched by time.
    return span(name, category, start + ns(offsetMs), ns(ms), correlation);
}

// One slow interval of `intervalMs` with the spans `place` lays into it.
Row slowFrame(const char* label, double intervalMs, std::function<void(Recording&, std::uint64_t)> place,
              std::function<void(const SummaryDiagnosis&)> expect, double budgetMs = 1, double period = 10) {
    // The row is stored and run later, so the `record` lambda copies `place`, `intervalMs` and
    // `period`; references to these parameters would dangle once this function has returned.
    return {.label = label,
            .budgetMs = budgetMs,
            .record =
                [=](Recording& r) {
                    const auto times = withSlow(r, {intervalMs}, period);
                    // Index 35 is the start of the slow interval because `withSlow` puts 35
                    // regular ones first. Changing that number there means changing it here and in
                    // the expected timestamp and ids as well.
                    place(r, times[35]);
                },
            .expect = expect};
}

// Checks the one slow frame of a `slowFrame` row. Its confidence follows the evidence as a share
// of the interval: in these rows 10 of 20 ms is high, 8 of 20 and 5 of 20 are medium, and 4.9 of
// 20 is low.
void expectFrame(const SummaryDiagnosis& d, const char* cause, const char* confidence, const char* stage,
                 double evidence, const char* basis) {
    // Has to be an ASSERT: it leaves the helper when there is not exactly one slow frame, before
    // the element is read.
    ASSERT_EQ(d.slowFrames.size(), 1u);
    const XELU::SlowFrame& frame = d.slowFrames[0];
    EXPECT_EQ(frame.diagnosis, cause);
    EXPECT_EQ(frame.confidence, confidence);
    EXPECT_EQ(frame.primary_stage, stage);
    EXPECT_NEAR(frame.primary_evidence_ms, evidence, Close);
    EXPECT_EQ(frame.primary_evidence_basis, basis);
}

// Covers the choice of a slow frame's primary stage, the cause that follows from it and the
// verdict formed from all slow frames. Many rows come in pairs that sit on either side of one
// limit, so a changed limit or comparison fails one of the two.
TEST(SummarySlowFrames, PrimaryStageCauseAndVerdict) {
    runTable({
        {.label = "fewer than 30 intervals: no scan, the first verdict",
         .record =
             [](Recording& r) {
                 // Five intervals only. The 40 ms one would be far over the limit, so the empty
                 // list shows that the scan did not run.
                 addPresents(r, {10, 10, 10, 40, 10});
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 EXPECT_TRUE(d.slowFrames.empty());
                 expectVerdict(d, "INSUFFICIENT_DATA", "low", "", 0);
             }},
        {.label = "an interval equal to the threshold (11 ms: 1.1 x 10) is no slow frame",
         .record = [](Recording& r) { withSlow(r, {11}); },
         .expect = [](const SummaryDiagnosis& d) { EXPECT_TRUE(d.slowFrames.empty()); }},
        slowFrame(
            "a gpu stage over 1 ms of 20: evidence below 2 ms", 20,
            [](Recording& r, std::uint64_t t) { r.add(at("Renderer.Draw", Category::Gpu, t, 5, 1)); },
            [](const SummaryDiagnosis& d) {
                // An unexplained frame is still a slow frame: it gets a cause of its own, with an
                // empty stage, no evidence and the basis "none".
                expectFrame(d, "EXTERNAL_OR_UNINSTRUMENTED_STALL", "medium", "", 0, "none");
                EXPECT_EQ(d.slowFrames[0].primary_overlap_ms, 0);
                EXPECT_EQ(d.slowFrames[0].primary_stage_ms, 0);
                // The verdict is high although the frame is medium. Verdict confidence rates how
                // far one cause dominates the slow time, and here a single cause holds all of it.
                expectVerdict(d, "EXTERNAL_OR_UNINSTRUMENTED_STALL", "high", "", 0);
            }),
        slowFrame(
            "wait 10 ms and gpu 8 ms: the gpu stage leads (8 >= 0.75 x 10)", 20,
            [](Recording& r, std::uint64_t t) {
                // The wait covers 1 to 11 ms and the GPU span 2 to 10 ms. The wait is longer, but
                // 8 reaches 0.75 x 10 = 7.5, so the GPU work is named rather than the wait. The
                // evidence is then 8 of 20 ms, hence medium.
                r.add(at("Renderer.QueueWait", Category::Wait, t, 1, 10));
                r.add(at("Renderer.Draw", Category::Gpu, t, 2, 8));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "GPU_BOUND", "medium", "Renderer.Draw", 8, "temporal_overlap");
                EXPECT_NEAR(d.slowFrames[0].primary_overlap_ms, 8, Close);
            }),
        slowFrame(
            "cpu 10 ms and gpu 8 ms: the cpu stage stays", 20,
            [](Recording& r, std::uint64_t t) {
                // The same lengths as in the row before, with CPU work in place of the wait. The
                // preference for a close GPU stage applies against a wait, not against a longer
                // CPU stage.
                r.add(at("Renderer.Prepare", Category::Cpu, t, 1, 10));
                r.add(at("Renderer.Draw", Category::Gpu, t, 2, 8));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "CPU_BOUND", "high", "Renderer.Prepare", 10, "temporal_overlap");
            }),
        slowFrame(
            "frame production 15 ms against cpu 8 ms: half of 15 is not above 8", 20,
            [](Recording& r, std::uint64_t t) {
                // Frame production waits count at half their length against other stages: 15 / 2 =
                // 7.5 stays below 8, while the 17 / 2 = 8.5 of the next row passes it.
                r.add(at("FrameProduction.WorkloadQueueWait", Category::Wait, t, 1, 15));
                r.add(at("Renderer.Prepare", Category::Cpu, t, 2, 8));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "CPU_BOUND", "medium", "Renderer.Prepare", 8, "temporal_overlap");
            }),
        slowFrame(
            "frame production 17 ms against cpu 8 ms: it leads", 20,
            [](Recording& r, std::uint64_t t) {
                r.add(at("FrameProduction.WorkloadQueueWait", Category::Wait, t, 1, 17));
                r.add(at("Renderer.Prepare", Category::Cpu, t, 2, 8));
            },
            [](const SummaryDiagnosis& d) {
                // The halving serves the comparison alone. The evidence reported is the full 17
                // ms, and 17 of 20 makes the confidence high.
                expectFrame(d, "FRAME_PRODUCTION_STARVATION", "high", "FrameProduction.WorkloadQueueWait", 17,
                            "temporal_overlap");
            }),
        slowFrame(
            "a correlated producer backpressure of 12 ms against a 10 ms leader, budget 16.7", 20,
            [](Recording& r, std::uint64_t t) {
                // The period is 16.7 ms here, so the limit is 1.1 x 16.7 = 18.37 ms and the 20 ms
                // interval is still slow.
                r.add(at("Renderer.Prepare", Category::Cpu, t, 1, 10));
                // The present after the slow interval is the 37th: present id 37.
                r.add(span("FrameProduction.PresentProducerBackpressure", Category::Wait, ns(1), ns(12), 37));
                // A decoy: it is longer than the 12 ms span but carries the id of the present
                // before. Matching by length, or by the wrong end of the interval, would report
                // 30.
                r.add(span("FrameProduction.PresentProducerBackpressure", Category::Wait, ns(2), ns(30), 36));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "FRAME_PRODUCTION_BACKPRESSURE", "high", "FrameProduction.PresentProducerBackpressure",
                            12, "workload_or_present_id");
                // The span lies at 1 to 13 ms, long before the first present at 100 ms, so it is
                // tied to the frame by id alone. Overlap is therefore 0, while the stage time and
                // the evidence are its whole 12 ms.
                EXPECT_EQ(d.slowFrames[0].primary_overlap_ms, 0);
                EXPECT_NEAR(d.slowFrames[0].primary_stage_ms, 12, Close);
            },
            16.7, 16.7),
        slowFrame(
            "a correlated producer of 7 ms loses to a 10 ms leader (below 0.75 x 10)", 20,
            [](Recording& r, std::uint64_t t) {
                r.add(at("Renderer.Prepare", Category::Cpu, t, 1, 10));
                // This stage is matched by id as well; the frame's workload id is 37 like its
                // present id. 7 ms stays under 0.75 x 10 = 7.5, so the overlapping CPU stage keeps
                // the lead.
                r.add(span("FrameProduction.WorkloadProducerBackpressure", Category::Wait, ns(1), ns(7), 37));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "CPU_BOUND", "high", "Renderer.Prepare", 10, "temporal_overlap");
            }),
        {.label = "cause totals 70 and 30: the first, medium",
         .record =
             [](Recording& r) {
                 // A cause is charged with the time above the regular 10 ms, not with the whole
                 // interval: 80 - 10 = 70 for the CPU and 40 - 10 = 30 for the GPU.
                 const auto times = withSlow(r, {80, 40});
                 r.add(at("Stage.Cpu", Category::Cpu, times[35], 10, 60));
                 r.add(at("Stage.Gpu", Category::Gpu, times[36], 5, 30));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 ASSERT_EQ(d.slowFrames.size(), 2u);
                 // With two slow frames the 80 ms one is expected at index 0.
                 EXPECT_NEAR(d.slowFrames[0].interval_ms, 80, Close);
                 EXPECT_NEAR(d.causeTotals.at("CPU_BOUND"), 70, Close);
                 EXPECT_NEAR(d.causeTotals.at("GPU_BOUND"), 30, Close);
                 // 70 of 100 ms is enough to name one cause, but at medium confidence. The p95 is
                 // the 60 ms of the stage, not the 70 ms charged to its cause.
                 expectVerdict(d, "CPU_BOUND", "medium", "Stage.Cpu", 60);
             }},
        {.label = "cause totals 50 and 50: mixed, high, the stage of the first code",
         .record =
             [](Recording& r) {
                 // Both causes are charged 60 - 10 = 50 ms, so neither dominates. The GPU stage
                 // comes first in time and the verdict still names the CPU stage, since CPU_BOUND
                 // sorts before GPU_BOUND.
                 const auto times = withSlow(r, {60, 60});
                 r.add(at("Stage.Gpu", Category::Gpu, times[35], 10, 40));
                 r.add(at("Stage.Cpu", Category::Cpu, times[36], 10, 40));
             },
         .expect =
             [](const SummaryDiagnosis& d) { expectVerdict(d, "MIXED_STUTTER_CAUSES", "high", "Stage.Cpu", 40); }},
        slowFrame(
            "one stage name in two categories: the p95 of the first ranked", 20,
            [](Recording& r, std::uint64_t t) {
                r.add(at("Stage.Shared", Category::Cpu, t, 1, 12));
                // This wait lies before the first present and does not overlap the slow interval,
                // so the frame is explained by the 12 ms CPU span. The verdict's p95 is looked up
                // by stage name, and the entry ranked first under that name is this one, hence 30.
                r.add(span("Stage.Shared", Category::Wait, ns(1), ns(30)));
            },
            [](const SummaryDiagnosis& d) { expectVerdict(d, "CPU_BOUND", "high", "Stage.Shared", 30); }),
        slowFrame(
            "a 3 ms wake deadline miss in a 12 ms interval", 12,
            [](Recording& r, std::uint64_t t) {
                // 12 ms is just above the 11 ms limit, which makes 3 ms a quarter of the interval:
                // 3 / 12 = 0.25, the lowest share that still gives medium.
                r.add(at("FrameProduction.RuntimeVIWakeDeadlineMiss", Category::Wait, t, 4, 3));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "RUNTIME_VI_TIMER_DEADLINE_MISS", "medium", "FrameProduction.RuntimeVIWakeDeadlineMiss",
                            3, "temporal_overlap");
            }),
        slowFrame(
            "a 25 ms VI interval is a scheduler stall", 30,
            [](Recording& r, std::uint64_t t) {
                // 25 ms is the shortest VI interval that counts as evidence, and the row after it
                // shows 24.9 ms being ignored. These ticks occur all the time, so a regular one
                // must not be blamed for a slow frame.
                r.add(at("FrameProduction.RuntimeVIInterval", Category::Cpu, t, 1, 25));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "RUNTIME_VI_SCHEDULER_STALL", "high", "FrameProduction.RuntimeVIInterval", 25,
                            "temporal_overlap");
            }),
        slowFrame(
            "a 24.9 ms VI interval explains nothing", 30,
            [](Recording& r, std::uint64_t t) {
                r.add(at("FrameProduction.RuntimeVIInterval", Category::Cpu, t, 1, 24.9));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "EXTERNAL_OR_UNINSTRUMENTED_STALL", "medium", "", 0, "none");
            }),
        slowFrame(
            "a guest task interval of 1500 / 60 Hz = 25 ms", 30,
            [](Recording& r, std::uint64_t t) {
                // The batches supply the 60 Hz source rate from which the 25 ms limit is derived.
                // They lie before the first present, so they do not compete as evidence for the
                // slow frame.
                r.add(batches(5, ns(1), ns(1), ns(1), 2, 60, 120, 1000));
                r.add(at("FrameProduction.GuestGraphicsTaskInterval", Category::Cpu, t, 1, 25));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "FRAME_PRODUCTION_STARVATION", "high", "FrameProduction.GuestGraphicsTaskInterval", 25,
                            "temporal_overlap");
            }),
        slowFrame(
            "a guest task interval of 25 ms without a source rate (50 ms needed)", 30,
            [](Recording& r, std::uint64_t t) {
                // The same span as in the row before, but with no batches there is no source rate.
                // The limit falls back to 50 ms, and 25 ms no longer counts.
                r.add(at("FrameProduction.GuestGraphicsTaskInterval", Category::Cpu, t, 1, 25));
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "EXTERNAL_OR_UNINSTRUMENTED_STALL", "medium", "", 0, "none");
            }),
        slowFrame(
            "a burst over a quarter of the interval with a \"Present.WorkloadReadyWait\" leader", 20,
            [](Recording& r, std::uint64_t t) {
                r.add(at("Present.WorkloadReadyWait", Category::Wait, t, 1, 10));
                // The burst covers 12 to 18 ms, clear of the wait at 1 to 11 ms. Its 6 ms is over
                // a quarter of 20 (5 ms), which is enough to displace the longer workload wait.
                // Correlation 999 belongs to no present, so the match is by time.
                Event burst = at("Workload.InterpolationBatch", Category::Cpu, t, 12, 6, 999);
                burst.argument0 = 3;
                burst.argument1 = halves(30, 60);
                r.add(burst);
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "INTERPOLATION_BURST_BACKPRESSURE", "medium", "Workload.InterpolationBatch", 6,
                            "temporal_overlap");
            }),
        slowFrame(
            "the same burst with another wait leading: the wait stays", 20,
            [](Recording& r, std::uint64_t t) {
                // Any other wait keeps its lead: the burst takes over from
                // "Present.WorkloadReadyWait", because that wait is the one a burst of batches
                // explains.
                r.add(at("Renderer.QueueWait", Category::Wait, t, 1, 10));
                Event burst = at("Workload.InterpolationBatch", Category::Cpu, t, 12, 6, 999);
                burst.argument0 = 3;
                burst.argument1 = halves(30, 60);
                r.add(burst);
            },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "SYNCHRONIZATION_OR_QUEUE_WAIT", "high", "Renderer.QueueWait", 10, "temporal_overlap");
            }),
        slowFrame(
            "confidence at B / I = 0.25: medium", 20,
            [](Recording& r, std::uint64_t t) { r.add(at("Renderer.Prepare", Category::Cpu, t, 1, 5)); },
            [](const SummaryDiagnosis& d) {
                expectFrame(d, "CPU_BOUND", "medium", "Renderer.Prepare", 5, "temporal_overlap");
            }),
        slowFrame(
            "confidence below 0.25: low", 20,
            [](Recording& r, std::uint64_t t) { r.add(at("Renderer.Prepare", Category::Cpu, t, 1, 4.9)); },
            [](const SummaryDiagnosis& d) {
                // 4.9 / 20 = 0.245. The stage is still named, since 4.9 ms is above the 2 ms floor
                // for evidence; only the confidence drops.
                expectFrame(d, "CPU_BOUND", "low", "Renderer.Prepare", 4.9, "temporal_overlap");
            }),
        slowFrame(
            "the frame's record: ids, pacing overlap, concurrent background work", 20,
            [](Recording& r, std::uint64_t t) {
                r.add(at("Renderer.Prepare", Category::Cpu, t, 1, 10));
                r.add(at("Present.Pace", Category::Pacing, t, 2, 3));
                // Starts 5 ms before the slow interval and lasts 20, so 15 ms of it lie inside.
                // That is more than the 10 ms of CPU work, yet background work is reported beside
                // the primary stage and does not replace it.
                r.add(at("Shader.Compile", Category::Compile, t, -5, 20));
            },
            [](const SummaryDiagnosis& d) {
                ASSERT_EQ(d.slowFrames.size(), 1u);
                const XELU::SlowFrame& frame = d.slowFrames[0];
                // A slow frame is stamped with the present that ends it: 100 + 350 + 20 = 470 ms.
                EXPECT_EQ(frame.timestamp_ns, ns(100) + 35 * ns(10) + ns(20));
                EXPECT_EQ(frame.present_id, 37u);
                EXPECT_EQ(frame.workload_id, 37u);
                EXPECT_EQ(frame.target_set_id, 0u);
                EXPECT_NEAR(frame.interval_ms, 20, Close);
                // Pacing is reported in a field of its own and does not compete for the primary
                // stage.
                EXPECT_NEAR(frame.pacing_overlap_ms, 3, Close);
                EXPECT_EQ(frame.concurrent_background_stage, "Shader.Compile");
                EXPECT_NEAR(frame.concurrent_background_overlap_ms, 15, Close);
                EXPECT_NEAR(frame.primary_stage_ms, 10, Close);
            }),
    });
}

// ---- Stutter lists and deadline correlations ----

// A wake-deadline miss ending at `endMs` that skipped a retrace: a guest
// deadline.
Event deadlineAt(double endMs) {
    // The deadline is the end of the span, so the start is set 2 ms earlier; `endMs` has to be at
    // least 2 for the start not to fall below zero.
    Event miss = span("FrameProduction.RuntimeVIWakeDeadlineMiss", Category::Wait, ns(endMs - 2), ns(2));
    // Without this argument the span is a wake miss but no guest deadline; the row on VI intervals
    // above 25 ms relies on that difference.
    miss.argument0 = 1;
    return miss;
}

// A guest-facing span of `ms` wall time that ran for `cpuMs`. The diagnosis works with the
// difference: 9.5 ms with 0.5 on the CPU is 9 ms descheduled.
Event guestWork(const char* name, double startMs, double ms, double cpuMs) {
    return measured(span(name, Category::Cpu, ns(startMs), ns(ms)), ns(cpuMs));
}

// Covers what the diagnosis gathers before any rule is applied: which intervals are stutters,
// which moments are guest deadlines, and which spans and host samples lie close enough to a
// deadline to be linked with it.
TEST(SummaryCorrelations, StuttersDeadlinesHostAndBackground) {
    runTable({
        {.label = "a scanout interval exactly at S (15 ms) is no stutter",
         .record =
             [](Recording& r) {
                 r.add(spans("Present.ActualScanoutInterval", 40, ns(10), ns(20), ns(10)));
                 r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(900), ns(15)));
                 // One microsecond over the limit, so the comparison is strict: 15 ms stays out
                 // and 15.001 ms is the one stutter.
                 r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(950), ns(15.001)));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 ASSERT_EQ(d.scanoutStutters.size(), 1u);
                 EXPECT_EQ(d.scanoutStutters[0]->duration_ns, ns(15.001));
             }},
        {.label = "30 dominant scanouts: the completion list is the scanout list though present waits exist",
         .record =
             [](Recording& r) {
                 r.add(spans("Present.ActualScanoutInterval", 29, ns(10), ns(20), ns(10)));
                 // The 30th scanout, which makes the scanouts numerous enough to be trusted as the
                 // completion signal. It is also the only stutter among them.
                 r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(900), ns(20)));
                 r.add(spans("Present.PresentWaitCompletionInterval", 30, ns(10), ns(20), ns(10), Category::Pacing,
                             [](Event& e, std::size_t i) {
                                 if (i < 2) {
                                     e.duration_ns = ns(30);
                                 }
                             }));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 // Compares addresses, so it checks which list was chosen and not merely equal
                 // contents. The sizes differ too, 1 against 2, which shows that the present waits
                 // were collected but not used.
                 EXPECT_EQ(d.completionStutters, &d.scanoutStutters);
                 EXPECT_EQ(d.completionStutters->size(), 1u);
                 EXPECT_EQ(d.presentWaitStutters.size(), 2u);
             }},
        {.label = "29 scanouts: the present-wait list",
         .record =
             [](Recording& r) {
                 // One scanout short of 30, so the completion list falls back to the present
                 // waits.
                 r.add(spans("Present.ActualScanoutInterval", 29, ns(10), ns(20), ns(10)));
                 r.add(spans("Present.PresentWaitCompletionInterval", 30, ns(10), ns(20), ns(10)));
             },
         .expect = [](const SummaryDiagnosis& d) { EXPECT_EQ(d.completionStutters, &d.presentWaitStutters); }},
        {.label = "a guest deadline 10 ms into the recording: every earlier guest-facing span counts",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 // The lookback of 25 ms would reach back before time zero here. With unsigned
                 // timestamps it has to stop at 0; a wrapped start would exclude every span.
                 r.add(deadlineAt(10));
                 r.add(guestWork("State.FullSync", 1, 9.5, 0.5));                  // off the CPU 9 ms
                 // 39.5 ms off the CPU, but it starts at 11 ms, after the deadline. If it were
                 // counted, both the match count and the maximum of 9 would change.
                 r.add(guestWork("Application.ProcessDisplayLists", 11, 40, 0.5)); // after the deadline
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 EXPECT_EQ(d.guestDeadlines, (std::vector<std::uint64_t>{ns(10)}));
                 EXPECT_EQ(d.guestDescheduleMatchCount, 1u);
                 EXPECT_NEAR(d.guestDescheduleMaxOffCpuMs, 9, Close);
             }},
        {.label = "the lookback of 25 ms before a deadline at 100 ms",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 r.add(deadlineAt(100));
                 // The window runs from 75 to 100 ms. This span ends 0.1 ms too early, so its 29
                 // ms off the CPU must not show up in the maximum.
                 r.add(guestWork("State.FullSync", 44.9, 30, 1));  // ends at 74.9
                 r.add(guestWork("State.FullSync", 70.5, 5, 0.5)); // ends at 75.5, 4.5 off the CPU
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 // A span inside the window always feeds the maximum, but 4.5 ms is too little to
                 // count as a match; the 9 ms of the row before is enough.
                 EXPECT_EQ(d.guestDescheduleMatchCount, 0u);
                 EXPECT_NEAR(d.guestDescheduleMaxOffCpuMs, 4.5, Close);
             }},
        {.label = "VI intervals above 25 ms: misses and guest deadlines",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 // Exactly 25 ms is still no miss; the 26 ms tick below is, and its end at 40 + 26
                 // = 66 ms becomes the deadline.
                 r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(10), ns(25)));
                 r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(40), ns(26)));
                 r.add(span("FrameProduction.RuntimeVIWakeDeadlineMiss", Category::Wait, ns(60), ns(6)));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 EXPECT_EQ(d.runtimeVIDeadlineMissCount, 1u);
                 // The 26 ms tick ends at 66 ms; a wake miss that skipped no retrace is none.
                 EXPECT_EQ(d.guestDeadlines, (std::vector<std::uint64_t>{ns(66)}));
             }},
        {.label = "two deadlines in one host sample window count it once",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 // The ticks are at 1000 and 2000 ms. Both deadlines fall between them and belong
                 // to the sample that closes the window, number 2; the set holds it once.
                 r.add(hostTicks(2, ns(1000), ns(1000), {{"Host.ExternalCPUPercent", 30}, {"Host.ProcessCPU.x", 20}}));
                 r.add(counter("Host.ProcessGPU.y", 7, ns(1900), 2));
                 r.add(deadlineAt(1500));
                 r.add(deadlineAt(1600));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 EXPECT_EQ(d.correlationDeadlines.size(), 2u);
                 EXPECT_EQ(d.pressureCorrelatedSamples, (std::set<std::uint64_t>{2}));
                 EXPECT_NEAR(d.correlatedExternalCpuMax, 30, Close);
                 // Processes are merged over CPU and GPU counters: x is known from its CPU share
                 // alone and y from its GPU share alone, and both are listed.
                 ASSERT_EQ(d.correlatedProcesses.size(), 2u);
                 EXPECT_EQ(d.correlatedProcesses[0].identity, "x");
                 EXPECT_EQ(d.correlatedProcesses[1].identity, "y");
                 EXPECT_NEAR(d.correlatedProcesses[1].gpuPercent, 7, Close);
             }},
        {.label = "a deadline more than 1.25 s before the first sample belongs to none",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 // The first sample has no predecessor to bound its window, so a fixed reach of
                 // 1.25 s applies. 3000 - 1700 = 1300 ms is outside it, and the 1200 ms of the
                 // next row is inside.
                 r.add(hostTicks(1, ns(3000), 0, {{"Host.ExternalCPUPercent", 30}}));
                 r.add(deadlineAt(1700));
             },
         .expect = [](const SummaryDiagnosis& d) { EXPECT_TRUE(d.pressureCorrelatedSamples.empty()); }},
        {.label = "a deadline 1.2 s before the first sample belongs to it",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 r.add(hostTicks(1, ns(3000), 0, {{"Host.ExternalCPUPercent", 30}}));
                 r.add(deadlineAt(1800));
             },
         .expect = [](const SummaryDiagnosis& d) { EXPECT_EQ(d.pressureCorrelatedSamples.size(), 1u); }},
        {.label = "a window without pressure is not counted",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 // The deadline is 200 ms before the sample and thus well within its window, so
                 // the empty set comes from the pressure check: 24 percent external CPU and 512
                 // MiB free are not pressure, while the 30 percent of the other rows is.
                 r.add(hostTicks(1, ns(3000), 0, {{"Host.ExternalCPUPercent", 24}, {"Host.AvailableMemoryMiB", 512}}));
                 r.add(deadlineAt(2800));
             },
         .expect = [](const SummaryDiagnosis& d) { EXPECT_TRUE(d.pressureCorrelatedSamples.empty()); }},
        {.label = "one compile span over three deadlines counted once",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 r.add(deadlineAt(100));
                 r.add(deadlineAt(200));
                 r.add(deadlineAt(300));
                 // Runs from 50 to 350 ms and so touches the windows of all three deadlines.
                 // Adding it once per deadline would give three durations and overstate the
                 // background work.
                 r.add(span("Shader.Compile", Category::Compile, ns(50), ns(300)));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 ASSERT_EQ(d.engineBackgroundStages.size(), 1u);
                 EXPECT_EQ(d.engineBackgroundStages[0].durations.size(), 1u);
             }},
        {.label = "budget 16.667: 33.334 ms before a deadline and 16.667 after",
         .budgetMs = 16.667,
         .record =
             [](Recording& r) {
                 // The window is two budgets back and one ahead: 1000 - 33.334 = 966.666 ms to
                 // 1000 + 16.667 = 1016.667 ms. The four spans lie 0.1 ms to either side of these
                 // edges; before the deadline the end of a span counts, after it the start.
                 r.add(deadlineAt(1000));
                 r.add(span("Upload.BeforeIn", Category::Upload, ns(900), ns(66.766)));  // ends at 966.766
                 r.add(span("Upload.BeforeOut", Category::Upload, ns(900), ns(66.566))); // ends at 966.566
                 r.add(span("Io.AfterIn", Category::Io, ns(1016.567), ns(1)));
                 r.add(span("Io.AfterOut", Category::Io, ns(1016.767), ns(1)));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 ASSERT_EQ(d.engineBackgroundStages.size(), 2u);
                 EXPECT_EQ(d.engineBackgroundStages[0].name, "Upload.BeforeIn");
                 EXPECT_EQ(d.engineBackgroundStages[1].name, "Io.AfterIn");
             }},
        {.label = "budget 8: 25 ms before a deadline and 8 after",
         .budgetMs = 8,
         .record =
             [](Recording& r) {
                 // Two budgets would be 16 ms, so the minimum lookback of 25 ms applies and the
                 // window opens at 975 ms. Ahead it is still one budget, to 1008 ms. The spans
                 // again miss or meet the edges by 0.1 ms.
                 r.add(deadlineAt(1000));
                 r.add(span("Upload.BeforeIn", Category::Upload, ns(900), ns(75.1)));
                 r.add(span("Upload.BeforeOut", Category::Upload, ns(900), ns(74.9)));
                 r.add(span("Io.AfterIn", Category::Io, ns(1007.9), ns(1)));
                 r.add(span("Io.AfterOut", Category::Io, ns(1008.1), ns(1)));
             },
         .expect =
             [](const SummaryDiagnosis& d) {
                 ASSERT_EQ(d.engineBackgroundStages.size(), 2u);
                 EXPECT_EQ(d.engineBackgroundStages[0].name, "Upload.BeforeIn");
                 EXPECT_EQ(d.engineBackgroundStages[1].name, "Io.AfterIn");
             }},
    });
}

// ---- The overriding rules ----

// 40 intervals alternating 15.5 and 17.8 ms: no slow frame, within the
// frame budget (16.667 ms), but not within the cadence tolerance.
std::vector<double> unevenGaps() {
    std::vector<double> gaps;
    for (int i = 0; i < 40; ++i) {
        // A pair adds up to 33.3 ms, a mean of 16.65 ms, just under the budget of 16.667 ms.
        gaps.push_back(i % 2 == 0 ? 15.5 : 17.8);
    }
    return gaps;
}
// The neutral base for most rule rows. On its own it ends in WITHIN_FRAME_BUDGET, so a different
// verdict must come from the events a row adds, and a row that expects this one shows that its
// rule did not fire.
void uneven(Recording& r) { addPresents(r, unevenGaps()); }
// 40 intervals of 16.667 ms: within the cadence tolerance.
void steady(Recording& r) { r.add(presents(41, ns(100), 16'667'000)); }

// Packs the slot count from bit 32 and the target index from bit 40, so the count has to stay
// below 256 or it would run into the index. With a count of 2 the valid indices are 0 and 1: (2,
// 1) is possible and (2, 2) is not.
std::uint64_t slotFlags(std::uint64_t count, std::uint64_t targetIndex) { return (count << 32) | (targetIndex << 40); }

// The runtime VI descheduled: 31 VI ticks, one of 30 ms ending at 630 ms, a
// 2 ms wake miss that skipped a retrace, and a full sync off the CPU for
// 13 ms before the deadline.
void viDescheduled(Recording& r) {
    r.add(spans("FrameProduction.RuntimeVIInterval", 30, ns(110), ns(17), ns(16.7), Category::Cpu));
    // The long tick is over 25 ms and makes a guest deadline at 630 ms, in addition to the one at
    // 642 ms from the wake miss.
    r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(600), ns(30)));
    r.add(deadlineAt(642));
    // Covers 610 to 625 ms, so it ends inside the 25 ms lookback of both deadlines, 605 to 630 and
    // 617 to 642.
    r.add(guestWork("State.FullSync", 610, 15, 2));
}

// Interpolation batches of workloads 1000 onwards (no present shows them):
// `misses` of the 100 last 40 ms against their 33.3 ms deadline.
void batchMisses(Recording& r, int misses, double syncMs = 0) {
    // Always 100 batches, so `misses` is also the percentage. With up to 5 of them slow the p95
    // remains 10 ms, which is why the rows expect 10 although the misses last 40.
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t workload = 1000 + i;
        r.add(span("Workload.InterpolationBatch", Category::Cpu, ns(1 + i * 0.5), ns(i < misses ? 40 : 10), workload, 2,
                   halves(30, 60)));
        // The reuse wait shares its batch's workload id and is subtracted from it by that id. With
        // 20 ms of waiting a 40 ms batch has 20 ms of work left, under the 33.3 ms deadline: a
        // miss by wall time but not by work.
        if (i < misses && syncMs > 0) {
            r.add(span("Workload.InterpolationReuseWait", Category::Wait, ns(1), ns(syncMs), workload));
        }
    }
}

// One rule scenario. Only the verdict is compared, so the expected values are plain fields handed
// to `expectVerdict` and not a lambda as in `Row`.
struct RuleRow {
    const char* label;
    std::function<void(Recording&)> record;
    const char* diagnosis;
    const char* confidence;
    const char* stage;
    double p95;
};

// Rules run in a fixed order and a later one replaces the verdict of an earlier one. Most rows
// trigger one rule over a quiet base; the others combine two or more conditions to pin which one
// wins or which verdict is protected.
TEST(SummaryRules, EachRuleAloneAndTheLaterWinning) {
    const std::vector<RuleRow> rows = {
        {"an impossible present",
         [](Recording& r) {
             uneven(r);
             // Index 2 with a count of 2 lies past the last slot, a state that cannot arise in a
             // sound sequence, so one such event is enough for the verdict.
             r.add(instant("Present.InterpolationBlocked", ns(200), 0, slotFlags(2, 2)));
         },
         "INTERPOLATION_COUNTER_SLOT_REUSED_WHILE_CONSUMED", "high", "Present.InterpolationBlocked", 0},
        {"a closest separation of exactly 150,000,000 ns",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Workload.InterpolationReuseBlocked", ns(200)));
             // Blocked at 200 and at 350 ms, exactly 150 ms apart, and the limit is inclusive. The
             // slot index is valid here, so the rule for impossible presents stays quiet. The next
             // row moves this event by 1 ns and the cycle is gone.
             r.add(instant("Present.InterpolationBlocked", ns(350), 0, slotFlags(2, 1)));
         },
         "INTERPOLATION_COUNTER_OWNERSHIP_CYCLE", "high", "Present.InterpolationBlocked", 0},
        {"a closest separation of 150,000,001 ns",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Workload.InterpolationReuseBlocked", ns(200)));
             r.add(instant("Present.InterpolationBlocked", ns(350) + 1, 0, slotFlags(2, 1)));
         },
         "WITHIN_FRAME_BUDGET", "high", "", 0},
        {"a GPU transaction over its deadline",
         [](Recording& r) {
             uneven(r);
             r.add(batches(1, ns(1), 0, ns(5), 2, 30, 60, 1000));
             // The batch itself takes 5 ms, so its own deadline holds. Its two GPU frames of 20 ms
             // add up to 40 ms, over the 33.3 ms of a 30 Hz source.
             r.add(gpuFrames(1000, 2, ns(1), ns(20)));
         },
         "INTERPOLATION_GPU_TRANSACTION_DEADLINE_MISS", "high", "GPU.InterpolationTransaction", 40},
        {"2 batch misses in 100",
         [](Recording& r) {
             uneven(r);
             batchMisses(r, 2);
         },
         "WITHIN_FRAME_BUDGET", "high", "", 0},
        {"3 batch misses in 100",
         [](Recording& r) {
             uneven(r);
             // The share has to be above 2 percent: two in 100 leave the base verdict alone and
             // the third one tips it.
             batchMisses(r, 3);
         },
         "INTERPOLATION_BATCH_DEADLINE_MISS", "high", "Workload.InterpolationBatch", 10},
        {"3 wall misses with the reuse wait excluded",
         [](Recording& r) {
             uneven(r);
             // Because the waiting is taken out, the batches no longer miss by their own work, and
             // the blame moves to the reuse wait. Only the three slow batches have such a wait,
             // hence its p95 of 20.
             batchMisses(r, 3, 20);
         },
         "INTERPOLATION_PRESENTATION_BACKPRESSURE", "high", "Workload.InterpolationReuseWait", 20},
        {"scanouts without a stutter, within the frame budget",
         [](Recording& r) {
             uneven(r);
             // The scanouts alternate like the presents. An observed output replaces the weaker
             // statement about the frame budget, even when both are healthy.
             r.add(spans("Present.ActualScanoutInterval", 40, ns(100), ns(16), ns(15.5), Category::Pacing,
                         [](Event& e, std::size_t i) { e.duration_ns = ns(i % 2 == 0 ? 15.5 : 17.8); }));
         },
         "WITHIN_OBSERVED_OUTPUT_BUDGET", "high", "", 0},
        {"\"WITHIN_FRAME_BUDGET\" with one scanout stutter",
         [](Recording& r) {
             uneven(r);
             // The presents alone would be in budget. One scanout of 30 ms among 40 is enough to
             // overturn that, since it is what the display really showed.
             r.add(spans("Present.ActualScanoutInterval", 40, ns(100), ns(16), 16'667'000, Category::Pacing,
                         [](Event& e, std::size_t i) {
                             if (i == 20) {
                                 e.duration_ns = ns(30);
                             }
                         }));
         },
         "DISPLAYED_OUTPUT_STUTTER", "high", "", 0},
        {"a batch-deadline verdict is not replaced by the observed-output budget",
         [](Recording& r) {
             uneven(r);
             batchMisses(r, 3);
             // Healthy scanouts would give the observed-output verdict over the plain base. A
             // fault already found in the batches must survive them.
             r.add(spans("Present.ActualScanoutInterval", 40, ns(100), ns(16), ns(16.5)));
         },
         "INTERPOLATION_BATCH_DEADLINE_MISS", "high", "Workload.InterpolationBatch", 10},
        {"a batch-deadline verdict is not replaced by the modelled queue budget",
         [](Recording& r) {
             uneven(r);
             batchMisses(r, 3);
             r.add(spans("Present.DisplayVBlankInterval", 30, ns(100), ns(16), ns(16.5)));
             r.add(spans("Present.EstimatedDisplayedFrameInterval", 30, ns(100), ns(16), ns(16.5)));
         },
         "INTERPOLATION_BATCH_DEADLINE_MISS", "high", "Workload.InterpolationBatch", 10},
        {"a displayed-frame stutter in the queue model",
         [](Recording& r) {
             uneven(r);
             r.add(spans("Present.DisplayVBlankInterval", 30, ns(100), ns(16), ns(16.5)));
             // The queue model needs both series, the vblank intervals and the estimated display
             // times. One frame held for 40 ms against a 16.5 ms vblank is reported as an
             // underrun.
             r.add(spans("Present.EstimatedDisplayedFrameInterval", 30, ns(100), ns(16), ns(16.5), Category::Pacing,
                         [](Event& e, std::size_t i) {
                             if (i == 3) {
                                 e.duration_ns = ns(40);
                             }
                         }));
         },
         "DISPLAY_QUEUE_UNDERRUN", "high", "", 0},
        {"the queue model within its budget (uneven, so not within the cadence tolerance)",
         [](Recording& r) {
             uneven(r);
             r.add(spans("Present.DisplayVBlankInterval", 30, ns(100), ns(16), ns(16.5)));
             r.add(spans("Present.EstimatedDisplayedFrameInterval", 30, ns(100), ns(16), 0, Category::Pacing,
                         [](Event& e, std::size_t i) { e.duration_ns = ns(i % 2 == 0 ? 15.5 : 17.8); }));
         },
         "WITHIN_MODELED_DISPLAY_QUEUE_BUDGET", "high", "", 0},
        {"a blank diagnostic capture",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Host.DiagnosticCaptureContent", ns(200), halves(10, 1001)));
         },
         "DIAGNOSTIC_CAPTURE_BLANK_OUTPUT", "high", "Host.DiagnosticCaptureContent", 0},
        {"an impossible present with a blank capture: the later rule",
         [](Recording& r) {
             uneven(r);
             // Either event alone gives its own verdict, as other rows show. Together they pin the
             // order: the capture rule runs after the one for impossible presents.
             r.add(instant("Present.InterpolationBlocked", ns(200), 0, slotFlags(2, 2)));
             r.add(instant("Host.DiagnosticCaptureContent", ns(200), halves(10, 1001)));
         },
         "DIAGNOSTIC_CAPTURE_BLANK_OUTPUT", "high", "Host.DiagnosticCaptureContent", 0},
        {"a queued capture never completed",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Present.DiagnosticCaptureQueued", ns(200)));
         },
         "DIAGNOSTIC_CAPTURE_COMPLETION_MISSING", "high", "Present.DiagnosticCaptuvaVureleted", 0},
        {"a framebuffer without its workload owner",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Present.InterpolationResolved", ns(200), 0b010000));
         },
         "PRESENT_FRAMEBUFFER_WORKLOAD_OWNERSHIP_MISSING", "high", "Present.InterpolationResolved", 0},
        {"a presented framebuffer mismatch",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Present.InterpolationResolved", ns(200), 0b1100));
         },
         "PRESENTED_INTERPOLATION_FRAMEBUFFER_IDENTITY_MISMATCH", "high", "Present.InterpolationResolved", 0},
        {"idle suppressed work 999: no idle starvation",
         [](Recording& r) {
             uneven(r);
             // One below the limit of 1000. The waits below are the same as in the next row, so
             // the metadata alone decides between the two outcomes.
             r.metadata("idle_gpu_suppressed_real_work", "999");
             r.add(spans("Present.SwapChainAcquire", 5, ns(100), ns(40), ns(30)));
             r.add(spans("Present.PresentationSlotGPUCompletion", 5, ns(100), ns(40), ns(20), Category::Wait));
         },
         "WITHIN_FRAME_BUDGET", "high", "", 0},
        {"idle suppressed work 1000: idle starvation",
         [](Recording& r) {
             uneven(r);
             r.metadata("idle_gpu_suppressed_real_work", "1000").metadata("idle_gpu_submissions", "0");
             r.add(spans("Present.SwapChainAcquire", 5, ns(100), ns(40), ns(30)));
             r.add(spans("Present.PresentationSlotGPUCompletion", 5, ns(100), ns(40), ns(20), Category::Wait));
         },
         "GPU_IDLE_CLOCK_MAINTENANCE_STARVATION", "high", "Present.PresentationSlotGPUCompletion", 20},
        {"idle counts that do not parse count as 0",
         [](Recording& r) {
             uneven(r);
             // Differs from the row before in this one value. An unreadable count must not lead to
             // a starvation verdict, although 1000 suppressed submissions are recorded.
             r.metadata("idle_gpu_suppressed_real_work", "1000").metadata("idle_gpu_submissions", "none");
             r.add(spans("Present.SwapChainAcquire", 5, ns(100), ns(40), ns(30)));
             r.add(spans("Present.PresentationSlotGPUCompletion", 5, ns(100), ns(40), ns(20), Category::Wait));
         },
         "WITHIN_FRAME_BUDGET", "high", "", 0},
        {"swapchain acquisition backpressure with the GPU in budget",
         [](Recording& r) {
             uneven(r);
             // Frames of 10 ms show that the GPU is within the 16.667 ms budget. The idle rows
             // have the same acquire waits without these spans and do not get this verdict.
             r.add(spans("GPU.Frame", 30, ns(100), ns(20), ns(10), Category::Gpu));
             r.add(spans("Present.SwapChainAcquire", 5, ns(100), ns(40), ns(30)));
         },
         "SWAPCHAIN_ACQUISITION_BACKPRESSURE_GPU_IN_BUDGET", "high", "Present.SwapChainAcquire", 30},
        {"swapchain backpressure with the runtime VI descheduled",
         [](Recording& r) {
             uneven(r);
             // Both conditions hold at once and give a combined verdict, which neither of them
             // reaches alone. The stage named is the swapchain wait, not the wake miss.
             viDescheduled(r);
             r.add(spans("GPU.Frame", 30, ns(100), ns(20), ns(10), Category::Gpu));
             r.add(spans("Present.SwapChainAcquire", 5, ns(100), ns(40), ns(30)));
         },
         "THREAD_SCHEDULING_AND_SWAPCHAIN_BACKPRESSURE", "high", "Present.SwapChainAcquire", 30},
        {"the runtime VI descheduled",
         [](Recording& r) {
             uneven(r);
             viDescheduled(r);
         },
         "THREAD_SCHEDULING_DEADLINE_MISS", "high", "FrameProduction.RuntimeVIWakeDeadlineMiss", 2},
        {"host pressure at the descheduled deadline: the only medium outcome",
         [](Recording& r) {
             uneven(r);
             viDescheduled(r);
             // The samples are at 500 and 700 ms, so the deadlines at 630 and 642 ms belong to the
             // second, with 30 percent external CPU. A correlation in time is weaker evidence than
             // a measured stage, hence medium and no stage.
             r.add(hostTicks(2, ns(500), ns(200), {{"Host.ExternalCPUPercent", 30}}));
         },
         "HOST_RESOURCE_CONTENTION_CORRELATED_WITH_DEADLINE_MISS", "medium", "", 0},
        {"manual pacing overshooting behind pacing stutters",
         [](Recording& r) {
             std::vector<double> gaps(35, 16.667);
             gaps.insert(gaps.end(), {30, 30, 30});
             // 35 regular intervals, 3 slow ones and 5 regular ones again make 43.
             gaps.resize(43, 16.667);
             const auto times = addPresents(r, gaps);
             for (int i = 35; i < 38; ++i) {
                 r.add(at("Present.ManualPacing", Category::Pacing, times[i], 5, 20));
                 // The overshoot is carried in nanoseconds by the second argument: 2,000,000 is
                 // the 2 ms expected as p95. The verdict takes it from this result event, not from
                 // the 20 ms pacing span.
                 r.add(instant("Present.ManualPacingResult", times[i] + ns(1), 0, 2'000'000));
             }
         },
         "MANUAL_PACING_DEADLINE_OVERSHOOT", "high", "Present.ManualPacingResult", 2},
        {"a dynamic vertex coverage gap",
         [](Recording& r) {
             // The steady base would end in the cadence verdict, so this row also shows that a
             // coverage gap is not hidden by an even cadence.
             steady(r);
             for (int i = 0; i < 30; ++i) {
                 r.add(instant("Workload.InterpolationDynamicVertices", ns(200 + i)));
             }
             r.add(instant("Workload.InterpolationDynamicVertexCounts", ns(300), halves(100, 99), 1));
         },
         "INTERPOLATION_DYNAMIC_VERTEX_COVERAGE_GAP", "high", "Workload.InterpolationDynamicVertices", 0},
        {"a view-projection coverage gap",
         [](Recording& r) {
             steady(r);
             for (int i = 0; i < 30; ++i) {
                 // The first pair differs, 98 against 100, and the second agrees, 10 against 10. A
                 // shortfall in one of the two is enough for the gap.
                 r.add(instant("Workload.InterpolationCoverage", ns(200 + i), halves(100, 98), halves(10, 10)));
             }
         },
         "INTERPOLATION_VIEW_PROJECTION_COVERAGE_GAP", "high", "Workload.InterpolationCoverage", 0},
        {"within the cadence tolerance", [](Recording& r) { steady(r); }, "WITHIN_OBSERVED_CADENCE_TOLERANCE", "high",
         "", 0},
        {"a FIFO queue underflow",
         [](Recording& r) {
             uneven(r);
             r.metadata("swapchain_present_mode", "fifo");
             // A pending depth of 0 means the queue ran empty, and one such event is enough. It
             // takes effect together with the FIFO present mode set above.
             r.add(instant("Present.PendingDepthChanged", ns(300), 0, 0));
         },
         "FIFO_PRESENTATION_QUEUE_UNDERRUN", "high", "Present.PendingDepthChanged", 0},
        {"a FIFO queue saturated throughout",
         [](Recording& r) {
             steady(r);
             r.metadata("swapchain_present_mode", "fifo");
             // 30 samples with the depth at 2 and none at 0. The even cadence then says nothing
             // about the output, so this verdict takes the place of the cadence one.
             for (int i = 0; i < 30; ++i) {
                 r.add(instant("Present.PendingDepthChanged", ns(200 + i), 0, 2));
             }
         },
         "FIFO_SATURATED_ENGINE_CADENCE_HEALTHY_OUTPUT_UNOBSERVED", "high", "", 0},
        {"a world submission collapse over everything",
         [](Recording& r) {
             uneven(r);
             r.add(instant("Present.InterpolationBlocked", ns(200), 0, slotFlags(2, 2)));
             r.add(instant("Host.DiagnosticCaptureContent", ns(200), halves(10, 1001)));
             // Set directly in the state, not derived from events, so it must happen before the
             // diagnosis is built. The two events above each raise a verdict of their own, and the
             // collapse has to win over both.
             r.state().submissionIntegrity.collapseLatched = true;
         },
         "WORLD_SUBMISSION_COLLAPSE", "high", "Work.DrawCalls", 0},
    };
    for (const RuleRow& row : rows) {
        SCOPED_TRACE(row.label);
        // The budget is the same for all rules. The uneven and steady cadences are laid out around
        // 16.667 ms, so another value here would shift the base verdict of nearly every row.
        Recording recording(0, 0, 16.667);
        row.record(recording);
        const SummaryDiagnosis diagnosis(recording.analysis(), recording.state());
        expectVerdict(diagnosis, row.diagnosis, row.confidence, row.stage, row.p95);
    }
}

} // namespace summary_diagnosis_cases
