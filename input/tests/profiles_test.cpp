/*
 * Tests the input profile table, the bindings stored in it and the N64 controller read built from
 * both. The first tests work on the table alone: they add profiles under their own keys, since the
 * table lasts for the whole process and is shared by the tests in it. The N64Input fixture then
 * adds a virtual SDL controller and a key array, and a test holds inputs, calls read() and
 * compares the button word and stick. Checks that need an untouched table or commit a player
 * assignment run in a fresh process, so they leave nothing behind for the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "input_internal.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace tolvakinput {
namespace {

using namespace profiles;
using testing::axis;
using testing::button;
using testing::key;

// Passes only if the call throws Exception, or a type derived from it, with exactly this text. A
// call that returns is a failure, and an exception of another type is not caught here, so it ends
// the test as a failure too.
template <typename Exception, typename Call>
void expect_message(Call call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

TEST(InputProfileBindings, GetWithBadArgumentsReturnsTheEmptyFieldWhileSetRaises) {
    const int profile = add_input_profile("bindings_bad_args", "Bad", InputDevice::Keyboard, false);
    // Only the second slot is filled. The first stays empty, so a rejected write that still got
    // through to it would show in the checks at the end.
    set_input_binding(profile, GameInput::A, 1, key(44));
    // The count is the first index past the table, so it tests the upper bound exactly, as -1
    // tests the lower one.
    const int count = get_input_profile_count();
    const InputField empty{};
    EXPECT_EQ(get_input_binding(-1, GameInput::A, 0), empty);
    EXPECT_EQ(get_input_binding(count, GameInput::A, 0), empty);
    EXPECT_EQ(get_input_binding(profile, GameInput::COUNT, 0), empty);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 2), empty);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 1), key(44));

    EXPECT_THROW(set_input_binding(-1, GameInput::A, 0, key(4)), std::out_of_range);
    EXPECT_THROW(set_input_binding(count, GameInput::A, 0, key(4)), std::out_of_range);
    EXPECT_THROW(set_input_binding(profile, GameInput::COUNT, 0, key(4)), std::out_of_range);
    EXPECT_THROW(set_input_binding(profile, GameInput::A, 2, key(4)), std::out_of_range);
    EXPECT_THROW(set_input_binding(profile, GameInput::A, -1, key(4)), std::out_of_range);
    // The rejected writes changed nothing: slot 0 is still empty and slot 1 still holds key 44.
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), empty);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 1), key(44));
}

TEST(InputProfileBindings, ClearAndResetUseTheDeviceDefaults) {
    const int profile = add_input_profile("bindings_reset", "Reset", InputDevice::Controller, false);
    reset_input_binding(profile, InputDevice::Controller, GameInput::C_UP);
    // An axis field carries the direction in its sign and the SDL axis number plus one in its
    // size. -4 is therefore axis 3, the right stick's vertical axis, pushed up; the offset of one
    // is what lets axis 0 have a sign.
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 0), axis(-4));
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 1), button(8));
    // Clearing takes no slot number: it empties both slots of the input.
    clear_input_binding(profile, GameInput::C_UP);
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 0), InputField{});
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 1), InputField{});

    reset_profile_bindings(profile, InputDevice::Controller);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), button(0));
    clear_all_mappings(profile);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), InputField{});

    // The device argument has to match the profile's own device. Otherwise a controller profile
    // could be filled with keyboard defaults.
    expect_message<std::invalid_argument>([&] { reset_input_binding(profile, InputDevice::Keyboard, GameInput::A); },
                                          "Input profile reset device mismatch");
    EXPECT_THROW(reset_input_binding(profile, InputDevice::Controller, GameInput::COUNT), std::out_of_range);
    EXPECT_THROW(reset_profile_bindings(-1, InputDevice::Controller), std::out_of_range);
    EXPECT_THROW(clear_all_mappings(get_input_profile_count()), std::out_of_range);
}

TEST(InputProfileTable, AddingAnExistingKeyKeepsTheStoredProfile) {
    const int index = add_input_profile("table_existing", "First", InputDevice::Controller, true);
    // The key alone identifies a profile. A second add with the same key and device returns the
    // first index, and its new name and custom flag are dropped.
    EXPECT_EQ(add_input_profile("table_existing", "Second", InputDevice::Controller, false), index);
    EXPECT_EQ(get_input_profile_name(index), "First");
    EXPECT_TRUE(is_input_profile_custom(index));
    EXPECT_EQ(get_input_profile_key(index), "table_existing");
    EXPECT_EQ(get_input_profile_device(index), InputDevice::Controller);
    EXPECT_EQ(get_input_profile_by_key("table_existing"), index);
    // An unknown key is an ordinary answer, -1, while the getters that take an index throw when it
    // is outside the table.
    EXPECT_EQ(get_input_profile_by_key("table_missing"), -1);

    expect_message<std::invalid_argument>(
        [] { add_input_profile("table_existing", "x", InputDevice::Keyboard, false); }, "Input profile device changed");
    // Device 2 is neither keyboard nor controller. It also differs from the stored device, so the
    // message shows that the validity check comes before the comparison with the existing profile.
    expect_message<std::invalid_argument>(
        [] { add_input_profile("table_existing", "x", static_cast<InputDevice>(2), false); },
        "Invalid input profile device");
    EXPECT_THROW(get_input_profile_name(-1), std::out_of_range);
    EXPECT_THROW(get_input_profile_device(get_input_profile_count()), std::out_of_range);
}

// Other tests may have added custom profiles to the same table, so this looks for its own indices
// in the lists and never compares whole lists or their sizes.
TEST(InputProfileTable, CustomProfilesAreListedPerDevice) {
    const int pad = add_input_profile("custom_pad", "Pad", InputDevice::Controller, true);
    const int keys = add_input_profile("custom_keys", "Keys", InputDevice::Keyboard, true);
    const int plain = add_input_profile("custom_plain", "Plain", InputDevice::Keyboard, false);
    const auto pads = get_indices_for_custom_profiles(InputDevice::Controller);
    const auto keyboards = get_indices_for_custom_profiles(InputDevice::Keyboard);
    EXPECT_NE(std::find(pads.begin(), pads.end(), pad), pads.end());
    EXPECT_EQ(std::find(pads.begin(), pads.end(), keys), pads.end());
    EXPECT_NE(std::find(keyboards.begin(), keyboards.end(), keys), keyboards.end());
    // A profile added without the custom flag is left out even though its device matches.
    EXPECT_EQ(std::find(keyboards.begin(), keyboards.end(), plain), keyboards.end());
    EXPECT_TRUE(std::is_sorted(keyboards.begin(), keyboards.end()));
    // An unknown device gives an empty list here, not an exception.
    EXPECT_TRUE(get_indices_for_custom_profiles(static_cast<InputDevice>(2)).empty());
}

// Runs the initialisation twice and compares the table before and after. It returns void because
// the ASSERT macros leave the function with a plain return, which they need before a negative
// index could reach the getters.
void check_initializing_twice() {
    initialize_input_bindings();
    const int keyboard = get_sp_keyboard_profile_index();
    const int controller = get_sp_controller_profile_index();
    ASSERT_GE(keyboard, 0);
    ASSERT_GE(controller, 0);
    EXPECT_EQ(get_input_profile_key(keyboard), "keyboard_sp");
    EXPECT_EQ(get_input_profile_name(keyboard), "Keyboard (SP)");
    EXPECT_EQ(get_input_profile_key(controller), "controller_sp");
    EXPECT_EQ(get_input_profile_name(controller), "Controller (SP)");
    EXPECT_EQ(get_input_profile_device(controller), InputDevice::Controller);

    const int other = add_input_profile("init_other_pad", "Other", InputDevice::Controller, false);
    // Player 0 is moved away from the built-in controller profile first. If the second
    // initialisation assigned the defaults again, this choice would be lost and the check on it
    // below would fail.
    set_input_profile_for_player(0, other, InputDevice::Controller);
    const int count = get_input_profile_count();
    initialize_input_bindings();
    EXPECT_EQ(get_input_profile_count(), count);
    EXPECT_EQ(get_sp_keyboard_profile_index(), keyboard);
    EXPECT_EQ(get_sp_controller_profile_index(), controller);
    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::Controller), other);
    // The test never chose a keyboard profile for player 0, so this one was selected by the first
    // initialisation.
    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::Keyboard), keyboard);
}

// The first initialisation creates the built-in profiles: it starts from the
// empty table of a new process.
TEST(InputProfileTable, InitializingTwiceCreatesNothingAndKeepsPlayerZero) {
    JORVO_EXPECT_IN_FRESH_PROCESS(check_initializing_twice());
}

TEST(InputProfileTable, PlayerSelectionIsCheckedAndOutOfRangeReadsNone) {
    const int pad = add_input_profile("select_pad", "Pad", InputDevice::Controller, false);
    const int keys = add_input_profile("select_keys", "Keys", InputDevice::Keyboard, false);
    // 127 is the last valid player. Each player has one selection per device, so the keyboard
    // choice on the next line does not replace the controller one.
    set_input_profile_for_player(127, pad, InputDevice::Controller);
    set_input_profile_for_player(127, keys, InputDevice::Keyboard);
    EXPECT_EQ(get_input_profile_for_player(127, InputDevice::Controller), pad);
    EXPECT_EQ(get_input_profile_for_player(127, InputDevice::Keyboard), keys);
    // Player 126 is valid but has selected nothing. It reads -1, the same answer as a player or
    // device out of range, so callers cannot tell the two apart by the result.
    EXPECT_EQ(get_input_profile_for_player(126, InputDevice::Controller), -1);
    EXPECT_EQ(get_input_profile_for_player(128, InputDevice::Controller), -1);
    EXPECT_EQ(get_input_profile_for_player(-1, InputDevice::Keyboard), -1);
    EXPECT_EQ(get_input_profile_for_player(127, static_cast<InputDevice>(2)), -1);

    // Every bad combination must give the same exception and text, whichever argument is wrong.
    const auto invalid = [](int player, int profile, InputDevice device) {
        expect_message<std::invalid_argument>([&] { set_input_profile_for_player(player, profile, device); },
                                              "Invalid player input profile");
    };
    invalid(128, pad, InputDevice::Controller);
    invalid(-1, pad, InputDevice::Controller);
    invalid(5, get_input_profile_count(), InputDevice::Controller);
    invalid(5, -1, InputDevice::Controller);
    // The profile exists but belongs to the keyboard, so it cannot be a controller selection.
    invalid(5, keys, InputDevice::Controller);
    // Player 5 is valid and was used for three of the refused calls. The selection still being -1
    // shows that a refused call stores nothing.
    EXPECT_EQ(get_input_profile_for_player(5, InputDevice::Controller), -1);
}

TEST(MultiplayerKeyboardProfile, KeyCountsFromZeroNameFromOne) {
    // Player index 0 gives key suffix 0 but the displayed name Player 1. Index 11 repeats this
    // with two digits.
    EXPECT_EQ(get_mp_keyboard_profile_key(0), "keyboard_mp_player_0");
    EXPECT_EQ(get_mp_keyboard_profile_name(0), "Keyboard (Player 1)");
    EXPECT_EQ(get_mp_keyboard_profile_key(11), "keyboard_mp_player_11");
    EXPECT_EQ(get_mp_keyboard_profile_name(11), "Keyboard (Player 12)");
}

// Follows one multiplayer keyboard profile from creation to reset. What a reset does depends on
// whether the profile's player is assigned, so the same reset is done once for an assigned player
// and once for an unassigned one.
void check_multiplayer_keyboard_profile() {
    const int index = get_or_create_mp_keyboard_profile_index(0);
    EXPECT_EQ(get_input_profile_key(index), "keyboard_mp_player_0");
    EXPECT_EQ(get_input_profile_name(index), "Keyboard (Player 1)");
    EXPECT_EQ(get_input_profile_device(index), InputDevice::Keyboard);
    EXPECT_FALSE(is_input_profile_custom(index));
    // A new multiplayer profile has both slots of every game input empty, unlike the single-player
    // profile with its default keys.
    for (std::uint32_t g = 0; g < game_input_count; ++g) {
        EXPECT_EQ(get_input_binding(index, static_cast<GameInput>(g), 0), InputField{});
        EXPECT_EQ(get_input_binding(index, static_cast<GameInput>(g), 1), InputField{});
    }
    // Marks the profile. If the next call rebuilt it instead of finding it, the index could still
    // match but key 10 would be gone.
    set_input_binding(index, GameInput::A, 0, key(10));
    EXPECT_EQ(get_or_create_mp_keyboard_profile_index(0), index);
    EXPECT_EQ(get_input_binding(index, GameInput::A, 0), key(10));

    // One player, on the keyboard, is assigned.
    playerassignment::start();
    playerassignment::add_keyboard_player();
    playerassignment::commit_player_assignment();
    // The resets below depend on this assignment, so the function stops here if it did not take
    // effect.
    ASSERT_EQ(players::get_number_of_assigned_players(), 1u);
    // An assigned player's keyboard profile has no defaults to return to.
    reset_profile_bindings(index, InputDevice::Keyboard);
    EXPECT_EQ(get_input_binding(index, GameInput::A, 0), InputField{});
    EXPECT_EQ(get_input_binding(index, GameInput::START, 0), InputField{});
    // With no player assigned to it, it is an ordinary keyboard profile.
    const int unassigned = get_or_create_mp_keyboard_profile_index(3);
    // Player 3 has a profile but no assignment, so the reset fills in the keyboard defaults, with
    // key 44 on A.
    reset_profile_bindings(unassigned, InputDevice::Keyboard);
    EXPECT_EQ(get_input_binding(unassigned, GameInput::A, 0), key(44));
    expect_message<std::invalid_argument>([&] { reset_profile_bindings(index, InputDevice::Controller); },
                                          "Input profile reset device mismatch");
}

// Commits a player assignment: in a process of its own.
TEST(MultiplayerKeyboardProfile, IsCreatedEmptyOnceAndThenReturnedUnchanged) {
    JORVO_EXPECT_IN_FRESH_PROCESS(check_multiplayer_keyboard_profile());
}

// The N64 controller of player 0 with the default built-in profiles, read
// from a virtual SDL controller and a keyboard snapshot the test writes.
class N64Input : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::FakeSession::install(); }
    // The order matters. SDL must run before a controller can be attached, and handle_events then
    // processes its arrival before any poll. The profiles are reset and selected again for each
    // test, because initialising a second time keeps whatever bindings an earlier test left in the
    // table.
    void SetUp() override {
        sdl_ = std::make_unique<testing::SdlSession>();
        pad_ = std::make_unique<testing::VirtualController>();
        handle_events();
        players::set_single_player_mode(true);
        initialize_input_bindings();
        reset_profile_bindings(get_sp_keyboard_profile_index(), InputDevice::Keyboard);
        reset_profile_bindings(get_sp_controller_profile_index(), InputDevice::Controller);
        set_input_profile_for_player(0, get_sp_controller_profile_index(), InputDevice::Controller);
        set_input_profile_for_player(0, get_sp_keyboard_profile_index(), InputDevice::Keyboard);
    }
    void TearDown() override {
        // The controller goes first, since closing its joystick needs a running SDL.
        pad_.reset();
        sdl_.reset();
    }

    // Keys: down in the snapshot. Buttons: pressed. Axes: deflected by value
    // in the field's direction (a value of raw / 32768).
    void hold(const InputField& field, float value = 1.0f) {
        // Button and axis values go to the virtual device and reach the input state at the next
        // read(). Keys are only marked in keys_, which read() hands over itself.
        switch (static_cast<InputKind>(field.input_type)) {
        case InputKind::Keyboard: keys_[static_cast<std::size_t>(field.input_id)] = 1; break;
        case InputKind::ControllerButton: pad_->set_button(field.input_id, true); break;
        case InputKind::ControllerAxis: {
            // Undoes the field's coding: 1 and -1 both mean axis 0, and -4 means axis 3.
            const int axis = std::abs(field.input_id) - 1;
            // Triggers use the whole signed range for one direction: value 0 gives -32768 and
            // value 1 gives -32768 + 65535 = 32767. A stick rests at 0, so it is scaled
            // separately.
            if (axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT) {
                // A trigger's joystick axis runs from -32768 (released).
                pad_->set_axis(axis, static_cast<Sint16>(std::lround(-32768.0 + value * 65535.0)));
            } else {
                // 0.625 on axis(-4) gives -20480, which divides back to exactly -0.625. A full
                // positive deflection would be 32768, one more than Sint16 holds, so it is clamped
                // to 32767.
                const double raw = (field.input_id < 0 ? -value : value) * 32768.0;
                pad_->set_axis(axis, static_cast<Sint16>(std::clamp(raw, -32768.0, 32767.0)));
            }
            break;
        }
        default: ADD_FAILURE() << "cannot hold kind " << field.input_type;
        }
    }

    // The starting values are ones no test expects. A read that leaves an output unwritten then
    // fails the comparison instead of passing as zero.
    struct Result {
        std::uint16_t buttons = 0xFFFF;
        float x = 9.0f;
        float y = 9.0f;
    };
    // The state as a controller read takes it: the poll, then the keyboard
    // snapshot in place of SDL's key array.
    Result read(int player, float deadzone = 0.0f) {
        // SDL holds back the values set on a virtual joystick until an update, so this has to come
        // before the poll that samples them.
        SDL_JoystickUpdate();
        poll_inputs();
        {
            // The pointer is replaced after the poll and under the state's own mutex. It borrows
            // keys_, so it is good only while this fixture lives. Zero keymod means no modifier
            // counts as held.
            InputState& state = input_state();
            std::lock_guard lock(state.mutex);
            state.keys = keys_.data();
            state.numkeys = static_cast<int>(keys_.size());
            state.keymod = 0;
        }
        Result result;
        // The read must succeed for every player passed in, even one outside the table; such a
        // player gets zeros, not a failure.
        EXPECT_TRUE(get_n64_input(player, &result.buttons, &result.x, &result.y, deadzone));
        return result;
    }

    // Declared first, so the recorder is in place before SetUp handles any event and is destroyed
    // after the controller and SDL.
    testing::RecordingUi ui_;
    std::array<Uint8, SDL_NUM_SCANCODES> keys_{};
    std::unique_ptr<testing::SdlSession> sdl_;
    std::unique_ptr<testing::VirtualController> pad_;
};

struct HeldInput {
    InputField field;
    float value;
};

// One row of the table: the inputs to hold and the deadzone, then the button word and stick
// position they must give.
struct N64Case {
    const char* label;
    std::vector<HeldInput> held;
    float deadzone;
    std::uint16_t buttons;
    float x;
    float y;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the row.
void PrintTo(const N64Case& row, std::ostream* out) { *out << row.label; }

class N64InputTable : public N64Input, public ::testing::WithParamInterface<N64Case> {};

TEST_P(N64InputTable, BindingsGiveTheButtonWordAndStick) {
    const N64Case& row = GetParam();
    for (const HeldInput& held : row.held) {
        hold(held.field, held.value);
    }
    const Result result = read(0, row.deadzone);
    EXPECT_EQ(result.buttons, row.buttons);
    EXPECT_FLOAT_EQ(result.x, row.x);
    EXPECT_FLOAT_EQ(result.y, row.y);
}

// Each row holds its inputs together. The button word is the OR of their bits: A is 0x8000 and B
// is 0x4000, so both give 0xC000. An axis used as a button needs more than half deflection, so
// 0.625 presses C up and 0.375 does not. SDL's vertical axes grow downwards while the N64 stick's
// y grows upwards, hence the changed sign. With deadzone 0.5, a deflection of 0.75 becomes (0.75 -
// 0.5) / (1 - 0.5) = 0.5. The label also serves as the test name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    DefaultProfiles, N64InputTable,
    ::testing::Values(
        N64Case{"nothing_held", {}, 0.0f, 0x0000, 0.0f, 0.0f},
        N64Case{"controller_a", {{button(0), 1.0f}}, 0.0f, 0x8000, 0.0f, 0.0f},
        N64Case{"controller_a_keyboard_b", {{button(0), 1.0f}, {key(225), 1.0f}}, 0.0f, 0xC000, 0.0f, 0.0f},
        N64Case{"keyboard_start_z_l_r",
                {{key(40), 1.0f}, {key(20), 1.0f}, {key(8), 1.0f}, {key(21), 1.0f}},
                0.0f,
                0x3030,
                0.0f,
                0.0f},
        N64Case{"keyboard_arrows_are_c_buttons",
                {{key(79), 1.0f}, {key(80), 1.0f}, {key(81), 1.0f}, {key(82), 1.0f}},
                0.0f,
                0x000F,
                0.0f,
                0.0f},
        N64Case{"keyboard_dpad", {{key(12), 1.0f}, {key(15), 1.0f}}, 0.0f, 0x0900, 0.0f, 0.0f},
        N64Case{"controller_dpad", {{button(12), 1.0f}, {button(13), 1.0f}}, 0.0f, 0x0600, 0.0f, 0.0f},
        N64Case{"triggers_are_z_and_r", {{axis(5), 1.0f}, {axis(6), 1.0f}}, 0.0f, 0x2010, 0.0f, 0.0f},
        N64Case{"right_stick_up_past_half_is_c_up", {{axis(-4), 0.625f}}, 0.0f, 0x0008, 0.0f, 0.0f},
        N64Case{"right_stick_below_half_is_released", {{axis(-4), 0.375f}}, 0.0f, 0x0000, 0.0f, 0.0f},
        N64Case{"second_slot_counts", {{button(1), 1.0f}}, 0.0f, 0x0001, 0.0f, 0.0f},
        N64Case{"left_stick_right", {{axis(1), 0.75f}}, 0.0f, 0x0000, 0.75f, 0.0f},
        N64Case{"left_stick_up_is_positive_y", {{axis(-2), 0.625f}}, 0.0f, 0x0000, 0.0f, 0.625f},
        N64Case{"left_stick_down_is_negative_y", {{axis(2), 0.25f}}, 0.0f, 0x0000, 0.0f, -0.25f},
        N64Case{"keyboard_left_and_right_cancel", {{key(4), 1.0f}, {key(7), 1.0f}}, 0.0f, 0x0000, 0.0f, 0.0f},
        N64Case{"keyboard_w_is_up", {{key(26), 1.0f}}, 0.0f, 0x0000, 0.0f, 1.0f},
        N64Case{
            "controller_and_keyboard_right_limit_to_one", {{axis(1), 1.0f}, {key(7), 1.0f}}, 0.0f, 0x0000, 1.0f, 0.0f},
        N64Case{"deadzone_swallows_small_controller_deflection", {{axis(1), 0.25f}}, 0.5f, 0x0000, 0.0f, 0.0f},
        N64Case{"deadzone_rescales_controller_deflection", {{axis(1), 0.75f}}, 0.5f, 0x0000, 0.5f, 0.0f},
        N64Case{"deadzone_spares_the_keyboard", {{key(7), 1.0f}, {key(22), 1.0f}}, 0.9f, 0x0000, 1.0f, -1.0f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(N64Input, DeadzoneSeesOnlyTheControllerPart) {
    // 0.25 is below the 0.5 deadzone and becomes 0, then the key adds 1, so x is 1. Were the
    // deadzone applied to the sum, 1.25, the key would hide the difference, which is why y is
    // checked as well.
    hold(axis(1), 0.25f);
    hold(key(7));
    // The keyboard profile may hold controller fields too; they are added
    // after the deadzone like its keys.
    set_input_binding(get_sp_keyboard_profile_index(), GameInput::Y_AXIS_POS, 1, axis(-4));
    hold(axis(-4), 0.25f);
    const Result result = read(0, 0.5f);
    EXPECT_FLOAT_EQ(result.x, 1.0f);
    // Bound through the keyboard profile, the same 0.25 deflection arrives unchanged although it
    // is below the deadzone.
    EXPECT_FLOAT_EQ(result.y, 0.25f);
}

TEST_F(N64Input, CapturedInputReadsNothing) {
    hold(button(0));
    hold(axis(1), 1.0f);
    // The read asks for this flag through the installed UI services. While it is set, the read
    // still succeeds but reports no buttons and a centred stick.
    ui_.capturing_input = true;
    const Result result = read(0);
    EXPECT_EQ(result.buttons, 0);
    EXPECT_EQ(result.x, 0.0f);
    EXPECT_EQ(result.y, 0.0f);
}

TEST_F(N64Input, SinglePlayerModeReadsTheBuiltInProfilesForEveryPlayer) {
    hold(button(0));
    hold(key(26));
    // Players 3 and 127 have no selection of their own here; in single-player mode they still get
    // the controller's A and the keyboard's up.
    EXPECT_EQ(read(3).buttons, 0x8000);
    EXPECT_FLOAT_EQ(read(127).y, 1.0f);
    // Outside the player table nothing is bound.
    EXPECT_EQ(read(128).buttons, 0);
    EXPECT_EQ(read(-1).buttons, 0);
}

// Commits a player assignment: in a process of its own.
TEST_F(N64Input, OtherwiseEachPlayerReadsOwnSelection) {
    // The pushed button press is what makes the controller join the open assignment, so it must be
    // handled between start and commit. Key 10 is held from the start, yet player 4 reads nothing
    // until a keyboard profile that binds it to B is selected; then the word is 0x4000.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        players::set_single_player_mode(false);
        playerassignment::start();
        SDL_Event press;
        SDL_zero(press);
        press.type = SDL_CONTROLLERBUTTONDOWN;
        press.cbutton.which = SDL_JoystickGetDeviceInstanceID(pad_->device_index());
        testing::push_event(press);
        handle_events();
        playerassignment::commit_player_assignment();
        hold(button(0));
        hold(key(10));
        // Player 0 has the controller and its profile; player 4 selected
        // nothing.
        EXPECT_EQ(read(0).buttons, 0x8000);
        const Result unselected = read(4);
        EXPECT_EQ(unselected.buttons, 0);
        EXPECT_EQ(unselected.x, 0.0f);
        EXPECT_EQ(unselected.y, 0.0f);

        const int keys = get_or_create_mp_keyboard_profile_index(4);
        set_input_binding(keys, GameInput::B, 0, key(10));
        set_input_profile_for_player(4, keys, InputDevice::Keyboard);
        EXPECT_EQ(read(4).buttons, 0x4000);
    });
}

// A reader and a writer share the profile table without any locking in the test. A read may see A
// bound or unbound, so both 0 and 0x8000 are right, but no other word is.
TEST_F(N64Input, ReadsWhileBindingsChangeOnAnotherThread) {
    hold(button(0));
    const int controller = get_sp_controller_profile_index();
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Even steps empty the slot and odd steps bind it again, so the reader can meet both
            // states.
            set_input_binding(controller, GameInput::A, 0, (i % 2) != 0 ? button(0) : InputField{});
            // The 50 different keys make the table grow during the first rounds, while reads are
            // under way. Later rounds only find existing profiles, which keeps the table small.
            add_input_profile("concurrent_" + std::to_string(i % 50), "C", InputDevice::Controller, false);
        }
        set_input_binding(controller, GameInput::A, 0, button(0));
    });
    for (int i = 0; i < 2000; ++i) {
        const Result result = read(0);
        EXPECT_TRUE(result.buttons == 0 || result.buttons == 0x8000);
    }
    // After the join the writer's last binding is in place, so the final read has a single right
    // answer.
    writer.join();
    EXPECT_EQ(read(0).buttons, 0x8000);
}

} // namespace
} // namespace tolvakinput
