/*
 * Packs nine tile values into 32-bit words and hashes their little-endian bytes, keeping struct
 * padding out of the result.
 */
#include "xelu/framebuffer/framebuffer_tile.hpp"

#include <bit>

#include <xxhash.h>

namespace XELU {

static_assert(std::endian::native == std::endian::little);

uint64_t FramebufferTile::hash() const {
    const uint32_t words[9] = {address, siz, fmt, left, top, right, bottom, lineWidth, ditherPattern};
    return XXH3_64bits(words, sizeof(words));
}

} // namespace XELU
