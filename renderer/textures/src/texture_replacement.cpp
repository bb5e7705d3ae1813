// The replacement work of the upload thread: activation changes, images from
// the stream threads, the resolution, loading and attachment of replacements.
// The thread holds replacementWorkMutex for all of it, so the sources,
// resolved paths and stream bookkeeping of the live map cannot change under it.
#include <cstdio>

#include "xelu/gpu/render_worker.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

// Lays the queued changes over the current flags in order, so the last change to a source wins.
// With flags {1, 1, 0}, the changes (1, false), (2, true), (5, true) give {1, 0, 1}, the last
// being dropped. If the map then reports false, the stream queue is left as it was.
void TextureCache::applyActivationChanges(const std::vector<std::pair<uint64_t, bool>>& changes,
                                          std::vector<ReplacementResolvedPath>& pending) {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    std::vector<bool> flags(map.replacementDirectories.size());
    for (size_t source = 0; source < flags.size(); source++) {
        flags[source] = map.replacementDirectories[source].enabled;
    }
    for (const auto& [source, enabled] : changes) {
        // A change queued for a mount that has been replaced since can name a
        // source that no longer exists: it is dropped.
        if (source < flags.size()) {
            flags[size_t(source)] = enabled;
        }
    }

    if (!textureMap.activateReplacementDirectories(flags, pending)) {
        return;
    }

    // Taken while textureMapMutex is held; code that needs both must lock them in this order, or
    // two threads could deadlock.
    std::lock_guard streamLock(streamDescQueueMutex);
    std::deque<StreamDescription> kept;
    for (StreamDescription& description : streamDescQueue) {
        const bool disabled = (description.directoryIndex < flags.size()) && !flags[description.directoryIndex];
        if (!description.preload && disabled) {
            // Without the erase the path would still count as requested, and
            // resolvePendingResolutions would not queue it again once the source is enabled.
            if (description.directoryIndex < map.requestedPaths.size()) {
                map.requestedPaths[description.directoryIndex].erase(description.relativePath);
            }
            continue;
        }
        // Preload requests stay even for a disabled source. The order is kept because the stream
        // threads take from the back.
        kept.push_back(std::move(description));
    }
    streamDescQueue = std::move(kept);
    map.evict(textureMap.retiredTextures);
    collectEvictedTextures();
}

// Works in two passes. The first, under textureMapMutex, gives the images to the map or deletes
// them, and a null texture then marks a result with nothing to show. The second moves the
// resolutions waiting for those paths to pending, where resolvePendingResolutions looks up the
// loaded image.
void TextureCache::enterStreamResults(std::vector<StreamResult>& results, std::vector<ReplacementResolvedPath>& pending,
                                      std::vector<vondo::RenderTextureBarrier>& directEndBarriers) {
    ReplacementMap& map = textureMap.replacementMap;
    const uint64_t generation = mountGeneration.load();
    {
        std::lock_guard lock(textureMapMutex);
        for (StreamResult& result : results) {
            // An image of an earlier mount belongs to no source of this one;
            // it was never shown, and its upload has finished.
            const bool stale =
                (result.mountGeneration != generation) || (result.directoryIndex >= map.replacementDirectories.size());
            if (!stale && (map.getFromRelativePath(result.directoryIndex, result.relativePath) != nullptr)) {
                // Loaded already (an image added while it streamed): keep one.
                delete result.texture;
                result.texture = nullptr;
                continue;
            }
            if (stale) {
                delete result.texture;
                result.texture = nullptr;
                continue;
            }
            // The map takes the image here, but result.texture stays set so that the second pass
            // can add its barrier.
            map.addLoadedTexture(result.texture, result.directoryIndex, result.relativePath, !result.preload);
            if (result.preload) {
                map.poolUsedSize += result.texture->memorySize;
                map.poolCachedSize += result.texture->memorySize;
            }
        }
    }

    for (const StreamResult& result : results) {
        if (result.texture != nullptr) {
            directEndBarriers.push_back({result.texture->texture.get(), vondo::RenderTextureLayout::SHADER_READ});
        }
        // Results whose texture was deleted come through here too. For a duplicate, the waiting
        // entries find the image already in the map; if none is found, resolvePendingResolutions
        // puts them back to wait.
        if (result.directoryIndex >= map.waitingResolvedPaths.size()) {
            continue;
        }
        auto& waiting = map.waitingResolvedPaths[result.directoryIndex];
        // Several hashes can wait for one path: if two uploads resolve to the same file, one
        // request is queued and its result releases both entries.
        const auto [first, last] = waiting.equal_range(result.relativePath);
        for (auto entry = first; entry != last; ++entry) {
            pending.push_back(entry->second);
        }
        waiting.erase(first, last);
    }
}

void TextureCache::resolveNewUpload(const TextureUpload& upload, std::vector<ReplacementResolvedPath>& pending) {
    const ReplacementMap& map = textureMap.replacementMap;
    if (map.replacementDirectories.empty()) {
        return;
    }
    const ReplacementResolvedPath* winner =
        resolveReplacementPath(map, upload.hash, uint32_t(upload.width), uint32_t(upload.height), upload.tlut,
                               upload.loadTile, upload.bytesTMEM, upload.decodeTMEM);
    if (winner != nullptr) {
        // Later steps address the texture by this hash, so it must be the upload's own, whatever
        // hash the stored entry has. The entry itself is left unchanged.
        ReplacementResolvedPath copy = *winner;
        copy.hash = upload.hash;
        pending.push_back(std::move(copy));
    }
}

// Takes one of three routes: an image already in the map is attached at once, a stream entry waits
// for a stream thread and may show a low-mip placeholder meanwhile, and the rest are loaded on
// this thread. Those uploads are recorded into the copy worker's command list, which is not
// submitted here. additions is emptied first, while directEndBarriers keeps what it already holds.
void TextureCache::resolvePendingResolutions(const std::vector<ReplacementResolvedPath>& pending,
                                             std::vector<ReplacementMapAddition>& additions,
                                             std::vector<vondo::RenderTextureBarrier>& directEndBarriers) {
    additions.clear();
    ReplacementMap& map = textureMap.replacementMap;
    std::vector<uint8_t> bytes;
    for (const ReplacementResolvedPath& resolution : pending) {
        const uint32_t source = resolution.directoryIndex;
        if ((source >= map.fileSystems.size()) || (map.fileSystems[source] == nullptr)) {
            continue;
        }

        Texture* loaded;
        bool pooled;
        {
            std::lock_guard lock(textureMapMutex);
            loaded = map.getFromRelativePath(source, resolution.relativePath);
            pooled = (loaded != nullptr) && (map.pooledEntries.count(loaded) != 0);
        }
        if (loaded != nullptr) {
            // A pooled image takes a reference for every slot that shows it,
            // whatever the entry's operation, so the pool never drops it then.
            additions.push_back({resolution.hash, loaded, resolution.shift, pooled, resolution.preserveOriginalAlpha});
            continue;
        }

        if (resolution.operation == ReplacementOperation::Stream) {
            Texture* placeholder = nullptr;
            auto& lowMips = map.lowMipCacheTextures[source];
            const auto lowMip = lowMips.find(resolution.relativePath);
            if (lowMip != lowMips.end()) {
                placeholder = lowMip->second.texture;
                // The flag limits the placeholder to one barrier, however many hashes show it.
                if (!lowMip->second.transitioned) {
                    directEndBarriers.push_back({placeholder->texture.get(), vondo::RenderTextureLayout::SHADER_READ});
                    lowMip->second.transitioned = true;
                }
            }

            // The insert succeeds for the first request of a path, so further hashes wait for the
            // same load instead of queueing another.
            if (map.requestedPaths[source].insert(resolution.relativePath).second) {
                {
                    std::lock_guard lock(streamDescQueueMutex);
                    streamDescQueue.push_back({source, resolution.relativePath, false, mountGeneration.load()});
                }
                // Idle waiters share this condition variable with the stream threads, so waking a
                // single thread could pick one that cannot take the request.
                streamDescQueueChanged.notify_all();
            }
            // A stream thread may finish before this line runs, but its result is entered later by
            // this same upload thread, so the entry is in place by then.
            map.waitingResolvedPaths[source].emplace(resolution.relativePath, resolution);
            if (placeholder != nullptr) {
                additions.push_back(
                    {resolution.hash, placeholder, resolution.shift, false, resolution.preserveOriginalAlpha});
            }
            continue;
        }

        // Preload or stall: the image is needed now.
        if (!map.fileSystems[source]->load(resolution.relativePath, bytes)) {
            continue;
        }
        // The staging buffer must outlive the recorded copy, so the cache keeps it rather than a
        // local variable.
        std::unique_ptr<vondo::RenderBuffer>& staging = replacementUploadBuffers.emplace_back();
        std::unique_ptr<Texture> texture;
        try {
            texture = loadTextureFromBytes(copyWorker->device, copyWorker->commandList.get(), bytes, staging);
        } catch (const std::exception&) {
            texture = nullptr;
        }
        if (texture == nullptr) {
            fprintf(stderr, "Cannot decode replacement texture: %s\n", resolution.relativePath.c_str());
            continue;
        }

        Texture* created = texture.release();
        {
            std::lock_guard lock(textureMapMutex);
            // Once the image is entered, a later pending entry with the same path finds it loaded,
            // so the file is not read twice.
            map.addLoadedTexture(created, source, resolution.relativePath, true);
        }
        directEndBarriers.push_back({created->texture.get(), vondo::RenderTextureLayout::SHADER_READ});
        // Entered into the pool; the slot holds a reference even for a preload
        // entry, so it stays alive while shown.
        additions.push_back({resolution.hash, created, resolution.shift, true, resolution.preserveOriginalAlpha});
    }
}

void TextureCache::attachReplacements(const std::vector<ReplacementMapAddition>& additions) {
    for (const ReplacementMapAddition& addition : additions) {
        textureMap.replace(addition.hash, addition.texture, addition.shift == ReplacementShift::Half, addition.pooled,
                           addition.preserveOriginalAlpha);
    }
    // Runs after the loop, when the slots of pooled images already hold their references; evicting
    // earlier could drop an image about to be shown.
    textureMap.replacementMap.evict(textureMap.retiredTextures);
}

} // namespace XELU
