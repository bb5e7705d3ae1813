// The guest's clocks and timers against steps of the system clock. This
// program puts its own clock_gettime in front of the C library's, so that a
// case can move the system clock (CLOCK_REALTIME) without touching the
// machine's.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "guest_harness.hpp"

namespace {
// Atomic because the test body sets it while other threads may be reading the clock.
std::atomic<long long> realtime_step_seconds{0};
}

// Asks the kernel directly, since calling clock_gettime by name would recurse into this function.
// CLOCK_MONOTONIC and the other clocks pass through unshifted, and a failed call leaves *tp alone.
extern "C" int clock_gettime(clockid_t id, timespec* tp) {
    const long r = syscall(SYS_clock_gettime, id, tp);
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        tp->tv_sec += realtime_step_seconds.load();
    }
    return static_cast<int>(r);
}

namespace {

using namespace kavrun_test;
using std::chrono::milliseconds;

constexpr std::uint64_t ticks_per_ms = 46'875;

struct Step {
    const char* name;
    long long seconds;
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }

class SystemClockStep : public OsFixture, public ::testing::WithParamInterface<Step> {};

TEST_P(SystemClockStep, MovesNeitherTheGuestCountNorATimer) {
    in_own_process([this] {
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
            // Both readings are cut to 32 bits, so their unsigned difference stays right across
            // one wrap of the count.
            const auto c0 = static_cast<std::uint32_t>(g.get_count());
            g.set_timer(timer_record(0), 50 * ticks_per_ms, 0, mesg_queue(0), 'T');
            trace.add("ready");
            g.recv_value(mesg_queue(0));
            // Holds ticks, not milliseconds: the 50 ms timer is 2,343,750 of them. Only the
            // failure text divides.
            const auto ms = static_cast<std::uint32_t>(g.get_count()) - c0;
            trace.add(ms >= 45 * ticks_per_ms && ms < 1000 * ticks_per_ms
                          ? "timer and count kept real time"
                          : "count moved by " + std::to_string(ms / ticks_per_ms) + " ms");
        });
        // The step must come after the timer is armed.
        ASSERT_TRUE(trace.wait_for(1));
        realtime_step_seconds = GetParam().seconds;
        // A timer that never fires leaves one entry, which the comparison below reports.
        trace.wait_for(2, milliseconds(5000));
        finish();
        EXPECT_EQ(trace.entries(), (std::vector<std::string>{"ready", "timer and count kept real time"}));
    });
}

// The count difference wraps every 2^32 ticks, about 91.6 s, so a step close to a multiple of that
// could pass for real time. Back one day leaves about 3,289 ms, still above the 1000 ms limit.
const Step steps[] = {{"BackOneHour", -3600}, {"ForwardOneHour", 3600}, {"BackOneDay", -86400}};

INSTANTIATE_TEST_SUITE_P(Steps, SystemClockStep, ::testing::ValuesIn(steps),
                         [](const auto& info) { return std::string{info.param.name}; });

} // namespace
