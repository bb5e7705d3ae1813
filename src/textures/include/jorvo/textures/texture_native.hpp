// Texture tiles as the graphics chip reads them, and their decoding to RGBA.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "xelu/textures/load_tile.hpp"

namespace jorvo::textures {

// One texture tile as the graphics chip would see it after its loads.
struct NativeTile {
    // The renderer's lookup key of this tile (texture-memory hash, version 6).
    std::uint64_t hash = 0;
    std::uint32_t width = 0;  // 1 to 256 texels
    std::uint32_t height = 0; // 1 to 256 texels
    // Palette mode: 0 none, 0x8000 RGBA16 entries, 0xC000 IA16 entries.
    std::uint32_t tlut = 0;
    // Tile descriptor 0 as the load commands left it.
    XELU::LoadTile tile;
    // Texture memory after the loads, byte-addressed as on the chip.
    std::array<std::uint8_t, 4096> texture_memory{};
};

// An RGBA8 image: width x height pixels of R, G, B, A, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The tile's texels in RGBA8, read from texture memory the way the chip
// addresses them (odd rows with the 4-byte halves of each 8-byte word
// exchanged). Throws std::runtime_error "Unsupported native texture
// reconstruction layout" for a layout outside the accepted ones.
Image decode_native(const NativeTile& tile);

} // namespace jorvo::textures
