/*
 * Keeps the replacement textures loaded from the mounted directories and finds which replacement
 * belongs to a texture. Loaded textures are keyed by a hash of directory index and path; pooled
 * ones are also reference counted, wait in an idle list while unreferenced, and are evicted from
 * its old end once the pool is over its limit. Eviction and clearing hand the textures to the
 * caller instead of deleting them. Nothing here locks, so callers must serialise access to a map.
 */
#include "xelu/textures/replacement_map.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "xelu/common/console.hpp"
#include "xelu/textures/texture.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace XELU {

// The map owns whatever is still in these two containers. The pool and the idle list point at the
// same loaded textures, so they are not walked, which would delete twice.
ReplacementMap::~ReplacementMap() {
    for (auto& [key, entry] : loadedTextures) {
        delete entry.texture;
    }
    for (auto& textures : lowMipCacheTextures) {
        for (auto& [path, lowMip] : textures) {
            delete lowMip.texture;
        }
    }
}

// Hashes the index as four low-byte-first bytes followed by the path: index 1 with "a.png" hashes
// 01 00 00 00 and then the five characters. The same path in two directories thus has two keys,
// and paths differing in case or separator do not match.
uint64_t ReplacementMap::hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) {
    std::vector<uint8_t> bytes(4 + relativePath.size());
    for (int i = 0; i < 4; i++) {
        bytes[i] = uint8_t(directoryIndex >> (8 * i));
    }
    std::memcpy(bytes.data() + 4, relativePath.data(), relativePath.size());
    return XXH3_64bits(bytes.data(), bytes.size());
}

Texture* ReplacementMap::getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const {
    const auto found = loadedTextures.find(hashFromRelativePath(directoryIndex, relativePath));
    return (found != loadedTextures.end()) ? found->second.texture : nullptr;
}

// A pooled texture starts with no references at the front of the idle list and adds to the cached
// size. One that is not pooled stays out of pooledEntries, so reference calls ignore it and evict
// passes it by.
void ReplacementMap::addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath,
                                      bool pooled) {
    MapEntry& entry = loadedTextures[hashFromRelativePath(directoryIndex, relativePath)];
    entry.directoryIndex = directoryIndex;
    entry.relativePath = relativePath;
    entry.texture = texture;
    entry.idleIterator = idleTextures.end();
    if (pooled) {
        idleTextures.push_front(texture);
        entry.idleIterator = idleTextures.begin();
        // The pool stores the address of the entry inside loadedTextures, so that container must
        // not move its elements.
        pooledEntries[texture] = &entry;
        poolCachedSize += texture->memorySize;
    }
}

void ReplacementMap::incrementReference(Texture* texture) {
    const auto found = pooledEntries.find(texture);
    if (found == pooledEntries.end()) {
        return;
    }

    MapEntry& entry = *found->second;
    // The first reference takes the texture off the idle list, out of reach of evict, and counts
    // it as used. The cached size does not change: it covers referenced and idle pooled textures
    // alike.
    if (entry.references == 0) {
        idleTextures.erase(entry.idleIterator);
        entry.idleIterator = idleTextures.end();
        poolUsedSize += texture->memorySize;
    }
    entry.references++;
}

void ReplacementMap::decrementReference(Texture* texture) {
    const auto found = pooledEntries.find(texture);
    // A release without a matching reference is ignored, so the count does not go below zero.
    if ((found == pooledEntries.end()) || (found->second->references <= 0)) {
        return;
    }

    MapEntry& entry = *found->second;
    entry.references--;
    if (entry.references == 0) {
        // Back at the front, so evict, which takes from the back, reaches the longest idle texture
        // first.
        idleTextures.push_front(texture);
        entry.idleIterator = idleTextures.begin();
        poolUsedSize -= std::min(poolUsedSize, texture->memorySize);
    }
}

// With a limit of 100, a cached size of 130 and idle textures of 20 each, two go: 110 is still
// over, 90 is not. Referenced textures stay even when the pool remains over its limit. The caller
// receives the pointers and must free them.
void ReplacementMap::evict(std::vector<Texture*>& evicted) {
    while ((poolCachedSize > poolMaxSize) && !idleTextures.empty()) {
        Texture* texture = idleTextures.back();
        evicted.push_back(texture);
        const auto found = pooledEntries.find(texture);
        if (found != pooledEntries.end()) {
            const MapEntry& entry = *found->second;
            if (entry.directoryIndex < requestedPaths.size()) {
                // Otherwise the path would stay marked as requested although its texture is gone.
                requestedPaths[entry.directoryIndex].erase(entry.relativePath);
            }
            // This destroys the element that entry refers to, so the next line erases by iterator
            // and does not read entry again.
            loadedTextures.erase(hashFromRelativePath(entry.directoryIndex, entry.relativePath));
            pooledEntries.erase(found);
        }
        idleTextures.pop_back();
        poolCachedSize -= std::min(poolCachedSize, texture->memorySize);
    }
}

// Hands over pooled, unpooled and low-mip textures alike and empties the directory tables. The
// database and poolMaxSize keep their values.
void ReplacementMap::clear(std::vector<Texture*>& evicted) {
    for (auto& [key, entry] : loadedTextures) {
        evicted.push_back(entry.texture);
    }
    for (auto& textures : lowMipCacheTextures) {
        for (auto& [path, lowMip] : textures) {
            evicted.push_back(lowMip.texture);
        }
    }

    loadedTextures.clear();
    pooledEntries.clear();
    idleTextures.clear();
    lowMipCacheTextures.clear();
    replacementDirectories.clear();
    usedHashVersions.clear();
    fileSystems.clear();
    resolvedPathMaps.clear();
    hashVersions.clear();
    requestedPaths.clear();
    waitingResolvedPaths.clear();
    databaseEditable = false;
    poolUsedSize = 0;
    poolCachedSize = 0;
}

void ReplacementMap::swap(ReplacementMap& other) noexcept {
    // Entries keep their addresses and idle positions through the exchange of
    // the containers, so the pool's pointers stay valid.
    std::swap(loadedTextures, other.loadedTextures);
    std::swap(pooledEntries, other.pooledEntries);
    std::swap(idleTextures, other.idleTextures);
    std::swap(usedHashVersions, other.usedHashVersions);
    std::swap(lowMipCacheTextures, other.lowMipCacheTextures);
    std::swap(fileSystems, other.fileSystems);
    std::swap(resolvedPathMaps, other.resolvedPathMaps);
    std::swap(hashVersions, other.hashVersions);
    std::swap(requestedPaths, other.requestedPaths);
    std::swap(waitingResolvedPaths, other.waitingResolvedPaths);
    std::swap(replacementDirectories, other.replacementDirectories);
    std::swap(poolUsedSize, other.poolUsedSize);
    std::swap(poolCachedSize, other.poolCachedSize);
    std::swap(poolMaxSize, other.poolMaxSize);
    std::swap(database, other.database);
    std::swap(databaseEditable, other.databaseEditable);
}

const ReplacementResolvedPath* resolveReplacementPath(const ReplacementMap& map, uint64_t textureHash, uint32_t width,
                                                      uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                                                      const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                                                      uint64_t replacementHash) {
    // One key per hash version, with the version as index; versions of 8 and above have no slot
    // and are skipped here and in the search.
    std::array<uint64_t, 8> keys = {};
    std::vector<uint8_t> padded;
    const uint8_t* tmem = bytesTMEM.data();
    if (decodeTMEM && (bytesTMEM.size() < TMEMBytes)) {
        // The hash reads all of TMEM; a short copy reads as zeros past its end.
        padded = bytesTMEM;
        padded.resize(TMEMBytes, 0);
        tmem = padded.data();
    }
    for (uint32_t version : map.usedHashVersions) {
        if (version >= keys.size()) {
            continue;
        }
        keys[version] = decodeTMEM ? TMEMHasher::hash(tmem, loadTile, uint16_t(width), uint16_t(height), tlut, version)
                                   : textureHash;
    }

    // The three lists are parallel by source but may differ in length; only sources present in all
    // of them are searched.
    const size_t sources =
        std::min({map.replacementDirectories.size(), map.resolvedPathMaps.size(), map.hashVersions.size()});
    // Later directories win over earlier ones. The decrement sits in the condition, so with 2
    // sources the body sees 1 and then 0 and the unsigned index does not wrap inside it.
    for (size_t source = sources; source-- > 0;) {
        if (!map.replacementDirectories[source].enabled) {
            continue;
        }
        const uint32_t version = map.hashVersions[source];
        if (version >= keys.size()) {
            continue;
        }
        const uint64_t key = keys[version];
        // For a decoded texture under version 7 the computed key must equal the texture's own
        // hash, or this source is passed over.
        if ((version == 7) && decodeTMEM && (key != textureHash)) {
            continue;
        }
        // A non-zero replacementHash narrows the search to sources whose key equals it; zero
        // accepts whichever source matches first.
        if ((replacementHash != 0) && (key != replacementHash)) {
            continue;
        }
        const auto found = map.resolvedPathMaps[source].find(key);
        if (found != map.resolvedPathMaps[source].end()) {
            // Points into the map's own table, so it must not be used after that table changes.
            return &found->second;
        }
    }

    return nullptr;
}

} // namespace XELU
