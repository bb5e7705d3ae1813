// The objectives panel: the mission's objectives, read from the game at the
// end of each gameplay input tick while the player has the panel open, and
// drawn over the game picture by the main thread. The OBJECTIVES game input
// opens and closes it without pausing; a pause menu hides it and play
// brings it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tolvak.h"

namespace jorvo::objectives {

struct Row {
    std::array<char, 512> text{}; // zero-terminated printable ASCII
    std::int16_t number = 0;      // the objective's order in the game's list
    std::uint8_t status = 0;      // 2 failed; other values active
};

// One reading of the game's objectives.
struct Frame {
    std::array<Row, 64> rows{};
    std::uint64_t epoch = 0;   // the lifecycle epoch it was read in
    std::uint16_t count = 0;   // rows in use
    std::uint8_t complete = 0; // 1 when the game answered and every text was read
};

bool same(const Frame& a, const Frame& b);

// Game thread: the OBJECTIVES input of player 0 at each controller read
// (live while gameplay input is active), with the lifecycle epoch.
void update_input(bool live, bool pressed, std::uint64_t epoch);
// The objectives as the game lists them, sorted by number, with their
// texts; incomplete (and empty) when any of it could not be read.
Frame read_frame(std::uint8_t* rdram, tolvak_context* ctx, std::uint64_t epoch);
// Game thread, end of each gameplay input tick: a new snapshot while the
// panel is wanted; dropped when the main thread holds the snapshot.
void publish(std::uint8_t* rdram, tolvak_context* ctx, bool live);
// The last snapshot published.
Frame snapshot();
// The panel's body for a snapshot.
std::string panel_text(const Frame& frame);
// Main thread, every loop: builds, fits, shows and hides the panel.
void update_ui();

// The panel is wanted for the current lifecycle epoch.
bool visible();
// The panel is on screen, and the objectives it shows.
bool displayed();
std::uint16_t displayed_count();

} // namespace jorvo::objectives
