#pragma once

// The texture packs mounted at one time. The texture cache reads the sources,
// their activation flags, hash versions and resolved paths, and the pool
// figures; mounting, loading and the pool itself come with the pack runtime.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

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

// A plain value without a lock: the cache's texture-map lock guards it.
struct ReplacementMap {
    // The distinct hash versions of all sources, ascending.
    std::vector<uint32_t> usedHashVersions;
    // Per source: the images its database resolved, by texture key.
    std::vector<std::unordered_map<uint64_t, ReplacementResolvedPath>> resolvedPathMaps;
    // Per source: the hash version of its database.
    std::vector<uint32_t> hashVersions;
    // The sources in load order; their flags are the live activation state.
    std::vector<ReplacementDirectory> replacementDirectories;
    uint64_t poolUsedSize = 0;
    uint64_t poolCachedSize = 0;
    uint64_t poolMaxSize = 0;
    // The database of the only source, kept for editing; default otherwise.
    ReplacementDatabase database;
    // True only while exactly one source is mounted and it is a plain folder.
    bool databaseEditable = false;

    // One more, or one fewer, cache slot shows this pooled texture.
    void incrementReference(Texture *texture);
    void decrementReference(Texture *texture);

    // Writes the editable database's text to the stream; false when the
    // stream fails or the text cannot be formed.
    bool saveDatabase(std::ostream &stream) const;
    // Drops the auto-path records whose hash found no image in the first
    // source; explicit-path records stay.
    void removeUnusedEntriesFromDatabase();
};

} // namespace XELU
