// A save state's pause of the guest clock and the timers, served by the
// timer thread.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"

namespace {

using namespace kavrun_test;
using kavrun::state::TimerPauseRecord;
using std::chrono::milliseconds;

// Exercises the handshake between a test thread and the timer thread over a shared
// TimerPauseRecord. A test posts the record and waits for ready; until it resumes the pause it may
// read the captured clock and timers and fill in the restored ones. end_pause then hands over the
// decision, waits for done and releases the checkpoint. The record's mutex guards the flags, and
// each wait on its condition variable gives up after five seconds.
void wait_until(TimerPauseRecord& pause, bool TimerPauseRecord::*flag) {
    std::unique_lock lock{pause.mutex};
    ASSERT_TRUE(pause.changed.wait_for(lock, std::chrono::seconds(5), [&] { return pause.*flag; }));
}

void end_pause(TimerPauseRecord& pause, bool commit) {
    {
        // commit and resume change under one lock, so a thread that sees resume also sees the
        // matching commit.
        std::lock_guard lock{pause.mutex};
        pause.commit = commit;
        pause.resume = true;
    }
    pause.changed.notify_all();
    wait_until(pause, &TimerPauseRecord::done);
    kavrun::state::release_timer_checkpoint();
}

using TimerPause = OsFixture;

TEST_F(TimerPause, AnUncommittedPauseStopsTheGuestClock) {
    in_own_process([this] {
        // The later expiry is armed first, so the expected capture order 0, 1 cannot be mere
        // arming order. Both expiries lie well beyond the 200 ms pause.
        arm(rdram(), 1, 2000 * ticks_per_ms, 'A');
        arm(rdram(), 0, 1000 * ticks_per_ms, 'B');
        auto pause = std::make_shared<TimerPauseRecord>();
        kavrun::state::post_timer_pause(pause);
        wait_until(*pause, &TimerPauseRecord::ready);
        EXPECT_FALSE(pause->error);
        EXPECT_EQ(pause->captured_timers, (std::vector<std::int32_t>{static_cast<std::int32_t>(timer_record(0)),
                                                                     static_cast<std::int32_t>(timer_record(1))}));
        std::this_thread::sleep_for(milliseconds(200));
        // Taken before the resume, while most is computed after both clock reads, so most bounds
        // any time the guest clock may have run. A clock that ran on through the sleep would be
        // about 200 ms over it.
        const auto resumed = std::chrono::steady_clock::now();
        end_pause(*pause, false);
        // The count is 32 bits wide; subtracting the low half of the captured count modulo 2^32
        // gives the right difference even across a wrap.
        const auto count = static_cast<std::uint32_t>(osGetCount() - static_cast<std::uint32_t>(pause->captured_count));
        const std::uint64_t time = osGetTime() - pause->captured_os_time;
        const std::uint64_t most = ticks_since(resumed);
        EXPECT_LE(count, most) << "the count went on during the pause";
        EXPECT_LE(time, most);
    });
}

TEST_F(TimerPause, ACommittedPauseInstallsTheRestoredClockAndTimers) {
    in_own_process([this] {
        kavrun::set_main_thread();
        osCreateMesgQueue(rdram(), static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<kavrun::PTR>(mesg_ring(0)), 4);
        arm(rdram(), 0, 60 * ticks_per_ms, 'A'); // dropped by the restore
        auto pause = std::make_shared<TimerPauseRecord>();
        kavrun::state::post_timer_pause(pause);
        wait_until(*pause, &TimerPauseRecord::ready);

        // Above 2^32, so the 32-bit count restarts at 705,032,704 while the timer's expiry needs
        // the full 64-bit value.
        const std::uint64_t restored_count = 5'000'000'000ull;
        auto* record = tolvak::guest_ptr<kavrun::OSTimer>(rdram(), timer_record(1));
        // The expiry is an absolute count, 20 ms after the restored clock, and not a delay.
        record->value = restored_count + 20 * ticks_per_ms;
        record->interval = 0;
        record->mq = static_cast<kavrun::PTR>(mesg_queue(0));
        record->msg = 'R';
        pause->restored_count = restored_count;
        pause->restored_os_time = 1000;
        // Timer 0 is left out of this list, which is what drops it on commit.
        pause->restored_timers = {static_cast<std::int32_t>(timer_record(1))};
        const auto resumed = std::chrono::steady_clock::now();
        end_pause(*pause, true);

        const auto count = static_cast<std::uint32_t>(osGetCount() - static_cast<std::uint32_t>(restored_count));
        const std::uint64_t time = osGetTime() - 1000;
        const std::uint64_t most = ticks_since(resumed);
        EXPECT_LE(count, most);
        EXPECT_LE(time, most);
        // The dropped timer's expiry lies long before the restored count, so
        // had it survived it would have fired first; a timer armed after the
        // restored one is the flush point that ends the check.
        EXPECT_EQ(poll_queue0(rdram(), milliseconds(5000)), static_cast<std::uint32_t>('R'))
            << "the timer armed before the restore fired";
        arm(rdram(), 2, ticks_per_ms, 'F');
        EXPECT_EQ(poll_queue0(rdram(), milliseconds(5000)), static_cast<std::uint32_t>('F'))
            << "the timer armed before the restore fired";
    });
}

TEST_F(TimerPause, NestedAndOwnerlessPausesAreRefused) {
    in_own_process([] {
        auto pause = std::make_shared<TimerPauseRecord>();
        kavrun::state::post_timer_pause(pause);
        try {
            kavrun::state::post_timer_pause(std::make_shared<TimerPauseRecord>());
            ADD_FAILURE() << "a second pause was accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Nested timer checkpoint");
        }
        wait_until(*pause, &TimerPauseRecord::ready);

        // A shutdown request that arrives during the pause ends the timer
        // thread once the pause is over.
        std::thread joiner{kavrun::join_timer_thread};
        std::this_thread::sleep_for(milliseconds(20));
        end_pause(*pause, false);
        joiner.join();
        EXPECT_FALSE(pause->error);
        try {
            kavrun::state::post_timer_pause(std::make_shared<TimerPauseRecord>());
            ADD_FAILURE() << "a pause was accepted without a timer thread";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Timer owner is not running");
        }
    });
}

} // namespace
