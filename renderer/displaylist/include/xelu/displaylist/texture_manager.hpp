#pragma once

// The display-list side's hand-over of texture tiles to the texture cache at
// the full sync: the hash of what a tile shows, each image queued once until
// the cache evicts it. One per display-list state, Gfx thread only.

#include <cstdint>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "xelu/records/load_types.hpp"
#include "xelu/textures/load_tile.hpp"

namespace XELU {

// The version of the TMEM hash that names replacement and dumped textures.
inline constexpr uint32_t TextureHashVersion = 6;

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
    uint64_t uploadTexture(State* state, const LoadTile& tile, TextureCache* textureCache, uint64_t creationFrame,
                           uint16_t width, uint16_t height, uint32_t tlut);
    // Raw TMEM bytes [offset, offset + size) as one image; returns its hash.
    uint64_t uploadTMEM(State* state, const LoadTile& tile, TextureCache* textureCache, uint64_t creationFrame,
                        uint16_t offset, uint16_t size, uint16_t width, uint16_t height, uint32_t tlut);
    // Registers a hash set by the extended commands as an image without
    // contents.
    void uploadEmpty(State* state, TextureCache* textureCache, uint64_t creationFrame, uint16_t width, uint16_t height,
                     uint64_t hash);
    void removeHashes(const std::vector<uint64_t>& hashes);

    // Writes the dump files of a texture into the state's texture-dump
    // directory: the TMEM, the RDRAM bytes of its load and of its palette
    // load with their descriptions, and the tile as sampled. A hash counts as
    // dumped once all of its files were written; a failed write is retried
    // the next time the hash is dumped.
    void dumpTexture(uint64_t hash, State* state, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut);
};

// The JSON objects of the dump files (keys named after the fields).
void to_json(nlohmann::json& j, const LoadTile& tile);
void from_json(const nlohmann::json& j, LoadTile& tile);
void to_json(nlohmann::json& j, const LoadTexture& texture);
void from_json(const nlohmann::json& j, LoadTexture& texture);

} // namespace XELU
