/*
 * Checks the clock, sleep, sample ring and thread helpers against what the system itself reports:
 * steady_clock, the nice value and the pthread name. Time checks pair firm lower bounds with
 * generous upper ones, since a sleep may end late on a busy machine. Bodies that change a thread's
 * priority or name run on a short-lived thread that is joined at once, so the test runner's own
 * thread keeps its settings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "xelu/common/elapsed_timer.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/thread.hpp"
#include "xelu/common/timer.hpp"

namespace {

using XELU::ElapsedTimer;
using XELU::ProfilingTimer;
using XELU::Thread;
using XELU::Timer;

// Nanoseconds since the steady clock's epoch. The tests compare these directly with
// Timer::current, so both must share clock and unit.
uint64_t steadyNow() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

TEST(TimerTest, ClockAndMicrosecondDifferences) {
    const uint64_t before = steadyNow();
    const uint64_t now = Timer::current();
    // The reading is held between two taken straight from the steady clock, which does not run
    // backwards.
    EXPECT_GE(now, before);
    EXPECT_LE(now, steadyNow());

    // Whole microseconds, cut toward zero: 1999 ns gives 1 and 999 ns gives 0. With the ends
    // swapped, -1999 ns gives -1, so the unsigned difference has to become signed before the
    // division.
    const struct {
        uint64_t start, end;
        int64_t micros;
    } cases[] = {
        {1000, 2999, 1}, {0, 999, 0}, {5, 1005, 1}, {0, 2'000'000'000, 2'000'000}, {2999, 1000, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Timer::deltaMicroseconds(c.start, c.end), c.micros) << c.start << " to " << c.end;
    }
}

TEST(TimerTest, PreciseSleepReachesTheDeadline) {
    Timer::initialize();
    // A deadline in the past returns at once; near ones are reached, not
    // overshot by much (loose bounds: the machine is shared).
    const uint64_t past = Timer::current() - 1'000'000;
    uint64_t start = Timer::current();
    Timer::preciseSleepUntil(past);
    EXPECT_LT(Timer::current() - start, 20'000'000u);

    // Waits of 50 microseconds, 3 ms and 12 ms, from far below a scheduler tick to several
    // milliseconds.
    for (uint64_t ahead : {50'000ull, 3'000'000ull, 12'000'000ull}) {
        SCOPED_TRACE(ahead);
        start = Timer::current();
        const uint64_t deadline = start + ahead;
        Timer::preciseSleepUntil(deadline);
        const uint64_t end = Timer::current();
        // Waking early is an error. It would also wrap the unsigned difference in the next check
        // to a huge number.
        EXPECT_GE(end, deadline);
        EXPECT_LT(end - deadline, 50'000'000u);
    }
}

TEST(TimerTest, ElapsedTimerMeasuresSleeps) {
    ElapsedTimer timer;
    Thread::sleepMilliseconds(3);
    // The readings are taken one after another and the timer keeps running, so the 3 ms lower
    // bound holds for the later ones as well.
    const int64_t micros = timer.elapsedMicroseconds();
    EXPECT_GE(micros, 3000);
    EXPECT_GE(timer.elapsedMilliseconds(), 3.0);
    EXPECT_GE(timer.elapsedSeconds(), 0.003);
    EXPECT_LT(timer.elapsedSeconds(), 10.0);
    // Taken before the reset, so this span encloses the timer's own. Both sides cut to whole
    // microseconds, which keeps the order; a reset without effect would still include the sleep
    // above.
    const uint64_t resetAt = steadyNow();
    timer.reset();
    const int64_t sinceReset = timer.elapsedMicroseconds();
    EXPECT_LE(sinceReset, int64_t((steadyNow() - resetAt) / 1000));

    const uint64_t start = steadyNow();
    Thread::sleepMilliseconds(0);
    EXPECT_LT(steadyNow() - start, 20'000'000u);
}

TEST(ProfilingTimerTest, RingOfSamples) {
    ProfilingTimer timer(3);
    EXPECT_EQ(timer.size(), 3u);
    EXPECT_EQ(timer.index(), 0u);
    // Four values into three slots: the fourth overwrites slot 0 and leaves 4, 2, 3, whose average
    // is 3. The index names the next slot to write, so it ends at 1.
    for (double v : {1.0, 2.0, 3.0, 4.0}) {
        timer.log(v);
    }
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_EQ(timer.sample(0), 4.0);
    EXPECT_EQ(timer.sample(1), 2.0);
    EXPECT_EQ(timer.sample(2), 3.0);
    EXPECT_DOUBLE_EQ(timer.average(), 3.0);

    // Clearing zeroes the samples and rewinds the index but keeps the capacity.
    timer.clear();
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_EQ(timer.size(), 3u);
    EXPECT_EQ(timer.average(), 0.0);

    timer.setCount(5);
    EXPECT_EQ(timer.size(), 5u);
    EXPECT_EQ(timer.average(), 0.0);
}

TEST(ProfilingTimerTest, AccumulatesMeasuredSpans) {
    ProfilingTimer timer(4);
    // Each start and end pair adds to a running sum, and log() stores that sum in milliseconds as
    // one sample: two sleeps of 2 ms give at least 4.
    timer.start();
    Thread::sleepMilliseconds(2);
    timer.end();
    timer.start();
    Thread::sleepMilliseconds(2);
    timer.end();
    timer.log();
    EXPECT_GE(timer.sample(0), 4.0);
    EXPECT_LT(timer.sample(0), 1000.0);

    // An end without a start adds nothing.
    timer.reset();
    timer.end();
    timer.log();
    // Slot 1, because the first log() of this timer filled slot 0.
    EXPECT_EQ(timer.sample(1), 0.0);

    // Never started: records the near-zero time since the call and stays
    // started, so that the next call measures from it.
    ProfilingTimer fresh(2);
    fresh.logAndRestart();
    EXPECT_EQ(fresh.index(), 1u);
    EXPECT_LT(fresh.sample(0), 50.0);
    Thread::sleepMilliseconds(2);
    fresh.logAndRestart();
    EXPECT_GE(fresh.sample(1), 2.0);
    // The second entry fills the ring of two, so the index wraps back to 0.
    EXPECT_EQ(fresh.index(), 0u);

    // With no slots, logging must not write or wrap an index by zero, and the average must not
    // divide by zero.
    ProfilingTimer empty;
    empty.log(1.0);
    empty.logAndRestart();
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.average(), 0.0);
}

int currentNice() {
    errno = 0;
    // On Linux the nice value belongs to a thread, so the thread id reads the calling thread's own
    // value.
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// Runs the body on a fresh thread so that priorities and names stay there.
template <typename Body>
void onNewThread(Body body) {
    // The join comes before the return, so the body's checks are done when the caller goes on. A
    // failed ASSERT inside the body leaves just the body.
    std::thread thread(body);
    thread.join();
}

TEST(ThreadTest, PrioritiesSetTheThreadsNiceValue) {
    onNewThread([] {
        const int before = currentNice();
        testing::internal::CaptureStderr();
        // 6 names no priority: the call must fail without a message and leave the nice value as it
        // was.
        EXPECT_FALSE(Thread::setCurrentThreadPriority(Thread::Priority(6)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(currentNice(), before);

        // The nice values rise from 5 to 19, a direction open to unprivileged threads. Going back
        // down is not, so the order of the rows matters.
        const struct {
            Thread::Priority priority;
            int nice;
        } lowering[] = {{Thread::Priority::Low, 5}, {Thread::Priority::Lowest, 10}, {Thread::Priority::Idle, 19}};
        for (const auto& c : lowering) {
            EXPECT_TRUE(Thread::setCurrentThreadPriority(c.priority));
            EXPECT_EQ(currentNice(), c.nice);
        }
    });

    if (geteuid() != 0) {
        GTEST_SKIP() << "raising a priority needs privileges";
    }
    onNewThread([] {
        // Starts at the weakest priority, so that each following row is a real raise, even to
        // Normal.
        const struct {
            Thread::Priority priority;
            int nice;
        } raising[] = {{Thread::Priority::Idle, 19},
                       {Thread::Priority::Normal, 0},
                       {Thread::Priority::High, -5},
                       {Thread::Priority::Highest, -10}};
        for (const auto& c : raising) {
            EXPECT_TRUE(Thread::setCurrentThreadPriority(c.priority));
            EXPECT_EQ(currentNice(), c.nice);
        }
    });
}

TEST(ThreadTest, PriorityRefusalIsReported) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "privileged: every nice value is allowed";
    }
    onNewThread([] {
        // Giving way first works without privileges; the jump from 5 to -10 is then refused.
        ASSERT_TRUE(Thread::setCurrentThreadPriority(Thread::Priority::Low));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Thread::setCurrentThreadPriority(Thread::Priority::Highest));
        const std::string err = testing::internal::GetCapturedStderr();
        // Matches the start of the message and stops before the errno number. The thread id is
        // read on this same thread, the one whose priority was refused.
        const std::string expected = "XELU: thread " + std::to_string(gettid()) + " priority -10 rejected (errno ";
        EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    });
}

TEST(ThreadTest, NamesWithinThePlatformLimit) {
    onNewThread([] {
        char name[32] = {};
        Thread::setCurrentThreadName("XELU Present");
        ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof(name)), 0);
        EXPECT_STREQ(name, "XELU Present");

        testing::internal::CaptureStderr();
        // Linux takes 15 characters and a terminating null. These 22 characters are refused rather
        // than cut, so the earlier name remains, and the failure is not reported on stderr.
        Thread::setCurrentThreadName("XELU Name Far Too Long");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof(name)), 0);
        EXPECT_STREQ(name, "XELU Present");
    });
}

} // namespace
