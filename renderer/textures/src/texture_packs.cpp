// Mounting and unmounting texture packs, their activation, the re-resolution
// of the cache's textures and the editing of a single mounted pack folder.
#include <cstdio>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "xelu/gpu/render_worker.hpp"
#include "xelu/textures/file_system_directory.hpp"
#include "xelu/textures/file_system_zip.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace fs = std::filesystem;

namespace {

// The bytes of a file at the pack's root; false when it is missing or empty.
bool readPackFile(const FileSystem& fileSystem, const char* name, std::vector<uint8_t>& bytes) {
    // The caller reuses one buffer for several files, so bytes of the previous one must not
    // remain.
    bytes.clear();
    return (fileSystem.getSize(name) > 0) && fileSystem.load(name, bytes);
}

} // namespace

// Empties the queues that refer to the outgoing set of packs. Queued paths and activations name a
// directory by its index, which may mean another pack after a mount.
void TextureCache::dropStaleReplacementWork() {
    std::lock_guard lock(uploadQueueMutex);
    resolvedPathQueue.clear();
    directoryActivationQueue.clear();
    for (StreamResult& result : streamResultQueue) {
        // Finished on the GPU and never shown.
        delete result.texture;
    }
    streamResultQueue.clear();
}

// Builds the new set in a local map first, so any failure returns false with the mounted packs
// still in place. Only after that are the workers drained, the maps swapped and the cached
// textures resolved again.
bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
    ReplacementMap next;
    next.replacementDirectories = directories;

    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    std::vector<std::unordered_map<uint64_t, ReplacementResolvedPath>> resolvedPathMaps;
    std::vector<uint32_t> hashVersions;
    std::vector<std::unordered_set<std::string>> requestedPaths;
    for (const ReplacementDirectory& directory : directories) {
        std::error_code error;
        std::unique_ptr<FileSystem> fileSystem;
        // The error_code overloads do not throw, so a missing or unreadable path ends in the last
        // branch and fails the mount.
        if (fs::is_regular_file(directory.sourcePath, error)) {
            fileSystem = FileSystemZip::create(directory.sourcePath, directory.zipBasePath);
            if (fileSystem == nullptr) {
                fprintf(stderr, "Failed to load file system as a pack for replacements.\n");
                return false;
            }
        } else if (fs::is_directory(directory.sourcePath, error)) {
            if (!fs::is_directory(directory.sourcePath, error)) {
                fprintf(stderr, "Failed to load file system as a directory for replacements.\n");
                return false;
            }
            fileSystem = std::make_unique<FileSystemDirectory>(directory.sourcePath);
            // Editing needs exactly one pack and that pack must be a folder. The setters below
            // rely on this when they use only the front entry of the per-directory arrays.
            if (directories.size() == 1) {
                next.databaseEditable = true;
            }
        } else {
            fprintf(stderr, "Failed to identify what type of filesystem the path is.\n");
            return false;
        }

        // These four arrays share the directory index, so each pack adds one element to every one
        // of them, even if it turns out to have no database.
        fileSystems.push_back(std::move(fileSystem));
        resolvedPathMaps.emplace_back();
        hashVersions.push_back(0);
        requestedPaths.emplace_back();
    }

    next.lowMipCacheTextures.resize(directories.size());
    std::set<uint32_t> versions;
    uint64_t lowMipBytes = 0;
    std::vector<std::unique_ptr<vondo::RenderBuffer>> stagingBuffers;
    bool result = true;
    vondo::RenderCommandList* loaderList = loaderWorker->commandList.get();
    loaderList->begin();
    std::vector<uint8_t> bytes;
    // The test runs before the decrement, so two packs are visited as 1 then 0, and an empty list
    // skips the loop without wrapping the unsigned index.
    for (size_t source = directories.size(); source-- > 0;) {
        const FileSystem& fileSystem = *fileSystems[source];
        // A pack without a database file is accepted and keeps hash version 0 with no resolved
        // paths.
        if (readPackFile(fileSystem, ReplacementDatabaseFilename, bytes)) {
            ReplacementDatabase database;
            bool parsed = true;
            try {
                // The flags ask for exceptions on malformed input and reject comments in the file.
                // A failure is noted and the loop goes on, so problems in the other packs are
                // printed too.
                const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
                from_json(json, database);
            } catch (const nlohmann::json::exception& exception) {
                fprintf(stderr, "JSON parsing error: %s\n", exception.what());
                result = false;
                parsed = false;
            }

            if (parsed) {
                const uint32_t version = database.configuration.hashVersion;
                // Versions 0 to 7 are accepted; 8 and above fail the mount.
                if (version >= 8) {
                    fprintf(stderr, "Unsupported replacement hash version: %u.\n", version);
                    result = false;
                } else {
                    // Fills the pack's path map and collects the paths that are queued for
                    // streaming once the new map is live.
                    database.resolvePaths(fileSystem, uint32_t(source), resolvedPathMaps[source], false, nullptr,
                                          &requestedPaths[source]);
                    hashVersions[source] = version;
                    versions.insert(version);
                    // The database is moved away last, because resolving the paths and reading the
                    // version still need it.
                    if (next.databaseEditable) {
                        next.database = std::move(database);
                    }
                }
            }
        }

        if (readPackFile(fileSystem, ReplacementLowMipCacheFilename, bytes)) {
            // The staging buffers are kept outside the loop because the copies recorded from them
            // run only after it, in a single submission.
            std::unique_ptr<vondo::RenderBuffer>& staging = stagingBuffers.emplace_back();
            if (!setLowMipCache(copyWorker->device, loaderList, bytes.data(), bytes.size(), staging,
                                next.lowMipCacheTextures[source], lowMipBytes)) {
                fprintf(stderr, "Failed to load low mip cache.\n");
                result = false;
            }
        }
    }
    loaderList->end();
    // The list is closed in any case but submitted only if low mip data was recorded. The wait
    // also comes before the failure return, so no staging buffer is freed while the GPU may still
    // read it.
    if (lowMipBytes != 0) {
        loaderWorker->execute();
        loaderWorker->wait();
        next.poolUsedSize += lowMipBytes;
        next.poolCachedSize += lowMipBytes;
    }

    if (!result) {
        stagingBuffers.clear();
        return false;
    }

    // The set drops duplicates and sorts: packs with versions 5, 3 and 5 give 3, 5.
    next.usedHashVersions.assign(versions.begin(), versions.end());
    stagingBuffers.clear();
    next.fileSystems = std::move(fileSystems);
    next.resolvedPathMaps = std::move(resolvedPathMaps);
    next.hashVersions = std::move(hashVersions);
    next.requestedPaths = std::move(requestedPaths);
    next.waitingResolvedPaths.resize(directories.size());

    // Finished streams feed the upload thread, so it is waited for again once the stream threads
    // are done. No mutex is held yet, which lets a worker that needs one finish.
    waitForUploadThreadIdle();
    waitForAllStreamThreads(true);
    waitForUploadThreadIdle();
    resetStreamPerformanceCounters();

    {
        // With the upload thread kept out of its replacement work and no
        // stream thread reading, nothing can use the old sources any more.
        std::lock_guard work(replacementWorkMutex);
        // Streams may have been queued between the first waits and taking the lock, so they are
        // drained once more.
        waitForAllStreamThreads(true);
        bool queued = false;
        {
            std::lock_guard lock(textureMapMutex);
            ReplacementMap& live = textureMap.replacementMap;
            // The pool limit belongs to the running cache and not to the packs, so it has to
            // survive the swap.
            next.poolMaxSize = live.poolMaxSize;
            // Slots must give their references back while the old map still knows its images; only
            // then can it be cleared and swapped.
            textureMap.clearReplacements();
            live.clear(textureMap.retiredTextures);
            live.swap(next);
            // Raised before new work is queued, so that the descriptors below carry the new number
            // and can be told from those of the previous mount.
            mountGeneration++;
            dropStaleReplacementWork();
            collectEvictedTextures();

            std::lock_guard streamLock(streamDescQueueMutex);
            const uint64_t generation = mountGeneration.load();
            for (size_t source = 0; source < live.requestedPaths.size(); source++) {
                for (const std::string& path : live.requestedPaths[source]) {
                    streamDescQueue.push_back({uint32_t(source), path, true, generation});
                    queued = true;
                }
            }
        }
        // The wait runs with the queue and texture map locks released, since the stream threads
        // need the queue to take their descriptors. It comes before the reload so that the
        // requested images have been handled by then.
        if (queued) {
            streamDescQueueChanged.notify_all();
            waitForAllStreamThreads(false);
        }
    }

    {
        std::lock_guard lock(textureMapMutex);
        // Textures already in the cache lost their replacements above, so each one is matched
        // against the new packs.
        reloadReplacements(true);
    }
    return true;
}

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacementDirectories({directory});
}

// Drains the workers in the same order as a mount, then empties the replacement map without
// putting a new one in. The cached game textures stay and are shown again.
void TextureCache::clearReplacementDirectories() {
    waitForUploadThreadIdle();
    waitForAllStreamThreads(true);
    waitForUploadThreadIdle();
    resetStreamPerformanceCounters();

    // The lock order in these methods is replacementWorkMutex, textureMapMutex, then a queue
    // mutex. Taking them in another order risks a deadlock.
    std::lock_guard work(replacementWorkMutex);
    waitForAllStreamThreads(true);
    std::lock_guard lock(textureMapMutex);
    textureMap.clearReplacements();
    textureMap.replacementMap.clear(textureMap.retiredTextures);
    mountGeneration++;
    dropStaleReplacementWork();
    collectEvictedTextures();
}

// Only queues the change, so true means that the directory is mounted and not that the switch has
// happened. An unknown path returns false.
bool TextureCache::queueReplacementDirectoryEnabled(const std::filesystem::path& path, bool enabled) {
    std::lock_guard lock(textureMapMutex);
    const std::vector<ReplacementDirectory>& sources = textureMap.replacementMap.replacementDirectories;
    for (size_t source = 0; source < sources.size(); source++) {
        // Paths compare by spelling, so the caller must pass the path in the form used for
        // mounting.
        if (sources[source].sourcePath != path) {
            continue;
        }

        {
            std::lock_guard queueLock(uploadQueueMutex);
            bool found = false;
            // Each directory has at most one queued change: on, off, on leaves a single entry set
            // to on.
            for (auto& change : directoryActivationQueue) {
                if (change.first == source) {
                    change.second = enabled;
                    found = true;
                }
            }
            if (!found) {
                directoryActivationQueue.emplace_back(source, enabled);
            }
        }
        uploadQueueChanged.notify_all();
        return true;
    }

    return false;
}

// The caller must hold textureMapMutex, because the slots are read here without taking it. With
// clearQueued false, the new paths go behind those already waiting.
void TextureCache::reloadReplacements(bool clearQueued, uint64_t replacementHash) {
    {
        std::lock_guard lock(uploadQueueMutex);
        if (clearQueued) {
            resolvedPathQueue.clear();
        }
        for (size_t slot = 0; slot < textureMap.textures.size(); slot++) {
            const Texture* texture = textureMap.textures[slot];
            // Evicted slots stay in the array as nullptr until they are reused.
            if (texture == nullptr) {
                continue;
            }
            addResolvedPaths(textureMap.hashes[slot], texture->width, texture->height, texture->tlut, texture->loadTile,
                             texture->bytesTMEM, texture->decodeTMEM, resolvedPathQueue, replacementHash);
        }
    }
    uploadQueueChanged.notify_all();
}

// Appends at most one path, the winner among the mounted packs, or nothing if none matches. The
// entry is a copy because the queue is read after the map may have changed, and it carries the
// texture's own hash.
void TextureCache::addResolvedPaths(uint64_t textureHash, uint32_t width, uint32_t height, uint32_t tlut,
                                    const LoadTile& loadTile, const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                                    std::vector<ReplacementResolvedPath>& resolvedPaths, uint64_t replacementHash) {
    const ReplacementResolvedPath* winner = resolveReplacementPath(
        textureMap.replacementMap, textureHash, width, height, tlut, loadTile, bytesTMEM, decodeTMEM, replacementHash);
    if (winner != nullptr) {
        ReplacementResolvedPath copy = *winner;
        copy.hash = textureHash;
        resolvedPaths.push_back(std::move(copy));
    }
}

// Does nothing unless a single folder is mounted. The new default has to be stored before
// resolveShifts() updates the path map, and the textures are queued last so that they pick up the
// result.
void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    std::lock_guard work(replacementWorkMutex);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.databaseEditable || map.resolvedPathMaps.empty()) {
        return;
    }
    map.database.configuration.defaultShift = shift;
    map.database.resolveShifts(map.resolvedPathMaps.front());
    reloadReplacements(false);
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    std::lock_guard work(replacementWorkMutex);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.databaseEditable || map.resolvedPathMaps.empty()) {
        return;
    }
    map.database.configuration.defaultOperation = operation;
    map.database.resolveOperations(map.resolvedPathMaps.front());
    // Paths queued earlier are kept, since this change does not make them void.
    reloadReplacements(false);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    std::lock_guard work(replacementWorkMutex);
    std::lock_guard lock(textureMapMutex);
    if (!textureMap.replacementMap.databaseEditable) {
        return;
    }
    ReplacementTexture record = textureMap.replacementMap.database.getReplacement(hash);
    // A record without a hash means the database has no entry for this texture, so there is
    // nothing to edit.
    if (record.hashes.xelu.empty()) {
        return;
    }
    record.shift = shift;
    setReplacementTextureOperationOrShift(*this, hash, std::move(record));
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    std::lock_guard work(replacementWorkMutex);
    std::lock_guard lock(textureMapMutex);
    if (!textureMap.replacementMap.databaseEditable) {
        return;
    }
    ReplacementTexture record = textureMap.replacementMap.database.getReplacement(hash);
    if (record.hashes.xelu.empty()) {
        return;
    }
    // Only this field changes in the copy; the shift, path and alpha setting go back into the
    // database as they were.
    record.operation = operation;
    setReplacementTextureOperationOrShift(*this, hash, std::move(record));
}

// Stores an edited record and brings the resolved entry in line with it. Callers hold
// replacementWorkMutex and textureMapMutex. The database keeps the edit even if the hash has no
// resolved entry, but then nothing is reloaded.
void setReplacementTextureOperationOrShift(TextureCache& textureCache, uint64_t hash, ReplacementTexture texture) {
    ReplacementMap& map = textureCache.textureMap.replacementMap;
    map.database.addReplacement(texture);
    if (map.resolvedPathMaps.empty()) {
        return;
    }
    const auto found = map.resolvedPathMaps.front().find(hash);
    if (found == map.resolvedPathMaps.front().end()) {
        return;
    }
    ReplacementResolvedPath& entry = found->second;
    // The entry keeps both the value as recorded and the value it resolves to, so the recorded
    // choice is not lost when a default is applied.
    entry.recordOperation = texture.operation;
    entry.recordShift = texture.shift;
    entry.preserveOriginalAlpha = texture.preserveOriginalAlpha;
    entry.operation = map.database.resolveOperation(entry.relativePath, texture.operation);
    entry.shift = map.database.resolveShift(entry.relativePath, texture.shift);
    textureCache.reloadReplacements(false, hash);
}

// Assigns an image from the mounted folder to a texture hash. The file is read and decoded before
// the database is touched, so a failure leaves the pack's records unchanged.
bool TextureCache::addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    waitForUploadThreadIdle();
    waitForAllStreamThreads(false);
    waitForUploadThreadIdle();

    std::lock_guard work(replacementWorkMutex);
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.databaseEditable || map.fileSystems.empty()) {
        return false;
    }

    // Pack paths use forward slashes: the image is read under the same
    // normalised path that the database and the map then store.
    const std::string path = FileSystem::toForwardSlashes(relativePath);
    std::vector<uint8_t> bytes;
    if (!map.fileSystems.front()->load(path, bytes)) {
        return false;
    }
    // An image that is already loaded is reused, which avoids a second copy on the GPU.
    Texture* texture = map.getFromRelativePath(0, path);
    const bool created = (texture == nullptr);
    if (created) {
        std::unique_ptr<vondo::RenderBuffer> staging;
        vondo::RenderCommandList* list = loaderWorker->commandList.get();
        list->begin();
        std::unique_ptr<Texture> loaded;
        try {
            loaded = loadTextureFromBytes(copyWorker->device, list, bytes, staging);
        } catch (const std::exception&) {
            loaded = nullptr;
        }
        // Closed before the failure check, so the shared list is not left open when decoding
        // fails.
        list->end();
        if (loaded == nullptr) {
            return false;
        }
        loaderWorker->execute();
        loaderWorker->wait();
        // From here a raw pointer is passed on through the result queue;
        // dropStaleReplacementWork() deletes it if it is still there at the next mount.
        texture = loaded.release();
    }

    ReplacementTexture record;
    // The database record leaves the extension out, while the resolved entry keeps the full path
    // that the file system and image lookups take.
    record.path = ReplacementDatabase::removeKnownExtension(path);
    record.hashes.xelu = ReplacementDatabase::hashToString(hash);
    record.operation = ReplacementOperation::Auto;
    record.shift = shift;
    record.preserveOriginalAlpha = false;
    map.database.addReplacement(record);

    ReplacementResolvedPath resolved;
    resolved.directoryIndex = 0;
    resolved.hash = hash;
    resolved.relativePath = path;
    resolved.operation = map.database.resolveOperation(path, ReplacementOperation::Auto);
    resolved.recordOperation = ReplacementOperation::Auto;
    resolved.shift = map.database.resolveShift(path, shift);
    resolved.recordShift = shift;
    resolved.preserveOriginalAlpha = false;
    // Assignment overwrites an earlier entry, so adding a second image for the same hash redirects
    // it.
    map.resolvedPathMaps.front()[hash] = resolved;

    {
        std::lock_guard queueLock(uploadQueueMutex);
        if (created) {
            // A new image takes the route of a streamed one: the finished result and the entry
            // waiting for its path are both stored before the upload thread is woken.
            streamResultQueue.push_back({texture, 0, path, false, mountGeneration.load()});
            map.waitingResolvedPaths.front().emplace(path, resolved);
        } else {
            resolvedPathQueue.push_back(resolved);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

} // namespace XELU
