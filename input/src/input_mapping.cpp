/*
 * Holds the built-in bindings of keyboard and controller, a list of fields for each game input,
 * and lets the host replace entries until they are first read. The first lookup marks the tables
 * as used, and the setters throw from then on. This is what allows a lookup to return a reference
 * into a table that stays good after the lock is released. Setters and lookups share one mutex, so
 * a replacement is either complete before the first lookup or refused.
 */
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "tolvakinput/default_mappings.hpp"

namespace tolvakinput {
namespace {

using DefaultTable = std::unordered_map<GameInput, std::vector<InputField>>;

// InputField stores its kind as a plain 32-bit number, so the enum values are converted once here.
constexpr std::uint32_t kind_keyboard = static_cast<std::uint32_t>(InputKind::Keyboard);
constexpr std::uint32_t kind_button = static_cast<std::uint32_t>(InputKind::ControllerButton);
constexpr std::uint32_t kind_axis = static_cast<std::uint32_t>(InputKind::ControllerAxis);

InputField key(std::int32_t scancode) { return InputField{kind_keyboard, scancode}; }
InputField button(std::int32_t id) { return InputField{kind_button, id}; }
// +-(SDL axis + 1); on the sticks negative is left or up.
InputField axis(std::int32_t id) { return InputField{kind_axis, id}; }

std::mutex default_mappings_mutex;
// One flag for both tables: reading a keyboard default also closes the controller table to
// changes.
bool default_mappings_used = false; // guarded by default_mappings_mutex
// Lives as long as the program, so that a lookup without a result can still return a reference.
const std::vector<InputField> empty_input_field;

// Keyed by SDL scancode.
DefaultTable default_n64_mappings_keyboard = {
    {GameInput::Y_AXIS_POS, {key(26)}},     // W
    {GameInput::Y_AXIS_NEG, {key(22)}},     // S
    {GameInput::X_AXIS_NEG, {key(4)}},      // A
    {GameInput::X_AXIS_POS, {key(7)}},      // D
    {GameInput::A, {key(44)}},              // Space
    {GameInput::B, {key(225)}},             // Left Shift
    {GameInput::Z, {key(20)}},              // Q
    {GameInput::L, {key(8)}},               // E
    {GameInput::R, {key(21)}},              // R
    {GameInput::START, {key(40)}},          // Return
    {GameInput::C_UP, {key(82)}},           // Up arrow
    {GameInput::C_DOWN, {key(81)}},         // Down arrow
    {GameInput::C_LEFT, {key(80)}},         // Left arrow
    {GameInput::C_RIGHT, {key(79)}},        // Right arrow
    {GameInput::DPAD_UP, {key(12)}},        // I
    {GameInput::DPAD_DOWN, {key(14)}},      // K
    {GameInput::DPAD_LEFT, {key(13)}},      // J
    {GameInput::DPAD_RIGHT, {key(15)}},     // L
    {GameInput::TOGGLE_MENU, {key(41)}},    // Escape
    {GameInput::ACCEPT_MENU, {key(40)}},    // Return
    {GameInput::BACK_MENU, {key(42)}},      // Backspace
    {GameInput::APPLY_MENU, {key(9)}},      // F
    {GameInput::TAB_LEFT_MENU, {key(75)}},  // Page Up
    {GameInput::TAB_RIGHT_MENU, {key(78)}}, // Page Down
};

// SDL game-controller buttons: A 0, B 1, X 2, Y 3, Back 4, Start 6,
// right stick 8, shoulders 9/10, d-pad 11..14. Axes: left stick 1/2, right
// stick 3/4, triggers 5/6.
DefaultTable default_n64_mappings_controller = {
    {GameInput::Y_AXIS_POS, {axis(-2)}},
    {GameInput::Y_AXIS_NEG, {axis(2)}},
    {GameInput::X_AXIS_NEG, {axis(-1)}},
    {GameInput::X_AXIS_POS, {axis(1)}},
    {GameInput::A, {button(0)}},
    {GameInput::B, {button(2)}},
    {GameInput::Z, {axis(5)}},
    {GameInput::L, {button(9)}},
    {GameInput::R, {axis(6)}},
    {GameInput::START, {button(6)}},
    {GameInput::C_UP, {axis(-4), button(8)}},
    {GameInput::C_DOWN, {axis(4), button(10)}},
    {GameInput::C_LEFT, {axis(-3), button(3)}},
    {GameInput::C_RIGHT, {axis(3), button(1)}},
    {GameInput::DPAD_UP, {button(11)}},
    {GameInput::DPAD_DOWN, {button(12)}},
    {GameInput::DPAD_LEFT, {button(13)}},
    {GameInput::DPAD_RIGHT, {button(14)}},
    {GameInput::TOGGLE_MENU, {button(4)}},
    {GameInput::ACCEPT_MENU, {button(0)}},
    {GameInput::BACK_MENU, {button(2)}},
    {GameInput::APPLY_MENU, {button(3), button(6)}},
    {GameInput::TAB_LEFT_MENU, {button(9)}},
    {GameInput::TAB_RIGHT_MENU, {button(10)}},
};

// Replaces the input's whole list and adds nothing to it: giving C_UP a single button drops both
// its stick direction and its old button.
void set_default(DefaultTable& table, GameInput input, std::vector<InputField> fields) {
    std::lock_guard lock(default_mappings_mutex);
    // A change now could free a list that an earlier caller still refers to.
    if (default_mappings_used) {
        throw std::runtime_error("Cannot set default mapping after it has been used.");
    }
    // An input that has no entry yet gets one.
    table[input] = std::move(fields);
}

} // namespace

const std::vector<InputField>& get_default_mapping_for_input(InputDevice device, GameInput input) {
    std::lock_guard lock(default_mappings_mutex);
    // Set before the device is examined, so even a lookup that finds nothing closes the tables.
    default_mappings_used = true;
    const DefaultTable* table = nullptr;
    if (device == InputDevice::Keyboard) {
        table = &default_n64_mappings_keyboard;
    } else if (device == InputDevice::Controller) {
        table = &default_n64_mappings_controller;
    } else {
        // Any other device has no defaults and reads as unbound.
        return empty_input_field;
    }
    // Uses find because the index operator would add an empty entry for an input that is missing.
    const auto it = table->find(input);
    return it == table->end() ? empty_input_field : it->second;
}

// Call this before the first lookup for either device, or it throws std::runtime_error. An empty
// list leaves the input unbound by default.
void set_default_mapping_for_keyboard(GameInput input, std::vector<InputField> fields) {
    set_default(default_n64_mappings_keyboard, input, std::move(fields));
}

// Axis fields in the list follow the signed form used above: the right trigger is SDL axis 5 and
// is given as 6.
void set_default_mapping_for_controller(GameInput input, std::vector<InputField> fields) {
    set_default(default_n64_mappings_controller, input, std::move(fields));
}

} // namespace tolvakinput
