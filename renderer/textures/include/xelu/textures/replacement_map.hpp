#pragma once

// The texture packs mounted at one time: the sources with their file systems
// and resolved image paths, the replacement images loaded from them and the
// byte-budgeted pool those images live in.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xelu/textures/file_system.hpp"
#include "xelu/textures/load_tile.hpp"
#include "xelu/textures/low_mip_cache.hpp"
#include "xelu/textures/replacement_database.hpp"
#include "xelu/textures/replacement_resolved_path.hpp"

namespace XELU {

struct Texture;

// One texture-pack source: a pack folder or a zipped pack file.
struct ReplacementDirectory {
    std::filesystem::path sourcePath;
    // Folder inside a zipped pack that acts as its root; empty for the root.
    std::string zipBasePath;
    bool enabled = true;
};

// A plain value without a lock: the cache's texture-map lock guards it. It
// owns the textures of `loadedTextures` and `lowMipCacheTextures`.
struct ReplacementMap {
    // One loaded replacement image.
    struct MapEntry {
        uint32_t directoryIndex = 0;
        std::string relativePath;
        Texture* texture = nullptr;
        // Cache slots showing the texture (pooled textures only).
        int32_t references = 0;
        // Position in `idleTextures`; its end while referenced.
        std::list<Texture*>::iterator idleIterator;
    };

    // Every loaded image, by relative-path key.
    std::unordered_map<uint64_t, MapEntry> loadedTextures;
    // The loaded images that belong to the pool; pinned images are absent.
    std::unordered_map<Texture*, MapEntry*> pooledEntries;
    // Pooled textures without references, most recently released first.
    std::list<Texture*> idleTextures;
    // The distinct hash versions of all sources, ascending.
    std::vector<uint32_t> usedHashVersions;
    // Per source: placeholders from its low-mip cache, by relative path.
    std::vector<std::unordered_map<std::string, LowMipCacheTexture>> lowMipCacheTextures;
    // Per source: its read-only file system.
    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    // Per source: the images its database resolved, by texture key.
    std::vector<std::unordered_map<uint64_t, ReplacementResolvedPath>> resolvedPathMaps;
    // Per source: the hash version of its database.
    std::vector<uint32_t> hashVersions;
    // Per source: relative paths requested for loading or loaded.
    std::vector<std::unordered_set<std::string>> requestedPaths;
    // Per source: resolutions waiting until their image finishes streaming.
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> waitingResolvedPaths;
    // The sources in load order; their flags are the live activation state.
    std::vector<ReplacementDirectory> replacementDirectories;
    // Pinned textures and placeholders, and referenced pooled textures.
    uint64_t poolUsedSize = 0;
    // Every texture the map holds.
    uint64_t poolCachedSize = 0;
    uint64_t poolMaxSize = 0;
    // The database of the only source, kept for editing; default otherwise.
    ReplacementDatabase database;
    // True only while exactly one source is mounted and it is a plain folder.
    bool databaseEditable = false;

    ReplacementMap() = default;
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;
    // Moving exchanges with an empty map, so the moved-from map owns nothing.
    ReplacementMap(ReplacementMap&& other) noexcept { swap(other); }
    ReplacementMap& operator=(ReplacementMap&& other) noexcept {
        swap(other);
        return *this;
    }

    // XXH3-64 of the index (4 bytes, little-endian) followed by the path.
    static uint64_t hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath);
    // The loaded texture of that image, or null.
    Texture* getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const;
    // Records a loaded image; a pooled one enters the pool idle. The caller
    // accounts for a pinned one's size.
    void addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath, bool pooled);
    // One more, or one fewer, cache slot shows this pooled texture. A texture
    // outside the pool (pinned) is left alone.
    void incrementReference(Texture* texture);
    void decrementReference(Texture* texture);
    // Drops idle pooled textures, least recently released first, while the
    // pool is over its limit; they are appended to `evicted` for the caller
    // to retire.
    void evict(std::vector<Texture*>& evicted);
    // Empties the map except `database` and `poolMaxSize`; every texture goes
    // to `evicted`.
    void clear(std::vector<Texture*>& evicted);
    void swap(ReplacementMap& other) noexcept;

    // Writes the editable database's text to the stream; false when the
    // stream fails or the text cannot be formed.
    bool saveDatabase(std::ostream& stream) const;
    // Drops the auto-path records whose hash found no image in the first
    // source; explicit-path records stay.
    void removeUnusedEntriesFromDatabase();
};

// The winning pack image of one cache texture, sources from the last to the
// first, enabled ones only; null when none has it. With a non-zero
// `replacementHash` only sources whose candidate key equals it take part.
const ReplacementResolvedPath* resolveReplacementPath(const ReplacementMap& map, uint64_t textureHash, uint32_t width,
                                                      uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                                                      const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                                                      uint64_t replacementHash = 0);

} // namespace XELU
