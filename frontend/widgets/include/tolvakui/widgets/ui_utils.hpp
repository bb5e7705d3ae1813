// Small UI helpers: the Steam Deck check, colour blending and the pulsing
// colour of focus highlights.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "tolvakui/widgets/ui_types.hpp"

namespace tolvakui {

// True on a Steam Deck: the DMI board vendor reads "Valve", or the
// environment variable SteamDeck is "1". Decided by the first call.
bool is_steam_deck();

// Each channel blended on its own; see the definition for the rule near the
// ends. No clamping of t.
Color lerp_color(const Color& from, const Color& to, float t);

// The focus-highlight colour: a triangle wave over `period` milliseconds
// (above 0) from SecondaryL through Secondary back to SecondaryL.
Color get_pulse_color(std::uint32_t period);

namespace detail {
// The DMI board-vendor file is_steam_deck reads; tests point it elsewhere
// before the first call.
void set_board_vendor_path(std::filesystem::path path);
// The time since the program's start as the UI reads it (the OS layer's
// clock); a test may set a clock of its own, null gives the OS layer's
// back.
std::chrono::nanoseconds time_since_start();
void set_clock(std::chrono::nanoseconds (*clock)());
// The pulse colour at `milliseconds` since the start.
Color pulse_color_at(std::uint64_t milliseconds, std::uint32_t period);
} // namespace detail

} // namespace tolvakui
