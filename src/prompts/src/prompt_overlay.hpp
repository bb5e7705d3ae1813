// The glyph overlay's layout, for the main thread and its tests.
#pragma once

#include <array>

#include "jorvo/prompts/input_prompts.hpp"
#include "tolvakui/widgets/ui_context.hpp"

namespace tolvakui {
class Label;
}

namespace jorvo::input_prompts {

inline constexpr std::size_t overlay_capacity = 64;

// How the game picture lies in the window: the scale of the game's 320 x
// 240 screen, its offsets, and the margin by which anchored glyphs move
// towards the window's edges.
struct Canvas {
    float scale = 0.0f;
    float x_offset = 0.0f;
    float y_offset = 0.0f;
    float hud_margin = 0.0f;
    friend bool operator==(const Canvas&, const Canvas&) = default;
};

// The canvas of a window (both sides above 0) for the aspect-ratio and
// HUD-ratio settings' values.
Canvas overlay_canvas(int width, int height, int aspect_ratio, int hud_ratio);

// The overlay's context (no slot before the UI is built) and its 64 labels
// in creation order (null before).
tolvakui::ContextId overlay_context();
const std::array<tolvakui::Label*, overlay_capacity>& overlay_labels();

} // namespace jorvo::input_prompts
