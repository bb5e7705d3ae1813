/*
 * Keeps the RDP's drawing state: image addresses, colours, combine and other modes, scissor and
 * the extended settings. Setters that affect draws store the value and mark a draw attribute
 * through the state, so later draws pick up the change. Colour and depth images are only flagged
 * as changed, and checkFramebufferPair later flushes the draws so far and opens a new framebuffer
 * pair. Scissor origins are worked out from the colour image width at the time of the call, so the
 * colour image should be set first. The constructor also fills the command lengths that the
 * interpreter uses to walk raw RDP spans.
 */
#include "xelu/displaylist/rdp.hpp"

#include <algorithm>

#include "xelu/common/console.hpp"
#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// The draw attributes the RDP marks. The framebuffer pair has no name of
// its own among the draw call's attributes.
constexpr DrawAttribute FramebufferPairAttribute = static_cast<DrawAttribute>(21);

// The top byte is red and the lowest is alpha: 0xFF8000FF gives 1.0, about 0.502, 0.0 and 1.0.
interop::float4 toRGBAF(uint32_t rgba) {
    return {float((rgba >> 24) & 0xFF) / 255.0f, float((rgba >> 16) & 0xFF) / 255.0f,
            float((rgba >> 8) & 0xFF) / 255.0f, float(rgba & 0xFF) / 255.0f};
}

// A pop at count 1 is ignored and marks nothing.
bool popEntry(int32_t& count) {
    // The last entry has to stay, because the current value is read at count - 1.
    if (count > 1) {
        count--;
        return true;
    }

    return false;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

} // namespace

RDP::RDP(State* state) : state(state) {
    for (FixedRect& rect : scissorStack) {
        rect = FixedRect();
    }

    // Lengths are in 64-bit words, indexed by the 6-bit opcode. One word is the default, and the
    // longer commands are entered below.
    std::fill(std::begin(commandLengths), std::end(commandLengths), uint8_t(1));
    // For opcodes 0x08 to 0x0F, the edges take 4 words. Bit 0 adds 2 for depth, bit 1 adds 8 for
    // texture and bit 2 adds 8 for shade, so 0x0F needs 4 + 2 + 8 + 8 = 22.
    const uint8_t triangleLengths[] = {4, 6, 12, 14, 12, 14, 20, 22};
    for (uint32_t i = 0; i < 8; i++) {
        commandLengths[0x08 + i] = triangleLengths[i];
    }

    // Texture rectangles, plain and flipped, carry their texture coordinates in a second word.
    commandLengths[0x24] = 2;
    commandLengths[0x25] = 2;
}

// Must run before Interpreter::processRDPLists, which fails while gbi is null. The state's
// interpreter has to be in place by then.
void RDP::setGBI() { gbi = state->ext.interpreter->gbiManager.getGBIForRDP(); }

// Returns the colours, modes, scissor and extended settings to their starting values. The colour,
// depth and texture images, the table and the crash record are left as they are, and no attribute
// is marked.
void RDP::reset() {
    envColor.reset({});
    primColor.reset({});
    primDepth = {};
    blendColor.reset({});
    fogColor.reset({});
    fillColor.reset(0);
    keyCenter = {};
    keyScale = {};
    std::fill(std::begin(convertK), std::end(convertK), 0);
    // Only the bottom scissor entry remains, so entry 0 of each parallel array is filled in below.
    scissorCount = 1;
    otherMode.L = 0;
    otherMode.H = 0;
    combine.reset(0);
    scissorStack[0] = FixedRect(0, 0, 8192, 8192);
    scissorModeStack[0] = 0;
    scissorLeftOrigin[0] = NoOrigin;
    scissorRightOrigin[0] = NoOrigin;
    extendedFlags = 0;
    rectAspect = 0;
    rectGroup = 0;
    rectGroupIndex = 0;
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    // Drops a half-received command, so the next raw span starts with a new one.
    pendingCommandHeld = 0;
    pendingCommandMissing = 0;
}

// Records the reason and returns; it doesn't stop processing by itself.
void RDP::crash(CrashReason reason) {
    crashed = true;
    crashReason = reason;
}

// With extended RDRAM on, an address that carries the direct bit loses only that bit and keeps its
// full range. Others are cut to the normal RDRAM range.
uint32_t RDP::maskAddress(uint32_t address) const {
    if (state->extended.extendedRDRAM && ((address & DirectAddressBit) != 0)) {
        return address - DirectAddressBit;
    }

    return address & RDRAMAddressMask;
}

// Below NoOrigin, the origin counts in 256ths of the colour image width: 512 at width 320 moves x
// by 640. NoOrigin and above leave x alone.
int32_t RDP::movedFromOrigin(int32_t x, uint16_t origin) const {
    if (origin >= NoOrigin) {
        return x;
    }

    return x + ((int32_t(origin) * int32_t(colorImage.width)) >> 8);
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // Masked before the comparison, so the same image given through another form of its address
    // doesn't start a new framebuffer pair.
    address = maskAddress(address);
    if ((colorImage.fmt != fmt) || (colorImage.siz != siz) || (colorImage.width != width) ||
        (colorImage.address != address)) {
        colorImage = {address, fmt, siz, width};
        colorImageChanged = true;
    }
}

// Like the colour image, this only raises a flag; the pair changes in checkFramebufferPair.
void RDP::setDepthImage(uint32_t address) {
    address = maskAddress(address);
    if (depthImageAddress != address) {
        depthImageAddress = address;
        depthImageChanged = true;
    }
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    texture.fmt = fmt;
    texture.siz = siz;
    texture.width = width;
    texture.address = maskAddress(address);
    markAttribute(DrawAttribute::Texture);
}

void RDP::checkFramebufferPair() {
    // A workload without any pair starts one too: draws always land in one.
    if (!colorImageChanged && !depthImageChanged && (workload().fbPairCount > 0)) {
        return;
    }

    // The order matters: waiting draws are flushed and the old pair is submitted before the new
    // one is added, so those draws stay with the images they were issued for.
    state->flush();
    // The colour image takes precedence when both changed. A first pair with neither flag set is
    // reported as a depth change.
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::FlushReason::ColorImageChanged
                                                   : FramebufferPair::FlushReason::DepthImageChanged);
    workload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                  depthImageAddress);
    // Cleared only after the new pair exists, so the next call with unchanged images returns
    // early.
    colorImageChanged = false;
    depthImageChanged = false;
    markAttribute(FramebufferPairAttribute);
}

void RDP::setCombine(uint64_t value) {
    // Games often repeat the same mode, and an equal value marks nothing.
    if (combine.top() != value) {
        combine.top() = value;
        markAttribute(DrawAttribute::Combine);
    }
}

void RDP::pushCombine() { combine.push(); }

void RDP::popCombine() {
    // pop reports whether an entry was removed, so an ignored pop leaves the attribute unmarked.
    // The colour stacks work the same way.
    if (combine.pop()) {
        markAttribute(DrawAttribute::Combine);
    }
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    // Both halves are compared together, so a change in either one marks the attribute once.
    if ((otherMode.H != high) || (otherMode.L != low)) {
        otherMode.H = high;
        otherMode.L = low;
        markAttribute(DrawAttribute::OtherMode);
    }
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    interop::float4& entry = primDepth;
    // The top bit of z is dropped: 0x7FFF gives 1.0 and 0x8000 gives 0.0. dz uses its full 16
    // bits.
    entry.x = float(z & 0x7FFF) / 32767.0f;
    entry.y = float(dz) / 65535.0f;
    markAttribute(DrawAttribute::PrimDepth);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    convertK[0] = k0;
    convertK[1] = k1;
    convertK[2] = k2;
    convertK[3] = k3;
    convertK[4] = k4;
    convertK[5] = k5;
    markAttribute(DrawAttribute::Convert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t width) {
    // Red goes into x, while setKeyGB fills y and z, so the two commands together complete the key
    // without overwriting each other.
    keyCenter.x = float(center) / 255.0f;
    keyScale.x = float(scale) / 255.0f;
    markAttribute(DrawAttribute::Key);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB,
                   uint32_t widthB) {
    keyCenter.y = float(centerG) / 255.0f;
    keyScale.y = float(scaleG) / 255.0f;
    keyCenter.z = float(centerB) / 255.0f;
    keyScale.z = float(scaleB) / 255.0f;
    markAttribute(DrawAttribute::Key);
}

void RDP::setEnvColor(uint32_t rgba) {
    envColor.top() = toRGBAF(rgba);
    markAttribute(DrawAttribute::EnvColor);
}

void RDP::pushEnvColor() { envColor.push(); }

void RDP::popEnvColor() {
    if (envColor.pop()) {
        markAttribute(DrawAttribute::EnvColor);
    }
}

void RDP::setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t rgba) {
    primColor.top().color = toRGBAF(rgba);
    interop::float4& lod = primColor.top().lod;
    // Divided by 256, not 255, so the largest fraction, 255, gives about 0.996 and stays below 1.
    // The level is in 32nds: 16 gives 0.5.
    lod.x = float(lodFrac) / 256.0f;
    lod.y = float(minLevel) / 32.0f;
    markAttribute(DrawAttribute::PrimColor);
}

void RDP::pushPrimColor() { primColor.push(); }

void RDP::popPrimColor() {
    if (primColor.pop()) {
        markAttribute(DrawAttribute::PrimColor);
    }
}

void RDP::setBlendColor(uint32_t rgba) {
    blendColor.top() = toRGBAF(rgba);
    markAttribute(DrawAttribute::BlendColor);
}

void RDP::pushBlendColor() { blendColor.push(); }

void RDP::popBlendColor() {
    if (blendColor.pop()) {
        markAttribute(DrawAttribute::BlendColor);
    }
}

void RDP::setFogColor(uint32_t rgba) {
    fogColor.top() = toRGBAF(rgba);
    markAttribute(DrawAttribute::FogColor);
}

void RDP::pushFogColor() { fogColor.push(); }

void RDP::popFogColor() {
    if (fogColor.pop()) {
        markAttribute(DrawAttribute::FogColor);
    }
}

void RDP::setFillColor(uint32_t color) {
    // Kept as the raw 32 bits, unlike the other colours, because what a fill value means depends
    // on the pixel size of the colour image.
    fillColor.top() = color;
    markAttribute(DrawAttribute::FillColor);
}

void RDP::pushFillColor() { fillColor.push(); }

void RDP::popFillColor() {
    if (fillColor.pop()) {
        markAttribute(DrawAttribute::FillColor);
    }
}

// Moves each edge by its offset and origin, limits it to the alignment's range and writes it over
// the current stack entry. The origins are stored beside the rectangle.
void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a) {
    // Gives the distance to add, or 0 when there's no origin. At width 320, a right origin of 512
    // with a right offset of -16 turns lrx 0 into 624 before the clamp.
    auto origin = [this](uint16_t o) { return (o < NoOrigin) ? ((int32_t(o) * int32_t(colorImage.width)) >> 8) : 0; };
    const int32_t x0 = clamp(ulx + a.leftOffset + origin(a.leftOrigin), a.minX, a.maxX);
    const int32_t y0 = clamp(uly + a.topOffset, a.minY, a.maxY);
    const int32_t x1 = clamp(lrx + a.rightOffset + origin(a.rightOrigin), a.minX, a.maxX);
    const int32_t y1 = clamp(lry + a.bottomOffset, a.minY, a.maxY);
    const int32_t top = scissorCount - 1;
    scissorStack[top] = FixedRect(x0, y0, x1, y1);
    scissorModeStack[top] = mode;
    scissorLeftOrigin[top] = a.leftOrigin;
    scissorRightOrigin[top] = a.rightOrigin;
    markAttribute(DrawAttribute::Scissor);
}

// Uses the alignment last stored by setScissorAlign.
void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    setScissor(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::pushScissor() {
    // A push on a full stack is ignored. Otherwise the new entry starts as a copy in all four
    // arrays, so the current scissor is unchanged and nothing needs marking.
    if (scissorCount < StackSize) {
        scissorStack[scissorCount] = scissorStack[scissorCount - 1];
        scissorModeStack[scissorCount] = scissorModeStack[scissorCount - 1];
        scissorLeftOrigin[scissorCount] = scissorLeftOrigin[scissorCount - 1];
        scissorRightOrigin[scissorCount] = scissorRightOrigin[scissorCount - 1];
        scissorCount++;
    }
}

void RDP::popScissor() {
    // The entry below becomes current again with its own mode and origins, so draws have to take
    // up the scissor anew.
    if (popEntry(scissorCount)) {
        markAttribute(DrawAttribute::Scissor);
    }
}

void RDP::setRectAlign(const ExtendedAlignment& alignment) { rectAlign = alignment; }

// Applies to later setScissor calls; the current rectangle isn't worked out again.
void RDP::setScissorAlign(const ExtendedAlignment& alignment) { scissorAlign = alignment; }

void RDP::setRectAspect(uint8_t aspect) { rectAspect = aspect; }

void RDP::forceUpscale2D(bool force) {
    // The three settings share one byte: bit 0 here, bits 1-2 for the bilerp mode and bit 3 for
    // the LOD scale. Each setter clears only its own bits.
    extendedFlags = uint8_t((extendedFlags & ~0x1u) | (force ? 0x1u : 0x0u));
    markAttribute(DrawAttribute::ExtendedFlags);
}

void RDP::forceTrueBilerp(uint8_t mode) {
    // The mode is cut to two bits, so mode 2 is stored as 0x4.
    extendedFlags = uint8_t((extendedFlags & ~0x6u) | ((mode & 0x3u) << 1));
    markAttribute(DrawAttribute::ExtendedFlags);
}

void RDP::forceScaleLOD(bool force) {
    extendedFlags = uint8_t((extendedFlags & ~0x8u) | (force ? 0x8u : 0x0u));
    markAttribute(DrawAttribute::ExtendedFlags);
}

// Returns the extended settings to the values reset gives them while the colours, modes and
// scissor rectangles stay. Origins are cleared in the bottom scissor entry.
void RDP::clearExtended() {
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    scissorLeftOrigin[0] = NoOrigin;
    scissorRightOrigin[0] = NoOrigin;
    extendedFlags = 0;
    rectAspect = 0;
    rectGroup = 0;
    rectGroupIndex = 0;
}

// Looked up on each call instead of being cached, so it follows the queue's current write slot.
// The reference shouldn't be kept across a change of slot.
Workload& RDP::workload() const {
    WorkloadQueue& queue = *state->ext.queues.workloadQueue;
    return queue.workloads[queue.ring.writeSlot()];
}

void RDP::markAttribute(DrawAttribute attribute) { state->updateDrawStatusAttribute(attribute); }

} // namespace XELU
