// The texture cache on lavapipe: TMEM uploads decoded on the GPU and read
// back on a consumer queue against a CPU decode, opacity, reader snapshots,
// dependency slots and replacement keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache_fixture.hpp"
#include "jorvo_test/reference_tool.hpp"

namespace fs = std::filesystem;
using XELU::LoadTile;
using XELU::Texture;
using XELU::TextureCache;

namespace {

using CacheMemory = std::vector<uint8_t>;

LoadTile cacheTile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem = 0, uint8_t palette = 0) {
    LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    return t;
}

// Copies the top three bits into the freed low bits so that the range ends are exact: 31 becomes
// 248 + 7 = 255 and 16 becomes 128 + 4 = 132.
uint8_t widen5(uint32_t c) { return uint8_t((c << 3) | (c >> 2)); }

// Red, green and blue take five bits each from the top, and bit 0 is alpha. 0xF801 gives 255, 0, 0
// with alpha 255.
void rgba5551(uint16_t v, uint8_t* out) {
    out[0] = widen5((v >> 11) & 31);
    out[1] = widen5((v >> 6) & 31);
    out[2] = widen5((v >> 1) & 31);
    out[3] = (v & 1) ? 255 : 0;
}

// The decoded RGBA8 texels of a tile, from the texel rules of TMEM decoding:
// odd rows read the two 32-bit halves of each 64-bit word exchanged.
std::vector<uint8_t> cpuDecode(const CacheMemory& tmem, const LoadTile& t, uint32_t width, uint32_t height,
                               uint32_t tlut) {
    const uint32_t stride = t.line * 8u;
    const uint32_t address = t.tmem * 8u;
    // With a palette, texel addresses wrap within the lower 2,048 bytes, because the upper half
    // holds the palette. Otherwise they wrap at 4,096.
    const uint32_t mask = (tlut != 0) ? 2047u : 4095u;
    // The address is split into its row start, its 32-bit half and the byte within that half. With
    // a stride of 16, offset 18 in row 1 lies in half 0 at byte 2, so the read goes to 16 + 4 + 2
    // = 22. The stride must not be zero, since odd rows divide by it.
    auto byteAt = [&](uint32_t y, uint32_t offset) {
        uint32_t a = address + offset;
        if (y & 1) {
            const uint32_t row = (offset / stride) * stride;
            const uint32_t q = (offset - row) / 4;
            a = address + row + (q ^ 1) * 4 + (offset & 3);
        }
        return tmem[a & mask & 4095u];
    };
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // The shift gives the byte offset for each texel size: x / 2 for siz 0, x for siz 1
            // and 2x for siz 2.
            const uint32_t o = y * stride + ((x << t.siz) >> 1);
            const uint8_t b0 = byteAt(y, o), b1 = byteAt(y, o + 1);
            // Combinations without a branch below come out as opaque black, so a new format in the
            // test table needs its own branch here first.
            uint8_t texel[4] = {0, 0, 0, 255};
            if (tlut != 0) {
                // Palette entries lie 8 bytes apart, and the first two bytes of each are read,
                // high byte first. Index 3 is found at 2048 + 24 = 2072.
                const uint32_t entry = 2048u + (uint32_t(b0) << 3);
                rgba5551(uint16_t((tmem[entry & 4095u] << 8) | tmem[(entry + 1) & 4095u]), texel);
            } else if ((t.fmt == 0) && (t.siz == 2)) {
                rgba5551(uint16_t((b0 << 8) | b1), texel);
            } else if ((t.fmt == 3) && (t.siz == 1)) {
                // Multiplying a 4-bit value by 17 repeats it in both halves of the byte, so 15
                // becomes 255 and 8 becomes 136.
                const uint8_t i = uint8_t((b0 >> 4) * 17), a = uint8_t((b0 & 15) * 17);
                texel[0] = texel[1] = texel[2] = i;
                texel[3] = a;
            }
            out.insert(out.end(), texel, texel + 4);
        }
    }
    return out;
}

// A linear congruential generator modulo 2^32, so a seed gives the same bytes on each run. The top
// byte of the state is used because the low bits of such a generator repeat after short periods.
CacheMemory randomMemory(uint32_t seed) {
    CacheMemory m(4096);
    uint32_t state = seed;
    for (uint8_t& b : m) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return m;
}

class TextureCacheUploads : public xelu_test::TextureCacheTest {
protected:
    // The decoded image of a published texture, read back on the render
    // thread's queue, which waits for the upload batch.
    std::vector<uint8_t> readBack(const Texture* texture) {
        // Rows in the readback buffer are padded to a multiple of 256 bytes: a width of 6 needs 24
        // bytes and takes 256.
        const uint32_t pitch = (texture->width * 4 + 255) / 256 * 256;
        auto buffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(uint64_t(pitch) * texture->height));
        vondo::RenderCommandList* list = workloadWorker->commandList.get();
        list->begin();
        // The image has to be in the copy-source layout before the copy is recorded.
        const vondo::RenderTextureBarrier barrier = {texture->texture.get(), vondo::RenderTextureLayout::COPY_SOURCE};
        list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list->copyTextureRegion(
            vondo::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), vondo::RenderFormat::R8G8B8A8_UNORM,
                                                              texture->width, texture->height, 1, pitch / 4, 0),
            vondo::RenderTextureCopyLocation::Subresource(texture->texture.get(), 0, 0));
        list->end();
        workloadWorker->execute();
        // The buffer may be read on the CPU once the GPU has finished the copy, so this wait comes
        // before the mapping.
        workloadWorker->wait();
        std::vector<uint8_t> out;
        const uint8_t* mapped = static_cast<const uint8_t*>(buffer->map());
        for (uint32_t row = 0; row < texture->height; row++) {
            // Copies the used part of each row and skips the padding, which makes the result
            // comparable byte for byte with cpuDecode.
            out.insert(out.end(), mapped + row * pitch, mapped + row * pitch + texture->width * 4);
        }
        buffer->unmap();
        return out;
    }

    // Looks the texture up by its key as of frame 0. A miss is recorded as a failure but does not
    // stop the function, so callers still assert that the pointer is not null.
    Texture* published(uint64_t hash) {
        uint32_t slot = 0;
        EXPECT_TRUE(cache->useTexture(hash, 0, slot)) << std::hex << hash;
        return cache->getTexture(slot);
    }
};

TEST_F(TextureCacheUploads, DecodedTexturesEqualTheCpuDecode) {
    struct Row {
        const char* label;
        uint64_t hash;
        LoadTile tile;
        uint32_t width, height, tlut;
    };
    const Row rows[] = {
        {"RGBA16 8x4", 1, cacheTile(0, 2, 2), 8, 4, 0},
        {"RGBA16 6x5 at word 10", 2, cacheTile(0, 2, 3, 10), 6, 5, 0},
        {"IA8 16x3", 3, cacheTile(3, 1, 2, 40), 16, 3, 0},
        {"CI8 through an RGBA16 palette", 4, cacheTile(2, 1, 1, 0), 8, 4, 0x8000},
    };
    const CacheMemory tmem = randomMemory(3);
    for (const Row& row : rows) {
        cache->queueGPUUploadTMEM(row.hash, 1, tmem.data(), 4096, int32_t(row.width), int32_t(row.height), row.tlut,
                                  row.tile, true);
    }
    // Uploads are asynchronous, and a key can be relied on to be found after this wait.
    cache->waitForGPUUploads();
    for (const Row& row : rows) {
        Texture* texture = published(row.hash);
        ASSERT_NE(texture, nullptr) << row.label;
        EXPECT_TRUE(texture->decodeTMEM) << row.label;
        EXPECT_EQ(texture->format, vondo::RenderFormat::R8G8B8A8_UNORM) << row.label;
        // The kept TMEM copy and the decoded image both count: for the 8x4 rows that is 4096 + 128
        // = 4224 bytes.
        EXPECT_EQ(texture->memorySize, 4096u + row.width * row.height * 4) << row.label;
        EXPECT_EQ(texture->bytesTMEM, tmem) << row.label;
        EXPECT_EQ(texture->creationFrame, 1u) << row.label;
        EXPECT_EQ(readBack(texture), cpuDecode(tmem, row.tile, row.width, row.height, row.tlut)) << row.label;
    }
    // Key 1 is the first table row. A key that was not uploaded yields an empty copy, not an
    // error.
    EXPECT_EQ(cache->copyTextureTMEM(1), tmem);
    EXPECT_TRUE(cache->copyTextureTMEM(99).empty());
}

TEST_F(TextureCacheUploads, RawAndEmptyUploadsKeepOnlyTheirTMEM) {
    const CacheMemory tmem = randomMemory(5);
    // The final false asks for no decoding: the result has a TMEM texture but no RGBA8 image, its
    // size is the 4,096 bytes alone, and it is not marked opaque.
    cache->queueGPUUploadTMEM(10, 7, tmem.data(), 4096, 32, 32, 0, LoadTile{}, false);
    // A null pointer is accepted with a length of zero. The entry still gets a TMEM texture and
    // keeps the requested width and height.
    cache->queueGPUUploadTMEM(11, 7, nullptr, 0, 16, 8, 0, LoadTile{}, false);
    cache->waitForGPUUploads();
    Texture* raw = published(10);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->texture, nullptr);
    ASSERT_NE(raw->tmem, nullptr);
    EXPECT_EQ(raw->format, vondo::RenderFormat::R8_UINT);
    EXPECT_EQ(raw->memorySize, 4096u);
    EXPECT_FALSE(raw->opaque);
    Texture* empty = published(11);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty->tmem, nullptr);
    EXPECT_TRUE(empty->bytesTMEM.empty());
    EXPECT_EQ(empty->width, 16u);
    EXPECT_EQ(empty->height, 8u);
}

TEST_F(TextureCacheUploads, UploadsLargerThanAStagingBufferAreRefused) {
    // One byte more than the 4,096 that the other tests upload. The negative length is tried as
    // well, since it would turn into a huge size if converted to unsigned.
    const CacheMemory tmem(4097, 0);
    EXPECT_THROW(cache->queueGPUUploadTMEM(1, 0, tmem.data(), 4097, 4, 4, 0, LoadTile{}, true), std::length_error);
    EXPECT_THROW(cache->queueGPUUploadTMEM(1, 0, tmem.data(), -1, 4, 4, 0, LoadTile{}, true), std::length_error);
    // The queue is shared with the upload thread, so it is inspected under its mutex. A refused
    // upload must leave no entry behind.
    std::lock_guard lock(cache->uploadQueueMutex);
    EXPECT_TRUE(cache->textureUploadQueue.empty());
}

TEST_F(TextureCacheUploads, OpacityOfDecodedImages) {
    CacheMemory allOpaque16(4096, 0);
    // The odd bytes are the low halves of 16-bit texels, so 0x01 sets each alpha bit. The lower
    // 2,048 bytes are enough, as the 4x4 tiles that use this memory cover 32 bytes.
    for (size_t i = 1; i < 2048; i += 2) {
        allOpaque16[i] = 0x01;
    }
    CacheMemory oneClear16 = allOpaque16;
    // Row 1 starts at byte 8, and its first texel comes from bytes 12 and 13, so clearing byte 13
    // removes that texel's alpha bit.
    oneClear16[13] = 0; // texel (0, 1): row 1 reads its 32-bit halves exchanged
    CacheMemory intensity(4096, 0xFF);
    CacheMemory intensityOneLess = intensity;
    // Byte 5 is texel 5 of row 0, and even rows are read in plain order.
    intensityOneLess[5] = 0xFE;
    struct Row {
        const char* label;
        const CacheMemory* tmem;
        int32_t bytes;
        LoadTile tile;
        uint32_t width, height, tlut;
        bool opaque;
    };
    // A false flag does not mean that a transparent texel exists. The short upload reads the same
    // texels as the first row, and the palette, CI8, YUV16 and 128 x 65 rows hold nothing but
    // 0xFF, yet none of them is reported opaque.
    const Row rows[] = {
        {"RGBA16, every texel with bit 0", &allOpaque16, 4096, cacheTile(0, 2, 1), 4, 4, 0, true},
        {"RGBA16, one texel without", &oneClear16, 4096, cacheTile(0, 2, 1), 4, 4, 0, false},
        {"RGBA16 from fewer than 4096 bytes", &allOpaque16, 2048, cacheTile(0, 2, 1), 4, 4, 0, false},
        {"I8 all 255", &intensity, 4096, cacheTile(4, 1, 1), 8, 4, 0, true},
        {"I8 one 254", &intensityOneLess, 4096, cacheTile(4, 1, 1), 8, 4, 0, false},
        {"I4 all 15", &intensity, 4096, cacheTile(4, 0, 1), 16, 4, 0, true},
        {"IA4 all with bit 0", &intensity, 4096, cacheTile(3, 0, 1), 16, 4, 0, true},
        {"CI8", &intensity, 4096, cacheTile(2, 1, 1), 8, 4, 0, false},
        {"YUV16", &intensity, 4096, cacheTile(1, 2, 1), 4, 4, 0, false},
        {"with a palette", &intensity, 4096, cacheTile(4, 1, 1), 8, 4, 0x8000, false},
        {"128 x 65 texels", &intensity, 4096, cacheTile(4, 1, 16), 128, 65, 0, false},
    };
    // Keys are handed out in table order from 100, and the checking loop restarts at 100 to pair
    // each texture with its row.
    uint64_t hash = 100;
    for (const Row& row : rows) {
        cache->queueGPUUploadTMEM(hash++, 0, row.tmem->data(), row.bytes, int32_t(row.width), int32_t(row.height),
                                  row.tlut, row.tile, true);
    }
    cache->waitForGPUUploads();
    hash = 100;
    for (const Row& row : rows) {
        Texture* texture = published(hash++);
        ASSERT_NE(texture, nullptr) << row.label;
        EXPECT_EQ(texture->opaque, row.opaque) << row.label;
    }
}

TEST_F(TextureCacheUploads, NineBatchesCycleTheEightDependencySlots) {
    // Waiting inside the loop makes each upload a batch of its own. The cursor is back at 0 after
    // the eighth batch and at 1 after the ninth, which reuses the first slot.
    for (uint64_t batch = 0; batch < 9; batch++) {
        cache->queueGPUUploadTMEM(500 + batch, batch, nullptr, 0, 4, 4, 0, LoadTile{}, false);
        cache->waitForGPUUploads();
        // The cursor is read when the upload thread has gone idle, and under the queue mutex, so
        // the value is settled.
        cache->waitForUploadThreadIdle();
        std::lock_guard lock(cache->uploadQueueMutex);
        EXPECT_EQ(cache->dependencySlotCursor, (batch + 1) % 8) << "after batch " << batch + 1;
    }
    // Everything submitted to the consumer queues afterwards runs after the batches.
    workloadWorker->commandList->begin();
    // An empty list is enough: the wait returns when the submission has run, so it would not come
    // back if a dependency stayed unsatisfied.
    workloadWorker->commandList->end();
    workloadWorker->execute();
    workloadWorker->wait();
}

TEST_F(TextureCacheUploads, SnapshotsKeepEvictedTexturesUntilReleased) {
    EXPECT_EQ(cache->acquireTextureRead(), 1u);
    EXPECT_EQ(cache->acquireTextureRead(), 2u);
    EXPECT_EQ(cache->acquireTextureRead(), 3u);
    // Snapshots may be released in a different order than they were taken. Releasing one twice, or
    // one that was not handed out, is a logic error.
    cache->releaseTextureRead(2);
    cache->releaseTextureRead(3);
    cache->releaseTextureRead(1);
    EXPECT_THROW(cache->releaseTextureRead(1), std::logic_error);
    EXPECT_THROW(cache->releaseTextureRead(77), std::logic_error);

    cache->queueGPUUploadTMEM(1, 100, nullptr, 0, 4, 4, 0, LoadTile{}, false);
    cache->queueGPUUploadTMEM(2, 100, nullptr, 0, 4, 4, 0, LoadTile{}, false);
    cache->waitForGPUUploads();
    cache->waitForUploadThreadIdle();

    // With no snapshot open an evicted texture goes at once.
    std::vector<uint64_t> evicted;
    uint32_t slot = 0;
    // Using texture 2 at frame 110 keeps it, while texture 1 has been idle for 10 frames since its
    // creation at 100 and goes.
    ASSERT_TRUE(cache->useTexture(2, 110, slot));
    EXPECT_TRUE(cache->evict(110, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>({1}));
    {
        std::lock_guard lock(cache->textureMapMutex);
        EXPECT_TRUE(cache->textureMap.retiredTextures.empty());
        EXPECT_EQ(cache->reclaimedTextureCount, 1u);
    }

    // With one open, it survives until the snapshot is released.
    const uint64_t epoch = cache->acquireTextureRead();
    ASSERT_TRUE(cache->useTexture(2, 110, slot));
    Texture* kept = cache->getTexture(slot);
    // At frame 200 texture 2 has been idle for 90 frames. The output list holds its key alone, so
    // this call replaces earlier contents instead of adding to them.
    EXPECT_TRUE(cache->evict(200, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>({2}));
    {
        // The lock sits in its own scope so that it is gone before the cache is called again
        // below.
        std::lock_guard lock(cache->textureMapMutex);
        ASSERT_EQ(cache->textureMap.retiredTextures.size(), 1u);
        EXPECT_EQ(cache->textureMap.retiredTextures[0], kept);
        // The texture carries the epoch of the open snapshot, which ties its lifetime to that
        // reader.
        EXPECT_EQ(kept->retireEpoch, epoch);
    }
    EXPECT_EQ(kept->width, 4u) << "still valid while the snapshot is open";
    // This release reclaims the texture, so the kept pointer must not be used after it.
    cache->releaseTextureRead(epoch);
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_TRUE(cache->textureMap.retiredTextures.empty());
    EXPECT_EQ(cache->reclaimedTextureCount, 2u);
}

TEST_F(TextureCacheUploads, ReplacementKeysFollowTheMountedSources) {
    const uint64_t hash = 0x0123456789ABCDEFULL;
    LoadTile t;
    t.uls = 0x1234;
    t.ult = 0x0056;
    // The texture's key as eight bytes, lowest first, then uls and ult as two bytes each in the
    // same order: 0x1234 becomes 34 12 and 0x0056 becomes 56 00.
    const std::vector<uint8_t> tileKeyBytes = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x34, 0x12, 0x56, 0x00};
    const uint64_t tileKey = jorvo_test::xxhsum_h3(tileKeyBytes);
    ASSERT_NE(tileKey, 0u);

    EXPECT_EQ(cache->replacementTextureHash(hash, t), hash) << "no source mounted";
    EXPECT_FALSE(cache->hasReplacement(hash));

    // Directories, hash versions and path maps are parallel lists with one element per source, so
    // a mount has to extend all three. The list of used versions is different: it holds each
    // version once, in ascending order.
    auto mount = [&](uint32_t version, bool enabled, uint64_t key) {
        std::lock_guard lock(cache->textureMapMutex);
        XELU::ReplacementMap& map = cache->textureMap.replacementMap;
        map.replacementDirectories.push_back({"pack", "", enabled});
        map.hashVersions.push_back(version);
        map.resolvedPathMaps.emplace_back();
        map.resolvedPathMaps.back()[key].hash = key;
        if (std::find(map.usedHashVersions.begin(), map.usedHashVersions.end(), version) ==
            map.usedHashVersions.end()) {
            map.usedHashVersions.push_back(version);
            std::sort(map.usedHashVersions.begin(), map.usedHashVersions.end());
        }
    };
    mount(6, true, hash);
    EXPECT_TRUE(cache->hasReplacement(hash));
    EXPECT_EQ(cache->replacementTextureHash(hash, t), hash) << "no version-7 source";

    // A disabled source must count neither for choosing the key nor for finding a replacement,
    // although its entry is already in place.
    mount(7, false, tileKey);
    EXPECT_EQ(cache->replacementTextureHash(hash, t), hash) << "the version-7 source is disabled";
    EXPECT_FALSE(cache->hasReplacement(tileKey));
    {
        std::lock_guard lock(cache->textureMapMutex);
        // Index 1 is the version-7 source, the second one mounted.
        cache->textureMap.replacementMap.replacementDirectories[1].enabled = true;
    }
    EXPECT_EQ(cache->replacementTextureHash(hash, t), tileKey);
    EXPECT_TRUE(cache->hasReplacement(tileKey));
    // Other tile coordinates give another version-7 key, which no source holds, so the result
    // falls back to the texture's own key.
    LoadTile elsewhere = t;
    elsewhere.uls = 0;
    EXPECT_EQ(cache->replacementTextureHash(hash, elsewhere), hash);
}

TEST_F(TextureCacheUploads, PoolFiguresAndStreamLoadTimes) {
    cache->setReplacementPoolMaxSize(512u << 20);
    // The starting values differ from the expected ones, so the check fails if the call leaves one
    // unwritten.
    uint64_t used = 1, cached = 1, max = 0;
    cache->getReplacementPoolStats(used, cached, max);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(max, 512u << 20);

    // With no samples the average is 0, so the empty case does not divide by the count.
    EXPECT_EQ(cache->getAverageStreamLoadTime(), 0u);
    cache->addStreamLoadTime(10);
    cache->addStreamLoadTime(21);
    // The average is cut to a whole number: (10 + 21) / 2 = 15.5 gives 15.
    EXPECT_EQ(cache->getAverageStreamLoadTime(), 15u);
    cache->resetStreamPerformanceCounters();
    EXPECT_EQ(cache->getAverageStreamLoadTime(), 0u);
}

} // namespace
