/*
 * Derives the guest's tick count and OS time from the host clock and fires the game's timers from
 * one timer thread. Setting or stopping a timer posts an action; the timer thread applies it to
 * its own ordered set, sleeps until the earliest expiry or the next action, and sends the expired
 * timer's message. A save state pauses that thread through the same queue: TimerPause's
 * constructor waits for the captured state, and its destructor lets the thread go on with the old
 * state or a committed one. init_timers must run before a pause.
 */
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/timer.hpp"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "shutdown.hpp"

namespace kavrun {

namespace {

const clock::time_point start_time = clock::now();

// Read by every thread that reads the clocks.
std::atomic<std::uint64_t> guest_tick_offset{0};
// Guest count minus OS time. osSetTime changes this alone, so setting the time does not disturb
// the timers, which run on the count.
std::atomic<std::uint64_t> ostime_offset{0};

// Works in whole microseconds and drops the rest. At 46875 counts per millisecond, the figure used
// in micros_until, 2 ms is 2000 us, and 2000 * 46875 / 1000 gives 93750 ticks.
std::uint64_t duration_to_ticks(std::chrono::nanoseconds d) {
    std::int64_t us = d.count() / 1000;
    return (static_cast<std::uint64_t>(us) * counts_per_ms) / 1000;
}

std::uint64_t raw_time_now() { return duration_to_ticks(clock::now() - start_time); }

// The offset is what a pause changes, either to hide the time the pause took or to go on from a
// restored count.
std::uint64_t time_now() { return raw_time_now() + guest_tick_offset.load(std::memory_order_relaxed); }

// Microseconds from now until the guest count reaches ticks (negative when
// it has passed).
std::int64_t micros_until(std::uint64_t ticks) {
    // The unsigned difference is read as signed, so a count that has passed comes out negative
    // rather than huge.
    std::int64_t r = static_cast<std::int64_t>(ticks - time_now());
    // Whole milliseconds and the remainder are converted apart, so that a distant deadline cannot
    // overflow the product. For 70000 ticks that is 1 ms and 23125 ticks, or 1000 + 493 = 1493 us.
    return (r / 46875) * 1000 + ((r % 46875) * 1000) / 46875;
}

// The timer's fields as the game set them when it armed the timer. The
// timer thread orders and fires timers from this copy, never from the guest
// record, which the game may rewrite at any moment.
struct Armed {
    std::uint64_t interval;
    PTR mq;
    OSMesg msg;
};

struct AddTimerAction {
    PTR timer;
    // The expiry as an absolute guest count, not a delay.
    std::uint64_t value;
    Armed armed;
};
struct RemoveTimerAction {
    PTR timer;
};
struct ShutdownTimerAction {};
struct PauseTimerAction {
    // Shared by the pausing thread and the timer thread, so the record lives until both have let
    // go of it.
    std::shared_ptr<state::TimerPauseRecord> pause;
};
using TimerAction = std::variant<AddTimerAction, RemoveTimerAction, ShutdownTimerAction, PauseTimerAction>;

// The timer thread's actions. Its timed waits run on the monotonic clock: a
// wait measured against the system clock would end an hour late after the
// system clock went back an hour.
class ActionQueue {
public:
    void post(TimerAction action) {
        {
            std::lock_guard lock{mutex_};
            actions_.push_back(std::move(action));
        }
        posted_.notify_one();
    }
    bool try_take(TimerAction& action) {
        std::lock_guard lock{mutex_};
        return take_locked(action);
    }
    void take(TimerAction& action) {
        std::unique_lock lock{mutex_};
        posted_.wait(lock, [this] { return !actions_.empty(); });
        take_locked(action);
    }
    // Returns false when the deadline passes with an empty queue. An action that is already queued
    // is taken even if the deadline has passed.
    bool take_until(TimerAction& action, clock::time_point deadline) {
        std::unique_lock lock{mutex_};
        return posted_.wait_until(lock, deadline, [this] { return !actions_.empty(); }) && take_locked(action);
    }

private:
    // The caller must hold mutex_.
    bool take_locked(TimerAction& action) {
        if (actions_.empty()) {
            return false;
        }
        action = std::move(actions_.front());
        actions_.pop_front();
        return true;
    }
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<TimerAction> actions_;
};

struct {
    std::thread thread;
    ActionQueue action_queue;
} timer_context;

// Guards timer_checkpoint_open and makes testing it and posting a pause one step, so that no pause
// can enter the queue after the ending timer thread has drained it.
std::mutex timer_checkpoint_submission;
bool timer_checkpoint_open = false;
// Set from the post of a pause until that pause is over, which lets one pause be under way at a
// time.
std::atomic<bool> timer_checkpoint_in_use{false};

// The active timers: ordered by (expiry, guest address), keyed by the host's
// own copy of the expiry.
class ActiveTimers {
public:
    // Arming a timer again replaces its old entry, so an address appears at most once in both
    // containers.
    void add(PTR timer, std::uint64_t value, const Armed& armed) {
        remove(timer);
        order_.emplace(value, static_cast<std::uint32_t>(timer));
        timers_.emplace(static_cast<std::uint32_t>(timer), Entry{value, armed});
    }
    void remove(PTR timer) {
        auto it = timers_.find(static_cast<std::uint32_t>(timer));
        if (it != timers_.end()) {
            // The map supplies the expiry that is needed to find the set's entry. Both containers
            // must change together, or the set would keep a timer that can no longer be looked up.
            order_.erase({it->second.value, it->first});
            timers_.erase(it);
        }
    }
    bool empty() const { return order_.empty(); }
    bool contains(PTR timer) const { return timers_.count(static_cast<std::uint32_t>(timer)) != 0; }
    void clear() {
        order_.clear();
        timers_.clear();
    }
    std::vector<std::int32_t> in_order() const {
        std::vector<std::int32_t> timers;
        for (const auto& [value, address] : order_) {
            timers.push_back(static_cast<std::int32_t>(address));
        }
        return timers;
    }
    // Must not be called when no timer is armed; the timer thread tests empty() first.
    std::pair<std::uint64_t, PTR> first() const {
        auto [value, address] = *order_.begin();
        return {value, static_cast<PTR>(address)};
    }
    Armed armed(PTR timer) const { return timers_.at(static_cast<std::uint32_t>(timer)).armed; }

private:
    struct Entry {
        std::uint64_t value;
        Armed armed;
    };
    std::set<std::pair<std::uint64_t, std::uint32_t>> order_;
    std::map<std::uint32_t, Entry> timers_;
};

// The guest record's 64-bit expiry, written by the game's thread and by the
// timer thread when it re-arms a periodic timer.
std::atomic_ref<std::uint64_t> timer_value(std::uint8_t* rdram, PTR timer) {
    return std::atomic_ref<std::uint64_t>{tolvak::guest_ptr<OSTimer>(rdram, static_cast<std::uint32_t>(timer))->value};
}

// Answers a pause that will not be served. Both flags are raised, so that the poster gets past its
// wait for `ready` and its later wait for `done`, and finds the error.
void finish_pause(state::TimerPauseRecord& pause, std::exception_ptr error) {
    std::lock_guard lock{pause.mutex};
    if (error) {
        pause.error = error;
    }
    pause.ready = true;
    pause.done = true;
    pause.changed.notify_all();
}

// Declared ahead because serve_pause and apply_action call each other.
bool serve_pause(std::uint8_t* rdram, ActiveTimers& active, state::TimerPauseRecord& pause);

// Applies one action; false when the timer thread is to end.
bool apply_action(std::uint8_t* rdram, ActiveTimers& active, const TimerAction& action) {
    if (auto* add = std::get_if<AddTimerAction>(&action)) {
        active.add(add->timer, add->value, add->armed);
    } else if (auto* remove = std::get_if<RemoveTimerAction>(&action)) {
        active.remove(remove->timer);
    } else if (auto* pause = std::get_if<PauseTimerAction>(&action)) {
        return serve_pause(rdram, active, *pause->pause);
    } else {
        // The shutdown action is the one kind left here.
        return false;
    }
    return true;
}

// Re-reads an armed timer from its guest record (after a restore).
void arm_from_record(std::uint8_t* rdram, ActiveTimers& active, PTR timer) {
    const OSTimer* record = tolvak::guest_ptr<OSTimer>(rdram, static_cast<std::uint32_t>(timer));
    active.add(timer, timer_value(rdram, timer).load(std::memory_order_relaxed),
               Armed{record->interval, record->mq, record->msg});
}

// Holds the clock and the timers still for a save state; false when a
// shutdown request arrived meanwhile.
bool serve_pause(std::uint8_t* rdram, ActiveTimers& active, state::TimerPauseRecord& pause) {
    bool keep_running = true;
    std::unique_lock lock{pause.mutex};
    TimerAction action;
    // Actions still in the queue are applied first, so that a timer set or stopped just before the
    // pause is part of the captured state.
    while (timer_context.action_queue.try_take(action)) {
        if (auto* nested = std::get_if<PauseTimerAction>(&action)) {
            const auto error = std::make_exception_ptr(std::logic_error("Nested timer checkpoint"));
            // A second pause fails both. This one carries the error in its record and skips the
            // capture and the restore below, and the other is answered at once.
            pause.error = error;
            // The test keeps finish_pause from locking the mutex that this thread already holds.
            if (nested->pause.get() != &pause) {
                finish_pause(*nested->pause, error);
            }
        } else if (std::holds_alternative<ShutdownTimerAction>(action)) {
            // Remembered and not acted on yet, because the pausing thread still waits for `ready`
            // and `done`.
            keep_running = false;
        } else {
            apply_action(rdram, active, action);
        }
    }
    if (!pause.error) {
        pause.captured_timers = active.in_order();
        // The clock is read once and the OS time is derived from that count, so the two saved
        // values belong to the same moment.
        pause.captured_count = time_now();
        pause.captured_os_time = pause.captured_count - ostime_offset.load(std::memory_order_relaxed);
    }
    pause.ready = true;
    pause.changed.notify_all();
    // The timed wait is there for the exit flag, which is raised without a notification on this
    // condition variable.
    while (!pause.resume && !detail::exiting()) {
        pause.changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (!pause.error) {
        // Without a commit the captured values are put back, so the guest count goes on as if the
        // pause had taken no time.
        std::uint64_t count = pause.captured_count;
        std::uint64_t os_time = pause.captured_os_time;
        if (pause.commit) {
            active.clear();
            for (std::int32_t timer : pause.restored_timers) {
                if (!active.contains(timer)) {
                    arm_from_record(rdram, active, timer);
                }
            }
            count = pause.restored_count;
            os_time = pause.restored_os_time;
        }
        ostime_offset.store(count - os_time, std::memory_order_relaxed);
        // Makes the count go on from `count` now. If it stood at 1000 with a raw time of 400 and
        // the raw time is now 900, the offset falls from 600 to 100. A restored count below the
        // raw time wraps the subtraction, and the addition in time_now wraps it back.
        guest_tick_offset.store(count - raw_time_now(), std::memory_order_relaxed);
    }
    pause.done = true;
    pause.changed.notify_all();
    return keep_running;
}

void timer_thread(std::uint8_t* rdram) {
    set_native_thread_name("Timer Thread");
    set_native_thread_priority(ThreadPriority::VeryHigh);
    ActiveTimers active;
    auto& queue = timer_context.action_queue;

    while (true) {
        TimerAction action;
        bool running = true;
        // Queued actions are applied before any timer is looked at, so that a stop posted in time
        // keeps its timer from firing.
        while (running && queue.try_take(action)) {
            running = apply_action(rdram, active, action);
        }
        if (!running || detail::exiting()) {
            break;
        }
        // With no timer armed there is no deadline, and the thread sleeps until an action arrives.
        if (active.empty()) {
            queue.take(action);
            if (!apply_action(rdram, active, action) || detail::exiting()) {
                break;
            }
            continue;
        }
        auto [value, timer] = active.first();
        std::int64_t wait_us = micros_until(value);
        // An overdue timer is not waited for. An action ends the wait early and restarts the loop,
        // because it may bring an earlier expiry or remove this timer.
        if (wait_us > 0 && queue.take_until(action, clock::now() + std::chrono::microseconds(wait_us))) {
            if (!apply_action(rdram, active, action)) {
                break;
            }
            continue;
        }
        // Copied before the removal, which destroys the entry.
        Armed armed = active.armed(timer);
        active.remove(timer);
        if (!detail::exiting()) {
            enqueue_external_message(armed.mq, static_cast<std::int32_t>(armed.msg), false, true);
        }
        if (armed.interval != 0) {
            // The next expiry counts from now and not from the old one: with an interval of 100, a
            // timer due at 1000 but served at 1007 fires next at 1107. Periods missed during a
            // delay are dropped instead of firing in a burst.
            std::uint64_t next = time_now() + armed.interval;
            // The guest record is kept up to date because a restored save state arms its timers
            // from there.
            timer_value(rdram, timer).store(next, std::memory_order_relaxed);
            active.add(timer, next, armed);
        }
    }

    // Closes the queue to new pauses and answers those still in it, or their posters would wait
    // forever. Other leftover actions are dropped.
    std::lock_guard lock{timer_checkpoint_submission};
    timer_checkpoint_open = false;
    TimerAction stale;
    while (queue.try_take(stale)) {
        if (auto* pause = std::get_if<PauseTimerAction>(&stale)) {
            finish_pause(*pause->pause, std::make_exception_ptr(thread_terminated{}));
        }
    }
}

} // namespace

namespace state {

// Throws when the pause would get no answer, which is before init_timers, during the quit and
// after the timer thread has ended, and also while another pause is under way.
void post_timer_pause(std::shared_ptr<TimerPauseRecord> record) {
    std::lock_guard lock{timer_checkpoint_submission};
    if (!timer_checkpoint_open || detail::exiting()) {
        throw std::logic_error("Timer owner is not running");
    }
    if (timer_checkpoint_in_use.exchange(true)) {
        throw std::logic_error("Nested timer checkpoint");
    }
    timer_context.action_queue.post(PauseTimerAction{std::move(record)});
}

void release_timer_checkpoint() { timer_checkpoint_in_use.store(false); }

namespace {

// `flag` selects `ready` or `done`. Both are raised under the record's mutex, so a change between
// the test and the wait cannot be missed.
void wait_for(TimerPauseRecord& record, bool TimerPauseRecord::*flag) {
    std::unique_lock lock{record.mutex};
    record.changed.wait(lock, [&] { return record.*flag; });
}

void end_pause(TimerPauseRecord& record) {
    {
        std::lock_guard lock{record.mutex};
        record.resume = true;
    }
    record.changed.notify_all();
    // Waits until the timer thread has set the clocks, so that neither the caller nor another
    // pause goes on with the old offsets.
    wait_for(record, &TimerPauseRecord::done);
    release_timer_checkpoint();
}

constexpr std::size_t max_timers = 262'144;
// The farthest a timer's interval, or its deadline from the saved count, may
// reach: about 6.2 years of guest time.
constexpr std::uint64_t max_timer_span = 0x20C49BA5E353F7u;

} // namespace

TimerPause::TimerPause() : record_(std::make_shared<TimerPauseRecord>()) {
    post_timer_pause(record_);
    // Once `ready` is raised, the timer thread has filled the record and stands still until
    // `resume`, or the pause has failed.
    wait_for(*record_, &TimerPauseRecord::ready);
    std::exception_ptr error;
    {
        std::lock_guard lock{record_->mutex};
        error = record_->error;
        captured_.count = record_->captured_count;
        captured_.time = record_->captured_os_time;
        captured_.timers.assign(record_->captured_timers.begin(), record_->captured_timers.end());
    }
    if (error) {
        // The destructor does not run when the constructor throws, so the pause has to be ended
        // here or the timer thread would stay stopped.
        end_pause(*record_);
        std::rethrow_exception(error);
    }
}

TimerPause::~TimerPause() { end_pause(*record_); }

// Checks a saved timer list against its memory image and stages it for commit. The image must be
// in guest memory before the pause ends, since arm_from_record reads the timers from there.
void TimerPause::prepare(const TimerState& state, std::span<const std::uint8_t> rdram) {
    if (rdram.size() != tolvak::rdram_size || state.timers.size() > max_timers) {
        throw std::runtime_error("Invalid save-state timer extent");
    }
    // Sorted by expiry and then address as in ActiveTimers, so the staged list is in firing order
    // whatever the order of the input.
    std::set<std::pair<std::uint64_t, std::uint32_t>> order;
    std::set<std::uint32_t> seen;
    for (const std::uint32_t address : state.timers) {
        // The sum is 64 bits wide, since an address near 2^32 plus the record's size would wrap in
        // 32 bits and pass the check. The alignment to 8 is for the 64-bit atomic access in
        // timer_value.
        if (address < tolvak::guest_base_address || std::uint64_t{address} + sizeof(OSTimer) > tolvak::rdram_end ||
            address % 8 != 0) {
            throw std::runtime_error("Invalid save-state timer address");
        }
        // The record as the OS layer keeps it in guest memory.
        OSTimer timer;
        std::memcpy(&timer, rdram.data() + (address - tolvak::guest_base_address), sizeof timer);
        const auto queue = static_cast<std::uint32_t>(timer.mq);
        // The distance is taken in both directions, so an overdue timer is accepted within the
        // limit: a count of 1000 and an expiry of 900 give 100.
        const std::uint64_t distance =
            timer.value > state.count ? timer.value - state.count : state.count - timer.value;
        if (queue < tolvak::guest_base_address || std::uint64_t{queue} + 24 > tolvak::rdram_end ||
            timer.interval > max_timer_span || distance > max_timer_span) {
            throw std::runtime_error("Invalid save-state timer message or deadline");
        }
        if (!seen.insert(address).second) {
            throw std::runtime_error("Duplicate save-state timer");
        }
        order.emplace(timer.value, address);
    }
    // Built apart and moved in last, so that an exception on the way leaves the staged state as it
    // was.
    TimerState prepared{state.count, state.time, {}};
    for (const auto& [value, address] : order) {
        prepared.timers.push_back(address);
    }
    prepared_ = std::move(prepared);
    staged_ = true;
}

// Puts the staged state in the record but does not apply it; the timer thread does that when the
// destructor ends the pause.
void TimerPause::commit() noexcept {
    if (!staged_ || committed_) {
        error_handling::fatal("Timer pause committed without a prepared state or twice");
    }
    committed_ = true;
    std::lock_guard lock{record_->mutex};
    record_->restored_count = prepared_.count;
    record_->restored_os_time = prepared_.time;
    record_->restored_timers.assign(prepared_.timers.begin(), prepared_.timers.end());
    record_->commit = true;
}

} // namespace state

std::uint32_t get_speed_multiplier() { return 1; }

clock::time_point get_start() { return start_time; }

std::chrono::nanoseconds time_since_start() { return clock::now() - start_time; }

void sleep_milliseconds(std::uint32_t ms) {
    if (ms == 0) {
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns. nanosleep rejects a nanosecond part of a full second
    // or more.
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    timespec remaining{};
    // A signal ends nanosleep early and leaves the unslept time in `remaining`, which is slept
    // next.
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

void sleep_until(const clock::time_point& t) {
    // The clock is read again after each sleep, so a wake-up that comes too early leads to
    // another, shorter sleep.
    while (true) {
        auto left = t - clock::now();
        if (left <= clock::duration::zero()) {
            return;
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec request{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        nanosleep(&request, nullptr);
    }
}

void init_timers(std::uint8_t* rdram) {
    detail::watch_shutdown();
    // Held over both steps, so that a timer thread that ends at once closes the checkpoint after
    // it has been opened here and not before.
    std::lock_guard lock{timer_checkpoint_submission};
    timer_context.thread = std::thread{timer_thread, rdram};
    timer_checkpoint_open = true;
}

void join_timer_thread() {
    if (timer_context.thread.joinable()) {
        // The timer thread may be blocked with no timer armed and so no deadline; the exit flag
        // alone would not wake it, but this action does.
        timer_context.action_queue.post(ShutdownTimerAction{});
        timer_context.thread.join();
    }
}

} // namespace kavrun

using namespace kavrun;

// The low 32 bits wrap after about 91.6 seconds at 46875 counts per millisecond.
extern "C" std::uint32_t osGetCount() { return static_cast<std::uint32_t>(time_now()); }

extern "C" void osSetCount(std::uint32_t) {}

extern "C" std::uint64_t osGetTime() { return time_now() - ostime_offset.load(std::memory_order_relaxed); }

// With a count of 5000, setting the time to 2000 stores 3000, so osGetTime returns 2000 now and
// grows with the count.
extern "C" void osSetTime(std::uint64_t time) { ostime_offset.store(time_now() - time, std::memory_order_relaxed); }

extern "C" std::int32_t osSetTimer(std::uint8_t* rdram, PTR timer, std::uint64_t countdown, std::uint64_t interval,
                                   PTR mq, OSMesg msg) {
    OSTimer* t = tolvak::guest_ptr<OSTimer>(rdram, static_cast<std::uint32_t>(timer));
    // A countdown of 0 puts the first expiry one full interval away.
    std::uint64_t value = time_now() + (countdown != 0 ? countdown : interval);
    timer_value(rdram, timer).store(value, std::memory_order_relaxed);
    t->interval = interval;
    t->mq = mq;
    t->msg = msg;
    // The timer thread works from the values in this action, while the fields written to the
    // record above are there for a save state.
    timer_context.action_queue.post(AddTimerAction{timer, value, Armed{interval, mq, msg}});
    return 0;
}

extern "C" std::int32_t osStopTimer(std::uint8_t* rdram, PTR timer) {
    (void)rdram;
    // Takes effect when the timer thread reaches the action, so a message that is just being sent
    // may still arrive after this returns.
    timer_context.action_queue.post(RemoveTimerAction{timer});
    return 0;
}
