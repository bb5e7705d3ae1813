// The viewport stack and clip ratios, raw lights, look-at vectors and fog,
// the texture command, the geometry-mode and other-mode stacks and the
// images forwarded to the RDP.

#include <cmath>
#include <cstring>

#include "rsp_guest_bytes.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/records/draw_call.hpp"

namespace XELU {

// Turns viewport, lighting, texture and mode commands into current RSP state. The setters mostly
// store a value and raise a changed flag or draw-status attribute, which later drawing code reads.
// A push copies the top entry, and a push on a full stack or a pop of the last entry is ignored.
// Other-mode changes and image addresses also go on to the RDP. Both setViewport overloads end
// here, where offsets are added in quarter pixels before the division, so a raw x scale of 640
// becomes 160 pixels.
void RSP::setViewportCommon(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    // N64 viewport: signed 16-bit scale x, y, z, pad, translate x, y, z, pad.
    // x and y are in quarter pixels, z in units of 1/1024.
    const uint8_t* vp = state->fromRDRAM(fromSegmentedMasked(address), 16);
    const int32_t top = viewportStackSize - 1;
    interop::RSPViewport& viewport = viewportStack[top];
    viewport.scale.x = guest::int16At(vp, 0) / 4.0f;
    viewport.scale.y = guest::int16At(vp, 2) / 4.0f;
    viewport.scale.z = guest::int16At(vp, 4) / 1024.0f;
    viewport.translate.x = (state->rdp->movedFromOrigin(guest::int16At(vp, 8), origin) + offsetX) / 4.0f;
    viewport.translate.y = (guest::int16At(vp, 10) + offsetY) / 4.0f;
    viewport.translate.z = guest::int16At(vp, 12) / 1024.0f;
    viewportOrigins[top] = origin;
    viewportChanged = true;
}

void RSP::setViewport(uint32_t address) {
    setViewportCommon(address, viewportAlignOrigin, viewportAlignOffsetX, viewportAlignOffsetY);
}

void RSP::setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    setViewportCommon(address, origin, offsetX, offsetY);
}

void RSP::pushViewport() {
    if (viewportStackSize >= ViewportStackDepth) {
        return;
    }

    // The copy leaves the active viewport as it was, so viewportChanged is not raised; popViewport
    // does raise it.
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOrigins[viewportStackSize] = viewportOrigins[viewportStackSize - 1];
    viewportStackSize++;
}

void RSP::popViewport() {
    if (viewportStackSize <= 1) {
        return;
    }

    viewportStackSize--;
    viewportChanged = true;
}

// These values are only stored for the setViewport overload that takes an address alone. The
// viewport already on the stack keeps its origin and offsets.
void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportAlignOrigin = origin;
    viewportAlignOffsetX = offsetX;
    viewportAlignOffsetY = offsetY;
}

void RSP::setClipRatioEdge(uint32_t index, int16_t ratio) {
    if (index >= ClipRatioCount) {
        state->failDisplayList("clip ratio index exceeds the RSP clip ratios");
    }

    clipRatios[index] = ratio;
    viewportChanged = true;
}

void RSP::setClipRatioAll(int16_t ratio) {
    clipRatios[0] = ratio;
    clipRatios[1] = ratio;
    // The last two edges take the opposite sign, so a ratio of 2 gives 2, 2, -2, -2.
    clipRatios[2] = static_cast<int16_t>(-ratio);
    clipRatios[3] = static_cast<int16_t>(-ratio);
    viewportChanged = true;
}

void RSP::setPerspNorm(uint32_t) {
    // The perspective normalisation only scales the hardware's w division;
    // the renderer divides in floating point and needs none.
}

void RSP::setLight(uint32_t index, uint32_t address) {
    if (index >= LightCapacity) {
        state->failDisplayList("light index exceeds the RSP light table");
    }

    // The record is kept raw, as it lies in RDRAM, so later byte access has to go through the
    // guest helpers.
    std::memcpy(lights[index].bytes, state->fromRDRAM(fromSegmentedMasked(address), sizeof(RawRecord)),
                sizeof(RawRecord));
    lightsChanged = true;
}

void RSP::setLightColor(uint32_t index, uint32_t color) {
    if (index >= LightCapacity) {
        state->failDisplayList("light index exceeds the RSP light table");
    }

    // Word 0 holds the colour and word 1 its copy.
    guest::setWordAt(lights[index].bytes, 0, color);
    guest::setWordAt(lights[index].bytes, 4, color);
    lightsChanged = true;
}

void RSP::setLightCount(uint8_t count) {
    // The ambient light follows the directional ones, so at most 7 of them.
    if (count >= LightCapacity) {
        state->failDisplayList("light count exceeds the RSP light table");
    }

    lightCount = count;
    lightsChanged = true;
}

void RSP::setLookAt(uint32_t index, uint32_t address) {
    const uint8_t* lookAt = state->fromRDRAM(fromSegmentedMasked(address), 12);
    float3 direction = {float(guest::signedByteAt(lookAt, 8)), float(guest::signedByteAt(lookAt, 9)),
                        float(guest::signedByteAt(lookAt, 10))};
    // A zero vector is kept as it is, since dividing by its length would give NaN. Others become
    // unit length: (0, 3, 4) turns into (0, 0.6, 0.8).
    if ((direction.x != 0.0f) || (direction.y != 0.0f) || (direction.z != 0.0f)) {
        direction /= interop::length(direction);
    }

    // Index 1 sets the Y vector and every other index sets X, so no range check is needed.
    if (index == 1) {
        lookAtY = direction;
    } else {
        lookAtX = direction;
    }

    lookAtChanged = true;
}

void RSP::setLookAtVectors(float3 x, float3 y) {
    lookAtX = x;
    lookAtY = y;
    lookAtChanged = true;
}

void RSP::setFog(int16_t multiplier, int16_t offset) {
    fogMul = multiplier;
    fogOffset = offset;
    fogChanged = true;
}

// No draw status is raised here. drawIndexedTri compares tile, levels and the on value with the
// draw call being built and marks the texture attribute only if they differ.
void RSP::setTexture(uint8_t tile, uint8_t levelField, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    textureTile = tile;
    // The field holds one less than the number of levels, so 0 means one level.
    textureLevels = static_cast<uint8_t>(levelField + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

void RSP::setGeometryMode(uint32_t mask) {
    geometryModeStack[geometryModeStackSize - 1] |= mask;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t mask) {
    geometryModeStack[geometryModeStackSize - 1] &= ~mask;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::modifyGeometryMode(uint32_t andMask, uint32_t orMask) {
    uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
    // Bits absent from andMask are cleared before orMask is set, so a bit in both steps ends up
    // set: 0x6 with andMask 0x3 and orMask 0x8 gives 0xA.
    top = (top & andMask) | orMask;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::pushGeometryMode() {
    if (geometryModeStackSize >= ModeStackDepth) {
        return;
    }

    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    geometryModeStackSize++;
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize <= 1) {
        return;
    }

    geometryModeStackSize--;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::setOtherMode(uint32_t high, uint32_t low) {
    // The struct takes the low word first while this method and the RDP call take the high word
    // first.
    otherModeStack[otherModeStackSize - 1] = {low, high};
    state->rdp->setOtherMode(high, low);
}

namespace {

// Gives a mask of length bits starting at shift: length 2 and shift 20 give 0x00300000. Bits moved
// past bit 31 are cut off by the conversion.
uint32_t bitFieldMask(uint32_t length, uint32_t shift) {
    // Computed in 64 bits so that a 32-bit field is a valid shift.
    const uint64_t field = (length >= 64) ? UINT64_MAX : ((uint64_t(1) << length) - 1);
    return (shift >= 64) ? 0 : static_cast<uint32_t>(field << shift);
}

} // namespace

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    // The data is not shifted or masked here, so it must arrive already in place; bits outside the
    // field would be set as well.
    top.low = (top.low & ~bitFieldMask(length, shift)) | data;
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.high = (top.high & ~bitFieldMask(length, shift)) | data;
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::pushOtherMode() {
    if (otherModeStackSize >= ModeStackDepth) {
        return;
    }

    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    otherModeStackSize++;
}

void RSP::popOtherMode() {
    if (otherModeStackSize <= 1) {
        return;
    }

    otherModeStackSize--;
    const OtherMode& top = otherModeStack[otherModeStackSize - 1];
    // The RDP holds its own copy of the mode and has to be sent the restored words.
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setObjRenderMode(uint32_t mode) {
    objRenderMode = mode;
    state->updateDrawStatusAttribute(DrawAttribute::ObjRenderMode);
}

void RSP::setNoN(bool noNearClipping) {
    if (noNearClipping != noN) {
        // The flush comes before the change so that work gathered so far keeps the old setting.
        // The comparison above avoids breaking up a batch when nothing changes.
        state->flush();
        noN = noNearClipping;
    }
}

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // The unmasked resolution is used for all three image commands, so under extended RDRAM a
    // direct address reaches the RDP with bit 31 still set.
    state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address) { state->rdp->setDepthImage(fromSegmented(address)); }

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

} // namespace XELU
