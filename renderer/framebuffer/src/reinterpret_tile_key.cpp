/*
 * Hashes a tile key by widening its thirteen fields to 64 bits and writing them low byte first
 * into a packed record, so neither struct padding nor host byte order affects the result.
 */
#include "xelu/framebuffer/reinterpret_tile_key.hpp"

#include <xxhash.h>

namespace XELU {

uint64_t ReinterpretTileKey::hash() const {
    const uint64_t fields[13] = {sourceId,         paletteHash,    srcSiz,         srcFmt,         dstSiz,
                                 dstFmt,           paletteMode,    scaleTexcoordX, scaleTexcoordY, texcoordOffset.x,
                                 texcoordOffset.y, texcoordMask.x, texcoordMask.y};
    uint8_t record[sizeof(fields)];
    for (size_t i = 0; i < 13; i++) {
        for (size_t b = 0; b < 8; b++) {
            record[i * 8 + b] = uint8_t(fields[i] >> (8 * b));
        }
    }

    return XXH3_64bits(record, sizeof(record));
}

} // namespace XELU
