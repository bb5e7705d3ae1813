// RDP rectangles and screen-space triangles: each draw opens a framebuffer
// pair and projection when needed, loads the changed state into the draw call
// and appends its vertices to the workload's triangle arrays.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Floats at or beyond this magnitude have no fraction left to round.
constexpr float WholeFloatMagnitude = 8388608.0f; // 2^23

// NaN becomes 0 and values past the limits, infinities included, are clamped, because casting a
// float outside the int32_t range is undefined in C++. Vertex positions can thus be passed in
// unchecked.
int32_t saturatedInt(float v) {
    // Only NaN differs from itself. The clamp below would pass it through unchanged.
    if (!(v == v)) {
        return 0;
    }

    const float limit = 2147483520.0f; // the largest float below 2^31
    return int32_t(std::clamp(v, -limit, limit));
}

// Truncated toward zero, and rounded up unless already whole.
int32_t truncated(float v) { return saturatedInt(std::trunc(v)); }

// 10.25 gives 11, while 8388608 and up skip the ceil. NaN fails the comparison, is passed on as it
// is and ends as 0.
int32_t roundedUp(float v) { return saturatedInt((std::fabs(v) < WholeFloatMagnitude) ? std::ceil(v) : v); }

// An s10.5 coordinate moved by `pixels` steps of s5.10, as s10.5 in texels.
float steppedTexcoord(int16_t start, int32_t pixels, int16_t step) {
    // Both terms are brought to 12 fraction bits, added, then shifted down to 5. Start 64 (2
    // texels), 10 pixels and step 1024 (one texel) give 8192 + 40960 = 49152, shifted to 384,
    // which is 12 texels. 64-bit arithmetic keeps the product from overflowing.
    const int64_t v = ((int64_t(start) * 128) + int64_t(pixels) * 4 * int64_t(step)) >> 7;
    return float(v) / 32.0f;
}

uint32_t cycleType(uint32_t otherModeH) { return (otherModeH >> RDP::CycleTypeShift) & 3; }

} // namespace

// Takes four position, two texture and four color floats per vertex, three vertices per triangle.
// The texture state is settled first, so that checkDrawState further down sees the change along
// with the rest.
void RDP::drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                   uint8_t levels) {
    DrawCall& call = state->drawing.drawCall;
    // The call stores a count of levels while the argument is one less, so levels 0 is stored as
    // 1. An unchanged texture is not marked, which lets consecutive draws share state.
    if ((call.textureEnabled == 0) || (call.textureTile != tile) || (call.textureLevels != uint32_t(levels) + 1)) {
        call.textureEnabled = 1;
        call.textureTile = tile;
        call.textureLevels = uint8_t(levels + 1);
        markAttribute(DrawAttribute::Texture);
    }

    checkFramebufferPair();
    Workload& w = workload();
    FramebufferPair& pair = w.fbPairs[w.currentFramebufferPairIndex()];
    if (!pair.inProjection(0, Projection::Type::Triangle)) {
        // The flush runs while the old projection is still current; changing the projection first
        // would put the pending call under the new one.
        state->flush();
        pair.changeProjection(0, Projection::Type::Triangle);
    }

    const bool changed = state->checkDrawState();
    call.minWorldIndex = 0;
    call.maxWorldIndex = 0;
    if (changed) {
        state->loadDrawState();
    }

    DrawData& data = w.drawData;
    // The three arrays must grow in step, by 12, 6 and 12 floats per triangle, since nothing but
    // their common order ties a vertex's data together.
    data.triPositions.insert(data.triPositions.end(), positions, positions + size_t(count) * 12);
    data.triTexcoords.insert(data.triTexcoords.end(), texcoords, texcoords + size_t(count) * 6);
    data.triColors.insert(data.triColors.end(), colors, colors + size_t(count) * 12);
    call.triangleCount += count;

    // Needs at least one entry on the scissor stack. With a null scissor the triangles are still
    // recorded, but no drawn area is.
    const FixedRect& scissor = scissorStack[scissorCount - 1];
    if (scissor.isNull()) {
        return;
    }

    pair.scissorArea.merge(scissor);
    FixedRect bounds;
    for (uint32_t v = 0; v < count * 3; v++) {
        const float x = positions[v * 4 + 0];
        const float y = positions[v * 4 + 1];
        // Bounds are in quarter pixels, like the scissor. The upper left keeps its fraction and
        // the lower right goes out to a whole pixel: x = 10.3 gives 41 on the left and 44 on the
        // right.
        bounds.ulx = std::min(bounds.ulx, truncated(x * 4.0f));
        bounds.uly = std::min(bounds.uly, truncated(y * 4.0f));
        bounds.lrx = std::max(bounds.lrx, saturatedInt(float(roundedUp(x)) * 4.0f));
        bounds.lry = std::max(bounds.lry, saturatedInt(float(roundedUp(y)) * 4.0f));
    }

    const FixedRect drawn = scissor.intersection(bounds);
    if (drawn.isNull()) {
        return;
    }

    // checkImageOverlap compares texture loads with these areas to decide whether the pair must be
    // closed first, so pixels left out here could be sampled before they are drawn.
    pair.drawColorArea.merge(drawn);
    if ((otherMode.L & DepthUpdateBit) != 0) {
        pair.drawDepthArea.merge(drawn);
    }
}

// Corners are in quarter pixels, uls and ult in s10.5 and the steps in s5.10. The corners are
// snapped, offset, fitted to the scissor and moved to their origins, in that order, before
// anything is recorded.
void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t uls, int16_t ult, int16_t dsdx,
                   int16_t dtdy, bool flip, const ExtendedAlignment& a) {
    uint64_t rectKey = 0;
    if (rectGroup != 0) {
        // The index advances before the empty test below, so a rectangle that draws nothing still
        // uses up a number. Group 2, index 3 gives the key 0x0000000200000003; outside a group the
        // key is 0.
        rectGroupIndex++;
        rectKey = (uint64_t(rectGroup) << 32) | rectGroupIndex;
    }

    if ((otherMode.H & CopyOrFillBit) != 0) {
        ulx &= ~3;
        uly &= ~3;
    }

    ulx += a.leftOffset;
    uly += a.topOffset;
    lrx += a.rightOffset;
    lry += a.bottomOffset;

    // The last pixel of a rectangle that stops one pixel short of the scissor
    // is taken to reach it.
    const FixedRect& scissor = scissorStack[scissorCount - 1];
    const EnhancementConfiguration* enhancement = state->ext.configs.enhancementConfig;
    if (!scissor.isNull() && (enhancement != nullptr) && enhancement->fixLRWithScissor) {
        // Four quarter pixels are one pixel. With a scissor edge of 1280, both 1276 and 1284
        // become 1280. The second condition keeps the snap from producing an inverted rectangle.
        if ((std::abs(int64_t(scissor.lrx) - lrx) <= 4) && (scissor.lrx > ulx)) {
            lrx = scissor.lrx;
        }

        if ((std::abs(int64_t(scissor.lry) - lry) <= 4) && (scissor.lry > uly)) {
            lry = scissor.lry;
        }
    }

    lrx = movedFromOrigin(lrx, a.rightOrigin);
    ulx = movedFromOrigin(ulx, a.leftOrigin);
    const FixedRect rect(ulx, uly, lrx, lry);
    // Leaving here means an empty rectangle neither opens a framebuffer pair nor flushes the
    // pending call.
    if (rect.isEmpty()) {
        return;
    }

    checkFramebufferPair();
    // Unlike in drawTris the flush is unconditional, because the rectangle, its steps and its
    // origins are fields of the draw call and two rectangles cannot share one.
    state->flush();
    Workload& w = workload();
    FramebufferPair& pair = w.fbPairs[w.currentFramebufferPairIndex()];
    if (!pair.inProjection(0, Projection::Type::Rectangle)) {
        pair.changeProjection(0, Projection::Type::Rectangle);
    }

    if (!scissor.isNull()) {
        pair.scissorArea.merge(scissor);
        const FixedRect drawn = scissor.intersection(rect);
        if (!drawn.isNull()) {
            pair.drawColorArea.merge(drawn);
            if ((otherMode.L & DepthUpdateBit) != 0) {
                pair.drawDepthArea.merge(drawn);
            }
        }
    }

    DrawCall& call = state->drawing.drawCall;
    const bool changed = state->checkDrawState();
    call.rectKey = rectKey;
    call.minWorldIndex = 0;
    call.maxWorldIndex = 0;
    call.rectDsdx = dsdx;
    call.rectDtdy = dtdy;
    call.rect = rect;
    call.rectLeftOrigin = a.leftOrigin;
    call.rectRightOrigin = a.rightOrigin;
    call.rectAspect = rectAspect;
    if (changed) {
        state->loadDrawState();
    }

    DrawData& data = w.drawData;
    // The same positions and colors are appended for any rectangle; its place on screen travels in
    // call.rect.
    data.triPositions.insert(data.triPositions.end(), std::begin(rectPosFloats), std::end(rectPosFloats));
    data.triColors.insert(data.triColors.end(), std::begin(rectColorFloats), std::end(rectColorFloats));

    // A rectangle starting inside a pixel samples from one pixel's step on.
    const float tOff = ((uly & 3) != 0) ? (float(dtdy >> 5) / 32.0f) : 0.0f;
    const int32_t width = rect.width(true, true);
    const int32_t height = rect.height(true, true);

    // Texture coordinates of the corners at pixel distances (l, t) and (r, b)
    // from the upper left; flipped rectangles step s down and t across.
    struct Corners {
        float s0, t0, s1, t1;
    };

    auto corners = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
        if (flip) {
            return Corners{steppedTexcoord(uls, t, dsdx), steppedTexcoord(ult, l, dtdy) + tOff,
                           steppedTexcoord(uls, b, dsdx), steppedTexcoord(ult, r, dtdy) + tOff};
        }

        return Corners{steppedTexcoord(uls, l, dsdx), steppedTexcoord(ult, t, dtdy) + tOff,
                       steppedTexcoord(uls, r, dsdx), steppedTexcoord(ult, b, dtdy) + tOff};
    };

    const Corners c = corners(0, 0, width, height);
    // Both lists run upper left, upper right, lower left, lower right, upper right, lower left. In
    // a flipped rectangle t grows across, so its upper right is (s0, t1) instead of (s1, t0).
    const std::array<float, 12> texcoords =
        flip ? std::array<float, 12>{c.s0, c.t0, c.s0, c.t1, c.s1, c.t0, c.s1, c.t1, c.s0, c.t1, c.s1, c.t0}
             : std::array<float, 12>{c.s0, c.t0, c.s1, c.t0, c.s0, c.t1, c.s1, c.t1, c.s1, c.t0, c.s0, c.t1};
    data.triTexcoords.insert(data.triTexcoords.end(), std::begin(texcoords), std::end(texcoords));
    call.triangleCount += 2;

    // Only the texture coordinates of the visible part widen the tile boxes.
    if (scissor.isNull() || scissor.fullyInside(rect)) {
        // Two opposite corners suffice, and their order is free, since the boxes are widened by
        // minimum and maximum. Negative steps therefore work too.
        updateCallTexcoords(c.s0, c.t0);
        updateCallTexcoords(c.s1, c.t1);
        return;
    }

    const FixedRect clipped = scissor.intersection(rect);
    if (clipped.isNull()) {
        return;
    }

    // Distances are taken from the unclipped upper left, so the texels match those of the full
    // rectangle. One that starts 10 pixels left of the scissor gets l = 10, and dsdx 1024 puts s
    // 10 texels in.
    const Corners v = corners(clipped.left(true) - rect.left(true), clipped.top(true) - rect.top(true),
                              clipped.right(true) - rect.left(true), clipped.bottom(true) - rect.top(true));
    updateCallTexcoords(v.s0, v.t0);
    updateCallTexcoords(v.s1, v.t1);
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t uls, int16_t ult, int16_t dsdx,
                   int16_t dtdy, bool flip) {
    drawRect(ulx, uly, lrx, lry, uls, ult, dsdx, dtdy, flip, rectAlign);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& alignment) {
    // Must precede the widening, which would turn ulx 42 and lrx 40 into a rectangle from 40 to
    // 43. Equal corners pass: 40 to 40 then covers one pixel in these cycle types.
    if ((lrx < ulx) || (lry < uly)) {
        return;
    }

    // In the copy and fill cycle types the lower-right pixel is drawn too.
    if ((otherMode.H & CopyOrFillBit) != 0) {
        lrx |= 3;
        lry |= 3;
    }

    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) { fillRect(ulx, uly, lrx, lry, rectAlign); }

void RDP::drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                      int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& alignment) {
    DrawCall& call = state->drawing.drawCall;
    if ((call.textureEnabled == 0) || (call.textureTile != tile) || (call.textureLevels != 1)) {
        call.textureEnabled = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        markAttribute(DrawAttribute::Texture);
    }

    // The copy cycle type draws the last pixel and steps four texels a pixel.
    if (cycleType(otherMode.H) == CycleTypeCopy) {
        lrx |= 3;
        lry |= 3;
        // A copy step of 4096, four texels, becomes 1024, one texel per pixel. dtdy stays as it
        // is, because rows are still stepped singly.
        dsdx = int16_t(dsdx >> 2);
    }

    drawRect(ulx, uly, lrx, lry, uls, ult, dsdx, dtdy, flip, alignment);
}

void RDP::drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                      int16_t dsdx, int16_t dtdy, bool flip) {
    drawTexRect(ulx, uly, lrx, lry, tile, uls, ult, dsdx, dtdy, flip, rectAlign);
}

void RDP::updateCallTexcoords(float s, float t) {
    const DrawCall& call = state->drawing.drawCall;
    std::vector<DrawCallTile>& tiles = workload().drawData.callTiles;
    // The sum is made in 64 bits and capped at the array's size, so the loop stays within the
    // tiles that exist.
    const uint64_t end = std::min<uint64_t>(uint64_t(call.tileIndex) + call.tileCount, tiles.size());
    for (uint64_t i = call.tileIndex; i < end; i++) {
        DrawCallTile& tile = tiles[i];
        // Boxes hold whole texels and grow outward for positive coordinates: s = 3.25 offers 3 as
        // the minimum and 4 as the maximum.
        tile.minS = std::min(tile.minS, truncated(s));
        tile.minT = std::min(tile.minT, truncated(t));
        tile.maxS = std::max(tile.maxS, roundedUp(s));
        tile.maxT = std::max(tile.maxT, roundedUp(t));
    }
}

} // namespace XELU
