#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xelu/framebuffer/color_converter.hpp"

namespace {

using XELU::ColorConverter;
using XELU::float4;

TEST(ColorConverter, ExamplesOfEachConversion) {
    // Green 0.5 x 255 = 127.5 rounds toward zero to 127, whose top five bits are 15;
    // alpha 0.001 x 255 rounds to 0.
    EXPECT_EQ(ColorConverter::RGBA16::toRGBA({1.0f, 0.5f, 0.0f, 0.001f}), 0xF800 | (15 << 6));
    EXPECT_EQ(ColorConverter::RGBA16::toRGBAF(0xFFFF), (float4{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(ColorConverter::RGBA16::toRGBAF(0x0000), (float4{0.0f, 0.0f, 0.0f, 0.0f}));
    // Out-of-range and NaN channels clamp.
    EXPECT_EQ(ColorConverter::RGBA16::toRGBA({2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f}), 0xF801);

    EXPECT_EQ(ColorConverter::RGBA32::toRGBA({1.0f, 0.0f, 2.5f / 255.0f, 3.5f / 255.0f}), 0xFF000203u);
    const float4 c = ColorConverter::RGBA32::toRGBAF(0x80FF0001u);
    EXPECT_FLOAT_EQ(c.x, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.y, 1.0f);
    EXPECT_FLOAT_EQ(c.z, 0.0f);
    EXPECT_FLOAT_EQ(c.w, 1.0f / 255.0f);

    EXPECT_FLOAT_EQ(ColorConverter::D16::toF(0xFFFC), 1.0f);
    EXPECT_FLOAT_EQ(ColorConverter::D16::toF(0xFFFF), 1.0f); // the delta bits are ignored
    EXPECT_FLOAT_EQ(ColorConverter::D16::toF(0), 0.0f);
}

TEST(ColorConverter, EveryRGBA16AndRGBA32ByteSurvivesARoundTrip) {
    for (uint32_t v = 0; v < 0x10000; v++) {
        ASSERT_EQ(ColorConverter::RGBA16::toRGBA(ColorConverter::RGBA16::toRGBAF(uint16_t(v))), v) << std::hex << v;
    }
    for (uint32_t b = 0; b < 256; b++) {
        const uint32_t v = (b << 24) | ((255 - b) << 16) | (b << 8) | (b ^ 0x5A);
        ASSERT_EQ(ColorConverter::RGBA32::toRGBA(ColorConverter::RGBA32::toRGBAF(v)), v) << std::hex << v;
    }
}

// The depth encoder of the framebuffer write: e = leading one bits of the
// 18-bit value from bit 17 (at most 7), mantissa = value >> (6 - min(e, 6)).
uint16_t encodeDepth(uint32_t z18) {
    uint32_t e = 0;
    while (e < 7 && (z18 & (0x20000u >> e)) != 0) {
        e++;
    }
    const uint32_t m = z18 >> (6 - std::min(e, 6u));
    return uint16_t((e << 13) | ((m << 2) & 0x1FFC));
}

TEST(ColorConverter, DepthDecodingInvertsTheWriteEncoding) {
    float previous = -1.0f;
    for (uint32_t v = 0; v < 0x10000; v += 4) {
        const float z = ColorConverter::D16::toF(uint16_t(v));
        const uint32_t z18 = uint32_t(std::lround(double(z) * 262143.0));
        ASSERT_EQ(encodeDepth(z18), v) << std::hex << v;
        // The compressed format is monotonic.
        ASSERT_GT(z, previous) << std::hex << v;
        previous = z;
    }
}

} // namespace
