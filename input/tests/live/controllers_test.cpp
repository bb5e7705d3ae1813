// Controllers through SDL's virtual game controllers: connection and removal,
// players finding their controllers again, buttons, sticks and the deadzone,
// and the rumble each controller is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../reference_tools.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace tolvakinput {
namespace {

using testing::axis;
using testing::button;
using testing::FakeClocks;
using testing::FakeSession;
using testing::pump;
using testing::push_event;
using testing::RecordingUi;
using testing::SdlSession;
using testing::VirtualController;

// Tests here change a virtual pad, let the change through with pump() or settle(), and only then
// query. A query made straight after set_button() or set_axis() would not be bound to see the new
// value.
class Controllers : public testing::LiveInputTest {
protected:
    // Every player claims the next slot with a button of its controller, in
    // the order given, and the assignment is committed.
    void assign(const std::vector<VirtualController*>& pads) {
        // Single-player mode goes off before the assignment starts. The list order decides the
        // slots: assign({&two, &one}) makes two the controller of player 0.
        players::set_single_player_mode(false);
        playerassignment::start();
        for (VirtualController* pad : pads) {
            SDL_Event press;
            SDL_zero(press);
            press.type = SDL_CONTROLLERBUTTONDOWN;
            press.cbutton.which = pad->instance_id();
            press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
            // The press is only an event; the pad's own button stays up, so later reads do not
            // find A held. Pumping after each one has it handled before the next is pushed, which
            // keeps the claims in list order.
            push_event(press);
            pump();
        }
        playerassignment::commit_player_assignment();
        pump();
    }

    // The controller's state after a joystick update, as the game's next
    // read sees it.
    static void settle() {
        // SDL takes over the virtual pads' new values in this update, so it has to come before the
        // poll, which would otherwise read the old ones.
        SDL_JoystickUpdate();
        poll_inputs();
    }
};

// SDL axes run from -32768 to 32767. Dividing by 32768 makes full negative deflection exactly
// -1.0, while full positive deflection stays just below 1.0.
constexpr float scale = 32768.0f;

TEST_F(Controllers, PluggingInLogsAndRegistersUnpluggingRemoves) {
    ::testing::internal::CaptureStderr();
    VirtualController pad;
    pump();
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::ostringstream added;
    added << "JORVO_CONTROLLER added instance=" << pad.instance_id()
          << " name=JORVO test pad path=unavailable r4=1 l4=1\n";
    EXPECT_NE(log.find(added.str()), std::string::npos) << log;
    // With -1 as the player, the lock is looked up by instance id alone.
    EXPECT_TRUE(lock_controller(pad.instance_id(), -1));

    const SDL_JoystickID id = pad.instance_id();
    pad.detach();
    pump();
    EXPECT_FALSE(lock_controller(id, -1));
    // SDL finding no controller under this id shows that the handle was closed, not just dropped
    // from the input state.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
}

TEST_F(Controllers, ADeviceSdlCannotOpenIsLoggedAndSkipped) {
    ::testing::internal::CaptureStderr();
    // The argument is a device index, far past the devices attached here.
    EXPECT_FALSE(open_controller_device(99));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The text after "error=" comes from SDL and is not
    // compared.
    EXPECT_EQ(log.rfind("JORVO_CONTROLLER open_failed device=99 error=", 0), 0u) << log;
}

TEST_F(Controllers, OpeningAnOpenDeviceAgainKeepsOneReference) {
    VirtualController pad;
    pump();
    // SDL counts the opens of a controller and closes it only when each has been matched by a
    // close. These two calls follow the open made when the pad was plugged in, so they would leave
    // it open if they kept their references.
    ASSERT_TRUE(open_controller_device(pad.device_index()));
    ASSERT_TRUE(open_controller_device(pad.device_index()));
    // One removal closes the controller: no second reference keeps it open.
    remove_controller_state(pad.instance_id());
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.instance_id()), nullptr);
}

TEST_F(Controllers, UnpluggingTheLastActiveControllerForgetsIt) {
    VirtualController first;
    VirtualController second;
    pump();
    // Makes the first pad the active one. Removing the other must not disturb that; only removing
    // the active pad itself resets the id to -1 and the last-input flag to false.
    first.set_button(SDL_CONTROLLER_BUTTON_X, true);
    pump();
    second.detach();
    pump();
    EXPECT_EQ(get_last_active_controller_id(), first.instance_id());
    EXPECT_TRUE(last_input_was_controller());
    first.detach();
    pump();
    EXPECT_EQ(get_last_active_controller_id(), -1);
    EXPECT_FALSE(last_input_was_controller());
}

TEST_F(Controllers, AReconnectedControllerReturnsToItsPlayer) {
    VirtualController one;
    VirtualController two;
    pump();
    // The pads are assigned in reverse order of connection, so matching players to controllers by
    // connection order would fail the checks below.
    assign({&two, &one});
    ASSERT_EQ(players::get_player(0, false).controller, two.instance_id());
    ASSERT_EQ(players::get_player(1, false).controller, one.instance_id());
    // The hash is what links a player to a controller across a removal, because SDL gives a new
    // instance id at each attach.
    const std::uint64_t hash = players::get_player(0, false).controller_guid_hash;
    EXPECT_EQ(hash, profiles::get_guid_from_sdl_controller(SDL_GameControllerFromInstanceID(two.instance_id())).hash);

    const SDL_JoystickID old_id = two.instance_id();
    two.detach();
    pump();
    // An unplugged controller empties the id but keeps the hash in the slot, and the later attach
    // finds its way back to player 0 by it.
    EXPECT_EQ(players::get_player(0, false).controller, -1);
    EXPECT_EQ(players::get_player(0, false).controller_guid_hash, hash);
    EXPECT_EQ(players::get_player_input_device(0, false), static_cast<InputDevice>(2));

    two.attach();
    pump();
    EXPECT_NE(two.instance_id(), old_id);
    EXPECT_EQ(players::get_player(0, false).controller, two.instance_id());
    EXPECT_EQ(players::get_player(1, false).controller, one.instance_id());
    EXPECT_EQ(players::get_player_input_device(0, false), InputDevice::Controller);
}

// The readings are about 0.3 and 0.8. The larger one is returned; a sum would come to 1.1.
TEST_F(Controllers, SinglePlayerTakesTheLargestDeflectionOfAllControllers) {
    VirtualController slow;
    VirtualController fast;
    pump();
    slow.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 9830);
    fast.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 26214);
    settle();
    EXPECT_FLOAT_EQ(get_input_analog(0, axis(1)), 26214 / scale);
    EXPECT_FLOAT_EQ(get_input_analog(0, axis(-1)), 0.0f);
    // Any player of single-player mode reads the same controllers.
    EXPECT_FLOAT_EQ(get_input_analog(5, axis(1)), 26214 / scale);
    // Each direction takes its own maximum. With the fast pad fully left, right still reads 0.3
    // from the slow pad while left reads 1.0.
    fast.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    settle();
    EXPECT_FLOAT_EQ(get_input_analog(0, axis(1)), 9830 / scale);
    EXPECT_FLOAT_EQ(get_input_analog(0, axis(-1)), 1.0f);
}

// The raw value is in SDL's range, and the sign of the axis id selects the direction that is asked
// for.
struct DigitalAxisCase {
    const char* label;
    Sint16 raw;
    int axis_id;
    bool pressed;
};
void PrintTo(const DigitalAxisCase& row, std::ostream* out) { *out << row.label; }

// The fixture already is a googletest test, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class DigitalAxis : public Controllers, public ::testing::WithParamInterface<DigitalAxisCase> {};

TEST_P(DigitalAxis, PressedFromHalfItsRange) {
    const DigitalAxisCase& row = GetParam();
    VirtualController pad;
    pump();
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, row.raw);
    settle();
    // 16384 / 32768 is exactly 0.5 and counts as pressed, while 16383 falls just short.
    EXPECT_EQ(get_input_digital(0, axis(row.axis_id)), row.pressed);
}

// On SDL's Y axis positive values point down, so id 2 is down and -2 is up.
INSTANTIATE_TEST_SUITE_P(Rows, DigitalAxis,
                         ::testing::Values(DigitalAxisCase{"exactly_half_down", 16384, 2, true},
                                           DigitalAxisCase{"just_short_of_half_down", 16383, 2, false},
                                           DigitalAxisCase{"exactly_half_up", -16384, -2, true},
                                           DigitalAxisCase{"down_is_not_up", 32767, -2, false},
                                           DigitalAxisCase{"full_up", -32768, -2, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Controllers, OutOfRangeInputsReadNothing) {
    VirtualController pad;
    pump();
    // SDL maps a virtual controller's buttons up to the fourth paddle (19).
    for (int b = 0; b < 21; ++b) {
        pad.set_button(b, true);
    }
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    settle();
    // Shows that presses do arrive, so the false results below come from the range checks and not
    // from missing input.
    EXPECT_TRUE(get_input_digital(0, button(19)));
    EXPECT_FALSE(get_input_digital(0, button(21)));
    EXPECT_FALSE(get_input_digital(0, button(-1)));
    EXPECT_FALSE(get_input_digital(0, axis(0)));
    EXPECT_FALSE(get_input_digital(0, axis(7)));
    EXPECT_FALSE(get_input_digital(0, InputField{}));
    EXPECT_FALSE(get_input_digital(0, InputField{9, 1}));
    EXPECT_EQ(get_input_analog(0, InputField{}), 0.0f);
    // SDL's scancode table has 512 entries, so 600 lies past its end. SDL reports mouse buttons in
    // a 32-bit mask, which has no bit for button 33.
    EXPECT_FALSE(get_input_digital(0, testing::key(600)));
    EXPECT_FALSE(get_input_digital(0, testing::mouse(33)));
}

TEST_F(Controllers, TheRightStickReadsZeroForTheGameWhileSuppressed) {
    VirtualController pad;
    pump();
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    settle();
    // Suppression covers the right stick's axes, 3 and 4, in the digital and analog queries. The
    // left stick still reads, and so does get_right_analog(), which returns the true deflection.
    set_right_analog_suppressed(true);
    EXPECT_EQ(get_input_analog(0, axis(3)), 0.0f);
    EXPECT_FALSE(get_input_digital(0, axis(-4)));
    EXPECT_FLOAT_EQ(get_input_analog(0, axis(1)), 32767 / scale);
    float x = 0.0f;
    float y = 0.0f;
    get_right_analog(0, &x, &y, 0.0f);
    EXPECT_FLOAT_EQ(x, 32767 / scale);
    EXPECT_FLOAT_EQ(y, -1.0f);
    // Reads return without another poll, so suppression hides the stored values and does not erase
    // them.
    set_right_analog_suppressed(false);
    EXPECT_FLOAT_EQ(get_input_analog(0, axis(3)), 32767 / scale);
}

TEST_F(Controllers, AButtonHeldWhenSuppressedWaitsForItsRelease) {
    VirtualController first;
    VirtualController second;
    pump();
    first.set_button(SDL_CONTROLLER_BUTTON_A, true);
    settle();
    EXPECT_TRUE(get_input_digital(0, button(0)));
    // Suppression belongs to a button on one controller, not to the button id: the second pad's A
    // counts at once while the first pad's A is still ignored.
    suppress_held_game_inputs();
    EXPECT_FALSE(get_input_digital(0, button(0)));
    // The other controller's press counts; the held one still does not.
    second.set_button(SDL_CONTROLLER_BUTTON_A, true);
    settle();
    EXPECT_TRUE(get_input_digital(0, button(0)));
    second.set_button(SDL_CONTROLLER_BUTTON_A, false);
    settle();
    EXPECT_FALSE(get_input_digital(0, button(0)));
    // Released and pressed again, it counts.
    first.set_button(SDL_CONTROLLER_BUTTON_A, false);
    // This poll between release and press is what lets the release be seen. Without it the button
    // would look held throughout and stay suppressed.
    settle();
    EXPECT_FALSE(get_input_digital(0, button(0)));
    first.set_button(SDL_CONTROLLER_BUTTON_A, true);
    settle();
    EXPECT_TRUE(get_input_digital(0, button(0)));
}

TEST_F(Controllers, MultiplayerPlayersReadOnlyTheirOwnController) {
    VirtualController one;
    VirtualController two;
    pump();
    assign({&one, &two});
    // One player gets a button and the other a trigger, so reading the wrong controller shows in
    // both directions. Player 2 has no controller and reads nothing.
    one.set_button(SDL_CONTROLLER_BUTTON_B, true);
    two.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    settle();
    EXPECT_TRUE(get_input_digital(0, button(1)));
    EXPECT_FALSE(get_input_digital(1, button(1)));
    EXPECT_FALSE(get_input_digital(0, axis(5)));
    EXPECT_TRUE(get_input_digital(1, axis(5)));
    EXPECT_FALSE(get_input_digital(2, axis(5)));
    // With -1 as the instance id, the controller is looked up by the player.
    const LockedController locked = lock_controller(-1, 1);
    EXPECT_EQ(locked.get(), SDL_GameControllerFromInstanceID(two.instance_id()));
}

// The setting is a percentage and the minimum a fraction, and the larger of the two applies. A
// setting of 20 with a minimum of 0.5 gives d = 0.5, so 0.75 becomes (0.75 - 0.5) / 0.5 = 0.5.
struct DeadzoneCase {
    const char* label;
    float x;
    float y;
    float minimum;
    double setting;
    float out_x;
    float out_y;
};
void PrintTo(const DeadzoneCase& row, std::ostream* out) { *out << row.label; }

class Deadzone : public ::testing::TestWithParam<DeadzoneCase> {
protected:
    RecordingUi ui_;
};

// Expected values worked by hand: (|v| - d) / (1 - d) with v's sign, 0 inside.
TEST_P(Deadzone, IsSquareAndRescales) {
    const DeadzoneCase& row = GetParam();
    InputSettings settings = testing::RecordingUi::settings();
    settings.joystick_deadzone = row.setting;
    set_input_settings(settings);
    // Nine lies outside the possible results, so an output that was not written is noticed.
    float x = 9.0f;
    float y = 9.0f;
    apply_joystick_deadzone(row.x, row.y, &x, &y, row.minimum);
    EXPECT_FLOAT_EQ(x, row.out_x);
    EXPECT_FLOAT_EQ(y, row.out_y);
}

// A non-finite value zeroes only its own axis: (nan, 0.6) with a setting of 20 gives (0, 0.5). A
// non-finite minimum or setting zeroes both.
const float nan = std::nanf("");
const float inf = INFINITY;

// Results are limited to -1 and 1, so -1.5 without a deadzone gives -1. A negative deadzone counts
// as 0, and a deadzone of 1 must give 0 even at full deflection, where the formula would divide
// zero by zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, Deadzone,
    ::testing::Values(DeadzoneCase{"setting_20", 0.1f, -0.6f, 0.0f, 20.0, 0.0f, -0.5f},
                      DeadzoneCase{"minimum_above_setting", 0.75f, 0.5f, 0.5f, 20.0, 0.5f, 0.0f},
                      DeadzoneCase{"minimum_of_one_gives_zero", 1.0f, -1.0f, 1.0f, 0.0, 0.0f, 0.0f},
                      DeadzoneCase{"setting_of_100_gives_zero", 1.0f, -1.0f, 0.0f, 100.0, 0.0f, 0.0f},
                      DeadzoneCase{"no_deadzone_keeps_and_clamps", 0.25f, -1.5f, 0.0f, 0.0, 0.25f, -1.0f},
                      DeadzoneCase{"negative_deadzone_counts_as_zero", 0.25f, 2.0f, -0.5f, -10.0, 0.25f, 1.0f},
                      DeadzoneCase{"edge_of_the_deadzone_is_inside", 0.2f, -0.2f, 0.2f, 0.0, 0.0f, 0.0f},
                      DeadzoneCase{"non_finite_value_gives_zero", nan, 0.6f, 0.0f, 20.0, 0.0f, 0.5f},
                      DeadzoneCase{"infinite_value_gives_zero", inf, -inf, 0.0f, 0.0, 0.0f, 0.0f},
                      DeadzoneCase{"non_finite_minimum_gives_zero", 0.9f, 0.9f, nan, 0.0, 0.0f, 0.0f},
                      DeadzoneCase{"non_finite_setting_gives_zero", 0.9f, 0.9f, 0.0f, static_cast<double>(nan), 0.0f,
                                   0.0f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Controllers, AControllerWithoutARecordGetsItsProfileOnlyOutsideSinglePlayerMode) {
    VirtualController::Options options;
    options.name = "JORVO deferred pad";
    // The lookups below have to start at -1, so this pad must not match a controller already on
    // record. Its own name and product set it apart.
    options.product = 0x0B13;
    VirtualController pad(options);
    pump();
    const ControllerGUID guid =
        profiles::get_guid_from_sdl_controller(SDL_GameControllerFromInstanceID(pad.instance_id()));
    const std::string key = profiles::get_string_from_controller_guid(guid);
    EXPECT_EQ(profiles::get_input_profile_by_key(key), -1);
    EXPECT_EQ(profiles::get_controller_by_guid(guid), -1);

    // No pump follows: the mode switch itself creates the profile and the controller record for a
    // pad that is already connected.
    players::set_single_player_mode(false);
    const int profile = profiles::get_input_profile_by_key(key);
    // An assertion, because the index is used in the calls below and -1 would not name a profile.
    ASSERT_GE(profile, 0);
    EXPECT_EQ(profiles::get_input_profile_name(profile), "Controller");
    EXPECT_EQ(profiles::get_input_profile_device(profile), InputDevice::Controller);
    EXPECT_FALSE(profiles::is_input_profile_custom(profile));
    EXPECT_EQ(profiles::get_input_binding(profile, GameInput::C_UP, 1), button(8));
    const int record = profiles::get_controller_by_guid(guid);
    ASSERT_GE(record, 0);
    EXPECT_EQ(profiles::get_controller_profile_index(record), profile);

    // Multiplayer: a new controller gets its profile at once.
    options.name = "JORVO multiplayer pad";
    VirtualController other(options);
    pump();
    const ControllerGUID other_guid =
        profiles::get_guid_from_sdl_controller(SDL_GameControllerFromInstanceID(other.instance_id()));
    EXPECT_GE(profiles::get_input_profile_by_key(profiles::get_string_from_controller_guid(other_guid)), 0);
    EXPECT_GE(profiles::get_controller_by_guid(other_guid), 0);
}

// --- Rumble -------------------------------------------------------------------

std::vector<Uint16> oracle_ramp(double strength, const std::string& steps) {
    // The expected ramp comes from a separate Python program that is given the strength and the
    // steps. Its output is read as numbers until one fails to parse, so a program that prints
    // nothing yields an empty list and not an error; the first caller therefore checks the size.
    std::ostringstream command;
    command << JORVO_TEST_PYTHON " " RUMBLE_ORACLE " " << strength << " " << steps;
    std::istringstream lines(testing::command_output(command.str()));
    std::vector<Uint16> amplitudes;
    for (unsigned value = 0; lines >> value;) {
        amplitudes.push_back(static_cast<Uint16>(value));
    }
    return amplitudes;
}

// SDL sends a controller a new amplitude only when it differs from the last
// one it sent.
std::vector<std::pair<Uint16, Uint16>> as_sent(const std::vector<Uint16>& amplitudes) {
    std::vector<std::pair<Uint16, Uint16>> sent;
    // A new controller counts as standing at 0, so leading zeros are dropped. The amplitudes 0, 5,
    // 5, 9, 0, 0 are sent as 5, 9, 0, each for both motors.
    Uint16 last = 0;
    for (Uint16 amplitude : amplitudes) {
        if (amplitude != last) {
            sent.emplace_back(amplitude, amplitude);
            last = amplitude;
        }
    }
    return sent;
}

TEST_F(Controllers, RumbleRampsUpAndDownOnEveryController) {
    VirtualController first;
    VirtualController second;
    pump();
    poll_inputs();
    // Eight updates on and thirty off make 38 values. The nth update after switching off has index
    // 7 + n, so the 27th is 8 + 26.
    const std::vector<Uint16> expected = oracle_ramp(100, "on=8 off=30");
    ASSERT_EQ(expected.size(), 38u);
    // The oracle itself: full on the 6th update, held at 0 from the 27th off.
    EXPECT_EQ(expected[4] < 65535, true);
    EXPECT_EQ(expected[5], 65535);
    EXPECT_GT(expected[8 + 25], 0);
    EXPECT_EQ(expected[8 + 26], 0);

    EXPECT_TRUE(has_rumble(0));
    // This only records the request; update_rumble() is what sends. Each call of it below matches
    // one value from the oracle.
    set_rumble(0, true);
    for (int i = 0; i < 8; ++i) {
        update_rumble();
    }
    set_rumble(0, false);
    for (int i = 0; i < 30; ++i) {
        update_rumble();
    }
    // Comparing the whole sequence checks each step of the ramp and also that repeated amplitudes
    // are not sent again.
    EXPECT_EQ(first.rumbles(), as_sent(expected));
    EXPECT_EQ(second.rumbles(), as_sent(expected));
}

TEST_F(Controllers, HalfStrengthSendsHalfTheAmplitude) {
    VirtualController pad;
    pump();
    poll_inputs();
    InputSettings settings = testing::RecordingUi::settings();
    settings.rumble_strength = 50.0;
    set_input_settings(settings);
    set_rumble(0, true);
    // The ramp is full at the sixth update, so the seventh already repeats the final amplitude.
    for (int i = 0; i < 7; ++i) {
        update_rumble();
    }
    // Calling back() on an empty list is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(pad.rumbles().empty());
    // Half of 65535 is 32767.5, and the fraction is dropped.
    EXPECT_EQ(pad.rumbles().back(), std::make_pair(Uint16{32767}, Uint16{32767}));
    EXPECT_EQ(pad.rumbles(), as_sent(oracle_ramp(50, "on=7")));
}

TEST_F(Controllers, WithoutTheRumbleOptionNothingIsSent) {
    VirtualController pad;
    pump();
    poll_inputs();
    InputSettings settings = testing::RecordingUi::settings();
    // The strength itself is left alone, so the missing option by itself has to silence the pad.
    settings.has_rumble_strength_option = false;
    set_input_settings(settings);
    set_rumble(0, true);
    update_rumble();
    EXPECT_TRUE(pad.rumbles().empty());
}

TEST_F(Controllers, AFailedRumbleIsRetriedAfterOneSecond) {
    VirtualController pad;
    pump();
    poll_inputs();
    // The pad now reports failure for rumble calls but still records them, which lets the attempts
    // be counted.
    pad.set_rumble_result(-1);
    clocks_.set_sdl_ticks_ms(10000);
    set_rumble(0, true);
    update_rumble();
    ASSERT_EQ(pad.rumbles().size(), 1u);
    // Updates every 16 ms from 10016 to 10992, all less than a second after the failure, must not
    // try again.
    for (std::uint64_t t = 10016; t < 11000; t += 16) {
        clocks_.set_sdl_ticks_ms(t);
        update_rumble();
    }
    EXPECT_EQ(pad.rumbles().size(), 1u);
    pad.set_rumble_result(0);
    clocks_.set_sdl_ticks_ms(11000);
    // The retry comes at exactly 1000 ms. It sends full amplitude because the ramp went on rising
    // through the updates in which nothing was sent.
    update_rumble();
    ASSERT_EQ(pad.rumbles().size(), 2u);
    EXPECT_EQ(pad.rumbles().back(), std::make_pair(Uint16{65535}, Uint16{65535}));
    // Succeeding again, it is driven at every update.
    set_rumble(0, false);
    clocks_.set_sdl_ticks_ms(11016);
    update_rumble();
    // One more call only 16 ms later shows that the waiting time ended with the success.
    EXPECT_EQ(pad.rumbles().size(), 3u);
}

TEST_F(Controllers, MultiplayerRumblesEachPlayersOwnController) {
    VirtualController one;
    VirtualController two;
    pump();
    assign({&one, &two});
    // The request is for player 1 alone, so the first pad must stay silent. A single update is
    // compared with the oracle's first value.
    set_rumble(1, true);
    update_rumble();
    EXPECT_TRUE(one.rumbles().empty());
    ASSERT_EQ(two.rumbles().size(), 1u);
    EXPECT_EQ(two.rumbles()[0].first, oracle_ramp(100, "on=1")[0]);
    EXPECT_TRUE(has_rumble(0));
    EXPECT_TRUE(has_rumble(1));
    EXPECT_FALSE(has_rumble(2));
    // Withdraws the request, so player 1's rumble is not left switched on.
    set_rumble(1, false);
}

TEST_F(Controllers, RumbleIsFeltOnlyThroughAControllerThatCanRumble) {
    VirtualController::Options silent;
    silent.rumble = false;
    silent.name = "JORVO silent pad";
    VirtualController pad(silent);
    pump();
    // A controller is connected, but being connected is not enough: it has to be able to rumble.
    EXPECT_FALSE(has_rumble(0));
    VirtualController buzzing;
    pump();
    EXPECT_TRUE(has_rumble(0));
    // In single-player mode only player 0 has rumble, although other player numbers can read the
    // same controllers' inputs. The numbers -1 and 128 have to be answered with false and not used
    // as an index.
    EXPECT_FALSE(has_rumble(1));
    EXPECT_FALSE(has_rumble(-1));
    EXPECT_FALSE(has_rumble(128));
}

TEST_F(Controllers, ResumeRecoveryReopensEveryController) {
    VirtualController first;
    VirtualController second;
    pump();
    // Gives the recovery an active controller to forget; the id must be -1 afterwards although the
    // pad is connected again.
    note_controller_activity(first.instance_id());
    set_rumble(0, true);
    ::testing::internal::CaptureStderr();
    // A second request made before the first is handled is merged into it, so only the first
    // source is logged and the controllers are reopened once.
    request_resume_recovery("test");
    request_resume_recovery("again");
    // Returns true from the call that carries out the recovery; the last line of the test shows
    // that the next call returns false.
    EXPECT_TRUE(handle_events());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("JORVO_RESUME requested source=test\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("source=again"), std::string::npos) << log;
    EXPECT_NE(log.find("JORVO_RESUME controllers_reopened=2 devices=2\n"), std::string::npos) << log;
    EXPECT_EQ(get_last_active_controller_id(), -1);
    // The instance ids from before the recovery still lead to the reopened controllers.
    EXPECT_TRUE(lock_controller(first.instance_id(), -1));
    EXPECT_TRUE(lock_controller(second.instance_id(), -1));
    // The rumble requests went with the old states.
    poll_inputs();
    // Had the request from before the recovery survived, this update would send the first step of
    // the ramp.
    update_rumble();
    EXPECT_TRUE(first.rumbles().empty());
    EXPECT_FALSE(handle_events());
}

} // namespace
} // namespace tolvakinput
