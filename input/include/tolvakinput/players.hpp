// The player table: which SDL controller or whether the keyboard belongs to
// each of up to 128 players, the allowed player count, the single-player
// switch, and the assignment in which each person claims the next player slot
// by pressing a button or key. A player's index is its N64 channel and its
// entry in the per-player profile selection.
#pragma once

#include <chrono>
#include <cstdint>

#include <SDL.h>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput {

struct Player {
    // SDL joystick instance id, -1 when none is attached.
    std::int32_t controller = -1;
    // Kept while the controller is detached, so that it can come back.
    std::uint64_t controller_guid_hash = 0;
    bool keyboard = false;
    // Time of the last press since the OS layer's start.
    std::chrono::nanoseconds last_press{0};

    void button_pressed();
};

namespace players {

inline constexpr unsigned max_player_capacity = 128;

unsigned get_number_of_assigned_players();
// 1 in single-player mode.
unsigned get_max_number_of_players();
bool is_single_player_mode();
// Switching it off also gives deferred controllers their profiles.
void set_single_player_mode(bool single_player);
// std::invalid_argument "Invalid minimum player count" (1 <= n <= maximum).
void set_min_number_of_players(unsigned n);
// std::invalid_argument "Invalid maximum player count" (minimum <= n <= 128).
void set_max_number_of_players(unsigned n);
// std::invalid_argument "Invalid player count range" (1 <= min <= max <= 128).
void set_player_count_range(unsigned min, unsigned max);
// A copy from the committed (or pending) list; a default Player outside it.
Player get_player(int index, bool pending);
bool get_player_is_assigned(int index, bool pending);
bool has_enough_players_assigned();
// Controller, Keyboard, or the value 2 for neither.
InputDevice get_player_input_device(int index, bool pending);
void detach_controller(SDL_GameController* controller);
void attach_controller(SDL_GameController* controller);

} // namespace players

namespace playerassignment {

bool is_active();
void start();
void stop();
void stop_and_close_modal();
void add_keyboard_player();
bool met_assignment_requirements();
// While true, all input is disabled.
bool is_blocking_input();
bool is_player_currently_assigning(int index);
bool was_keyboard_assigned();
std::chrono::nanoseconds get_player_time_since_last_button_press(int index);
void commit_player_assignment();
// Called by the event filter for every event (main thread).
void process_sdl_event(const SDL_Event* event);

} // namespace playerassignment
} // namespace tolvakinput
