// The framebuffer checks of texture loads: closing the framebuffer pair whose
// drawn area a load reads, recording the TMEM words loaded from a tracked
// framebuffer with the tile copy that serves them, and the two checks of the
// background fast path.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "display_list_fixture.hpp"
#include "framebuffer_manager_double.hpp"

namespace XELU::testing {
namespace {

constexpr uint32_t ColorAddress = 0x10000; // 320 x 16-bit pixels: 640 bytes a row
constexpr uint32_t DepthAddress = 0x8000;
constexpr uint32_t RowBytes = 640;

// XXH3-64 of the bytes as `xxhsum -H3` computes it over a file of them.
uint64_t xxhsumDigest(const std::vector<uint8_t> &bytes) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("xelu_rdp_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()) + ".bin");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }

    const std::string command = "xxhsum -H3 '" + path.string() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    char line[512] = {};
    const bool read = (pipe != nullptr) && (std::fgets(line, sizeof(line), pipe) != nullptr);
    if (pipe != nullptr) {
        pclose(pipe);
    }

    std::filesystem::remove(path);
    EXPECT_TRUE(read) << command;
    const char *equals = std::strrchr(line, '=');
    return (equals != nullptr) ? std::stoull(equals + 1, nullptr, 16) : 0;
}

class RDPFramebufferTest : public DisplayListTest {
protected:
    FramebufferManagerDouble &manager = FramebufferManagerDouble::calls();
    Framebuffer framebuffer;

    RDPFramebufferTest() {
        FramebufferManagerDouble::reset();
        emulator.copyWithGPU = true;
        rdp().setColorImage(0, 2, 320, ColorAddress);
        rdp().setDepthImage(DepthAddress);

        // The tracked framebuffer of the colour image, 240 rows tall.
        framebuffer.addressStart = ColorAddress;
        framebuffer.siz = 2;
        framebuffer.width = 320;
        framebuffer.height = 240;
        framebuffer.maxHeight = 240;
        framebuffer.addressEnd = ColorAddress + 240 * RowBytes;
        framebuffer.lastWriteTimestamp = 5;
    }

    // The double is shared by the whole program: the next test starts on an
    // empty one whatever its fixture.
    ~RDPFramebufferTest() override { FramebufferManagerDouble::reset(); }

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
    EXPECT_EQ(state.drawCall.triangleCount, 2u);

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
    manager.mostRecent = &framebuffer;
    manager.tileMade = true;
    manager.tile.address = ColorAddress;
    manager.tile.siz = 2;
    manager.tile.left = 8;
    manager.tile.right = 40;
    manager.tile.top = 2;
    manager.tile.bottom = 18;

    // A tile load of 32 x 16 texels into a descriptor with 8-word lines.
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().setTile(1, 0, 2, 8, 100, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);

    const uint32_t start = ColorAddress + 2 * RowBytes + 16;
    const uint32_t end = start + 15 * RowBytes + 64;
    ASSERT_EQ(manager.tileRequests.size(), 1u);
    EXPECT_EQ(manager.tileRequests[0], (FramebufferManagerDouble::TileRequest{ start, end, 8 << 2, 16, false }));
    ASSERT_EQ(manager.inserts.size(), 1u);
    EXPECT_EQ(manager.inserts[0], (FramebufferManagerDouble::Insert{ ColorAddress, 100, 15 * 8 + 8, 0x1FF, false, true, true }));
    EXPECT_EQ(manager.tileCopySizes, (std::vector<std::pair<uint32_t, uint32_t>>{ { 32, 16 } }));
    ASSERT_EQ(state.pendingFramebufferOperations.size(), 1u);
    const FramebufferOperation &copy = state.pendingFramebufferOperations[0];
    EXPECT_EQ(copy.type, FramebufferOperation::Type::TileCopy);
    EXPECT_EQ(copy.tileCopy.tileCopyId, 1u);
    EXPECT_EQ(copy.tileCopy.tile.hash(), manager.tile.hash());
    ASSERT_EQ(manager.regions.size(), 1u);
    EXPECT_EQ(manager.regions.front().tileCopyId, 1u);
    EXPECT_EQ(manager.regions.front().tile.hash(), manager.tile.hash());

    // The same area again shares the copy.
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);
    EXPECT_EQ(state.pendingFramebufferOperations.size(), 1u);
    EXPECT_EQ(manager.tileCopySizes.size(), 1u);
    EXPECT_EQ(manager.regions.front().tileCopyId, 1u);

    // Once the framebuffer was drawn again it needs a new copy; so does a new
    // use timestamp.
    framebuffer.lastWriteTimestamp = 6;
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);
    EXPECT_EQ(state.pendingFramebufferOperations.size(), 2u);
    EXPECT_EQ(manager.regions.front().tileCopyId, 2u);
    manager.usedTimestamp = 1;
    rdp().loadTile(1, 8 << 2, 2 << 2, 39 << 2, 17 << 2);
    EXPECT_EQ(state.pendingFramebufferOperations.size(), 3u);
    EXPECT_EQ(framebuffer.tileCacheUsedTimestamp, 1u);
    EXPECT_EQ(framebuffer.tileCacheWriteTimestamp, 6u);
}

TEST_F(RDPFramebufferTest, TMEMRecordsFollowTheLoadKind) {
    manager.mostRecent = &framebuffer;
    manager.tileMade = true;
    manager.tile.address = ColorAddress;
    manager.tile.right = 4;
    manager.tile.bottom = 4;

    // A 32-bit RGBA block load of 16 words fills 4 bytes of each half per
    // word; blocks have no rows.
    rdp().setTextureImage(0, 3, 16, ColorAddress);
    rdp().setTile(0, 0, 3, 2, 300, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadBlock(0, 0, 0, 31, 0);
    EXPECT_EQ(manager.inserts.back(), (FramebufferManagerDouble::Insert{ ColorAddress, 300, 16 * 4 / 8, 0xFF, true, true, true }));
    EXPECT_EQ(manager.tileRequests.back(), (FramebufferManagerDouble::TileRequest{ ColorAddress, ColorAddress + 128, 0, 0, true }));
    EXPECT_EQ(manager.regions.size(), 2u);
    for (const FramebufferManager::RegionTMEM &region : manager.regions) {
        EXPECT_EQ(region.tileCopyId, 1u);
    }

    // A palette load makes no tile copy.
    const size_t operations = state.pendingFramebufferOperations.size();
    rdp().setTextureImage(0, 2, 16, ColorAddress);
    rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    EXPECT_EQ(manager.inserts.back(), (FramebufferManagerDouble::Insert{ ColorAddress, 256, 16, 0x1FF, false, true, false }));
    EXPECT_EQ(manager.regions.front().tileCopyId, 0u);
    EXPECT_EQ(state.pendingFramebufferOperations.size(), operations);

    // A load of more than all of TMEM records 512 words.
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().setTile(2, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(2, 0, 0, 319 << 2, 20 << 2);
    EXPECT_EQ(manager.inserts.back().tmemSize, 512u);

    // A load outside the framebuffer's rows is recorded without overlap.
    framebuffer.maxHeight = 1;
    loadBytes(ColorAddress + 2 * RowBytes, 16);
    EXPECT_FALSE(manager.inserts.back().pendingSync);

    // A framebuffer area that no tile can describe: regions without a copy.
    manager.tileMade = false;
    loadBytes(ColorAddress, 16);
    EXPECT_FALSE(manager.inserts.back().listGiven);
}

TEST_F(RDPFramebufferTest, WithoutGPUCopiesNothingIsRecorded) {
    emulator.copyWithGPU = false;
    manager.mostRecent = &framebuffer;
    manager.tileMade = true;
    loadBytes(ColorAddress, 64);
    EXPECT_TRUE(manager.inserts.empty());
    EXPECT_EQ(manager.discards.size(), 1u) << "the loaded words still replace older regions";
    EXPECT_FALSE(rdp().loadTileCopyCheck(0, 0, 0, 8, 8));

    uint64_t hash = 0;
    rdp().loadTileReplacementCheck(0, 0, 0, 8, 8, 2, 0, 0, 0, hash);
    EXPECT_NE(hash, 0u);
    EXPECT_EQ(manager.replacementQueries, (std::vector<uint64_t>{ hash }));
}

TEST_F(RDPFramebufferTest, TileCopyCheckDescribesTheLoadWithoutRecordingIt) {
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().setTile(7, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(rdp().loadTileCopyCheck(7, 0, 0, 63 << 2, 9 << 2)) << "no tracked framebuffer";

    manager.mostRecent = &framebuffer;
    manager.tileMade = true;
    EXPECT_TRUE(rdp().loadTileCopyCheck(7, 4 << 2, 1 << 2, 63 << 2, 9 << 2));
    const uint32_t start = ColorAddress + RowBytes + 8;
    EXPECT_EQ(manager.tileRequests.back(), (FramebufferManagerDouble::TileRequest{ start, start + 8 * RowBytes + 120, 64, 9, false }));
    EXPECT_TRUE(manager.inserts.empty());
    EXPECT_TRUE(workload().drawData.loadOperations.empty());

    manager.tileMade = false;
    EXPECT_FALSE(rdp().loadTileCopyCheck(7, 0, 0, 63 << 2, 9 << 2));
    EXPECT_FALSE(rdp().loadTileCopyCheck(7, 8, 0, 4, 9 << 2)) << "a reversed rectangle";

    // It closes the pair whose drawn area it reads.
    manager.tileMade = true;
    drawRows(0, 4);
    EXPECT_TRUE(rdp().loadTileCopyCheck(7, 0, 0, 63 << 2, 1 << 2));
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
}

TEST_F(RDPFramebufferTest, ReplacementHashCoversTheBytesAndTheFourFields) {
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
    for (uint8_t trailer : { 2, 0, 0x34, 0x12, 0x78, 0x56 }) {
        bytes.push_back(trailer);
    }
    EXPECT_EQ(hashOf(2, 0, 0x1234, 0x5678), xxhsumDigest(bytes));

    const uint64_t base = hashOf(2, 0, 0x1234, 0x5678);
    EXPECT_NE(hashOf(1, 0, 0x1234, 0x5678), base);
    EXPECT_NE(hashOf(2, 4, 0x1234, 0x5678), base);
    EXPECT_NE(hashOf(2, 0, 0x1235, 0x5678), base);
    EXPECT_NE(hashOf(2, 0, 0x1234, 0x5679), base);

    // The answer is the texture cache's.
    uint64_t hash = 0;
    EXPECT_FALSE(rdp().loadTileReplacementCheck(7, 4 << 2, 1 << 2, 11 << 2, 2 << 2, 2, 0, 0x1234, 0x5678, hash));
    manager.replacementHashes.insert(base);
    EXPECT_TRUE(rdp().loadTileReplacementCheck(7, 4 << 2, 1 << 2, 11 << 2, 2 << 2, 2, 0, 0x1234, 0x5678, hash));

    // A reversed rectangle answers false and leaves the hash.
    hash = 77;
    EXPECT_FALSE(rdp().loadTileReplacementCheck(7, 12 << 2, 0, 11 << 2, 0, 2, 0, 0, 0, hash));
    EXPECT_EQ(hash, 77u);

    // A range past RDRAM fails the display list.
    rdp().setTextureImage(0, 2, 160, MemorySize - 8);
    expectFailure([&] { hashOf(2, 0, 0, 0); }, "RDRAM payload is outside the host-provided memory span");
}

} // namespace
} // namespace XELU::testing
