/*
 * Checks the built-in default bindings for keyboard and controller against a hand-written table.
 * One test walks the table and marks each input it meets, then requires the unmarked inputs to
 * have no defaults on either device. A default added for an unlisted input therefore fails until
 * the table gains a row for it. The tests only read the defaults.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tolvakinput_test/fields.hpp"
#include "tolvakinput/default_mappings.hpp"

namespace tolvakinput {
namespace {

using testing::axis;
using testing::button;
using testing::key;

struct DefaultRow {
    GameInput input;
    std::vector<InputField> keyboard;
    std::vector<InputField> controller;
};

// Scancodes and SDL controller numbers as the user sees them on the
// controls page: W/S/A/D, Space, Left Shift ... and the left stick, A, X ...
const std::vector<DefaultRow>& default_rows() {
    // Opposite directions share an axis number with opposite signs, as in axis(-2) for Y_AXIS_POS
    // and axis(2) for Y_AXIS_NEG. Field order counts, because the vectors are compared element by
    // element: C_UP must give axis(-4) first, then button(8).
    static const std::vector<DefaultRow> rows = {
        {GameInput::Y_AXIS_POS, {key(26)}, {axis(-2)}},
        {GameInput::Y_AXIS_NEG, {key(22)}, {axis(2)}},
        {GameInput::X_AXIS_NEG, {key(4)}, {axis(-1)}},
        {GameInput::X_AXIS_POS, {key(7)}, {axis(1)}},
        {GameInput::A, {key(44)}, {button(0)}},
        {GameInput::B, {key(225)}, {button(2)}},
        {GameInput::Z, {key(20)}, {axis(5)}},
        {GameInput::L, {key(8)}, {button(9)}},
        {GameInput::R, {key(21)}, {axis(6)}},
        {GameInput::START, {key(40)}, {button(6)}},
        {GameInput::C_UP, {key(82)}, {axis(-4), button(8)}},
        {GameInput::C_DOWN, {key(81)}, {axis(4), button(10)}},
        {GameInput::C_LEFT, {key(80)}, {axis(-3), button(3)}},
        {GameInput::C_RIGHT, {key(79)}, {axis(3), button(1)}},
        {GameInput::DPAD_UP, {key(12)}, {button(11)}},
        {GameInput::DPAD_DOWN, {key(14)}, {button(12)}},
        {GameInput::DPAD_LEFT, {key(13)}, {button(13)}},
        {GameInput::DPAD_RIGHT, {key(15)}, {button(14)}},
        {GameInput::TOGGLE_MENU, {key(41)}, {button(4)}},
        {GameInput::ACCEPT_MENU, {key(40)}, {button(0)}},
        {GameInput::BACK_MENU, {key(42)}, {button(2)}},
        {GameInput::APPLY_MENU, {key(9)}, {button(3), button(6)}},
        {GameInput::TAB_LEFT_MENU, {key(75)}, {button(9)}},
        {GameInput::TAB_RIGHT_MENU, {key(78)}, {button(10)}},
    };
    return rows;
}

TEST(DefaultMappings, EveryInputHasItsDeviceDefaults) {
    // Indexed by enum value without a bounds check, so each row's input must be below
    // game_input_count.
    std::vector<bool> listed(game_input_count, false);
    for (const DefaultRow& row : default_rows()) {
        listed[static_cast<std::size_t>(row.input)] = true;
        const std::string name = get_game_input_enum_name(row.input);
        // EXPECT rather than ASSERT lets one run report every row that differs, with the input's
        // name.
        EXPECT_EQ(get_default_mapping_for_input(InputDevice::Keyboard, row.input), row.keyboard) << name;
        EXPECT_EQ(get_default_mapping_for_input(InputDevice::Controller, row.input), row.controller) << name;
    }
    // Game-specific actions get their defaults from start-up code.
    for (std::size_t i = 0; i < game_input_count; ++i) {
        if (!listed[i]) {
            const auto input = static_cast<GameInput>(i);
            EXPECT_TRUE(get_default_mapping_for_input(InputDevice::Keyboard, input).empty()) << i;
            EXPECT_TRUE(get_default_mapping_for_input(InputDevice::Controller, input).empty()) << i;
        }
    }
}

// A has defaults on both devices, key(44) and button(0), so an empty result shows that device
// value 2 falls back to neither table.
TEST(DefaultMappings, UnknownDeviceHasNoDefaults) {
    EXPECT_TRUE(get_default_mapping_for_input(static_cast<InputDevice>(2), GameInput::A).empty());
}

} // namespace
} // namespace tolvakinput
