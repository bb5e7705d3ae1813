/*
 * Sets the default keyboard and mouse layout and moves profiles that still hold earlier defaults
 * over to it. The defaults go to the input library as a table, while migration walks the keyboard
 * profiles that are not custom and compares their two binding slots with known old layouts. A
 * binding is rewritten only on an exact match, so a user's own choice stays. The new bindings in
 * the migration repeat those of the table where both name an input, and the two have to be changed
 * together.
 */
#include "jorvo/gameplay/keyboard_controls.hpp"

#include <cstdint>
#include <vector>

#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::keyboard {
namespace {

using tolvakinput::GameInput;
using tolvakinput::InputField;

// SDL scancodes and mouse buttons of the layout.
namespace key {
// SDL numbers the letter keys in alphabetical order from A at 4, so E is 4 + 4 = 8. Scancodes name
// positions on the keyboard, not the characters a layout prints there.
constexpr std::int32_t e = 8;
constexpr std::int32_t f = 9;
constexpr std::int32_t g = 10;
constexpr std::int32_t q = 20;
constexpr std::int32_t r = 21;
constexpr std::int32_t t = 23;
constexpr std::int32_t v = 25;
constexpr std::int32_t x = 27;
constexpr std::int32_t z = 29;
constexpr std::int32_t one = 30;
constexpr std::int32_t two = 31;
constexpr std::int32_t three = 32;
constexpr std::int32_t four = 33;
constexpr std::int32_t five = 34;
constexpr std::int32_t six = 35;
constexpr std::int32_t backspace = 42;
constexpr std::int32_t tab = 43;
constexpr std::int32_t space = 44;
constexpr std::int32_t grave = 53;
constexpr std::int32_t f5 = 62;
constexpr std::int32_t f6 = 63;
constexpr std::int32_t f8 = 65;
constexpr std::int32_t page_up = 75;
constexpr std::int32_t page_down = 78;
constexpr std::int32_t f15 = 106;
constexpr std::int32_t f16 = 107;
constexpr std::int32_t f17 = 108;
constexpr std::int32_t left_ctrl = 224;
constexpr std::int32_t left_shift = 225;
} // namespace key
namespace mouse {
// SDL's button numbers: 2 is the middle button, which this layout does not use, so right is 3.
constexpr std::int32_t left = 1;
constexpr std::int32_t right = 3;
constexpr std::int32_t back = 4;
constexpr std::int32_t forward = 5;
} // namespace mouse

InputField keyboard(std::int32_t scancode) { return InputField::keyboard(scancode); }
InputField mouse_button(std::int32_t button) {
    return InputField{static_cast<std::uint32_t>(tolvakinput::InputKind::Mouse), button};
}

// One row of the default table; an input may have several fields, such as a key and a mouse button
// for zooming.
struct Default {
    GameInput input;
    std::vector<InputField> fields;
};

// Each profile-side rule reads and rewrites one keyboard profile.
class Profile {
public:
    explicit Profile(int index) : index_(index) {}
    InputField slot(GameInput input, std::size_t slot) const {
        return tolvakinput::profiles::get_input_binding(index_, input, slot);
    }
    // The input holds [field]: the field in slot 0, slot 1 empty.
    bool holds(GameInput input, InputField field) const {
        // A second binding added by the user makes this false, which keeps the rules for single
        // bindings away from it.
        return slot(input, 0) == field && slot(input, 1) == InputField{};
    }
    bool holds_pair(GameInput input, InputField first, InputField second) const {
        return slot(input, 0) == first && slot(input, 1) == second;
    }
    // Clearing first also empties slot 1, so an old pair does not leave its second field behind.
    void rewrite(GameInput input, InputField field) const {
        tolvakinput::profiles::clear_input_binding(index_, input);
        tolvakinput::profiles::set_input_binding(index_, input, 0, field);
    }

private:
    int index_;
};

// Each rule looks for an old binding that its own rewrite removes, so running the migration again
// on the same profile changes nothing. Returns true when at least one input was rewritten.
bool migrate(const Profile& p) {
    bool changed = false;
    const auto single = [&](GameInput input, InputField from, InputField to) {
        if (p.holds(input, from)) {
            p.rewrite(input, to);
            changed = true;
        }
    };
    single(GameInput::TOGGLE_LIGHTING, keyboard(key::f6), keyboard(key::grave));
    // R is the reload key in the new layout, so aiming keeps only the right mouse button.
    if (p.holds_pair(GameInput::L, keyboard(key::r), mouse_button(mouse::right))) {
        p.rewrite(GameInput::L, mouse_button(mouse::right));
        changed = true;
    }
    // The four action inputs of the earlier layout move together, or not at
    // all when the user changed any of them.
    if (p.holds(GameInput::A, keyboard(key::q)) && p.holds(GameInput::B, keyboard(key::e)) &&
        (p.holds(GameInput::R, keyboard(key::g)) || p.holds(GameInput::R, keyboard(key::left_shift))) &&
        p.holds_pair(GameInput::Z, keyboard(key::f), mouse_button(mouse::left))) {
        // The keys pass from one input to another: Q from A to R, E from B to A, F from Z to B.
        // Moving only some would put one key on two inputs, for example E on both A and B. The
        // whole condition is tested before the first rewrite, because the rewrites change what it
        // reads.
        p.rewrite(GameInput::A, keyboard(key::e));
        p.rewrite(GameInput::B, keyboard(key::f));
        p.rewrite(GameInput::R, keyboard(key::q));
        p.rewrite(GameInput::Z, mouse_button(mouse::left));
        changed = true;
    }
    single(GameInput::BACK_MENU, keyboard(key::f15), keyboard(key::backspace));
    single(GameInput::TAB_LEFT_MENU, keyboard(key::f16), keyboard(key::page_up));
    single(GameInput::TAB_RIGHT_MENU, keyboard(key::f17), keyboard(key::page_down));
    return changed;
}

} // namespace

void configure_defaults() {
    const Default defaults[] = {
        {GameInput::A, {keyboard(key::e)}},
        {GameInput::B, {keyboard(key::f)}},
        {GameInput::Z, {mouse_button(mouse::left)}},
        {GameInput::L, {mouse_button(mouse::right)}},
        {GameInput::R, {keyboard(key::q)}},
        {GameInput::SPRINT, {keyboard(key::left_shift)}},
        {GameInput::RELOAD, {keyboard(key::r)}},
        {GameInput::CYCLE_MODE, {keyboard(key::v)}},
        {GameInput::ZOOM_IN, {keyboard(key::z), mouse_button(mouse::back)}},
        {GameInput::ZOOM_OUT, {keyboard(key::x), mouse_button(mouse::forward)}},
        {GameInput::TOGGLE_LIGHTING, {keyboard(key::grave)}},
        {GameInput::SAVE_STATE, {keyboard(key::f5)}},
        {GameInput::RESTORE_STATE, {keyboard(key::f8)}},
        {GameInput::TOGGLE_XRAY, {keyboard(key::t)}},
        {GameInput::OBJECTIVES, {keyboard(key::tab)}},
        {GameInput::C_UP, {keyboard(key::space)}},
        {GameInput::C_DOWN, {keyboard(key::left_ctrl)}},
        {GameInput::C_LEFT, {keyboard(key::one)}},
        {GameInput::C_RIGHT, {keyboard(key::two)}},
        {GameInput::DPAD_LEFT, {keyboard(key::three)}},
        {GameInput::DPAD_RIGHT, {keyboard(key::four)}},
        {GameInput::DPAD_UP, {keyboard(key::five)}},
        {GameInput::DPAD_DOWN, {keyboard(key::six)}},
    };
    for (const Default& row : defaults) {
        tolvakinput::set_default_mapping_for_keyboard(row.input, row.fields);
    }
}

bool migrate_defaults() {
    bool changed = false;
    for (int index = 0; index < tolvakinput::profiles::get_input_profile_count(); ++index) {
        // Profiles of other devices and custom profiles are left untouched, even where their
        // bindings equal an old default.
        if (tolvakinput::profiles::get_input_profile_device(index) != tolvakinput::InputDevice::Keyboard ||
            tolvakinput::profiles::is_input_profile_custom(index)) {
            continue;
        }
        // The compound assignment does not short-circuit, so later profiles are still migrated
        // after one has changed.
        changed |= migrate(Profile(index));
    }
    return changed;
}

} // namespace jorvo::keyboard
