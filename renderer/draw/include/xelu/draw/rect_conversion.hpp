#pragma once

// Rectangles of the native framebuffer (10.2 fixed point) in output pixels:
// scaled by the resolution scale, with the horizontal axis stretched by an
// aspect factor around an origin (the framebuffer's centre, or an origin the
// game attached to an edge, blended towards the centre by a weight). Edges
// placed by an origin snap to whole multiples of the vertical scale and move
// by a horizontal shift. Also the finiteness test of clip-space points and
// the search for the transform that anchors modern lighting.

#include <array>
#include <cstdint>

#include "vondo/render_types.hpp"
#include "xelu/common/console.hpp"
#include "xelu/common/math.hpp"

namespace XELU {

struct DrawData;
struct ModernRenderState;
struct Projection;

constexpr uint32_t NoAnchorTransform = 0xFFFFFFFFu;

// Integer form (scissors, fill rectangles): the origin is rounded to a whole
// pixel, the left edge floored and the right edge ceiled. A null rectangle
// gives (0, 0, 0, 0).
vondo::RenderRect convertFixedRect(const FixedRect& rect, float2 resolutionScale, int fbWidth, float aspect,
                                   float extendedOriginWeight, int shift, uint16_t leftOrigin, uint16_t rightOrigin);

// Float form (rectangle draws, projection viewports): the origin keeps its
// fraction and both edges round to nearest; depth range 0 to 1.
vondo::RenderViewport convertViewportRect(const FixedRect& rect, float2 resolutionScale, int fbWidth, float aspect,
                                          float extendedOriginWeight, float shift, uint16_t leftOrigin,
                                          uint16_t rightOrigin);

// True when x, y, z and w are all finite.
bool finiteClipPoint(const std::array<double, 4>& point);

// The first transform of the projection's first callCount calls that was
// recorded from the matrix the game named as its lighting anchor, or
// NoAnchorTransform. A transform whose group carries an id from 0x80000000
// to 0xFFFFFFFE is not an anchor.
uint32_t modernLightingAnchorMatrix(const DrawData& drawData, const ModernRenderState& state,
                                    const Projection& projection, uint32_t callCount, uint64_t transformCount);

} // namespace XELU
