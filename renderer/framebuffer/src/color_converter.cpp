/*
 * Converts colours between float channels and packed 16-bit or 32-bit pixel words, and 16-bit
 * depth words to floats, each function working on its argument alone. Encoding goes through
 * toByte, whose clamp keeps an out-of-range channel from spilling into its neighbour's bits.
 */
#include "xelu/framebuffer/color_converter.hpp"

#include <algorithm>
#include <cmath>

namespace XELU {

namespace {

// c x 255 clamped to [0, 255], nearest integer with exact halves toward zero.
// A NaN channel counts as 0.
uint32_t toByte(float c) {
    float v = c * 255.0f;
    v = (v > 0.0f) ? std::min(v, 255.0f) : 0.0f;
    return uint32_t(std::ceil(v - 0.5f));
}

// Repeats the top bits in the low ones so that full scale is exact: 31 gives 248 | 7 = 255, hence
// 1.0.
float expand5(uint32_t x) { return float((x << 3) | (x >> 2)) / 255.0f; }

} // namespace

uint16_t ColorConverter::RGBA16::toRGBA(const float4& color) {
    const uint32_t r = toByte(color.x) >> 3;
    const uint32_t g = toByte(color.y) >> 3;
    const uint32_t b = toByte(color.z) >> 3;
    const uint32_t a = toByte(color.w) != 0 ? 1 : 0;
    return uint16_t((r << 11) | (g << 6) | (b << 1) | a);
}

float4 ColorConverter::RGBA16::toRGBAF(uint16_t value) {
    return {expand5((value >> 11) & 0x1F), expand5((value >> 6) & 0x1F), expand5((value >> 1) & 0x1F),
            (value & 1) != 0 ? 1.0f : 0.0f};
}

uint32_t ColorConverter::RGBA32::toRGBA(const float4& color) {
    return (toByte(color.x) << 24) | (toByte(color.y) << 16) | (toByte(color.z) << 8) | toByte(color.w);
}

float4 ColorConverter::RGBA32::toRGBAF(uint32_t value) {
    return {float((value >> 24) & 0xFF) / 255.0f, float((value >> 16) & 0xFF) / 255.0f,
            float((value >> 8) & 0xFF) / 255.0f, float(value & 0xFF) / 255.0f};
}

float ColorConverter::D16::toF(uint16_t value) {
    const uint32_t e = value >> 13;
    const uint32_t m = (value >> 2) & 0x7FF;
    // 0xFFFC has e = 7 and m = 2047, giving 2047 + 262144 - 2048 = 262143, exactly 1.0 after the
    // division; 0 gives 0.0.
    const uint32_t expanded = (m << (6 - std::min(e, 6u))) + 0x40000 - (0x40000 >> e);
    return float(expanded) / 262143.0f;
}

} // namespace XELU
