#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_live_input.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput {
namespace {

using namespace profiles;
using testing::axis;
using testing::button;
using testing::FakeLiveInput;
using testing::key;
using testing::mouse;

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
    set_input_binding(profile, GameInput::A, 1, key(44));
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
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), empty);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 1), key(44));
}

TEST(InputProfileBindings, ClearAndResetUseTheDeviceDefaults) {
    const int profile = add_input_profile("bindings_reset", "Reset", InputDevice::Controller, false);
    reset_input_binding(profile, InputDevice::Controller, GameInput::C_UP);
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 0), axis(-4));
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 1), button(8));
    clear_input_binding(profile, GameInput::C_UP);
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 0), InputField{});
    EXPECT_EQ(get_input_binding(profile, GameInput::C_UP, 1), InputField{});

    reset_profile_bindings(profile, InputDevice::Controller);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), button(0));
    clear_all_mappings(profile);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), InputField{});

    expect_message<std::invalid_argument>([&] { reset_input_binding(profile, InputDevice::Keyboard, GameInput::A); },
                                          "Input profile reset device mismatch");
    EXPECT_THROW(reset_input_binding(profile, InputDevice::Controller, GameInput::COUNT), std::out_of_range);
    EXPECT_THROW(reset_profile_bindings(-1, InputDevice::Controller), std::out_of_range);
    EXPECT_THROW(clear_all_mappings(get_input_profile_count()), std::out_of_range);
}

TEST(InputProfileTable, AddingAnExistingKeyKeepsTheStoredProfile) {
    const int index = add_input_profile("table_existing", "First", InputDevice::Controller, true);
    EXPECT_EQ(add_input_profile("table_existing", "Second", InputDevice::Controller, false), index);
    EXPECT_EQ(get_input_profile_name(index), "First");
    EXPECT_TRUE(is_input_profile_custom(index));
    EXPECT_EQ(get_input_profile_key(index), "table_existing");
    EXPECT_EQ(get_input_profile_device(index), InputDevice::Controller);
    EXPECT_EQ(get_input_profile_by_key("table_existing"), index);
    EXPECT_EQ(get_input_profile_by_key("table_missing"), -1);

    expect_message<std::invalid_argument>(
        [] { add_input_profile("table_existing", "x", InputDevice::Keyboard, false); }, "Input profile device changed");
    expect_message<std::invalid_argument>(
        [] { add_input_profile("table_existing", "x", static_cast<InputDevice>(2), false); },
        "Invalid input profile device");
    EXPECT_THROW(get_input_profile_name(-1), std::out_of_range);
    EXPECT_THROW(get_input_profile_device(get_input_profile_count()), std::out_of_range);
}

TEST(InputProfileTable, CustomProfilesAreListedPerDevice) {
    const int pad = add_input_profile("custom_pad", "Pad", InputDevice::Controller, true);
    const int keys = add_input_profile("custom_keys", "Keys", InputDevice::Keyboard, true);
    const int plain = add_input_profile("custom_plain", "Plain", InputDevice::Keyboard, false);
    const auto pads = get_indices_for_custom_profiles(InputDevice::Controller);
    const auto keyboards = get_indices_for_custom_profiles(InputDevice::Keyboard);
    EXPECT_NE(std::find(pads.begin(), pads.end(), pad), pads.end());
    EXPECT_EQ(std::find(pads.begin(), pads.end(), keys), pads.end());
    EXPECT_NE(std::find(keyboards.begin(), keyboards.end(), keys), keyboards.end());
    EXPECT_EQ(std::find(keyboards.begin(), keyboards.end(), plain), keyboards.end());
    EXPECT_TRUE(std::is_sorted(keyboards.begin(), keyboards.end()));
    EXPECT_TRUE(get_indices_for_custom_profiles(static_cast<InputDevice>(2)).empty());
}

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
    set_input_profile_for_player(0, other, InputDevice::Controller);
    const int count = get_input_profile_count();
    initialize_input_bindings();
    EXPECT_EQ(get_input_profile_count(), count);
    EXPECT_EQ(get_sp_keyboard_profile_index(), keyboard);
    EXPECT_EQ(get_sp_controller_profile_index(), controller);
    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::Controller), other);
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
    set_input_profile_for_player(127, pad, InputDevice::Controller);
    set_input_profile_for_player(127, keys, InputDevice::Keyboard);
    EXPECT_EQ(get_input_profile_for_player(127, InputDevice::Controller), pad);
    EXPECT_EQ(get_input_profile_for_player(127, InputDevice::Keyboard), keys);
    EXPECT_EQ(get_input_profile_for_player(126, InputDevice::Controller), -1);
    EXPECT_EQ(get_input_profile_for_player(128, InputDevice::Controller), -1);
    EXPECT_EQ(get_input_profile_for_player(-1, InputDevice::Keyboard), -1);
    EXPECT_EQ(get_input_profile_for_player(127, static_cast<InputDevice>(2)), -1);

    const auto invalid = [](int player, int profile, InputDevice device) {
        expect_message<std::invalid_argument>([&] { set_input_profile_for_player(player, profile, device); },
                                              "Invalid player input profile");
    };
    invalid(128, pad, InputDevice::Controller);
    invalid(-1, pad, InputDevice::Controller);
    invalid(5, get_input_profile_count(), InputDevice::Controller);
    invalid(5, -1, InputDevice::Controller);
    invalid(5, keys, InputDevice::Controller);
    EXPECT_EQ(get_input_profile_for_player(5, InputDevice::Controller), -1);
}

TEST(MultiplayerKeyboardProfile, KeyCountsFromZeroNameFromOne) {
    EXPECT_EQ(get_mp_keyboard_profile_key(0), "keyboard_mp_player_0");
    EXPECT_EQ(get_mp_keyboard_profile_name(0), "Keyboard (Player 1)");
    EXPECT_EQ(get_mp_keyboard_profile_key(11), "keyboard_mp_player_11");
    EXPECT_EQ(get_mp_keyboard_profile_name(11), "Keyboard (Player 12)");
}

TEST(MultiplayerKeyboardProfile, IsCreatedEmptyOnceAndThenReturnedUnchanged) {
    FakeLiveInput live;
    const int index = get_or_create_mp_keyboard_profile_index(0);
    EXPECT_EQ(get_input_profile_key(index), "keyboard_mp_player_0");
    EXPECT_EQ(get_input_profile_name(index), "Keyboard (Player 1)");
    EXPECT_EQ(get_input_profile_device(index), InputDevice::Keyboard);
    EXPECT_FALSE(is_input_profile_custom(index));
    for (std::uint32_t g = 0; g < game_input_count; ++g) {
        EXPECT_EQ(get_input_binding(index, static_cast<GameInput>(g), 0), InputField{});
        EXPECT_EQ(get_input_binding(index, static_cast<GameInput>(g), 1), InputField{});
    }
    set_input_binding(index, GameInput::A, 0, key(10));
    EXPECT_EQ(get_or_create_mp_keyboard_profile_index(0), index);
    EXPECT_EQ(get_input_binding(index, GameInput::A, 0), key(10));

    // An assigned player's keyboard profile has no defaults to return to.
    live.assigned_players = 1;
    reset_profile_bindings(index, InputDevice::Keyboard);
    EXPECT_EQ(get_input_binding(index, GameInput::A, 0), InputField{});
    EXPECT_EQ(get_input_binding(index, GameInput::START, 0), InputField{});
    // With no player assigned to it, it is an ordinary keyboard profile.
    live.assigned_players = 0;
    reset_profile_bindings(index, InputDevice::Keyboard);
    EXPECT_EQ(get_input_binding(index, GameInput::A, 0), key(44));
    expect_message<std::invalid_argument>([&] { reset_profile_bindings(index, InputDevice::Controller); },
                                          "Input profile reset device mismatch");
}

// The N64 controller of player 0 with the default built-in profiles.
class N64Input : public ::testing::Test {
protected:
    void SetUp() override {
        initialize_input_bindings();
        reset_profile_bindings(get_sp_keyboard_profile_index(), InputDevice::Keyboard);
        reset_profile_bindings(get_sp_controller_profile_index(), InputDevice::Controller);
        set_input_profile_for_player(0, get_sp_controller_profile_index(), InputDevice::Controller);
        set_input_profile_for_player(0, get_sp_keyboard_profile_index(), InputDevice::Keyboard);
    }

    struct Result {
        std::uint16_t buttons = 0xFFFF;
        float x = 9.0f;
        float y = 9.0f;
    };
    Result read(int player, float deadzone = 0.0f) {
        Result result;
        EXPECT_TRUE(get_n64_input(player, &result.buttons, &result.x, &result.y, deadzone));
        return result;
    }

    FakeLiveInput live;
};

struct HeldInput {
    InputField field;
    float value;
};

struct N64Case {
    const char* label;
    std::vector<HeldInput> held;
    float deadzone;
    std::uint16_t buttons;
    float x;
    float y;
};

void PrintTo(const N64Case& row, std::ostream* out) { *out << row.label; }

class N64InputTable : public N64Input, public ::testing::WithParamInterface<N64Case> {};

TEST_P(N64InputTable, BindingsGiveTheButtonWordAndStick) {
    const N64Case& row = GetParam();
    for (const HeldInput& held : row.held) {
        live.hold(held.field, held.value);
    }
    const Result result = read(0, row.deadzone);
    EXPECT_EQ(result.buttons, row.buttons);
    EXPECT_FLOAT_EQ(result.x, row.x);
    EXPECT_FLOAT_EQ(result.y, row.y);
}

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
        N64Case{"triggers_are_z_and_r", {{axis(5), 0.7f}, {axis(6), 0.9f}}, 0.0f, 0x2010, 0.0f, 0.0f},
        N64Case{"right_stick_up_past_half_is_c_up", {{axis(-4), 0.6f}}, 0.0f, 0x0008, 0.0f, 0.0f},
        N64Case{"right_stick_below_half_is_released", {{axis(-4), 0.4f}}, 0.0f, 0x0000, 0.0f, 0.0f},
        N64Case{"second_slot_counts", {{button(1), 1.0f}}, 0.0f, 0x0001, 0.0f, 0.0f},
        N64Case{"left_stick_right", {{axis(1), 0.75f}}, 0.0f, 0x0000, 0.75f, 0.0f},
        N64Case{"left_stick_up_is_positive_y", {{axis(-2), 0.8f}}, 0.0f, 0x0000, 0.0f, 0.8f},
        N64Case{"left_stick_down_is_negative_y", {{axis(2), 0.25f}}, 0.0f, 0x0000, 0.0f, -0.25f},
        N64Case{"keyboard_left_and_right_cancel", {{key(4), 1.0f}, {key(7), 1.0f}}, 0.0f, 0x0000, 0.0f, 0.0f},
        N64Case{"keyboard_w_is_up", {{key(26), 1.0f}}, 0.0f, 0x0000, 0.0f, 1.0f},
        N64Case{
            "controller_and_keyboard_right_limit_to_one", {{axis(1), 1.0f}, {key(7), 1.0f}}, 0.0f, 0x0000, 1.0f, 0.0f},
        N64Case{"deadzone_swallows_small_controller_deflection", {{axis(1), 0.3f}}, 0.5f, 0x0000, 0.0f, 0.0f},
        N64Case{"deadzone_rescales_controller_deflection", {{axis(1), 0.75f}}, 0.5f, 0x0000, 0.5f, 0.0f},
        N64Case{"deadzone_spares_the_keyboard", {{key(7), 1.0f}, {key(22), 1.0f}}, 0.9f, 0x0000, 1.0f, -1.0f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(N64Input, DeadzoneSeesOnlyTheControllerPart) {
    live.hold(axis(1), 0.3f);
    live.hold(key(7));
    // The keyboard profile may hold controller fields too; they are added
    // after the deadzone like its keys.
    set_input_binding(get_sp_keyboard_profile_index(), GameInput::Y_AXIS_POS, 1, axis(-4));
    live.hold(axis(-4), 0.25f);
    const Result result = read(0, 0.5f);
    ASSERT_EQ(live.deadzone_inputs.size(), 1u);
    EXPECT_FLOAT_EQ(live.deadzone_inputs[0].first, 0.3f);
    EXPECT_FLOAT_EQ(live.deadzone_inputs[0].second, 0.0f);
    EXPECT_FLOAT_EQ(result.x, 1.0f);
    EXPECT_FLOAT_EQ(result.y, 0.25f);
}

TEST_F(N64Input, MouseButtonsBoundInTheKeyboardProfileCount) {
    set_input_binding(get_sp_keyboard_profile_index(), GameInput::Z, 1, mouse(1));
    live.hold(mouse(1));
    EXPECT_EQ(read(0).buttons, 0x2000);
}

TEST_F(N64Input, CapturedInputReadsNothing) {
    live.hold(button(0));
    live.hold(axis(1), 1.0f);
    live.disabled = true;
    const Result result = read(0);
    EXPECT_EQ(result.buttons, 0);
    EXPECT_EQ(result.x, 0.0f);
    EXPECT_EQ(result.y, 0.0f);
}

TEST_F(N64Input, SinglePlayerModeReadsTheBuiltInProfilesForEveryPlayer) {
    live.hold(button(0));
    live.hold(key(26));
    EXPECT_EQ(read(3).buttons, 0x8000);
    EXPECT_FLOAT_EQ(read(127).y, 1.0f);
    // Outside the player table nothing is bound.
    EXPECT_EQ(read(128).buttons, 0);
    EXPECT_EQ(read(-1).buttons, 0);
}

TEST_F(N64Input, OtherwiseEachPlayerReadsOwnSelection) {
    live.single_player = false;
    live.hold(button(0));
    live.hold(key(10));
    // Player 0 kept the built-in profiles; player 4 selected nothing.
    EXPECT_EQ(read(0).buttons, 0x8000);
    const Result unselected = read(4);
    EXPECT_EQ(unselected.buttons, 0);
    EXPECT_EQ(unselected.x, 0.0f);
    EXPECT_EQ(unselected.y, 0.0f);

    const int keys = get_or_create_mp_keyboard_profile_index(4);
    set_input_binding(keys, GameInput::B, 0, key(10));
    set_input_profile_for_player(4, keys, InputDevice::Keyboard);
    EXPECT_EQ(read(4).buttons, 0x4000);
}

TEST_F(N64Input, ReadsWhileBindingsChangeOnAnotherThread) {
    live.hold(button(0));
    const int controller = get_sp_controller_profile_index();
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            set_input_binding(controller, GameInput::A, 0, (i % 2) != 0 ? button(0) : InputField{});
            add_input_profile("concurrent_" + std::to_string(i % 50), "C", InputDevice::Controller, false);
        }
        set_input_binding(controller, GameInput::A, 0, button(0));
    });
    for (int i = 0; i < 2000; ++i) {
        const Result result = read(0);
        EXPECT_TRUE(result.buttons == 0 || result.buttons == 0x8000);
    }
    writer.join();
    EXPECT_EQ(read(0).buttons, 0x8000);
}

} // namespace
} // namespace tolvakinput
