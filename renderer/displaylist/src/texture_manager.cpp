// The display-list side's hand-over of texture tiles to the texture cache.

#include "xelu/displaylist/texture_manager.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <xxhash.h>

#include "xelu/common/console.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/textures/texture_cache.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace XELU {

namespace {

// Largest width or height, inclusive, that uploadTMEM will dump.
constexpr uint16_t MaxDumpSize = 4096;

bool dumping(const State* state) { return !state->textureDumpDirectory.empty(); }

} // namespace

// Returns the key whether or not this call queued anything, so a repeated tile costs a hash and a
// set lookup but no second upload.
uint64_t TextureManager::uploadTexture(State* state, const LoadTile& tile, TextureCache* textureCache,
                                       uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut) {
    const uint8_t* tmem = state->rdp->TMEM;
    const uint64_t tmemHash = TMEMHasher::hash(tmem, tile, width, height, tlut, TextureHashVersion);
    // Without a cache there is nothing to look replacements up in and nothing
    // to queue: the key is the TMEM hash.
    const uint64_t key = (textureCache != nullptr) ? textureCache->replacementTextureHash(tmemHash, tile) : tmemHash;
    // The insert both tests and records the key. The null check comes first, so a call without a
    // cache records nothing and a later call with one still queues.
    if ((textureCache != nullptr) && uploadedHashes.insert(key).second) {
        textureCache->queueGPUUploadTMEM(key, creationFrame, tmem, int32_t(TMEMBytes), width, height, tlut, tile, true);
    }

    if (dumping(state)) {
        // Dumps go by the TMEM hash, not by the key, which a replacement lookup may have changed.
        dumpTexture(tmemHash, state, tile, width, height, tlut);
    }

    return key;
}

// Keys a raw span of TMEM by its content, offset and size. The tile and tlut play no part in the
// hash and reach only the dump.
uint64_t TextureManager::uploadTMEM(State* state, const LoadTile& tile, TextureCache* textureCache,
                                    uint64_t creationFrame, uint16_t offset, uint16_t size, uint16_t width,
                                    uint16_t height, uint32_t tlut) {
    const uint8_t* tmem = state->rdp->TMEM;
    // The span never reaches past TMEM.
    const uint32_t start = std::min<uint32_t>(offset, TMEMBytes);
    // If TMEMBytes is 4096, offset 4000 with size 200 gives a count of 96.
    const uint32_t count = std::min<uint32_t>(size, TMEMBytes - start);
    // The bytes, then offset and size as two bytes each, low byte first.
    std::array<uint8_t, TMEMBytes + 4> hashed;
    std::memcpy(hashed.data(), tmem + start, count);
    // These are the values as requested, not as clamped, so two requests cut to the same bytes
    // still hash differently. Offset 0x0123 is stored as 0x23, 0x01.
    hashed[count] = uint8_t(offset);
    hashed[count + 1] = uint8_t(offset >> 8);
    hashed[count + 2] = uint8_t(size);
    hashed[count + 3] = uint8_t(size >> 8);
    // Only count + 4 bytes are hashed, because the rest of the array is never initialised.
    const uint64_t hash = XXH3_64bits(hashed.data(), count + 4);
    if ((textureCache != nullptr) && uploadedHashes.insert(hash).second) {
        textureCache->queueGPUUploadTMEM(hash, creationFrame, tmem, int32_t(TMEMBytes), width, height, 0, LoadTile(),
                                         false);
    }

    if (dumping(state) && (width >= 1) && (width <= MaxDumpSize) && (height >= 1) && (height <= MaxDumpSize)) {
        dumpTexture(hash, state, tile, width, height, tlut);
    }

    return hash;
}

// Queues an upload with no source bytes under the caller's hash, which shares one set with the
// other uploads.
void TextureManager::uploadEmpty(State*, TextureCache* textureCache, uint64_t creationFrame, uint16_t width,
                                 uint16_t height, uint64_t hash) {
    if ((textureCache == nullptr) || !uploadedHashes.insert(hash).second) {
        return;
    }

    textureCache->queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile(), false);
}

// Forgetting a hash lets the next upload under it be queued again; hashes not in the set are
// ignored.
void TextureManager::removeHashes(const std::vector<uint64_t>& hashes) {
    for (uint64_t hash : hashes) {
        uploadedHashes.erase(hash);
    }
}

} // namespace XELU
