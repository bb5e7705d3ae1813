// The input state and what the input's units share: the state record, the
// clocks they read, the UI services record, and the scan rules the event
// filter calls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <SDL.h>

#include "tolvakinput/gamepad_motion.hpp"
#include "tolvakinput/input_settings.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/ui_services.hpp"

namespace tolvakinput {

// One open SDL game controller.
struct ControllerState {
    // One open reference, closed when the state goes.
    SDL_GameController* controller = nullptr;
    // Latest accelerometer reading in standard gravity.
    Vector3 accel{};
    GamepadMotion motion;
    std::uint64_t last_gyro_timestamp_us = 0;
    // Degrees since last taken: x pitch, y player-space yaw.
    std::array<float, 2> rotation_deltas{};
    // SDL ticks (ms) before which no rumble command is sent; 0: send now.
    std::uint64_t rumble_retry_ticks = 0;
    // Bit b: button b was held when input was suppressed.
    std::uint32_t suppressed_buttons = 0;
    // Per reader of the latches (see InputState): bit b, button b went down
    // since the reader last took its presses, and went down before that.
    std::array<std::uint32_t, 2> latched_buttons{};
    std::array<std::uint32_t, 2> pressed_buttons{};
    // The controller has a gyroscope of its own (asked when it was opened).
    bool own_gyro = false;
};

inline constexpr int scancode_count = 512;
inline constexpr int player_slots = 128;
inline bool valid_player(int player) { return player >= 0 && player < player_slots; }
inline constexpr int controller_button_count = 21;

// The two readers of the latched presses, each with its own: the game's
// polls (poll_inputs, on the game thread that reads a controller) and the
// main loop's passes (handle_events and the queries on the thread that pumps
// SDL's events, such as the save-state hotkeys).
enum class PressReader : std::size_t {
    Poll = 0,
    Pass = 1
};

// The presses one reader has not taken yet, and those it took last: a key or
// mouse button that went down since the reader's last taking, and one that
// went down before it.
struct Presses {
    std::array<bool, scancode_count> keys_latched{};
    std::array<bool, scancode_count> keys_pressed{};
    std::uint32_t mouse_latched = 0;
    std::uint32_t mouse_pressed = 0;
};

struct InputState {
    // SDL's key-state array, null until the first poll.
    const Uint8* keys = nullptr;
    std::uint16_t keymod = 0;
    int numkeys = 0;
    std::atomic<int> mouse_wheel_delta{0};
    // The input lock.
    std::mutex mutex;
    std::vector<SDL_GameController*> cur_controllers;
    // Ordered by instance id, which SDL hands out in connection order: every
    // walk over the controllers sees them in the order they came.
    std::map<SDL_JoystickID, ControllerState> controller_states;
    std::array<std::atomic<bool>, scancode_count> keys_suppressed{};
    std::uint32_t mouse_buttons_suppressed = 0;
    // Presses latched for each reader: a key, mouse button or controller
    // button that goes down is latched when the press arrives, and each
    // poll, or each pass of the main loop, takes its reader's latches as its
    // presses, which read as held to that reader until it takes them again.
    // A press and release between two polls (a quick tap at a low frame
    // rate) so counts as one press, and once only: a reader never sees a
    // press the other one took, which would come late (a game paused for a
    // while polls again only after the key was released). Guarded by `mutex`.
    std::array<Presses, 2> presses{};
    // The thread that pumps SDL's events: its queries read the passes'
    // presses, every other thread's the polls'.
    std::thread::id pass_thread;
    std::atomic<int> last_active_controller_id{-1};
    std::atomic<bool> last_input_was_controller{false};
    std::mutex mouse_mutex;
    std::array<float, 2> mouse_delta{};
    std::array<float, player_slots> rumble_intensity{};
    std::array<std::atomic<bool>, player_slots> rumble_active{};
};

InputState& input_state();

// Latches a press that arrived from SDL (key down, mouse button down,
// controller button down; repeats are no presses) for both readers, unless
// the UI holds the game's input.
void latch_press(const SDL_Event& event);
// A pass of the main loop takes the presses its pump brought, once it has
// pumped the pass's events; its thread is the one whose queries read them.
void take_pass_presses();

// Called with the input lock held: the handle stored for an instance id, or
// null.
SDL_GameController* find_controller_locked(SDL_JoystickID instance_id);
SDL_JoystickID instance_id_of(SDL_GameController* controller);

// The clocks the input reads. Tests replace them; null restores the real one.
struct InputClocks {
    // Steady clock, milliseconds (toggle de-duplication).
    std::int64_t (*steady_ms)() = nullptr;
    // SDL's tick count, milliseconds (rumble retries).
    std::uint64_t (*sdl_ticks_ms)() = nullptr;
    // Time since the OS layer's start (player presses).
    std::chrono::nanoseconds (*since_start)() = nullptr;
};
void set_input_clocks(const InputClocks& clocks);
std::int64_t steady_ms();
std::uint64_t sdl_ticks_ms();
std::chrono::nanoseconds since_start();

// The UI services the program installed (main thread before the first pump).
const UiServices& ui_services();

// The scan's share of the event filter (main thread).
namespace binding {
void scan_key_down(const SDL_KeyboardEvent& event);
void scan_mouse_button_down(const SDL_MouseButtonEvent& event);
void scan_controller_axis(const SDL_ControllerAxisEvent& event);
void scan_controller_button_down(const SDL_ControllerButtonEvent& event);
} // namespace binding

} // namespace tolvakinput
