#pragma once

// What identifies a draw call to the draw-call presets: the TMEM hashes of
// its first eight tiles, its colour-combiner words, its RDP other-mode words
// and its RSP geometry mode, as a plain record of 88 bytes hashed and
// compared as a whole (its fill is always zero).

#include <cstdint>

namespace XELU {

class TextureCache;
struct DrawCall;
struct DrawData;

struct DrawCallKey {
    static constexpr uint32_t TileSlots = 8;

    uint64_t tmemHashes[TileSlots] = {}; // 0: no tile, no hash, or a tile copy.
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t fill = 0;

    // The key of a recorded draw call. The texture cache plays no part.
    static DrawCallKey fromDrawCall(const DrawCall& call, const DrawData& drawData, const TextureCache* textureCache);
    // XXH3-64 (seed 0) of the 88 bytes.
    uint64_t hash() const;
    bool operator==(const DrawCallKey& other) const;
};

static_assert(sizeof(DrawCallKey) == 88);

} // namespace XELU
