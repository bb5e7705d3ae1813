// The replacement queries of the display-list side, apart from the rest of
// the cache: test programs of other layers answer them from tables of their
// own, and must be able to link the cache's other parts without them.
#include <algorithm>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "xelu/textures/texture_cache.hpp"

namespace XELU {

bool TextureCache::hasReplacement(uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& map = textureMap.replacementMap;
    for (size_t source = 0; source < map.replacementDirectories.size(); source++) {
        if (map.replacementDirectories[source].enabled && (source < map.resolvedPathMaps.size()) &&
            (map.resolvedPathMaps[source].count(hash) != 0)) {
            return true;
        }
    }

    return false;
}

uint64_t TextureCache::replacementTextureHash(uint64_t hash, const LoadTile& loadTile) {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& map = textureMap.replacementMap;
    if (std::find(map.usedHashVersions.begin(), map.usedHashVersions.end(), 7u) == map.usedHashVersions.end()) {
        return hash;
    }

    uint8_t record[12];
    for (int i = 0; i < 8; i++) {
        record[i] = uint8_t(hash >> (8 * i));
    }
    record[8] = uint8_t(loadTile.uls);
    record[9] = uint8_t(loadTile.uls >> 8);
    record[10] = uint8_t(loadTile.ult);
    record[11] = uint8_t(loadTile.ult >> 8);
    const uint64_t key = XXH3_64bits(record, sizeof(record));
    for (size_t source = 0; source < map.replacementDirectories.size(); source++) {
        if (map.replacementDirectories[source].enabled && (source < map.hashVersions.size()) &&
            (map.hashVersions[source] == 7) && (source < map.resolvedPathMaps.size()) &&
            (map.resolvedPathMaps[source].count(key) != 0)) {
            return key;
        }
    }

    return hash;
}

} // namespace XELU
