// The timers in save states, on the real timer thread: the guest clock held
// still by a pause and set by a restore, a restored timer firing at its
// deadline, the checks a restored state must pass and the pause's refusals.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"

namespace {

using namespace kavrun_test;
using kavrun::state::TimerPause;
using kavrun::state::TimerState;
using std::chrono::milliseconds;

void make_queue0(std::uint8_t* rdram) {
    kavrun::set_main_thread();
    osCreateMesgQueue(rdram, static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<kavrun::PTR>(mesg_ring(0)), 4);
}

std::uint64_t count_now() { return osGetCount(); }

// The low 32 bits of the count continue from `from`: at most `most` ticks on.
void expect_count_from(std::uint64_t from, std::uint64_t most) {
    const auto advanced = static_cast<std::uint32_t>(osGetCount() - static_cast<std::uint32_t>(from));
    EXPECT_LE(advanced, most) << "the count went on during the pause";
}

using TimerStateTest = OsFixture;

// Paused for two seconds without a restore, the guest clock goes on from
// where it stood when the pause began; the timers are still there.
TEST_F(TimerStateTest, AfterAPauseTheClockGoesOnFromWhereItStood) {
    in_own_process([this] {
        make_queue0(rdram());
        arm(rdram(), 0, 500 * ticks_per_ms, 'A');
        TimerState captured;
        std::chrono::steady_clock::time_point resumed;
        {
            TimerPause pause;
            captured = pause.captured();
            EXPECT_EQ(captured.timers, (std::vector<std::uint32_t>{timer_record(0)}));
            std::this_thread::sleep_for(milliseconds(2000));
            resumed = std::chrono::steady_clock::now();
        }
        expect_count_from(captured.count, ticks_since(resumed));
        const auto time = osGetTime() - captured.time;
        EXPECT_LE(time, ticks_since(resumed));
        EXPECT_EQ(poll_queue0(rdram(), milliseconds(5000)), static_cast<std::uint32_t>('A'));
    });
}

// A restore sets the count and the OS time and replaces the timers: the
// restored timer fires when the restored clock reaches its deadline, the one
// armed before never does.
TEST_F(TimerStateTest, ARestoredTimerFiresAtItsDeadlineOnTheRestoredClock) {
    in_own_process([this] {
        make_queue0(rdram());
        // Far enough off not to fire before the pause; past on the restored
        // clock, so that it would fire at once had it survived the restore.
        arm(rdram(), 0, 10'000 * ticks_per_ms, 'A');
        const std::uint64_t restored_count = 5'000'000'000ull;
        const std::uint64_t deadline = restored_count + 100 * ticks_per_ms;
        std::chrono::steady_clock::time_point resumed;
        {
            TimerPause pause;
            // The image that goes live: the timer record of the saved state.
            auto* record = tolvak::guest_ptr<kavrun::OSTimer>(rdram(), timer_record(1));
            record->value = deadline;
            record->interval = 0;
            record->mq = static_cast<kavrun::PTR>(mesg_queue(0));
            record->msg = 'R';
            pause.prepare({restored_count, 1000, {timer_record(1)}}, {rdram(), tolvak::rdram_size});
            pause.commit();
            resumed = std::chrono::steady_clock::now();
        }
        expect_count_from(restored_count, ticks_since(resumed));
        EXPECT_LE(osGetTime() - 1000, ticks_since(resumed));
        EXPECT_EQ(poll_queue0(rdram(), milliseconds(5000)), static_cast<std::uint32_t>('R'));
        EXPECT_GE(count_now() & 0xFFFFFFFFu, deadline & 0xFFFFFFFFu) << "fired before its deadline";
        // Timer 0's message never comes: a timer armed now fires alone.
        arm(rdram(), 2, ticks_per_ms, 'F');
        EXPECT_EQ(poll_queue0(rdram(), milliseconds(5000)), static_cast<std::uint32_t>('F'));
    });
}

// A pause ended without commit restores nothing, also after a prepare.
TEST_F(TimerStateTest, APauseWithoutCommitKeepsTheTimers) {
    in_own_process([this] {
        make_queue0(rdram());
        arm(rdram(), 0, 300 * ticks_per_ms, 'A');
        {
            TimerPause pause;
            pause.prepare({1, 1, {}}, {rdram(), tolvak::rdram_size});
        }
        EXPECT_EQ(poll_queue0(rdram(), milliseconds(5000)), static_cast<std::uint32_t>('A'));
        EXPECT_GT(count_now(), 1000u);
    });
}

TEST_F(TimerStateTest, PausesRefuseToNestAndEndWithTheTimerThread) {
    in_own_process([this] {
        make_queue0(rdram());
        {
            TimerPause pause;
            EXPECT_EQ(error_of([] { TimerPause second; }), "Nested timer checkpoint");
            EXPECT_EQ(pause.captured().timers.size(), 0u);
        }
        // The first ended cleanly: a new one is accepted.
        { TimerPause again; }
        kavrun::join_timer_thread();
        EXPECT_EQ(error_of([] { TimerPause late; }), "Timer owner is not running");
    });
}

// Every check of a restored state against the image that goes live with it.
TEST_F(TimerStateTest, PrepareRefusesEachFaultWithItsText) {
    in_own_process([this] {
        make_queue0(rdram());
        std::vector<std::uint8_t> image(tolvak::rdram_size);
        const std::uint64_t count = 1'000'000'000ull;
        constexpr std::uint64_t span = 9'223'372'036'854'775ull;
        // Timer records: address, value, interval, queue.
        const auto timer = [&](std::uint32_t address, std::uint64_t value, std::uint64_t interval,
                               std::uint32_t queue) {
            kavrun::OSTimer record{};
            record.value = value;
            record.interval = interval;
            record.mq = static_cast<kavrun::PTR>(queue);
            std::memcpy(image.data() + (address - 0x80000000u), &record, sizeof record);
        };
        timer(0x80200000, count + 10, 0, 0x80300000);
        timer(0x80200040, count - 10, 0, 0x80300000);
        timer(0x80200080, count + span, span, 0x80300000);
        timer(0x802000C0, count + span + 1, 0, 0x80300000);
        timer(0x80200100, count - span - 1, 0, 0x80300000);
        timer(0x80200140, count, span + 1, 0x80300000);
        timer(0x80200180, count, 0, 0x807FFFE8);
        timer(0x802001C0, count, 0, 0x807FFFEC);
        timer(0x80200200, count, 0, 0x7FFFFFF0);
        timer(0x807FFFE0, count, 0, 0x80300000);

        struct Case {
            const char* label;
            std::vector<std::uint32_t> timers;
            const char* error; // empty: accepted
        };
        const std::vector<Case> cases = {
            {"none", {}, ""},
            {"deadlines on both sides of the count", {0x80200000, 0x80200040}, ""},
            {"deadline and interval at the bound", {0x80200080}, ""},
            {"deadline one tick past the bound", {0x802000C0}, "Invalid save-state timer message or deadline"},
            {"deadline one tick before the bound", {0x80200100}, "Invalid save-state timer message or deadline"},
            {"interval past the bound", {0x80200140}, "Invalid save-state timer message or deadline"},
            {"queue at the end of RDRAM", {0x80200180}, ""},
            {"queue past the end", {0x802001C0}, "Invalid save-state timer message or deadline"},
            {"queue below RDRAM", {0x80200200}, "Invalid save-state timer message or deadline"},
            {"timer at the end of RDRAM", {0x807FFFE0}, ""},
            {"timer a multiple of 4, not 8", {0x80200004}, "Invalid save-state timer address"},
            {"timer past the end", {0x807FFFE8}, "Invalid save-state timer address"},
            {"timer below RDRAM", {0x7FFFFFF8}, "Invalid save-state timer address"},
            {"the same timer twice", {0x80200000, 0x80200040, 0x80200000}, "Duplicate save-state timer"},
            {"262,145 timers", std::vector<std::uint32_t>(262'145, 0x80200000), "Invalid save-state timer extent"},
        };
        TimerPause pause;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(error_of([&] { pause.prepare({count, 0, c.timers}, image); }), c.error);
        }
        EXPECT_EQ(error_of([&] {
                      pause.prepare({count, 0, {}}, {image.data(), image.size() - 1});
                  }),
                  "Invalid save-state timer extent");
    });
}

// Commit without a staged state, and a second commit, end the program; one
// commit after a prepare does not. Each runs in a process of its own with a
// timer thread of its own.
void commit_in_session(bool prepare, int commits) {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    if (!memory) {
        std::_Exit(3);
    }
    kavrun::init_timers(memory.rdram());
    TimerPause pause;
    if (prepare) {
        pause.prepare({1, 1, {}}, {memory.rdram(), tolvak::rdram_size});
    }
    for (int i = 0; i < commits; i++) {
        pause.commit();
    }
    std::_Exit(0);
}

TEST(TimerStateDeathTest, CommitWithoutPrepareOrTwiceEndsTheProgram) {
    EXPECT_EXIT(commit_in_session(false, 1), ::testing::ExitedWithCode(1), "committed");
    EXPECT_EXIT(commit_in_session(true, 2), ::testing::ExitedWithCode(1), "committed");
    EXPECT_EXIT(commit_in_session(true, 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
