/*
 * Decodes packed video interface registers into framebuffer address, size, scale and gamma, and
 * keeps the last three states and rate factors in small rings. Most getters cut 10-bit or 12-bit
 * fields out of a register, with one field in the low half and one in the high half.
 */
#include "xelu/common/vi.hpp"

#include <cmath>
#include <cstring>

namespace XELU {

namespace {

constexpr uint32_t PixelTypeMask = 0x3;
constexpr uint32_t GammaBit = 1u << 3;
constexpr uint32_t SerrateBit = 1u << 6;

uint32_t low10(uint32_t value) { return value & 0x3FFu; }

uint32_t high10(uint32_t value) { return (value >> 16) & 0x3FFu; }

uint32_t low12(uint32_t value) { return value & 0xFFFu; }

uint32_t high12(uint32_t value) { return (value >> 16) & 0xFFFu; }

} // namespace

bool VI::visible() const { return (status & PixelTypeMask) != 0 && high10(hStart) != 0; }

uint32_t VI::fbSiz() const {
    switch (status & PixelTypeMask) {
    case 2: return 2;
    case 3: return 3;
    default: return 0;
    }
}

// Steps the origin back by one line of 2 or 4 bytes per pixel. With type 2 and width 320, 0x100280
// becomes 0x100000; with the serrate bit and an odd vCurrent the step is two lines. An origin
// smaller than the step is returned as it is, which avoids unsigned wraparound.
uint32_t VI::fbAddress() const {
    uint32_t stride;
    switch (status & PixelTypeMask) {
    case 2: stride = width * 2; break;
    case 3: stride = width * 4; break;
    default: return origin;
    }
    if ((status & SerrateBit) && (vCurrent & 1)) {
        stride *= 2;
    }
    return origin >= stride ? origin - stride : origin;
}

interop::uint2 VI::fbSize() const {
    // The start is in the high field and the end in the low one. The signed casts let an end
    // before the start come out negative.
    const float hRange = float(int32_t(low10(hStart)) - int32_t(high10(hStart)));
    const float vRange = float(int32_t(low10(vStart)) - int32_t(high10(vStart)));
    const float xs = float(low12(xScale));
    const float ys = float(low12(yScale));

    uint32_t scaledWidth = width;
    if ((status & SerrateBit) && (float(width) / 1.875f) > hRange / (1024.0f / xs)) {
        scaledWidth = width >> 1;
    }
    // Returning here also keeps a zero width out of the division below.
    if (scaledWidth == 0) {
        return {0, 0};
    }

    // For width 320, a vertical range of 474 and a yScale of 1024, this is 474 / 2 = 237 lines.
    const long lines = lroundf(vRange / (2.0f * (1024.0f / ys) * (float(scaledWidth) / float(width))));
    // A vertical end before the start shows no lines either.
    if (lines <= 0) {
        return {0, 0};
    }
    // Adds two lines and rounds to the nearest multiple of four: 239 * 0.25 rounds to 60, giving
    // 240.
    const long height = lroundf(float(lines + 2) * 0.25f) * 4;
    return {scaledWidth, uint32_t(height)};
}

interop::float4 VI::viewRectangle() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

interop::float4 VI::cropRectangle() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

float VI::gamma() const { return (status & GammaBit) ? 0.45454544f : 1.0f; }

float VI::xScaleFloat() const { return 1024.0f / float(low12(xScale)); }

float VI::xOffsetFloat() const { return float(high12(xScale)) / 1024.0f; }

float VI::yScaleFloat() const { return 1024.0f / float(low12(yScale)); }

float VI::yOffsetFloat() const { return float(high12(yScale)) / 1024.0f; }

// Compares geometry alone. Origin, status and vCurrent may differ, so two buffers shown in turn
// still match, whereas operator!= compares every byte.
bool VI::compatibleWith(const VI& other) const {
    return width == other.width && low10(hStart) == low10(other.hStart) && high10(hStart) == high10(other.hStart) &&
           low10(vStart) == low10(other.vStart) && high10(vStart) == high10(other.vStart) &&
           low12(xScale) == low12(other.xScale) && high12(xScale) == high12(other.xScale) &&
           low12(yScale) == low12(other.yScale) && high12(yScale) == high12(other.yScale);
}

bool VI::operator!=(const VI& other) const { return memcmp(this, &other, sizeof(VI)) != 0; }

VIHistory::VIHistory() { memset(static_cast<void*>(this), 0, sizeof(VIHistory)); }

void VIHistory::pushVI(const VI& vi, uint32_t fbWidth) {
    // Advances before storing, so the first push lands in slot 1 and top() is the newest entry.
    viIndex = (viIndex + 1) % 3;
    entries[viIndex] = {vi, fbWidth};
}

void VIHistory::pushFactor(uint32_t factor) {
    factorIndex = (factorIndex + 1) % 3;
    factors[factorIndex] = factor;
}

const VIHistory::Entry& VIHistory::top() const { return entries[viIndex]; }

// Needs three equal, nonzero factors: 2, 2, 2 gives 30, while 2, 3, 2 or a history not yet filled
// gives 0.
uint32_t VIHistory::logicalRateFromFactors() const {
    const uint32_t factor = factors[0];
    if (factor == 0 || factors[1] != factor || factors[2] != factor) {
        return 0;
    }
    return 60 / factor;
}

} // namespace XELU
