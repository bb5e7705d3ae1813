// The summary's measurement phase: one table of recordings per concern
// (intake and window, series, interpolation, cadence, tallies, host, stages),
// each row's values worked out by hand, and a large seeded recording checked
// against counts the test takes from the raw events.

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "summary_fixtures.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_analysis.hpp"

namespace summary_analysis_cases {

using namespace xelu_summary_test;
using XELU::SummaryAnalysis;

// Series are in milliseconds, where one nanosecond is 1e-6. The tolerance is a thousandth of that,
// so it absorbs rounding in the arithmetic but still shows a result that is off by a single
// nanosecond.
constexpr double Close = 1e-9;

struct Row {
    const char* label;
    // Rows that leave these two out get zero, so nothing is trimmed and the window spans the
    // presents from first to last.
    std::uint64_t warmup = 0;
    std::uint64_t cooldown = 0;
    double budgetMs = 16.667;
    // Both functions must be set in each row, as calling an empty std::function throws. The first
    // fills the recording and the second sees the finished analysis.
    std::function<void(Recording&)> record;
    std::function<void(const SummaryAnalysis&)> expect;
};

// Each row gets a recording of its own, so nothing carries over between rows. The analysis is
// asked for after the row has added its events, and the reference handed to expect stays valid
// because the recording lives to the end of the iteration.
void runTable(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Recording recording(row.warmup, row.cooldown, row.budgetMs);
        row.record(recording);
        row.expect(recording.analysis());
    }
}

// The size check is fatal because the loop indexes both lists. It leaves this helper only, so the
// caller's remaining expectations still run after a mismatch in length.
void expectSeries(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], Close) << "value " << i;
    }
}

// A null pointer gives a printable word, so a comparison against an expected name fails with a
// message instead of crashing.
std::string nameOf(const Event* event) { return event == nullptr ? "none" : std::string(XELU::eventName(*event)); }

// ---- Intake and analysis window ----

TEST(SummaryIntake, WindowAndDestinationsOfEachEvent) {
    // The first rows fix the window rule. The cool-down is taken off the end first, and of the n'
    // presents left the warm-up is taken off the front. A window exists only if something remains:
    // 200 - 30 = 170 is more than 120, while 150 - 30 = 120 is used up by the warm-up.
    runTable({
        {.label = "20 presents, warm-up 120, cool-down 30: no window",
         .warmup = 120,
         .cooldown = 30,
         .record = [](Recording& r) { r.add(presents(20, ns(1), ns(16))); },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_FALSE(a.window.exists);
                 EXPECT_EQ(a.window.start, 0u);
                 EXPECT_EQ(a.window.end, 0u);
                 EXPECT_EQ(a.window.effectiveWarmup, 0u);
                 // The cool-down cannot be longer than the recording: all 20 presents fall into
                 // it, which leaves none for the warm-up.
                 EXPECT_EQ(a.window.cooldownFrames(), 20u);
             }},
        {.label = "150 presents: n' = 120 = U, no window",
         .warmup = 120,
         .cooldown = 30,
         .record = [](Recording& r) { r.add(presents(150, ns(1), ns(16))); },
         .expect =
             [](const SummaryAnalysis& a) {
                 // The boundary case: all 120 presents left are warm-up. One present more would be
                 // the first to open a window.
                 EXPECT_FALSE(a.window.exists);
                 EXPECT_EQ(a.window.start, 0u);
                 EXPECT_EQ(a.window.effectiveWarmup, 120u);
                 EXPECT_EQ(a.window.cooldownFrames(), 30u);
             }},
        {.label = "140 presents: n' = 110 below U, warm-up 110",
         .warmup = 120,
         .cooldown = 30,
         .record = [](Recording& r) { r.add(presents(140, ns(1), ns(16))); },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_FALSE(a.window.exists);
                 // The effective warm-up is the smaller of the configured length and what the
                 // cool-down leaves, min(120, 140 - 30) = 110.
                 EXPECT_EQ(a.window.effectiveWarmup, 110u);
                 EXPECT_EQ(a.window.cooldownFrames(), 30u);
             }},
        {.label = "200 presents: the window runs from the 121st to the 170th",
         .warmup = 120,
         .cooldown = 30,
         .record = [](Recording& r) { r.add(presents(200, ns(1), ns(16))); },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.window.exists);
                 // Present i lies at 1 + 16 * i ms. Sorted indices 120 and 169 are the first and
                 // last kept, so the window runs from 1921 to 2705 ms with both ends included.
                 EXPECT_EQ(a.window.start, ns(1 + 120 * 16));
                 EXPECT_EQ(a.window.end, ns(1 + 169 * 16));
                 EXPECT_EQ(a.window.effectiveWarmup, 120u);
                 EXPECT_EQ(a.window.cooldownFrames(), 30u);
             }},
        {.label = "presents of two threads are sorted before the window is fixed",
         .warmup = 1,
         .cooldown = 1,
         .record =
             [](Recording& r) {
                 // Each thread's list is in order, but put one after the other they are not.
                 // Merged they read 30, 40, 50, 60, 70, 80, and dropping one at each end gives 40
                 // to 70. Without the sort the window would follow the order of the buffers.
                 r.add(presents(3, ns(40), ns(20)), 0); // 40, 60, 80
                 r.add(presents(3, ns(30), ns(20)), 1); // 30, 50, 70
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.presentSubmissions.size(), 6u);
                 EXPECT_EQ(a.window.start, ns(40));
                 EXPECT_EQ(a.window.end, ns(70));
             }},
        {.label = "\"Present.Submitted\" in category cpu is no present",
         .record =
             [](Recording& r) {
                 r.add(presents(3, ns(1), ns(16)));
                 r.add(instant("Present.Submitted", ns(100), 0, 0, 0, Category::Cpu));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.presentSubmissions.size(), 3u);
                 // The name count takes in the event that the present list turned away, because it
                 // counts retained events by name and not by the use made of them.
                 EXPECT_EQ(a.eventNameCounts.at("Present.Submitted"), 4u);
             }},
        {.label = "host context instants, \"Host.Context.\" (13 bytes) included, by timestamp",
         .record =
             [](Recording& r) {
                 // Recorded latest first so that sorting by time shows. The match is on the prefix
                 // with its dot, so the name without the dot stays out and the bare prefix gets
                 // in.
                 r.add(instant("Host.Context.", ns(30)));
                 r.add(instant("Host.Context", ns(20)));
                 r.add(instant("Host.Context.World", ns(10)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.hostContextEvents.size(), 2u);
                 EXPECT_EQ(nameOf(a.hostContextEvents[0]), "Host.Context.World");
                 EXPECT_EQ(nameOf(a.hostContextEvents[1]), "Host.Context.");
             }},
        {.label = "a duration of 0 reaches no list, map or statistic",
         .record =
             [](Recording& r) {
                 // The four names would each feed a different collection if they had a length. All
                 // of those must stay empty, which shows that the zero length is tested ahead of
                 // the sorting by name.
                 r.add(measured(span("Present.ActualScanoutInterval", Category::Pacing, ns(1), 0), 0));
                 r.add(span("GPU.Frame", Category::Gpu, ns(2), 0, 0, 5));
                 r.add(span("GPU.Draw.Legacy", Category::Gpu, ns(3), 0));
                 r.add(span("Workload.PresentationQueueHandoff", Category::Wait, ns(4), 0, 5));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.durationEvents.empty());
                 EXPECT_TRUE(a.stageStatistics.empty());
                 EXPECT_TRUE(a.threadExecution.empty());
                 EXPECT_TRUE(a.scanoutIntervalEvents.empty());
                 EXPECT_TRUE(a.gpuWorkloads.empty());
                 EXPECT_TRUE(a.drawHotspots.empty());
                 EXPECT_TRUE(a.presentationSyncWaits.empty());
             }},
        {.label = "one stage name in two categories: two statistics, one thread-execution entry",
         .record =
             [](Recording& r) {
                 r.add(measured(span("Renderer.Prepare", Category::Cpu, ns(1), ns(2)), ns(1)));
                 r.add(measured(span("Renderer.Prepare", Category::Wait, ns(5), ns(4)), ns(1)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.stageStatistics.size(), 2u);
                 const auto cpu =
                     a.stageStatistics.find(std::pair(Category::Cpu, std::string_view("Renderer.Prepare")));
                 const auto wait =
                     a.stageStatistics.find(std::pair(Category::Wait, std::string_view("Renderer.Prepare")));
                 // Checked before the iterators are dereferenced. Statistics are keyed by category
                 // and name together, so the two samples must not share an entry.
                 ASSERT_NE(cpu, a.stageStatistics.end());
                 ASSERT_NE(wait, a.stageStatistics.end());
                 expectSeries(cpu->second.durations, {2});
                 expectSeries(wait->second.durations, {4});
                 ASSERT_EQ(a.threadExecution.size(), 1u);
                 // Thread execution is keyed by the name alone, so the wall times of both
                 // categories end up in one series, in the order recorded.
                 expectSeries(a.threadExecution.at("Renderer.Prepare").wall, {2, 4});
             }},
        {.label = "an event of kind 3 is skipped",
         .record =
             [](Recording& r) {
                 Event odd = instant("Present.Submitted", ns(1));
                 // A value outside the three named kinds, which a stored event could carry. Both
                 // names would reach a list if the kind were not checked, one as an instant and
                 // one as a duration.
                 odd.kind = static_cast<EventKind>(3);
                 r.add(odd);
                 Event oddSpan = span("Present.ActualScanoutInterval", Category::Pacing, ns(2), ns(16));
                 oddSpan.kind = static_cast<EventKind>(3);
                 r.add(oddSpan);
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.presentSubmissions.empty());
                 EXPECT_TRUE(a.durationEvents.empty());
                 EXPECT_TRUE(a.scanoutIntervalEvents.empty());
                 EXPECT_TRUE(a.counterSeries.empty());
                 EXPECT_EQ(a.eventNameCounts.size(), 2u); // still retained events of their names
             }},
        {.label = "no buffers: empty collections, no window",
         .warmup = 120,
         .cooldown = 30,
         .record = [](Recording&) {},
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.presentSubmissions.empty());
                 EXPECT_FALSE(a.window.exists);
                 EXPECT_EQ(a.window.cooldownFrames(), 0u);
                 EXPECT_TRUE(a.observedOutput.empty());
                 // The source has a name even without a sample. It is the last choice of the
                 // selection and does not mean that submissions were seen.
                 EXPECT_EQ(a.observedOutputSource, "presentation_submission");
                 EXPECT_FALSE(a.withinTolerance);
                 EXPECT_TRUE(a.rankedStatistics.empty());
                 // The picks are null pointers when no stage qualifies, so users of the analysis
                 // have to test them before use.
                 EXPECT_EQ(a.gpuFrameStatistics, nullptr);
             }},
    });
}

// Lists point at the buffers' events, buffer after buffer, each in recording
// order.
TEST(SummaryIntake, ListsReferToTheBuffersEventsInTheirOrder) {
    Recording recording;
    // The timestamps fall from 50 to 5 on purpose. If this list were sorted by time, or the
    // buffers were visited in another order, the positions below would change.
    recording.add(span("Renderer.A", Category::Cpu, ns(50), ns(1)), 0);
    recording.add(span("Renderer.B", Category::Cpu, ns(10), ns(1)), 0);
    recording.add(span("Renderer.C", Category::Cpu, ns(5), ns(1)), 1);
    const SummaryAnalysis& analysis = recording.analysis();
    const auto& buffers = recording.buffers();
    ASSERT_EQ(analysis.durationEvents.size(), 3u);
    // Addresses are compared, not contents: the list must refer to the stored events instead of
    // copies. The recording that owns the buffers therefore has to outlive the analysis.
    EXPECT_EQ(analysis.durationEvents[0], &buffers[0]->retainedEvent(0));
    EXPECT_EQ(analysis.durationEvents[1], &buffers[0]->retainedEvent(1));
    EXPECT_EQ(analysis.durationEvents[2], &buffers[1]->retainedEvent(0));
}

// ---- Presentation and display series ----

TEST(SummarySeries, TrimmedWindowedAndSummedSeries) {
    runTable({
        {.label = "20 scanout intervals: empty even with a window",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 // The 200 presents open a window, but each interval series is trimmed by its own
                 // length. Of 20 scanouts the cool-down of 30 leaves nothing.
                 r.add(presents(200, ns(1), ns(16)));
                 r.add(spans("Present.ActualScanoutInterval", 20, ns(1), ns(16), ns(16)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.window.exists);
                 EXPECT_TRUE(a.scanoutIntervals.empty());
                 EXPECT_EQ(a.scanoutRange.size(), 0u);
             }},
        {.label = "200 scanout intervals recorded backwards: the 121st to the 170th by timestamp",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 // Counts down from 199 to 0, so the events are stored latest first. The length
                 // encodes the place in time, 10 ms plus 0.01 ms per place, which makes it visible
                 // exactly which fifty were kept.
                 for (std::size_t i = 200; i-- > 0;) {
                     r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(1) + i * ns(16),
                                ns(10) + (i + 1) * 10'000));
                 }
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 std::vector<double> expected;
                 // Starts at place 121, so the values run from 11.21 to 11.70 ms. Trimming before
                 // sorting would give other values.
                 for (int j = 0; j < 50; ++j) {
                     expected.push_back(10 + (121 + j) * 0.01);
                 }
                 expectSeries(a.scanoutIntervals, expected);
             }},
        {.label = "two presents of one timestamp give no interval",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 // Moves present 130 onto the time of present 129, which leaves a gap of zero
                 // between them.
                 r.add(presents(200, ns(1), ns(16), [](Event& e, std::size_t i) {
                     if (i == 130) {
                         e.timestamp_ns = ns(1 + 129 * 16);
                     }
                 }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // Fifty presents are kept, each giving the interval back to its predecessor, less
                 // the zero one. Element 0 belongs to present 120, so element 9 is that of 129.
                 // Element 10 is already that of 131, at two steps from the shared timestamp.
                 ASSERT_EQ(a.submissionIntervals.size(), 49u);
                 EXPECT_NEAR(a.submissionIntervals[9], 16, Close);  // 129 after 128
                 EXPECT_NEAR(a.submissionIntervals[10], 32, Close); // 131 after 130 (= 129)
             }},
        {.label = "the first interval spans the last warm-up present",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 // Shifts the presents from index 120 on, so that only the gap between 119 and 120
                 // grows, from 16 to 40 ms.
                 r.add(presents(200, ns(1), ns(16), [](Event& e, std::size_t i) {
                     if (i >= 120) {
                         e.timestamp_ns += ns(24);
                     }
                 }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.submissionIntervals.size(), 50u);
                 // The kept series begins with the step out of the warm-up. Were intervals formed
                 // among kept presents alone, the 40 ms would be gone and 49 values would remain.
                 EXPECT_NEAR(a.submissionIntervals[0], 40, Close);
                 EXPECT_NEAR(a.submissionIntervals[1], 16, Close);
             }},
        {.label = "no window: every VI tick and wake miss kept, no submission interval",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 r.add(presents(20, ns(1), ns(16)));
                 // These series are selected by the window and not trimmed by count. Without a
                 // window nothing is cut off, whereas submission intervals need one to exist.
                 r.add(spans("FrameProduction.RuntimeVIInterval", 10, ns(1), ns(16), ns(16.6), Category::Cpu));
                 r.add(spans("FrameProduction.RuntimeVIWakeDeadlineMiss", 3, ns(5), ns(100), ns(2), Category::Wait,
                             [](Event& e, std::size_t) { e.argument0 = 2; }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.runtimeVIIntervals.size(), 10u);
                 expectSeries(a.runtimeVIWakeMisses, {2, 2, 2});
                 // Retraces are summed from argument0, 3 events of 2 each, while the series above
                 // holds the lengths of the same events in milliseconds.
                 EXPECT_EQ(a.skippedRetraceCount, 6u);
                 EXPECT_TRUE(a.submissionIntervals.empty());
             }},
        {.label = "overlap with the window: an end at its start and a start at its end count",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 r.add(presents(200, ns(1), ns(16))); // window [1921, 2705] ms
                 // The four spans cover [1000, 1016], [1905, 1921], [2705, 2722] and [2706, 2724]
                 // ms. The second touches the window's start and the third its end, and both
                 // count; the first ends too early and the last starts a millisecond too late.
                 r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(1000), ns(16)));
                 r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(1905), ns(16)));
                 r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(2705), ns(17)));
                 r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, ns(2706), ns(18)));
                 // An instant has no length, so it counts if its own time lies inside: 1920 is out
                 // and 1921 is in. The overshoot arrives in nanoseconds and is kept as 2.5 ms.
                 r.add(instant("Present.ManualPacingResult", ns(1920), 0, 1'000'000));
                 r.add(instant("Present.ManualPacingResult", ns(1921), 0, 2'500'000));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 expectSeries(a.runtimeVIIntervals, {16, 17});
                 expectSeries(a.manualPacingOvershoots, {2.5});
             }},
        {.label = "vertical-blank underruns of kept events only",
         .warmup = 2,
         .cooldown = 1,
         .record =
             [](Recording& r) {
                 // Each underrun count is a different power of two, so the sum tells which events
                 // were added. 4 + 8 + 16 are those at positions 2, 3 and 4, after two of warm-up
                 // and before one of cool-down.
                 r.add(spans("Present.DisplayVBlankInterval", 6, ns(1), ns(16), ns(16), Category::Pacing,
                             [](Event& e, std::size_t i) { e.argument1 = std::uint64_t{1} << i; }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.vblankIntervals.size(), 3u);
                 EXPECT_EQ(a.analysisUnderrunCount, 4u + 8 + 16);
             }},
    });
}

// ---- Interpolation batches and presentation regimes ----

TEST(SummaryInterpolation, BatchesTransactionsAndRegimes) {
    runTable({
        {.label = "a batch of one frame and one with source rate 0 count nowhere",
         .record =
             [](Recording& r) {
                 // The last argument gives the first workload id, which ties a batch to its GPU
                 // frames and presents. Both batches have GPU frames here, so the zero count of
                 // observed transactions is due to the batches and not to a lack of spans.
                 r.add(batches(1, ns(10), 0, ns(5), 1, 30, 60, 1));
                 r.add(batches(1, ns(20), 0, ns(5), 4, 0, 60, 2));
                 r.add(gpuFrames(1, 1, ns(10), ns(1)));
                 r.add(gpuFrames(2, 4, ns(20), ns(1)));
                 r.add(presents(3, ns(30), ns(16))); // workloads 1, 2, 3
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.batchUtilization.empty());
                 EXPECT_TRUE(a.batchExcludedSync.empty());
                 EXPECT_TRUE(a.interpolationBatchSizes.empty());
                 EXPECT_EQ(a.gpuTransactionsObserved, 0u);
                 EXPECT_EQ(a.dominantSourceHz, 0u);
                 EXPECT_EQ(a.dominantTargetHz, 0u);
                 // The one-frame batch defines no regime; the rate-0 batch does.
                 ASSERT_EQ(a.presentationRegimes.size(), 2u);
                 EXPECT_EQ(a.presentationRegimes[0].targetHz, 0u);
                 // Workload 1, whose batch has one frame, and workload 3, which has no batch,
                 // share the regime without rates. They are not neighbours, as workload 2 lies
                 // between them, so the regime has two frames and no interval.
                 EXPECT_EQ(a.presentationRegimes[0].frames, 2u);
                 EXPECT_TRUE(a.presentationRegimes[0].intervals.empty());
                 EXPECT_EQ(a.presentationRegimes[1].sourceHz, 0u);
                 EXPECT_EQ(a.presentationRegimes[1].targetHz, 60u);
                 EXPECT_EQ(a.presentationRegimes[1].frames, 1u);
             }},
        {.label = "synchronisation longer than the wall time: active 0, no active miss",
         .record =
             [](Recording& r) {
                 r.add(batches(1, ns(10), 0, ns(40), 2, 30, 60, 7));
                 // The two waits of workload 7 add up to 45 ms against a batch of 40. The third
                 // wait belongs to workload 8 and must not enter the sum.
                 r.add(span("Workload.PresentationQueueHandoff", Category::Wait, ns(12), ns(30), 7));
                 r.add(span("Renderer.PresentationQueueWait", Category::Wait, ns(14), ns(15), 7));
                 r.add(span("Workload.InterpolationReuseWait", Category::Wait, ns(14), ns(3), 8));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 expectSeries(a.batchExcludedSync, {45});
                 // Active time is wall time less synchronisation, held at zero because 40 - 45
                 // would be negative. Wall utilisation is taken against one source period, 40 /
                 // 33.33 = 1.2, so the batch misses its deadline by wall time only.
                 expectSeries(a.batchUtilization, {0});
                 expectSeries(a.batchWallUtilization, {40 / (1000.0 / 30)});
                 EXPECT_EQ(a.batchDeadlineMisses, 0u);
                 EXPECT_EQ(a.batchWallDeadlineMisses, 1u);
                 const auto& size = a.interpolationBatchSizes.at(2);
                 expectSeries(size.active, {0});
                 EXPECT_EQ(size.activeDeadlineMisses, 0u);
             }},
        {.label = "three GPU.Frame spans for a batch of four: observed, not complete",
         .record =
             [](Recording& r) {
                 r.add(batches(1, ns(10), 0, ns(10), 4, 30, 120, 3));
                 r.add(gpuFrames(3, 3, ns(10), ns(2)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.gpuTransactionsObserved, 1u);
                 // A transaction is complete when the GPU frame count matches the batch size. A
                 // partial sum would look faster than the real work, so it enters neither the
                 // overall series nor the one kept per batch size.
                 EXPECT_EQ(a.gpuTransactionsComplete, 0u);
                 EXPECT_TRUE(a.gpuTransactionMs.empty());
                 EXPECT_EQ(a.interpolationBatchSizes.at(4).gpuTransactionsObserved, 1u);
                 EXPECT_TRUE(a.interpolationBatchSizes.at(4).gpu.empty());
             }},
        {.label = "a complete transaction within its deadline",
         .record =
             [](Recording& r) {
                 r.add(batches(1, ns(10), 0, ns(10), 2, 30, 60, 5));
                 r.add(gpuFrames(5, 2, ns(10), ns(10)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // Two frames of 10 ms make 20 ms, 0.6 of the 33.33 ms that one source period
                 // allows.
                 expectSeries(a.gpuTransactionMs, {20});
                 expectSeries(a.gpuTransactionUtilization, {20 / (1000.0 / 30)});
                 EXPECT_EQ(a.gpuDeadlineMisses, 0u);
             }},
        {.label = "20 Hz and 30 Hz five times each: 20 Hz wins",
         .record =
             [](Recording& r) {
                 // The 30 Hz batches are recorded first and also start earlier, so neither storage
                 // order nor time settles the tie in favour of 20 Hz.
                 r.add(batches(5, ns(10), ns(50), ns(5), 3, 30, 90, 1));
                 r.add(batches(5, ns(12), ns(50), ns(5), 3, 20, 60, 11));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.dominantSourceHz, 20u);
                 EXPECT_EQ(a.dominantTargetHz, 60u);
                 // Choosing a dominant regime does not thin out the batch series: the batches of
                 // both regimes are still in it.
                 EXPECT_EQ(a.batchUtilization.size(), 10u);
             }},
        {.label = "presents without a batch: the (0, 0) regime, no interval across regimes",
         .record =
             [](Recording& r) {
                 r.add(batches(2, ns(1), ns(1), ns(1), 2, 30, 60, 2)); // workloads 2 and 3
                 r.add(presentsWithGaps(ns(100), {10, 20, 30}));       // workloads 1 to 4
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // The presents lie at 100, 110, 130 and 160 ms. Workloads 2 and 3 are neighbours
                 // in one regime and give 20 ms, while the steps from 1 to 2 and from 3 to 4
                 // change regime and belong to neither.
                 ASSERT_EQ(a.presentationRegimes.size(), 2u);
                 const auto& none = a.presentationRegimes[0];
                 const auto& interpolated = a.presentationRegimes[1];
                 EXPECT_EQ(none.targetHz, 0u);
                 EXPECT_EQ(none.frames, 2u);
                 EXPECT_EQ(none.firstTimestamp, ns(100));
                 // The first and last times span the whole stay of a regime, including the stretch
                 // in which another one was active. They are not a measure of how long it was
                 // shown.
                 EXPECT_EQ(none.lastTimestamp, ns(160));
                 EXPECT_TRUE(none.intervals.empty());
                 EXPECT_EQ(interpolated.sourceHz, 30u);
                 EXPECT_EQ(interpolated.targetHz, 60u);
                 expectSeries(interpolated.intervals, {20});
             }},
        {.label = "no eligible batch: rates 0, not filtered, scanouts unchanged",
         .record =
             [](Recording& r) {
                 r.add(batches(3, ns(1), ns(1), ns(1), 1, 30, 60, 1));
                 // Presents and scanouts carry matching target sets, so a filter would have had
                 // something to work on. It must stay off because no batch has two or more frames.
                 r.add(presents(3, ns(10), ns(16), [](Event& e, std::size_t i) { e.argument1 = 11 + i; }));
                 r.add(spans("Present.ActualScanoutInterval", 3, ns(10), ns(16), ns(16), Category::Pacing,
                             [](Event& e, std::size_t i) {
                                 e.argument1 = 11 + i;
                                 // Lengthens each interval by another microsecond, so that equal
                                 // lists mean the same values in the same order and not just the
                                 // same count.
                                 e.duration_ns += i * 1000;
                             }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.dominantSourceHz, 0u);
                 EXPECT_EQ(a.dominantTargetHz, 0u);
                 EXPECT_FALSE(a.regimeFiltered);
                 EXPECT_EQ(a.dominantScanoutIntervals, a.scanoutIntervals);
                 EXPECT_EQ(a.dominantSubmissionIntervals, a.submissionIntervals);
                 EXPECT_EQ(a.scanoutIntervals.size(), 3u);
             }},
        {.label = "slow transactions slowest first, miss ends in batch order",
         .record =
             [](Recording& r) {
                 // The batches start at 100, 200 and 300 ms and last 5 ms each. Their two GPU
                 // frames take 40, 60 and 50 ms in total, all above the 33.33 ms deadline.
                 r.add(batches(3, ns(100), ns(100), ns(5), 2, 30, 60, 1));
                 r.add(gpuFrames(1, 2, ns(100), ns(20)));
                 r.add(gpuFrames(2, 2, ns(200), ns(30)));
                 r.add(gpuFrames(3, 2, ns(300), ns(25)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.slowGpuTransactions.size(), 3u);
                 // Ordered by GPU time, 60, 50, 40, which puts workload 2 first and workload 1
                 // last. The miss times keep the order of the batches, and each is the end of its
                 // batch on the CPU: 100 + 5 and so on.
                 EXPECT_EQ(a.slowGpuTransactions[0].workloadId, 2u);
                 EXPECT_NEAR(a.slowGpuTransactions[0].gpuMs, 60, Close);
                 EXPECT_EQ(a.slowGpuTransactions[1].workloadId, 3u);
                 EXPECT_EQ(a.slowGpuTransactions[2].workloadId, 1u);
                 EXPECT_EQ(a.slowGpuTransactions[2].batchFrames, 2u);
                 EXPECT_NEAR(a.slowGpuTransactions[2].deadlineMs, 1000.0 / 30, Close);
                 EXPECT_EQ(a.gpuDeadlineMissEnds, (std::vector<std::uint64_t>{ns(105), ns(205), ns(305)}));
                 EXPECT_EQ(a.gpuDeadlineMisses, 3u);
                 EXPECT_EQ(a.interpolationBatchSizes.at(2).gpuDeadlineMisses, 3u);
             }},
        {.label = "the dominant regime narrows scanouts and submissions to its target sets",
         .record =
             [](Recording& r) {
                 // Covers workloads 1 to 4 of the six that are presented. The filter goes from the
                 // dominant batches to their presents, takes the target sets found there, and
                 // keeps the scanouts that show one of those sets.
                 r.add(batches(4, ns(1), ns(1), ns(1), 2, 30, 60, 1));
                 std::vector<Event> shown = presentsWithGaps(ns(100), {16, 17, 18, 19, 20});
                 // The fifth present has a set of its own and the sixth has zero. Both lie outside
                 // the dominant regime, so neither may enter the selected sets.
                 const std::uint64_t sets[] = {11, 12, 13, 14, 15, 0};
                 for (std::size_t i = 0; i < shown.size(); ++i) {
                     shown[i].argument1 = sets[i];
                 }
                 r.add(shown);
                 r.add(spans("Present.ActualScanoutInterval", 6, ns(100), ns(16), ns(10), Category::Pacing,
                             [&sets](Event& e, std::size_t i) {
                                 e.argument1 = sets[i];
                                 e.duration_ns += i * 1'000'000;
                             }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.regimeFiltered);
                 EXPECT_EQ(a.dominantTargetSets, (std::set<std::uint64_t>{11, 12, 13, 14}));
                 expectSeries(a.dominantScanoutIntervals, {10, 11, 12, 13});
                 // Only steps between two presents of the regime count, from 1 to 2, 2 to 3 and 3
                 // to 4. The 19 ms step leads out of it and is left out, though the unfiltered
                 // series below still has it.
                 expectSeries(a.dominantSubmissionIntervals, {16, 17, 18});
                 expectSeries(a.submissionIntervals, {16, 17, 18, 19, 20});
             }},
    });
}

// ---- Observed output and cadence ----

TEST(SummaryCadence, BudgetSourcesAndDetection) {
    runTable({
        {.label = "60 Hz target: budget 16.667, tolerance 0.833, thresholds 18.37 and 25.05 at p50 16.7",
         .record =
             [](Recording& r) {
                 // One batch is enough to make 60 Hz the dominant target, and the budget is then
                 // 1000 / 60 instead of the configured one.
                 r.add(batches(1, ns(1), 0, ns(1), 2, 30, 60));
                 r.add(spans("Present.ActualScanoutInterval", 40, ns(10), ns(16.7), ns(16.7)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.observedOutputSource, "completed_scanout");
                 EXPECT_NEAR(a.budgetMs, 1000.0 / 60, Close);
                 EXPECT_NEAR(a.toleranceMs, 0.05 * 1000.0 / 60, Close);
                 EXPECT_NEAR(a.observedP50, 16.7, Close);
                 // Stutter limits follow the observed median and not the budget: 1.1 * 16.7 =
                 // 18.37 and 1.5 * 16.7 = 25.05. Tolerance, in contrast, is 5 % of the budget.
                 EXPECT_NEAR(a.microStutterThresholdMs, 18.37, Close);
                 EXPECT_NEAR(a.severeStutterThresholdMs, 25.05, Close);
                 EXPECT_NEAR(a.effectiveHz, 1000 / 16.7, Close);
                 // Positive when output is slower than the target: 59.88 Hz against 60 is an error
                 // of about 0.2 %.
                 EXPECT_NEAR(a.rateErrorPercent, (60 - 1000 / 16.7) / 60 * 100, Close);
             }},
        {.label = "target 0, budget 16.667: tolerance 0.83335",
         .record = [](Recording&) {},
         .expect = [](const SummaryAnalysis& a) { EXPECT_NEAR(a.toleranceMs, 0.83335, Close); }},
        {.label = "target 0, budget 8: the 0.5 ms floor",
         .budgetMs = 8,
         .record = [](Recording&) {},
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_NEAR(a.budgetMs, 8, Close);
                 // 5 % of 8 ms would be 0.4 ms, which is below the floor, so the floor applies.
                 EXPECT_NEAR(a.toleranceMs, 0.5, Close);
             }},
        {.label = "29 dominant scanouts and 500 desktop intervals: the desktop source",
         .record =
             [](Recording& r) {
                 // A source needs 30 intervals to be chosen. Completed scanouts rank ahead of
                 // desktop changes, but 29 are one too few, so the next source with enough samples
                 // is taken.
                 r.add(spans("Present.ActualScanoutInterval", 29, ns(10), ns(16), ns(16)));
                 r.add(spans("Present.DesktopOutputChangeInterval", 500, ns(10), ns(16), ns(17)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.observedOutputSource, "desktop_output_change");
                 EXPECT_EQ(a.observedOutput.size(), 500u);
                 EXPECT_NEAR(a.observedP50, 17, Close);
             }},
        {.label = "30 displayed frames and 29 desktop intervals: the queue model",
         .record =
             [](Recording& r) {
                 r.add(spans("Present.DesktopOutputChangeInterval", 29, ns(10), ns(16), ns(16)));
                 r.add(spans("Present.EstimatedDisplayedFrameInterval", 30, ns(10), ns(16), ns(18)));
                 // The submission series is filled as well, with a different interval of 15 ms, so
                 // picking it by mistake would show in the source and the count.
                 r.add(presentsWithGaps(ns(1), {15, 15}));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.observedOutputSource, "dwm_vblank_fifo_queue_model");
                 EXPECT_EQ(a.observedOutput.size(), 30u);
                 EXPECT_TRUE(a.displayedFramesObserved);
                 EXPECT_FALSE(a.vblankObserved);
             }},
        {.label = "15, 18.5, 15, 18.5: 2 early, 2 late, 4 deviations, 3 pairs",
         .record =
             [](Recording& r) {
                 r.add(presentsWithGaps(ns(1), {15, 18.5, 15, 18.5}));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.observedOutputSource, "presentation_submission");
                 // Against 16.667 ms with a tolerance of 0.833, 15 is early by 1.667 and 18.5 is
                 // late by 1.833. Each of the four deviates, and each of the three neighbouring
                 // pairs goes from one side to the other.
                 EXPECT_EQ(a.cadence.early, 2u);
                 EXPECT_EQ(a.cadence.late, 2u);
                 EXPECT_EQ(a.cadence.deviations, 4u);
                 EXPECT_EQ(a.cadence.alternatingPairs, 3u);
                 // The median is interpolated between the two middle values, 16.75, which puts the
                 // limit at 18.425. The two intervals of 18.5 are above it but well below the
                 // severe limit of 25.125.
                 EXPECT_NEAR(a.microStutterThresholdMs, 1.1 * 16.75, Close); // p50 of 15 and 18.5
                 EXPECT_EQ(a.cadence.microStutters, 2u);
                 EXPECT_EQ(a.cadence.severeStutters, 0u);
                 EXPECT_NEAR(a.rmsErrorMs, std::sqrt((2 * 1.667 * 1.667 + 2 * 1.833 * 1.833) / 4), Close);
                 EXPECT_NEAR(a.maxErrorMs, 1.833, Close);
                 // Three alternating pairs over four intervals. The divisor is the number of
                 // intervals and not that of possible pairs, so the ratio stays below 1 even for a
                 // perfect alternation like this.
                 EXPECT_NEAR(a.alternatingPairRatio, 0.75, Close);
                 EXPECT_FALSE(a.withinTolerance);
             }},
        {.label = "an empty series",
         .record = [](Recording&) {},
         .expect =
             [](const SummaryAnalysis& a) {
                 // Each figure that divides by a count or an interval must be zero for an empty
                 // series, not NaN or infinity. Having no samples is also not taken as good
                 // pacing: the tolerance flag stays false.
                 EXPECT_EQ(a.effectiveHz, 0);
                 EXPECT_EQ(a.rateErrorPercent, 0);
                 EXPECT_EQ(a.cadence.deviations + a.cadence.microStutters + a.cadence.alternatingPairs, 0u);
                 EXPECT_EQ(a.rmsErrorMs, 0);
                 EXPECT_EQ(a.microStutterRatio, 0);
                 EXPECT_FALSE(a.withinTolerance);
             }},
        {.label = "40 intervals at the budget: within tolerance",
         .record = [](Recording& r) { r.add(presents(41, ns(1), 16'667'000)); },
         .expect =
             [](const SummaryAnalysis& a) {
                 // One present more than intervals, so 41 presents are needed for 40 values. The
                 // spacing of 16'667'000 ns equals the default budget, hence no error at all.
                 EXPECT_EQ(a.observedOutput.size(), 40u);
                 EXPECT_EQ(a.cadence.deviations, 0u);
                 EXPECT_NEAR(a.rmsErrorMs, 0, 1e-9);
                 EXPECT_TRUE(a.withinTolerance);
             }},
        {.label = "one severe stutter among good intervals",
         .record =
             [](Recording& r) {
                 // Moving present 20 and those after it by 15 ms changes a single gap, to 31.667
                 // ms.
                 r.add(presents(41, ns(1), 16'667'000, [](Event& e, std::size_t i) {
                     if (i >= 20) {
                         e.timestamp_ns += ns(15);
                     }
                 }));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // The long gap is above both limits, 18.33 and 25.00 ms, and is counted in both:
                 // the severe stutters are part of the micro stutters. One of them is enough to
                 // fail the whole series.
                 EXPECT_EQ(a.cadence.severeStutters, 1u);
                 EXPECT_EQ(a.cadence.microStutters, 1u);
                 EXPECT_FALSE(a.withinTolerance);
             }},
        {.label = "completion: present waits first",
         .record =
             [](Recording& r) {
                 // Thirty samples are enough for the preferred source even where the other series
                 // is longer, so the order of preference decides and not the count.
                 r.add(spans("Present.PresentWaitCompletionInterval", 30, ns(10), ns(16), ns(16)));
                 r.add(spans("Present.SwapChainImageReleaseObservationInterval", 40, ns(10), ns(16), ns(17)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.completionSource, "VK_KHR_present_wait");
                 EXPECT_EQ(a.completionIntervals.size(), 30u);
             }},
        {.label = "completion: image releases when present waits are too few",
         .record =
             [](Recording& r) {
                 r.add(spans("Present.PresentWaitCompletionInterval", 29, ns(10), ns(16), ns(16)));
                 r.add(spans("Present.SwapChainImageReleaseObservationInterval", 30, ns(10), ns(16), ns(17)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.completionSource, "swapchain_image_release_observation");
                 EXPECT_EQ(a.completionIntervals.size(), 30u);
             }},
        {.label = "completion: unavailable, the short release series kept",
         .record =
             [](Recording& r) {
                 r.add(spans("Present.SwapChainImageReleaseObservationInterval", 29, ns(10), ns(16), ns(17)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // The name says that no source qualified, yet the intervals are still there. Code
                 // that uses the series must look at the source first and not conclude from a
                 // filled list that it is good enough.
                 EXPECT_EQ(a.completionSource, "unavailable");
                 EXPECT_EQ(a.completionIntervals.size(), 29u);
             }},
        {.label = "manual pacing over the tolerance",
         .record =
             [](Recording& r) {
                 r.add(instant("Present.ManualPacingResult", ns(1), 0, 500'000));
                 r.add(instant("Present.ManualPacingResult", ns(2), 0, 900'000));
                 r.add(instant("Present.ManualPacingResult", ns(3), 0, 1'000'000));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // The tolerance at the default budget is 0.83335 ms, so 0.9 and 1.0 are over it
                 // and 0.5 is not. The p95 falls at 0.95 * 2 = 1.9 in the sorted list, between 0.9
                 // and 1.0, which gives 0.99.
                 EXPECT_EQ(a.manualPacingOverToleranceCount, 2u);
                 EXPECT_NEAR(a.manualPacingP95, 0.99, Close);
             }},
    });
}

// ---- Ownership, capture, early present, FIFO and blocked-wait tallies ----

std::uint64_t slot(std::uint64_t count, std::uint64_t targetIndex, bool skipped = false) {
    // Packs the count from bit 32, the target index from bit 40 and the skipped flag into bit 48.
    // Nothing is masked, so count and index must stay below 256 or they would spill into the next
    // field. slot(2, 1) gives 0x102 shifted up by 32.
    return (count << 32) | (targetIndex << 40) | (static_cast<std::uint64_t>(skipped) << 48);
}

// Field by field, so a failure shows which tally is off. Fields not named in an expected value are
// zero, which makes a count raised by mistake fail too. A tally added to the struct has to be
// added here to be checked.
void expectOwnership(const XELU::PresentationOwnershipTallies& actual,
                     const XELU::PresentationOwnershipTallies& expected) {
    EXPECT_EQ(actual.enqueued, expected.enqueued);
    EXPECT_EQ(actual.dequeued, expected.dequeued);
    EXPECT_EQ(actual.dequeuedSkipped, expected.dequeuedSkipped);
    EXPECT_EQ(actual.dequeuedCoalesced, expected.dequeuedCoalesced);
    EXPECT_EQ(actual.published, expected.published);
    EXPECT_EQ(actual.resolved, expected.resolved);
    EXPECT_EQ(actual.matched, expected.matched);
    EXPECT_EQ(actual.generated, expected.generated);
    EXPECT_EQ(actual.consumed, expected.consumed);
    EXPECT_EQ(actual.mismatches, expected.mismatches);
    EXPECT_EQ(actual.mismatchesPresented, expected.mismatchesPresented);
    EXPECT_EQ(actual.mismatchesRejected, expected.mismatchesRejected);
    EXPECT_EQ(actual.inventory, expected.inventory);
    EXPECT_EQ(actual.ownerMatched, expected.ownerMatched);
    EXPECT_EQ(actual.ownerMissing, expected.ownerMissing);
    EXPECT_EQ(actual.coalescedDuplicates, expected.coalescedDuplicates);
}

// Builds a row around a single resolved event. Flags and tallies are captured by value because the
// returned functions run later in runTable, when the parameters of this call are gone.
Row resolution(const char* label, std::uint64_t flags, XELU::PresentationOwnershipTallies expected) {
    return {.label = label,
            .record = [flags](Recording& r) { r.add(instant("Present.InterpolationResolved", ns(1), flags)); },
            .expect = [expected](const SummaryAnalysis& a) { expectOwnership(a.ownership, expected); }};
}

TEST(SummaryTallies, OwnershipCaptureFifoAndBlockedWaits) {
    // The four rows read the flags by bit. Bit 3 marks a mismatch and bit 2 tells whether it was
    // still presented. Bit 4 marks an inventory check and bit 5 whether its owner matched, so an
    // inventory entry without bit 5 counts as a missing owner.
    runTable({
        resolution("flags 0b1100: a presented mismatch", 0b1100,
                   {.resolved = 1, .consumed = 1, .mismatches = 1, .mismatchesPresented = 1}),
        resolution("flags 0b1000: a rejected mismatch", 0b1000,
                   {.resolved = 1, .mismatches = 1, .mismatchesRejected = 1}),
        resolution("flags 0b010000: owner missing", 0b010000, {.resolved = 1, .inventory = 1, .ownerMissing = 1}),
        resolution("flags 0b110000: owner matched", 0b110000, {.resolved = 1, .inventory = 1, .ownerMatched = 1}),
        {.label = "queue, dequeue flags, publication and coalesced duplicates",
         .record =
             [](Recording& r) {
                 r.add(instant("Present.Enqueued", ns(1)));
                 // Bit 0 marks a skipped entry and bit 1 a coalesced one. The first event has both
                 // and the second has bit 0 alone, hence 2 skipped and 1 coalesced out of 2.
                 r.add(instant("Present.Dequeued", ns(2), 0, 0b11));
                 r.add(instant("Present.Dequeued", ns(3), 0, 0b01));
                 r.add(instant("Workload.InterpolationSetPublished", ns(4)));
                 r.add(instant("Present.CoalescedDuplicateWorkload", ns(5)));
                 // Underruns are summed from the events' argument, 3 + 4, and not counted as two
                 // events.
                 r.add(instant("Present.DisplayQueueUnderrun", ns(6), 3));
                 r.add(instant("Present.DisplayQueueUnderrun", ns(7), 4));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 expectOwnership(a.ownership, {.enqueued = 1,
                                               .dequeued = 2,
                                               .dequeuedSkipped = 2,
                                               .dequeuedCoalesced = 1,
                                               .published = 1,
                                               .coalescedDuplicates = 1});
                 EXPECT_EQ(a.rawUnderrunCount, 7u);
             }},
        {.label = "capture content: low half 1001 over high half 10 is blank, 1000 is not",
         .record =
             [](Recording& r) {
                 r.add(instant("Host.DiagnosticCaptureContent", ns(1), halves(10, 1001)));
                 r.add(instant("Host.DiagnosticCaptureContent", ns(2), halves(10, 1000)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.captures.content, 2u);
                 EXPECT_EQ(a.captures.blank, 1u);
             }},
        {.label = "early present 0b0101: enabled, candidate, a submission miss",
         .record = [](Recording& r) { r.add(instant("State.FullSyncEarlyPresentDecision", ns(1), 0b0101)); },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.earlyPresent.decisions, 1u);
                 EXPECT_EQ(a.earlyPresent.enabled, 1u);
                 EXPECT_EQ(a.earlyPresent.candidates, 1u);
                 EXPECT_EQ(a.earlyPresent.submitted, 0u);
                 // A candidate without the submitted bit is a miss; the next row sets bit 3 as
                 // well and expects none. The same event raises several tallies, so they are not
                 // exclusive.
                 EXPECT_EQ(a.earlyPresent.submissionMisses, 1u);
             }},
        {.label = "early present 0b1101: enabled, candidate, submitted",
         .record = [](Recording& r) { r.add(instant("State.FullSyncEarlyPresentDecision", ns(1), 0b1101)); },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.earlyPresent.enabled, 1u);
                 EXPECT_EQ(a.earlyPresent.candidates, 1u);
                 EXPECT_EQ(a.earlyPresent.submitted, 1u);
                 EXPECT_EQ(a.earlyPresent.submissionMisses, 0u);
             }},
        {.label = "five captures queued, two completed: three missing",
         .record =
             [](Recording& r) {
                 for (int i = 0; i < 5; ++i) {
                     r.add(instant("Present.DiagnosticCaptureQueued", ns(i)));
                 }
                 for (int i = 0; i < 2; ++i) {
                     r.add(instant("Present.DiagnosticCaptuvaVureleted", ns(i)));
                 }
             },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.captures.completionMissing(), 3u); }},
        {.label = "two captures queued, five completed: none missing",
         .record =
             [](Recording& r) {
                 // More completions than queued captures can be on record. The difference is held
                 // at zero, as 2 - 5 in unsigned arithmetic would become a huge number.
                 for (int i = 0; i < 2; ++i) {
                     r.add(instant("Present.DiagnosticCaptureQueued", ns(i)));
                 }
                 for (int i = 0; i < 5; ++i) {
                     r.add(instant("Present.DiagnosticCaptuvaVureleted", ns(i)));
                 }
             },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.captures.completionMissing(), 0u); }},
        {.label = "backlog \"2\", depths 3, 2, 1 in the window and 0 after it",
         .record =
             [](Recording& r) {
                 r.metadata("minimum_presentation_backlog", "2").metadata("swapchain_present_mode", "fifo");
                 r.add(presents(10, ns(1), ns(10))); // window [1, 91] ms
                 r.add(instant("Present.PendingDepthChanged", ns(20), 0, 3));
                 // The depth is the low half of the argument. The 7 in the high half must not be
                 // read as part of it, or the largest depth would no longer be 3.
                 r.add(instant("Present.PendingDepthChanged", ns(30), 0, halves(7, 2)));
                 r.add(instant("Present.PendingDepthChanged", ns(40), 0, 1));
                 r.add(instant("Present.PendingDepthChanged", ns(100), 0, 0));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.fifoHealth.minimumRequiredDepth, 2u);
                 // The reading at 100 ms comes after the window's end at 91 and is left out,
                 // otherwise the minimum would be 0. Of the three kept, only the depth of 1 is
                 // below the required 2, which makes one underflow.
                 EXPECT_EQ(a.fifoHealth.observations, 3u);
                 EXPECT_EQ(a.fifoHealth.minimumDepth, 1u);
                 EXPECT_EQ(a.fifoHealth.maximumDepth, 3u);
                 EXPECT_EQ(a.fifoHealth.underflows, 1u);
                 EXPECT_FALSE(a.fifoHealth.continuouslySaturated);
                 EXPECT_TRUE(a.fifoHealth.available());
             }},
        {.label = "thirty depths of 2 in FIFO mode: continuously saturated",
         .record =
             [](Recording& r) {
                 r.metadata("minimum_presentation_backlog", "2").metadata("swapchain_present_mode", "fifo");
                 // Forty presents 10 ms apart span 1 to 391 ms, so the thirty readings from 5 to
                 // 34 ms are inside. Saturation needs at least 30 readings and FIFO mode; the next
                 // two rows take away one of these conditions each.
                 r.add(presents(40, ns(1), ns(10)));
                 for (int i = 0; i < 30; ++i) {
                     r.add(instant("Present.PendingDepthChanged", ns(5 + i), 0, 2));
                 }
             },
         .expect = [](const SummaryAnalysis& a) { EXPECT_TRUE(a.fifoHealth.continuouslySaturated); }},
        {.label = "twenty-nine depths of 2 in FIFO mode: too few to be saturated",
         .record =
             [](Recording& r) {
                 r.metadata("minimum_presentation_backlog", "2").metadata("swapchain_present_mode", "fifo");
                 r.add(presents(40, ns(1), ns(10)));
                 for (int i = 0; i < 29; ++i) {
                     r.add(instant("Present.PendingDepthChanged", ns(5 + i), 0, 2));
                 }
             },
         .expect = [](const SummaryAnalysis& a) { EXPECT_FALSE(a.fifoHealth.continuouslySaturated); }},
        {.label = "thirty depths of 2 without FIFO mode: not saturated, not available",
         .record =
             [](Recording& r) {
                 r.metadata("minimum_presentation_backlog", "2").metadata("swapchain_present_mode", "mailbox");
                 r.add(presents(40, ns(1), ns(10)));
                 for (int i = 0; i < 30; ++i) {
                     r.add(instant("Present.PendingDepthChanged", ns(5 + i), 0, 2));
                 }
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_FALSE(a.fifoHealth.continuouslySaturated);
                 EXPECT_FALSE(a.fifoHealth.available());
             }},
        {.label = "backlog \"abc\": 1",
         .record = [](Recording& r) { r.metadata("minimum_presentation_backlog", "abc"); },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.fifoHealth.minimumRequiredDepth, 1u); }},
        {.label = "backlog beyond 32 bits: 1",
         .record = [](Recording& r) { r.metadata("minimum_presentation_backlog", "4294967296"); },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.fifoHealth.minimumRequiredDepth, 1u); }},
        {.label = "backlog \"7 frames\": its leading digits",
         .record = [](Recording& r) { r.metadata("minimum_presentation_backlog", "7 frames"); },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.fifoHealth.minimumRequiredDepth, 7u); }},
        {.label = "no window: only a depth at timestamp 0 is inside [0, 0]",
         .warmup = 120,
         .cooldown = 30,
         .record =
             [](Recording& r) {
                 // Without a window both its ends are 0, and the depth check still compares with
                 // them. The reading at time 0 passes and the one at 5 ms does not.
                 r.add(presents(20, ns(1), ns(10)));
                 r.add(instant("Present.PendingDepthChanged", 0, 0, 5));
                 r.add(instant("Present.PendingDepthChanged", ns(5), 0, 5));
             },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.fifoHealth.observations, 1u); }},
        {.label = "impossible present: the earliest with count >= 1, index >= count, not skipped",
         .record =
             [](Recording& r) {
                 // Stored out of time order, so the earliest has to be found by timestamp. The
                 // events at 10, 15 and 20 ms fail because the index is within the count, the
                 // count is zero, or the entry was skipped. Those at 30 and 40 qualify, and 30
                 // wins.
                 r.add(instant("Present.InterpolationBlocked", ns(40), 0, slot(2, 2), 4));
                 r.add(instant("Present.InterpolationBlocked", ns(10), 0, slot(2, 1), 1));
                 r.add(instant("Present.InterpolationBlocked", ns(15), 0, slot(0, 0), 2));
                 r.add(instant("Present.InterpolationBlocked", ns(20), 0, slot(1, 3, true), 3));
                 r.add(instant("Present.InterpolationBlocked", ns(30), 0, slot(2, 2), 5));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_NE(a.impossiblePresent, nullptr);
                 EXPECT_EQ(a.impossiblePresent->correlation_id, 5u);
             }},
        {.label = "no impossible present: count 2 index 1, count 0",
         .record =
             [](Recording& r) {
                 r.add(instant("Present.InterpolationBlocked", ns(10), 0, slot(2, 1), 1));
                 r.add(instant("Present.InterpolationBlocked", ns(15), 0, slot(0, 0), 2));
             },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.impossiblePresent, nullptr); }},
        {.label = "closest pair: reuse 10, 50 against present 48 is (50, 48), 2 ns",
         .record =
             [](Recording& r) {
                 // These times are plain nanoseconds, not milliseconds as in most rows. The
                 // distance is taken in either direction: 50 lies 2 after the present and 10 lies
                 // 38 before it.
                 r.add(instant("Workload.InterpolationReuseBlocked", 50, 0, 0, 2));
                 r.add(instant("Workload.InterpolationReuseBlocked", 10, 0, 0, 1));
                 r.add(instant("Present.InterpolationBlocked", 48, 0, 0, 3));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.closestSeparationNs, 2u);
                 ASSERT_NE(a.closestWorkloadBlock, nullptr);
                 ASSERT_NE(a.closestPresentBlock, nullptr);
                 EXPECT_EQ(a.closestWorkloadBlock->correlation_id, 2u);
                 EXPECT_EQ(a.closestPresentBlock->correlation_id, 3u);
             }},
        {.label = "one empty list: no pair, the largest separation",
         .record = [](Recording& r) { r.add(instant("Present.InterpolationBlocked", 48, 0, 0, 3)); },
         .expect =
             [](const SummaryAnalysis& a) {
                 // The largest value stands for no pair found. It would read as a real distance,
                 // so the null pointers are what tells the cases apart.
                 EXPECT_EQ(a.closestSeparationNs, std::numeric_limits<std::uint64_t>::max());
                 EXPECT_EQ(a.closestWorkloadBlock, nullptr);
                 EXPECT_EQ(a.closestPresentBlock, nullptr);
             }},
        {.label = "FIFO calibration: the latest of either event",
         .record =
             [](Recording& r) {
                 // The rates come as low halves, with a 9 above them that must be ignored. The
                 // observed rate is in thousandths of a hertz, so 60'100 is read as 60.1.
                 r.add(instant("Present.FifoRateCalibrationObservation", ns(1), halves(9, 60), 59'940, 1));
                 r.add(instant("Present.FifoRateCalibrated", ns(2), 60, halves(9, 59), 2));
                 r.add(instant("Present.FifoRateCalibrationObservation", ns(3), 61, 60'100, 3));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_EQ(a.fifoCalibration.observations, 2u);
                 EXPECT_TRUE(a.fifoCalibration.applied);
                 // The third event brings the newest identifier and rates but does not undo the
                 // calibration of the second. Its 59 Hz remains the effective rate although 61 is
                 // now advertised.
                 EXPECT_EQ(a.fifoCalibration.completionId, 3u);
                 EXPECT_EQ(a.fifoCalibration.advertisedHz, 61u);
                 EXPECT_NEAR(a.fifoCalibration.observedHz, 60.1, Close);
                 EXPECT_EQ(a.fifoCalibration.effectiveHz(), 59u);
             }},
        {.label = "FIFO calibration not applied: the advertised rate is the effective one",
         .record =
             [](Recording& r) { r.add(instant("Present.FifoRateCalibrationObservation", ns(1), 144, 143'900, 1)); },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_FALSE(a.fifoCalibration.applied);
                 EXPECT_EQ(a.fifoCalibration.effectiveHz(), 144u);
             }},
        {.label = "coverage sums of the halves",
         .record =
             [](Recording& r) {
                 // In the coverage events the high half is the total and the low half the mapped
                 // part, first for view projections and then for transforms. The sums are 10 + 5
                 // and 9 + 5, then 20 + 4 and 18 + 1.
                 r.add(instant("Workload.InterpolationCoverage", ns(1), halves(10, 9), halves(20, 18)));
                 r.add(instant("Workload.InterpolationCoverage", ns(2), halves(5, 5), halves(4, 1)));
                 r.add(instant("Workload.InterpolationDynamicVertices", ns(3), halves(7, 6), halves(1, 2)));
                 r.add(instant("Workload.InterpolationDynamicVertexCounts", ns(4), halves(300, 290), halves(99, 10)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 const XELU::InterpolationCoverageTallies& c = a.coverage;
                 EXPECT_EQ(c.samples, 2u);
                 EXPECT_EQ(c.viewProjectionsTotal, 15u);
                 EXPECT_EQ(c.viewProjectionsMapped, 14u);
                 EXPECT_EQ(c.transformsTotal, 24u);
                 EXPECT_EQ(c.transformsMapped, 19u);
                 EXPECT_EQ(c.dynamicSamples, 1u);
                 EXPECT_EQ(c.changedTransforms, 7u);
                 EXPECT_EQ(c.interpolatedTransforms, 6u);
                 // Skipped and mismatched transforms come from the second argument of the dynamic
                 // event, 1 and 2, and are not worked out from the changed and interpolated
                 // counts.
                 EXPECT_EQ(c.skippedTransforms, 1u);
                 EXPECT_EQ(c.countMismatchTransforms, 2u);
                 EXPECT_EQ(c.changedVertices, 300u);
                 EXPECT_EQ(c.interpolatedVertices, 290u);
                 EXPECT_EQ(c.skippedVertices, 10u);
             }},
    });
}

// ---- Host resources ----

TEST(SummaryHost, PressureFlagsAndContributors) {
    // Ten ticks of one constant value, so each percentile equals that value and a row can be read
    // without working one out. The rows capture this lambda by reference, which holds because
    // runTable finishes within the same function.
    const auto ticks = [](Recording& r, std::vector<std::pair<const char*, double>> values) {
        r.add(hostTicks(10, ns(1000), ns(1000), values));
    };
    runTable({
        {.label = "external CPU p95 30 %: external and resource pressure",
         .record =
             [&](Recording& r) {
                 ticks(r, {{"Host.ExternalCPUPercent", 30}, {"Host.AvailableMemoryMiB", 9000}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.externalPressure);
                 EXPECT_TRUE(a.resourcePressure);
                 // The pressure flags do not wait for complete host data: they are raised here
                 // although the resources as a whole count as not available.
                 EXPECT_FALSE(a.hostResourcesAvailable);
             }},
        {.label = "GPU sampling \"unavailable\": external GPU 40 % ignored, 400 MiB free is pressure",
         .record =
             [&](Recording& r) {
                 r.metadata("host_gpu_sampling", "unavailable");
                 ticks(r, {{"Host.ExternalCPUPercent", 10},
                           {"Host.ExternalGPUPercent", 40},
                           {"Host.AvailableMemoryMiB", 400}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_FALSE(a.hostGpuAvailable);
                 // With GPU sampling unavailable the 40 % is ignored and the CPU share of 10 % is
                 // too low, so the flag comes from memory alone. The next row differs only in its
                 // 600 MiB and expects no pressure.
                 EXPECT_TRUE(a.externalPressure);
                 // Free memory is judged by its low end, the 5th percentile, whereas load is
                 // judged by the 95th, as for memory the small values are the bad ones.
                 EXPECT_NEAR(a.availableMemoryP05, 400, Close);
             }},
        {.label = "GPU sampling \"unavailable\": 600 MiB free is no pressure",
         .record =
             [&](Recording& r) {
                 r.metadata("host_gpu_sampling", "unavailable");
                 ticks(r, {{"Host.ExternalCPUPercent", 10},
                           {"Host.ExternalGPUPercent", 40},
                           {"Host.AvailableMemoryMiB", 600}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_FALSE(a.externalPressure);
                 EXPECT_FALSE(a.resourcePressure);
             }},
        {.label = "GPU sampling \"linux_drm_fdinfo\": external GPU 40 % is pressure",
         .record =
             [&](Recording& r) {
                 r.metadata("host_gpu_sampling", "linux_drm_fdinfo");
                 ticks(r, {{"Host.ExternalCPUPercent", 10},
                           {"Host.ExternalGPUPercent", 40},
                           {"Host.AvailableMemoryMiB", 600}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 // Same counters as in the row before. Only the sampling source has changed, which
                 // is what lets the 40 % count.
                 EXPECT_TRUE(a.hostGpuAvailable);
                 EXPECT_TRUE(a.externalPressure);
             }},
        {.label = "no memory counters, external below 25 %: system CPU 95 % is resource pressure only",
         .record =
             [&](Recording& r) {
                 r.metadata("host_gpu_sampling", "linux_drm_fdinfo");
                 ticks(
                     r,
                     {{"Host.SystemCPUPercent", 95}, {"Host.ExternalCPUPercent", 20}, {"Host.ExternalGPUPercent", 24}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 EXPECT_TRUE(a.hostResourcesAvailable);
                 // The external shares of 20 and 24 % stay under the limit of 25, so the load is
                 // the program's own or unattributed. That is still a shortage of resources, hence
                 // one flag without the other.
                 EXPECT_FALSE(a.externalPressure);
                 EXPECT_TRUE(a.resourcePressure);
                 EXPECT_NEAR(a.systemCpuP95, 95, Close);
             }},
        {.label = "empty identities make no contributor",
         .record =
             [&](Recording& r) {
                 // Two names end at the dot and leave no identity to list. Their samples are still
                 // kept as counter series under the full name, as the last expectation of this row
                 // shows.
                 ticks(r, {{"Host.ProcessCPU.", 50}, {"Host.ProcessMemoryMiB.", 50}, {"Host.ProcessGPU.x", 5}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.hostContributors.size(), 1u);
                 EXPECT_EQ(a.hostContributors[0].identity, "x");
                 EXPECT_EQ(a.counterSeries.at("Host.ProcessCPU.").size(), 10u);
             }},
        {.label = "two ticks of one sample number merge, the later timestamp kept",
         .record =
             [](Recording& r) {
                 // The last argument is the sample number, which gathers counters into one
                 // observation. The event with the latest time is added first, so keeping the time
                 // of the last one added would give 70 and not 100.
                 r.add(counter("Host.SystemCPUPercent", 40, ns(100), 5));
                 r.add(counter("Host.ExternalCPUPercent", 12, ns(50), 5));
                 r.add(counter("Host.ProcessCPU.game (42)", 7, ns(70), 5));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.hostObservations.size(), 1u);
                 const XELU::HostResourceObservation& tick = a.hostObservations.at(5);
                 EXPECT_EQ(tick.timestamp_ns, ns(100));
                 EXPECT_TRUE(tick.hasSystemCpu);
                 EXPECT_TRUE(tick.hasExternalCpu);
                 // The flags keep a value that was not sampled apart from a measured zero.
                 EXPECT_FALSE(tick.hasExternalGpu);
                 EXPECT_FALSE(tick.hasAvailableMemory);
                 EXPECT_EQ(tick.externalCpu, 12);
                 EXPECT_EQ(tick.processes.at("game (42)").cpuPercent, 7);
             }},
        {.label = "contributors by the larger of CPU and GPU p95; working set only last",
         .record =
             [&](Recording& r) {
                 // The sort keys are 10 for a, 30 for b, max(20, 5) = 20 for d and 0 for c. The
                 // 700 MiB of c do not lift it, as memory is reported but has no part in the
                 // ranking.
                 ticks(r, {{"Host.ProcessCPU.a", 10},
                           {"Host.ProcessGPU.b", 30},
                           {"Host.ProcessMemoryMiB.c", 700},
                           {"Host.ProcessCPU.d", 20},
                           {"Host.ProcessGPU.d", 5},
                           {"Host.ProcessMemoryMiB.d", 300}});
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.hostContributors.size(), 4u);
                 EXPECT_EQ(a.hostContributors[0].identity, "b");
                 EXPECT_EQ(a.hostContributors[1].identity, "d");
                 EXPECT_EQ(a.hostContributors[2].identity, "a");
                 EXPECT_EQ(a.hostContributors[3].identity, "c");
                 EXPECT_EQ(a.hostContributors[3].cpuP95, 0);
                 EXPECT_EQ(a.hostContributors[3].gpuP95, 0);
                 EXPECT_EQ(a.hostContributors[3].workingSetMax, 700);
                 EXPECT_EQ(a.hostContributors[1].gpuMax, 5);
                 EXPECT_EQ(a.hostContributors[1].workingSetMax, 300);
             }},
    });
}

// ---- Stage statistics, thread execution and draw hotspots ----

TEST(SummaryStages, RankingsPicksAndHotspots) {
    runTable({
        {.label = "a stage recorded as cpu and as wait: two entries of one name",
         .record =
             [](Recording& r) {
                 r.add(span("Renderer.Submit", Category::Cpu, ns(1), ns(3)));
                 r.add(span("Renderer.Submit", Category::Wait, ns(1), ns(5)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.rankedStatistics.size(), 2u);
                 // Ranked by p95 from the largest down: 5 ms of waiting before 3 ms of cpu time.
                 // The entries share their name, so the category is needed to tell them apart.
                 EXPECT_EQ(a.rankedStatistics[0].category, Category::Wait);
                 EXPECT_EQ(a.rankedStatistics[1].category, Category::Cpu);
                 EXPECT_EQ(a.rankedStatistics[1].name, "Renderer.Submit");
             }},
        {.label = "10 ms wall and 12 ms thread CPU: off-CPU 0",
         .record = [](Recording& r) { r.add(measured(span("State.FullSync", Category::Cpu, ns(1), ns(10)), ns(12))); },
         .expect =
             [](const SummaryAnalysis& a) {
                 const auto& execution = a.threadExecution.at("State.FullSync");
                 expectSeries(execution.wall, {10});
                 expectSeries(execution.onCpu, {12});
                 // Off-CPU time is wall time less CPU time, held at zero. The two clocks can
                 // disagree slightly, and 10 - 12 must not become a negative wait.
                 expectSeries(execution.offCpu, {0});
             }},
        {.label = "draw hotspots by name and shader hash; \"GPU.Draw.\" is one, \"GPU.Draw\" is not",
         .record =
             [](Recording& r) {
                 // The high half carries faces and the low half the shader hash. The first two
                 // draws share name and hash and merge into one hotspot of 2 + 3 = 5 ms and 6000
                 // faces; the third has another hash and stays apart.
                 r.add(span("GPU.Draw.Legacy", Category::Gpu, ns(1), ns(2), 0, 0, halves(3000, 0xABC)));
                 r.add(span("GPU.Draw.Legacy", Category::Gpu, ns(4), ns(3), 0, 0, halves(3000, 0xABC)));
                 r.add(span("GPU.Draw.Legacy", Category::Gpu, ns(8), ns(1), 0, 0, halves(10, 0xDEF)));
                 r.add(span("GPU.Draw.", Category::Gpu, ns(9), ns(1)));
                 r.add(span("GPU.Draw", Category::Gpu, ns(9), ns(1)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.drawHotspots.size(), 3u);
                 // The order of iteration comes from the map's key, name first and then hash, so
                 // the bare prefix precedes the longer name and 0xABC precedes 0xDEF.
                 auto hotspot = a.drawHotspots.begin();
                 EXPECT_EQ(hotspot->second.name, "GPU.Draw.");
                 ++hotspot;
                 EXPECT_EQ(hotspot->second.name, "GPU.Draw.Legacy");
                 EXPECT_EQ(hotspot->second.shaderHashLow, 0xABCu);
                 EXPECT_EQ(hotspot->second.samples, 2u);
                 EXPECT_EQ(hotspot->second.faces, 6000u);
                 EXPECT_NEAR(hotspot->second.total, 5, Close);
                 ++hotspot;
                 EXPECT_EQ(hotspot->second.shaderHashLow, 0xDEFu);
                 EXPECT_EQ(hotspot->second.samples, 1u);
             }},
        {.label = "only \"Present.DisplayVBlankInterval\" as pacing: no pacing pick",
         .record = [](Recording& r) { r.add(span("Present.DisplayVBlankInterval", Category::Pacing, ns(1), ns(16))); },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.pacingStatistics, nullptr); }},
        {.label = "the pacing pick passes over the observation series",
         .record =
             [](Recording& r) {
                 // The longest span, 16 ms, is an observation of the display and says nothing
                 // about time spent on pacing. The 9 ms wait is in another category. That leaves 2
                 // and 3 ms, and the larger is picked.
                 r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(1), ns(16)));
                 r.add(span("Present.ManualPacing", Category::Pacing, ns(1), ns(2)));
                 r.add(span("Present.SwapChainAcquire", Category::Pacing, ns(1), ns(3)));
                 r.add(span("Renderer.Wait", Category::Wait, ns(1), ns(9)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_NE(a.pacingStatistics, nullptr);
                 EXPECT_EQ(a.pacingStatistics->name, "Present.SwapChainAcquire");
             }},
        {.label = "\"GPU.Frame\" only in category cpu: no GPU frame pick",
         .record = [](Recording& r) { r.add(span("GPU.Frame", Category::Cpu, ns(1), ns(16))); },
         .expect = [](const SummaryAnalysis& a) { EXPECT_EQ(a.gpuFrameStatistics, nullptr); }},
        {.label = "\"GPU.Frame\" in gpu beside cpu: the gpu entry",
         .record =
             [](Recording& r) {
                 // The cpu entry is longer and ranks first, so a pick by name alone would return
                 // it. The category has to be part of the search.
                 r.add(span("GPU.Frame", Category::Cpu, ns(1), ns(16)));
                 r.add(span("GPU.Frame", Category::Gpu, ns(1), ns(6)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_NE(a.gpuFrameStatistics, nullptr);
                 EXPECT_EQ(a.gpuFrameStatistics->category, Category::Gpu);
                 expectSeries(a.gpuFrameStatistics->durations, {6});
             }},
        {.label = "a p95 tie: both stages ranked ahead of the lower one",
         .record =
             [](Recording& r) {
                 r.add(span("Stage.Low", Category::Cpu, ns(1), ns(1)));
                 r.add(spans("Stage.B", 2, ns(1), ns(10), ns(5), Category::Cpu));
                 r.add(spans("Stage.A", 2, ns(1), ns(10), ns(5), Category::Upload));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.rankedStatistics.size(), 3u);
                 // Compared as a set, because the order of two stages with equal p95 is not
                 // promised. Only their place ahead of the lower one is.
                 const std::set<std::string> top{a.rankedStatistics[0].name, a.rankedStatistics[1].name};
                 EXPECT_EQ(top, (std::set<std::string>{"Stage.A", "Stage.B"}));
                 EXPECT_EQ(a.rankedStatistics[2].name, "Stage.Low");
             }},
        {.label = "thread execution by off-CPU p95",
         .record =
             [](Recording& r) {
                 // Both stages take 10 ms of wall time and differ in what is left off the CPU, 1
                 // ms against 8 ms. The one that waits most comes first.
                 r.add(measured(span("Stage.Busy", Category::Cpu, ns(1), ns(10)), ns(9)));
                 r.add(measured(span("Stage.Blocked", Category::Cpu, ns(1), ns(10)), ns(2)));
             },
         .expect =
             [](const SummaryAnalysis& a) {
                 ASSERT_EQ(a.rankedThreadExecution.size(), 2u);
                 EXPECT_EQ(a.rankedThreadExecution[0]->name, "Stage.Blocked");
                 EXPECT_EQ(a.rankedThreadExecution[1]->name, "Stage.Busy");
             }},
    });
}

// ---- A large seeded recording ----

// Every name the intake knows, with the kinds it is read as.
constexpr const char* KnownNames[] = {
    "Present.Submitted",
    "Present.ActualScanoutInterval",
    "Present.DesktopOutputChangeInterval",
    "Present.DisplayVBlankInterval",
    "Present.EstimatedDisplayedFrameInterval",
    "Present.PresentWaitCompletionInterval",
    "Present.SwapChainImageReleaseObservationInterval",
    "FrameProduction.RuntimeVIInterval",
    "FrameProduction.RuntimeVIWakeDeadlineMiss",
    "Present.ManualPacingResult",
    "Workload.InterpolationBatch",
    "Workload.InterpolationDecision",
    "Workload.InterpolationReuseBlocked",
    "Present.InterpolationBlocked",
    "Present.PendingDepthChanged",
    "Host.Context.World",
    "Host.Context.Menu",
    "Workload.InterpolationCoverage",
    "Workload.InterpolationDynamicVertices",
    "Workload.InterpolationDynamicVertexCounts",
    "Present.Enqueued",
    "Present.Dequeued",
    "Workload.InterpolationSetPublished",
    "Present.InterpolationResolved",
    "Present.DiagnosticCaptureQueued",
    "Present.DiagnosticCaptuvaVureleted",
    "Host.DiagnosticCaptureContent",
    "State.FullSyncEarlyPresentDecision",
    "Present.CoalescedDuplicateWorkload",
    "Present.DisplayQueueUnderrun",
    "Present.FifoRateCalibrationObservation",
    "Present.FifoRateCalibrated",
    "Host.SystemCPUPercent",
    "Host.ExternalCPUPercent",
    "Host.ExternalGPUPercent",
    "Host.AvailableMemoryMiB",
    "Host.ProcessCPU.alpha",
    "Host.ProcessGPU.beta",
    "Host.ProcessMemoryMiB.gamma",
    "Workload.PresentationQueueHandoff",
    "Renderer.PresentationQueueWait",
    "GPU.Frame",
    "GPU.Draw.Legacy",
    "GPU.Draw.Fill",
    "State.FullSync",
    "Renderer.Frame",
    "Present.SwapChainAcquire",
    "Shader.Compile",
};

// Builds four threads of random events that mix valid and odd input. The seeded test counts its
// expectations from these same events and does not rest on particular values, so the odds used
// here can change as long as enough presents and each known name still turn up.
std::vector<std::vector<Event>> seededThreads(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // Gives 0 to n - 1, so n must not be zero. The slight bias of the remainder does not matter
    // here.
    const auto below = [&random](std::uint64_t n) { return random() % n; };
    std::vector<std::vector<Event>> threads(4);
    for (std::size_t i = 0; i < 6000; ++i) {
        Event event;
        // One event in six is a proper present, about 1000 of 6000. Drawing names evenly would
        // give far fewer that also have the right kind and category, and the window needs more
        // than 30.
        if (below(6) == 0) {
            event = instant("Present.Submitted", 0); // most presents are frame instants
        } else {
            const char* name = KnownNames[below(std::size(KnownNames))];
            // One named event in twenty gets a kind outside the enumeration and must be skipped by
            // the analysis. The others spread over the three real kinds, whether or not the kind
            // suits the name.
            const std::uint64_t kind = below(20);
            event = made(name, kind == 0 ? static_cast<EventKind>(3) : static_cast<EventKind>(kind % 3),
                         static_cast<Category>(below(9)), 0);
        }
        // Times fall on a grid of 50 microseconds over ten seconds, in no order. The grid is
        // coarse enough for two presents to share a time, which the submission count has to
        // handle.
        event.timestamp_ns = ns(1) + below(200'000) * 50'000;
        // At least one in eight has no length, to exercise the rule that empty durations reach no
        // list. Instants and counters receive a length too, which matters for the window check in
        // the test.
        event.duration_ns = below(8) == 0 ? 0 : below(40'000'000);
        event.correlation_id = below(50);
        event.argument0 = below(4) == 0 ? below(1u << 20) : below(6);
        // The rates include zero on both sides. The exclusive-or changes the lowest bits, so
        // target rates off the usual multiples also occur.
        event.argument1 = halves(below(4) * 30, below(4) * 60) ^ below(3);
        event.value = static_cast<double>(below(1000)) / 10;
        if (below(3) == 0) {
            event.thread_cpu_measured = true;
            // Drawn apart from the wall time and therefore often larger, which exercises the floor
            // of the off-CPU time.
            event.thread_cpu_duration_ns = below(40'000'000);
        }
        threads[below(threads.size())].push_back(event);
    }
    return threads;
}

template <typename T, typename Key>
bool sortedBy(const std::vector<T>& items, Key key, bool descending) {
    for (std::size_t i = 1; i < items.size(); ++i) {
        // Fails only on a neighbouring pair in the wrong order, so equal keys pass in both
        // directions. A list of one or no element counts as sorted.
        if (descending ? key(items[i - 1]) < key(items[i]) : key(items[i - 1]) > key(items[i])) {
            return false;
        }
    }
    return true;
}

TEST(SummaryAnalysisSeeded, EveryEventCountedOnceAndEveryListInOrder) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Recording recording(20, 10);
        const auto threads = seededThreads(seed);
        for (std::size_t t = 0; t < threads.size(); ++t) {
            // Each generated list goes to a buffer of its own, so the analysis has to merge four
            // unsorted sources.
            recording.add(threads[t], t);
        }
        const SummaryAnalysis& a = recording.analysis();

        // The raw events as the test reads them.
        std::map<std::pair<Category, std::string>, std::vector<double>> samples;
        std::map<std::string, std::size_t> durationsNamed;
        std::map<std::string, std::size_t> countersNamed;
        std::vector<std::uint64_t> presentTimes;
        std::vector<const Event*> all;
        for (const auto& thread : threads) {
            for (const Event& event : thread) {
                // The addresses stay valid because the thread lists are const and outlive the
                // vector. They point at the test's own events, not at those in the buffers.
                all.push_back(&event);
                const std::string name(XELU::eventName(event));
                // Repeats the intake's rules by hand: a duration needs a length, and a present
                // needs the right kind, category and name. An event of the unknown kind matches no
                // branch and is left out of the expectations.
                if (event.kind == EventKind::Duration && event.duration_ns != 0) {
                    samples[{event.category, name}].push_back(static_cast<double>(event.duration_ns) / 1e6);
                    ++durationsNamed[name];
                } else if (event.kind == EventKind::Counter) {
                    ++countersNamed[name];
                } else if (event.kind == EventKind::Instant && event.category == Category::Frame &&
                           name == "Present.Submitted") {
                    presentTimes.push_back(event.timestamp_ns);
                }
            }
        }

        // Every retained duration in exactly one statistics entry, whose
        // total is the sum of its samples.
        std::size_t statistics = 0;
        ASSERT_EQ(a.stageStatistics.size(), samples.size());
        for (const auto& [key, entry] : a.stageStatistics) {
            // Throws if the analysis has an entry that the raw events do not have. Together with
            // the equal sizes above this makes the two sets of keys the same.
            std::vector<double> expected = samples.at({entry.category, entry.name});
            std::vector<double> actual = entry.durations;
            std::sort(expected.begin(), expected.end());
            std::sort(actual.begin(), actual.end());
            // Sorted copies are compared, so the order of samples is left open. The values must be
            // equal to the last bit, which holds because both sides divide the same nanosecond
            // count.
            EXPECT_EQ(actual, expected) << entry.name;
            double sum = 0;
            for (const double value : entry.durations) {
                sum += value;
            }
            // The total may have been added up in another order or manner, so here a small
            // difference is allowed.
            EXPECT_NEAR(entry.total, sum, 1e-6) << entry.name;
            statistics += entry.durations.size();
        }
        std::size_t durations = 0;
        for (const auto& [name, count] : durationsNamed) {
            durations += count;
        }
        EXPECT_EQ(statistics, durations);
        EXPECT_EQ(a.durationEvents.size(), durations);
        EXPECT_EQ(a.rankedStatistics.size(), a.stageStatistics.size());
        for (const auto& [name, count] : countersNamed) {
            EXPECT_EQ(a.counterSeries.at(name).size(), count) << name;
        }

        // The window and each series' length from the raw events.
        std::sort(presentTimes.begin(), presentTimes.end());
        const std::size_t n = presentTimes.size();
        // Fatal because the indices 20 and kept - 1 below need more than the 20 presents of
        // warm-up and 10 of cool-down.
        ASSERT_GT(n, 30u);
        const std::size_t kept = n - 10;
        EXPECT_EQ(a.window.start, presentTimes[20]);
        EXPECT_EQ(a.window.end, presentTimes[kept - 1]);
        std::size_t submissions = 0;
        for (std::size_t i = 20; i < kept; ++i) {
            // Adds one for a real step and nothing for two presents of the same time. Starting at
            // 20 means the first step reaches back to present 19, the last of the warm-up.
            submissions += presentTimes[i - 1] < presentTimes[i];
        }
        EXPECT_EQ(a.submissionIntervals.size(), submissions);
        // The length an interval series should have after its own trimming. Of 50 events 10 are
        // cool-down and 20 warm-up, leaving 20. Of 25 the warm-up uses up the remaining 15, and
        // the two checks keep the unsigned subtraction from wrapping.
        const auto trimmed = [](std::size_t m) { return m <= 10 ? 0 : (m - 10) - std::min<std::size_t>(20, m - 10); };
        // The lookup creates a zero entry for a name that did not occur, so such a series is
        // expected to be empty. These series go by name whatever the category.
        EXPECT_EQ(a.scanoutIntervals.size(), trimmed(durationsNamed["Present.ActualScanoutInterval"]));
        EXPECT_EQ(a.desktopOutputIntervals.size(), trimmed(durationsNamed["Present.DesktopOutputChangeInterval"]));
        EXPECT_EQ(a.vblankIntervals.size(), trimmed(durationsNamed["Present.DisplayVBlankInterval"]));
        EXPECT_EQ(a.displayedFrameIntervals.size(), trimmed(durationsNamed["Present.EstimatedDisplayedFrameInterval"]));
        EXPECT_EQ(a.presentWaitIntervals.size(), trimmed(durationsNamed["Present.PresentWaitCompletionInterval"]));
        EXPECT_EQ(a.swapchainReleaseIntervals.size(),
                  trimmed(durationsNamed["Present.SwapChainImageReleaseObservationInterval"]));
        const auto inWindow = [&](const Event& e) {
            // The same closed overlap as in the series rows: an event counts if it ends at or
            // after the start and begins at or before the end.
            return e.timestamp_ns + e.duration_ns >= presentTimes[20] && e.timestamp_ns <= presentTimes[kept - 1];
        };
        std::size_t vi = 0;
        std::size_t wake = 0;
        std::size_t pacing = 0;
        for (const Event* event : all) {
            const std::string_view name = XELU::eventName(*event);
            if (event->kind == EventKind::Duration && event->duration_ns != 0 && inWindow(*event)) {
                vi += name == "FrameProduction.RuntimeVIInterval";
                wake += name == "FrameProduction.RuntimeVIWakeDeadlineMiss";
            }
            // Generated instants carry a length, and the overlap check includes it here as well.
            // An instant shortly before the window can therefore count, unlike those in the
            // tables, which have none.
            pacing += event->kind == EventKind::Instant && name == "Present.ManualPacingResult" && inWindow(*event);
        }
        EXPECT_EQ(a.runtimeVIIntervals.size(), vi);
        EXPECT_EQ(a.runtimeVIWakeMisses.size(), wake);
        EXPECT_EQ(a.manualPacingOvershoots.size(), pacing);
        // Each eligible batch gives one value to both series, so they can be read side by side.
        EXPECT_EQ(a.batchUtilization.size(), a.batchWallUtilization.size());

        // Every list refers to a retained event; every sorted list is sorted.
        std::set<const Event*> buffered;
        // Collects the addresses of the events as stored. A pointer to a copy or to an event of a
        // finished buffer would not be found in this set.
        for (const XELU::ThreadBuffer* buffer : recording.buffers()) {
            for (std::uint64_t i = 0; i < buffer->retainedCount; ++i) {
                buffered.insert(&buffer->retainedEvent(i));
            }
        }
        for (const Event* event : a.durationEvents) {
            ASSERT_TRUE(buffered.contains(event));
        }
        const auto byTime = [](const Event* e) { return e->timestamp_ns; };
        // These lists are used for trimming and for pairing neighbours, both of which rely on time
        // order. The duration list is not among them, as it keeps the order of the buffers.
        for (const XELU::EventList* list :
             {&a.presentSubmissions, &a.hostContextEvents, &a.scanoutIntervalEvents, &a.desktopOutputIntervalEvents,
              &a.vblankIntervalEvents, &a.displayedFrameIntervalEvents, &a.presentWaitIntervalEvents,
              &a.swapchainReleaseIntervalEvents, &a.interpolationBatchEvents, &a.reuseBlockedEvents,
              &a.presentBlockedEvents}) {
            EXPECT_TRUE(sortedBy(*list, byTime, false));
        }
        // An empty list would pass the sort check without showing anything, so this one is
        // required to have content.
        EXPECT_FALSE(a.interpolationBatchEvents.empty());
        // Works out the sorting key again from the samples, so the check does not depend on a
        // value stored beside them.
        EXPECT_TRUE(sortedBy(
            a.rankedStatistics, [](const XELU::Statistics& s) { return XELU::percentile(s.durations, 0.95); }, true));
        EXPECT_TRUE(sortedBy(
            a.rankedThreadExecution,
            [](const XELU::ThreadExecutionStatistics* s) { return XELU::percentile(s->offCpu, 0.95); }, true));
        EXPECT_TRUE(sortedBy(
            a.slowGpuTransactions, [](const XELU::GPUInterpolationTransaction& t) { return t.gpuMs; }, true));
        EXPECT_TRUE(sortedBy(
            a.presentationRegimes, [](const XELU::PresentationRegimeStatistics& r) { return r.firstTimestamp; },
            false));
        EXPECT_TRUE(sortedBy(
            a.hostContributors, [](const XELU::HostContributorSummary& c) { return std::max(c.cpuP95, c.gpuP95); },
            true));
        std::uint64_t regimeFrames = 0;
        for (const auto& regime : a.presentationRegimes) {
            regimeFrames += regime.frames;
        }
        // Each present belongs to exactly one regime, with those that have no batch gathered in
        // the one without rates. The sum covers warm-up and cool-down too, so it equals all
        // presents and not just the kept ones.
        EXPECT_EQ(regimeFrames, n);
        // Holds only if each known name was drawn at least once for each seed, which 6000 events
        // make practically certain. Events of the unknown kind count here, as names are counted
        // before the kind matters.
        EXPECT_EQ(a.eventNameCounts.size(), std::size(KnownNames));
    }
}

} // namespace summary_analysis_cases
