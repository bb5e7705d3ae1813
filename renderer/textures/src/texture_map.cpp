/*
 * Keeps the cached textures in parallel arrays indexed by slot, with a hash map to find a slot and
 * a recency list to decide what leaves. add() fills a slot, both use() overloads find one and move
 * its entry to the front of the list, and evict() works from the back, retiring textures and
 * freeing their slot numbers for add(). A replacement sits beside the game's texture in the same
 * slot, and a pooled one holds a reference in replacementMap while it is there. Nothing here
 * locks, so callers must serialise access, as TextureCache does with textureMapMutex.
 */
#include "xelu/textures/texture_map.hpp"

#include <algorithm>
#include <stdexcept>

namespace XELU {

const interop::float2 IdentityScale = {1.0f, 1.0f};

// Evicted slots hold nullptr, which delete ignores, so no texture is freed twice. Replacement
// images are not freed here.
TextureMap::~TextureMap() {
    for (Texture* texture : textures) {
        delete texture;
    }
    for (Texture* texture : retiredTextures) {
        delete texture;
    }
}

void TextureMap::add(uint64_t hash, uint64_t frame, Texture* texture) {
    uint32_t slot;
    if (freeSlots.empty()) {
        slot = uint32_t(textures.size());
        // Every per-slot array grows together, so one index is valid in all of them. With three
        // slots present, the new one is slot 3.
        textures.push_back(nullptr);
        dimensions.push_back({});
        replacements.push_back(nullptr);
        replacementDimensions.push_back({});
        replacementHalfShift.push_back(false);
        replacementPreserveAlpha.push_back(false);
        replacementPooled.push_back(false);
        scales.push_back(IdentityScale);
        hashes.push_back(0);
        versions.push_back(0);
        addedTimes.push_back(0);
        // end() marks a slot without a recency entry, and in a list it stays valid through inserts
        // and erases.
        recencyIterators.push_back(recency.end());
    } else {
        slot = freeSlots.back();
        freeSlots.pop_back();
    }

    hashMap[hash] = slot;
    textures[slot] = texture;
    dimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    replacements[slot] = nullptr;
    replacementHalfShift[slot] = false;
    replacementPreserveAlpha[slot] = false;
    replacementPooled[slot] = false;
    scales[slot] = IdentityScale;
    hashes[slot] = hash;
    // The count continues from the slot's previous texture, so a version noted before the slot was
    // reused does not match afterwards.
    versions[slot]++;
    addedTimes[slot] = frame;
    globalVersion++;
    recency.push_front({slot, frame});
    recencyIterators[slot] = recency.begin();
}

// An unknown hash is ignored, and no reference is taken for the image then. Passing nullptr brings
// back the game's own texture.
void TextureMap::replace(uint64_t hash, Texture* replacement, bool halfShift, bool pooled, bool preserveAlpha) {
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        return;
    }

    const uint32_t slot = found->second;
    // The slot already holds this image, so its reference count must not move; only the flags are
    // refreshed.
    if (replacements[slot] == replacement) {
        replacementHalfShift[slot] = halfShift;
        replacementPreserveAlpha[slot] = preserveAlpha;
        return;
    }

    if ((replacements[slot] != nullptr) && replacementPooled[slot]) {
        replacementMap.decrementReference(replacements[slot]);
    }

    replacements[slot] = replacement;
    replacementHalfShift[slot] = halfShift;
    replacementPreserveAlpha[slot] = preserveAlpha;
    replacementPooled[slot] = pooled;
    if (replacement != nullptr) {
        const Texture* game = textures[slot];
        // The casts come before the division to keep fractions: a 256 wide image over a 64 wide
        // texture gives 4.0.
        scales[slot] = {float(replacement->width) / float(game->width),
                        float(replacement->height) / float(game->height)};
        replacementDimensions[slot] = {float(replacement->width), float(replacement->height),
                                       float(replacement->mipmaps)};
    }

    versions[slot]++;
    globalVersion++;
    // Null images never take a reference, which matches the null tests made wherever one is
    // released.
    if (pooled && (replacement != nullptr)) {
        replacementMap.incrementReference(replacement);
    }
}

// Scales and replacement dimensions keep their old values, since use() reads them only while a
// replacement is set.
void TextureMap::clearReplacements() {
    for (size_t slot = 0; slot < replacements.size(); slot++) {
        if (replacements[slot] == nullptr) {
            continue;
        }

        if (replacementPooled[slot]) {
            replacementMap.decrementReference(replacements[slot]);
        }

        replacements[slot] = nullptr;
        replacementHalfShift[slot] = false;
        replacementPreserveAlpha[slot] = false;
        replacementPooled[slot] = false;
        versions[slot]++;
    }

    globalVersion++;
}

void TextureMap::touch(uint32_t slot, uint64_t frame) {
    const auto entry = recencyIterators[slot];
    if (entry == recency.end()) {
        throw std::logic_error("Texture cache entry has no recency owner");
    }

    entry->lastUse = frame;
    if (entry != recency.begin()) {
        // splice() relinks the node instead of copying it, so the iterator stored for the slot
        // stays valid.
        recency.splice(recency.begin(), recency, entry);
    }
}

// On a miss the index is 0, which is also a real slot, so callers must check the result.
// textureReplaced and textureDimensions are then left unwritten.
bool TextureMap::use(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
                     interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf) {
    textureScale = IdentityScale;
    hasMipmaps = false;
    shiftedByHalf = false;

    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        textureIndex = 0;
        return false;
    }

    const uint32_t slot = found->second;
    textureIndex = slot;
    const Texture* replacement = replacements[slot];
    // While the switch is off the replacement stays in its slot, so turning it on again shows it
    // without a reload.
    if (replacementMapEnabled.load(std::memory_order_relaxed) && (replacement != nullptr)) {
        textureReplaced = true;
        textureScale = scales[slot];
        textureDimensions = replacementDimensions[slot];
        hasMipmaps = replacement->mipmaps > 1;
        shiftedByHalf = replacementHalfShift[slot];
    } else {
        textureReplaced = false;
        textureDimensions = dimensions[slot];
    }

    touch(slot, frame);
    return true;
}

bool TextureMap::use(uint64_t hash, uint64_t frame, uint32_t& textureIndex) {
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        textureIndex = 0;
        return false;
    }

    textureIndex = found->second;
    touch(found->second, frame);
    return true;
}

// The slot must be below getMaxIndex(). An evicted slot gives nullptr until add() reuses it.
Texture* TextureMap::get(uint32_t slot) const { return textures[slot]; }

uint64_t TextureMap::getMaxIndex() const { return textures.size(); }

bool TextureMap::evict(uint64_t frame, std::vector<uint64_t>& evicted) {
    evicted.clear();
    if (recency.empty()) {
        return false;
    }

    // From the least recently used end towards the front.
    auto entry = recency.end();
    while (entry != recency.begin()) {
        --entry;
        const uint32_t slot = entry->slot;
        const uint64_t idle = frame - entry->lastUse;
        const uint64_t lifetime = entry->lastUse - addedTimes[slot];
        // The longer a texture was in use, the longer it may idle, within 8 to 128 frames. Added
        // at 100 and last used at 150, it goes at frame 200; used only at 100, it goes at 108.
        const uint64_t threshold = std::max<uint64_t>(std::min<uint64_t>(lifetime, 128), 8);
        if (idle >= threshold) {
            const uint64_t hash = hashes[slot];
            // Retired instead of deleted, so pointers handed out by get() outlive this call.
            retiredTextures.push_back(textures[slot]);
            textures[slot] = nullptr;
            scales[slot] = IdentityScale;
            hashes[slot] = 0;
            addedTimes[slot] = 0;
            freeSlots.push_back(slot);
            recencyIterators[slot] = recency.end();
            hashMap.erase(hash);
            evicted.push_back(hash);
            if (replacementPooled[slot] && (replacements[slot] != nullptr)) {
                replacementMap.decrementReference(replacements[slot]);
            }
            replacements[slot] = nullptr;
            replacementHalfShift[slot] = false;
            replacementPreserveAlpha[slot] = false;
            replacementPooled[slot] = false;
            // The entry that preceded this one is next.
            entry = recency.erase(entry);
        } else if (idle == 0) {
            // Entries nearer the front are at least as recent, so the walk can end. A merely too
            // young entry does not end it, because thresholds differ: idle 20 of 128 stays, while
            // a newer one at idle 10 of 8 goes.
            break;
        }
    }

    return !evicted.empty();
}

// Takes one flag per mounted directory, in mount order. If no flag differs it returns false and
// leaves pending alone; otherwise every texture is resolved afresh, and images not loaded yet are
// left in pending.
bool TextureMap::activateReplacementDirectories(const std::vector<bool>& enabled,
                                                std::vector<ReplacementResolvedPath>& pending) {
    std::vector<ReplacementDirectory>& sources = replacementMap.replacementDirectories;
    if (enabled.size() != sources.size()) {
        throw std::invalid_argument("Replacement activation does not match mounted directories");
    }

    bool changed = false;
    for (size_t source = 0; source < sources.size(); source++) {
        changed = changed || (sources[source].enabled != enabled[source]);
        sources[source].enabled = enabled[source];
    }
    if (!changed) {
        return false;
    }

    pending.clear();
    for (auto& waiting : replacementMap.waitingResolvedPaths) {
        waiting.clear();
    }
    clearReplacements();

    // replace() only looks hashes up in this map, so calling it inside the loop does not disturb
    // the iteration.
    for (const auto& [hash, slot] : hashMap) {
        const Texture* texture = textures[slot];
        if (texture == nullptr) {
            continue;
        }
        const ReplacementResolvedPath* winner =
            resolveReplacementPath(replacementMap, hash, texture->width, texture->height, texture->tlut,
                                   texture->loadTile, texture->bytesTMEM, texture->decodeTMEM);
        if (winner == nullptr) {
            continue;
        }
        Texture* loaded = replacementMap.getFromRelativePath(winner->directoryIndex, winner->relativePath);
        if (loaded != nullptr) {
            // A pooled image is referenced by every slot that shows it, so the
            // pool never drops it while shown.
            const bool pooled = replacementMap.pooledEntries.count(loaded) != 0;
            replace(hash, loaded, winner->shift == ReplacementShift::Half, pooled, winner->preserveOriginalAlpha);
        } else {
            // The winner belongs to the replacement map, so a copy is made to carry this texture's
            // hash.
            ReplacementResolvedPath copy = *winner;
            copy.hash = hash;
            pending.push_back(std::move(copy));
        }
    }

    return true;
}

} // namespace XELU
