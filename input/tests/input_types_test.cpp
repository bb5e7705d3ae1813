/*
 * Checks the table of game inputs through its getters and setters, then the text that a single
 * physical input renders as. The table is shared by the whole process, so a test that changes an
 * entry has to put it back before it ends. The rendering checks are rows of a parameterized suite,
 * each pairing a field with the exact bytes expected for it.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "tolvakinput_test/fields.hpp"
#include "tolvakinput/input_types.hpp"

namespace tolvakinput {
namespace {

using testing::axis;
using testing::button;
using testing::key;
using testing::mouse;

TEST(GameInputTable, NamesAndEnumeratorNamesAreIndexedByValue) {
    EXPECT_EQ(get_game_input_name(GameInput::Y_AXIS_POS), "Up");
    EXPECT_EQ(get_game_input_name(GameInput::CYCLE_MODE), "Cycle Weapon / Gadget Mode");
    EXPECT_EQ(get_game_input_name(GameInput::SCROLL_DOWN), "Scroll Objectives Down");
    EXPECT_EQ(get_game_input_enum_name(GameInput::Y_AXIS_POS), "Y_AXIS_POS");
    EXPECT_EQ(get_game_input_enum_name(GameInput::TAB_RIGHT_MENU), "TAB_RIGHT_MENU");
    EXPECT_EQ(get_game_input_enum_name(GameInput::SCROLL_DOWN), "SCROLL_DOWN");
    EXPECT_EQ(get_game_input_description(GameInput::A), "");
    EXPECT_EQ(get_game_input_description(GameInput::TOGGLE_MENU),
              "Open or close this configuration menu from in game.");
}

// Getters and setters both have to check the index before touching the table. The value 1000 shows
// that the check is a range test and not just a comparison with COUNT.
TEST(GameInputTable, ValuesPastTheTableRaiseOutOfRange) {
    EXPECT_THROW(get_game_input_name(GameInput::COUNT), std::out_of_range);
    EXPECT_THROW(get_game_input_description(GameInput::COUNT), std::out_of_range);
    EXPECT_THROW(get_game_input_enum_name(static_cast<GameInput>(1000)), std::out_of_range);
    EXPECT_THROW(set_game_input_name(GameInput::COUNT, "x"), std::out_of_range);
    EXPECT_THROW(set_game_input_description(GameInput::COUNT, "x"), std::out_of_range);
}

TEST(GameInputTable, SettersReplaceTheText) {
    // Kept as a string of its own, so the old text survives the setter whatever kind of value the
    // getter returns.
    const std::string old_name = get_game_input_name(GameInput::RELOAD);
    set_game_input_name(GameInput::RELOAD, "Reload Weapon");
    set_game_input_description(GameInput::RELOAD, "Refills the magazine.");
    EXPECT_EQ(get_game_input_name(GameInput::RELOAD), "Reload Weapon");
    EXPECT_EQ(get_game_input_description(GameInput::RELOAD), "Refills the magazine.");
    // Other tests in the same process read this table, so the replaced texts do not stay behind.
    set_game_input_name(GameInput::RELOAD, old_name);
    set_game_input_description(GameInput::RELOAD, "");
}

TEST(GameInputTable, DefaultDescriptionsCoverOnlyTheMenuInputs) {
    const auto descriptions = get_default_game_input_descriptions();
    for (std::size_t i = 0; i < game_input_count; ++i) {
        // The menu inputs are the values 30 to 35, both ends included. Adding an input before them
        // shifts the range and fails here. Comparing the two flags catches a missing menu
        // description as well as a stray one elsewhere.
        const bool menu = i >= 30 && i <= 35;
        EXPECT_EQ(!descriptions[i].empty(), menu) << "input " << i;
    }
}

TEST(GameInputTable, ClearableAndMenuFlags) {
    for (std::uint32_t i = 0; i < game_input_count; ++i) {
        const auto input = static_cast<GameInput>(i);
        // Inputs 30 and 31 are menu inputs that cannot be cleared, while 32 to 35 are menu inputs
        // that can, so the two flags are not interchangeable.
        EXPECT_EQ(get_game_input_clearable(input), i != 30 && i != 31) << "input " << i;
        EXPECT_EQ(get_game_input_is_menu(input), i >= 30 && i <= 35) << "input " << i;
    }
}

// Disabling sets a flag and does not count: after two disables a single enable is enough, and one
// more enable changes nothing.
TEST(GameInputTable, DisablingTwiceAndEnablingOnceLeavesItEnabled) {
    EXPECT_FALSE(get_game_input_disabled(GameInput::SPRINT));
    set_game_input_disabled(GameInput::SPRINT, true);
    set_game_input_disabled(GameInput::SPRINT, true);
    EXPECT_TRUE(get_game_input_disabled(GameInput::SPRINT));
    set_game_input_disabled(GameInput::SPRINT, false);
    EXPECT_FALSE(get_game_input_disabled(GameInput::SPRINT));
    set_game_input_disabled(GameInput::SPRINT, false);
    EXPECT_FALSE(get_game_input_disabled(GameInput::SPRINT));
}

// The label becomes the end of the test's name, so it has to be unique among the rows and use only
// letters, digits and underscores.
struct GlyphCase {
    const char* label;
    InputField field;
    std::string expected;
};

// Googletest finds this function through the argument's namespace. Without it a failing row would
// be printed as the raw bytes of the struct.
void PrintTo(const GlyphCase& row, std::ostream* out) { *out << row.label; }

class InputFieldGlyph : public ::testing::TestWithParam<GlyphCase> {};

// Only type 0 renders as empty text, whatever its id; an unknown type, or an id without a glyph in
// a known type, gives "UNKNOWN". Glyph order need not follow id order: mouse button 2 takes the
// third mouse glyph and button 3 the second. The sign of an axis id picks the direction, so 2 and
// -2 render differently and 0 is no axis at all.
TEST_P(InputFieldGlyph, RendersThePromptFontText) { EXPECT_EQ(GetParam().field.to_string(), GetParam().expected); }

// Expected texts are written as UTF-8 byte sequences of the code points.
INSTANTIATE_TEST_SUITE_P(
    Fields, InputFieldGlyph,
    ::testing::Values(
        GlyphCase{"none_is_empty", InputField{}, ""}, GlyphCase{"none_with_id_is_empty", InputField{0, 5}, ""},
        GlyphCase{"key_A_fullwidth", key(4), "\xEF\xBC\xA1"}, GlyphCase{"key_Z_fullwidth", key(29), "\xEF\xBC\xBA"},
        GlyphCase{"key_1_fullwidth", key(30), "\xEF\xBC\x91"}, GlyphCase{"key_0_fullwidth", key(39), "\xEF\xBC\x90"},
        GlyphCase{"key_F1_circled", key(58), "\xE2\x91\xA0"}, GlyphCase{"key_F12_circled", key(69), "\xE2\x91\xAB"},
        GlyphCase{"key_F13_text", key(104), "F13"}, GlyphCase{"key_F24_text", key(115), "F24"},
        GlyphCase{"key_space", key(44), "\xE2\x90\xBA"}, GlyphCase{"key_num_lock", key(83), "\xE2\x90\xB3"},
        GlyphCase{"key_up_arrow", key(82), "\xE2\x8F\xB6"}, GlyphCase{"key_left_ctrl", key(224), "L\xE2\x90\xA7"},
        GlyphCase{"key_right_shift", key(229), "R\xE2\x90\xA9"}, GlyphCase{"key_left_alt_unknown", key(226), "UNKNOWN"},
        GlyphCase{"key_grave_accent", key(53), "`"}, GlyphCase{"key_minus", key(45), "-"},
        GlyphCase{"key_backslash", key(49), "\\"}, GlyphCase{"key_slash", key(56), "/"},
        GlyphCase{"key_keypad_unknown", key(89), "UNKNOWN"}, GlyphCase{"key_negative_unknown", key(-1), "UNKNOWN"},
        GlyphCase{"mouse_left", mouse(1), "\xE2\x9E\x8A"},
        GlyphCase{"mouse_middle_third_glyph", mouse(2), "\xE2\x9E\x8C"},
        GlyphCase{"mouse_right_second_glyph", mouse(3), "\xE2\x9E\x8B"}, GlyphCase{"mouse_8", mouse(8), "\xE2\x9E\x91"},
        GlyphCase{"mouse_0_unknown", mouse(0), "UNKNOWN"}, GlyphCase{"mouse_9_unknown", mouse(9), "UNKNOWN"},
        GlyphCase{"button_A", button(0), "\xE2\x86\xA7"}, GlyphCase{"button_back", button(4), "\xE2\x87\xBA"},
        GlyphCase{"button_paddle_1", button(16), "\xE2\x89\xB7"},
        GlyphCase{"button_touchpad", button(20), "\xE2\x87\xA7"}, GlyphCase{"button_21_unknown", button(21), "UNKNOWN"},
        GlyphCase{"axis_left_x_pos", axis(1), "\xE2\x87\x80"}, GlyphCase{"axis_left_y_pos", axis(2), "\xE2\x87\x82"},
        GlyphCase{"axis_left_y_neg", axis(-2), "\xE2\x86\xBE"},
        GlyphCase{"axis_right_trigger_neg", axis(-6), "\xE2\x87\x9D"}, GlyphCase{"axis_0_unknown", axis(0), "UNKNOWN"},
        GlyphCase{"axis_7_unknown", axis(7), "UNKNOWN"}, GlyphCase{"axis_minus_7_unknown", axis(-7), "UNKNOWN"},
        GlyphCase{"kind_5_unknown", InputField{5, 1}, "UNKNOWN"}),
    [](const auto& info) { return std::string(info.param.label); });

// The type is written as the number 1, so renumbering the keyboard kind fails here. A plain test
// can share this suite name because the parameterized rows run under the prefix "Fields/".
TEST(InputFieldGlyph, KeyboardFactoryMakesAKeyboardField) { EXPECT_EQ(InputField::keyboard(41), (InputField{1, 41})); }

} // namespace
} // namespace tolvakinput
