// The binding scan.
#include "tolvakinput/binding.hpp"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "input_internal.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput::binding {
namespace {

// Written by the controls page (start) and the event filter (outcome); each
// field is one word.
struct BindingState {
    std::atomic<bool> active{false};
    // Raised when a scan ends and lowered at the end of the pump's pass, so that the rest of that
    // pass's events do not reach the UI through queue_if_enabled.
    std::atomic<bool> skip_events{false};
    std::atomic<int> player{-1};
    std::atomic<GameInput> game_input{GameInput::COUNT};
    std::atomic<int> binding_index{-1};
    // The event filter tests this field alone for mouse buttons and axis motion, so stop_scanning
    // has to reset it along with active.
    std::atomic<InputDevice> device{static_cast<InputDevice>(2)};
};
BindingState state;

// The user event that tells the UI which stick axis a scan took.
constexpr Uint32 scanned_axis_event = SDL_USEREVENT;
constexpr float axis_threshold = 0.5f;

// For these inputs a scan ignores axes and the d-pad, so neither can be bound to them that way.
bool is_menu_input_kept_for_navigation(GameInput input) {
    return input == GameInput::TOGGLE_MENU || input == GameInput::ACCEPT_MENU || input == GameInput::APPLY_MENU;
}

// Relies on SDL numbering the four d-pad buttons in a row, 11 to 14.
bool is_dpad(int button) {
    return button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

// The controller button bound to opening and closing the menu in the scanning
// player's controller profile cancels a controller scan, as Escape cancels a
// keyboard scan.
bool cancels_controller_scan(int button) {
    const int profile = profiles::get_input_profile_for_player(state.player.load(), InputDevice::Controller);
    if (profile < 0) {
        return false;
    }
    // Either of the two slots cancels; a profile that still has the default controller bindings
    // cancels on button 4.
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const InputField bound = profiles::get_input_binding(profile, GameInput::TOGGLE_MENU, slot);
        if (bound.input_type == static_cast<std::uint32_t>(InputKind::ControllerButton) && bound.input_id == button) {
            return true;
        }
    }
    return false;
}

} // namespace

// Active is stored last, so code that sees a running scan also sees its player, input, slot and
// device.
void start_scanning(int player, GameInput game_input, int binding_index, InputDevice device) {
    state.player = player;
    state.game_input = game_input;
    state.binding_index = binding_index;
    state.device = device;
    state.skip_events = false;
    state.active = true;
}

// Ends a scan whether it was cancelled or filled; on its own it leaves the profile's bindings as
// they were.
void stop_scanning() {
    state.player = -1;
    state.game_input = GameInput::COUNT;
    state.binding_index = -1;
    state.device = static_cast<InputDevice>(2);
    state.active = false;
    state.skip_events = true;
}

bool is_binding() { return state.active; }

bool is_controller_being_bound(SDL_JoystickID instance_id) {
    if (state.device.load() != InputDevice::Controller) {
        return false;
    }
    // In single-player mode any controller may fill the binding.
    if (players::is_single_player_mode()) {
        return true;
    }
    // The id -1 leaves the player's assigned controller as the one to find. The result holds the
    // input lock while the id is read.
    const LockedController locked = lock_controller(-1, state.player.load());
    return locked && instance_id_of(locked.get()) == instance_id;
}

// The state is copied first because stop_scanning resets it. A player without a profile or a slot
// out of range loses the input, yet the scan still ends, so the UI is not left waiting.
void set_scanned_input(InputField field) {
    const int player = state.player;
    const InputDevice device = state.device;
    const GameInput input = state.game_input;
    const int slot = state.binding_index;
    const int profile = profiles::get_input_profile_for_player(player, device);
    bool written = false;
    if (profile >= 0) {
        try {
            profiles::set_input_binding(profile, input, slot, field);
            written = true;
        } catch (const std::out_of_range&) {
        }
    }
    if (!written) {
        std::fprintf(stderr, "JORVO_INPUT_SCAN result=dropped player=%d device=%u input=%u slot=%d\n", player,
                     static_cast<unsigned>(device), static_cast<unsigned>(input), slot);
    }
    stop_scanning();
}

InputDevice get_scanning_device() { return state.device; }

GameInput get_scanning_game_input() { return state.game_input; }

bool should_skip_events() { return state.skip_events; }

void stop_skipping_events() { state.skip_events = false; }

void scan_key_down(const SDL_KeyboardEvent& event) {
    // Escape ends a controller scan too; other keys are ignored there and the scan goes on.
    if (event.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        stop_scanning();
    } else if (state.device.load() == InputDevice::Keyboard) {
        set_scanned_input(InputField{static_cast<std::uint32_t>(InputKind::Keyboard), event.keysym.scancode});
    }
}

// The filter calls this while the scan's device is Keyboard, so mouse buttons are stored in the
// player's keyboard profile.
void scan_mouse_button_down(const SDL_MouseButtonEvent& event) {
    set_scanned_input(InputField{static_cast<std::uint32_t>(InputKind::Mouse), event.button});
}

void scan_controller_axis(const SDL_ControllerAxisEvent& event) {
    if (is_menu_input_kept_for_navigation(state.game_input)) {
        return;
    }
    const float v = static_cast<float>(event.value) / 32768.0f;
    // Exactly half is not enough: a raw 16384 gives 0.5 and is ignored, 16385 is taken.
    if (v <= axis_threshold && v >= -axis_threshold) {
        return;
    }
    SDL_Event scanned{};
    scanned.type = scanned_axis_event;
    scanned.user.code = event.axis;
    // Sent straight to the UI, since queue_if_enabled drops events while a scan is active.
    ui_services().queue_event(scanned);
    // One is added so that axis 0 can carry a sign. Left stick up is axis 1 with a negative value,
    // which gives -2.
    const std::int32_t id = event.axis + 1;
    set_scanned_input(InputField{static_cast<std::uint32_t>(InputKind::ControllerAxis), v > axis_threshold ? id : -id});
}

void scan_controller_button_down(const SDL_ControllerButtonEvent& event) {
    // Tested before anything is written, so a button that cancels cannot itself be bound by a
    // controller scan.
    if (cancels_controller_scan(event.button)) {
        stop_scanning();
        return;
    }
    if (is_menu_input_kept_for_navigation(state.game_input) && is_dpad(event.button)) {
        return;
    }
    set_scanned_input(InputField{static_cast<std::uint32_t>(InputKind::ControllerButton), event.button});
}

} // namespace tolvakinput::binding
