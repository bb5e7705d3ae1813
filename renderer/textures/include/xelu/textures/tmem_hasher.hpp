#pragma once

#include <cstdint>

#include "xelu/textures/load_tile.hpp"

namespace XELU {

// The 64-bit key of a texture as it lies in TMEM. Texture packs store these
// keys, so every byte fed to the hash, its order and its width are fixed for
// each version (0 to 7); the renderer's own keys are version 6.
struct TMEMHasher {
    // Size of texture memory; the palettes sit in its upper half.
    static constexpr uint32_t PaletteOffset = 2048;

    // TMEM points at the 4,096 bytes of texture memory. Pure; allocates
    // nothing; safe on any thread.
    static uint64_t hash(const uint8_t* TMEM, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                         uint32_t version);
};

} // namespace XELU
