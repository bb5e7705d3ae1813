// The runtime's graphics tasks (submitted, started, completed), its graphics
// actions timed on another clock, and its VI ticks, turned into
// frame-production events; and the C hooks through which the runtime's
// callbacks report them.
#include "xelu/profiler/performance_profiler.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include "recording_internal.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

using Category = PerformanceCategory;
using ProfilerDetail::recording;

// The phase is also written as the last argument of the Unobserved and Overload instants, so these
// values are part of the recorded data and renumbering them changes what a reader of a capture
// sees.
enum class TaskPhase : std::uint64_t {
    Submitted = 0,
    Started = 1,
    Completed = 2
};

// Runs `body` on the first call only (also when the profiler is off then).
template <typename Body>
void once(std::atomic<bool>& done, Body body) {
    // The relaxed load spares later calls the read-modify-write, and the exchange picks one winner
    // when several threads arrive together. The losers carry on at once, so they may get ahead of
    // the winner's body.
    if (!done.load(std::memory_order_relaxed) && !done.exchange(true, std::memory_order_acq_rel)) {
        body();
    }
}

const char* enabledWord(const ProfilerState& state) { return state.mode != CaptureMode::Off ? "1" : "0"; }

// Each task uses the slot at its number modulo GraphicsTaskSlots, guarded by that slot's busy
// flag. Submission fills the slot, the start adds its time and completion empties it, so the three
// calls for a task must come in that order with the same number and type. A boundary that finds no
// matching slot leaves an Unobserved instant instead of a duration.
void taskBoundary(std::uint64_t task, std::uint32_t type, TaskPhase phase) {
    ProfilerState& state = XELU::state();
    RuntimeEventState& runtime = state.runtimeEvents;
    // Done before the recording test, so that the producer is declared even if nothing is being
    // recorded. The enabled value is the mode at the first call and is not refreshed here.
    once(runtime.taskMetadataDone, [&] {
        PerformanceProfiler::setMetadata("producer.graphics_tasks.supported", "1");
        PerformanceProfiler::setMetadata("producer.graphics_tasks.enabled", enabledWord(state));
        PerformanceProfiler::setMetadata("graphics_task_completion_owner",
                                         "Velmora send_dl callback completed; not GPU retirement");
    });
    if (!recording(state)) {
        return;
    }
    const std::uint64_t now = ProfilerDetail::profilerNanoseconds(state);
    const std::uint64_t window = state.captureWindowStart.load(std::memory_order_relaxed);
    const auto phaseNumber = static_cast<std::uint64_t>(phase);
    const auto unobserved = [&] {
        PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Recorder.GraphicsTaskBoundaryUnobserved", task, type,
                                                   phaseNumber);
    };
    GraphicsTaskSlot& slot = runtime.tasks[task % GraphicsTaskSlots];
    // The flag is tried once and never waited for, so a runtime callback cannot stall on a slot.
    // On contention the boundary is dropped and reported as an overload. Each path beyond this
    // point has to store 0 again, or the slot stays busy and later tasks that map to it are
    // dropped as well.
    if (slot.busy.exchange(1, std::memory_order_acquire) != 0) {
        PerformanceProfiler::recordCriticalInstant(Category::Cpu, "Recorder.GraphicsTaskTrackingOverload", task, type,
                                                   phaseNumber);
        return;
    }
    // Number 0 marks an emptied slot, so it can never match. A submission from before the capture
    // window does not count either: with the window opening at 1000, a task submitted at 900 has
    // its start and completion reported as unobserved.
    const bool tracked = task != 0 && slot.taskId == task && slot.type == type && slot.submitted >= window;
    switch (phase) {
    case TaskPhase::Submitted: {
        // Worked out before the slot is overwritten. With N slots, tasks 3 and N + 3 share one; if
        // task 3 from this window is still there, the new task replaces it and the instant marks
        // the loss. A leftover from an earlier window is replaced silently.
        const bool taken = task == 0 || (slot.taskId != 0 && slot.submitted >= window);
        slot.taskId = task;
        slot.type = type;
        slot.submitted = now;
        slot.started = 0;
        // Released before the events are recorded, so other threads do not lose the slot to the
        // recording time. What follows uses only local values.
        slot.busy.store(0, std::memory_order_release);
        if (taken) {
            unobserved();
            return;
        }
        // The exchange gives each submission its own predecessor, even when two threads submit at
        // once. Zero means there is none, and a predecessor from before the window yields no
        // interval.
        const std::uint64_t previous = runtime.previousSubmission.exchange(now, std::memory_order_acq_rel);
        if (previous != 0 && window <= previous && previous < now) {
            PerformanceProfiler::recordDuration(Category::Wait, "FrameProduction.GuestGraphicsTaskInterval", previous,
                                                now, task, type, 0);
        }
        // Taking the completion and leaving 0 ties it to a single submission: after a completion
        // at 500, a submission at 700 records a wait of 200 ns, and one at 900 finds 0 and records
        // none.
        const std::uint64_t completion = runtime.previousCompletion.exchange(0, std::memory_order_acq_rel);
        if (completion != 0 && window <= completion && completion < now) {
            PerformanceProfiler::recordDuration(Category::Wait, "FrameProduction.GuestGraphicsWaitAfterCompletion",
                                                completion, now, task, type, 0);
        }
        PerformanceProfiler::recordCriticalInstant(Category::Frame, "FrameProduction.GraphicsTaskSubmitted", task, type,
                                                   0);
        return;
    }
    case TaskPhase::Started: {
        const std::uint64_t submitted = slot.submitted;
        // Read before the new time is stored, so that a repeated start is told apart from the
        // first and does not produce a second queue delay.
        const bool startedBefore = tracked && slot.started != 0;
        if (tracked) {
            slot.started = now;
        }
        slot.busy.store(0, std::memory_order_release);
        if (!tracked || startedBefore) {
            unobserved();
        } else if (submitted <= now) {
            PerformanceProfiler::recordDuration(Category::Wait, "FrameProduction.GraphicsActionQueueDelay", submitted,
                                                now, task, type, 0);
        }
        return;
    }
    case TaskPhase::Completed: {
        // Copied while the slot is held, since a new submission may reuse it right after the
        // release. Clearing the number is enough to make a second completion of the same task
        // untracked.
        const std::uint64_t started = slot.started;
        if (tracked) {
            slot.taskId = 0;
        }
        slot.busy.store(0, std::memory_order_release);
        // A start time of 0 means that the task was submitted but its start was not seen, which
        // leaves no span to measure.
        if (!tracked || started == 0) {
            unobserved();
            return;
        }
        if (now < started) {
            return;
        }
        PerformanceProfiler::recordCriticalInstant(Category::Frame, "FrameProduction.GraphicsTaskCompleted", task, type,
                                                   now - started);
        PerformanceProfiler::recordDuration(Category::Cpu, "FrameProduction.GraphicsTaskActionWork", started, now, task,
                                            type, 0);
        // Reached only by a task whose submission and start were both observed. The next
        // submission takes this time as the start of its wait.
        runtime.previousCompletion.store(now, std::memory_order_release);
        return;
    }
    }
}

} // namespace

void PerformanceProfiler::recordRuntimeGraphicsTaskSubmitted(std::uint64_t task, std::uint32_t type) {
    taskBoundary(task, type, TaskPhase::Submitted);
}

void PerformanceProfiler::recordRuntimeGraphicsTaskStarted(std::uint64_t task, std::uint32_t type) {
    taskBoundary(task, type, TaskPhase::Started);
}

void PerformanceProfiler::recordRuntimeGraphicsTaskCompleted(std::uint64_t task, std::uint32_t type) {
    taskBoundary(task, type, TaskPhase::Completed);
}

// The two times come from another clock, so only their difference is used, laid on the profiler's
// clock so that it ends now. Enqueued at 100 and dequeued at 350, with the profiler at 9000, gives
// a span from 8750 to 9000. A late call therefore shifts the span but keeps its length.
void PerformanceProfiler::recordRuntimeGraphicsActionDequeued(bool screenUpdate, std::uint64_t enqueued,
                                                              std::uint64_t dequeued, std::uint64_t action) {
    ProfilerState& state = XELU::state();
    if (!recording(state) || enqueued == 0 || enqueued >= dequeued) {
        return;
    }
    const std::uint64_t delay = dequeued - enqueued;
    const std::uint64_t now = ProfilerDetail::profilerNanoseconds(state);
    // The first test keeps the subtraction from wrapping below zero, and the second drops a span
    // that would begin before the capture window.
    if (now < delay || now - delay < state.captureWindowStart.load(std::memory_order_relaxed)) {
        return;
    }
    recordAcceptedDuration(Category::Wait,
                           screenUpdate ? "FrameProduction.ScreenUpdateActionQueueDelay"
                                        : "FrameProduction.GraphicsTaskActionQueueDelay",
                           now - delay, now, action, 0, 0, 0, false, false);
}

void PerformanceProfiler::recordRuntimeGraphicsActionCompleted(bool screenUpdate, std::uint64_t started,
                                                               std::uint64_t completed, std::uint64_t action) {
    ProfilerState& state = XELU::state();
    once(state.runtimeEvents.actionMetadataDone, [&] {
        setMetadata("producer.graphics_tasks.supported", "1");
        setMetadata("producer.graphics_tasks.enabled", enabledWord(state));
        setMetadata("runtime_action_alignment",
                    "Native-clock duration ending at observer callback; not a calibrated native timestamp");
        setMetadata("graphics_task_completion_owner",
                    "Host send_dl action returned; not GPU completion or guest simulation correctness");
    });
    if (!recording(state) || started == 0 || started >= completed) {
        return;
    }
    const std::uint64_t work = completed - started;
    const std::uint64_t now = ProfilerDetail::profilerNanoseconds(state);
    if (now < work || now - work < state.captureWindowStart.load(std::memory_order_relaxed)) {
        return;
    }
    recordAcceptedDuration(Category::Cpu,
                           screenUpdate ? "FrameProduction.ScreenUpdateActionWork"
                                        : "FrameProduction.GraphicsTaskActionWork",
                           now - work, now, action, 0, 0, 0, false, false);
    // A screen update leaves no task completion instant. For the others the action number stands
    // where taskBoundary puts the task, with type 0.
    if (!screenUpdate) {
        recordCriticalInstant(Category::Frame, "FrameProduction.GraphicsTaskCompleted", action, 0, work);
    }
}

// The deadline is compared directly with the profiler's time and is not realigned as the action
// times are, so it must already be on that clock.
void PerformanceProfiler::recordRuntimeVI(std::uint64_t deadline, std::uint64_t argument, bool latenessMeasured) {
    ProfilerState& state = XELU::state();
    RuntimeEventState& runtime = state.runtimeEvents;
    once(runtime.viMetadataDone, [&] {
        setMetadata("producer.runtime_vi.supported", "1");
        setMetadata("producer.runtime_vi.enabled", enabledWord(state));
        setMetadata("runtime_vi_owner", "Velmora host timer callback; guest consumption unobserved");
        setMetadata("runtime_vi_wake_lateness_measured", latenessMeasured ? "1" : "0");
    });
    if (!recording(state)) {
        // Forgets the last tick while recording is off, so that the first tick after a resume does
        // not record the pause as an interval.
        if (runtime.viPrevious.load(std::memory_order_relaxed) != 0) {
            runtime.viPrevious.store(0, std::memory_order_relaxed);
        }
        return;
    }
    const std::uint64_t now = ProfilerDetail::profilerNanoseconds(state);
    const std::uint64_t previous = runtime.viPrevious.exchange(now, std::memory_order_acq_rel);
    const std::uint64_t sequence = runtime.viSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    recordCriticalInstant(Category::Frame, "FrameProduction.RuntimeVI", sequence, argument,
                          latenessMeasured ? deadline : 0);
    if (previous != 0 && previous < now && previous >= state.captureWindowStart.load(std::memory_order_relaxed)) {
        recordAcceptedDuration(Category::Wait, "FrameProduction.RuntimeVIInterval", previous, now, sequence, 0, 0, 0,
                               false, false);
    }
    // This span ends at the same time as the interval above, which lets the summary merge the two
    // into one deadline when a tick shows up in both.
    if (latenessMeasured && deadline != 0 && now >= deadline) {
        recordAcceptedDuration(Category::Wait, "FrameProduction.RuntimeVIWakeDeadlineMiss", deadline, now, sequence,
                               argument, 0, 0, false, false);
    }
}

} // namespace XELU

extern "C" {

void xelu_profile_vi_tick() { XELU::PerformanceProfiler::recordRuntimeVI(0, 0, false); }

void xelu_profile_graphics_task_submitted(std::uint64_t sequence, std::uint32_t display_list) {
    XELU::PerformanceProfiler::recordRuntimeGraphicsTaskSubmitted(sequence, display_list);
}

void xelu_profile_graphics_task_started(std::uint64_t sequence, std::uint32_t display_list) {
    XELU::PerformanceProfiler::recordRuntimeGraphicsTaskStarted(sequence, display_list);
}

void xelu_profile_graphics_task_completed(std::uint64_t sequence, std::uint32_t display_list) {
    XELU::PerformanceProfiler::recordRuntimeGraphicsTaskCompleted(sequence, display_list);
}

} // extern "C"

#endif
