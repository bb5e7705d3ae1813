// The guest's clocks and libultra timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kavrun/ultra.hpp"

namespace kavrun {

// The guest count runs at 46,875,000 ticks per second of the monotonic clock
// since the program started: a step of the system clock moves neither the
// count nor any timer.
using clock = std::chrono::steady_clock;
inline constexpr std::uint64_t count_rate = 46'875'000;
inline constexpr std::uint64_t counts_per_ms = 46'875;

std::uint32_t get_speed_multiplier();
clock::time_point get_start();
std::chrono::nanoseconds time_since_start();
void sleep_milliseconds(std::uint32_t ms);
void sleep_until(const clock::time_point& t);

void init_timers(std::uint8_t* rdram);
void join_timer_thread();

namespace state {

// A save state's hold on the guest clock and the timers, shared by the
// requester and the timer thread. The timer thread applies every request
// posted before, records its state, sets `ready` and waits until `resume`;
// with `commit` it then installs the restored state, and finally sets `done`.
// Meanwhile the guest clock stands still. `mutex` guards every member.
struct TimerPauseRecord {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool resume = false;
    bool done = false;
    bool commit = false;
    std::exception_ptr error;

    std::uint64_t captured_count = 0;
    std::uint64_t captured_os_time = 0;
    std::vector<std::int32_t> captured_timers; // armed timers, next to fire first

    std::uint64_t restored_count = 0;
    std::uint64_t restored_os_time = 0;
    // Armed timers of the restored state; their records are read from guest
    // memory when the pause ends.
    std::vector<std::int32_t> restored_timers;
};

// Hands a pause to the timer thread. Throws std::logic_error "Timer owner is
// not running" when the timer thread is not serving (or the session is
// over) and "Nested timer checkpoint" while another pause is in use.
void post_timer_pause(std::shared_ptr<TimerPauseRecord> record);

// Ends the use that post_timer_pause began, once the record is done.
void release_timer_checkpoint();

// The guest clock and the active timers as a save state keeps them.
struct TimerState {
    std::uint64_t count = 0;           // the guest count
    std::uint64_t time = 0;            // the guest OS time: count less the osSetTime offset
    std::vector<std::uint32_t> timers; // guest addresses of the active timers, next to fire first

    bool operator==(const TimerState&) const = default;
};

// The timer thread parked for a save state for the life of the object: it
// has applied every request posted before, recorded its state and waits;
// the guest clock stands still. When the pause ends the thread goes on from
// the recorded state, or from the prepared one after commit.
class TimerPause {
public:
    // std::logic_error "Timer owner is not running" or "Nested timer
    // checkpoint", std::bad_alloc, or what the timer thread reported; after a
    // failure the timer thread runs on untouched.
    TimerPause();
    ~TimerPause();
    TimerPause(const TimerPause&) = delete;
    TimerPause& operator=(const TimerPause&) = delete;

    const TimerState& captured() const { return captured_; }
    // Checks a restored state against the RDRAM image that will be live with
    // it (8 MiB) and stages it; std::runtime_error on the first fault, and
    // then nothing new is staged.
    void prepare(const TimerState& state, std::span<const std::uint8_t> rdram);
    // The thread installs the staged state when the pause ends. Ends the
    // program without a staged state or on a second call.
    void commit() noexcept;

private:
    std::shared_ptr<TimerPauseRecord> record_;
    TimerState captured_;
    TimerState prepared_;
    bool staged_ = false;
    bool committed_ = false;
};

} // namespace state

} // namespace kavrun

extern "C" {
std::uint32_t osGetCount();
void osSetCount(std::uint32_t count);
std::uint64_t osGetTime();
void osSetTime(std::uint64_t time);
std::int32_t osSetTimer(std::uint8_t* rdram, kavrun::PTR timer, std::uint64_t countdown, std::uint64_t interval,
                        kavrun::PTR mq, kavrun::OSMesg msg);
std::int32_t osStopTimer(std::uint8_t* rdram, kavrun::PTR timer);
}
