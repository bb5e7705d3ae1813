// The display-list state with the render side on lavapipe: the texture
// cache's answer to the background fast path's replacement check, and the
// upload of framebuffers whose RDRAM the game changed.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "rsp_guest_memory.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU::testing {
namespace {

class StateGpuTest : public vondo::testing::GpuTest {
protected:
    static constexpr uint32_t MemorySize = 0x40000;
    static constexpr uint32_t Color = 0x10000;
    static constexpr uint32_t RowBytes = 640;

    GuestMemory memory{MemorySize};
    uint32_t miInterrupts = 0;
    std::unique_ptr<State> state;
    std::unique_ptr<WorkloadQueue> queue;
    Interpreter interpreter;
    UserConfiguration user{};
    EmulatorConfiguration emulator{};
    EnhancementConfiguration enhancement{};
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<RenderWorker> workloadWorker;
    std::unique_ptr<RenderWorker> framebufferWorker;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<TextureCache> cache;

    void SetUp() override {
        GpuTest::SetUp();
        using vondo::RenderCommandListType;
        directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        workloadWorker =
            std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        framebufferWorker =
            std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
        shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), workloadWorker.get(),
                                               framebufferWorker.get(), 1, shaderLibrary.get());

        queue = std::make_unique<WorkloadQueue>();
        state = std::make_unique<State>(memory.data(), &miInterrupts, nullptr);
        state->rdramSize = memory.size();
        state->ext.interpreter = &interpreter;
        state->ext.queues.workloadQueue = queue.get();
        state->ext.configs.userConfig = &user;
        state->ext.configs.emulatorConfig = &emulator;
        state->ext.configs.enhancementConfig = &enhancement;
        state->ext.textureCache = cache.get();
        state->ext.framebufferGraphicsWorker = framebufferWorker.get();
        state->ext.shaderLibrary = shaderLibrary.get();
        interpreter.setup(state.get());
        queue->workloads[queue->ring.writeSlot()].begin(1);
    }

    void releaseObjects() override {
        state.reset();
        queue.reset();
        cache.reset();
        shaderLibrary.reset();
        framebufferWorker.reset();
        workloadWorker.reset();
        copyWorker.reset();
        directWorker.reset();
    }

    RDP& rdp() { return *state->rdp; }
    Workload& workload() { return queue->workloads[queue->ring.writeSlot()]; }
};

TEST_F(StateGpuTest, SetupMakesTheRenderObjectsForTheDevicesMultisampling) {
    State::External external = state->ext;
    external.device = device.get();
    user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    state->renderFlagSampleCount = 3;
    state->setup(external);
    ASSERT_NE(state->native.framebufferRenderer, nullptr);
    ASSERT_NE(state->native.renderFramebufferManager, nullptr);
    ASSERT_NE(state->native.rspProcessor, nullptr);
    EXPECT_EQ(state->ext.textureCache, cache.get());

    // Without programmable sample locations (lavapipe) the targets keep one
    // sample whatever the user asks for.
    const bool locations = device->getCapabilities().sampleLocations;
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, locations ? 4u : 1u);
    EXPECT_EQ(state->renderFlagSampleCount, locations ? 2u : 0u);
    EXPECT_EQ(state->renderTargetManager.usesHDR, shaderLibrary->usesHDR);

    user.antialiasing = UserConfiguration::Antialiasing::None;
    state->native.nativeDepthTarget = std::make_unique<RenderTarget>(0x1000, Framebuffer::Type::Depth,
                                                                     state->renderTargetManager.multisampling, false);
    state->updateMultisampling();
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, 1u);
    EXPECT_EQ(state->renderFlagSampleCount, 0u);
    EXPECT_EQ(state->native.nativeDepthTarget, nullptr);
    state->advanceFramebufferRenderer();
}

TEST_F(StateGpuTest, ReplacementHashCoversTheBytesAndTheFourFields) {
    // Two rows of 16 bytes, 320 bytes apart (a 160-texel 16-bit image).
    std::mt19937 random(3);
    for (uint32_t i = 0; i < 0x1000; i++) {
        memory.data()[0x2000 + i] = uint8_t(random());
    }

    rdp().setTextureImage(0, 2, 160, 0x2000);
    rdp().setTile(7, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    const auto hashOf = [&](uint8_t siz, uint8_t fmt, uint16_t first, uint16_t second) {
        uint64_t hash = 0;
        rdp().loadTileReplacementCheck(7, 4 << 2, 1 << 2, 11 << 2, 2 << 2, siz, fmt, first, second, hash);
        return hash;
    };

    // The RDRAM bytes as they lie in host memory from the first texel, then
    // siz, fmt and the two 16-bit fields low byte first.
    const uint32_t start = 0x2000 + 320 + 8;
    std::vector<uint8_t> bytes(memory.data() + start, memory.data() + start + 320 + 16);
    for (uint8_t trailer : {2, 0, 0x34, 0x12, 0x78, 0x56}) {
        bytes.push_back(trailer);
    }
    EXPECT_EQ(hashOf(2, 0, 0x1234, 0x5678), jorvo_test::xxhsum_h3(bytes));

    const uint64_t base = hashOf(2, 0, 0x1234, 0x5678);
    EXPECT_NE(hashOf(1, 0, 0x1234, 0x5678), base);
    EXPECT_NE(hashOf(2, 4, 0x1234, 0x5678), base);
    EXPECT_NE(hashOf(2, 0, 0x1235, 0x5678), base);
    EXPECT_NE(hashOf(2, 0, 0x1234, 0x5679), base);

    // The answer is the texture cache's: whether a mounted pack knows the hash.
    uint64_t hash = 0;
    EXPECT_FALSE(rdp().loadTileReplacementCheck(7, 4 << 2, 1 << 2, 11 << 2, 2 << 2, 2, 0, 0x1234, 0x5678, hash));
    {
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        map.replacementDirectories.push_back({"pack", "", true});
        map.hashVersions.push_back(6);
        map.resolvedPathMaps.emplace_back();
        map.resolvedPathMaps.back()[base].hash = base;
    }
    EXPECT_TRUE(rdp().loadTileReplacementCheck(7, 4 << 2, 1 << 2, 11 << 2, 2 << 2, 2, 0, 0x1234, 0x5678, hash));
    EXPECT_EQ(hash, base);

    // Without GPU copies the check still hashes and asks.
    emulator.copyWithGPU = false;
    hash = 0;
    EXPECT_TRUE(rdp().loadTileReplacementCheck(7, 4 << 2, 1 << 2, 11 << 2, 2 << 2, 2, 0, 0x1234, 0x5678, hash));
    EXPECT_EQ(hash, base);

    // A reversed rectangle answers false and leaves the hash.
    hash = 77;
    EXPECT_FALSE(rdp().loadTileReplacementCheck(7, 12 << 2, 0, 11 << 2, 0, 2, 0, 0, 0, hash));
    EXPECT_EQ(hash, 77u);

    // A range past RDRAM fails the display list.
    rdp().setTextureImage(0, 2, 160, MemorySize - 8);
    try {
        hashOf(2, 0, 0, 0);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "XELU display list 0: RDRAM payload is outside the host-provided memory span");
    }
}

TEST_F(StateGpuTest, FramebufferTheGameRewroteIsDiscardedBeforeTheNextPair) {
    // A pair that drew four rows of the colour image, tracked as written.
    rdp().setColorImage(0, 2, 320, Color);
    rdp().setOtherMode(3u << 20, 0);
    rdp().fillRect(0, 0, 320 << 2, 3 << 2);
    state->submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    state->framebufferManager.hashTracking(WordSwappedMemory(memory.data(), memory.size()));
    ASSERT_NE(state->framebufferManager.find(Color), nullptr);

    // An operation an earlier list of the frame recorded stays pending.
    FramebufferOperation earlier;
    earlier.type = FramebufferOperation::Type::TileCopy;
    state->pending.pendingFramebufferOperations.push_back(earlier);

    // The game writes into the image before the next list. Its GPU image has
    // never been read back, so every pixel counts as rewritten: more than a
    // quarter, and the record is dropped.
    memory.word(Color + RowBytes, 0x12345678);
    state->rdramCheckPending = true;
    state->checkRDRAM();
    EXPECT_FALSE(state->rdramCheckPending);
    EXPECT_EQ(state->pending.pendingDiscards, std::vector<uint32_t>{Color});
    EXPECT_EQ(state->framebufferManager.find(Color), nullptr);
    ASSERT_EQ(state->pending.pendingFramebufferOperations.size(), 1u);
    EXPECT_EQ(state->pending.pendingFramebufferOperations[0].type, FramebufferOperation::Type::TileCopy);

    // The next pair takes the pending work.
    rdp().fillRect(0, 0, 8, 8);
    state->submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    ASSERT_EQ(workload().fbPairCount, 2u);
    const FramebufferPair& next = workload().fbPairs[1];
    EXPECT_EQ(next.discards, std::vector<uint32_t>{Color});
    EXPECT_EQ(next.framebufferOperations.size(), 1u);
    EXPECT_FALSE(state->hasFramebufferOperationsPending());
}

} // namespace
} // namespace XELU::testing
