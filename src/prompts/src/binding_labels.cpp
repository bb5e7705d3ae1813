// The labels of the player's current bindings.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "prompt_state.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::input_prompts {
namespace {

using tolvakinput::GameInput;

// The kinds a Binding's type can hold. A type of 0 is an empty slot, for which field_label returns
// an empty string, and a type outside 0 to 4 reads as "Unknown".
constexpr std::uint32_t keyboard = 1;
constexpr std::uint32_t mouse = 2;
constexpr std::uint32_t button = 3;
constexpr std::uint32_t axis = 4;
// SDL2 sizes its key tables for 512 scancodes, so 511 is the highest one that may be looked up.
constexpr std::int32_t last_scancode = 511;
constexpr const char* unknown = "Unknown";
constexpr const char* unbound = "Unbound";

// The enumerators double as the column numbers of button_names, so their order must stay that of
// the columns.
enum Family {
    playstation,
    nintendo,
    standard
};

// A type not listed here, such as an Xbox pad or one SDL can't identify, gets the standard names.
Family family_of(std::int32_t controller_type) {
    switch (controller_type) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5: return playstation;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return nintendo;
    default: return standard;
    }
}

// SDL's game-controller buttons 0 to 20 by family (PlayStation, Nintendo,
// standard); the back button of a PlayStation pad is named per model.
constexpr std::array<std::array<const char*, 3>, 21> button_names{{
    {"Cross", "B", "A"},
    {"Circle", "A", "B"},
    {"Square", "Y", "X"},
    {"Triangle", "X", "Y"},
    {"Share", "Minus", "View"},
    {"PS", "Home", "Guide"},
    {"Options", "Plus", "Menu"},
    {"L3", "L3", "L3"},
    {"R3", "R3", "R3"},
    {"L1", "L", "LB"},
    {"R1", "R", "RB"},
    {"D-Pad Up", "D-Pad Up", "D-Pad Up"},
    {"D-Pad Down", "D-Pad Down", "D-Pad Down"},
    {"D-Pad Left", "D-Pad Left", "D-Pad Left"},
    {"D-Pad Right", "D-Pad Right", "D-Pad Right"},
    {"Misc", "Capture", "Misc"},
    {"R4", "R4", "R4"},
    {"L4", "L4", "L4"},
    {"R5", "R5", "R5"},
    {"L5", "L5", "L5"},
    {"Touchpad", "Touchpad", "Touchpad"},
}};

// The switch comes first so that its short forms win over SDL's longer names. Both Enter keys
// share one label, which lets input_label show an input bound to both as a single "Enter".
std::string keyboard_label(std::int32_t scancode) {
    switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return "Enter";
    case SDL_SCANCODE_ESCAPE: return "Esc";
    case SDL_SCANCODE_BACKSPACE: return "Backspace";
    case SDL_SCANCODE_SPACE: return "Space";
    case SDL_SCANCODE_LCTRL: return "L Ctrl";
    case SDL_SCANCODE_LSHIFT: return "L Shift";
    case SDL_SCANCODE_LALT: return "L Alt";
    case SDL_SCANCODE_RCTRL: return "R Ctrl";
    case SDL_SCANCODE_RSHIFT: return "R Shift";
    case SDL_SCANCODE_RALT: return "R Alt";
    default: break;
    }
    if (scancode < 0 || scancode > last_scancode) {
        return unknown;
    }
    // SDL gives an empty name for a scancode that has none, and that must become "Unknown": an
    // empty label would make the callers treat the slot as unbound.
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    return name == nullptr || name[0] == '\0' ? unknown : name;
}

// SDL numbers the middle button 2 and the right one 3, while the labels count the right button as
// 2 and the middle as 3.
std::string mouse_label(std::int32_t id) {
    switch (id) {
    case SDL_BUTTON_LEFT: return "Mouse 1";
    case SDL_BUTTON_MIDDLE: return "Mouse 3";
    case SDL_BUTTON_RIGHT: return "Mouse 2";
    case SDL_BUTTON_X1: return "Mouse 4";
    case SDL_BUTTON_X2: return "Mouse 5";
    default: return unknown;
    }
}

// An axis id is one-based and signed: the magnitude picks the axis and the sign the direction, so
// -2 is "LS Up" and 2 is "LS Down". The triggers, 5 and 6, read the same with either sign, and 0
// names no axis. Widening before the absolute value keeps the lowest 32-bit id from overflowing.
std::string axis_label(std::int32_t id, Family family) {
    const bool positive = id > 0;
    switch (std::llabs(static_cast<long long>(id))) {
    case 1: return positive ? "LS Right" : "LS Left";
    case 2: return positive ? "LS Down" : "LS Up";
    case 3: return positive ? "RS Right" : "RS Left";
    case 4: return positive ? "RS Down" : "RS Up";
    case 5: return family == playstation ? "L2" : family == nintendo ? "ZL" : "LT";
    case 6: return family == playstation ? "R2" : family == nintendo ? "ZR" : "RT";
    default: return unknown;
    }
}

// The reference points into the snapshot, which must outlive it. The index isn't checked and must
// be 0 or 1.
const Binding& slot(const BindingSnapshot& snapshot, GameInput input, std::size_t index) {
    return snapshot.bindings[static_cast<std::size_t>(input)][index];
}

// Both slots' names joined by "/", a name repeated once, "Unbound" for none.
std::string input_label(const BindingSnapshot& snapshot, GameInput input) {
    std::string text;
    for (std::size_t s = 0; s < 2; s++) {
        const std::string label = field_label(slot(snapshot, input, s), snapshot.controller_type);
        // With two slots, text is either empty or exactly the first label here, so comparing whole
        // strings finds a repeat. Space and Return give "Space/Enter", while Return and keypad
        // Enter give "Enter". An "Unknown" label is kept, unlike in direction_group.
        if (label.empty() || label == text) {
            continue;
        }
        text += text.empty() ? label : "/" + label;
    }
    return text.empty() ? unbound : text;
}

// The ids are compared position by position with the inputs handed to direction_group, so its
// callers must list theirs in this same order.
struct Group {
    std::uint32_t type;
    std::array<std::int32_t, 4> ids; // up, down, left, right
    const char* name;
};
constexpr std::array<Group, 3> keyboard_groups{{
    {keyboard, {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_D}, "WASD"},
    {keyboard, {SDL_SCANCODE_I, SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L}, "IJKL"},
    {keyboard, {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}, "Arrow Keys"},
}};
// The stick ids use the signed form that axis_label decodes, where up and left are negative.
constexpr std::array<Group, 3> controller_groups{{
    {axis, {-2, 2, -1, 1}, "Left Stick"},
    {axis, {-4, 4, -3, 3}, "Right Stick"},
    {button,
     {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
      SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
     "D-Pad"},
}};

// One label for four directions: a named group when slot 0 of all four is
// one, else their distinct known names joined by "/".
std::string direction_group(const BindingSnapshot& snapshot, const std::array<GameInput, 4>& inputs) {
    std::array<Binding, 4> first{};
    for (std::size_t i = 0; i < 4; i++) {
        first[i] = slot(snapshot, inputs[i], 0);
    }
    const auto matches = [&](const Group& group) {
        for (std::size_t i = 0; i < 4; i++) {
            if (first[i].type != group.type || first[i].id != group.ids[i]) {
                return false;
            }
        }
        return true;
    };
    // A mouse binding in the first direction selects the controller table, but its type equals no
    // group's there, so it goes on to the joined names. Both tables need the same length, since
    // the conditional below picks between two arrays of one type.
    const bool keyboard_device = !snapshot.controller && first[0].type == keyboard;
    for (const Group& group : keyboard_device ? keyboard_groups : controller_groups) {
        if (group.type == first[0].type && matches(group)) {
            return group.name;
        }
    }
    std::string text;
    // Whole labels are remembered instead of searching the joined text, where "L" would seem
    // present once "L Ctrl" was in it. W, S, A and an empty slot give "W/S/A"; four bindings that
    // are all empty or unknown give "Unbound".
    std::array<std::string, 4> taken;
    std::size_t count = 0;
    for (const Binding& binding : first) {
        const std::string label = field_label(binding, snapshot.controller_type);
        if (label.empty() || label == unknown ||
            std::find(taken.begin(), taken.begin() + count, label) != taken.begin() + count) {
            continue;
        }
        taken[count++] = label;
        text += text.empty() ? label : "/" + label;
    }
    return text.empty() ? unbound : text;
}

// The stick's text when slot 0 of both inputs holds the two axis ids in
// either order, else both inputs' labels joined by "/".
std::string movement_axis_pair(const BindingSnapshot& snapshot, GameInput first, GameInput second, std::int32_t a,
                               std::int32_t b, const char* stick) {
    const Binding& one = slot(snapshot, first, 0);
    const Binding& two = slot(snapshot, second, 0);
    // Either order is accepted, so a stick with its direction inverted keeps its name.
    if (one.type == axis && two.type == axis && ((one.id == a && two.id == b) || (one.id == b && two.id == a))) {
        return stick;
    }
    // This path reads both slots of each input and leaves an empty half visible, as in
    // "W/Unbound".
    return input_label(snapshot, first) + "/" + input_label(snapshot, second);
}

} // namespace

// An empty result means no binding, and "Unknown" means a binding without a name. input_label
// drops just the first kind, direction_group drops both.
std::string field_label(const Binding& binding, std::int32_t controller_type) {
    const Family family = family_of(controller_type);
    switch (binding.type) {
    case 0: return {};
    case keyboard: return keyboard_label(binding.id);
    case mouse: return mouse_label(binding.id);
    case button:
        if (binding.id < 0 || static_cast<std::size_t>(binding.id) >= button_names.size()) {
            return unknown;
        }
        // The table's PlayStation column says "Share" for this button, so the PS5 name has to be
        // chosen before the lookup.
        if (binding.id == SDL_CONTROLLER_BUTTON_BACK && controller_type == SDL_CONTROLLER_TYPE_PS5) {
            return "Create";
        }
        return button_names[static_cast<std::size_t>(binding.id)][family];
    case axis: return axis_label(binding.id, family);
    default: return unknown;
    }
}

Labels build_labels(const BindingSnapshot& snapshot) {
    const auto label = [&](GameInput input) { return input_label(snapshot, input); };
    Labels labels;
    labels.a = label(GameInput::A);
    labels.b = label(GameInput::B);
    labels.accept = label(GameInput::ACCEPT_MENU);
    // Only a controller takes its back label from BACK_MENU; for the keyboard the label is that of
    // the B input.
    labels.back = label(snapshot.controller ? GameInput::BACK_MENU : GameInput::B);
    labels.z = label(GameInput::Z);
    labels.l = label(GameInput::L);
    labels.r = label(GameInput::R);
    labels.xray = label(GameInput::TOGGLE_XRAY);
    labels.start = label(GameInput::START);
    labels.c_up = label(GameInput::C_UP);
    labels.c_down = label(GameInput::C_DOWN);
    labels.c_left = label(GameInput::C_LEFT);
    labels.c_right = label(GameInput::C_RIGHT);
    labels.dpad_up = label(GameInput::DPAD_UP);
    labels.dpad_down = label(GameInput::DPAD_DOWN);
    labels.dpad_left = label(GameInput::DPAD_LEFT);
    labels.dpad_right = label(GameInput::DPAD_RIGHT);
    // The inputs go in as up, down, left, right to line up with Group::ids, which is why the
    // negative X direction precedes the positive one.
    labels.movement = direction_group(
        snapshot, {GameInput::Y_AXIS_POS, GameInput::Y_AXIS_NEG, GameInput::X_AXIS_NEG, GameInput::X_AXIS_POS});
    labels.move_vertical =
        movement_axis_pair(snapshot, GameInput::Y_AXIS_POS, GameInput::Y_AXIS_NEG, -2, 2, "Left Stick Up/Down");
    labels.move_horizontal =
        movement_axis_pair(snapshot, GameInput::X_AXIS_NEG, GameInput::X_AXIS_POS, -1, 1, "Left Stick Left/Right");
    labels.c_buttons =
        direction_group(snapshot, {GameInput::C_UP, GameInput::C_DOWN, GameInput::C_LEFT, GameInput::C_RIGHT});
    labels.dpad = direction_group(
        snapshot, {GameInput::DPAD_UP, GameInput::DPAD_DOWN, GameInput::DPAD_LEFT, GameInput::DPAD_RIGHT});
    return labels;
}

// Collects the device and its bindings into a fresh snapshot, and rebuilds the labels only when
// that differs from the stored one.
void update_labels(PromptState& state) {
    namespace profiles = tolvakinput::profiles;
    BindingSnapshot fresh;
    const int instance = tolvakinput::last_input_was_controller() ? tolvakinput::get_last_active_controller_id() : -1;
    {
        // The locked controller lives only inside this block, so its type is read while it is held
        // and it is let go before the profiles are queried.
        const tolvakinput::LockedController controller = tolvakinput::lock_controller(instance, 0);
        fresh.controller = static_cast<bool>(controller);
        if (controller) {
            fresh.controller_type = SDL_GameControllerGetType(controller.get());
        }
    }
    // The profile follows whether a controller was really obtained, not which device was used
    // last, so a failed lock falls back to the keyboard profile. An index out of range skips the
    // loop and leaves the bindings as the snapshot was constructed.
    const int profile =
        fresh.controller ? profiles::get_sp_controller_profile_index() : profiles::get_sp_keyboard_profile_index();
    if (profile >= 0 && profile < profiles::get_input_profile_count()) {
        for (std::size_t g = 0; g < tolvakinput::game_input_count; g++) {
            for (std::size_t s = 0; s < 2; s++) {
                const tolvakinput::InputField field =
                    profiles::get_input_binding(profile, static_cast<GameInput>(g), s);
                fresh.bindings[g][s] = Binding{field.input_type, field.input_id};
            }
        }
    }
    // Without have_snapshot, a first reading equal to the initial snapshot would return here and
    // the labels would never be built.
    if (state.have_snapshot && fresh == state.snapshot) {
        return;
    }
    state.snapshot = fresh;
    state.labels = build_labels(state.snapshot);
    state.have_snapshot = true;
    std::fprintf(stderr, "JORVO_INPUT_PROMPTS device=%s accept=%s back=%s\n",
                 fresh.controller ? "controller" : "keyboard", state.labels.accept.c_str(), state.labels.back.c_str());
    // The generation moves only when the labels were rebuilt, and it skips 0 on wrapping, so a
    // rebuild never leaves it at 0.
    if (++state.labels_generation == 0) {
        state.labels_generation = 1;
    }
}

} // namespace jorvo::input_prompts
