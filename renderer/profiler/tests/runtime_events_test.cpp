// The runtime's graphics tasks, graphics actions and VI ticks on a clock of
// the test's, through the recording calls and the C hooks.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace xelu_profiler_test::runtime_events {
namespace {

using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using XELU::ProfilerState;
using xelu_profiler_test::ManualClock;
using xelu_profiler_test::RecordingSession;
using Category = PerformanceCategory;

// Tables give times relative to this origin. The manual clock starts here and Runtime::at adds it,
// so a table time of 1'000'000 is a clock reading of 5'001'000'000, and an event stamped with the
// raw clock value would not match.
constexpr std::uint64_t Origin = 5'000'000'000;
constexpr std::uint64_t Microsecond = 1000;
constexpr std::uint64_t Millisecond = 1'000'000;

// One event as the tables write it.
struct Seen {
    // Held as a std::string, so the defaulted operator== compares the characters of the names.
    std::string name;
    Category category;
    EventKind kind;
    // The tables and seen() fill these by position. All five have the same type, so swapping two
    // of them in one place still compiles and only shows as a failed comparison.
    std::uint64_t timestamp, duration, correlation, argument0, argument1;
    bool operator==(const Seen&) const = default;
};

// GoogleTest prints a mismatch through this operator, which it finds because it stands in the
// namespace of Seen. The enums are cast to int, as scoped enums have no stream output of their
// own.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.name << " cat " << int(s.category) << " kind " << int(s.kind) << " at " << s.timestamp << " for "
               << s.duration << " (" << s.correlation << ", " << s.argument0 << ", " << s.argument1 << ")";
}

// Keeps the order of the events, so the comparison in run() also checks the order in which one
// call writes several events. A field that is not copied here is not compared.
std::vector<Seen> seen(const std::vector<Event>& events) {
    std::vector<Seen> out;
    for (const Event& e : events) {
        out.push_back(
            {e.name, e.category, e.kind, e.timestamp_ns, e.duration_ns, e.correlation_id, e.argument0, e.argument1});
    }
    return out;
}

// The fixed 0 is the duration: an instant that carries a measured time has it in a1, as the
// completed tasks below do.
Seen instant(const char* name, Category category, std::uint64_t at, std::uint64_t correlation, std::uint64_t a0,
             std::uint64_t a1) {
    return {name, category, EventKind::Instant, at, 0, correlation, a0, a1};
}

// Takes both ends and stores the length, so from 1'000'000 to 1'002'000 gives a duration of 2000.
// The subtraction is unsigned, so `to` must not lie before `from`.
Seen span(const char* name, Category category, std::uint64_t from, std::uint64_t to, std::uint64_t correlation,
          std::uint64_t a0, std::uint64_t a1) {
    return {name, category, EventKind::Duration, from, to - from, correlation, a0, a1};
}

// Written in place of the normal event when a call does not fit the state of its task slot. The
// phase tells which call it was: 0 submitted, 1 started, 2 completed, as the "task 0" case shows
// one after another.
Seen unobserved(std::uint64_t at, std::uint64_t task, std::uint64_t type, std::uint64_t phase) {
    return instant("Recorder.GraphicsTaskBoundaryUnobserved", Category::Cpu, at, task, type, phase);
}

// A passive recording whose profiler time is set by hand.
struct Runtime {
    // Declared before the session, so the clock already stands at Origin when the session is
    // constructed and still exists while the session is destroyed.
    ManualClock clock{Origin};
    RecordingSession session;

    // Profiler time t from now on.
    void at(std::uint64_t t) { clock.set(Origin + t); }
    ProfilerState& state() { return session.state(); }
    std::string metadata(const std::string& key) {
        // The value is copied into the returned string before the lock ends, so the caller holds
        // no reference into the map.
        std::lock_guard lock(state().metadataMutex);
        const auto found = state().metadata.find(key);
        return found != state().metadata.end() ? found->second : "<none>";
    }
};

// One row of a table: the steps act on a Runtime of their own, and expected lists the whole
// recording in order, so an extra event fails the case as much as a missing one.
struct Case {
    const char* label;
    // The lambdas capture the times of the test by reference. That works because run() calls them
    // before those locals go out of scope.
    std::function<void(Runtime&)> steps;
    std::vector<Seen> expected;
};

// The checks are EXPECTs, so a failed case does not keep the later ones from running.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Adds the label to each failure in this pass, as the two checks below share their line
        // numbers among all the cases.
        SCOPED_TRACE(c.label);
        // A new Runtime for each case, so task slots, VI numbers and the time of the last
        // submission start afresh. The VI cases rely on it: each expects its first tick to have
        // number 1.
        Runtime runtime;
        c.steps(runtime);
        EXPECT_EQ(seen(runtime.session.take()), c.expected);
        // A rejected event would be missing from the recording, so this tells an event that was
        // never written from one that was refused.
        EXPECT_EQ(runtime.state().rejectedEvents.load(), 0u);
    }
}

// Follows tasks through the slots that keep their submission and start times between calls. A call
// writes its normal events only when the slot fits it. Otherwise it writes a boundary or overload
// event, or nothing when the times do not fit.
TEST(RuntimeEvents, GraphicsTasks) {
    // The gaps differ so that the spans cannot be confused: 2 us from submission to start, 8 us
    // from start to completion and 10 us from completion to the next submission.
    const std::uint64_t t0 = Millisecond, t1 = Millisecond + 2 * Microsecond, t2 = Millisecond + 10 * Microsecond,
                        t3 = Millisecond + 20 * Microsecond;
    using P = PerformanceProfiler;
    const std::vector<Case> cases = {
        {"task 7 at 1.000, 1.002, 1.010 ms, then task 8",
         [&](Runtime& r) {
             r.at(t0);
             P::recordRuntimeGraphicsTaskSubmitted(7, 1);
             r.at(t1);
             P::recordRuntimeGraphicsTaskStarted(7, 1);
             r.at(t2);
             // Writes two events, the instant first. Its last argument is the work time, 1'010'000
             // - 1'002'000 = 8000 ns, the same length as the span that follows.
             P::recordRuntimeGraphicsTaskCompleted(7, 1);
             r.at(t3);
             // The next submission closes two spans, one from the last submission (t0 to t3, 20
             // us) and one from the last completion (t2 to t3, 10 us). Both carry the id of the
             // new task, 8, and come before its own instant.
             P::recordRuntimeGraphicsTaskSubmitted(8, 1);
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 7, 1, 0),
          span("FrameProduction.GraphicsActionQueueDelay", Category::Wait, t0, t1, 7, 1, 0),
          instant("FrameProduction.GraphicsTaskCompleted", Category::Frame, t2, 7, 1, 8000),
          span("FrameProduction.GraphicsTaskActionWork", Category::Cpu, t1, t2, 7, 1, 0),
          span("FrameProduction.GuestGraphicsTaskInterval", Category::Wait, t0, t3, 8, 1, 0),
          span("FrameProduction.GuestGraphicsWaitAfterCompletion", Category::Wait, t2, t3, 8, 1, 0),
          instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t3, 8, 1, 0)}},
        {"ids 256 apart share a slot",
         [&](Runtime& r) {
             r.at(t0);
             P::recordRuntimeGraphicsTaskSubmitted(7, 1);
             r.at(t1);
             // 263 is 7 + 256. Task 7 never completed and still occupies the slot, so this call
             // writes an unobserved boundary of phase 0, and neither a submitted instant nor an
             // interval since t0.
             P::recordRuntimeGraphicsTaskSubmitted(263, 1);
             P::recordRuntimeGraphicsTaskStarted(7, 1); // the slot holds 263 now
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 7, 1, 0), unobserved(t1, 263, 1, 0),
          unobserved(t1, 7, 1, 1)}},
        {"a task submitted before the window is absent",
         [&](Runtime& r) {
             r.at(t0);
             P::recordRuntimeGraphicsTaskSubmitted(7, 1);
             // Moves the start of the window to 1'002'000, after the submission of task 7 at
             // 1'000'000. The slot then counts as free, so task 263 gets its normal instant where
             // the case above got an unobserved boundary.
             r.state().captureWindowStart.store(t1);
             r.at(t2);
             P::recordRuntimeGraphicsTaskSubmitted(263, 1); // and no interval from before the window
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 7, 1, 0),
          instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t2, 263, 1, 0)}},
        {"task 0",
         [&](Runtime& r) {
             r.at(t0);
             // Id 0 is never tracked: all three calls report an unobserved boundary, although they
             // come in the right order.
             P::recordRuntimeGraphicsTaskSubmitted(0, 1);
             P::recordRuntimeGraphicsTaskStarted(0, 1);
             P::recordRuntimeGraphicsTaskCompleted(0, 1);
         },
         {unobserved(t0, 0, 1, 0), unobserved(t0, 0, 1, 1), unobserved(t0, 0, 1, 2)}},
        {"a second start, and a completion without a start",
         [&](Runtime& r) {
             r.at(t0);
             P::recordRuntimeGraphicsTaskSubmitted(7, 1);
             P::recordRuntimeGraphicsTaskStarted(7, 1);
             // The slot has its start already, so the repeat writes an unobserved boundary of
             // phase 1 and no second queue delay.
             P::recordRuntimeGraphicsTaskStarted(7, 1);
             // Submitted at the same time as task 7, so the interval between them has no length
             // and is left out. The queue delay of task 7 also has no length but is written.
             P::recordRuntimeGraphicsTaskSubmitted(9, 1);
             // Without a start there is no work time, so neither the completed instant nor the
             // work span is written. The slot is freed all the same, which is why the next call
             // finds nothing.
             P::recordRuntimeGraphicsTaskCompleted(9, 1);
             P::recordRuntimeGraphicsTaskCompleted(9, 1); // freed by the first
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 7, 1, 0),
          span("FrameProduction.GraphicsActionQueueDelay", Category::Wait, t0, t0, 7, 1, 0), unobserved(t0, 7, 1, 1),
          instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 9, 1, 0), unobserved(t0, 9, 1, 2),
          unobserved(t0, 9, 1, 2)}},
        {"another type in the slot",
         [&](Runtime& r) {
             r.at(t0);
             P::recordRuntimeGraphicsTaskSubmitted(7, 1);
             // A slot matches only when both id and type do. The boundary reports type 2, the one
             // passed in, and not the stored 1.
             P::recordRuntimeGraphicsTaskStarted(7, 2);
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 7, 1, 0), unobserved(t0, 7, 2, 1)}},
        {"a completion before its start",
         [&](Runtime& r) {
             r.at(t1);
             P::recordRuntimeGraphicsTaskSubmitted(7, 1);
             P::recordRuntimeGraphicsTaskStarted(7, 1);
             // Sets the clock back, so the completion at 1'000'000 precedes the start at
             // 1'002'000. The unsigned difference would wrap to a huge duration. The call writes
             // nothing at all, not even an unobserved boundary.
             r.at(t0);
             P::recordRuntimeGraphicsTaskCompleted(7, 1);
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t1, 7, 1, 0),
          span("FrameProduction.GraphicsActionQueueDelay", Category::Wait, t1, t1, 7, 1, 0)}},
        {"a busy slot",
         [&](Runtime& r) {
             r.at(t0);
             // Marks the slot as held, as if another call were in the middle of it. Id 263 maps to
             // index 263 - 256 = 7. The call below does not wait for the slot: it reports an
             // overload with its id, type and phase 2.
             r.state().runtimeEvents.tasks[7].busy.store(1);
             P::recordRuntimeGraphicsTaskCompleted(263, 4);
         },
         {instant("Recorder.GraphicsTaskTrackingOverload", Category::Cpu, t0, 263, 4, 2)}},
        {"through the C hooks",
         [&](Runtime& r) {
             r.at(t0);
             // The C functions take the same id and type and must yield the same events as the
             // first case, up to the completion.
             xelu_profile_graphics_task_submitted(5, 1);
             r.at(t1);
             xelu_profile_graphics_task_started(5, 1);
             r.at(t2);
             xelu_profile_graphics_task_completed(5, 1);
         },
         {instant("FrameProduction.GraphicsTaskSubmitted", Category::Frame, t0, 5, 1, 0),
          span("FrameProduction.GraphicsActionQueueDelay", Category::Wait, t0, t1, 5, 1, 0),
          instant("FrameProduction.GraphicsTaskCompleted", Category::Frame, t2, 5, 1, t2 - t1),
          span("FrameProduction.GraphicsTaskActionWork", Category::Cpu, t1, t2, 5, 1, 0)}},
    };
    run(cases);
}

// These calls pass a start and an end from another clock. Only the difference is used, and the
// span is laid so that it ends at the current profiler time. No slot is involved, so each call
// stands alone.
TEST(RuntimeEvents, GraphicsActionsEndNow) {
    const std::uint64_t now = 3 * Millisecond;
    using P = PerformanceProfiler;
    run({
        {"a screen update's queue delay",
         [&](Runtime& r) {
             r.at(now);
             // 600 - 100 = 500 ns, so the span runs from 2'999'500 to 3'000'000. The first
             // argument picks the event name: true for a screen update, false for a graphics task.
             P::recordRuntimeGraphicsActionDequeued(true, 100, 600, 5);
         },
         {span("FrameProduction.ScreenUpdateActionQueueDelay", Category::Wait, now - 500, now, 5, 0, 0)}},
        {"a graphics task's queue delay",
         [&](Runtime& r) {
             r.at(now);
             P::recordRuntimeGraphicsActionDequeued(false, 100, 600, 5);
         },
         {span("FrameProduction.GraphicsTaskActionQueueDelay", Category::Wait, now - 500, now, 5, 0, 0)}},
        {"no enqueue time, no order, or before the window",
         [&](Runtime& r) {
             r.at(now);
             // A start of 0 means that no time was taken, so 600 must not be read as a delay of
             // 600 ns. The next call has equal times, which gives no span either.
             P::recordRuntimeGraphicsActionDequeued(false, 0, 600, 5);
             P::recordRuntimeGraphicsActionDequeued(false, 600, 600, 5);
             // The length is now + 2 - 1 = 3'000'001, one more than now, so the start would fall
             // below zero and wrap.
             P::recordRuntimeGraphicsActionDequeued(false, 1, now + 2, 5); // longer than the profiler's time
             // The window now starts at 2'999'900, while a 500 ns span would start at 2'999'500.
             // It is dropped whole and not cut to the window, and the completion loses its instant
             // along with its span.
             r.state().captureWindowStart.store(now - 100);
             P::recordRuntimeGraphicsActionDequeued(false, 100, 600, 5);
             P::recordRuntimeGraphicsActionCompleted(false, 100, 600, 5);
         },
         {}},
        {"a graphics task's work",
         [&](Runtime& r) {
             r.at(now);
             // The span comes first here and the instant second, the reverse of the order in the
             // tracked tasks above. The instant carries the work time, 400 - 100 = 300.
             P::recordRuntimeGraphicsActionCompleted(false, 100, 400, 9);
         },
         {span("FrameProduction.GraphicsTaskActionWork", Category::Cpu, now - 300, now, 9, 0, 0),
          instant("FrameProduction.GraphicsTaskCompleted", Category::Frame, now, 9, 0, 300)}},
        {"a screen update's work",
         [&](Runtime& r) {
             r.at(now);
             // A screen update writes its work span but no completed instant. The two calls after
             // it, with a start of 0 and with equal times, write nothing.
             P::recordRuntimeGraphicsActionCompleted(true, 100, 400, 9);
             P::recordRuntimeGraphicsActionCompleted(true, 0, 400, 9);
             P::recordRuntimeGraphicsActionCompleted(true, 400, 400, 9);
         },
         {span("FrameProduction.ScreenUpdateActionWork", Category::Cpu, now - 300, now, 9, 0, 0)}},
    });
}

// Each recorded VI gets the next number as its correlation. An interval is added when the previous
// VI can be used, and a deadline miss when the wake was measured and came late.
TEST(RuntimeEvents, VIIntervalsAndLateness) {
    const std::uint64_t frame = 16'683'333;
    using P = PerformanceProfiler;
    run({
        {"the first VI, then the next",
         [&](Runtime& r) {
             r.at(Millisecond);
             // There is no earlier VI to measure from, so the first one gives only its instant.
             P::recordRuntimeVI(0, 0, false);
             r.at(Millisecond + frame);
             P::recordRuntimeVI(0, 0, false);
         },
         {instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 1, 0, 0),
          instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond + frame, 2, 0, 0),
          span("FrameProduction.RuntimeVIInterval", Category::Wait, Millisecond, Millisecond + frame, 2, 0, 0)}},
        {"a capture off and on again",
         [&](Runtime& r) {
             r.at(Millisecond);
             P::recordRuntimeVI(0, 0, false);
             // The VI that comes while capturing is off is neither written nor counted, so the
             // next one has number 2 and not 3. No interval is drawn across the gap.
             r.state().capturing.store(false);
             r.at(Millisecond + frame);
             P::recordRuntimeVI(0, 0, false);
             r.state().capturing.store(true);
             r.at(Millisecond + 2 * frame);
             P::recordRuntimeVI(0, 0, false);
         },
         {instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 1, 0, 0),
          instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond + 2 * frame, 2, 0, 0)}},
        {"an interval from before the window",
         [&](Runtime& r) {
             r.at(Millisecond);
             P::recordRuntimeVI(0, 0, false);
             // One nanosecond after the first VI, the smallest step that puts the start of the
             // interval outside the window. The second VI is still written and numbered 2.
             r.state().captureWindowStart.store(Millisecond + 1);
             r.at(Millisecond + frame);
             P::recordRuntimeVI(0, 0, false);
         },
         {instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 1, 0, 0),
          instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond + frame, 2, 0, 0)}},
        {"a measured wake past its deadline",
         [&](Runtime& r) {
             r.at(Millisecond);
             // The deadline is 999'300 and the wake 1'000'000, so the miss is a 700 ns span that
             // starts at the deadline. The instant carries 42 and the deadline as its arguments.
             P::recordRuntimeVI(Millisecond - 700, 42, true);
             P::recordRuntimeVI(Millisecond + 5, 43, true); // not yet due
             // The same late deadline, but not measured: there is no miss, and the instant has 0
             // in place of the deadline. The three VIs share one time, so no intervals appear
             // between them either.
             P::recordRuntimeVI(Millisecond - 700, 44, false);
         },
         {instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 1, 42, Millisecond - 700),
          span("FrameProduction.RuntimeVIWakeDeadlineMiss", Category::Wait, Millisecond - 700, Millisecond, 1, 42, 0),
          instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 2, 43, Millisecond + 5),
          instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 3, 44, 0)}},
        {"the VI hook passes 0, 0 and false",
         [&](Runtime& r) {
             r.at(Millisecond);
             xelu_profile_vi_tick();
             r.at(Millisecond + frame);
             xelu_profile_vi_tick();
             // Read inside the steps, as the Runtime of the case is gone once run() moves on.
             EXPECT_EQ(r.metadata("runtime_vi_wake_lateness_measured"), "0");
         },
         {instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond, 1, 0, 0),
          instant("FrameProduction.RuntimeVI", Category::Frame, Millisecond + frame, 2, 0, 0),
          span("FrameProduction.RuntimeVIInterval", Category::Wait, Millisecond, Millisecond + frame, 2, 0, 0)}},
    });
}

// Each kind of call writes its block of metadata once. The calls alternate here to show which keys
// a later call may still change.
TEST(RuntimeEvents, TheFirstCallOfEachKindSetsItsMetadata) {
    Runtime r;
    PerformanceProfiler::recordRuntimeVI(0, 0, true);
    PerformanceProfiler::recordRuntimeVI(0, 0, false); // once
    EXPECT_EQ(r.metadata("producer.runtime_vi.supported"), "1");
    EXPECT_EQ(r.metadata("producer.runtime_vi.enabled"), "1");
    EXPECT_EQ(r.metadata("runtime_vi_owner"), "Velmora host timer callback; guest consumption unobserved");
    // Still "1" from the first call, although the second passed false.
    EXPECT_EQ(r.metadata("runtime_vi_wake_lateness_measured"), "1");

    // A start without a submission is enough to set the block of the tasks. The key of the actions
    // is still missing below, so the two blocks are set apart from each other.
    PerformanceProfiler::recordRuntimeGraphicsTaskStarted(3, 1);
    EXPECT_EQ(r.metadata("producer.graphics_tasks.supported"), "1");
    EXPECT_EQ(r.metadata("producer.graphics_tasks.enabled"), "1");
    EXPECT_EQ(r.metadata("graphics_task_completion_owner"), "Velmora send_dl callback completed; not GPU retirement");
    EXPECT_EQ(r.metadata("runtime_action_alignment"), "<none>");

    // The action's block comes on its first call, while not capturing too;
    // the last writer of the owner wins.
    r.state().capturing.store(false);
    PerformanceProfiler::recordRuntimeGraphicsActionCompleted(false, 1, 2, 3);
    EXPECT_EQ(r.metadata("runtime_action_alignment"),
              "Native-clock duration ending at observer callback; not a calibrated native timestamp");
    EXPECT_EQ(r.metadata("graphics_task_completion_owner"),
              "Host send_dl action returned; not GPU completion or guest simulation correctness");
    // The tasks set their block at the start call above, so this call does not write their owner
    // text again and that of the action stays.
    PerformanceProfiler::recordRuntimeGraphicsTaskSubmitted(3, 1);
    EXPECT_EQ(r.metadata("graphics_task_completion_owner"),
              "Host send_dl action returned; not GPU completion or guest simulation correctness");
}

} // namespace
} // namespace xelu_profiler_test::runtime_events
