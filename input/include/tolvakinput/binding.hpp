// The binding scan: the controls page waits for the key, mouse button,
// controller button or stick direction that one binding slot of one game
// input of one player should take; the event filter hands it the next
// suitable input.
#pragma once

#include <SDL.h>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput::binding {

void start_scanning(int player, GameInput game_input, int binding_index, InputDevice device);
// Ends the scan without binding; the rest of the current pump stays away
// from the UI.
void stop_scanning();
bool is_binding();
bool is_controller_being_bound(SDL_JoystickID instance_id);
// Writes the field into the scanned slot of the player's profile and ends
// the scan. A player without a profile for the device gets nothing (logged).
void set_scanned_input(InputField field);
InputDevice get_scanning_device();
GameInput get_scanning_game_input();
bool should_skip_events();
void stop_skipping_events();

} // namespace tolvakinput::binding
