// CPU reference of the N64 pixel rules the transfer and decode shaders follow:
// RDRAM byte order, RGBA16 and depth encodings, the RDP's dither, the TMEM
// texel decoder. Written from the rules themselves, as the tests' oracle.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "noise_key.h"

namespace XELU::testing::reference {

using Color8 = std::array<uint8_t, 4>;

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The
// input must not be negative.
inline uint32_t roundEven(float v) { return uint32_t(std::nearbyint(v)); }

inline uint16_t swap16(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }
inline uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// Repeats the top three bits at the bottom so that the full range is reached: 31 gives 255 and 16
// gives 132. Expects c to be at most 31.
inline uint8_t widen5(uint32_t c) { return uint8_t((c << 3) | (c >> 2)); }

// Fields from the top are 5 bits each of red, green and blue, then one alpha bit: 0xF801 decodes
// to opaque red, {255, 0, 0, 255}.
inline Color8 decodeRGBA16(uint16_t v) {
    return {widen5((v >> 11) & 31), widen5((v >> 6) & 31), widen5((v >> 1) & 31), uint8_t((v & 1) ? 255 : 0)};
}

inline float decodeDepth(uint16_t v) {
    const uint32_t e = (v >> 13) & 7;
    const uint32_t m = (v >> 2) & 0x7FF;
    // The exponent counts leading ones of the 18-bit depth, and the second term restores them. For
    // e = 7, m = 0x7FF this is 0x7FF + 0x3F800 = 0x3FFFF, exactly 1.0. Exponents 6 and 7 both use
    // shift 0.
    const uint32_t z18 = (m << (6 - std::min(e, 6u))) + (0x40000u - (0x40000u >> e));
    return float(z18) / 262143.0f;
}

inline uint16_t encodeDepth(float depth) {
    const float z = std::clamp(depth, 0.0f, 1.0f);
    const uint32_t z18 = roundEven(z * 262143.0f);
    uint32_t e = 0;
    // Stops at seven ones, since bit 10 and below belong to the mantissa. Depth 0.5 rounds to
    // 0x20000, giving e = 1, m = 0x1000, which the mask below cuts to 0, so the result is 0x2000.
    while (e < 7 && ((z18 >> (17 - e)) & 1)) {
        e++;
    }
    const uint32_t m = z18 >> (6 - std::min(e, 6u));
    return uint16_t((e << 13) | ((m << 2) & 0x1FFC));
}

// The published Tiny Encryption Algorithm, 16 rounds; the first word.
inline uint32_t tea16(uint32_t v0, uint32_t v1) {
    const uint32_t k[4] = {XELU_NOISE_KEY_0, XELU_NOISE_KEY_1, XELU_NOISE_KEY_2, XELU_NOISE_KEY_3};
    uint32_t sum = 0;
    for (int i = 0; i < 16; i++) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        // Uses the v0 updated just above, so the two statements cannot be swapped. Unsigned
        // wrap-around is part of the algorithm.
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    return v0;
}

inline uint32_t dither(uint32_t pattern, uint32_t x, uint32_t y, uint32_t seed, uint32_t element) {
    static const uint32_t magic[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static const uint32_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
    // The tables repeat every 4 pixels both ways: x = 5, y = 2 gives index 9, so 5 from magic and
    // 7 from bayer.
    const uint32_t index = (y & 3) * 4 + (x & 3);
    switch (pattern) {
    case 0: return magic[index];
    case 1: return bayer[index];
    case 2: return tea16(seed, element) & 7;
    default: return 0;
    }
}

// A target colour as a 16-bit RGBA pixel, channels in [0, 1].
inline uint16_t encodeRGBA16(const std::array<float, 4>& c, uint32_t d, bool usesHDR) {
    uint32_t c5[3];
    for (int i = 0; i < 3; i++) {
        const uint32_t c8 = roundEven(std::clamp(c[i] * 255.0f, 0.0f, 255.0f));
        // Dither is added before the low three bits are dropped: 132 + 3 gives 16, 132 + 4 gives
        // 17. The cap stops 250 + 7 from becoming 32 and spilling into the next field.
        c5[i] = std::min(c8 + d, 255u) >> 3;
    }
    // Only the low three bits of the stored alpha count, and the pixel's alpha bit is set from
    // coverage 4 up. Alpha 1.0 gives 7 in both formats.
    const uint32_t coverage = roundEven(c[3] * (usesHDR ? 65535.0f : 255.0f)) % 8;
    const uint32_t alphaBit = (coverage >> 2) & 1;
    return uint16_t((c5[0] << 11) | (c5[1] << 6) | (c5[2] << 1) | alphaBit);
}

// One texel of a 4,096-byte TMEM image; `tlut` is the other-mode field in place.
inline Color8 decodeTMEM(const uint8_t* tmem, uint32_t s, uint32_t t, uint32_t fmt, uint32_t siz, uint32_t address,
                         uint32_t stride, uint32_t palette, uint32_t tlut) {
    const bool rgba32 = fmt == 0 && siz == 3;
    const bool tlutOn = (tlut & 0xC000) != 0;
    const uint32_t sizP = rgba32 ? 2 : siz;
    // RGBA32 texels are split across both halves and palettes occupy the upper half, so in these
    // modes texel addresses wrap within the lower 2,048 bytes.
    const uint32_t mask = (rgba32 || tlutOn) ? 2047 : 4095;
    const uint32_t o = t * stride + ((s << sizP) >> 1);
    auto addressOf = [&](uint32_t j) {
        const uint32_t p = o + j;
        uint32_t a;
        if ((t % 2) == 0) {
            a = address + p;
        } else {
            // Odd rows have the 32-bit words of each 8-byte group swapped. With stride 16, t = 1
            // and byte 5 of the row, p is 21, q goes from 1 to 0 and the read lands on row byte 1.
            // The stride must not be zero.
            const uint32_t row = (p / stride) * stride;
            const uint32_t q = (p - row) / 4;
            a = address + row + (q ^ 1) * 4 + (p & 3);
        }
        return a & mask & 4095;
    };
    auto byteAt = [&](uint32_t a) { return uint32_t(tmem[a & 4095]); };
    const uint32_t b0 = byteAt(addressOf(0));
    const uint32_t b1 = byteAt(addressOf(1));
    uint32_t b2 = 0, b3 = 0;
    if (siz == 3) {
        if (rgba32) {
            b2 = byteAt(addressOf(0) | 2048);
            b3 = byteAt(addressOf(1) | 2048);
        } else {
            b2 = byteAt(addressOf(2));
            b3 = byteAt(addressOf(3));
        }
    }
    const uint32_t v = (s % 2 == 0) ? (b0 >> 4) : (b0 & 15);
    auto c = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return Color8{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    };
    const Color8 none = {0, 0, 0, 255};
    if (tlutOn) {
        // Each palette entry takes 8 bytes, and a 4-bit palette has 16 of them: palette 2, index 3
        // gives 2048 + 256 + 24 = 2328.
        const uint32_t entry = (siz == 0) ? 2048 + (palette << 7) + (v << 3) : 2048 + (b0 << 3);
        const uint32_t value = (byteAt(entry & 4095) << 8) | byteAt((entry + 1) & 4095);
        const uint32_t type = (tlut >> 14) & 3;
        if (type == 2)
            return decodeRGBA16(uint16_t(value));
        if (type == 3)
            return c(value >> 8, value >> 8, value >> 8, value & 0xFF);
        return none;
    }
    switch (siz) {
    case 0:
        if (fmt == 0 || fmt == 1 || fmt == 4)
            return c(v * 17, v * 17, v * 17, v * 17);
        if (fmt == 2)
            return c((palette << 4) | v, (palette << 4) | v, (palette << 4) | v, (palette << 4) | v);
        if (fmt == 3) {
            const uint32_t i = v & 14;
            // Widens the three intensity bits by repetition: v = 11 gives i = 10 and k = 160 | 20
            // | 2 = 182, with the low bit making it opaque.
            const uint32_t k = (i << 4) | (i << 1) | (i >> 2);
            return c(k, k, k, (v & 1) ? 255 : 0);
        }
        return none;
    case 1:
        if (fmt == 3)
            return c((b0 >> 4) * 17, (b0 >> 4) * 17, (b0 >> 4) * 17, (b0 & 15) * 17);
        if (fmt == 0 || fmt == 1 || fmt == 2 || fmt == 4)
            return c(b0, b0, b0, b0);
        return none;
    case 2:
        if (fmt == 0)
            return decodeRGBA16(uint16_t((b0 << 8) | b1));
        if (fmt == 3)
            return c(b0, b0, b0, b1);
        if (fmt == 1 || fmt == 2 || fmt == 4)
            return c(b0, b1, b0, b1);
        return none;
    case 3:
        if (fmt == 0)
            return c(b0, b1, b2, b3);
        if (fmt >= 1 && fmt <= 4)
            return (s % 2) ? c(b0, b1, b0, b1) : c(b2, b3, b2, b3);
        return none;
    default: return none;
    }
}

} // namespace XELU::testing::reference
