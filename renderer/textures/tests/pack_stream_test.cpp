// The stream threads and the upload thread's replacement work with their
// neighbours running at once.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cache_fixture.hpp"
#include "pack_test_support.hpp"
#include "xelu/textures/file_system_directory.hpp"

using XELU::LoadTile;
using XELU::TextureCache;
using namespace packs_test;

namespace {

void png(const fs::path& path, int size, int red) {
    writeBytes(path, solidPng(uint32_t(size), uint32_t(size), uint8_t(red), 0, 0));
}

// A pack folder whose reads of "bad" images throw.
class ThrowingFileSystem : public XELU::FileSystemDirectory {
public:
    using FileSystemDirectory::FileSystemDirectory;
    uint64_t getSize(const std::string& path) const override {
        // Matches only at the start of the path: "bad.png" throws, while "sub/bad.png" would not.
        // Other paths, "missing.png" included, get the directory's own answer.
        if (path.rfind("bad", 0) == 0) {
            throw std::runtime_error("the disk went away");
        }
        return FileSystemDirectory::getSize(path);
    }
};

class PackStream : public xelu_test::TextureCacheTest {
protected:
    // Sources installed by hand: the stream threads read only file systems.
    void install(std::unique_ptr<XELU::FileSystem> fileSystem) {
        // The work mutex is taken before the map mutex. Code that holds both must keep this order,
        // or it can deadlock against this.
        std::lock_guard work(cache->replacementWorkMutex);
        std::lock_guard lock(cache->textureMapMutex);
        auto& map = cache->textureMap.replacementMap;
        // These lists run parallel and the index is the source number, so each gets exactly one
        // element here. With nothing mounted before, the pack becomes source 0, the number that
        // request() and loaded() use.
        map.replacementDirectories.push_back({dir.path(), "", true});
        map.fileSystems.push_back(std::move(fileSystem));
        map.resolvedPathMaps.emplace_back();
        map.hashVersions.push_back(0);
        map.requestedPaths.emplace_back();
        map.waitingResolvedPaths.emplace_back();
        map.lowMipCacheTextures.emplace_back();
    }

    void request(const std::vector<std::string>& paths, uint64_t generation) {
        {
            // The whole batch is queued under one lock, and the lock is dropped before the notify
            // so that a woken thread does not block on it at once.
            std::lock_guard lock(cache->streamDescQueueMutex);
            for (const std::string& path : paths) {
                cache->streamDescQueue.push_back({0, path, true, generation});
            }
        }
        cache->streamDescQueueChanged.notify_all();
    }

    bool loaded(const std::string& path) {
        std::lock_guard lock(cache->textureMapMutex);
        return cache->textureMap.replacementMap.getFromRelativePath(0, path) != nullptr;
    }

    TempDir dir;
};

TEST_F(PackStream, AFailingImageEndsNeitherTheThreadNorTheWait) {
    png(dir / "good1.png", 4, 1);
    png(dir / "good2.png", 4, 2);
    png(dir / "bad.png", 4, 3);
    install(std::make_unique<ThrowingFileSystem>(dir.path()));
    // install() leaves the mount generation alone, so both batches carry the current one and count
    // as requests for this pack.
    const uint64_t generation = cache->mountGeneration;

    ::testing::internal::CaptureStderr();
    request({"good1.png", "bad.png", "missing.png", ""}, generation);
    cache->drainReplacementStreams();
    // The second batch shows that the first one's failures did not end the streaming: good2.png
    // can only load if a thread is still taking requests after bad.png threw.
    request({"bad.png", "good2.png"}, generation);
    cache->drainReplacementStreams();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bad.png"), std::string::npos) << log;
    EXPECT_TRUE(loaded("good1.png"));
    EXPECT_TRUE(loaded("good2.png"));
    EXPECT_FALSE(loaded("bad.png"));
    std::lock_guard lock(cache->streamDescQueueMutex);
    // A thread that threw without leaving the busy count would keep it above zero here.
    EXPECT_EQ(cache->activeStreamThreads, 0);
}

// Both folders hold an a.png and each is mounted as source 0, so source and path cannot tell an
// old request from a new one. Only the generation differs.
TEST_F(PackStream, ARequestOfAnUnmountedPackIsNeverRead) {
    png(dir / "old/a.png", 4, 1);
    png(dir / "new/a.png", 4, 2);
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "old", "", true}));
    const uint64_t mounted = cache->mountGeneration;
    ASSERT_TRUE(cache->loadReplacementDirectory({dir / "new", "", true}));

    // Made before the remount: source 0 is another pack now.
    request({"a.png"}, mounted);
    cache->drainReplacementStreams();
    EXPECT_FALSE(loaded("a.png"));
    cache->clearReplacementDirectories();
    // Now there is no source 0 at all, so the stale request must be dropped before its source
    // number is used as an index.
    request({"a.png"}, mounted);
    cache->waitForAllStreamThreads(false);
    cache->waitForUploadThreadIdle();
    EXPECT_EQ(cache->getAverageStreamLoadTime(), 0u);
    std::lock_guard lock(cache->uploadQueueMutex);
    EXPECT_TRUE(cache->streamResultQueue.empty());
}

TEST_F(PackStream, StreamingTogglingAndRemountingWhileTheGameUploads) {
    // Twelve streamed images in one pack, preloaded ones in another.
    std::string entries;
    for (int i = 0; i < 12; i++) {
        png(dir / ("a/s" + std::to_string(i) + ".png"), 4 + i, i);
        entries += std::string(i ? ", " : "") + "{\"hashes\": {\"xelu\": \"" +
                   XELU::ReplacementDatabase::hashToString(uint64_t(0x100 + i)) + "\"}, \"path\": \"s" +
                   std::to_string(i) + "\", \"operation\": \"stream\"}";
    }
    writeText(dir / "a/xelu.json", "{\"textures\": [" + entries + "]}");
    png(dir / "b/p.png", 2, 9);
    writeText(dir / "b/xelu.json", "{\"textures\": [{\"hashes\": {\"xelu\": \"0000000000000100\"}, \"path\": \"p\", "
                                   "\"operation\": \"preload\"}]}");
    const std::vector<XELU::ReplacementDirectory> packs = {{dir / "a", "", true}, {dir / "b", "", true}};
    ASSERT_TRUE(cache->loadReplacementDirectories(packs));
    // The twelve images are 4 to 15 pixels square. At four bytes a pixel they need 4904 bytes
    // together, so the pool cannot keep them all and has to evict while streaming.
    cache->setReplacementPoolMaxSize(512);

    std::atomic<bool> done{false};
    std::thread displayList([&] {
        std::vector<uint8_t> tmem(4096, 7);
        std::vector<uint64_t> evicted;
        for (uint64_t workload = 1; workload <= 30; workload++) {
            for (uint64_t i = 0; i < 12; i++) {
                // For a third of the images, a different third each workload, the replacement
                // lookup runs against the host thread's remounts. In workload 1 these are images
                // 2, 5, 8 and 11.
                if (((workload + i) % 3 == 0) && !cache->hasReplacement(0x100 + i)) {
                    continue;
                }
                // Every fifth workload uses keys that neither pack lists, such as 0x5100 for image
                // 0 in workload 5. They force new uploads and are not used again, which leaves
                // slots for evict() to reclaim.
                const uint64_t hash = 0x100 + i + ((workload % 5 == 0) ? 0x1000 * workload : 0);
                uint32_t slot = 0;
                if (!cache->useTexture(hash, workload, slot)) {
                    cache->queueGPUUploadTMEM(hash, workload, tmem.data(), 4096, 4, 4, 0, LoadTile{}, false);
                }
            }
            cache->waitForGPUUploads();
            cache->evict(workload, evicted);
        }
        done = true;
    });
    std::thread render([&] {
        while (!done) {
            // The epoch stays open until the replacement has been examined, and the same value
            // must go back to releaseTextureRead(). The last check of the test finds any that was
            // not returned.
            const uint64_t epoch = cache->acquireTextureRead();
            uint32_t index = 0;
            XELU::interop::float2 scale;
            XELU::interop::float3 dimensions;
            bool replaced = false, mipmaps = false, half = false;
            if (cache->useTexture(0x100, 0, index, scale, dimensions, replaced, mipmaps, half) && replaced) {
                std::lock_guard lock(cache->textureMapMutex);
                const XELU::Texture* replacement = cache->textureMap.replacements[index];
                // The lookup and this lock are separate steps, so a toggle or remount in between
                // may have cleared the slot. Null is therefore allowed, but a replacement still
                // listed must have its texture.
                if (replacement != nullptr) {
                    EXPECT_NE(replacement->texture, nullptr);
                }
            }
            cache->releaseTextureRead(epoch);
        }
    });
    std::thread host([&] {
        bool enabled = false;
        int remounts = 0;
        while (!done) {
            // Both packs list key 0x100, so each toggle moves it between the streamed s0.png and
            // the preloaded p.png.
            cache->queueReplacementDirectoryEnabled(dir / "b", enabled);
            enabled = !enabled;
            if (remounts < 3) {
                EXPECT_TRUE(cache->loadReplacementDirectories(packs));
                remounts++;
            }
            std::this_thread::yield();
        }
    });

    // The display list sets the flag that ends the other two loops. All three must finish before
    // the packs are cleared, since a late remount by the host would fill the map again.
    displayList.join();
    render.join();
    host.join();
    cache->drainReplacementStreams();
    cache->clearReplacementDirectories();
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_EQ(cache->textureMap.replacementMap.loadedTextures.size(), 0u);
    EXPECT_TRUE(cache->activeSnapshotEpochs.empty());
}

} // namespace
