// The upload thread with its neighbours running at once: the display-list
// side queues, waits and evicts, the render side reads under snapshots and a
// developer shortcut toggles replacements.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cache_fixture.hpp"

using XELU::LoadTile;
using XELU::Texture;

namespace {

class UploadThread : public xelu_test::TextureCacheTest {};

TEST_F(UploadThread, QueueWaitEvictAndReadFromSeveralThreads) {
    constexpr uint64_t Workloads = 40;
    constexpr uint64_t TexturesPerWorkload = 3;
    std::atomic<uint64_t> publishedWorkload{0};
    std::atomic<bool> done{false};
    std::vector<uint8_t> tmem(4096);
    for (size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = uint8_t(i * 13);
    }

    std::thread displayList([&] {
        LoadTile tile;
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 1;
        std::vector<uint64_t> evicted;
        for (uint64_t workload = 1; workload <= Workloads; workload++) {
            for (uint64_t k = 0; k < TexturesPerWorkload; k++) {
                const uint64_t hash = workload * 16 + k;
                cache->queueGPUUploadTMEM(hash, workload, tmem.data(), 4096, 4, 2, 0, tile, k == 0);
            }
            cache->waitForGPUUploads();
            // Everything queued so far is in the slot map now.
            uint32_t slot = 0;
            EXPECT_TRUE(cache->useTexture(workload * 16, workload, slot));
            cache->evict(workload, evicted);
            publishedWorkload = workload;
        }
        done = true;
    });

    std::thread render([&] {
        while (!done) {
            const uint64_t epoch = cache->acquireTextureRead();
            const uint64_t workload = publishedWorkload;
            uint32_t slot = 0;
            if ((workload > 0) && cache->useTexture(workload * 16 + 1, workload, slot)) {
                const Texture* texture = cache->getTexture(slot);
                if (texture != nullptr) {
                    EXPECT_EQ(texture->bytesTMEM.size(), 4096u);
                    EXPECT_EQ(texture->width, 4u);
                } else {
                    // The lookup and the read are two steps: the display list may
                    // evict the slot between them, but only once the texture has
                    // been idle for the shortest eviction age of eight workloads
                    // (the workload that evicts it may not be published yet).
                    EXPECT_GE(publishedWorkload.load(), workload + 7) << "slot emptied while the texture was fresh";
                }
            }
            cache->releaseTextureRead(epoch);
        }
    });

    std::thread shortcut([&] {
        while (!done) {
            cache->textureMap.replacementMapEnabled = !cache->textureMap.replacementMapEnabled;
            std::this_thread::yield();
        }
    });

    displayList.join();
    render.join();
    shortcut.join();
    cache->waitForUploadThreadIdle();
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_TRUE(cache->activeSnapshotEpochs.empty());
    EXPECT_EQ(cache->textureMap.hashMap.count(Workloads * 16), 1u);
}

} // namespace
