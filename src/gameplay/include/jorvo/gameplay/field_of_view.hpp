// The player camera's vertical field of view, an option of the "Graphics"
// tab. The game's camera builder opens a lens transaction on the thread
// that builds a player's camera, asks for every lens it sets up, and
// closes the transaction: within one pass every lens follows the degrees
// captured when it opened, and a lens narrower than the authored base (a
// scope) keeps its magnification relative to the new base.
#pragma once

#include <cstdint>

#include "libtolvak/config.hpp"
#include "tolvakui/screens/app_services.hpp"

namespace jorvo::fov {

inline constexpr const char* field_of_view_key = "field_of_view";
// The game's own lens, and the option's default.
inline constexpr float default_degrees = 60.0f;

// Sets the degrees to 60 and declares the option with its parser and
// callback; right after the graphics tab is created.
void register_setting(tolvak::config::Config& config);
// Any thread.
float degrees();
// Sets the option to 60 as an update (the tab shows it, the callback runs).
void reset_default(tolvak::config::Config& config);
// The graphics tab's extra control: the reset button.
void create_controls(tolvakui::ContextId context, tolvakui::Element* parent);

// The lens transaction of the calling thread. begin opens one for a player
// camera (a transaction still open from a pass that left early is closed
// first); adjusted answers one authored lens, as float bits; finish closes
// the transaction.
void begin(std::uint8_t* rdram, std::uint32_t camera);
std::uint32_t adjusted(std::uint8_t* rdram, std::uint32_t camera, std::uint32_t authored_bits);
void finish(std::uint8_t* rdram);

} // namespace jorvo::fov
