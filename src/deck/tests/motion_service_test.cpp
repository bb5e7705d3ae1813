// The motion service on a fake controller whose motion setting is a store:
// the raw bits switched on while no motion arrives, put back only while the
// value is still the one the service wrote, the lines logged on failures;
// and the service thread, asked and told to forget while it runs, joined at
// shutdown.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "deck_internal.hpp"
#include "fake_devices.hpp"
#include "jorvo/deck/deck.hpp"

namespace jorvo::deck {
namespace {

using testing::FakeDevice;
using testing::FakeDevices;
using Writes = std::vector<std::uint16_t>;

constexpr std::uint64_t now = 100'000;
const std::string unavailable = "Steam Deck motion sensors unavailable; retrying\n";

class Motion : public ::testing::Test {
protected:
    void SetUp() override { fakes_.add_raw(5, FakeDevice{}); }
    // One pass of the service, the lines it logged added to `log_`.
    void pass(int requested, std::uint32_t generation = 0, std::uint64_t last_motion = 0, std::uint64_t at = now) {
        ::testing::internal::CaptureStderr();
        device_.service(requested, generation, last_motion, at);
        log_ += ::testing::internal::GetCapturedStderr();
    }
    void release() {
        ::testing::internal::CaptureStderr();
        device_.release();
        log_ += ::testing::internal::GetCapturedStderr();
    }

    FakeDevices fakes_;
    MotionDevice device_;
    std::string log_;
};

TEST_F(Motion, TheRawBitsAreSwitchedOnAndPutBack) {
    fakes_.set_motion_setting(0x0101);
    pass(5);
    EXPECT_TRUE(fakes_.is_open(std::string(testing::device_folder) + "/hidraw5"));
    EXPECT_EQ(fakes_.motion_setting(), 0x0119);
    pass(5);
    EXPECT_EQ(fakes_.setting_writes(), Writes{0x0119}) << "already on: nothing more";
    release();
    EXPECT_EQ(fakes_.setting_writes(), (Writes{0x0119, 0x0101}));
    EXPECT_TRUE(fakes_.open_paths().empty());
    EXPECT_EQ(log_, "");
}

TEST_F(Motion, AValueChangedByAnotherProgramIsLeftAlone) {
    pass(5);
    fakes_.set_motion_setting(0x0018 | 0x0200);
    release();
    EXPECT_EQ(fakes_.setting_writes(), Writes{0x0018});
    EXPECT_EQ(fakes_.motion_setting(), 0x0218);
}

TEST_F(Motion, AChangeSeenByTheWatchdogIsTheNewValueToRestore) {
    pass(5);
    fakes_.set_motion_setting(0x0200); // someone switched the raw output off again
    pass(5);
    EXPECT_EQ(fakes_.motion_setting(), 0x0218);
    release();
    EXPECT_EQ(fakes_.motion_setting(), 0x0200);
}

TEST_F(Motion, RecentMotionNeedsNoWatchdog) {
    pass(5, 0, now - 500);
    EXPECT_TRUE(fakes_.setting_writes().empty());
    pass(5, 0, now - 501);
    EXPECT_EQ(fakes_.setting_writes(), Writes{0x0018});
}

TEST_F(Motion, ANewGenerationReopensTheDevice) {
    pass(5);
    pass(5, 1);
    EXPECT_EQ(fakes_.setting_writes(), (Writes{0x0018, 0x0000, 0x0018})) << "restored, closed and set again";
    pass(-1, 1);
    EXPECT_TRUE(fakes_.open_paths().empty());
    EXPECT_EQ(fakes_.motion_setting(), 0x0000);
}

TEST_F(Motion, AMissingDeviceIsLoggedOnceAndTriedAgain) {
    pass(9);
    pass(9);
    EXPECT_EQ(log_, unavailable);
    fakes_.add_raw(9, FakeDevice{});
    pass(9);
    EXPECT_EQ(fakes_.setting_writes(), Writes{0x0018});
    fakes_.add_raw(8, FakeDevice{0x28DE, 0x11FF, {}}); // not the Deck controller
    pass(8);
    EXPECT_EQ(log_, unavailable + unavailable) << "logged again after a success";
    EXPECT_TRUE(fakes_.open_paths().empty());
}

TEST_F(Motion, FeatureFailuresAreLoggedOnceAndRetried) {
    fakes_.fail_features(true);
    pass(5);
    pass(5);
    EXPECT_EQ(log_, unavailable);
    fakes_.fail_features(false);
    pass(5);
    EXPECT_EQ(fakes_.setting_writes(), Writes{0x0018});
    fakes_.fail_features(true);
    release();
    EXPECT_EQ(log_, unavailable + "Controller motion settings could not be restored\n");
}

// The service thread: asked for a device it switches the raw output on; told
// to forget it, it puts the setting back; shut down, it is joined. Requests
// and resets race with it on purpose.
TEST(MotionService, FollowsRequestsWhileRunningAndStopsCleanly) {
    FakeDevices fakes;
    fakes.add_raw(5, FakeDevice{});
    ::testing::internal::CaptureStderr();
    deck_motion::initialize();
    deck_motion::initialize(); // already running
    deck_motion::set_source(5, true, false);
    EXPECT_TRUE(fakes.wait_for_writes(1));
    deck_motion::reset_source();
    EXPECT_TRUE(fakes.wait_for_writes(2));
    EXPECT_EQ(fakes.motion_setting(), 0x0000);
    std::thread other([] {
        for (int i = 0; i < 200; ++i) {
            deck_motion::set_source(i % 2 == 0 ? 5 : 40, true, i % 3 == 0);
        }
    });
    for (int i = 0; i < 200; ++i) {
        deck_motion::reset_source();
    }
    other.join();
    deck_motion::shutdown();
    deck_motion::shutdown(); // already stopped
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fakes.open_paths().empty()) << "the device is closed at stop";
    EXPECT_EQ(fakes.motion_setting(), 0x0000) << "and its setting put back";
    deck_motion::reset_source();
}

} // namespace
} // namespace jorvo::deck
