// The labels of the player's bindings: each input kind's names, the groups
// and pairs, the device families of real controller ids, and the rebuilds.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "jorvo_test/fresh_process.hpp"
#include "prompt_state.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::input_prompts {
namespace {

using tolvakinput::GameInput;

// Stands in for the controller type in the keyboard and mouse rows, where no controller is
// involved. It equals SDL_CONTROLLER_TYPE_UNKNOWN, which is also 0.
constexpr std::int32_t Keyboard = 0;
constexpr std::int32_t Xbox = SDL_CONTROLLER_TYPE_XBOXONE;
constexpr std::int32_t Ps4 = SDL_CONTROLLER_TYPE_PS4;
constexpr std::int32_t Ps5 = SDL_CONTROLLER_TYPE_PS5;
constexpr std::int32_t SwitchPro = SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO;
constexpr std::int32_t JoyConPair = SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR;

// One call of field_label and its result. The type is the raw kind number of a Binding: 0 for
// nothing bound, 1 for an SDL scancode, 2 for an SDL mouse button, 3 for an SDL controller button
// and 4 for a signed axis. The controller type matters for kinds 3 and 4, where one id has
// different names on different families.
struct FieldCase {
    std::uint32_t type;
    std::int32_t id;
    std::int32_t controller_type;
    const char* expected;
};

// An axis id is SDL's axis number plus one, with the sign giving the direction, because axis 0
// could not carry a sign: 1 is axis 0 pushed right, -2 is axis 1 pushed up. The triggers, 5 and 6,
// ignore the sign, so -5 is still "ZL". SDL counts the middle mouse button as 2 and the right one
// as 3, and the labels swap them. The rows at 0, -1, 512 and the smallest int32, which has no
// positive counterpart, hold the range checks: they must give "Unknown", not an out-of-range
// lookup.
constexpr FieldCase FieldCases[] = {
    {0, 0, Keyboard, ""},
    {0, 7, Xbox, ""},
    {1, SDL_SCANCODE_RETURN, Keyboard, "Enter"},
    {1, SDL_SCANCODE_KP_ENTER, Keyboard, "Enter"},
    {1, SDL_SCANCODE_ESCAPE, Keyboard, "Esc"},
    {1, SDL_SCANCODE_BACKSPACE, Keyboard, "Backspace"},
    {1, SDL_SCANCODE_SPACE, Keyboard, "Space"},
    {1, SDL_SCANCODE_LCTRL, Keyboard, "L Ctrl"},
    {1, SDL_SCANCODE_LSHIFT, Keyboard, "L Shift"},
    {1, SDL_SCANCODE_LALT, Keyboard, "L Alt"},
    {1, SDL_SCANCODE_LGUI, Keyboard, "Left GUI"},
    {1, SDL_SCANCODE_RCTRL, Keyboard, "R Ctrl"},
    {1, SDL_SCANCODE_RSHIFT, Keyboard, "R Shift"},
    {1, SDL_SCANCODE_RALT, Keyboard, "R Alt"},
    {1, SDL_SCANCODE_W, Keyboard, "W"},
    {1, SDL_SCANCODE_UP, Keyboard, "Up"},
    {1, 0, Keyboard, "Unknown"},
    {1, 511, Keyboard, "Unknown"},
    {1, 512, Keyboard, "Unknown"},
    {1, -1, Keyboard, "Unknown"},
    {2, 1, Keyboard, "Mouse 1"},
    {2, 2, Keyboard, "Mouse 3"},
    {2, 3, Keyboard, "Mouse 2"},
    {2, 4, Keyboard, "Mouse 4"},
    {2, 5, Keyboard, "Mouse 5"},
    {2, 0, Keyboard, "Unknown"},
    {2, 6, Keyboard, "Unknown"},
    {3, 0, Ps4, "Cross"},
    {3, 0, SwitchPro, "B"},
    {3, 0, Xbox, "A"},
    {3, 1, Ps5, "Circle"},
    {3, 1, JoyConPair, "A"},
    {3, 2, Ps4, "Square"},
    {3, 2, SwitchPro, "Y"},
    {3, 3, Xbox, "Y"},
    {3, 3, SwitchPro, "X"},
    {3, 4, Ps5, "Create"},
    {3, 4, Ps4, "Share"},
    {3, 4, SDL_CONTROLLER_TYPE_PS3, "Share"},
    {3, 4, SwitchPro, "Minus"},
    {3, 4, Xbox, "View"},
    {3, 5, Ps4, "PS"},
    {3, 5, SwitchPro, "Home"},
    {3, 5, SDL_CONTROLLER_TYPE_VIRTUAL, "Guide"},
    {3, 6, Ps5, "Options"},
    {3, 6, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, "Plus"},
    {3, 6, Xbox, "Menu"},
    {3, 7, Ps4, "L3"},
    {3, 8, Xbox, "R3"},
    {3, 9, Ps4, "L1"},
    {3, 9, SwitchPro, "L"},
    {3, 9, SDL_CONTROLLER_TYPE_XBOX360, "LB"},
    {3, 10, Ps4, "R1"},
    {3, 10, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, "R"},
    {3, 10, Xbox, "RB"},
    {3, 11, Xbox, "D-Pad Up"},
    {3, 12, Ps4, "D-Pad Down"},
    {3, 13, SwitchPro, "D-Pad Left"},
    {3, 14, Xbox, "D-Pad Right"},
    {3, 15, Ps4, "Misc"},
    {3, 15, SwitchPro, "Capture"},
    {3, 15, Xbox, "Misc"},
    {3, 16, Xbox, "R4"},
    {3, 17, Xbox, "L4"},
    {3, 18, Xbox, "R5"},
    {3, 19, Xbox, "L5"},
    {3, 20, Ps4, "Touchpad"},
    {3, 21, Xbox, "Unknown"},
    {3, -1, Xbox, "Unknown"},
    {4, 1, Xbox, "LS Right"},
    {4, -1, Xbox, "LS Left"},
    {4, 2, Xbox, "LS Down"},
    {4, -2, Xbox, "LS Up"},
    {4, 3, Xbox, "RS Right"},
    {4, -3, Xbox, "RS Left"},
    {4, 4, Xbox, "RS Down"},
    {4, -4, Xbox, "RS Up"},
    {4, 5, Ps4, "L2"},
    {4, -5, SwitchPro, "ZL"},
    {4, 5, Xbox, "LT"},
    {4, 6, Ps5, "R2"},
    {4, 6, SwitchPro, "ZR"},
    {4, -6, Xbox, "RT"},
    {4, 0, Xbox, "Unknown"},
    {4, 7, Xbox, "Unknown"},
    {4, std::numeric_limits<std::int32_t>::min(), Xbox, "Unknown"},
    {5, 1, Xbox, "Unknown"},
};

// The loop shares one expectation, so the failing row can be told only by the type, id and
// controller type streamed with it.
TEST(BindingLabels, EveryInputKindIsNamedWithinItsLimits) {
    for (const FieldCase& c : FieldCases) {
        EXPECT_EQ(field_label(Binding{c.type, c.id}, c.controller_type), c.expected)
            << "type " << c.type << " id " << c.id << " controller type " << c.controller_type;
    }
}

Binding key(SDL_Scancode scancode) { return {1, scancode}; }
Binding pad(std::int32_t button) { return {3, button}; }
// Takes the signed, one-based axis id, not SDL's own axis number: stick(-4) is the right stick
// pushed up.
Binding stick(std::int32_t axis) { return {4, axis}; }

// Replaces both slots of the input. Leaving out the second argument clears that slot, since a
// default Binding has type 0, so a repeated call never keeps an old second binding.
void bind(BindingSnapshot& snapshot, GameInput input, Binding first, Binding second = {}) {
    snapshot.bindings[static_cast<std::size_t>(input)] = {first, second};
}

// W, S, A and D on the stick's directions, as the keyboard's defaults.
BindingSnapshot wasd() {
    BindingSnapshot snapshot;
    bind(snapshot, GameInput::Y_AXIS_POS, key(SDL_SCANCODE_W));
    bind(snapshot, GameInput::Y_AXIS_NEG, key(SDL_SCANCODE_S));
    bind(snapshot, GameInput::X_AXIS_NEG, key(SDL_SCANCODE_A));
    bind(snapshot, GameInput::X_AXIS_POS, key(SDL_SCANCODE_D));
    return snapshot;
}

// A controller snapshot with the four movement directions on the left stick. SDL's vertical axis
// grows downwards, so the game's positive Y, which is up, takes -2. With swapped set, both axes
// are reversed: up takes 2, "LS Down", and left takes 1, "LS Right".
BindingSnapshot left_stick(bool swapped) {
    BindingSnapshot snapshot;
    snapshot.controller = true;
    snapshot.controller_type = Xbox;
    bind(snapshot, GameInput::Y_AXIS_POS, stick(swapped ? 2 : -2));
    bind(snapshot, GameInput::Y_AXIS_NEG, stick(swapped ? -2 : 2));
    bind(snapshot, GameInput::X_AXIS_NEG, stick(swapped ? 1 : -1));
    bind(snapshot, GameInput::X_AXIS_POS, stick(swapped ? -1 : 1));
    return snapshot;
}

TEST(BindingLabels, GroupsAndPairsNameTheStickTheKeysOrEachBinding) {
    const Labels keys = build_labels(wasd());
    // The named key group reads up, left, down, right, while the pairs read up/down and
    // left/right.
    EXPECT_EQ(keys.movement, "WASD");
    EXPECT_EQ(keys.move_vertical, "W/S");
    EXPECT_EQ(keys.move_horizontal, "A/D");

    const Labels sticks = build_labels(left_stick(false));
    EXPECT_EQ(sticks.movement, "Left Stick");
    EXPECT_EQ(sticks.move_vertical, "Left Stick Up/Down");
    EXPECT_EQ(sticks.move_horizontal, "Left Stick Left/Right");
    // Up and down swapped: still the pair, no longer the named group.
    const Labels swapped = build_labels(left_stick(true));
    EXPECT_EQ(swapped.move_vertical, "Left Stick Up/Down");
    EXPECT_EQ(swapped.move_horizontal, "Left Stick Left/Right");
    // Once the group has no name, the bindings are listed one by one in the order up, down, left,
    // right. Up holds 2, down -2, left 1 and right -1, which gives this text.
    EXPECT_EQ(swapped.movement, "LS Down/LS Up/LS Right/LS Left");

    BindingSnapshot other = wasd();
    // The same key in both slots must be named once, as "E" and not "E/E".
    bind(other, GameInput::A, key(SDL_SCANCODE_E), key(SDL_SCANCODE_E));
    // Mouse button 3 is the right button, so the second half of the label is "Mouse 2".
    bind(other, GameInput::B, key(SDL_SCANCODE_Q), {2, 3});
    // An empty first slot adds neither text nor a slash. Button 9 is bound but has no name, so the
    // label is "Unknown"; "Unbound" is kept for inputs with both slots empty, such as R below.
    bind(other, GameInput::Z, {}, {2, 9});
    bind(other, GameInput::L, key(SDL_SCANCODE_E), {2, 9});
    // Four directions on one key collapse to a single "F" in the group label, not "F/F/F/F".
    for (const GameInput input :
         {GameInput::DPAD_UP, GameInput::DPAD_DOWN, GameInput::DPAD_LEFT, GameInput::DPAD_RIGHT}) {
        bind(other, input, key(SDL_SCANCODE_F));
    }
    // The C buttons on the arrow keys; D-pad buttons on a keyboard device
    // are not taken as the D-pad.
    bind(other, GameInput::C_UP, key(SDL_SCANCODE_UP));
    bind(other, GameInput::C_DOWN, key(SDL_SCANCODE_DOWN));
    bind(other, GameInput::C_LEFT, key(SDL_SCANCODE_LEFT));
    bind(other, GameInput::C_RIGHT, key(SDL_SCANCODE_RIGHT));
    const Labels labels = build_labels(other);
    EXPECT_EQ(labels.a, "E");
    EXPECT_EQ(labels.b, "Q/Mouse 2");
    EXPECT_EQ(labels.back, "Q/Mouse 2") << "keyboard and mouse go back with B";
    EXPECT_EQ(labels.z, "Unknown");
    EXPECT_EQ(labels.l, "E/Unknown");
    EXPECT_EQ(labels.r, "Unbound");
    EXPECT_EQ(labels.dpad, "F");
    EXPECT_EQ(labels.dpad_up, "F");
    EXPECT_EQ(labels.c_buttons, "Arrow Keys");

    BindingSnapshot ijkl = wasd();
    bind(ijkl, GameInput::Y_AXIS_POS, key(SDL_SCANCODE_I));
    bind(ijkl, GameInput::Y_AXIS_NEG, key(SDL_SCANCODE_K));
    bind(ijkl, GameInput::X_AXIS_NEG, key(SDL_SCANCODE_J));
    bind(ijkl, GameInput::X_AXIS_POS, key(SDL_SCANCODE_L));
    EXPECT_EQ(build_labels(ijkl).movement, "IJKL");
    // One direction that differs is enough to lose the group name. The D-pad button is still named
    // by its own kind, although the snapshot is not a controller's.
    BindingSnapshot mixed = ijkl;
    bind(mixed, GameInput::X_AXIS_POS, {3, 14});
    EXPECT_EQ(build_labels(mixed).movement, "I/K/J/D-Pad Right");

    BindingSnapshot pads;
    pads.controller = true;
    pads.controller_type = Ps4;
    bind(pads, GameInput::DPAD_UP, pad(11));
    bind(pads, GameInput::DPAD_DOWN, pad(12));
    bind(pads, GameInput::DPAD_LEFT, pad(13));
    bind(pads, GameInput::DPAD_RIGHT, pad(14));
    bind(pads, GameInput::C_UP, stick(-4));
    bind(pads, GameInput::C_DOWN, stick(4));
    bind(pads, GameInput::C_LEFT, stick(-3));
    bind(pads, GameInput::C_RIGHT, stick(3));
    bind(pads, GameInput::B, pad(1));
    // Back and B get different buttons, so the check on the back label below shows which of the
    // two was read: button 2 is "Square" on this family, button 1 "Circle".
    bind(pads, GameInput::BACK_MENU, pad(2));
    bind(pads, GameInput::Y_AXIS_POS, key(SDL_SCANCODE_W)); // a key on a controller device
    bind(pads, GameInput::Y_AXIS_NEG, key(SDL_SCANCODE_S));
    bind(pads, GameInput::X_AXIS_NEG, key(SDL_SCANCODE_A));
    bind(pads, GameInput::X_AXIS_POS, key(SDL_SCANCODE_D));
    const Labels controller = build_labels(pads);
    EXPECT_EQ(controller.dpad, "D-Pad");
    EXPECT_EQ(controller.c_buttons, "Right Stick");
    EXPECT_EQ(controller.back, "Square") << "a controller goes back with its menu binding";
    // The same four keys give "WASD" on a keyboard device; here the key group is not recognised
    // and they are listed singly.
    EXPECT_EQ(controller.movement, "W/S/A/D");

    // No profile: nothing bound.
    const Labels none = build_labels(BindingSnapshot{});
    EXPECT_EQ(none.accept, "Unbound");
    // The group drops repeated names and so shows one "Unbound", while the pairs keep both halves
    // even when they are equal.
    EXPECT_EQ(none.movement, "Unbound");
    EXPECT_EQ(none.move_vertical, "Unbound/Unbound");
    EXPECT_EQ(none.move_horizontal, "Unbound/Unbound");
}

// The single-player profiles with their default bindings, the keyboard the
// last device used.
class LabelUpdates : public ::testing::Test {
protected:
    // The profiles are shared by the whole process, so each test puts the defaults back; otherwise
    // a rebind made by one test would reach the next. Initialisation comes first because the
    // profile indices are negative until then. The last call makes the keyboard the device in use,
    // whatever an earlier test left.
    void SetUp() override {
        tolvakinput::profiles::initialize_input_bindings();
        using tolvakinput::InputDevice;
        tolvakinput::profiles::reset_profile_bindings(tolvakinput::profiles::get_sp_keyboard_profile_index(),
                                                      InputDevice::Keyboard);
        tolvakinput::profiles::reset_profile_bindings(tolvakinput::profiles::get_sp_controller_profile_index(),
                                                      InputDevice::Controller);
        tolvakinput::note_non_controller_activity();
    }
};

// The second update sees an unchanged snapshot, so it must neither log nor raise the generation.
// The generation goes from 1 to 2 on the first build. The expected back label is taken from
// labels.b because the keyboard goes back with B.
TEST_F(LabelUpdates, TheDefaultKeyboardIsLoggedOnceAndRaisesTheGenerationOnce) {
    PromptState state;
    testing::internal::CaptureStderr();
    update_labels(state);
    update_labels(state);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "JORVO_INPUT_PROMPTS device=keyboard accept=Enter back=" + state.labels.b + "\n");
    EXPECT_EQ(state.labels_generation, 2u);
    EXPECT_TRUE(state.have_snapshot);
    EXPECT_EQ(state.labels.movement, "WASD");
    EXPECT_EQ(state.labels.move_vertical, "W/S");
    EXPECT_EQ(state.labels.move_horizontal, "A/D");

    // A rebind rebuilds; a cleared snapshot rebuilds too, and the
    // generation wraps past its maximum to 1.
    const int profile = tolvakinput::profiles::get_sp_keyboard_profile_index();
    // Only slot 0 is rebound. A default in the second slot may still follow it in the label, so
    // the check below asks only that the label starts with "Space".
    tolvakinput::profiles::set_input_binding(profile, GameInput::ACCEPT_MENU, 0,
                                             tolvakinput::InputField::keyboard(SDL_SCANCODE_SPACE));
    testing::internal::CaptureStderr();
    update_labels(state);
    // The bindings are the same as in the update just before, so only the cleared flag can cause
    // this rebuild. Starting from the maximum, a plain increment would give 0; the expected 1
    // shows that 0 is skipped.
    state.have_snapshot = false;
    state.labels_generation = std::numeric_limits<std::uint64_t>::max();
    update_labels(state);
    const std::string rebuilt = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state.labels.accept.rfind("Space", 0), 0u) << state.labels.accept;
    EXPECT_EQ(state.labels_generation, 1u);
    // One line for the rebind and one for the cleared snapshot, even though the second logs the
    // same labels again.
    EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), '\n'), 2) << rebuilt;
}

// Before the profiles exist the player's profile index is out of range:
// an all-zero snapshot, every label "Unbound", logged once.
TEST(BindingLabels, WithoutAProfileEveryLabelIsUnbound) {
    // Another test in this process may already have initialised the profiles, and the negative
    // index exists only before that, so the body needs a process of its own.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        ASSERT_LT(tolvakinput::profiles::get_sp_keyboard_profile_index(), 0);
        PromptState state;
        testing::internal::CaptureStderr();
        update_labels(state);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "JORVO_INPUT_PROMPTS device=keyboard accept=Unbound back=Unbound\n");
        EXPECT_EQ(state.snapshot, BindingSnapshot{});
        EXPECT_EQ(state.labels.a, "Unbound");
        EXPECT_EQ(state.labels.movement, "Unbound");
        EXPECT_EQ(state.labels.move_vertical, "Unbound/Unbound");
        EXPECT_EQ(state.labels.move_horizontal, "Unbound/Unbound");
        EXPECT_EQ(state.labels_generation, 2u);
    });
}

// A controller to imitate. SDL works out the controller type from the vendor and product ids, so
// these two numbers decide which family's names are expected.
struct Pad {
    const char* label;
    std::uint16_t vendor;
    std::uint16_t product;
    const char* accept; // the default menu bindings: SDL's A and X buttons
    const char* back;
};
// Accept is button 0 and back is button 2, so a PS4 pad gives "Cross" and "Square" and a Switch
// pad "B" and "Y". The Joy-Cons have three different SDL types, which must share the same names.
constexpr Pad Pads[] = {
    {"PS3", 0x054C, 0x0268, "Cross", "Square"}, {"PS4", 0x054C, 0x05C4, "Cross", "Square"},
    {"PS5", 0x054C, 0x0CE6, "Cross", "Square"}, {"Switch Pro", 0x057E, 0x2009, "B", "Y"},
    {"Joy-Con (L)", 0x057E, 0x2006, "B", "Y"},  {"Joy-Con (R)", 0x057E, 0x2007, "B", "Y"},
    {"Joy-Con pair", 0x057E, 0x2008, "B", "Y"}, {"Xbox One", 0x045E, 0x02EA, "A", "X"},
};

// Uses virtual devices, so the type comes from SDL's own detection and not from a number written
// into a snapshot, and no hardware is needed.
TEST_F(LabelUpdates, AControllerLastUsedNamesItsFamilysButtons) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    for (const Pad& p : Pads) {
        // Zeroed first, so the optional callbacks stay null. SDL checks the version field to know
        // the layout of the structure.
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = p.vendor;
        desc.product_id = p.product;
        desc.name = p.label;
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(device, 0) << SDL_GetError();
        SDL_GameController* controller = SDL_GameControllerOpen(device);
        ASSERT_NE(controller, nullptr) << SDL_GetError();
        // The device index from the attach call is only a position in SDL's current list; the
        // input state is keyed by the instance id, which stays the same while the device is
        // attached.
        const SDL_JoystickID instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        // The controller is registered before its activity is noted, so that the last-used
        // instance can be found when the labels are built.
        tolvakinput::add_controller_state(instance, controller);
        tolvakinput::note_controller_activity(instance);

        // A new state for each pad has no snapshot yet, so the first update always builds and
        // logs, even when the previous pad had the same labels.
        PromptState state;
        testing::internal::CaptureStderr();
        update_labels(state);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(state.snapshot.controller) << p.label;
        EXPECT_EQ(state.labels.accept, p.accept) << p.label << " type " << state.snapshot.controller_type;
        EXPECT_EQ(state.labels.back, p.back) << p.label;
        EXPECT_EQ(log,
                  std::string("JORVO_INPUT_PROMPTS device=controller accept=") + p.accept + " back=" + p.back + "\n");

        // Keyboard input afterwards: the keyboard's labels again.
        tolvakinput::note_non_controller_activity();
        // The same state is kept here, so this line is logged because the device changed, not
        // because the state is new.
        testing::internal::CaptureStderr();
        update_labels(state);
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("JORVO_INPUT_PROMPTS device=keyboard ", 0), 0u);
        EXPECT_FALSE(state.snapshot.controller);

        // Undone in reverse order: the input state lets go of the controller before SDL closes it,
        // and the device is detached last.
        tolvakinput::remove_controller_state(instance);
        SDL_GameControllerClose(controller);
        SDL_JoystickDetachVirtual(device);
    }
    // Balances the initialisation above, as SDL counts the users of each subsystem.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

} // namespace
} // namespace jorvo::input_prompts
