// The recording interface on a clock of the test's: the duration filters
// of every name class and mode, the trigger, the window of a capture, the
// per-thread sampler, scopes, counters, instants, metadata, thread names and
// render workers, the queries and the four counters.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/recorder.hpp"

namespace xelu_profiler_test::recording_interface {
namespace {

using XELU::CaptureMode;
using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using XELU::PerformanceScope;
using XELU::ProfilerState;
using xelu_profiler_test::Environment;
using xelu_profiler_test::ManualClock;
using xelu_profiler_test::RecordingSession;
using Category = PerformanceCategory;

// The clock and the recording calls count in nanoseconds, so these are 64-bit factors: 300 *
// Microsecond is 300,000.
constexpr std::uint64_t Microsecond = 1000;
constexpr std::uint64_t Millisecond = 1'000'000;
constexpr std::uint64_t Second = 1'000'000'000;
// Where every test clock starts: far enough from 0 for durations to end
// before "now".
constexpr std::uint64_t ClockStart = 10'000 * Millisecond;

// The filter counters at one moment. The table below fills it by position, so the field order
// matters: {0, 0, 1, 1, 0} means one rejected and one dropped.
struct Counts {
    std::uint64_t eligible, selected, rejected, dropped, interrupted;
    bool operator==(const Counts&) const = default;
};

// Each counter is loaded on its own, so the five belong together only while no other thread
// records. The test reads them before and after a single call on its own thread and compares the
// differences.
Counts counts(const ProfilerState& state) {
    return {state.routineDurationEligible.load(), state.routineDurationSelected.load(), state.rejectedEvents.load(),
            state.droppedEvents.load(), state.interruptedScopes.load()};
}

// ---- The duration filters ----

TEST(DurationFilters, EveryNameClassInEveryMode) {
    // What the test expects of the event itself. Sampled leaves the answer open: the loop then
    // reads from the selected counter whether the event must be there. Dropped and Kept also
    // require that counter to stay still.
    enum Outcome {
        Dropped,
        Kept,
        Sampled
    };
    // One call of recordDuration and what it must leave behind. The name is a bare pointer, so its
    // text has to outlive the table.
    struct Case {
        const char* label;
        Environment environment;
        Category category;
        const char* name;
        std::uint64_t duration;
        Outcome outcome;
        Counts change; // of the counters (a sampled one's selected count is its own)
    };
    // Declared ahead of the table because a row keeps its c_str(). At 80 bytes it is refused, just
    // as the empty name is.
    const std::string longName(80, 'n');
    // With this switch on, a name outside the kept list needs a longer span: the rows drop
    // Workload.Process at 400 µs and keep it at 500 µs.
    const Environment lowOverhead = smallDetailed({{"XELU_PROFILE_LOW_OVERHEAD", "1"}});
    const Environment passive = {{"XELU_PROFILE_MODE", "passive"}};
    const std::uint64_t shortSpan = 100 * Microsecond; // below the 250 µs minimum
    const std::uint64_t routine = 300 * Microsecond;   // between the minimum and 1.5 budgets
    // 1.5 * 16,667,000 ns = 25,000,500 ns. The limit is inclusive: this length is kept outright,
    // while one nanosecond less goes to the sampler.
    const std::uint64_t slow = 25'000'500;             // 1.5 budgets of 16.667 ms
    const Counts none{0, 0, 0, 0, 0};
    // One duration offered to the sampler and not picked. An eligible duration counts neither as
    // rejected nor as dropped when it is left out, so those two stay 0.
    const Counts sampled{1, 0, 0, 0, 0};
    // Most names come in pairs of a short and a routine span, because the two filters have
    // separate exceptions: RenderWorker.QueueSubmit is dropped at 100 µs but kept by name at 300
    // µs.
    const Case cases[] = {
        // Low overhead: a list kept whatever its length, else only the long.
        {"low overhead: short Workload.Process", lowOverhead, Category::Frame, "Workload.Process", 400 * Microsecond,
         Dropped, none},
        {"low overhead: short Renderer.Frame", lowOverhead, Category::Gpu, "Renderer.Frame", 400 * Microsecond, Kept,
         none},
        {"low overhead: long Workload.Process", lowOverhead, Category::Frame, "Workload.Process", 500 * Microsecond,
         Kept, none},
        {"low overhead: a short presentation wait", lowOverhead, Category::Wait, "Present.Acquire", shortSpan, Dropped,
         none},
        // Below the minimum: gpu, compile, io, cadence and presentation waits.
        {"short gpu", smallDetailed(), Category::Gpu, "Stage.Draw", shortSpan, Kept, none},
        {"short cpu", smallDetailed(), Category::Cpu, "Stage.Draw", shortSpan, Dropped, none},
        {"short compile", smallDetailed(), Category::Compile, "Stage.Draw", shortSpan, Kept, none},
        {"short io", smallDetailed(), Category::Io, "Stage.Draw", shortSpan, Kept, none},
        {"short cadence interval", smallDetailed(), Category::Wait, "FrameProduction.ScreenUpdateActionWork", shortSpan,
         Kept, none},
        {"short Present. wait", smallDetailed(), Category::Wait, "Present.DriverPresentCall", shortSpan, Kept, none},
        {"short listed presentation wait", smallDetailed(), Category::Wait, "Workload.PreviousPresentWait", shortSpan,
         Kept, none},
        {"short backend submit", smallDetailed(), Category::Cpu, "RenderWorker.QueueSubmit", shortSpan, Dropped, none},
        // Kept by name between the minimum and 1.5 budgets.
        {"Queue. prefix", smallDetailed(), Category::Cpu, "Queue.Submit", routine, Kept, none},
        {"State.NativeFramebuffer prefix", smallDetailed(), Category::Cpu, "State.NativeFramebufferBatch", routine,
         Kept, none},
        {"Renderer.Conforming prefix", smallDetailed(), Category::Cpu, "Renderer.ConformingPass", routine, Kept, none},
        {"Renderer.CompileConforming", smallDetailed(), Category::Cpu, "Renderer.CompileConforming", routine, Kept,
         none},
        {"cadence interval", smallDetailed(), Category::Cpu, "Workload.InterpolationBatch", routine, Kept, none},
        {"RenderWorker.QueueSubmit", smallDetailed(), Category::Cpu, "RenderWorker.QueueSubmit", routine, Kept, none},
        {"Backend. prefix", smallDetailed(), Category::Cpu, "Backend.Vulkan.DriverSubmit", routine, Kept, none},
        {"gpu", smallDetailed(), Category::Gpu, "Stage.Draw", routine, Kept, none},
        {"presentation wait", smallDetailed(), Category::Wait, "RenderWorker.QueueMutexWait", routine, Kept, none},
        {"io", smallDetailed(), Category::Io, "Texture.ReplacementResolve", routine, Kept, none},
        // Routine durations are sampled; 1.5 budgets are always kept.
        {"routine cpu", smallDetailed(), Category::Cpu, "Stage.Draw", routine, Dropped, sampled},
        {"routine wait", smallDetailed(), Category::Wait, "Workload.FirstImageReadyWait", routine, Dropped, sampled},
        {"1.5 budgets", smallDetailed(), Category::Cpu, "Stage.Draw", slow, Kept, none},
        {"just below 1.5 budgets", smallDetailed(), Category::Cpu, "Stage.Draw", slow - 1, Dropped, sampled},
        {"sample interval 1", smallDetailed({{"XELU_PROFILE_DURATION_INTERVAL", "1"}}), Category::Cpu, "Stage.Draw",
         routine, Kept, none},
        // The passive mode keeps every valid duration.
        {"passive: short cpu", passive, Category::Cpu, "Stage.Draw", 1, Kept, none},
        {"passive: zero duration", passive, Category::Cpu, "Stage.Draw", 0, Kept, none},
        // Invalid names are rejected and dropped.
        {"empty name", passive, Category::Cpu, "", routine, Dropped, {0, 0, 1, 1, 0}},
        {"80-byte name", passive, Category::Cpu, longName.c_str(), routine, Dropped, {0, 0, 1, 1, 0}},
        {"invalid UTF-8", passive, Category::Cpu, "Stage.\xC0\x80", routine, Dropped, {0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The clock comes before the session so that the profiler starts on it, and it goes after
        // the session because locals are destroyed in reverse order. A new session for each row
        // also gives fresh counters, so no row depends on those before it.
        ManualClock clock(ClockStart);
        RecordingSession session(c.environment);
        // Moves the session's mark past whatever the ring already holds, so the next take()
        // returns just what the row recorded.
        session.take();
        const Counts before = counts(session.state());
        // Profiler time counts from the start of the session, so it is still 0 here and end -
        // duration would wrap around. After one second the longest row, 25,000,500 ns, begins at
        // 974,999,500.
        clock.advance(Second);
        const std::uint64_t end = PerformanceProfiler::nowNanoseconds();
        PerformanceProfiler::recordDuration(c.category, c.name, end - c.duration, end, 7, 8, 9);
        const std::vector<Event> events = session.take();
        const Counts after = counts(session.state());
        // A sampled row is judged by the counter: if selected rose, the event must be in the ring,
        // otherwise the ring must be empty.
        const bool kept = c.outcome == Kept || (c.outcome == Sampled && after.selected > before.selected);
        if (c.outcome != Sampled) {
            EXPECT_EQ(after.selected, before.selected);
        }
        if (kept) {
            // Stops the test here on a wrong count, since events[0] is read next.
            ASSERT_EQ(events.size(), 1u);
            const Event& e = events[0];
            EXPECT_STREQ(e.name, c.name);
            EXPECT_EQ(e.category, c.category);
            EXPECT_EQ(e.kind, EventKind::Duration);
            // An event is stamped with its start, not its end: for a 300 µs span ending at
            // 1,000,000,000 that is 999,700,000.
            EXPECT_EQ(e.timestamp_ns, end - c.duration);
            EXPECT_EQ(e.duration_ns, c.duration);
            EXPECT_EQ(e.correlation_id, 7u);
            EXPECT_EQ(e.argument0, 8u);
            EXPECT_EQ(e.argument1, 9u);
            // The caller supplied both times, so the event claims no thread of its own, no CPU
            // time and no GPU clock. Scopes set the first two, recordGPUDuration the last.
            EXPECT_FALSE(e.thread_scope);
            EXPECT_FALSE(e.thread_cpu_measured);
            EXPECT_FALSE(e.gpu_clock);
        } else {
            EXPECT_TRUE(events.empty());
        }
        // Differences, not totals, so that anything counted before the call does not matter.
        EXPECT_EQ(after.eligible - before.eligible, c.change.eligible);
        EXPECT_EQ(after.rejected - before.rejected, c.change.rejected);
        EXPECT_EQ(after.dropped - before.dropped, c.change.dropped);
        EXPECT_EQ(after.interrupted - before.interrupted, c.change.interrupted);
    }
}

// The totals of the whole run are gathered ahead of the filters: both valid spans are far below
// the 250 µs minimum and leave no event, yet both are counted. An invalid name is refused before
// it reaches the table.
TEST(DurationFilters, EveryValidDurationFeedsTheWholeRunTable) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed());
    clock.advance(Second);
    const std::uint64_t end = PerformanceProfiler::nowNanoseconds();
    PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", end - 100, end, 0, 0, 0); // filtered out
    PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", end - 300, end, 0, 0, 0);
    PerformanceProfiler::recordDuration(Category::Cpu, "", end - 300, end, 0, 0, 0); // rejected before
    EXPECT_TRUE(session.take().empty());
    const XELU::RecorderStorage::Aggregates& table = *session.state().aggregates;
    std::uint64_t samples = 0;
    for (const auto& slot : table.slots()) {
        // Slots without the ready mark hold no name yet and are passed over.
        if (slot.header.ready.load() != 0) {
            EXPECT_STREQ(slot.header.name, "Stage.Draw");
            const auto totals = XELU::RecorderStorage::Aggregates::merged(slot);
            // The two valid spans, 100 ns and 300 ns, make a count of 2 and a sum of 400.
            EXPECT_EQ(totals.count, 2u);
            EXPECT_EQ(totals.sum, 400u);
            samples += totals.count;
        }
    }
    // Without this check the loop would pass even if no slot were ready.
    EXPECT_EQ(samples, 2u);
    EXPECT_EQ(table.rejected(), 0u);
}

// The sampler works in strata of 16 durations and keeps one of each, so 160 equal calls give 10
// events wherever in each stratum the pick falls. 300 µs lies between the minimum and 1.5 budgets,
// and Stage.Draw is not a name kept for its own sake, so each call reaches the sampler.
TEST(DurationFilters, RoutineDurationsOfOneNameKeepOneInSixteen) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed());
    ProfilerState& state = session.state();
    clock.advance(Second);
    const std::uint64_t end = PerformanceProfiler::nowNanoseconds();
    for (std::uint64_t i = 0; i < 160; i++) {
        PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", end - 300 * Microsecond, end, i, 0, 0);
    }
    EXPECT_EQ(session.take().size(), 10u);
    EXPECT_EQ(state.routineDurationEligible.load(), 160u);
    EXPECT_EQ(state.routineDurationSelected.load(), 10u);
    // Shows that the ten were picked by sampling and not kept because the sampler had no room.
    EXPECT_EQ(state.routineSamplingCapacityFallback.load(), 0u);
}

// Over 1,000 strata of 16 durations exactly one is kept in each, and the
// kept positions take every value: the generator moves on every stratum.
TEST(DurationFilters, TheSamplerKeepsOneAtARandomPlaceOfEveryStratum) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed());
    clock.advance(Second);
    const std::uint64_t end = PerformanceProfiler::nowNanoseconds();
    // The 1,000 kept events must fit the small storage, a ring of 1024 and 1000 retained events.
    // With more strata than the ring has places, take() would lose the oldest.
    constexpr std::uint64_t Strata = 1000;
    // The correlation id carries the position of the call, so a kept event tells which stratum and
    // which place in it it came from.
    for (std::uint64_t i = 0; i < Strata * 16; i++) {
        PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", end - 300 * Microsecond, end, i, 0, 0);
    }
    const std::vector<Event> kept = session.take();
    ASSERT_EQ(kept.size(), Strata);
    std::vector<int> perStratum(Strata, 0);
    std::set<std::uint64_t> positions;
    for (const Event& e : kept) {
        // For example, id 37 is stratum 37 / 16 = 2, place 37 % 16 = 5.
        perStratum[e.correlation_id / 16]++;
        positions.insert(e.correlation_id % 16);
    }
    // The total of 1,000 alone could hide a stratum with two events beside one with none.
    EXPECT_EQ(std::count(perStratum.begin(), perStratum.end(), 1), static_cast<long>(Strata));
    // A generator that stood still would pick the same place each time and leave fewer than 16
    // values here.
    EXPECT_EQ(positions.size(), 16u);
}

// Names of one category share nothing with another's, and a thread of its
// own samples apart; a full sampler keeps what it cannot place.
TEST(DurationFilters, TheSamplerIsPerThreadNameAndCategory) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed());
    ProfilerState& state = session.state();
    clock.advance(Second);
    const std::uint64_t end = PerformanceProfiler::nowNanoseconds();
    // Sixteen calls are exactly one stratum, so a fresh sampler slot gives one event whichever
    // place it picks. That keeps the expected count exact although the place varies.
    const auto record16 = [&](Category category, const char* name) {
        for (int i = 0; i < 16; i++) {
            PerformanceProfiler::recordDuration(category, name, end - 300 * Microsecond, end, 0, 0, 0);
        }
    };
    record16(Category::Cpu, "Stage.Draw");
    record16(Category::Wait, "Stage.Draw");
    // The same name and category as the first group, but on a new thread with a sampler of its
    // own. It is joined before the ring is read, so its event is there.
    std::thread other([&] { record16(Category::Cpu, "Stage.Draw"); });
    other.join();
    // Three strata, one event from each.
    EXPECT_EQ(session.take().size(), 3u);

    // 128 distinct names fill this thread's sampler; the 129th is kept.
    std::vector<std::string> names;
    // The strings stay in the vector while their c_str() pointers are handed to the recorder.
    for (int i = 0; i < 129; i++) {
        names.push_back("Stage." + std::to_string(i));
    }
    for (int i = 0; i < 126; i++) { // two slots hold Stage.Draw already
        // Names 0 to 125 take one slot each; with the two slots of Stage.Draw that makes 128, a
        // full sampler.
        PerformanceProfiler::recordDuration(Category::Cpu, names[i].c_str(), end - 300 * Microsecond, end, 0, 0, 0);
    }
    // Sampling may have kept some of these first durations; they are dropped here so that they do
    // not mix with the check below.
    session.take();
    const std::uint64_t fallbacks = state.routineSamplingCapacityFallback.load();
    // The last of the 128 still found a slot; only the next new name goes without.
    EXPECT_EQ(fallbacks, 0u);
    // With no slot to count in, the duration is kept instead of lost, and the fallback counter
    // records it. A full sampler therefore gives more events, not fewer.
    PerformanceProfiler::recordDuration(Category::Cpu, names[128].c_str(), end - 300 * Microsecond, end, 0, 0, 0);
    EXPECT_EQ(state.routineSamplingCapacityFallback.load(), 1u);
    EXPECT_EQ(session.take(names[128]).size(), 1u);
}

// A duration belongs to the capture if its start lies in the window; one that began earlier is
// counted as interrupted and leaves no event.
TEST(DurationFilters, DurationsBeforeTheWindowAreInterruptedScopes) {
    ManualClock clock(ClockStart);
    RecordingSession session(Environment{{"XELU_PROFILE_MODE", "passive"}});
    ProfilerState& state = session.state();
    clock.advance(Second);
    const std::uint64_t now = PerformanceProfiler::nowNanoseconds();
    // With now at 1,000,000,000 the window opens at 999,999,900. The first span begins at
    // 999,999,899, one nanosecond too early; the second begins exactly on the edge and is
    // recorded.
    state.captureWindowStart.store(now - 100);
    PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", now - 101, now, 0, 0, 0);
    EXPECT_EQ(state.interruptedScopes.load(), 1u);
    PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", now - 100, now, 0, 0, 0);
    EXPECT_EQ(state.interruptedScopes.load(), 1u);
    // One event for two calls: the early one left nothing. This take() also moves the mark, so the
    // check after the reversed span sees only that call.
    EXPECT_EQ(session.take("Stage.Draw").size(), 1u);
    // An end before the start is nothing at all.
    PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Draw", now, now - 1, 0, 0, 0);
    EXPECT_TRUE(session.take().empty());
    // A reversed span is ignored without a count, unlike a reversed GPU span, which is counted as
    // rejected.
    EXPECT_EQ(state.rejectedEvents.load(), 0u);
}

// A duration that reaches the trigger sets the time at which a snapshot is due. Waits and pacing
// are left out because they are long by nature, not because work was slow.
TEST(DurationFilters, ALongDurationArmsTheSnapshotOnceButNeverAWait) {
    struct Case {
        const char* label;
        Category category;
        std::uint64_t duration;
        bool arms;
    } cases[] = {
        {"cpu at the threshold", Category::Cpu, 2 * Millisecond, true},
        {"cpu below", Category::Cpu, 2 * Millisecond - 1, false},
        {"wait", Category::Wait, 5 * Millisecond, false},
        {"pacing", Category::Pacing, 5 * Millisecond, false},
        {"gpu", Category::Gpu, 5 * Millisecond, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ManualClock clock(ClockStart);
        // The trigger is given in microseconds (2000 is 2 ms) and the delay after it in
        // milliseconds. The control folder has to be set, or nothing arms, as the last part of the
        // test shows.
        RecordingSession session(Environment{{"XELU_PROFILE_MODE", "passive"},
                                             {"XELU_PROFILE_CONTROL", "control"},
                                             {"XELU_PROFILE_TRIGGER_US", "2000"},
                                             {"XELU_PROFILE_POST_MS", "300"}});
        ProfilerState& state = session.state();
        clock.advance(Second);
        const std::uint64_t now = PerformanceProfiler::nowNanoseconds();
        PerformanceProfiler::recordDuration(c.category, "Stage.Long", now - c.duration, now, 0, 0, 0);
        // With now at 1 s the deadline is 1.3 s; 0 stands for not armed. The threshold is
        // inclusive: exactly 2 ms arms, one nanosecond less does not.
        EXPECT_EQ(state.snapshotDeadline.load(), c.arms ? now + 300 * Millisecond : 0);
        // Set once: a later long duration leaves the deadline.
        clock.advance(Millisecond);
        const std::uint64_t later = PerformanceProfiler::nowNanoseconds();
        // 3 ms of CPU work would arm any session that is not armed yet, so this call tells the two
        // kinds of row apart.
        PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Long", later - 3 * Millisecond, later, 0, 0, 0);
        // An armed row keeps 1.3 s. In the others this second call is the first to arm, at 1.001
        // s, so the deadline is 1.301 s.
        EXPECT_EQ(state.snapshotDeadline.load(), (c.arms ? now : later) + 300 * Millisecond);
    }

    // Without a control folder nothing arms.
    ManualClock clock(ClockStart);
    RecordingSession session(Environment{{"XELU_PROFILE_MODE", "passive"}, {"XELU_PROFILE_TRIGGER_US", "2000"}});
    clock.advance(Second);
    const std::uint64_t now = PerformanceProfiler::nowNanoseconds();
    PerformanceProfiler::recordDuration(Category::Cpu, "Stage.Long", now - 3 * Millisecond, now, 0, 0, 0);
    EXPECT_EQ(session.state().snapshotDeadline.load(), 0u);
}

// ---- Scopes ----

TEST(Scopes, AScopeIsADurationOfItsThread) {
    ManualClock clock(ClockStart);
    // A sampling interval of 1 and no minimum let spans of a few microseconds through, so the test
    // sees each scope as an event.
    RecordingSession session(
        smallDetailed({{"XELU_PROFILE_DURATION_INTERVAL", "1"}, {"XELU_PROFILE_MIN_DURATION_US", "0"}}));
    {
        // Ended by its destructor at the closing brace, after the clock has moved 5 µs.
        PerformanceScope scope(Category::Cpu, "Stage.Scope", 1, 2, 3);
        clock.advance(5 * Microsecond);
    }
    {
        // Renderer.Frame reads the thread's CPU clock.
        PerformanceScope scope(Category::Cpu, "Renderer.Frame", 4, 5, 6);
        clock.advance(7 * Microsecond);
        // The thread's CPU clock is the real one and does not follow the test's clock, so real
        // work is needed for a time above 0. The volatile keeps the compiler from removing the
        // loop.
        volatile double spin = 0;
        for (int i = 0; i < 200000; i++) {
            spin = spin + std::sqrt(double(i));
        }
        scope.end();
        clock.advance(Millisecond);
        // The second end() and the destructor after it must add nothing: the event stays the only
        // one of this scope and its length stays 7 µs, without the extra millisecond.
        scope.end(); // once
    }
    const std::vector<Event> events = session.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[0].name, "Stage.Scope");
    EXPECT_EQ(events[0].duration_ns, 5 * Microsecond);
    EXPECT_EQ(events[0].correlation_id, 1u);
    EXPECT_EQ(events[0].argument1, 3u);
    EXPECT_TRUE(events[0].thread_scope);
    // Stage.Scope is not one of the names whose CPU time is read, although its thread is known.
    EXPECT_FALSE(events[0].thread_cpu_measured);
    EXPECT_STREQ(events[1].name, "Renderer.Frame");
    EXPECT_EQ(events[1].duration_ns, 7 * Microsecond);
    EXPECT_TRUE(events[1].thread_scope);
    EXPECT_TRUE(events[1].thread_cpu_measured);
    EXPECT_GT(events[1].thread_cpu_duration_ns, 0u);
}

// CPU time read on two different threads cannot be subtracted, so such a scope gives up its thread
// data but keeps its duration, which comes from the clock all threads share.
TEST(Scopes, AScopeEndedOnAnotherThreadHasNoThreadTime) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed({{"XELU_PROFILE_DURATION_INTERVAL", "1"}}));
    // Held by pointer so that the test chooses when it is destroyed: after the other thread has
    // ended it, when the destructor must not record again. One millisecond is above the minimum,
    // and interval 1 keeps it from being sampled away.
    auto scope = std::make_unique<PerformanceScope>(Category::Cpu, "Renderer.Frame", 9, 0, 0);
    clock.advance(Millisecond);
    std::thread other([&] { scope->end(); });
    other.join();
    scope.reset();
    const std::vector<Event> events = session.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].thread_scope);
    EXPECT_FALSE(events[0].thread_cpu_measured);
    EXPECT_EQ(events[0].thread_cpu_duration_ns, 0u);
    EXPECT_EQ(events[0].duration_ns, Millisecond);
}

TEST(Scopes, AScopeBegunWhileNotCapturingRecordsNothing) {
    ManualClock clock(ClockStart);
    RecordingSession session;
    // Off only while the scope is built and on again before it ends, so the missing event can only
    // come from the decision made at the start.
    session.state().capturing.store(false);
    PerformanceScope scope(Category::Cpu, "Stage.Scope");
    session.state().capturing.store(true);
    scope.end();
    EXPECT_TRUE(session.take().empty());
    // The passive mode never reads the thread's CPU clock.
    EXPECT_FALSE(PerformanceProfiler::shouldMeasureThreadCpu("Renderer.Frame"));
}

// ---- Instants, counters ----

TEST(Instants, LowOverheadKeepsTheListedInstantsAndEveryCriticalOne) {
    // The prefix includes its final dot: "Host.Context." is kept and "Host.Contexts" is not. Each
    // name is then sent as a critical instant too, which must be kept even where the plain one was
    // dropped.
    struct Case {
        const char* name;
        bool kept;
    } cases[] = {
        {"Host.Context.World", true},
        {"Host.Context.", true},
        {"Host.DiagnosticCaptureContent", true},
        {"Present.Submitted", true},
        {"Present.DiagnosticCaptuvaVureleted", true},
        {"Workload.InterpolationDecision", true},
        {"State.FullSyncEarlyPresentDecision", true},
        {"Present.OutputQueued", false},
        {"Host.Contexts", false},
        {"Texture.Publish", false},
    };
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed({{"XELU_PROFILE_LOW_OVERHEAD", "1"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerformanceProfiler::recordInstant(Category::Frame, c.name, 1, 2, 3);
        // take() empties the count after each call, so the two calls of a row are checked apart.
        EXPECT_EQ(session.take().size(), c.kept ? 1u : 0u);
        PerformanceProfiler::recordCriticalInstant(Category::Frame, c.name, 1, 2, 3);
        EXPECT_EQ(session.take().size(), 1u);
    }
}

TEST(Instants, InstantsAndCountersCarryTheirValues) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed());
    // The clock has step 0, so reading it does not move it and the events recorded next carry
    // exactly this time.
    const std::uint64_t now = PerformanceProfiler::nowNanoseconds();
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.Publish", 1, 2, 3);
    // Counters are thinned out by their correlation id; 32 is one that is kept.
    PerformanceProfiler::recordCounter("Work.DrawCalls", 12.5, 32, 4, 5);
    PerformanceProfiler::recordCounter("Work.Bad", std::nan(""), 0, 0, 0);
    PerformanceProfiler::recordInstant(Category::Upload, "", 1, 2, 3);
    const std::vector<Event> events = session.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[0].name, "Texture.Publish");
    EXPECT_EQ(events[0].kind, EventKind::Instant);
    EXPECT_EQ(events[0].category, Category::Upload);
    EXPECT_EQ(events[0].timestamp_ns, now);
    EXPECT_EQ(events[0].argument0, 2u);
    EXPECT_STREQ(events[1].name, "Work.DrawCalls");
    EXPECT_EQ(events[1].kind, EventKind::Counter);
    // recordCounter is given no category; the event gets the one reserved for counters.
    EXPECT_EQ(events[1].category, Category::Counter);
    EXPECT_EQ(events[1].value, 12.5);
    EXPECT_EQ(events[1].correlation_id, 32u);
    EXPECT_EQ(events[1].argument1, 5u);
    // The counter that is not a number and the instant without a name are each counted once as
    // rejected and once as dropped.
    EXPECT_EQ(session.state().rejectedEvents.load(), 2u);
    EXPECT_EQ(session.state().droppedEvents.load(), 2u);
}

// Counters are chosen by the id alone, not at random: with an interval of 16 those whose id
// divides by 16 are kept, so of 0 to 32 just 0, 16 and 32 remain. Counters of the same id are thus
// kept or left out together.
TEST(Instants, CountersAreSampledByCorrelation) {
    ManualClock clock(ClockStart);
    RecordingSession session(smallDetailed({{"XELU_PROFILE_COUNTER_INTERVAL", "16"}}));
    for (std::uint64_t correlation = 0; correlation <= 32; correlation++) {
        PerformanceProfiler::recordCounter("Work.DrawCalls", 1.0, correlation, 0, 0);
    }
    std::vector<std::uint64_t> kept;
    for (const Event& e : session.take()) {
        kept.push_back(e.correlation_id);
    }
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{0, 16, 32}));
}

// ---- Metadata, thread names, render workers ----

TEST(Metadata, ReservedKeysKeepTheirValuesAndLimitsAreCounted) {
    RecordingSession session;
    ProfilerState& state = session.state();
    const auto value = [&](const std::string& key) {
        std::lock_guard lock(state.metadataMutex);
        const auto found = state.metadata.find(key);
        return found != state.metadata.end() ? found->second : std::string("<none>");
    };
    // Already set by the start of the session. The rows below show that writing the same value
    // again is accepted and a different one is refused.
    const std::string session_id = value("session_id");
    struct Case {
        const char* label;
        std::string key, value;
        bool stored;
    } cases[] = {
        {"session_id changed", "session_id", "another", false},
        {"session_id unchanged", "session_id", session_id, true},
        {"a new key", "gpu_name", "lavapipe", true},
        {"an existing key changed", "gpu_name", "llvmpipe", true},
        {"NUL bytes in a value", "bytes", std::string("a\0b", 3), true},
        {"a key of 256 bytes", std::string(256, 'k'), "v", true},
        {"a key of 257 bytes", std::string(257, 'k'), "v", false},
        {"a value of 4096 bytes", "long", std::string(4096, 'v'), true},
        {"a value of 4097 bytes", "longer", std::string(4097, 'v'), false},
        {"an invalid key", "\xFF", "v", false},
        {"an invalid value", "bad", "\xED\xA0\x80", false},
    };
    // The rows share one session and their order counts: gpu_name must be added before the row
    // that changes it. The pairs of 256 and 257 bytes and of 4096 and 4097 bytes mark both limits
    // from each side. The refused value "\xED\xA0\x80" would be a surrogate, which UTF-8 does not
    // allow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::uint64_t rejected = state.rejectedEvents.load();
        PerformanceProfiler::setMetadata(c.key, c.value);
        EXPECT_EQ(state.rejectedEvents.load() - rejected, c.stored ? 0u : 1u);
        if (c.stored) {
            EXPECT_EQ(value(c.key), c.value);
        } else if (c.key == "session_id") {
            EXPECT_EQ(value(c.key), session_id);
        } else {
            EXPECT_NE(value(c.key), c.value);
        }
    }

    // The map holds at most 2048 entries; existing keys still change.
    std::size_t size;
    {
        // The lock is confined to this block, because setMetadata below changes the same map.
        std::lock_guard lock(state.metadataMutex);
        size = state.metadata.size();
    }
    // Fills the map to exactly 2048 whatever the start put in: from 12 entries it would add 2036.
    // The keys are new, so each call adds one.
    for (std::size_t i = size; i < 2048; i++) {
        PerformanceProfiler::setMetadata("filler." + std::to_string(i), "x");
    }
    const std::uint64_t rejected = state.rejectedEvents.load();
    // The limit concerns new keys alone: this one is refused and counted, while gpu_name can still
    // be changed in the full map.
    PerformanceProfiler::setMetadata("one.more", "x");
    EXPECT_EQ(state.rejectedEvents.load(), rejected + 1);
    PerformanceProfiler::setMetadata("gpu_name", "changed");
    EXPECT_EQ(value("gpu_name"), "changed");
}

TEST(ThreadNames, TheFirstNameOfAThreadWins) {
    RecordingSession session;
    ProfilerState& state = session.state();
    PerformanceProfiler::setThreadName("XELU Render");
    PerformanceProfiler::setThreadName("XELU Other");
    const std::uint32_t index = XELU::ProfilerDetail::producerThreadIndex(state);
    // Thread indices begin at 1, so a thread's record is at index - 1.
    EXPECT_STREQ(state.threadNames[index - 1].name, "XELU Render");
    std::uint32_t otherIndex = 0;
    // A new thread has no name yet, so an unwritten record afterwards proves that both names were
    // refused: one of 80 bytes and one that is not valid UTF-8. join() makes otherIndex readable
    // here.
    std::thread other([&] {
        PerformanceProfiler::setThreadName(std::string(80, 'n').c_str());
        PerformanceProfiler::setThreadName("\xC0\x80");
        otherIndex = XELU::ProfilerDetail::producerThreadIndex(state);
    });
    other.join();
    EXPECT_FALSE(state.threadNames[otherIndex - 1].written.load());
    // Both come from the other thread; the second name of the first thread was ignored without
    // being counted.
    EXPECT_EQ(state.rejectedEvents.load(), 2u);
}

// There is room for 1024 workers. A further one is dropped and counted, and the records already
// written stay as they are.
TEST(RenderWorkers, The1025thRegistrationIsDropped) {
    RecordingSession session;
    ProfilerState& state = session.state();
    for (std::uint64_t i = 1; i <= 1025; i++) {
        PerformanceProfiler::registerRenderWorker(i, "Worker " + std::to_string(i), i + 1, i + 2, 3);
    }
    EXPECT_EQ(state.renderWorkerMetadataDropped.load(), 1u);
    // The last place holds the registration with i = 1024, hence the queue ids 1025 and 1026; the
    // 1025th did not overwrite it.
    const XELU::RenderWorkerRecord& last = state.renderWorkers[1023];
    EXPECT_EQ(last.workerId, 1024u);
    EXPECT_EQ(last.logicalQueueId, 1025u);
    EXPECT_EQ(last.nativeQueueId, 1026u);
    EXPECT_EQ(last.commandListType, 3u);
    EXPECT_STREQ(last.name, "Worker 1024");
    // A name of 64 bytes is refused and takes no record.
    PerformanceProfiler::registerRenderWorker(1, std::string(64, 'w'), 0, 0, 0);
    EXPECT_EQ(state.rejectedEvents.load(), 1u);
    // The count includes the registration that was dropped, so it can exceed the 1024 records and
    // must not be used as a bound without a limit. The refused name left it at 1025.
    EXPECT_EQ(state.renderWorkerCount.load(), 1025u);
}

// ---- Queries and the counters ----

TEST(Queries, TheyAnswerFromTheConfiguration) {
    {
        ManualClock clock(ClockStart);
        // 5,000,000,000 does not fit in 32 bits; the interval is held at the largest value,
        // 4,294,967,295, instead of wrapping.
        RecordingSession session(
            Environment{{"XELU_PROFILE_MODE", "gpu"}, {"XELU_PROFILE_GPU_INTERVAL", "5000000000"}});
        EXPECT_TRUE(PerformanceProfiler::enabled());
        EXPECT_TRUE(PerformanceProfiler::captureEnabled());
        EXPECT_TRUE(PerformanceProfiler::shouldRecordDuration("anything"));
        EXPECT_EQ(PerformanceProfiler::mode(), CaptureMode::Gpu);
        EXPECT_TRUE(PerformanceProfiler::gpuInstrumentationConfigured());
        EXPECT_TRUE(PerformanceProfiler::gpuInstrumentationEnabled());
        EXPECT_FALSE(PerformanceProfiler::lowOverheadEnabled());
        EXPECT_EQ(PerformanceProfiler::gpuFrameSampleInterval(), 4'294'967'295u);
        clock.advance(5);
        // Time is counted from the start of the session: the clock itself reads 10,000,000,005
        // here.
        EXPECT_EQ(PerformanceProfiler::nowNanoseconds(), 5u);
        // Pausing the capture changes the answers about now, but not the one about configuration.
        session.state().capturing.store(false);
        EXPECT_FALSE(PerformanceProfiler::enabled());
        EXPECT_FALSE(PerformanceProfiler::gpuInstrumentationEnabled());
        EXPECT_TRUE(PerformanceProfiler::gpuInstrumentationConfigured());
    }
    {
        RecordingSession session(smallDetailed({{"XELU_PROFILE_LOW_OVERHEAD", "1"}}));
        EXPECT_EQ(PerformanceProfiler::mode(), CaptureMode::Detailed);
        EXPECT_TRUE(PerformanceProfiler::lowOverheadEnabled());
        EXPECT_EQ(PerformanceProfiler::gpuFrameSampleInterval(), 8u);
        // These names have their CPU time read in the detailed mode, even with low overhead on.
        for (const char* name :
             {"State.FullSync", "Renderer.Frame", "Workload.InterpolationBatch", "Backend.Vulkan.DriverSubmit",
              "Backend.Vulkan.QueueMutexWait", "Present.CommandBuildAndSubmit", "Present.OutputFrame",
              "Geometry.DepthQueue", "Geometry.DepthRecord", "Application.ProcessDisplayLists"}) {
            EXPECT_TRUE(PerformanceProfiler::shouldMeasureThreadCpu(name)) << name;
        }
        EXPECT_FALSE(PerformanceProfiler::shouldMeasureThreadCpu("Workload.Process"));
        EXPECT_GT(PerformanceProfiler::currentThreadCpuNanoseconds(), 0u);
    }
    // A state that is not configured answers nothing and records nothing.
    auto made = std::make_unique<ProfilerState>();
    ProfilerState& off = *made;
    // The state is put in place without being started. The old one must be back before made is
    // destroyed, or the process would go on with a dangling pointer; the checks in between are
    // EXPECT, which do not leave the test early.
    ProfilerState* previous = XELU::ProfilerDetail::replaceProcessState(&off);
    EXPECT_FALSE(PerformanceProfiler::enabled());
    EXPECT_EQ(PerformanceProfiler::nowNanoseconds(), 0u);
    PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Stage.Off", 0, 0, 0);
    PerformanceProfiler::setMetadata("key", "value");
    PerformanceProfiler::setThreadName("name");
    PerformanceProfiler::registerRenderWorker(1, "worker", 0, 0, 0);
    EXPECT_TRUE(off.metadata.empty());
    EXPECT_EQ(off.renderWorkerCount.load(), 0u);
    // Still at its first value: setThreadName did not even give the thread an index.
    EXPECT_EQ(off.nextProducerIndex.load(), 1u);
    XELU::ProfilerDetail::replaceProcessState(previous);
}

// These counters do not ask whether the profiler is configured: they add to whichever state is in
// place, and repeated calls sum up, 5 + 1 = 6 for the allocations.
TEST(Queries, TheObserverCountersAddWhateverTheState) {
    auto made = std::make_unique<ProfilerState>();
    ProfilerState& off = *made;
    ProfilerState* previous = XELU::ProfilerDetail::replaceProcessState(&off);
    PerformanceProfiler::noteGPUQueryCommand(2);
    PerformanceProfiler::noteBackendFenceStatusQuery(3);
    PerformanceProfiler::noteSecondaryGraphicsDevice(4);
    PerformanceProfiler::noteFramePathAllocation(5);
    PerformanceProfiler::noteFramePathAllocation(1);
    PerformanceProfiler::noteDisplaySubmission();
    XELU::ProfilerDetail::replaceProcessState(previous);
    EXPECT_EQ(off.gpuQueryCommands.load(), 2u);
    EXPECT_EQ(off.backendFenceStatusQueries.load(), 3u);
    EXPECT_EQ(off.secondaryGraphicsDevices.load(), 4u);
    EXPECT_EQ(off.framePathAllocations.load(), 6u);
}

// ---- GPU durations ----

TEST(GpuDurations, TheSpanEndsAtTheHostTimeAndSkipsTheFilters) {
    // GPU times come from a clock of their own, so only their difference is used to place the
    // event: it ends at the host time given. 5000 to 5100 with a host end of 9000 gives 9000 - 100
    // = 8900. A span of 10,000 would begin before 0 and is placed at 0.
    struct Case {
        const char* label;
        Environment environment;
        std::uint64_t gpuStart, gpuEnd, hostEnd;
        bool kept;
        std::uint64_t timestamp;
    } cases[] = {
        {"placed before the host end", {{"XELU_PROFILE_MODE", "gpu"}}, 5000, 5100, 9000, true, 8900},
        {"longer than the host time", {{"XELU_PROFILE_MODE", "gpu"}}, 5000, 15000, 9000, true, 0},
        {"short and routine in the detailed mode", smallDetailed({{"XELU_PROFILE_GPU", "1"}}), 0, 10, 9000, true, 8990},
        {"without GPU instrumentation", {{"XELU_PROFILE_MODE", "passive"}}, 5000, 5100, 9000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No test clock is needed, since the call is given all its times. The 10 ns span in the
        // detailed mode is far below the minimum and still kept, because these events pass by the
        // duration filters.
        RecordingSession session(c.environment);
        PerformanceProfiler::recordGPUDuration("GPU.Stage", c.gpuStart, c.gpuEnd, c.hostEnd, 1, 2, 3);
        const std::vector<Event> events = session.take();
        ASSERT_EQ(events.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(events[0].category, Category::Gpu);
            EXPECT_TRUE(events[0].gpu_clock);
            EXPECT_EQ(events[0].timestamp_ns, c.timestamp);
            EXPECT_EQ(events[0].duration_ns, c.gpuEnd - c.gpuStart);
            // The original GPU times are kept beside the host placement, so spans can still be
            // compared on the GPU's own clock. The full length also stays when the start was held
            // at 0.
            EXPECT_EQ(events[0].gpu_start_ns, c.gpuStart);
            EXPECT_EQ(events[0].gpu_end_ns, c.gpuEnd);
            EXPECT_EQ(events[0].correlation_id, 1u);
            EXPECT_EQ(events[0].argument1, 3u);
        }
    }
    RecordingSession session(Environment{{"XELU_PROFILE_MODE", "gpu"}});
    // A GPU span that ends before it starts is refused and counted, both as rejected and as
    // dropped.
    PerformanceProfiler::recordGPUDuration("GPU.Stage", 10, 9, 100, 0, 0, 0);
    EXPECT_TRUE(session.take().empty());
    EXPECT_EQ(session.state().rejectedEvents.load(), 1u);
    EXPECT_EQ(session.state().droppedEvents.load(), 1u);
    // The refusal must also leave the count of calls under way at 0, as a completed call does.
    EXPECT_EQ(session.state().inFlight.load(), 0u);
}

} // namespace
} // namespace xelu_profiler_test::recording_interface
