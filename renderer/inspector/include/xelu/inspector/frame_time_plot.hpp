#pragma once

// A line plot of timer rings, drawn with Dear ImGui's draw list: a title, a
// value axis fitted to the shown series, one line per series from its oldest
// sample to its newest, and a legend whose entries hide and show their
// series. What the plot remembers between frames (hidden series, the value
// range) lives in the overlay's own storage, so a new overlay starts afresh.

#include <span>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/common/profiling_timer.hpp"

namespace XELU {

struct PlotSeries {
    const char* label = "";
    const ProfilingTimer* timer = nullptr;
    // Hidden when the plot is first drawn; the legend shows it again.
    bool hiddenAtFirst = false;
};

class FrameTimePlot {
public:
    // Starting value range, until a shown series gives one.
    static constexpr float InitialMinimum = 0.0f;
    static constexpr float InitialMaximum = 20.0f;
    // Height when none is given.
    static constexpr float DefaultHeight = 300.0f;

    // Draws the plot as one item of the current window: width -1 takes the
    // whole available width, height 0 the default. False when the item is
    // not shown in this frame (outside the window's visible part): nothing
    // is drawn then.
    static bool draw(const char* title, const char* valueLabel, std::span<const PlotSeries> series, float width = -1.0f,
                     float height = 0.0f);

    // A ring's samples as points (ring position from the oldest, value), the
    // oldest first.
    static std::vector<interop::float2> points(const ProfilingTimer& timer);
};

} // namespace XELU
