// The live input: the one process-wide input state (keys, open controllers,
// held-input suppression, activity, mouse and wheel deltas, rumble), the
// main thread's SDL pump and its event filter, and the queries the game
// glue, the profiles and the UI make about physical inputs.
//
// Players are indices 0 to 127 (see players.hpp); out-of-range players,
// scancodes, buttons and axes read as not pressed or 0. Lock order: the input
// lock before the player table's lock; the profile lock is never held while
// the input lock is taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include <SDL.h>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput {

// --- The pump (main thread) -------------------------------------------------

// Pumps and filters every pending SDL event, then carries out the pending
// requests; true when it reopened the controllers for a resume recovery.
bool handle_events();
// One event through the filter; 1 only when it asked the runtime to quit.
int sdl_event_filter(void* userdata, SDL_Event* event);
// Game thread, at the start of a controller read: the keyboard snapshot and
// the list of open controllers.
void poll_inputs();

// --- Queries (any thread) ---------------------------------------------------

// The controller's SDL handle read consistently with the state map: holds the
// input lock for its whole life. Do not call other operations that take the
// input lock while one is alive.
class LockedController {
public:
    LockedController(std::unique_lock<std::mutex> lock, SDL_GameController* controller)
            : lock_(std::move(lock)), controller_(controller) {}
    SDL_GameController* get() const { return controller_; }
    explicit operator bool() const { return controller_ != nullptr; }

private:
    std::unique_lock<std::mutex> lock_;
    SDL_GameController* controller_;
};
// The controller of the player (0 to 127) when it has an open state,
// otherwise that of the instance id; null when neither exists.
LockedController lock_controller(int instance_id, int player);

bool get_input_digital(int player, const InputField& field);
bool get_input_digital(int player, std::span<const InputField> fields);
// 0.0 to 1.0; a list sums its fields, limited to 1.
float get_input_analog(int player, const InputField& field);
float get_input_analog(int player, std::span<const InputField> fields);
// The square deadzone: the larger of the minimum and the settings' stick
// deadzone, per axis, the remaining travel rescaled to the full range.
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y, float minimum_deadzone);
// The player's right stick (x right, y down) after the deadzone.
void get_right_analog(int player, float* x, float* y, float minimum_deadzone);
// While set, right-stick directions read 0 through the two queries above
// (not through get_right_analog).
void set_right_analog_suppressed(bool suppressed);

// Takes and clears the relative mouse motion, scaled by the sensitivities.
void get_mouse_deltas(float* x, float* y);
void add_mouse_deltas(float x, float y);
void clear_mouse_deltas();
void add_mouse_wheel_delta(int steps);
// The wheel steps since the last call.
int consume_mouse_wheel_delta();

// Everything held now stays away from the game until released.
void suppress_held_game_inputs();
// Clears the suppression that the up-event (key, mouse button or controller
// button) releases.
void release_captured_input(const SDL_Event& event);
// True exactly for Return with either Alt held.
bool should_override_keystate(SDL_Scancode scancode, std::uint16_t modifiers);
// A shown UI context captures input.
bool game_input_disabled();
// Player assignment blocks input or a binding scan runs.
bool all_input_disabled();

void note_controller_activity(int instance_id);
void note_non_controller_activity();
int get_last_active_controller_id();
bool last_input_was_controller();

// Raised from any thread; the next pump consumes them. A request of the same
// kind from another source within 80 ms is the same press and is dropped.
void request_lighting_menu_toggle(const char* source);
void request_modern_lighting_toggle(const char* source);
void request_resume_recovery(const char* source);
// The filter's default rule alone: the event goes to the UI unless input is
// all disabled or a scan has just ended.
void queue_if_enabled(const SDL_Event& event);

// --- Controllers -------------------------------------------------------------

// Opens the device and registers it; false when SDL cannot open it.
bool open_controller_device(int device_index);
// A fresh state for the instance holding the handle (null is ignored).
void add_controller_state(SDL_JoystickID instance_id, SDL_GameController* controller);
void remove_controller_state(SDL_JoystickID instance_id);
// Closes every controller and resets activity and rumble.
void clear_controller_states();
// Gives every controller met in single-player mode its profile and record.
void purge_deferred_controller_profiles();

// The game's motor switch for a player (0 to 127).
void set_rumble(int player, bool on);
bool has_rumble(int player);
// One 60 Hz rumble step for every served player (the VI callback).
void update_rumble();

// One motion sample; an external sample (the Steam Deck's own report) is
// ignored for a controller that has its own gyroscope.
void update_controller_sensor(const SDL_ControllerSensorEvent& event, bool external);
// Takes and clears the player's rotation (degrees: x pitch, y yaw), scaled by
// the gyro sensitivity.
void get_gyro_deltas(int player, float* x, float* y);
void clear_gyro_deltas(int player);
void add_rotation_deltas(SDL_JoystickID instance_id, float x, float y);

} // namespace tolvakinput
