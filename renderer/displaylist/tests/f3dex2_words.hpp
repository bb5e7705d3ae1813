#pragma once

// The words of the F3DEX2 and RDP commands that GPU tests draw with, encoded
// from the commands' layouts (not from the renderer's decoding).

#include <cstdint>

#include "gbi_bench.hpp"

namespace XELU::testing::f3dex2 {

// Colour image: format RGBA, pixel size (2 16-bit, 3 32-bit), width.
inline Command colorImage(uint32_t siz, uint32_t width, uint32_t address) {
    return {0xFF000000u | (siz << 19) | (width - 1), address};
}
inline Command depthImage(uint32_t address) { return {0xFE000000u, address}; }
inline Command scissor(uint32_t width, uint32_t height) { return {0xED000000u, ((width * 4) << 12) | (height * 4)}; }
// The RDP's whole other mode: high word (its low 24 bits), low word.
inline Command otherMode(uint32_t high, uint32_t low) { return {0xEF000000u | (high & 0xFFFFFFu), low}; }
inline Command fillColor(uint32_t word) { return {0xF7000000u, word}; }
// A fill of whole pixels, both corners included.
inline Command fillRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    return {0xF6000000u | ((x1 * 4) << 12) | (y1 * 4), ((x0 * 4) << 12) | (y0 * 4)};
}
inline Command pipeSync() { return {0xE7000000u, 0}; }
inline Command fullSync() { return {0xE9000000u, 0}; }
// Both cycles: colour = shade, alpha = shade alpha.
inline Command shadeCombine() {
    constexpr uint32_t a = 15, b = 15, c = 31, d = 4, aa = 7, ab = 7, ac = 7, ad = 4;
    return {0xFC000000u | (a << 20) | (c << 15) | (aa << 12) | (ac << 9) | (a << 5) | c,
            (b << 28) | (b << 24) | (aa << 21) | (ac << 18) | (d << 15) | (ab << 12) | (ad << 9) | (d << 6) |
                (ab << 3) | ad};
}
inline Command viewport(uint32_t address) { return {0xDC080008u, address}; }
// Matrix loads without a push (the command's push bit is inverted).
inline Command loadProjection(uint32_t address) { return {0xDA380007u, address}; }
inline Command loadModelView(uint32_t address) { return {0xDA380003u, address}; }
// Clears every geometry-mode bit, then sets `bits`.
inline Command geometryMode(uint32_t bits) { return {0xD9000000u, bits}; }
inline Command textureOff() { return {0xD7000000u, 0}; }
inline Command vertices(uint32_t first, uint32_t count, uint32_t address) {
    return {0x01000000u | (count << 12) | ((first + count) << 1), address};
}
inline Command triangle(uint32_t a, uint32_t b, uint32_t c) {
    return {0x05000000u | ((a * 2) << 16) | ((b * 2) << 8) | (c * 2), 0};
}

// Other-mode bits.
constexpr uint32_t CycleOne = 0u << 20;
constexpr uint32_t CycleFill = 3u << 20;
constexpr uint32_t DitherOff = 3u << 6;
constexpr uint32_t DepthCompare = 0x10u;
constexpr uint32_t DepthUpdate = 0x20u;
// Opaque: the colour in, weighted one, in both cycles.
constexpr uint32_t OpaqueBlender = 0x4000u | (3u << 26) | (2u << 18) | (3u << 24) | (2u << 16);
// Geometry-mode bits.
constexpr uint32_t ZBuffer = 0x1u;
constexpr uint32_t Shade = 0x4u;
constexpr uint32_t SmoothShading = 0x200000u;

// A frame's start as games write it: the scissor on the whole image, the
// 16-bit depth image filled with `depthWord`, then the 16-bit colour image
// with `colorWord`, without dithering.
inline Commands clearImages(uint32_t width, uint32_t height, uint32_t depthAddress, uint32_t depthWord,
                            uint32_t colorAddress, uint32_t colorWord) {
    return {
        scissor(width, height),
        otherMode(CycleFill | DitherOff, 0),
        depthImage(depthAddress),
        colorImage(2, width, depthAddress),
        fillColor(depthWord),
        fillRectangle(0, 0, width - 1, height - 1),
        pipeSync(),
        colorImage(2, width, colorAddress),
        fillColor(colorWord),
        fillRectangle(0, 0, width - 1, height - 1),
        pipeSync(),
    };
}

// `first` followed by `then`.
inline Commands joined(Commands first, const Commands& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Writes the commands, then the end of the list, at `address`.
inline void writeList(GuestMemory& memory, uint32_t address, const Commands& commands) {
    for (const Command& c : commands) {
        memory.word(address, c.first);
        memory.word(address + 4, c.second);
        address += 8;
    }
    const Command end = endCommand(MicrocodeFamily::F3DEX2);
    memory.word(address, end.first);
    memory.word(address + 4, end.second);
}

} // namespace XELU::testing::f3dex2
