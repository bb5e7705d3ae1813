// Player assignment and the binding scan, driven through the event filter
// with pushed SDL events and virtual controllers.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvakinput/binding.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace tolvakinput {
namespace {

using namespace std::chrono_literals;
using testing::axis;
using testing::button;
using testing::FakeClocks;
using testing::FakeSession;
using testing::key;
using testing::mouse;
using testing::pump;
using testing::push_event;
using testing::RecordingUi;
using testing::SdlSession;
using testing::VirtualController;

// Builds SDL events by hand, pushes them into the queue and pumps once, then checks what the
// player table, the profiles and the recorded UI calls show. Assignment tests go from start()
// through button or key presses to a commit, an Escape or a stop, with the closing notice to the
// UI held back until a later event. Scan tests call start_scanning, send input and read the
// binding slot back. Both kinds change settings that outlive a single call, so the fixture selects
// and resets the single-player profiles before each of its tests.
SDL_Event key_down(SDL_Scancode scancode, Uint16 modifiers = 0) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = modifiers;
    return event;
}

// The event names its controller by instance id, the value that assignment and scans compare.
// Table rows pass -1 here and have it replaced later.
SDL_Event pad_button(SDL_JoystickID which, Uint8 pressed_button) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = which;
    event.cbutton.button = pressed_button;
    event.cbutton.state = SDL_PRESSED;
    return event;
}

// The value is the full signed stick range, -32768 to 32767; the scan's threshold lies at half of
// it.
SDL_Event pad_axis(SDL_JoystickID which, Uint8 moved_axis, Sint16 value) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = which;
    event.caxis.axis = moved_axis;
    event.caxis.value = value;
    return event;
}

SDL_Event mouse_down(Uint8 pressed_button) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = pressed_button;
    event.button.state = SDL_PRESSED;
    return event;
}

// All events are queued before the single pump, so they are handled in one go. Tests about what is
// swallowed or delayed depend on this: two calls of send() mean two pumps.
void send(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& event : events) {
        push_event(event);
    }
    pump();
}

// The built-in profiles, with their defaults, selected for player 0.
class Live : public testing::LiveInputTest {
protected:
    // Profiles must be initialised before their indices are asked for. The reset comes last and
    // undoes bindings that an earlier test changed, since scans write into these same profiles.
    void SetUp() override {
        LiveInputTest::SetUp();
        profiles::initialize_input_bindings();
        profiles::set_input_profile_for_player(0, profiles::get_sp_keyboard_profile_index(), InputDevice::Keyboard);
        profiles::set_input_profile_for_player(0, profiles::get_sp_controller_profile_index(), InputDevice::Controller);
        profiles::reset_profile_bindings(profiles::get_sp_keyboard_profile_index(), InputDevice::Keyboard);
        profiles::reset_profile_bindings(profiles::get_sp_controller_profile_index(), InputDevice::Controller);
    }
};

// --- Player table -------------------------------------------------------------

TEST(PlayerCounts, RangeSettersRefuseImpossibleCounts) {
    // Turns a call into the text of its std::invalid_argument, or into a fixed text when nothing
    // is thrown, so that refusal and acceptance are compared alike. An exception of another type
    // passes through and fails the test.
    const auto message = [](auto call) {
        try {
            call();
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([] { players::set_player_count_range(0, 4); }), "Invalid player count range");
    EXPECT_EQ(message([] { players::set_player_count_range(3, 2); }), "Invalid player count range");
    EXPECT_EQ(message([] { players::set_player_count_range(1, 129); }), "Invalid player count range");
    EXPECT_EQ(message([] { players::set_player_count_range(1, 128); }), "no exception");
    EXPECT_EQ(message([] { players::set_max_number_of_players(129); }), "Invalid maximum player count");
    EXPECT_EQ(message([] { players::set_min_number_of_players(0); }), "Invalid minimum player count");
    // With a range of 2 to 4 the single setters are checked against the other end: a minimum of 5
    // lies above the maximum of 4, and a maximum of 1 lies below the minimum of 2, though both
    // numbers are valid by themselves.
    players::set_player_count_range(2, 4);
    EXPECT_EQ(message([] { players::set_min_number_of_players(5); }), "Invalid minimum player count");
    EXPECT_EQ(message([] { players::set_max_number_of_players(1); }), "Invalid maximum player count");
    // The range is shared by the whole process, so it is set wide again for the tests that follow.
    players::set_player_count_range(1, 128);
}

TEST(PlayerTable, OutOfRangePlayersAreDefaults) {
    // 128 is the first index past a table for the largest allowed count; -1 and 100000 lie clearly
    // outside at either end.
    for (int index : {-1, 128, 100000}) {
        const Player player = players::get_player(index, false);
        EXPECT_EQ(player.controller, -1);
        EXPECT_EQ(player.controller_guid_hash, 0u);
        EXPECT_FALSE(player.keyboard);
        EXPECT_FALSE(players::get_player_is_assigned(index, true));
        // The number 2 is expected as the device of a player who has none, so code that switches
        // on the device has to cope with a value besides Keyboard and Controller.
        EXPECT_EQ(players::get_player_input_device(index, true), static_cast<InputDevice>(2));
        EXPECT_EQ(playerassignment::get_player_time_since_last_button_press(index), 0ns);
    }
}

TEST_F(Live, SinglePlayerModeServesOnePlayer) {
    // The range is stored even while single-player mode hides it: the maximum reads 1 now and 4 as
    // soon as the mode is switched off, without being set again.
    players::set_player_count_range(1, 4);
    EXPECT_EQ(players::get_max_number_of_players(), 1u);
    players::set_single_player_mode(false);
    EXPECT_EQ(players::get_max_number_of_players(), 4u);
}

TEST_F(Live, KeysClaimOneKeyboardPlayerArrowsAndEscapeAside) {
    players::set_single_player_mode(false);
    playerassignment::start();
    EXPECT_TRUE(playerassignment::is_player_currently_assigning(0));
    // Both arrows are sent before any other key, so the keyboard is still free and only the kind
    // of key can be the reason for the refusal.
    send({key_down(SDL_SCANCODE_UP), key_down(SDL_SCANCODE_LEFT)});
    EXPECT_FALSE(players::get_player_is_assigned(0, true)) << "arrows never add the keyboard";
    send({key_down(SDL_SCANCODE_A)});
    // With true the lookup sees players of the running assignment, before anything is committed.
    ASSERT_TRUE(players::get_player_is_assigned(0, true));
    EXPECT_TRUE(playerassignment::was_keyboard_assigned());
    EXPECT_EQ(players::get_player_input_device(0, true), InputDevice::Keyboard);
    const auto first_press = players::get_player(0, true).last_press;
    // The clock is a fake one that moves only when told, so the elapsed time can be compared
    // exactly.
    clocks_.advance(250ms);
    EXPECT_EQ(playerassignment::get_player_time_since_last_button_press(0), 250ms);
    // The second key counts as a press by the keyboard's existing player: last_press moves from
    // the first press to 250 ms later, and the time since then drops back to 0.
    send({key_down(SDL_SCANCODE_B)});
    EXPECT_FALSE(players::get_player_is_assigned(1, true)) << "a second key adds no second keyboard";
    EXPECT_EQ(players::get_player(0, true).last_press, first_press + 250ms);
    EXPECT_EQ(playerassignment::get_player_time_since_last_button_press(0), 0ns);

    send({key_down(SDL_SCANCODE_ESCAPE)});
    EXPECT_FALSE(playerassignment::is_active());
    EXPECT_EQ(ui_.count("player_assignment_finished"), 0) << "Escape ends without closing";
    // With the assignment over, a key that would otherwise be looked at changes nothing.
    send({key_down(SDL_SCANCODE_C)});
    EXPECT_FALSE(players::get_player_is_assigned(1, true));
}

TEST_F(Live, TheCountRangeLimitsAndBlocksTheAssignment) {
    VirtualController one;
    VirtualController two;
    VirtualController three;
    pump();
    players::set_single_player_mode(false);
    // Minimum and maximum are both 2, so one player is too few and a third too many.
    players::set_player_count_range(2, 2);
    playerassignment::start();
    send({pad_button(one.instance_id(), 0)});
    // While fewer than the minimum have joined, input is blocked for everyone, which is also what
    // all_input_disabled() reports.
    EXPECT_TRUE(playerassignment::is_blocking_input());
    EXPECT_TRUE(all_input_disabled());
    EXPECT_FALSE(playerassignment::met_assignment_requirements());
    const unsigned committed_before = players::get_number_of_assigned_players();
    // A commit below the minimum is ignored and does not end the assignment, so the players can
    // still join. The committed count is compared with its earlier value because the joining
    // player must not show up in it.
    playerassignment::commit_player_assignment();
    EXPECT_TRUE(playerassignment::is_active()) << "too few players: nothing committed";
    EXPECT_EQ(players::get_number_of_assigned_players(), committed_before);

    // Three presses in one pump: the second controller takes player 1 and thereby fills the range,
    // the first is already player 0 and gets no second place, and the third is turned away.
    send({pad_button(two.instance_id(), 3), pad_button(one.instance_id(), 1), pad_button(three.instance_id(), 0)});
    EXPECT_FALSE(playerassignment::is_blocking_input());
    EXPECT_TRUE(players::get_player_is_assigned(1, true));
    EXPECT_FALSE(players::get_player_is_assigned(2, true)) << "a third person finds no room";
    // Places are given in the order of the presses, and a later press leaves them as they are.
    EXPECT_EQ(players::get_player(0, true).controller, one.instance_id());
    EXPECT_EQ(players::get_player(1, true).controller, two.instance_id());
    EXPECT_FALSE(playerassignment::was_keyboard_assigned());
}

TEST_F(Live, CommittingSelectsEachPlayersProfileAndClosesTheModalAtTheNextEvent) {
    VirtualController pad;
    pump();
    players::set_single_player_mode(false);
    // The expected profile is asked for by the open controller itself, since the index depends on
    // the device. The check below stops the test if there is none, as -1 would make the later
    // comparison meaningless.
    const int pad_profile =
        profiles::get_controller_profile_index_from_sdl_controller(SDL_GameControllerFromInstanceID(pad.instance_id()));
    ASSERT_GE(pad_profile, 0);
    playerassignment::start();
    // Space makes the keyboard player 0 and the button makes the controller player 1.
    send({key_down(SDL_SCANCODE_SPACE), pad_button(pad.instance_id(), 0)});
    // Key presses add at most one keyboard player, but this call adds another at once, here as
    // player 2.
    playerassignment::add_keyboard_player();
    ASSERT_TRUE(players::get_player_is_assigned(2, true)) << "the pill adds a keyboard without asking";
    playerassignment::commit_player_assignment();
    EXPECT_FALSE(playerassignment::is_active());
    EXPECT_EQ(players::get_number_of_assigned_players(), 3u);
    EXPECT_TRUE(players::has_enough_players_assigned());
    // A keyboard player gets the profile whose key ends in that player's index, so players 0 and 2
    // share the device but not the bindings.
    EXPECT_EQ(profiles::get_input_profile_for_player(0, InputDevice::Keyboard),
              profiles::get_input_profile_by_key("keyboard_mp_player_0"));
    EXPECT_EQ(profiles::get_input_profile_for_player(1, InputDevice::Controller), pad_profile);
    EXPECT_EQ(profiles::get_input_profile_for_player(2, InputDevice::Keyboard),
              profiles::get_input_profile_by_key("keyboard_mp_player_2"));

    // The commit only marks the modal for closing. The next event delivers the notice, and the
    // event after it must not deliver it a second time.
    EXPECT_EQ(ui_.count("player_assignment_finished"), 0);
    send({key_down(SDL_SCANCODE_A)});
    EXPECT_EQ(ui_.calls(), (std::vector<std::string>{"player_assignment_finished"}));
    send({key_down(SDL_SCANCODE_A)});
    EXPECT_EQ(ui_.count("player_assignment_finished"), 1);
}

TEST_F(Live, StoppingAndClosingClosesTheModalAtTheNextEvent) {
    // Nobody has joined here: stopping needs no minimum, and unlike Escape it does ask for the
    // modal to be closed, with the same delay as a commit.
    playerassignment::start();
    playerassignment::stop_and_close_modal();
    EXPECT_FALSE(playerassignment::is_active());
    send({key_down(SDL_SCANCODE_A)});
    EXPECT_EQ(ui_.count("player_assignment_finished"), 1);
}

// --- Binding scan -------------------------------------------------------------

InputField slot_of(InputDevice device, GameInput input, int slot) {
    return profiles::get_input_binding(profiles::get_input_profile_for_player(0, device), input,
                                       static_cast<std::size_t>(slot));
}

struct ScanCase {
    const char* label;
    InputDevice device;
    GameInput input;
    int slot;
    // Events of one pump; the scanning controller's id replaces -1.
    std::vector<SDL_Event> events;
    // True when none of the events may end the scan; false covers both a binding and a cancel,
    // which the field below tells apart.
    bool still_scanning;
    InputField bound; // {} when nothing was bound
    std::vector<std::string> calls;
};
void PrintTo(const ScanCase& row, std::ostream* out) { *out << row.label; }

// Brings the reset profiles of Live to each row, so a row never sees what another one has bound.
class Scan : public Live, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, TheNextSuitableInputIsBound) {
    const ScanCase& row = GetParam();
    VirtualController pad;
    pump();
    // Connecting the controller can itself cause events, and these would be taken for events of
    // the scan.
    ui_.clear_events();
    // Kept because a cancelled scan must leave the slot as it was, which is not the same as
    // leaving it empty.
    const InputField before = slot_of(row.device, row.input, row.slot);
    binding::start_scanning(0, row.input, row.slot, row.device);
    EXPECT_TRUE(binding::is_binding());
    EXPECT_EQ(binding::get_scanning_device(), row.device);
    EXPECT_EQ(binding::get_scanning_game_input(), row.input);
    // Each event is copied, since the row is const. The type is tested before the id is read,
    // because the button and axis data share the memory of one union.
    for (SDL_Event event : row.events) {
        if (event.type == SDL_CONTROLLERBUTTONDOWN && event.cbutton.which == -1) {
            event.cbutton.which = pad.instance_id();
        }
        if (event.type == SDL_CONTROLLERAXISMOTION && event.caxis.which == -1) {
            event.caxis.which = pad.instance_id();
        }
        push_event(event);
    }
    // The scan is judged after one pump for the whole row, so refused inputs and the accepted one
    // are seen in the same pass.
    pump();
    EXPECT_EQ(binding::is_binding(), row.still_scanning);
    const InputField after = slot_of(row.device, row.input, row.slot);
    // An empty expected field means unchanged, so a row cannot ask for a slot to be cleared.
    EXPECT_EQ(after, row.bound == InputField{} ? before : row.bound);
    // The whole list is compared, so a row with no calls also fails on an unexpected one.
    EXPECT_EQ(ui_.calls(), row.calls);
    // Nothing of the scan's pump reaches the UI but the axis notice.
    for (const SDL_Event& event : ui_.events()) {
        EXPECT_TRUE(event.type == SDL_USEREVENT || event.type == SDL_CONTROLLERBUTTONUP) << event.type;
    }
}

// SDL never gives a connected controller the instance id -1. The rows are built before the test
// has created its controller, so the real id cannot be written into them.
const SDL_JoystickID scanning_pad = -1;

// axis(n) holds the SDL axis number plus one, with the sign as the direction, because axis 0 could
// carry no sign: right stick y is SDL axis 3 and becomes 4, right stick x pushed left is axis 2
// and becomes -3, the right trigger is 5 and becomes 6. The deflection must exceed 16384, so 16384
// itself binds nothing and 16385 does. Escape ends a controller scan although other keys are
// ignored there. Alt with Return does two things at once: it asks for fullscreen and binds Return.
INSTANTIATE_TEST_SUITE_P(Rows, Scan,
                         ::testing::Values(ScanCase{"keyboard_takes_a_key",
                                                    InputDevice::Keyboard,
                                                    GameInput::Z,
                                                    1,
                                                    {key_down(SDL_SCANCODE_G)},
                                                    false,
                                                    key(SDL_SCANCODE_G),
                                                    {}},
                                           ScanCase{"escape_cancels_a_keyboard_scan",
                                                    InputDevice::Keyboard,
                                                    GameInput::Z,
                                                    0,
                                                    {key_down(SDL_SCANCODE_ESCAPE)},
                                                    false,
                                                    {},
                                                    {}},
                                           ScanCase{"alt_return_toggles_fullscreen_and_binds_return",
                                                    InputDevice::Keyboard,
                                                    GameInput::START,
                                                    1,
                                                    {key_down(SDL_SCANCODE_RETURN, KMOD_RALT)},
                                                    false,
                                                    key(SDL_SCANCODE_RETURN),
                                                    {"fullscreen_toggle_requested"}},
                                           ScanCase{"keyboard_takes_a_mouse_button",
                                                    InputDevice::Keyboard,
                                                    GameInput::Z,
                                                    1,
                                                    {mouse_down(SDL_BUTTON_X1)},
                                                    false,
                                                    mouse(SDL_BUTTON_X1),
                                                    {}},
                                           ScanCase{"a_controller_scan_ignores_keys_and_the_mouse",
                                                    InputDevice::Controller,
                                                    GameInput::Z,
                                                    1,
                                                    {key_down(SDL_SCANCODE_G), mouse_down(SDL_BUTTON_LEFT)},
                                                    true,
                                                    {},
                                                    {}},
                                           ScanCase{"escape_cancels_a_controller_scan",
                                                    InputDevice::Controller,
                                                    GameInput::Z,
                                                    1,
                                                    {key_down(SDL_SCANCODE_ESCAPE)},
                                                    false,
                                                    {},
                                                    {}},
                                           ScanCase{"controller_takes_a_button",
                                                    InputDevice::Controller,
                                                    GameInput::L,
                                                    1,
                                                    {pad_button(scanning_pad, SDL_CONTROLLER_BUTTON_LEFTSTICK)},
                                                    false,
                                                    button(SDL_CONTROLLER_BUTTON_LEFTSTICK),
                                                    {}},
                                           ScanCase{"accept_refuses_dpad_and_stick_then_takes_b",
                                                    InputDevice::Controller,
                                                    GameInput::ACCEPT_MENU,
                                                    1,
                                                    {pad_button(scanning_pad, SDL_CONTROLLER_BUTTON_DPAD_UP),
                                                     pad_button(scanning_pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                                                     pad_axis(scanning_pad, SDL_CONTROLLER_AXIS_LEFTX, 32767),
                                                     pad_button(scanning_pad, SDL_CONTROLLER_BUTTON_B)},
                                                    false,
                                                    button(SDL_CONTROLLER_BUTTON_B),
                                                    {}},
                                           ScanCase{"half_deflection_binds_nothing",
                                                    InputDevice::Controller,
                                                    GameInput::Z,
                                                    0,
                                                    {pad_axis(scanning_pad, SDL_CONTROLLER_AXIS_LEFTY, 16384),
                                                     pad_axis(scanning_pad, SDL_CONTROLLER_AXIS_LEFTY, -16384)},
                                                    true,
                                                    {},
                                                    {}},
                                           ScanCase{"just_past_half_binds_the_direction",
                                                    InputDevice::Controller,
                                                    GameInput::Z,
                                                    0,
                                                    {pad_axis(scanning_pad, SDL_CONTROLLER_AXIS_RIGHTY, 16385)},
                                                    false,
                                                    axis(4),
                                                    {}},
                                           ScanCase{"a_stick_pushed_left_binds_the_negative_direction",
                                                    InputDevice::Controller,
                                                    GameInput::DPAD_LEFT,
                                                    1,
                                                    {pad_axis(scanning_pad, SDL_CONTROLLER_AXIS_RIGHTX, -20000)},
                                                    false,
                                                    axis(-3),
                                                    {}},
                                           ScanCase{"a_trigger_binds_its_axis",
                                                    InputDevice::Controller,
                                                    GameInput::R,
                                                    1,
                                                    {pad_axis(scanning_pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)},
                                                    false,
                                                    axis(6),
                                                    {}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Live, AStickBindingTellsTheUiWhichAxisFirst) {
    VirtualController pad;
    pump();
    ui_.clear_events();
    binding::start_scanning(0, GameInput::C_LEFT, 0, InputDevice::Controller);
    // The notice carries the plain SDL axis number, 2 for right stick x, and not the signed value
    // from the binding. Exactly one notice may be sent for the one movement.
    send({pad_axis(pad.instance_id(), SDL_CONTROLLER_AXIS_RIGHTX, -30000)});
    const std::vector<SDL_Event> notices = ui_.events_of(SDL_USEREVENT);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].user.code, SDL_CONTROLLER_AXIS_RIGHTX);
}

TEST_F(Live, TheKeyThatEndedAScanNeverReachesTheUiInTheSamePump) {
    binding::start_scanning(0, GameInput::Z, 1, InputDevice::Keyboard);
    // G ends the scan, yet Return and H behind it are still held back: skipping lasts until the
    // end of the pump and not just until the binding is made.
    send({key_down(SDL_SCANCODE_G), key_down(SDL_SCANCODE_RETURN), key_down(SDL_SCANCODE_H)});
    EXPECT_EQ(slot_of(InputDevice::Keyboard, GameInput::Z, 1), key(SDL_SCANCODE_G));
    EXPECT_TRUE(ui_.events_of(SDL_KEYDOWN).empty());
    EXPECT_FALSE(binding::should_skip_events()) << "the pump clears the skip flag at its end";
    // The same Return gets through in the next pump, which shows that the scan's pump held it back
    // and not the key itself.
    send({key_down(SDL_SCANCODE_RETURN)});
    ASSERT_EQ(ui_.events_of(SDL_KEYDOWN).size(), 1u);
    EXPECT_EQ(ui_.events_of(SDL_KEYDOWN)[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
}

TEST_F(Live, TheMenuButtonOfThePlayersControllerProfileCancelsAControllerScan) {
    VirtualController pad;
    pump();
    const int controller_profile = profiles::get_input_profile_for_player(0, InputDevice::Controller);
    // The keyboard profile's Escape is scancode 41; no controller button of
    // that number exists, and scancode 4 (A) must not cancel button 4.
    profiles::set_input_binding(profiles::get_sp_keyboard_profile_index(), GameInput::TOGGLE_MENU, 1, key(4));
    binding::start_scanning(0, GameInput::Z, 0, InputDevice::Controller);
    // Back is SDL button 4, the same number as the scancode just bound in the keyboard profile.
    // The scan is cancelled because the controller profile names Back, and the slot keeps its
    // default axis(5), the left trigger.
    send({pad_button(pad.instance_id(), SDL_CONTROLLER_BUTTON_BACK)});
    EXPECT_FALSE(binding::is_binding()) << "Back is the controller's menu button by default";
    EXPECT_EQ(slot_of(InputDevice::Controller, GameInput::Z, 0), axis(5));

    // Once Guide is the menu button, Back becomes an ordinary button and is bound, although the
    // keyboard profile still holds the number 4. This shows that only the controller profile is
    // asked when a controller button arrives.
    profiles::set_input_binding(controller_profile, GameInput::TOGGLE_MENU, 0, button(SDL_CONTROLLER_BUTTON_GUIDE));
    binding::start_scanning(0, GameInput::Z, 0, InputDevice::Controller);
    send({pad_button(pad.instance_id(), SDL_CONTROLLER_BUTTON_BACK)});
    EXPECT_EQ(slot_of(InputDevice::Controller, GameInput::Z, 0), button(SDL_CONTROLLER_BUTTON_BACK));
    // The third scan is cancelled by the new menu button, so the slot still holds Back from the
    // scan before.
    binding::start_scanning(0, GameInput::Z, 0, InputDevice::Controller);
    send({pad_button(pad.instance_id(), SDL_CONTROLLER_BUTTON_GUIDE)});
    EXPECT_FALSE(binding::is_binding());
    EXPECT_EQ(slot_of(InputDevice::Controller, GameInput::Z, 0), button(SDL_CONTROLLER_BUTTON_BACK));
}

TEST_F(Live, AScanForAPlayerWithoutAProfileEndsWithoutBinding) {
    VirtualController pad;
    pump();
    // Starting succeeds even for player 77; the missing profile is noticed only when a suitable
    // input arrives and there is nowhere to store it. The scan must end then, or the player would
    // be stuck in it.
    binding::start_scanning(77, GameInput::Z, 0, InputDevice::Controller);
    ::testing::internal::CaptureStderr();
    send({pad_button(pad.instance_id(), SDL_CONTROLLER_BUTTON_Y)});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(binding::is_binding());
    // The line is matched whole, up to its line break, so field names, order and numbers are
    // fixed: 0 is the controller device and 6 is GameInput::Z.
    EXPECT_NE(log.find("JORVO_INPUT_SCAN result=dropped player=77 device=0 input=6 slot=0\n"), std::string::npos)
        << log;
}

TEST_F(Live, AMultiplayerScanListensOnlyToThePlayersController) {
    VirtualController mine;
    VirtualController other;
    pump();
    players::set_single_player_mode(false);
    playerassignment::start();
    // The controller created second presses first and becomes player 0, so mine is player 1.
    // Connection order and player order differ on purpose here, and a scan that picked controllers
    // by connection order would fail.
    send({pad_button(other.instance_id(), 0), pad_button(mine.instance_id(), 0)});
    playerassignment::commit_player_assignment();
    // Lets any event still waiting after the commit be handled before the scan begins.
    pump();
    EXPECT_TRUE(binding::is_controller_being_bound(mine.instance_id()) == false);
    binding::start_scanning(1, GameInput::Z, 1, InputDevice::Controller);
    EXPECT_TRUE(binding::is_controller_being_bound(mine.instance_id()));
    EXPECT_FALSE(binding::is_controller_being_bound(other.instance_id()));
    // A button of the other controller neither binds nor cancels; the scan simply goes on waiting.
    send({pad_button(other.instance_id(), SDL_CONTROLLER_BUTTON_Y)});
    EXPECT_TRUE(binding::is_binding());
    send({pad_button(mine.instance_id(), SDL_CONTROLLER_BUTTON_X)});
    EXPECT_FALSE(binding::is_binding());
    // The binding belongs to the profile of player 1, so slot_of, which reads player 0, cannot be
    // used.
    const int profile = profiles::get_input_profile_for_player(1, InputDevice::Controller);
    EXPECT_EQ(profiles::get_input_binding(profile, GameInput::Z, 1), button(SDL_CONTROLLER_BUTTON_X));
}

} // namespace
} // namespace tolvakinput
