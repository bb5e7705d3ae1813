// N64 pixel values: RDRAM byte order, RGBA16 and depth encodings, the RDP's
// dither values and the renderer's noise.
#ifndef XELU_N64_PIXELS_HLSLI
#define XELU_N64_PIXELS_HLSLI

#include "noise_key.h"

// Framebuffer buffers hold the guest's big-endian pixel words; a 16-bit value
// read little-endian has its two bytes swapped, a 32-bit value its four
// bytes reversed.
uint swap16(uint v) {
    return ((v << 8) & 0xFF00u) | ((v >> 8) & 0xFFu);
}

uint swap32(uint v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint widen5(uint c) {
    return (c << 3) | (c >> 2);
}

// 5-5-5-1: red bits 11-15, green 6-10, blue 1-5, alpha bit 0.
float4 decodeRGBA16(uint v) {
    uint r = widen5((v >> 11) & 31u);
    uint g = widen5((v >> 6) & 31u);
    uint b = widen5((v >> 1) & 31u);
    return float4(float(r) / 255.0, float(g) / 255.0, float(b) / 255.0, ((v & 1u) != 0u) ? 1.0 : 0.0);
}

// 16-bit N64 depth: exponent bits 13-15, mantissa bits 2-12, delta bits 0-1
// (ignored); the result is the 18-bit depth over 262,143.
float decodeN64Depth(uint v) {
    uint e = (v >> 13) & 7u;
    uint m = (v >> 2) & 0x7FFu;
    uint z18 = (m << (6u - min(e, 6u))) + (0x40000u - (0x40000u >> e));
    return float(z18) / 262143.0;
}

// The inverse, with the delta bits 0.
uint encodeN64Depth(float depth) {
    float z = clamp(depth, 0.0, 1.0);
    uint z18 = uint(round(z * 262143.0));
    uint e = 0u;
    while ((e < 7u) && (((z18 >> (17u - e)) & 1u) != 0u)) {
        e++;
    }
    uint m = z18 >> (6u - min(e, 6u));
    return (e << 13) | ((m << 2) & 0x1FFCu);
}

// One round of the Tiny Encryption Algorithm on (v0, v1).
#define XELU_TEA_ROUND(v0, v1, sum)                                                         \
    sum += 0x9E3779B9u;                                                                     \
    v0 += ((v1 << 4) + XELU_NOISE_KEY_0) ^ (v1 + sum) ^ ((v1 >> 5) + XELU_NOISE_KEY_1);     \
    v1 += ((v0 << 4) + XELU_NOISE_KEY_2) ^ (v0 + sum) ^ ((v0 >> 5) + XELU_NOISE_KEY_3)

// 16 rounds of the Tiny Encryption Algorithm on (v0, v1); the first word of
// the result.
uint teaFirstWord(uint v0, uint v1) {
    uint sum = 0u;
    [unroll]
    for (uint round = 0u; round < 16u; round++) {
        XELU_TEA_ROUND(v0, v1, sum);
    }
    return v0;
}

// The RDP's colour dither: 0 magic square, 1 Bayer, 2 noise, other none.
// The two matrices keep their 3-bit values eight to a word (row-major, the
// first in bits 0-2), so that a pixel's value is a shift, not an indexed read
// of an array. The noise is teaFirstWord's, with its rounds counted at run
// time: a software rasteriser runs both sides of a branch but leaves a loop
// that no lane enters after one pass, so the other patterns skip the rounds.
uint ditherValue(uint pattern, uint2 p, uint randomSeed, uint element) {
    // 0 6 1 7 / 4 2 5 3 / 3 5 2 4 / 7 1 6 0
    const uint2 magicSquare = uint2(0x754E70u, 0x18F8ABu);
    // 0 4 1 5 / 4 0 5 1 / 3 7 2 6 / 7 3 6 2
    const uint2 bayer = uint2(0x344A60u, 0x59FCBBu);
    uint index = ((p.y & 3u) << 2) | (p.x & 3u);
    uint shift = 3u * (index & 7u);
    uint v0 = randomSeed;
    uint v1 = element;
    uint sum = 0u;
    uint rounds = (pattern == 2u) ? 16u : 0u;
    for (uint round = 0u; round < rounds; round++) {
        XELU_TEA_ROUND(v0, v1, sum);
    }

    if (pattern == 0u) {
        return (((index < 8u) ? magicSquare.x : magicSquare.y) >> shift) & 7u;
    }
    if (pattern == 1u) {
        return (((index < 8u) ? bayer.x : bayer.y) >> shift) & 7u;
    }
    return (pattern == 2u) ? (v0 & 7u) : 0u;
}

// A colour as the RDP writes a 16-bit RGBA pixel: each channel dithered by d
// and cut to 5 bits; the alpha bit is bit 2 of the coverage that the target's
// alpha keeps (its value over 65,535 in HDR targets, else over 255).
uint encodeRGBA16(float4 c, uint d, uint usesHDR) {
    uint3 c8 = uint3(round(clamp(c.rgb * 255.0, 0.0, 255.0)));
    float alphaScale = (usesHDR != 0u) ? 65535.0 : 255.0;
    uint coverage = uint(round(c.a * alphaScale)) & 7u;
    uint alphaBit = (coverage >> 2) & 1u;
    uint3 c5 = min(c8 + d, uint3(255u, 255u, 255u)) >> 3;
    return (c5.r << 11) | (c5.g << 6) | (c5.b << 1) | alphaBit;
}

// An 8-bit value of a colour target: red at even columns, green at odd ones.
uint encodeByte(float4 c, uint column) {
    float k = ((column & 1u) == 0u) ? c.r : c.g;
    return uint(round(clamp(k, 0.0, 1.0) * 255.0));
}

float4 decodeIA8(uint b) {
    float intensity = float((b >> 4) * 17u) / 255.0;
    return float4(intensity, intensity, intensity, float((b & 15u) * 17u) / 255.0);
}

#endif
