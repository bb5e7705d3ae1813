#pragma once

// The N64 video-interface registers at one screen update, and what they say
// about the picture the console would scan out.

#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU {

struct VI {
    uint32_t status; // Bits 0-1 pixel type, bit 3 gamma, bit 6 serrate.
    uint32_t origin; // RDRAM address of the first scanned-out line.
    uint32_t width;  // Framebuffer width in pixels.
    uint32_t vIntr;
    uint32_t vCurrent; // Bit 0: odd field.
    uint32_t burst;
    uint32_t vSync;
    uint32_t hSync;
    uint32_t leap;
    uint32_t hStart; // Bits 16-25 video start, 0-9 video end.
    uint32_t vStart; // Same fields, in half-lines.
    uint32_t vBurst;
    uint32_t xScale; // Bits 0-11 scale (2.10), 16-27 sub-pixel offset.
    uint32_t yScale;

    bool visible() const;
    uint32_t fbSiz() const;
    uint32_t fbAddress() const;
    interop::uint2 fbSize() const;
    interop::float4 viewRectangle() const;
    interop::float4 cropRectangle() const;
    float gamma() const;
    float xScaleFloat() const;
    float xOffsetFloat() const;
    float yScaleFloat() const;
    float yOffsetFloat() const;
    bool compatibleWith(const VI& other) const;
    bool operator!=(const VI& other) const;
};

static_assert(sizeof(VI) == 56);

struct VIHistory {
    struct Entry {
        VI vi;
        uint32_t fbWidth;
    };

    Entry entries[3];
    uint32_t factors[3];
    int32_t viIndex;
    int32_t factorIndex;

    VIHistory();
    void pushVI(const VI& vi, uint32_t fbWidth);
    void pushFactor(uint32_t factor);
    const Entry& top() const;
    // 60 / factor when the three stored factors agree and are not 0, else 0.
    uint32_t logicalRateFromFactors() const;
};

} // namespace XELU
