// Open controllers: connection and removal, the controller's own profile,
// rumble and motion samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "input_internal.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput {
namespace {

// Controllers met in single-player mode that have no controller record yet,
// in the order they came; one entry per GUID hash. Main thread only.
std::vector<ControllerGUID> deferred_controller_profiles;

// SDL gives acceleration in m/s² and angular rate in radians per second, while the motion filter
// takes g and degrees per second. A reading of 9.80665 becomes 1 g, and 3.14159 rad/s becomes 180
// degrees per second.
constexpr float standard_gravity = 9.80665f;
constexpr float radians_to_degrees = 57.29578f;
constexpr std::uint64_t max_gyro_step_us = 100000;
// Each rumble request expires after 100 ms, so a motor stops by itself when update_rumble is no
// longer called; steady calls replace the request before it runs out.
constexpr Uint32 rumble_duration_ms = 100;
constexpr std::uint64_t rumble_retry_ms = 1000;
// These steps apply per update_rumble call, not per second, so the call rate sets the speed. From
// 0, the sum reaches 1.02 on the sixth active call and is capped at 1. From 1, the fade goes 0.91,
// 0.827 and so on, and hits 0 on the 27th call; without the subtraction it would only creep
// towards 0.
constexpr float rumble_rise = 0.17f;
constexpr float rumble_decay = 0.92f;
constexpr float rumble_fall = 0.01f;

// Does nothing when the handle is absent. Both callers hold the input mutex, which guards the
// list.
void erase_handle(std::vector<SDL_GameController*>& list, SDL_GameController* controller) {
    list.erase(std::remove(list.begin(), list.end(), controller), list.end());
}

// The GUID string is the profile key, so a controller whose string is already known gets its
// existing profile back with its bindings untouched. Only a newly added profile has its bindings
// reset.
int get_or_create_controller_profile_index(const ControllerGUID& guid) {
    const std::string key = profiles::get_string_from_controller_guid(guid);
    const int existing = profiles::get_input_profile_by_key(key);
    if (existing >= 0) {
        return existing;
    }
    const int index = profiles::add_input_profile(key, "Controller", InputDevice::Controller, false);
    profiles::reset_profile_bindings(index, InputDevice::Controller);
    return index;
}

// The player's controller state (multiplayer); null without one.
ControllerState* assigned_state_locked(int player) {
    const Player assigned = players::get_player(player, false);
    auto& states = input_state().controller_states;
    const auto it = states.find(assigned.controller);
    // The result points into the map, so it may be used only while the caller still holds the
    // input mutex. A negative id means that the player has no controller.
    return assigned.controller < 0 || it == states.end() || it->second.controller == nullptr ? nullptr : &it->second;
}

float smoothstep(float i) { return (3.0f - 2.0f * i) * i * i; }

} // namespace

// The device index serves only to open the device; everything later goes by the joystick instance
// id. False means that the open failed and nothing was recorded.
bool open_controller_device(int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) {
        std::fprintf(stderr, "JORVO_CONTROLLER open_failed device=%d error=%s\n", device_index, SDL_GetError());
        return false;
    }
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    const char* name = SDL_GameControllerName(controller);
    const char* path = SDL_JoystickPath(joystick);
    // SDL may return null for the name or the path, and null must not reach a %s.
    std::fprintf(stderr, "JORVO_CONTROLLER added instance=%d name=%s path=%s r4=%d l4=%d\n",
                 SDL_JoystickInstanceID(joystick), name != nullptr ? name : "unknown",
                 path != nullptr ? path : "unavailable",
                 SDL_GameControllerHasButton(controller, SDL_CONTROLLER_BUTTON_PADDLE1) ? 1 : 0,
                 SDL_GameControllerHasButton(controller, SDL_CONTROLLER_BUTTON_PADDLE2) ? 1 : 0);
    // Hands over this reference. If the device was already open, the extra reference is closed
    // here, but the recorded one keeps the handle valid for the calls below.
    add_controller_state(SDL_JoystickInstanceID(joystick), controller);
    // SDL sends no sensor events until a sensor is enabled. Both are required because the motion
    // filter combines the gyro with the accelerometer.
    if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) &&
        SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL)) {
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE);
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_ACCEL, SDL_TRUE);
    }
    const ControllerGUID guid = profiles::get_guid_from_sdl_controller(controller);
    if (profiles::get_controller_by_guid(guid) < 0) {
        // In single-player mode a controller without a record gets no profile yet; it waits in the
        // list until purge_deferred_controller_profiles. In multiplayer the record and profile are
        // made at once.
        if (players::is_single_player_mode()) {
            // The same controller plugged in again replaces its entry, so the purge handles it
            // once.
            const auto same = std::find_if(deferred_controller_profiles.begin(), deferred_controller_profiles.end(),
                                           [&](const ControllerGUID& entry) { return entry.hash == guid.hash; });
            if (same != deferred_controller_profiles.end()) {
                *same = guid;
            } else {
                deferred_controller_profiles.push_back(guid);
            }
        } else {
            profiles::add_controller(guid, get_or_create_controller_profile_index(guid));
        }
    }
    return true;
}

// Takes over one SDL reference to a non-null controller. A new id is recorded, a different handle
// under a known id replaces the old one, and the same handle again only gives up the surplus
// reference.
void add_controller_state(SDL_JoystickID instance_id, SDL_GameController* controller) {
    if (controller == nullptr) {
        return;
    }
    // Remembered so that update_controller_sensor can refuse external samples for a controller
    // with its own gyro.
    const bool own_gyro = SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) != SDL_FALSE;
    SDL_GameController* to_close = nullptr;
    {
        InputState& s = input_state();
        std::lock_guard lock(s.mutex);
        const auto it = s.controller_states.find(instance_id);
        if (it != s.controller_states.end() && it->second.controller == controller) {
            // SDL counts the opens of a device: keep one reference.
            to_close = controller;
        } else {
            if (it != s.controller_states.end()) {
                to_close = it->second.controller;
                // The old handle has to leave the active list and its player before it is closed,
                // or both would keep a dangling pointer.
                erase_handle(s.cur_controllers, to_close);
                players::detach_controller(to_close);
                s.controller_states.erase(it);
            }
            // Any earlier entry was erased above, so this creates a fresh state: motion, gyro time
            // and rumble retry don't carry over from the previous handle.
            ControllerState& state = s.controller_states[instance_id];
            state.controller = controller;
            state.own_gyro = own_gyro;
            players::attach_controller(controller);
        }
    }
    // Closed after the mutex is released, when the shared state no longer holds this reference.
    if (to_close != nullptr) {
        SDL_GameControllerClose(to_close);
    }
}

// An unknown id closes nothing, but the last-active id is still checked and reset if it matches.
void remove_controller_state(SDL_JoystickID instance_id) {
    SDL_GameController* controller = nullptr;
    {
        InputState& s = input_state();
        std::lock_guard lock(s.mutex);
        const auto it = s.controller_states.find(instance_id);
        if (it != s.controller_states.end()) {
            controller = it->second.controller;
            erase_handle(s.cur_controllers, controller);
            players::detach_controller(controller);
            s.controller_states.erase(it);
        }
        // The exchange resets the active id only if it is the one removed: taking out 3 while 5 is
        // active leaves 5 and the flag alone. A failed exchange overwrites its first argument,
        // hence the local copy.
        int expected = instance_id;
        if (s.last_active_controller_id.compare_exchange_strong(expected, -1)) {
            s.last_input_was_controller = false;
        }
    }
    if (controller != nullptr) {
        SDL_GameControllerClose(controller);
    }
}

void clear_controller_states() {
    // Handles are gathered under the lock and closed at the end, once the map and the active list
    // are empty and no player is attached to them.
    std::vector<SDL_GameController*> handles;
    InputState& s = input_state();
    {
        std::lock_guard lock(s.mutex);
        for (auto& [id, state] : s.controller_states) {
            if (state.controller != nullptr) {
                handles.push_back(state.controller);
                players::detach_controller(state.controller);
            }
        }
        s.controller_states.clear();
        s.cur_controllers.clear();
        s.last_active_controller_id = -1;
        s.last_input_was_controller = false;
        // Clearing the intensity as well as the flags makes the next rumble ramp up from 0 instead
        // of resuming an old fade.
        s.rumble_intensity = {};
        for (auto& active : s.rumble_active) {
            active = false;
        }
    }
    clear_mouse_deltas();
    for (SDL_GameController* controller : handles) {
        SDL_GameControllerClose(controller);
    }
}

// Gives each waiting controller its record and profile, in order of arrival. The list is emptied
// afterwards, so a second call adds nothing.
void purge_deferred_controller_profiles() {
    for (const ControllerGUID& guid : deferred_controller_profiles) {
        profiles::add_controller(guid, get_or_create_controller_profile_index(guid));
    }
    deferred_controller_profiles.clear();
}

// Only sets the flag; the motors follow on later update_rumble calls, which ramp the strength up
// or down.
void set_rumble(int player, bool on) {
    if (!valid_player(player)) {
        return;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    s.rumble_active[static_cast<std::size_t>(player)] = on;
}

bool has_rumble(int player) {
    if (!valid_player(player)) {
        return false;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    // In single-player mode all open controllers belong to player 0, so one that can rumble is
    // enough; other players get false.
    if (players::is_single_player_mode()) {
        return player == 0 &&
               std::any_of(s.controller_states.begin(), s.controller_states.end(), [](const auto& entry) {
                   return entry.second.controller != nullptr &&
                          SDL_GameControllerHasRumble(entry.second.controller) != SDL_FALSE;
               });
    }
    const ControllerState* state = assigned_state_locked(player);
    return state != nullptr && SDL_GameControllerHasRumble(state->controller) != SDL_FALSE;
}

void update_rumble() {
    const InputSettings settings = input_settings();
    // Without the option the ramps don't advance either: the stored intensities stay as they are.
    if (!settings.has_rumble_strength_option) {
        return;
    }
    const double strength = settings.rumble_strength;
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    const bool single_player = players::is_single_player_mode();
    // Single-player mode advances slot 0 alone. The cap keeps p inside the per-player arrays even
    // if more players are assigned than there are slots.
    const unsigned served =
        single_player ? 1u : std::min(players::get_number_of_assigned_players(), static_cast<unsigned>(player_slots));
    const std::uint64_t now = sdl_ticks_ms();
    for (unsigned p = 0; p < served; ++p) {
        float i = s.rumble_intensity[p];
        float output = 0.0f;
        if (s.rumble_active[p]) {
            i += rumble_rise;
            if (i > 1.0f) {
                i = 1.0f;
                output = 1.0f;
            } else {
                output = smoothstep(i);
            }
        } else {
            i = i * rumble_decay - rumble_fall;
            if (i < 0.0f) {
                i = 0.0f;
                output = 0.0f;
            } else {
                output = smoothstep(i);
            }
        }
        s.rumble_intensity[p] = i;
        // Strength is a percentage of the 16-bit motor range: 50 at full output gives 32767.5, cut
        // to 32767. The clamp keeps a strength below 0 or above 100 from leaving the range of
        // Uint16.
        const double scaled = std::clamp(strength * 65535.0 / 100.0 * static_cast<double>(output), 0.0, 65535.0);
        const auto amplitude = static_cast<Uint16>(scaled);
        const auto drive = [&](ControllerState* state) {
            // After a failed call the device is left alone for a second: a failure at 5000 ms
            // skips it until 6000 ms. A success stores 0, so the next pass goes straight through.
            if (state == nullptr || now < state->rumble_retry_ticks) {
                return;
            }
            // Zero amplitude is sent too, which stops a motor still running from the previous
            // request.
            const int result = SDL_JoystickRumble(SDL_GameControllerGetJoystick(state->controller), amplitude,
                                                  amplitude, rumble_duration_ms);
            state->rumble_retry_ticks = result != 0 ? now + rumble_retry_ms : 0;
        };
        if (single_player) {
            // All active controllers share player 0's ramp. A handle is driven only if the map
            // still records that same handle under its id.
            for (SDL_GameController* controller : s.cur_controllers) {
                const auto it = s.controller_states.find(instance_id_of(controller));
                drive(it != s.controller_states.end() && it->second.controller == controller ? &it->second : nullptr);
            }
        } else {
            drive(assigned_state_locked(static_cast<int>(p)));
        }
    }
}

void update_controller_sensor(const SDL_ControllerSensorEvent& event, bool external) {
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    const auto it = s.controller_states.find(event.which);
    if (it == s.controller_states.end()) {
        return;
    }
    ControllerState& state = it->second;
    // The controller's own gyro wins over an external source; otherwise the same movement could be
    // added to the deltas twice.
    if (external && state.own_gyro) {
        return;
    }
    // A NaN or infinity would stay in the filter and the running sums, since later additions can't
    // remove it.
    if (!std::isfinite(event.data[0]) || !std::isfinite(event.data[1]) || !std::isfinite(event.data[2])) {
        return;
    }
    // Acceleration is only stored; the next gyro sample feeds it to the filter.
    if (event.sensor == SDL_SENSOR_ACCEL) {
        state.accel = {event.data[0] / standard_gravity, event.data[1] / standard_gravity,
                       event.data[2] / standard_gravity};
        return;
    }
    if (event.sensor != SDL_SENSOR_GYRO) {
        return;
    }
    // The microsecond stamp is used when present, otherwise milliseconds times 1000. Widening
    // before multiplying matters: in 32 bits the product would wrap after about 71 minutes.
    const std::uint64_t t =
        event.timestamp_us != 0 ? event.timestamp_us : static_cast<std::uint64_t>(event.timestamp) * 1000u;
    const std::uint64_t last = state.last_gyro_timestamp_us;
    // A repeated stamp gives a zero time step, so the sample adds nothing and is dropped.
    if (t == last) {
        return;
    }
    // A first sample, a clock going back or a gap of over 100 ms starts over.
    if (last == 0 || t < last || t - last > max_gyro_step_us) {
        state.last_gyro_timestamp_us = t;
        state.rotation_deltas = {};
        return;
    }
    state.last_gyro_timestamp_us = t;
    const float dt = static_cast<float>(t - last) * 1e-6f;
    const Vector3 gyro{event.data[0] * radians_to_degrees, event.data[1] * radians_to_degrees,
                       event.data[2] * radians_to_degrees};
    // The filter must take in this sample first, because get_player_space_gyro reads the rate and
    // gravity it has just updated.
    state.motion.process_motion(gyro, state.accel, dt);
    float pitch = 0.0f;
    float yaw = 0.0f;
    state.motion.get_player_space_gyro(pitch, yaw);
    // Rate times time gives degrees: 90 degrees per second over 4000 µs adds 0.36. The sums grow
    // until they are read or cleared.
    state.rotation_deltas[0] += pitch * dt;
    state.rotation_deltas[1] += yaw * dt;
}

// Reading consumes the movement: the sums are reset under the same lock, so each turn is reported
// once. Both outputs are 0 for an invalid player, and for players other than 0 in single-player
// mode.
void get_gyro_deltas(int player, float* x, float* y) {
    *x = 0.0f;
    *y = 0.0f;
    if (!valid_player(player)) {
        return;
    }
    const bool single_player = players::is_single_player_mode();
    if (single_player && player != 0) {
        return;
    }
    // Sensitivity is a percentage, so at 50 a turn of 10 degrees is returned as 5.
    const double scale = input_settings().gyro_sensitivity / 100.0;
    std::array<float, 2> total{};
    {
        InputState& s = input_state();
        std::lock_guard lock(s.mutex);
        if (single_player) {
            // Turns of all open controllers add up: 2 degrees on one and 3 on another give 5.
            for (auto& [id, state] : s.controller_states) {
                total[0] += state.rotation_deltas[0];
                total[1] += state.rotation_deltas[1];
                state.rotation_deltas = {};
            }
        } else if (ControllerState* state = assigned_state_locked(player)) {
            total = state->rotation_deltas;
            state->rotation_deltas = {};
        }
    }
    *x = static_cast<float>(total[0] * scale);
    *y = static_cast<float>(total[1] * scale);
}

// Drops the movement that get_gyro_deltas would return for this player, choosing controllers by
// the same rule.
void clear_gyro_deltas(int player) {
    if (!valid_player(player)) {
        return;
    }
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    if (players::is_single_player_mode()) {
        if (player != 0) {
            return;
        }
        for (auto& [id, state] : s.controller_states) {
            state.rotation_deltas = {};
        }
    } else if (ControllerState* state = assigned_state_locked(player)) {
        state->rotation_deltas = {};
    }
}

// Adds to the same sums as the gyro, so these values are also scaled by the sensitivity when read.
// An unknown id is ignored.
void add_rotation_deltas(SDL_JoystickID instance_id, float x, float y) {
    InputState& s = input_state();
    std::lock_guard lock(s.mutex);
    const auto it = s.controller_states.find(instance_id);
    if (it != s.controller_states.end()) {
        it->second.rotation_deltas[0] += x;
        it->second.rotation_deltas[1] += y;
    }
}

} // namespace tolvakinput
