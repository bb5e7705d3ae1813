#pragma once

// The display-list side's hand-over of texture tiles to the texture cache at
// the full sync: the hash of what a tile shows, each image queued once until
// the cache evicts it. One per display-list state, Gfx thread only.

#include <cstdint>
#include <set>
#include <vector>

#include "xelu/textures/load_tile.hpp"

namespace XELU {

class State;
class TextureCache;

class TextureManager {
public:
    // Hashes queued for upload and not evicted since.
    std::set<uint64_t> uploadedHashes;
    // Hashes whose dump files were written; never cleared.
    std::set<uint64_t> dumpedHashes;

    // An ordinary tile decoded from TMEM; returns the key the cache holds it
    // under.
    uint64_t uploadTexture(State *state, const LoadTile &tile, TextureCache *textureCache, uint64_t creationFrame,
        uint16_t width, uint16_t height, uint32_t tlut);
    // Raw TMEM bytes [offset, offset + size) as one image; returns its hash.
    uint64_t uploadTMEM(State *state, const LoadTile &tile, TextureCache *textureCache, uint64_t creationFrame,
        uint16_t offset, uint16_t size, uint16_t width, uint16_t height, uint32_t tlut);
    // Registers a hash set by the extended commands as an image without
    // contents.
    void uploadEmpty(State *state, TextureCache *textureCache, uint64_t creationFrame, uint16_t width, uint16_t height,
        uint64_t hash);
    void removeHashes(const std::vector<uint64_t> &hashes);
};

} // namespace XELU
