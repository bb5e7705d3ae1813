#pragma once

#include <cstdint>

#include "xelu/common/console.hpp"
#include "xelu/textures/load_tile.hpp"

namespace XELU {

// The 64-bit key of a texture as it lies in TMEM. Texture packs store these
// keys, so every byte fed to the hash, its order and its width are fixed for
// each version (0 to 7); the renderer's own keys are version 6.
struct TMEMHasher {
    // TMEM points at the 4,096 bytes of texture memory. Pure; allocates
    // nothing; safe on any thread.
    static uint64_t hash(const uint8_t* TMEM, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                         uint32_t version);
};

} // namespace XELU
