/*
 * Converts 10.2 rectangles to rectangles and viewports at the target's resolution: edges become
 * whole pixels, x is stretched about an origin by the aspect factor, and both axes are scaled.
 * Edges that have an origin are then snapped and shifted, in integers for rectangles and in floats
 * for viewports. Two separate helpers test a clip point for finite values and look up the world
 * transform loaded from the lighting anchor's address. Nothing here keeps state between calls.
 */
#include "xelu/draw/rect_conversion.hpp"

#include <algorithm>
#include <cmath>

#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/records/draw_data.hpp"
#include "xelu/records/projection.hpp"

namespace XELU {

namespace {

// Whole pixels of a 10.2 edge, rounded up; 64-bit so that the null
// rectangle's extreme edges do not overflow.
int64_t pixelEdge(int32_t fixed) { return (int64_t(fixed) + 3) >> 2; }

// The origin's position p in pixels: o / 1024 of the framebuffer width.
int32_t originPosition(uint16_t origin, int fbWidth) { return int32_t((int64_t(origin) * fbWidth) / 1024); }

// Vertical-scale snap of an edge placed by an origin: towards zero to a
// multiple of q, then the shift. A scale that rounds to 0 has no multiple to
// snap to; the edge then only moves by the shift.
int32_t snapEdge(int32_t edge, int32_t q, int shift) {
    // The remainder takes the sign of the edge, so with q = 3 an edge of 7 becomes 6 and -7
    // becomes -6 before the shift.
    const int32_t remainder = (q != 0) ? (edge % q) : 0;
    return edge - remainder - shift;
}

} // namespace

vondo::RenderRect convertFixedRect(const FixedRect& rect, float2 resolutionScale, int fbWidth, float aspect,
                                   float extendedOriginWeight, int shift, uint16_t leftOrigin, uint16_t rightOrigin) {
    // Leaves before the extreme edges reach the float stretch and the casts back to int32_t, which
    // could not hold them.
    if (rect.isNull()) {
        return {0, 0, 0, 0};
    }

    const int32_t half = fbWidth / 2;
    const float weight = extendedOriginWeight;
    auto origin = [&](uint16_t o) -> int32_t {
        if (o >= NoOrigin) {
            return half;
        }

        const float p = float(originPosition(o, fbWidth));
        // Weight 1 puts the origin at its own position and weight 0 at the middle. For a width of
        // 320, origin 1024 gives 320, 160, or 240 at weight 0.5.
        return int32_t(std::lround(p * weight + (1.0f - weight) * float(half)));
    };

    // Only the distance from g is scaled by the aspect. Edge 320 with g = 160, aspect 0.75 and
    // scale 2 gives (160 * 0.75 + 160) * 2 = 560.
    auto stretched = [&](int64_t edge, int32_t g) { return (float(edge - g) * aspect + float(g)) * resolutionScale.x; };

    // Left rounds down and right rounds up, so a partly covered column stays inside the rectangle;
    // top and bottom go to the nearest pixel.
    int32_t left = int32_t(std::floor(stretched(pixelEdge(rect.ulx), origin(leftOrigin))));
    int32_t right = int32_t(std::ceil(stretched(pixelEdge(rect.lrx), origin(rightOrigin))));
    const int32_t top = int32_t(std::lround(float(pixelEdge(rect.uly)) * resolutionScale.y));
    const int32_t bottom = int32_t(std::lround(float(pixelEdge(rect.lry)) * resolutionScale.y));
    const int32_t q = int32_t(std::lround(resolutionScale.y));
    // Each side is tested by its own origin, so one edge can be snapped while the other stays
    // where the stretch put it.
    if (leftOrigin < NoOrigin) {
        left = snapEdge(left, q, shift);
    }

    if (rightOrigin < NoOrigin) {
        right = snapEdge(right, q, shift);
    }

    return {left, top, right, bottom};
}

vondo::RenderViewport convertViewportRect(const FixedRect& rect, float2 resolutionScale, int fbWidth, float aspect,
                                          float extendedOriginWeight, float shift, uint16_t leftOrigin,
                                          uint16_t rightOrigin) {
    const int32_t half = fbWidth / 2;
    const float weight = extendedOriginWeight;
    auto origin = [&](uint16_t o) -> float {
        if (o >= NoOrigin) {
            // Keeps the half pixel of an odd width: 321 gives 160.5 here, while the blend below
            // uses the integer half, 160.
            return float(fbWidth) * 0.5f;
        }

        return float(originPosition(o, fbWidth)) * weight + float(half) * (1.0f - weight);
    };

    auto stretched = [&](int64_t edge, float g) {
        return std::roundf(((float(edge) - g) * aspect + g) * resolutionScale.x);
    };

    float x0 = stretched(pixelEdge(rect.ulx), origin(leftOrigin));
    float x1 = stretched(pixelEdge(rect.lrx), origin(rightOrigin));
    const float y0 = std::roundf(float(pixelEdge(rect.uly)) * resolutionScale.y);
    const float y1 = std::roundf(float(pixelEdge(rect.lry)) * resolutionScale.y);
    if (leftOrigin < NoOrigin) {
        // The snap uses the unrounded vertical scale, unlike convertFixedRect: x0 = 101 with a
        // scale of 2.5 leaves a remainder of 1 and becomes 100 before the shift.
        x0 = x0 - std::fmod(x0, resolutionScale.y) - shift;
    }

    if (rightOrigin < NoOrigin) {
        x1 = x1 - std::fmod(x1, resolutionScale.y) - shift;
    }

    // The width comes from the edges after their snaps, so the right side lands exactly on x1.
    return {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

bool finiteClipPoint(const std::array<double, 4>& point) {
    for (double component : point) {
        if (!std::isfinite(component)) {
            return false;
        }
    }

    return true;
}

uint32_t modernLightingAnchorMatrix(const DrawData& drawData, const ModernRenderState& state,
                                    const Projection& projection, uint32_t callCount, uint64_t transformCount) {
    // The anchor is the physical RDRAM address of the matrix the game named
    // for the task; each world transform records the address it came from.
    const uint32_t anchor = state.anchorMatrixAddress;
    if ((transformCount == 0) || !state.captured || (anchor == 0) || (callCount == 0)) {
        return NoAnchorTransform;
    }

    // callCount may exceed the calls stored, so the smaller number bounds the walk.
    const size_t calls = std::min<size_t>(callCount, projection.gameCalls.size());
    for (size_t c = 0; c < calls; c++) {
        const DrawCall& call = projection.gameCalls[c].drawCall;
        const uint32_t first = call.minWorldIndex;
        const uint32_t last = call.maxWorldIndex;
        // An inverted range or one that ends past the transforms drops the whole call; it is not
        // clipped to its valid part.
        if ((last < first) || (last >= transformCount)) {
            continue;
        }

        for (uint32_t i = first; i <= last; i++) {
            if ((i >= drawData.worldTransformPhysicalAddresses.size()) ||
                (drawData.worldTransformPhysicalAddresses[i] != anchor)) {
                continue;
            }

            // A matching transform without a usable group is accepted, as there is no id that
            // could rule it out.
            if (i >= drawData.worldTransformGroupIndices.size()) {
                return i;
            }

            const uint32_t group = drawData.worldTransformGroupIndices[i];
            if (group >= drawData.transformGroups.size()) {
                return i;
            }

            const uint32_t id = drawData.transformGroups[group].id;
            // Ids from 0x80000000 up to 0xFFFFFFFE are passed over and the search goes on;
            // 0xFFFFFFFF is accepted like the low ids. The first match in call order wins.
            if ((id < 0x80000000u) || (id == 0xFFFFFFFFu)) {
                return i;
            }
        }
    }

    return NoAnchorTransform;
}

} // namespace XELU
