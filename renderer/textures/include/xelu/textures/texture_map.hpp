#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/textures/replacement_map.hpp"
#include "xelu/textures/texture.hpp"

namespace XELU {

// The scale of a slot without replacement.
extern const interop::float2 IdentityScale;

// The texture cache's slots: parallel per-slot vectors, so that the renderer
// can copy them in a few bulk copies and tell changed slots by `versions`.
// No locking here: callers hold the cache's `textureMapMutex`.
struct TextureMap {
    struct RecencyEntry {
        uint32_t slot = 0;
        uint64_t lastUse = 0;
    };

    std::unordered_map<uint64_t, uint32_t> hashMap;
    // Per slot: the game's texture (owned), null for a free slot.
    std::vector<Texture*> textures;
    // Per slot: (width, height, 1.0).
    std::vector<interop::float3> dimensions;
    // Per slot: the replacement texture, owned by the replacement map.
    std::vector<Texture*> replacements;
    // Per slot: (width, height, mip level count) of the replacement.
    std::vector<interop::float3> replacementDimensions;
    std::vector<bool> replacementHalfShift;
    std::vector<bool> replacementPreserveAlpha;
    // Per slot: the slot holds one reference on a pooled replacement.
    std::vector<bool> replacementPooled;
    // Per slot: replacement size over game texture size; IdentityScale otherwise.
    std::vector<interop::float2> scales;
    // Per slot: the hash the slot holds; 0 for a free slot.
    std::vector<uint64_t> hashes;
    // Free slots, last freed reused first.
    std::vector<uint32_t> freeSlots;
    // Per slot: raised whenever the slot's texture or replacement changes.
    std::vector<uint32_t> versions;
    // Per slot: workload number at which the texture was added; 0 when free.
    std::vector<uint64_t> addedTimes;
    uint32_t globalVersion = 0;
    // One entry per live slot, most recently used first.
    std::list<RecencyEntry> recency;
    std::vector<std::list<RecencyEntry>::iterator> recencyIterators;
    // Textures waiting for destruction (owned).
    std::vector<Texture*> retiredTextures;
    ReplacementMap replacementMap;
    // Whether lookups report replacements. Atomic: a developer shortcut flips
    // it without the texture-map lock while lookups read it under the lock.
    std::atomic<bool> replacementMapEnabled{true};

    TextureMap() = default;
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;
    ~TextureMap();

    // Puts a texture in a slot and takes ownership of it.
    void add(uint64_t hash, uint64_t frame, Texture* texture);
    // Sets or changes the replacement of the hash's slot.
    void replace(uint64_t hash, Texture* replacement, bool halfShift, bool pooled, bool preserveAlpha);
    void clearReplacements();
    // Looks a hash up and marks its slot used at `frame`. Outputs are left as
    // described for each: a missing hash gives false and textureIndex 0.
    bool use(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
             interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf);
    // The lookup and recency update alone.
    bool use(uint64_t hash, uint64_t frame, uint32_t& textureIndex);
    // Requires slot < getMaxIndex().
    Texture* get(uint32_t slot) const;
    uint64_t getMaxIndex() const;
    // Retires the slots idle for long enough; their hashes go to `evicted`.
    bool evict(uint64_t frame, std::vector<uint64_t>& evicted);
    // Applies one enabled flag per mounted source; when any changed, every
    // slot's replacement is looked up again: loaded images are attached at
    // once, the others go to `pending` for the upload thread. Throws
    // std::invalid_argument when the flags do not match the sources.
    bool activateReplacementDirectories(const std::vector<bool>& enabled,
                                        std::vector<ReplacementResolvedPath>& pending);

private:
    void touch(uint32_t slot, uint64_t frame);
};

} // namespace XELU
