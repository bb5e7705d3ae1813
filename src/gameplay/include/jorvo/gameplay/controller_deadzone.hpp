// The gameplay stick deadzone, an option of the "General" tab: the neutral
// area of both sticks that the game-input glue applies.
#pragma once

#include "libtolvak/config.hpp"

namespace jorvo::controller {

inline constexpr const char* deadzone_key = "gameplay_stick_deadzone";

// Sets the deadzone to 0.24 and declares the option with its parser and
// callback; right after the general tab is created, before the look options.
void register_deadzone(tolvak::config::Config& config);
// The deadzone as a fraction of full deflection (0 to 1); any thread.
float deadzone();

} // namespace jorvo::controller
