// The texture manager over the real texture cache on lavapipe: one upload per
// hash until the cache evicts it, the TMEM hash of raw spans against
// `xxhsum -H3`, and the dumps it asks for.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "rsp_guest_memory.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace XELU::testing {
namespace {

namespace fs = std::filesystem;

class TextureManagerGpuTest : public vondo::testing::GpuTest {
protected:
    GuestMemory memory{0x10000};
    uint32_t miInterrupts = 0;
    std::unique_ptr<State> state;
    std::unique_ptr<WorkloadQueue> queue;
    Interpreter interpreter;
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<RenderWorker> consumerWorker;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<TextureCache> cache;
    const jorvo_test::TempFolder folder{"xelu_manager_dumps"};
    const fs::path directory = folder.path();

    void SetUp() override {
        GpuTest::SetUp();
        using vondo::RenderCommandListType;
        directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        consumerWorker = std::make_unique<RenderWorker>(device.get(), "Consumer", RenderCommandListType::DIRECT);
        shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
        shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), consumerWorker.get(),
                                               consumerWorker.get(), 1, shaderLibrary.get());
        state = std::make_unique<State>(memory.data(), &miInterrupts, nullptr);
        state->rdramSize = memory.size();
        for (uint32_t i = 0; i < XELU::TMEMBytes; i++) {
            state->rdp->TMEM[i] = uint8_t(i * 31 + 5);
        }
    }

    void releaseObjects() override {
        state.reset();
        cache.reset();
        shaderLibrary.reset();
        consumerWorker.reset();
        copyWorker.reset();
        directWorker.reset();
    }

    TextureManager& manager() { return state->textureManager; }
    uint8_t* tmem() { return state->rdp->TMEM; }

    static LoadTile tile16() {
        LoadTile tile;
        tile.siz = 2;
        tile.line = 2;
        tile.lrs = 7 << 2;
        tile.lrt = 7 << 2;
        return tile;
    }

    // The TMEM bytes the cache holds for the hash (empty: none).
    std::vector<uint8_t> cached(uint64_t hash) {
        cache->waitForGPUUploads();
        return cache->copyTextureTMEM(hash);
    }

    size_t fileCount() const {
        return size_t(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
    }
};

TEST_F(TextureManagerGpuTest, EachImageIsQueuedOnceUntilTheCacheEvictsIt) {
    const LoadTile tile = tile16();
    const uint64_t first = manager().uploadTexture(state.get(), tile, cache.get(), 1, 8, 8, 0);
    const uint64_t second = manager().uploadTexture(state.get(), tile, cache.get(), 1, 8, 8, 0);
    // Without texture packs the key is the TMEM hash of version 6.
    EXPECT_EQ(first, TMEMHasher::hash(tmem(), tile, 8, 8, 0, 6));
    EXPECT_EQ(first, second);
    EXPECT_EQ(manager().uploadedHashes, (std::set<uint64_t>{first}));
    EXPECT_EQ(cached(first), std::vector<uint8_t>(tmem(), tmem() + TMEMBytes)) << "the whole TMEM is handed over";

    // A palette span hashes its own bytes only, but its upload carries the
    // whole TMEM: a change elsewhere shows whether it was queued again.
    const uint64_t palette = manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 1, 2048, 256, 0, 0, 0);
    const std::vector<uint8_t> before = cached(palette);
    ASSERT_EQ(before.size(), 4096u);
    tmem()[0] ^= 0xFF;
    EXPECT_EQ(manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 2, 2048, 256, 0, 0, 0), palette);
    EXPECT_EQ(cached(palette), before) << "a known hash is not queued again";

    // Evicted (and a hash never seen ignored): queued again when it comes back.
    manager().removeHashes({palette, 0x1234});
    EXPECT_EQ(manager().uploadedHashes, (std::set<uint64_t>{first}));
    EXPECT_EQ(manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 3, 2048, 256, 0, 0, 0), palette);
    EXPECT_EQ(cached(palette)[0], tmem()[0]);
    EXPECT_TRUE(manager().uploadedHashes.count(palette));
}

TEST_F(TextureManagerGpuTest, EmptyImagesRegisterAHashOnce) {
    manager().uploadEmpty(state.get(), cache.get(), 1, 8, 4, 0xABCDEF);
    manager().uploadEmpty(state.get(), cache.get(), 1, 32, 32, 0xABCDEF);
    cache->waitForGPUUploads();
    uint32_t slot = 0;
    ASSERT_TRUE(cache->useTexture(0xABCDEF, 1, slot));
    const Texture* texture = cache->getTexture(slot);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 8u);
    EXPECT_EQ(texture->height, 4u);
    EXPECT_TRUE(cache->copyTextureTMEM(0xABCDEF).empty());
}

TEST_F(TextureManagerGpuTest, RawSpansHashTheirBytesOffsetAndSize) {
    struct Case {
        uint16_t offset, size;
    };

    const Case cases[] = {{0, 4096}, {2048, 2048}, {2048 + 128 * 3, 256}, {2048, 256}, {0, 2048}};
    std::set<uint64_t> hashes;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        std::vector<uint8_t> bytes(tmem() + c.offset, tmem() + c.offset + c.size);
        bytes.insert(bytes.end(), {uint8_t(c.offset), uint8_t(c.offset >> 8), uint8_t(c.size), uint8_t(c.size >> 8)});
        const uint64_t hash = manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 1, c.offset, c.size, 0, 0, 0);
        EXPECT_EQ(hash, jorvo_test::xxhsum_h3(bytes));
        hashes.insert(hash);
    }

    EXPECT_EQ(hashes.size(), std::size(cases));

    // The same bytes under another offset or size are another image.
    std::memset(tmem(), 0, TMEMBytes);
    EXPECT_NE(manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 1, 0, 256, 0, 0, 0),
              manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 1, 256, 256, 0, 0, 0));
    EXPECT_NE(manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 1, 0, 256, 0, 0, 0),
              manager().uploadTMEM(state.get(), LoadTile(), cache.get(), 1, 0, 512, 0, 0, 0));
}

TEST_F(TextureManagerGpuTest, DumpsWhileADirectoryIsSet) {
    const LoadTile tile = tile16();
    // No directory: nothing is dumped.
    manager().uploadTexture(state.get(), tile, cache.get(), 1, 8, 8, 0);
    EXPECT_TRUE(manager().dumpedHashes.empty());

    state->textureDumpDirectory = directory;
    // Raw spans of no size or beyond TMEM's reach are never dumped.
    for (uint16_t side : {uint16_t(0), uint16_t(4097)}) {
        manager().uploadTMEM(state.get(), tile, cache.get(), 1, 0, 4096, side, 8, 0);
        manager().uploadTMEM(state.get(), tile, cache.get(), 1, 0, 4096, 8, side, 0);
    }

    EXPECT_EQ(fileCount(), 0u);

    // An ordinary tile is dumped under its TMEM hash, also when the image is
    // known already; each hash once.
    const uint64_t tmemHash = TMEMHasher::hash(tmem(), tile, 8, 8, 0, 6);
    manager().uploadTexture(state.get(), tile, cache.get(), 1, 8, 8, 0);
    char name[40];
    std::snprintf(name, sizeof(name), "%016llx.v6.tile.json", static_cast<unsigned long long>(tmemHash));
    EXPECT_TRUE(fs::exists(directory / name));
    EXPECT_EQ(manager().dumpedHashes, (std::set<uint64_t>{tmemHash}));
    const size_t files = fileCount();
    fs::remove(directory / name);
    manager().uploadTexture(state.get(), tile, cache.get(), 1, 8, 8, 0);
    EXPECT_FALSE(fs::exists(directory / name));
    EXPECT_EQ(fileCount(), files - 1);

    // A raw span of a drawable size is dumped under its span hash.
    const uint64_t span = manager().uploadTMEM(state.get(), tile, cache.get(), 1, 0, 4096, 16, 16, 0);
    EXPECT_TRUE(manager().dumpedHashes.count(span));
}

} // namespace
} // namespace XELU::testing
