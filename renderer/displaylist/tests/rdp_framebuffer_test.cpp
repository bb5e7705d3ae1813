// The framebuffer checks of texture loads: closing the framebuffer pair whose
// drawn area a load reads, recording the TMEM words loaded from a tracked
// framebuffer with the tile copy that serves them, and the two checks of the
// background fast path. The replacement check of the background fast path,
// which asks the texture cache, is among the state's GPU tests.

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "display_list_fixture.hpp"
#include "xelu/common/console.hpp"

namespace XELU::testing {
namespace {

constexpr uint32_t ColorAddress = 0x10000; // 320 x 16-bit pixels: 640 bytes a row
constexpr uint32_t DepthAddress = 0x8000;
constexpr uint32_t RowBytes = 640;

class RDPFramebufferTest : public DisplayListTest {
protected:
    FramebufferManager& manager = state.framebufferManager;

    RDPFramebufferTest() {
        emulator.copyWithGPU = true;
        rdp().setColorImage(0, 2, 320, ColorAddress);
        rdp().setDepthImage(DepthAddress);
    }

    // The colour image as a tracked framebuffer, 240 rows tall, last drawn at
    // write timestamp 5.
    Framebuffer& track() {
        Framebuffer& fb = manager.get(ColorAddress, 2, 320, 240);
        fb.lastWriteTimestamp = 5;
        return fb;
    }

    const FramebufferManager::RegionTMEM& newestRegion() const { return manager.regionsTMEM.front(); }

    static void expectTile(const FramebufferTile& tile, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        EXPECT_EQ(tile.address, ColorAddress);
        EXPECT_EQ(tile.siz, 2);
        EXPECT_EQ(std::vector<uint32_t>({tile.left, tile.top, tile.right, tile.bottom}),
                  std::vector<uint32_t>({left, top, right, bottom}));
    }

    // A block load of `bytes` bytes (a multiple of 8) of 16-bit texels from
    // `address`.
    void loadBytes(uint32_t address, uint32_t bytes, uint8_t tile = 0) {
        rdp().setTextureImage(0, 2, 320, address);
        rdp().setTile(tile, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadBlock(tile, 0, 0, uint16_t(bytes / 2 - 1), 0);
    }

    // Draws rows [top, bottom) of the colour image with one rectangle.
    void drawRows(uint32_t top, uint32_t bottom, bool depth = false) {
        rdp().setOtherMode(0, depth ? RDP::DepthUpdateBit : 0);
        rdp().fillRect(0, int32_t(top << 2), 320 << 2, int32_t(bottom << 2));
    }
};

TEST_F(RDPFramebufferTest, LoadOfTheDrawnColorAreaClosesThePair) {
    drawRows(10, 20);
    const uint32_t drawnStart = ColorAddress + 10 * RowBytes;

    // Ending exactly where the drawn area begins: the pair stays open.
    loadBytes(drawnStart - 16, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 0u);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 2u);

    // One byte further.
    loadBytes(drawnStart - 15, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
    EXPECT_EQ(pair().flushReason, FramebufferPair::FlushReason::SamplingColorImage);
    EXPECT_EQ(pair().gameCallCount, 1u) << "the open draw call is closed first";

    // A second load before the next draw submits nothing again, and the next
    // draw starts a new pair while the first keeps its reason.
    loadBytes(drawnStart, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
    drawRows(30, 40);
    EXPECT_EQ(workload().fbPairCount, 2u);
    EXPECT_EQ(workload().fbPairs[0].flushReason, FramebufferPair::FlushReason::SamplingColorImage);

    // The drawn area ends at its bottom rounded up.
    const uint32_t drawnEnd = ColorAddress + 40 * RowBytes;
    loadBytes(drawnEnd, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
    loadBytes(drawnEnd - 8, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 2u);
}

TEST_F(RDPFramebufferTest, LoadOfTheDrawnDepthAreaClosesAPairThatWroteDepth) {
    // Depth rows lie at the colour width, two bytes a pixel.
    drawRows(10, 20);
    state.flush();
    const uint32_t depthRow10 = DepthAddress + 10 * 320 * 2;
    loadBytes(depthRow10, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 0u) << "the pair has not written depth";

    drawRows(10, 20, true);
    state.flush();
    ASSERT_TRUE(pair().depthWrite);
    loadBytes(depthRow10 - 16, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 0u);
    loadBytes(depthRow10, 16);
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
    EXPECT_EQ(pair().flushReason, FramebufferPair::FlushReason::SamplingDepthImage);
}

TEST_F(RDPFramebufferTest, PairWithoutDrawnColorIsNeverClosedByALoad) {
    rdp().checkFramebufferPair();
    pair().depthWrite = true;
    pair().drawDepthArea = FixedRect(0, 0, 320 << 2, 240 << 2);
    loadBytes(DepthAddress, 64);
    EXPECT_EQ(workload().fbPairSubmittedCount, 0u);
}

TEST_F(RDPFramebufferTest, LoadFromAFramebufferRecordsItsTMEMWithATileCopy) {
    Framebuffer& framebuffer = track();

    // A tile load of 32 x 16 texels from (8, 2) into a descriptor with 8-word
    // lines: TMEM words 100 to 228 hold texels 8-39 of rows 2-17.
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().setTile(1, 0, 2, 8, 100, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);

    ASSERT_EQ(manager.regionsTMEM.size(), 1u);
    const FramebufferManager::RegionTMEM& region = newestRegion();
    EXPECT_EQ(region.tmemStart, 100u);
    EXPECT_EQ(region.tmemEnd, 100u + 15 * 8 + 8);
    EXPECT_TRUE(region.pendingSync);
    expectTile(region.tile, 8, 2, 40, 18);
    EXPECT_EQ(region.tile.lineWidth, 32u);
    ASSERT_EQ(state.pending.pendingFramebufferOperations.size(), 1u);
    const FramebufferOperation& copy = state.pending.pendingFramebufferOperations[0];
    EXPECT_EQ(copy.type, FramebufferOperation::Type::TileCopy);
    EXPECT_EQ(copy.tileCopy.tileCopyId, region.tileCopyId);
    EXPECT_EQ(copy.tileCopy.tile.hash(), region.tile.hash());
    ASSERT_EQ(manager.tileCopies.size(), 1u);
    EXPECT_EQ(manager.tileCopies.at(region.tileCopyId).width, 32u);
    EXPECT_EQ(manager.tileCopies.at(region.tileCopyId).height, 16u);
    const uint64_t firstId = region.tileCopyId;

    // The same area again shares the copy.
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);
    EXPECT_EQ(state.pending.pendingFramebufferOperations.size(), 1u);
    EXPECT_EQ(manager.tileCopies.size(), 1u);
    EXPECT_EQ(newestRegion().tileCopyId, firstId);

    // Once the framebuffer was drawn again it needs a new copy; so does a new
    // use timestamp.
    framebuffer.lastWriteTimestamp = 6;
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);
    EXPECT_EQ(state.pending.pendingFramebufferOperations.size(), 2u);
    EXPECT_NE(newestRegion().tileCopyId, firstId);
    manager.usedTimestamp = 1;
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);
    EXPECT_EQ(state.pending.pendingFramebufferOperations.size(), 3u);
    EXPECT_EQ(framebuffer.tileCacheUsedTimestamp, 1u);
    EXPECT_EQ(framebuffer.tileCacheWriteTimestamp, 6u);
}

TEST_F(RDPFramebufferTest, TMEMRecordsFollowTheLoadKind) {
    Framebuffer& framebuffer = track();

    // A 32-bit RGBA block load of 16 words fills 4 bytes of each half per
    // word: two regions 256 words apart, both served by one copy of the
    // first row's 128 bytes.
    rdp().setTextureImage(0, 3, 16, ColorAddress);
    rdp().setTile(0, 0, 3, 2, 300, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadBlock(0, 0, 0, 31, 0);
    ASSERT_EQ(manager.regionsTMEM.size(), 2u);
    std::vector<uint32_t> starts;
    for (const FramebufferManager::RegionTMEM& region : manager.regionsTMEM) {
        starts.push_back(region.tmemStart);
        EXPECT_EQ(region.tmemEnd - region.tmemStart, 16u * 4 / 8);
        EXPECT_NE(region.tileCopyId, 0u);
        EXPECT_EQ(region.tileCopyId, newestRegion().tileCopyId);
        EXPECT_TRUE(region.pendingSync);
        expectTile(region.tile, 0, 0, 320, 1);
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<uint32_t>{300 & 0xFF, (300 & 0xFF) + 256}));

    // A palette load makes no tile copy.
    const size_t operations = state.pending.pendingFramebufferOperations.size();
    rdp().setTextureImage(0, 2, 16, ColorAddress);
    rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    EXPECT_EQ(newestRegion().tmemStart, 256u);
    EXPECT_EQ(newestRegion().tmemEnd, 256u + 16);
    EXPECT_EQ(newestRegion().tileCopyId, 0u);
    EXPECT_TRUE(newestRegion().pendingSync);
    EXPECT_EQ(state.pending.pendingFramebufferOperations.size(), operations);

    // A load of more than all of TMEM records 512 words.
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().setTile(2, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(2, 0, 0, 319 << 2, 20 << 2);
    EXPECT_EQ(newestRegion().tmemEnd - newestRegion().tmemStart, 512u);

    // A load outside the framebuffer's rows is recorded without overlap.
    framebuffer.maxHeight = 1;
    loadBytes(ColorAddress + 2 * RowBytes, 16);
    EXPECT_FALSE(newestRegion().pendingSync);

    // A framebuffer area that no tile can describe (two rows from inside a
    // row): regions without a copy.
    framebuffer.maxHeight = 240;
    const size_t before = state.pending.pendingFramebufferOperations.size();
    loadBytes(ColorAddress + 8, 2 * RowBytes);
    EXPECT_EQ(newestRegion().tileCopyId, 0u);
    EXPECT_FALSE(newestRegion().tile.valid());
    EXPECT_EQ(state.pending.pendingFramebufferOperations.size(), before);
}

TEST_F(RDPFramebufferTest, WithoutGPUCopiesNothingIsRecorded) {
    emulator.copyWithGPU = false;
    track();
    manager.insertRegionsTMEM(DepthAddress, 0, XELU::TMEMWords, XELU::TMEMWords - 1, false, false, nullptr);
    loadBytes(ColorAddress, 64);

    // The loaded words still replace older regions, and none is recorded.
    ASSERT_EQ(manager.regionsTMEM.size(), 1u);
    EXPECT_EQ(newestRegion().tmemStart, 8u);
    EXPECT_EQ(newestRegion().tile.address, 0u);
    EXPECT_TRUE(state.pending.pendingFramebufferOperations.empty());
    EXPECT_FALSE(rdp().loadTileCopyCheck(0, 0, 0, 8, 8));
}

TEST_F(RDPFramebufferTest, TileCopyCheckDescribesTheLoadWithoutRecordingIt) {
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().setTile(7, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(rdp().loadTileCopyCheck(7, 0, 0, 63 << 2, 9 << 2)) << "no tracked framebuffer";

    track();
    EXPECT_TRUE(rdp().loadTileCopyCheck(7, 4 << 2, 1 << 2, 63 << 2, 9 << 2));
    EXPECT_TRUE(manager.regionsTMEM.empty());
    EXPECT_TRUE(manager.tileCopies.empty());
    EXPECT_TRUE(state.pending.pendingFramebufferOperations.empty());
    EXPECT_TRUE(workload().drawData.loadOperations.empty());

    EXPECT_FALSE(rdp().loadTileCopyCheck(7, 8, 0, 4, 9 << 2)) << "a reversed rectangle";
    rdp().setTextureImage(0, 2, 320, ColorAddress + 1);
    EXPECT_FALSE(rdp().loadTileCopyCheck(7, 0, 0, 63 << 2, 9 << 2)) << "an image that starts inside a texel";

    // It closes the pair whose drawn area it reads.
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    drawRows(0, 4);
    EXPECT_TRUE(rdp().loadTileCopyCheck(7, 0, 0, 63 << 2, 1 << 2));
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
}

} // namespace
} // namespace XELU::testing
