// Input services the host callbacks call: the OS layer's controller
// callbacks, the SDL event pump, rumble, and the requests that the Steam
// Deck's buttons and resume detection make.
#pragma once

#include <cstdint>

#include "kavrun/input.hpp"

namespace tolvakinput {
void poll_inputs();
void set_rumble(int port, bool on);
void update_rumble();
// Pumps the SDL events through the input's event filter; true when it has
// just carried out a requested resume recovery.
bool handle_events();
int get_last_active_controller_id();
void request_lighting_menu_toggle(const char* source);
void request_modern_lighting_toggle(const char* source);
void request_resume_recovery(const char* source);
namespace players {
void set_single_player_mode(bool single_player);
} // namespace players
} // namespace tolvakinput

// The OS layer's input callbacks.
bool get_input(int port, std::uint16_t* buttons, float* x, float* y);
kavrun::input::ConnectedDeviceInfo connected_device(int port);
// True while the game's quit confirmation is the active screen; false for
// null.
bool quit_confirmation_active(const std::uint8_t* rdram);
