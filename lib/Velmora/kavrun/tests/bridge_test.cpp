// Callback sets, the renderer bridge, native thread priorities and the time
// base.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kavrun/kavrun.hpp"
#include "kavrun/timer.hpp"

namespace {

using namespace kavrun;

// Checks the built-in names, the label for values that name no API, and that a host callback takes
// precedence over both tables of names.
TEST(RendererBridge, GraphicsApiNames) {
    const std::pair<renderer::GraphicsApi, const char*> names[] = {
        {renderer::GraphicsApi::Auto, "Auto"},
        {renderer::GraphicsApi::D3D12, "D3D12"},
        {renderer::GraphicsApi::Vulkan, "Vulkan"},
        {renderer::GraphicsApi::Metal, "Metal"},
        {static_cast<renderer::GraphicsApi>(4), "[Unknown graphics API]"},
        {static_cast<renderer::GraphicsApi>(-1), "[Unknown graphics API]"},
    };
    for (const auto& [api, name] : names) {
        EXPECT_EQ(renderer::get_graphics_api_name(api), name);
    }
    renderer::callbacks_t callbacks{};
    callbacks.get_graphics_api_name = [](renderer::GraphicsApi) { return std::string{"Host"}; };
    renderer::set_callbacks(callbacks);
    EXPECT_EQ(renderer::get_graphics_api_name(renderer::GraphicsApi::Vulkan), "Host");
    // The callback set outlives the test, so it is emptied again or later tests would still get
    // "Host".
    renderer::set_callbacks({});
}

TEST(RendererBridge, GraphicsConfigIsCopiedWhole) {
    renderer::GraphicsConfig config;
    // Expects the stored config to be untouched so far. The test leaves developer_mode on, so a
    // new test that stores a config belongs after this one.
    EXPECT_FALSE(renderer::get_graphics_config().developer_mode);
    config.developer_mode = true;
    config.rr_option = renderer::RefreshRate::Manual;
    config.rr_manual_value = 144;
    config.ds_option = 4;
    renderer::set_graphics_config(config);
    const auto copy = renderer::get_graphics_config();
    EXPECT_TRUE(copy.developer_mode);
    EXPECT_EQ(copy.rr_option, renderer::RefreshRate::Manual);
    EXPECT_EQ(copy.rr_manual_value, 144);
    EXPECT_EQ(copy.ds_option, 4);
}

TEST(RendererBridgeDeathTest, MissingRendererCallbackEndsTheProcess) {
    renderer::set_callbacks({});
    // EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the
    // test run. The line number is matched by a pattern, so moving code in that source does not
    // break the test.
    EXPECT_EXIT(
        renderer::create_render_context(nullptr, nullptr, false), ::testing::ExitedWithCode(1),
        "\\[Error\\] The mandatory render callback `create_render_context` was not registered\n"
        "Exiting with exit status '1'. Function .*create_render_context.*, at file .*renderer_context.cpp:[0-9]+");
}

// Kept outside the test so that the lambda can reach it without a capture.
std::vector<std::string> boxes;

TEST(ErrorHandling, MessageBoxWritesToStandardErrorAndCallsTheHost) {
    ::testing::internal::CaptureStderr();
    error_handling::message_box("first");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\n");

    // With a host callback set the text goes both ways: standard error gets it with a newline
    // added, the host gets it unchanged.
    error_handling::set_callbacks({[](const char* text) { boxes.emplace_back(text); }});
    ::testing::internal::CaptureStderr();
    error_handling::message_box("second");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "second\n");
    EXPECT_EQ(boxes, std::vector<std::string>{"second"});
    error_handling::set_callbacks({});
}

TEST(RspForwarding, CallsTheHostsSet) {
    // Static, so the init lambda can count without a capture.
    static int inits = 0;
    // This host accepts type 2 alone, so the two run_task calls show that its answer is passed
    // back as it is.
    rsp::set_callbacks({[] { inits++; }, [](std::uint8_t*, const OSTask* task) { return task->type == 2; }});
    rsp::init();
    OSTask task{};
    task.type = 2;
    EXPECT_TRUE(rsp::run_task(nullptr, &task));
    task.type = 4;
    EXPECT_FALSE(rsp::run_task(nullptr, &task));
    EXPECT_EQ(inits, 1);
    rsp::set_callbacks({nullptr, [](std::uint8_t*, const OSTask*) { return true; }});
    rsp::init(); // no init: nothing happens
}

struct Scheduling {
    int policy;
    int rt_priority;
    int nice;
};

// Applies a level on a fresh host thread and reads back what the kernel has.
Scheduling apply_level(int level) {
    Scheduling seen{};
    // A new thread keeps the change away from the test runner's own thread. It is joined before
    // seen is returned, so the captured references stay valid and the values are complete.
    std::thread{[&] {
        set_native_thread_priority(static_cast<ThreadPriority>(level));
        sched_param param{};
        pthread_getschedparam(pthread_self(), &seen.policy, &param);
        seen.rt_priority = param.sched_priority;
        // Linux keeps nice values per thread, so the thread's id is asked for here, not the
        // process id.
        seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }}.join();
    return seen;
}

TEST(NativePriority, LevelsMapToRoundRobinOrNice) {
    const int base_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const int rr_min = sched_get_priority_min(SCHED_RR);
    // These levels must leave the thread as it was; a new thread inherits its creator's nice
    // value, hence the comparison with base_nice.
    for (int level : {-1, 1, 5, 9}) {
        const auto seen = apply_level(level);
        EXPECT_EQ(seen.policy, SCHED_OTHER) << level;
        EXPECT_EQ(seen.nice, base_nice) << level;
    }
    for (int level : {2, 3, 4}) {
        const auto seen = apply_level(level);
        if (seen.policy == SCHED_RR) {
            // Level 2 gets the lowest round-robin priority, level 3 one more and level 4 two more.
            EXPECT_EQ(seen.rt_priority, rr_min + level - 2) << level;
        } else {
            // Without the right to real-time scheduling: the nice fallback,
            // or, without the right to lower nice values either, no change.
            EXPECT_EQ(seen.policy, SCHED_OTHER) << level;
            // The fallback gives -2, -5 and -8 for levels 2, 3 and 4.
            EXPECT_TRUE(seen.nice == 4 - 3 * level || seen.nice == base_nice) << level;
        }
    }
    // Raising the nice value needs no special right, so here one exact result is expected.
    EXPECT_EQ(apply_level(0).nice, 5);
}

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The monotonic clock is read on both sides of each reading of the count:
// however long the test is kept from running around a reading, the count's
// advance lies between the shortest and the longest time the clock allows,
// give or take what the count drops by keeping whole microseconds (a
// microsecond's ticks at each end).
std::uint64_t ticks_of(std::uint64_t ns) { return ns * 46875u / 1'000'000u; }
// A microsecond is 46.875 ticks, rounded up to 47 and allowed once at each end, so 94 ticks in
// all.
constexpr std::uint64_t Rounding = 2 * 47;

TEST(TimeBase, CountRunsAt46875TicksPerMillisecondOfTheMonotonicClock) {
    const std::uint64_t before_c0 = monotonic_ns();
    const std::uint32_t c0 = osGetCount();
    const std::uint64_t after_c0 = monotonic_ns();
    osSetCount(0); // no effect
    kavrun::sleep_milliseconds(50);
    const std::uint64_t before_c1 = monotonic_ns();
    const std::uint32_t c1 = osGetCount();
    const std::uint64_t after_c1 = monotonic_ns();
    // Subtracting in 32 bits stays right when the count wraps between the readings: from
    // 0xFFFFFF00 to 0x100 gives 0x200. The count wraps about every 92 seconds.
    const std::uint64_t ticks = static_cast<std::uint32_t>(c1 - c0);
    EXPECT_GE(before_c1 - after_c0, 50'000'000u);
    // The inner pair of clock readings gives the least possible advance and the outer pair the
    // greatest. For exactly 50 ms ticks_of gives 2,343,750.
    EXPECT_GE(ticks + Rounding, ticks_of(before_c1 - after_c0));
    EXPECT_LE(ticks, ticks_of(after_c1 - before_c0) + Rounding);
}

// The OS time starts again from zero while the count runs on. After 20 ms both must have advanced
// by at least 20 * 46875 = 937,500 ticks.
TEST(TimeBase, SetTimeMovesOnlyTheOsTime) {
    const std::uint64_t before_set = monotonic_ns();
    osSetTime(0);
    const std::uint32_t c0 = osGetCount();
    kavrun::sleep_milliseconds(20);
    const std::uint64_t time = osGetTime();
    const std::uint64_t after_read = monotonic_ns();
    EXPECT_GE(time, 20u * 46875u);
    // The clock was read before osSetTime and after osGetTime, so this span is never shorter than
    // the one measured.
    EXPECT_LE(time, ticks_of(after_read - before_set) + Rounding);
    EXPECT_GE(static_cast<std::uint32_t>(osGetCount() - c0), 20u * 46875u);
    EXPECT_EQ(get_speed_multiplier(), 1u);
    EXPECT_GE(time_since_start(), std::chrono::milliseconds(20));
    EXPECT_LE(get_start(), clock::now());
}

TEST(TimeBase, SleepUntilReachesTheTimePoint) {
    const auto target = clock::now() + std::chrono::milliseconds(15);
    kavrun::sleep_until(target);
    EXPECT_GE(clock::now(), target);
    // A zero sleep is made only to show that it returns.
    kavrun::sleep_milliseconds(0);
}

TEST(OsCalls, VirtualToPhysical) {
    // Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits, so 0xA0012345 becomes
    // 0x00012345. The cases on either side of that range come back unchanged.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x80012345u, 0x00012345u}, {0xA0012345u, 0x00012345u}, {0xBFFFFFFFu, 0x1FFFFFFFu},
        {0xC0012345u, 0xC0012345u}, {0x00012345u, 0x00012345u}, {0x7FFFFFFFu, 0x7FFFFFFFu},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(osVirtualToPhysical(in), out) << std::hex << in;
    }
    osInitialize();
}

} // namespace
