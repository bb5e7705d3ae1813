#pragma once

// Scalar conversions between N64 pixel words and float colours (R, G, B, A),
// as the inspector shows and edits framebuffer pixels.

#include <cstdint>

#include "xelu/common/math.hpp"

namespace XELU {

struct ColorConverter {
    // RGBA5551: red in bits 15..11, green 10..6, blue 5..1, coverage bit 0.
    struct RGBA16 {
        static uint16_t toRGBA(const float4& color);
        static float4 toRGBAF(uint16_t value);
    };

    // RGBA8888: red in the most significant byte.
    struct RGBA32 {
        static uint32_t toRGBA(const float4& color);
        static float4 toRGBAF(uint32_t value);
    };

    // The N64's compressed 16-bit depth (3-bit exponent, 11-bit mantissa,
    // 2-bit delta) expanded to 18 bits and scaled to [0, 1].
    struct D16 {
        static float toF(uint16_t value);
    };
};

} // namespace XELU
