/*
 * Copies a recorded call's combiner, other-mode and geometry words and the hashes of up to eight
 * tiles into a flat record, then hashes and compares that record as raw bytes. Each field, fill
 * included, therefore counts.
 */
#include "xelu/presets/draw_call_key.hpp"

#include <cstring>

#include <xxhash.h>

#include "xelu/records/draw_call.hpp"
#include "xelu/records/draw_data.hpp"

namespace XELU {

DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& call, const DrawData& drawData, const TextureCache*) {
    DrawCallKey key;
    key.combineL = call.combine.L;
    key.combineH = call.combine.H;
    key.otherModeL = call.otherModeL;
    key.otherModeH = call.otherModeH;
    key.geometryMode = call.geometryMode;
    // Slot i belongs to tile i, so a skipped tile leaves its slot zero; with tileIndex 10, slot 2
    // reads callTiles[12].
    for (uint32_t i = 0; (i < call.tileCount) && (i < TileSlots); i++) {
        const size_t index = size_t(call.tileIndex) + i;
        if (index >= drawData.callTiles.size()) {
            break;
        }
        const DrawCallTile& tile = drawData.callTiles[index];
        if (!tile.tileCopyUsed && (tile.tmemHashOrID != 0)) {
            key.tmemHashes[i] = tile.tmemHashOrID;
        }
    }
    return key;
}

uint64_t DrawCallKey::hash() const { return XXH3_64bits_withSeed(this, sizeof(DrawCallKey), 0); }

bool DrawCallKey::operator==(const DrawCallKey& other) const {
    return std::memcmp(this, &other, sizeof(DrawCallKey)) == 0;
}

} // namespace XELU
