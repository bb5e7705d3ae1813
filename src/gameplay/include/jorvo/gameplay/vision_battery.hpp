// The night-vision battery label: the goggles' charge as a percentage and a
// ten-segment bar, or the X-ray goggles' unlimited use, read at the end of
// each gameplay input tick and drawn by the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace jorvo::vision_battery {

struct Status {
    std::uint8_t mode = 0;    // 0 nothing to show, 1 night vision, 2 X-ray
    std::uint8_t percent = 0; // 0 to 100
};

// What the label shows for a published word in a window of that height:
// sizes in dp.
struct Panel {
    std::string text;
    std::array<std::uint8_t, 4> colour{}; // RGBA
    int lit = 0;                          // segments in the colour
    float scale = 0.0f;
    float width = 0.0f, height = 0.0f;
    float font_size = 0.0f;
};

// Game thread.
Status read_status(const std::uint8_t* rdram, bool live);
void publish(std::uint8_t* rdram, bool live);
// The published word: epoch << 9 | mode << 7 | percent.
std::uint64_t published();
Panel panel(std::uint64_t word, int window_height);
// How far above the bottom edge of a width x height window the label's box
// reaches, in px: what else lies in the lower-left corner stays above it.
float reach(int window_width, int window_height);
// Main thread, every loop.
void update_ui();

} // namespace jorvo::vision_battery
