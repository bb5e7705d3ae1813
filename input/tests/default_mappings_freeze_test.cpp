// Runs in a process of its own: the default tables freeze at their first
// read, so nothing may read them before this test does.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tolvakinput_test/fields.hpp"
#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput {
namespace {

using testing::axis;
using testing::button;
using testing::key;

TEST(DefaultMappingsFreeze, SettersWorkUntilTheFirstReadThenRaise) {
    set_default_mapping_for_keyboard(GameInput::RELOAD, {key(21), key(22), key(23)});
    set_default_mapping_for_controller(GameInput::RELOAD, {button(1)});
    set_default_mapping_for_controller(GameInput::A, {axis(6)});

    // A reset uses the first two fields of a longer list.
    const int profile = profiles::add_input_profile("freeze_keys", "Keys", InputDevice::Keyboard, false);
    profiles::reset_input_binding(profile, InputDevice::Keyboard, GameInput::RELOAD);
    EXPECT_EQ(profiles::get_input_binding(profile, GameInput::RELOAD, 0), key(21));
    EXPECT_EQ(profiles::get_input_binding(profile, GameInput::RELOAD, 1), key(22));
    EXPECT_EQ(default_mappings(InputDevice::Controller)[static_cast<std::size_t>(GameInput::A)][0], axis(6));

    try {
        set_default_mapping_for_keyboard(GameInput::RELOAD, {key(30)});
        FAIL() << "setting a default after a reset must raise";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot set default mapping after it has been used.");
    }
    EXPECT_THROW(set_default_mapping_for_controller(GameInput::SPRINT, {button(7)}), std::runtime_error);
    const auto expected_keyboard = std::vector<InputField>{key(21), key(22), key(23)};
    EXPECT_EQ(get_default_mapping_for_input(InputDevice::Keyboard, GameInput::RELOAD), expected_keyboard);
    EXPECT_TRUE(get_default_mapping_for_input(InputDevice::Controller, GameInput::SPRINT).empty());
}

} // namespace
} // namespace tolvakinput
