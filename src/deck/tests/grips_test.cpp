// The Steam Deck's grips and face buttons on fake devices: which devices are
// chosen, edges and held grips from evdev events and raw reports, the lines
// logged when nothing is found or a device goes, the motion samples a raw
// report gives Steam's virtual gamepad, and the Deck controller's instance.
#include <gtest/gtest.h>

#include <linux/input.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "deck_internal.hpp"
#include "fake_devices.hpp"
#include "jorvo/deck/deck.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace jorvo::deck {
namespace {

using testing::FakeDevice;
using testing::FakeDevices;
using testing::key_event;
using testing::Report;
using tolvakinput::testing::pump;
using tolvakinput::testing::VirtualController;

// The key lists differ in the lower grips, l5 and r5, which decide whether an evdev device can
// tell that those are held.
const std::vector<int> all_grips{BTN_SOUTH, BTN_EAST, key_grip_l4, key_grip_r4, key_grip_l5, key_grip_r5};
const std::vector<int> upper_grips{BTN_SOUTH, BTN_EAST, key_grip_l4, key_grip_r4};

std::string event_path(int n) { return std::string(testing::input_folder) + "/event" + std::to_string(n); }
std::string raw_path(int n) { return std::string(testing::device_folder) + "/hidraw" + std::to_string(n); }

// Turns the edges into one comparable string in a fixed order: small letters for presses, capitals
// for held lower grips, then "known". An l5 press still held reads "l5 L5 known"; no edges give an
// empty string.
std::string edges_text(const deck_grips::Edges& e) {
    std::string text;
    const std::pair<bool, const char*> fields[] = {
        {e.a_pressed, "a"},   {e.b_pressed, "b"},   {e.l4_pressed, "l4"},
        {e.r4_pressed, "r4"}, {e.l5_pressed, "l5"}, {e.r5_pressed, "r5"},
        {e.l5_held, "L5"},    {e.r5_held, "R5"},    {e.lower_grips_known, "known"}};
    for (const auto& [on, name] : fields) {
        if (on) {
            text += text.empty() ? name : std::string(" ") + name;
        }
    }
    return text;
}

class Grips : public tolvakinput::testing::LiveInputTest {
public:
    void SetUp() override {
        LiveInputTest::SetUp();
        // The fakes are installed before the recovery, so the rescan it asks for meets them and
        // not real devices. The recovery drops grip state left by an earlier test, and its log
        // line is captured so it stays out of the output.
        fakes_ = std::make_unique<FakeDevices>();
        ::testing::internal::CaptureStderr();
        deck_grips::recover_after_resume();
        ::testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        ::testing::internal::CaptureStderr();
        // Runs while the fakes still exist, so the grips' descriptors are closed through the
        // object that opened them.
        deck_grips::recover_after_resume();
        ::testing::internal::GetCapturedStderr();
        fakes_.reset();
        LiveInputTest::TearDown();
    }
    // Polls once; the edges as text, the lines logged into `log_`.
    std::string poll() {
        ::testing::internal::CaptureStderr();
        const deck_grips::Edges edges = deck_grips::poll();
        // Lines add up over the polls of one test, so an expected log_ also proves that nothing
        // was logged twice.
        log_ += ::testing::internal::GetCapturedStderr();
        return edges_text(edges);
    }
    void send(const std::string& path, const Report& report) { fakes_->send(path, report.bytes()); }
    void send_key(int event, int code, int value) { fakes_->send(event_path(event), key_event(code, value)); }

    std::unique_ptr<FakeDevices> fakes_;
    std::string log_;
};

// The label becomes the test's name, so it must be unique and made of letters, digits and
// underscores. The fixture is passed in because the story is a plain function outside the class.
struct Case {
    const char* label;
    std::function<void(Grips&, FakeDevices&)> run;
};

class GripsTable : public Grips, public ::testing::WithParamInterface<Case> {};

// Each row is a short story of polls on fake devices.
const Case cases[] = {
    {"the_first_qualifying_evdev_device_and_up_to_8_raw_devices",
     [](Grips& t, FakeDevices& f) {
         f.add_event(0, FakeDevice{0x045E, 0x028E, all_grips});   // another vendor's pad
         f.add_event(1, FakeDevice{0x28DE, 0x1205, {BTN_SOUTH}}); // no grips
         // The upper grips are enough to qualify, and the lowest number wins: event 3 has more
         // keys but is not kept open.
         f.add_event(2, FakeDevice{0x28DE, 0x1205, upper_grips});
         f.add_event(3, FakeDevice{0x28DE, 0x1205, all_grips});
         f.add_raw(0, FakeDevice{0x28DE, 0x11FF, {}}); // Steam's virtual gamepad
         // Ten candidates for eight places, so hidraw 9 and 10 must be left out.
         for (int n = 1; n <= 10; ++n) {
             f.add_raw(n, FakeDevice{});
         }
         // Not "known": the chosen evdev device lacks the lower grips and no raw device has
         // reported yet.
         EXPECT_EQ(t.poll(), "");
         std::vector<std::string> expected{event_path(2)};
         for (int n = 1; n <= 8; ++n) {
             expected.push_back(raw_path(n));
         }
         std::sort(expected.begin(), expected.end());
         EXPECT_EQ(f.open_paths(), expected);
         EXPECT_TRUE(deck_grips::physical_faces_available());
         EXPECT_EQ(t.log_, "JORVO_CONTROLLER deck_grips=evdev path=" + event_path(2) +
                               "\nJORVO_CONTROLLER deck_grips=raw_hid_candidates count=8\n");
     }},
    {"evdev_presses_give_one_edge_and_the_lower_grips_stay_held",
     [](Grips& t, FakeDevices& f) {
         f.add_event(5, FakeDevice{0x28DE, 0x1205, all_grips});
         // With the lower grips among its keys, the device makes their state known before the
         // first event.
         EXPECT_EQ(t.poll(), "known");
         t.send_key(5, BTN_SOUTH, 1);
         t.send_key(5, key_grip_l5, 1);
         EXPECT_EQ(t.poll(), "a l5 L5 known");
         t.send_key(5, key_grip_l5, 2); // a repeat is no press
         t.send_key(5, BTN_EAST, 1);
         EXPECT_EQ(t.poll(), "b L5 known");
         // A press is reported by one poll only, while the held state carries on without new
         // events.
         EXPECT_EQ(t.poll(), "L5 known");
         t.send_key(5, key_grip_l5, 0);
         t.send_key(5, key_grip_l4, 1);
         t.send_key(5, key_grip_r4, 1);
         t.send_key(5, key_grip_r5, 1);
         // The release of l5 removes "L5" without an edge of its own. The upper grips give presses
         // but have no held state in the text.
         EXPECT_EQ(t.poll(), "l4 r4 r5 R5 known");
     }},
    {"an_evdev_device_without_lower_grips_knows_nothing_of_them",
     [](Grips& t, FakeDevices& f) {
         f.add_event(0, FakeDevice{0x28DE, 0x1205, upper_grips});
         EXPECT_EQ(t.poll(), "");
         t.send_key(0, key_grip_r4, 1);
         // The press still gives an edge, but neither "L5" nor "known" follows, because the device
         // does not list that key.
         t.send_key(0, key_grip_l5, 1);
         EXPECT_EQ(t.poll(), "r4 l5");
     }},
    {"a_held_raw_l5_gives_one_edge_then_held_until_released",
     [](Grips& t, FakeDevices& f) {
         f.add_raw(3, FakeDevice{});
         EXPECT_EQ(t.poll(), "");
         EXPECT_FALSE(deck_grips::physical_faces_available()) << "open but not reporting yet";
         Report held;
         held.l5 = true;
         t.send(raw_path(3), held);
         // The first valid report makes the raw device the source: the lower grips become known,
         // the faces available, and its path is logged.
         EXPECT_EQ(t.poll(), "l5 L5 known");
         EXPECT_TRUE(deck_grips::physical_faces_available());
         // The same report again is no new press. The poll after it has no report to read and
         // keeps the last state.
         t.send(raw_path(3), held);
         EXPECT_EQ(t.poll(), "L5 known");
         EXPECT_EQ(t.poll(), "L5 known");
         t.send(raw_path(3), Report{});
         EXPECT_EQ(t.poll(), "known");
         EXPECT_EQ(t.log_, "JORVO_CONTROLLER deck_grips=raw_hid_candidates count=1\n"
                           "JORVO_CONTROLLER deck_grips=raw_hid path=" +
                               raw_path(3) + "\n");
     }},
    {"raw_face_buttons_and_upper_grips_give_edges",
     [](Grips& t, FakeDevices& f) {
         f.add_raw(0, FakeDevice{});
         t.poll();
         Report a;
         a.a = true;
         Report ab = a;
         ab.b = true;
         ab.l4 = true;
         ab.r4 = true;
         ab.r5 = true;
         // Two reports wait for one poll. Their presses are merged, and a, down in both, counts
         // once.
         t.send(raw_path(0), a);
         t.send(raw_path(0), ab);
         EXPECT_EQ(t.poll(), "a b l4 r4 r5 R5 known");
         // Nothing changes between the reports, so the one thing left to tell is the held r5.
         t.send(raw_path(0), ab);
         EXPECT_EQ(t.poll(), "R5 known");
     }},
    {"short_and_foreign_reports_are_ignored",
     [](Grips& t, FakeDevices& f) {
         f.add_raw(0, FakeDevice{});
         f.add_event(0, FakeDevice{0x28DE, 0x1205, all_grips});
         t.poll();
         Report pressed;
         pressed.a = true;
         const auto bytes = pressed.bytes();
         // Long enough to hold the header and the pressed a, so only the check on the size can
         // reject it.
         f.send(raw_path(0), std::span(bytes).first(40)); // cut short
         auto foreign = bytes;
         foreign[2] = 0x04; // another report type
         f.send(raw_path(0), foreign);
         const auto event = key_event(BTN_SOUTH, 1);
         f.send(event_path(0), std::span(event).first(16)); // ends the pass's reads
         // Here "known" comes from the evdev device. An "a" would mean that one of the three bad
         // records had been taken.
         EXPECT_EQ(t.poll(), "known");
         EXPECT_TRUE(f.is_open(event_path(0))) << "a short read is no disconnect";
         EXPECT_EQ(t.log_.find("raw_hid path="), std::string::npos) << t.log_;
     }},
    {"nothing_found_logs_unavailable_once_and_rescans_every_2_s",
     [](Grips& t, FakeDevices& f) {
         // The device matches but cannot be opened, so its error has to reach the log.
         f.add_event(7, FakeDevice{0x28DE, 0x1205, all_grips, EACCES});
         EXPECT_EQ(t.poll(), "");
         // A full scan tries 64 event numbers and 32 hidraw numbers, whether or not a device was
         // added there.
         EXPECT_EQ(f.attempts().size(), 64u + 32u);
         f.clear_attempts();
         f.advance(std::chrono::milliseconds(1999));
         EXPECT_EQ(t.poll(), "");
         EXPECT_TRUE(f.attempts().empty()) << "no scan before 2 s";
         f.advance(std::chrono::milliseconds(1));
         EXPECT_EQ(t.poll(), "");
         EXPECT_EQ(f.attempts().size(), 64u + 32u);
         // One line for two failed scans. It carries EACCES, although the other paths failed with
         // ENOENT.
         EXPECT_EQ(t.log_, "JORVO_CONTROLLER deck_grips=unavailable error=" + std::to_string(EACCES) + "\n");
     }},
    {"an_evdev_read_error_disconnects_and_a_later_scan_finds_it_again",
     [](Grips& t, FakeDevices& f) {
         f.add_event(1, FakeDevice{0x28DE, 0x1205, all_grips});
         t.poll();
         t.send_key(1, key_grip_l5, 1);
         EXPECT_EQ(t.poll(), "l5 L5 known");
         f.fail_reads(event_path(1), EIO);
         // The read error clears the state at once: no "L5" and no "known" remain, so a grip
         // cannot stay held by a device that is gone.
         EXPECT_EQ(t.poll(), "") << "the held grip went with the device";
         EXPECT_FALSE(f.is_open(event_path(1)));
         // Scans are 2 s apart, so the clock has to move before the device is found again. The new
         // descriptor does not inherit the scripted error.
         f.advance(std::chrono::seconds(2));
         t.poll();
         EXPECT_TRUE(f.is_open(event_path(1)));
         EXPECT_NE(t.log_.find("JORVO_CONTROLLER deck_grips=evdev_disconnected error=" + std::to_string(EIO) + "\n"),
                   std::string::npos)
             << t.log_;
     }},
    {"an_unplugged_raw_device_is_closed_and_logged",
     [](Grips& t, FakeDevices& f) {
         f.add_raw(2, FakeDevice{});
         f.add_raw(4, FakeDevice{});
         t.poll();
         // Only hidraw 2 reports, which makes it the source; hidraw 4 is open but silent.
         t.send(raw_path(2), Report{});
         t.poll();
         f.hang_up(raw_path(2));
         // The state stays known after the source is unplugged, because another raw device is
         // still open. Unplugging that one as well ends it.
         EXPECT_EQ(t.poll(), "known");
         EXPECT_EQ(f.open_paths(), std::vector<std::string>{raw_path(4)});
         EXPECT_TRUE(deck_grips::physical_faces_available()) << "a raw device is still open";
         f.hang_up(raw_path(4));
         EXPECT_EQ(t.poll(), "");
         EXPECT_FALSE(deck_grips::physical_faces_available());
         EXPECT_NE(t.log_.find("JORVO_CONTROLLER deck_grips=disconnected path=" + raw_path(2) +
                               " error=" + std::to_string(ENODEV) + "\n"),
                   std::string::npos)
             << t.log_;
     }},
    {"recovery_closes_everything_and_rescans_at_once",
     [](Grips& t, FakeDevices& f) {
         f.add_event(0, FakeDevice{0x28DE, 0x1205, all_grips});
         f.add_raw(0, FakeDevice{});
         t.poll();
         ::testing::internal::CaptureStderr();
         deck_grips::recover_after_resume();
         EXPECT_EQ(::testing::internal::GetCapturedStderr(), "JORVO_RESUME deck_grips=rescan_requested\n");
         // The devices are closed by the recovery itself, not by the next poll.
         EXPECT_TRUE(f.open_paths().empty());
         EXPECT_FALSE(deck_grips::physical_faces_available());
         // The clock has not moved since the first scan, so the devices can be open again only if
         // the recovery lifted the 2 s wait.
         t.poll();
         EXPECT_EQ(f.open_paths().size(), 2u) << "no wait for the 2 s";
     }},
};

TEST_P(GripsTable, Story) { GetParam().run(*this, *fakes_); }

// Names each row's test after its label, so a failure tells which story broke.
INSTANTIATE_TEST_SUITE_P(Rows, GripsTable, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// The motion bytes of a report, converted for Steam's virtual gamepad: the
// expected values were computed in Python from the same raw numbers
// (accelerometer × 9.80665 / 16384, gyroscope × 2000 / 32768 × π / 180, the
// controller's (x, y, z) as (x, z, -y)).
TEST(MotionConversion, MatchesTheReference) {
    Report report;
    // 0x12345 is 74565, and 74565 packets of 4000 microseconds give the expected 298260000.
    report.packet = 0x12345;
    // Three different values, so a swapped axis or a lost sign shows. 16384 is 1 g on the
    // controller's z and must come out second; -2000 on its y must come out third and positive.
    report.accelerometer = {1000, -2000, 16384};
    // Both ends of the 16-bit range: -32768 has to turn into a positive third value, slightly
    // larger than the second one made from 32767.
    report.gyroscope = {100, -32768, 32767};
    const auto bytes = report.bytes();
    const auto events = motion_events(bytes, 17);
    ASSERT_TRUE(events.has_value());
    const SDL_ControllerSensorEvent& accel = (*events)[0];
    const SDL_ControllerSensorEvent& gyro = (*events)[1];
    EXPECT_EQ(accel.sensor, SDL_SENSOR_ACCEL);
    EXPECT_EQ(gyro.sensor, SDL_SENSOR_GYRO);
    for (const SDL_ControllerSensorEvent* e : {&accel, &gyro}) {
        EXPECT_EQ(e->type, SDL_CONTROLLERSENSORUPDATE);
        EXPECT_EQ(e->which, 17);
        EXPECT_EQ(e->timestamp_us, 298260000u);
    }
    const float expected_accel[] = {0.598550415f, 9.80665f, 1.19710083f};
    const float expected_gyro[] = {0.106526444f, 34.9055198f, 34.906585f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(accel.data[i], expected_accel[i], 1e-5f) << i;
        // The wider tolerance suits the larger numbers and still separates 34.9055 from 34.9066.
        EXPECT_NEAR(gyro.data[i], expected_gyro[i], 1e-4f) << i;
    }
    EXPECT_FALSE(motion_events(Report{}.bytes(), 17).has_value()) << "no motion bytes, no samples";
    // One byte short of a full report, with the motion bytes all there, so the size alone must
    // refuse it.
    EXPECT_FALSE(motion_events(std::span(bytes).first(63), 17).has_value());
}

// Steam's virtual gamepad gets the raw reports' motion only with the switch
// on; the samples reach the input state as an external source.
TEST_F(Grips, MotionReachesTheVirtualGamepadOnlyWithTheSwitchOn) {
    tolvakinput::players::set_single_player_mode(true);
    VirtualController::Options options;
    // The ids of Steam's virtual gamepad, the same pair that the first row of the table passes
    // over as a raw device.
    options.vendor = 0x28DE;
    options.product = 0x11FF;
    options.name = "Steam Virtual Gamepad";
    VirtualController gamepad{options};
    pump();
    fakes_->add_raw(6, FakeDevice{});
    // Opens the raw device; without this poll send would fail, as nobody holds the path.
    poll();
    Report moving;
    // A controller at rest in gravity, 1 g on its y, turning about x: 1000 raw units are about 61
    // degrees, or 1.07 radians, per second.
    moving.accelerometer = {0, 16384, 0};
    moving.gyroscope = {1000, 0, 0};
    // Adds the sizes of both deltas, so the test depends on neither the direction nor the axis the
    // turn ends up on.
    const auto rotation = [] {
        float x = 0.0f;
        float y = 0.0f;
        tolvakinput::get_gyro_deltas(0, &x, &y);
        return std::abs(x) + std::abs(y);
    };
    for (std::uint32_t packet = 1; packet <= 3; ++packet) {
        // Consecutive packet numbers put the samples 4 ms apart, which gives the turn a duration
        // to be added up over.
        moving.packet = packet;
        send(raw_path(6), moving);
    }
    poll();
    EXPECT_EQ(rotation(), 0.0f) << "the switch is off";
    fakes_->set_handheld_motion(true);
    // The numbers carry on from the first batch, so the sample times keep rising. These reports
    // differ from the earlier ones in nothing but the packet number, which leaves the switch as
    // the cause of the turn.
    for (std::uint32_t packet = 4; packet <= 6; ++packet) {
        moving.packet = packet;
        send(raw_path(6), moving);
    }
    poll();
    EXPECT_GT(rotation(), 0.0f) << "three samples 4 ms apart turn the controller";
    // The requested source lives outside the fixture, so it is cleared here for the tests that
    // follow.
    deck_motion::reset_source();
}

// The Steam Deck controller as SDL sees it: found by its ids while the faces
// are available, looked for at most every 2 s, and forgotten when unplugged.
TEST_F(Grips, TheDeckControllerIsFoundBySdlEveryTwoSeconds) {
    VirtualController::Options other;
    // A controller without the Deck's ids, attached all along, which the search must not return.
    VirtualController pad{other};
    fakes_->add_raw(0, FakeDevice{});
    poll();
    EXPECT_EQ(deck_grips::controller_instance(), -1) << "no faces yet";
    // An empty report presses nothing but makes the faces available, so the next call really
    // searches.
    send(raw_path(0), Report{});
    poll();
    EXPECT_EQ(deck_grips::controller_instance(), -1) << "no Deck controller attached";

    VirtualController::Options deck;
    deck.vendor = 0x28DE;
    deck.product = 0x1205;
    deck.name = "Steam Deck";
    ::testing::internal::CaptureStderr();
    // Attached while stderr is captured, so that the line logged for the new controller can be
    // checked below.
    VirtualController controller{deck};
    pump();
    const std::string added = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(deck_grips::controller_instance(), -1) << "the last search was under 2 s ago";
    // The fake clock moves only here, so the -1 above came from the wait; exactly 2 s is enough
    // for a new search.
    fakes_->advance(std::chrono::seconds(2));
    EXPECT_EQ(deck_grips::controller_instance(), controller.instance_id());
    // Found again without moving the clock, so the instance is remembered and not searched for
    // anew.
    EXPECT_EQ(deck_grips::controller_instance(), controller.instance_id()) << "kept while attached";
    EXPECT_NE(added.find("JORVO_CONTROLLER added instance=" + std::to_string(controller.instance_id()) +
                         " name=Steam Deck path="),
              std::string::npos)
        << added;
    EXPECT_NE(added.find(" r4=1 l4=1\n"), std::string::npos) << "21 buttons: the paddles are there\n" << added;
    controller.detach();
    pump();
    // The removal counts at once, with no 2 s wait, so a stale instance is not handed out.
    EXPECT_EQ(deck_grips::controller_instance(), -1);
}

} // namespace
} // namespace jorvo::deck
