#pragma once

// A rectangle of a framebuffer that a draw samples as a texture.

#include <cstdint>

namespace XELU {

struct FramebufferTile {
    uint32_t address = 0; // The source framebuffer's start address.
    uint8_t siz = 0;
    uint8_t fmt = 0;
    // Texels of the source image; right and bottom exclusive.
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t lineWidth = 0; // Texels per line as the draw sees them.
    uint32_t ditherPattern = 0;

    bool valid() const { return top < bottom && left < right; }
    // XXH3-64 of the nine fields, each as a little-endian u32, in order.
    uint64_t hash() const;
};

} // namespace XELU
