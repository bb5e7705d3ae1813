// The game-input glue: the OS layer's controller callbacks and the game
// screens the input reads from guest memory.
#pragma once

#include <cstdint>

#include "kavrun/input.hpp"

// The input callback of one N64 channel: the button word and the stick
// (-1 to 1); false reports no controller data for the channel.
bool get_input(int port, std::uint16_t* buttons, float* x, float* y);
// What is plugged into the channel.
kavrun::input::ConnectedDeviceInfo connected_device(int port);
// True while the game's quit confirmation is the active screen; false for
// null.
bool quit_confirmation_active(const std::uint8_t* rdram);
