// The input state and the queries about physical inputs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "input_internal.hpp"
#include "tolvakinput/binding.hpp"
#include "tolvakinput/players.hpp"

namespace tolvakinput {
namespace {

// Silences bindings on the right stick, both digital and analog. get_right_analog ignores it and
// still sees the stick.
std::atomic<bool> right_analog_suppressed{false};

// Either Alt key in SDL's modifier state.
constexpr std::uint16_t alt_modifiers = KMOD_ALT;
// One bit for each button in a 32-bit mask.
constexpr int max_mouse_button = 32;
// A raw -32768 becomes exactly -1, while 32767 stays just below 1.
constexpr float axis_scale = 32768.0f;

// The state of an open controller handle; null when it has none.
ControllerState* state_of_locked(SDL_GameController* controller) {
    // The handle is compared as well as the id, so a record that now holds another handle is not
    // mistaken for this controller's. Call with the input lock held.
    auto& states = input_state().controller_states;
    const auto it = states.find(instance_id_of(controller));
    return it == states.end() || it->second.controller != controller ? nullptr : &it->second;
}

// The state of the controller assigned to the player (multiplayer).
ControllerState* player_state_locked(int player) {
    // Call with the input lock held. A negative controller id means that none is assigned, and an
    // assigned controller that is no longer open gives null too.
    const Player assigned = players::get_player(player, false);
    if (assigned.controller < 0) {
        return nullptr;
    }
    auto& states = input_state().controller_states;
    const auto it = states.find(assigned.controller);
    return it == states.end() || it->second.controller == nullptr ? nullptr : &it->second;
}

// Which reader the calling thread is, under the lock.
PressReader reader_locked(const InputState& s) {
    // Until the first pass has run, pass_thread equals no running thread's id, so every caller
    // reads the polls' presses.
    return std::this_thread::get_id() == s.pass_thread ? PressReader::Pass : PressReader::Poll;
}

// The reader's latched presses become its presses; the latches start over.
void take_presses_locked(InputState& s, PressReader reader) {
    // A tap that starts and ends between two polls is latched, becomes pressed at the next poll
    // and reads as held until the poll after that, which finds the latch empty and clears it.
    const auto r = static_cast<std::size_t>(reader);
    Presses& presses = s.presses[r];
    presses.keys_pressed = std::exchange(presses.keys_latched, {});
    presses.mouse_pressed = std::exchange(presses.mouse_latched, 0);
    for (auto& [id, state] : s.controller_states) {
        state.pressed_buttons[r] = std::exchange(state.latched_buttons[r], 0);
    }
}

// The presses of the reader that the calling thread is, under the lock.
const Presses& presses_locked(const InputState& s) { return s.presses[static_cast<std::size_t>(reader_locked(s))]; }

bool keyboard_key_state(int scancode) {
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    // There is no key array before the first poll, and SDL may report fewer keys than the tables
    // have room for.
    if (s.keys == nullptr || scancode < 0 || scancode >= scancode_count || scancode >= s.numkeys) {
        return false;
    }
    const auto index = static_cast<std::size_t>(scancode);
    if (s.keys[scancode] == 0) {
        // A key that is up has been let go since it was suppressed, so its next press counts.
        s.keys_suppressed[index] = false;
        // The key is up now, but a tap that this reader took last still reads as held.
        if (!presses_locked(s).keys_pressed[index]) {
            return false;
        }
    } else if (s.keys_suppressed[index]) {
        // Held since before the game got its input back, so it reads as up until it is released.
        return false;
    }
    // Alt+Return switches the window mode and never reaches a game input.
    return !(scancode == SDL_SCANCODE_RETURN && (s.keymod & alt_modifiers) != 0);
}

bool mouse_button_state(int button) {
    if (button < 1 || button > max_mouse_button) {
        return false;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    const Uint32 mask = SDL_GetMouseState(nullptr, nullptr);
    // Drops the suppression of every button that is no longer down. With bits 101 suppressed and
    // 100 still held, 100 remains.
    s.mouse_buttons_suppressed &= mask;
    // SDL counts mouse buttons from 1, so button 1 is bit 0.
    const Uint32 bit = 1u << (button - 1);
    return ((mask & bit) != 0 && (s.mouse_buttons_suppressed & bit) == 0) ||
           (presses_locked(s).mouse_pressed & bit) != 0;
}

// Whether the button is down on the controller and not held back, or was
// pressed for `reader`; a button that is up releases its suppression.
bool button_of(SDL_GameController* controller, ControllerState* state, int button, PressReader reader) {
    const std::uint32_t bit = 1u << button;
    if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) == 0) {
        if (state != nullptr) {
            state->suppressed_buttons &= ~bit;
        }
        return state != nullptr && (state->pressed_buttons[static_cast<std::size_t>(reader)] & bit) != 0;
    }
    // A controller without a record has no suppression and is read as it is.
    return state == nullptr || (state->suppressed_buttons & bit) == 0;
}

// In single-player mode the player number is ignored and a button on any controller counts;
// otherwise the player's own controller decides, and a player without one has nothing pressed.
bool controller_button_state(int player, int button) {
    if (button < 0 || button >= controller_button_count) {
        return false;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    const PressReader reader = reader_locked(s);
    if (players::is_single_player_mode()) {
        bool pressed = false;
        // Every controller is visited, so that each releases its suppression.
        for (SDL_GameController* controller : s.cur_controllers) {
            // The call stands left of the or, since the other way round it would be skipped once a
            // pressed button was found.
            pressed = button_of(controller, state_of_locked(controller), button, reader) || pressed;
        }
        return pressed;
    }
    ControllerState* state = player_state_locked(player);
    return state != nullptr && button_of(state->controller, state, button, reader);
}

// The deflection in the direction of the signed axis id, 0 to 1.
float axis_of(SDL_GameController* controller, int axis_id) {
    // The id is the axis number plus one, signed by direction, and must not be 0. For id -2 a raw
    // -16384 on axis 1 gives 0.5, and a raw 16384 gives 0, because the clamp cuts off the opposite
    // direction.
    const int axis = std::abs(axis_id) - 1;
    float v = static_cast<float>(SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis))) /
              axis_scale;
    if (axis_id < 0) {
        v = -v;
    }
    return std::clamp(v, 0.0f, 1.0f);
}

bool is_right_stick(int axis_id) { return std::abs(axis_id) == 3 || std::abs(axis_id) == 4; }

float controller_axis_state(int player, int axis_id, bool honour_suppression) {
    // Valid ids run from 1 to 6 in either sign; 0 names no axis.
    if (axis_id == 0 || std::abs(axis_id) > SDL_CONTROLLER_AXIS_MAX) {
        return 0.0f;
    }
    if (honour_suppression && is_right_stick(axis_id) && right_analog_suppressed.load()) {
        return 0.0f;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    if (players::is_single_player_mode()) {
        // The strongest controller wins, so two half-pushed sticks do not add up to a full push.
        float largest = 0.0f;
        for (SDL_GameController* controller : s.cur_controllers) {
            largest = std::max(largest, axis_of(controller, axis_id));
        }
        return largest;
    }
    ControllerState* state = player_state_locked(player);
    return state == nullptr ? 0.0f : axis_of(state->controller, axis_id);
}

InputKind kind_of(const InputField& field) { return static_cast<InputKind>(field.input_type); }

} // namespace

// Built on first use, so it is ready even for code that runs during static initialization.
InputState& input_state() {
    static InputState state;
    return state;
}

// A null handle gives -1, which SDL uses for no joystick.
SDL_JoystickID instance_id_of(SDL_GameController* controller) {
    return controller == nullptr ? -1 : SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
}

SDL_GameController* find_controller_locked(SDL_JoystickID instance_id) {
    auto& states = input_state().controller_states;
    const auto it = states.find(instance_id);
    return it == states.end() ? nullptr : it->second.controller;
}

void poll_inputs() {
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    int count = 0;
    // SDL keeps updating the array behind this pointer, so key states stay current between polls,
    // whereas the modifiers below are a copy from this moment.
    s.keys = SDL_GetKeyboardState(&count);
    s.numkeys = count;
    s.keymod = static_cast<std::uint16_t>(SDL_GetModState());
    // Single-player queries walk this list, so a controller opened later is seen by them from the
    // next poll on.
    s.cur_controllers.clear();
    for (auto& [id, state] : s.controller_states) {
        if (state.controller != nullptr) {
            s.cur_controllers.push_back(state.controller);
        }
    }
    take_presses_locked(s, PressReader::Poll);
}

void take_pass_presses() {
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    // Call this from the thread that pumps the events, since its queries are told apart by this
    // id.
    s.pass_thread = std::this_thread::get_id();
    take_presses_locked(s, PressReader::Pass);
}

void latch_press(const SDL_Event& event) {
    // A press made while the UI captures input is not latched for the game. The UI is asked before
    // the lock is taken, so its code does not run under it.
    if (game_input_disabled()) {
        return;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    switch (event.type) {
    case SDL_KEYDOWN:
        if (event.key.repeat == 0 && event.key.keysym.scancode >= 0 && event.key.keysym.scancode < scancode_count) {
            // Each reader has its own latch, so one taking its presses leaves the other's in
            // place.
            for (Presses& presses : s.presses) {
                presses.keys_latched[static_cast<std::size_t>(event.key.keysym.scancode)] = true;
            }
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button >= 1 && event.button.button <= max_mouse_button) {
            for (Presses& presses : s.presses) {
                presses.mouse_latched |= 1u << (event.button.button - 1);
            }
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        // Keeps the shift within the bits that the queries read.
        if (event.cbutton.button < controller_button_count) {
            const auto it = s.controller_states.find(event.cbutton.which);
            if (it != s.controller_states.end()) {
                for (std::uint32_t& latched : it->second.latched_buttons) {
                    latched |= 1u << event.cbutton.button;
                }
            }
        }
        break;
    default: break;
    }
}

// Prefers the player's assigned controller and falls back to the instance id when the player is
// out of range or has none. The result keeps the input lock for as long as it lives, so calling
// another function here that takes this lock would deadlock the thread.
LockedController lock_controller(int instance_id, int player) {
    InputState& s = input_state();
    std::unique_lock lock(s.mutex);
    SDL_GameController* controller = nullptr;
    if (valid_player(player)) {
        if (ControllerState* state = player_state_locked(player)) {
            controller = state->controller;
        }
    }
    if (controller == nullptr) {
        controller = find_controller_locked(instance_id);
    }
    return LockedController(std::move(lock), controller);
}

bool get_input_digital(int player, const InputField& field) {
    switch (kind_of(field)) {
    case InputKind::Keyboard: return keyboard_key_state(field.input_id);
    case InputKind::Mouse: return mouse_button_state(field.input_id);
    case InputKind::ControllerButton: return controller_button_state(player, field.input_id);
    // Exactly half counts here: a raw 16384 gives 0.5 and reads as pressed.
    case InputKind::ControllerAxis: return controller_axis_state(player, field.input_id, true) >= 0.5f;
    default: return false;
    }
}

// One pressed field is enough, and an empty list reads as not pressed.
bool get_input_digital(int player, std::span<const InputField> fields) {
    return std::any_of(fields.begin(), fields.end(),
                       [player](const InputField& field) { return get_input_digital(player, field); });
}

float get_input_analog(int player, const InputField& field) {
    if (kind_of(field) == InputKind::ControllerAxis) {
        return controller_axis_state(player, field.input_id, true);
    }
    return get_input_digital(player, field) ? 1.0f : 0.0f;
}

// The fields add up, limited to 1: a stick at 0.4 with a second field at 0.3 gives 0.7, and with a
// pressed button gives 1.
float get_input_analog(int player, std::span<const InputField> fields) {
    float total = 0.0f;
    for (const InputField& field : fields) {
        total += get_input_analog(player, field);
    }
    return std::clamp(total, 0.0f, 1.0f);
}

// The larger of the caller's minimum and the user's percentage applies to each axis on its own.
// What lies beyond it is stretched to the full range: with a deadzone of 0.2, 0.6 gives (0.6 -
// 0.2) / 0.8 = 0.5, -0.6 gives -0.5, 0.2 gives 0 and 1 stays 1.
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y, float minimum_deadzone) {
    const double setting = input_settings().joystick_deadzone / 100.0;
    const double minimum = minimum_deadzone;
    *out_x = 0.0f;
    *out_y = 0.0f;
    // Both outputs are already zero, so every early return reports a centred stick.
    if (!std::isfinite(setting) || !std::isfinite(minimum)) {
        return;
    }
    double d = std::max(minimum, setting);
    // A deadzone of 1 or more would make the divisor below zero or negative.
    if (d >= 1.0) {
        return;
    }
    d = std::max(d, 0.0);
    const auto dead = [d](float value) {
        // NaN passes through a clamp, so it is caught here.
        if (!std::isfinite(value)) {
            return 0.0f;
        }
        const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
        if (std::fabs(v) <= d) {
            return 0.0f;
        }
        return static_cast<float>(std::copysign((std::fabs(v) - d) / (1.0 - d), v));
    };
    *out_x = dead(x);
    *out_y = dead(y);
}

void get_right_analog(int player, float* x, float* y, float minimum_deadzone) {
    // Each call returns one direction as 0 to 1, and the difference restores the sign: a stick at
    // -0.3 gives 0 - 0.3. Right and down are positive.
    const float right = controller_axis_state(player, 3, false) - controller_axis_state(player, -3, false);
    const float down = controller_axis_state(player, 4, false) - controller_axis_state(player, -4, false);
    apply_joystick_deadzone(right, down, x, y, minimum_deadzone);
}

void set_right_analog_suppressed(bool suppressed) { right_analog_suppressed.store(suppressed); }

// Reading empties the total, so each movement is delivered once and a second caller would take
// motion away from the first. The percentages multiply: 10 counts at a sensitivity of 50 and 200
// for the axis give 10 * 0.5 * 2 = 10.
void get_mouse_deltas(float* x, float* y) {
    InputState& s = input_state();
    std::array<float, 2> delta{};
    {
        std::lock_guard lock(s.mouse_mutex);
        delta = s.mouse_delta;
        s.mouse_delta = {};
    }
    const InputSettings settings = input_settings();
    const double scale = settings.mouse_sensitivity / 100.0;
    *x = static_cast<float>(delta[0] * scale * (settings.mouse_sensitivity_x / 100.0));
    *y = static_cast<float>(delta[1] * scale * (settings.mouse_sensitivity_y / 100.0));
}

// Adds up the motion of all events since the last read.
void add_mouse_deltas(float x, float y) {
    InputState& s = input_state();
    std::lock_guard lock(s.mouse_mutex);
    s.mouse_delta[0] += x;
    s.mouse_delta[1] += y;
}

void clear_mouse_deltas() {
    InputState& s = input_state();
    std::lock_guard lock(s.mouse_mutex);
    s.mouse_delta = {};
}

void add_mouse_wheel_delta(int steps) { input_state().mouse_wheel_delta.fetch_add(steps); }

// Reads and clears in one step, so wheel steps added meanwhile are not lost.
int consume_mouse_wheel_delta() { return input_state().mouse_wheel_delta.exchange(0); }

// Marks everything held at this moment as suppressed, so that it reads as up to the game until it
// is let go and pressed again.
void suppress_held_game_inputs() {
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    for (int scancode = 0; scancode < scancode_count; ++scancode) {
        // Writes every key's flag, which also lifts suppressions left from an earlier call.
        s.keys_suppressed[static_cast<std::size_t>(scancode)] =
            keys != nullptr && scancode < count && keys[scancode] != 0;
    }
    s.mouse_buttons_suppressed = SDL_GetMouseState(nullptr, nullptr);
    // Presses made while the UI held the input were the UI's.
    s.presses = {};
    for (auto& [id, state] : s.controller_states) {
        state.suppressed_buttons = 0;
        state.latched_buttons = {};
        state.pressed_buttons = {};
        if (state.controller == nullptr) {
            continue;
        }
        for (int button = 0; button < controller_button_count; ++button) {
            if (SDL_GameControllerGetButton(state.controller, static_cast<SDL_GameControllerButton>(button)) != 0) {
                state.suppressed_buttons |= 1u << button;
            }
        }
    }
}

// Lifts a suppression when the release arrives. The queries do so as well, but they would miss a
// button released and pressed again between two of them and go on hiding the new press.
void release_captured_input(const SDL_Event& event) {
    InputState& s = input_state();
    switch (event.type) {
    case SDL_KEYUP:
        if (event.key.keysym.scancode >= 0 && event.key.keysym.scancode < scancode_count) {
            // The key flags are atomic and need no lock; the mouse and controller masks below do.
            s.keys_suppressed[static_cast<std::size_t>(event.key.keysym.scancode)] = false;
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button >= 1 && event.button.button <= max_mouse_button) {
            std::lock_guard lock(s.mutex);
            s.mouse_buttons_suppressed &= ~(1u << (event.button.button - 1));
        }
        break;
    case SDL_CONTROLLERBUTTONUP:
        if (event.cbutton.button < controller_button_count) {
            std::lock_guard lock(s.mutex);
            const auto it = s.controller_states.find(event.cbutton.which);
            if (it != s.controller_states.end()) {
                it->second.suppressed_buttons &= ~(1u << event.cbutton.button);
            }
        }
        break;
    default: break;
    }
}

bool should_override_keystate(SDL_Scancode scancode, std::uint16_t modifiers) {
    return scancode == SDL_SCANCODE_RETURN && (modifiers & alt_modifiers) != 0;
}

bool game_input_disabled() { return ui_services().is_context_capturing_input(); }

// Concerns what is queued for the UI; whether the game gets its input is decided by
// game_input_disabled.
bool all_input_disabled() { return playerassignment::is_blocking_input() || binding::is_binding(); }

void note_controller_activity(int instance_id) {
    // Negative ids are ignored, as -1 stands for no controller yet.
    if (instance_id < 0) {
        return;
    }
    InputState& s = input_state();
    // The id is stored before the flag, so a reader that sees the flag change finds the matching
    // controller.
    s.last_active_controller_id = instance_id;
    s.last_input_was_controller = true;
}

// The last controller's id is kept, so it can still be asked for after the player turns to
// keyboard or mouse.
void note_non_controller_activity() { input_state().last_input_was_controller = false; }

int get_last_active_controller_id() { return input_state().last_active_controller_id; }

bool last_input_was_controller() { return input_state().last_input_was_controller; }

} // namespace tolvakinput
