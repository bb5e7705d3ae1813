// Tile descriptors and TMEM loads: the bytes each load leaves in TMEM against
// an independent reference (tmem_reference.py), the record each load leaves
// in the workload, the developer warnings, the early exits and every failure.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "display_list_fixture.hpp"
#include "xelu/common/console.hpp"

namespace XELU::testing {
namespace {

// Takes bits 16 to 23 of the index times a constant, modulo 2^32: index 1 gives 0x37 and index 2
// gives 0x6E. The expected TMEM in the reference file matches an RDRAM filled with exactly this
// pattern, so the formula can't change without making that file again.
uint8_t referenceByte(uint32_t i) { return uint8_t(((i * 2654435761u) & 0xFFFFFFFFu) >> 16); }

// A load works in two passes. The load command updates the tile descriptor, checks its arguments,
// records a LoadOperation in the workload and releases the TMEM words it covers from framebuffer
// tracking, but writes no TMEM bytes. Those are written when the recorded operation is run, which
// replayLast() does. Tests on bytes therefore call it after the load, while tests on tracking
// compare releasedWords() with the expected range.
class RDPTMEMTest : public DisplayListTest {
protected:
    RDPTMEMTest() {
        markAllTMEM();
        state.drawing.drawStatus.clearChanges();
    }

    // Every TMEM word recorded as loaded from a framebuffer, so that a load
    // shows which words it took back as the ones no longer recorded.
    void markAllTMEM() {
        // Emptied first, so that a second call in the same test starts again from full coverage
        // instead of adding to what an earlier load left.
        state.framebufferManager.regionsTMEM.clear();
        state.framebufferManager.insertRegionsTMEM(0x100000, 0, XELU::TMEMWords, XELU::TMEMWords - 1, false, false,
                                                   nullptr);
    }

    // The TMEM words no region covers any more.
    std::vector<uint32_t> releasedWords() const {
        std::vector<bool> covered(XELU::TMEMWords, false);
        for (const FramebufferManager::RegionTMEM& region : state.framebufferManager.regionsTMEM) {
            // The region's end is exclusive. The second bound keeps the index inside the vector
            // for a region that reaches past the end of TMEM.
            for (uint32_t w = region.tmemStart; (w < region.tmemEnd) && (w < XELU::TMEMWords); w++) {
                covered[w] = true;
            }
        }

        std::vector<uint32_t> released;
        // Walks upwards, so the result is in ascending order and can be compared directly with
        // wordRange().
        for (uint32_t w = 0; w < XELU::TMEMWords; w++) {
            if (!covered[w]) {
                released.push_back(w);
            }
        }

        return released;
    }

    static std::vector<uint32_t> wordRange(uint32_t start, uint32_t count) {
        std::vector<uint32_t> words;
        for (uint32_t w = start; w < start + count; w++) {
            words.push_back(w);
        }

        return words;
    }

    std::vector<LoadOperation>& loads() { return workload().drawData.loadOperations; }

    // The write pass of the last recorded load, as the full sync replays it.
    void replayLast() {
        // Needs at least one recorded load, since back() on an empty vector is undefined. The
        // operation carries its own copy of the tile and texture, so it is run from the record and
        // not from the RDP's current registers.
        const LoadOperation& load = loads().back();
        switch (load.type) {
        case LoadOperation::Type::Tile: rdp().loadTileOperation(load.tile, load.texture, false); break;
        case LoadOperation::Type::Block: rdp().loadBlockOperation(load.tile, load.texture, false); break;
        case LoadOperation::Type::TLUT: rdp().loadTLUTOperation(load.tile, load.texture, false); break;
        }
    }
};

TEST_F(RDPTMEMTest, LoadsWriteTMEMAsTheReferenceDoes) {
    std::ifstream file(XELU_TMEM_REFERENCE_CASES);
    ASSERT_TRUE(file.good()) << XELU_TMEM_REFERENCE_CASES;
    const nlohmann::json reference = nlohmann::json::parse(file);
    const uint32_t rdramBytes = reference["rdramBytes"];
    // Checked before the fill, which would otherwise write past the end of the test's memory.
    ASSERT_LE(rdramBytes, MemorySize);
    for (uint32_t i = 0; i < rdramBytes; i++) {
        memory.data()[i] = referenceByte(i);
    }

    // A file with few or no cases would let the loop pass without testing much.
    ASSERT_GE(reference["cases"].size(), 20u);
    for (const nlohmann::json& c : reference["cases"]) {
        const std::string label = c["label"];
        SCOPED_TRACE(label);
        const nlohmann::json& t = c["tile"];
        const nlohmann::json& x = c["texture"];
        // Each case starts from zeroed TMEM, so bytes the load doesn't write must stay 0 in the
        // expected dump and nothing carries over from the case before.
        std::fill(std::begin(rdp().TMEM), std::end(rdp().TMEM), uint8_t(0));
        rdp().setTextureImage(x["fmt"], x["siz"], x["width"], x["address"]);
        // The rectangle is left at 0 here because the load command stores its own coordinates in
        // the descriptor.
        rdp().setTile(5, t["fmt"], t["siz"], t["line"], t["tmem"], 0, 0, 0, 0, 0, 0, 0);
        const std::string kind = c["kind"];
        if (kind == "tile") {
            rdp().loadTile(5, t["uls"], t["ult"], t["lrs"], t["lrt"]);
        } else if (kind == "block") {
            rdp().loadBlock(5, t["uls"], t["ult"], t["lrs"], t["lrt"]);
        } else {
            rdp().loadTLUT(5, t["uls"], t["ult"], t["lrs"], t["lrt"]);
        }

        for (uint8_t byte : rdp().TMEM) {
            ASSERT_EQ(byte, 0) << "the tracking pass writes no TMEM";
        }

        replayLast();
        const std::string expected = c["tmem"];
        std::string actual;
        for (uint8_t byte : rdp().TMEM) {
            // Lower-case digits, two per byte with the high half first, to match the dump in the
            // reference file character by character.
            static const char digits[] = "0123456789abcdef";
            actual += digits[byte >> 4];
            actual += digits[byte & 15];
        }

        // The dumps are compared whole, and a mismatch reports just the first differing byte with
        // its address, not thousands of characters.
        if (actual != expected) {
            for (size_t i = 0; i < actual.size(); i += 2) {
                if (actual.compare(i, 2, expected, i, 2) != 0) {
                    ADD_FAILURE() << "first difference at TMEM byte " << i / 2 << ": " << actual.substr(i, 2)
                                  << " instead of " << expected.substr(i, 2);
                    break;
                }
            }
        }
    }
}

TEST_F(RDPTMEMTest, RGBA32TexelsSplitBetweenTheHalvesAndOddRowsExchangeWords) {
    // Two rows of two texels R G B A.
    const uint8_t texels[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {11, 12, 13, 14, 15, 16, 17, 18}};
    for (uint32_t r = 0; r < 2; r++) {
        for (uint32_t b = 0; b < 8; b++) {
            memory.byte(0x1000 + r * 8 + b, texels[r][b]);
        }
    }

    rdp().setTextureImage(0, 3, 2, 0x1000);
    rdp().setTile(0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    // Coordinates are in quarter texels and the last one is included, so 0 to 1 << 2 is two texels
    // and two rows.
    rdp().loadTile(0, 0, 0, 1 << 2, 1 << 2);
    replayLast();
    const uint8_t* tmem = rdp().TMEM;
    // Red and green go to the lower half of TMEM, blue and alpha to the same offset 2048 bytes
    // higher. Texel 1 2 3 4 leaves 1 2 at byte 0 and 3 4 at byte 2048; the next texel follows 2
    // bytes on in both halves.
    EXPECT_EQ(std::vector<uint8_t>(tmem, tmem + 4), (std::vector<uint8_t>{1, 2, 5, 6}));
    EXPECT_EQ(std::vector<uint8_t>(tmem + 2048, tmem + 2052), (std::vector<uint8_t>{3, 4, 7, 8}));
    // The second row starts one line (8 bytes) on, its halves exchanged.
    EXPECT_EQ(std::vector<uint8_t>(tmem + 12, tmem + 16), (std::vector<uint8_t>{11, 12, 15, 16}));
    EXPECT_EQ(std::vector<uint8_t>(tmem + 2060, tmem + 2064), (std::vector<uint8_t>{13, 14, 17, 18}));
}

TEST_F(RDPTMEMTest, PaletteFillsOneWordPerEntry) {
    for (uint32_t e = 0; e < 16; e++) {
        // The two bytes of an entry differ, so swapped bytes would show: entry 5 is 05 85.
        memory.byte(0x2000 + e * 2, uint8_t(e));
        memory.byte(0x2000 + e * 2 + 1, uint8_t(0x80 | e));
    }

    rdp().setTextureImage(0, 2, 16, 0x2000);
    // TMEM addresses count 8-byte words, so 256 is byte 2048, the start of the upper half.
    rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    replayLast();
    for (uint32_t e = 0; e < 16; e++) {
        // A 16-bit entry is repeated four times to fill its word. Entry 5 is word 261, bytes 2088
        // to 2095, and reads 05 85 four times.
        for (uint32_t k = 0; k < 8; k += 2) {
            EXPECT_EQ(rdp().TMEM[(256 + e) * 8 + k], e);
            EXPECT_EQ(rdp().TMEM[(256 + e) * 8 + k + 1], 0x80 | e);
        }
    }
}

TEST_F(RDPTMEMTest, LoadRecordsItsOperationAndTracksItsTMEM) {
    rdp().setTextureImage(0, 2, 64, 0x3000);
    rdp().setTile(2, 0, 2, 8, 40, 0, 0, 0, 0, 0, 0, 0);
    // The corners carry fractions: 125 is texel 31 and a quarter, 39 is row 9 and three quarters.
    // The record keeps them as given, while the covered area uses whole texels and rows.
    rdp().loadTile(2, 4, 8, (31 << 2) + 1, (9 << 2) + 3);

    ASSERT_EQ(loads().size(), 1u);
    const LoadOperation& load = loads()[0];
    EXPECT_EQ(load.type, LoadOperation::Type::Tile);
    EXPECT_EQ(load.tileIndex, 2);
    EXPECT_EQ(load.tile.tmem, 40);
    EXPECT_EQ(load.tile.lrs, (31 << 2) + 1);
    EXPECT_EQ(load.texture.address, 0x3000u);
    EXPECT_EQ(std::vector<uint16_t>(load.operands, load.operands + 4),
              (std::vector<uint16_t>{4, 8, (31 << 2) + 1, (9 << 2) + 3}));
    EXPECT_TRUE(state.drawing.drawStatus.isChanged(DrawAttribute::Texture));

    // Texels 1 to 31 of rows 2 to 9: 8 words a row, 8 rows 8 words apart.
    EXPECT_EQ(releasedWords(), wordRange(40, (7 * 8 * 8 + 8 * 8) >> 3));

    // A 32-bit RGBA descriptor fills half the bytes of each half.
    markAllTMEM();
    rdp().setTextureImage(0, 3, 16, 0x3000);
    rdp().setTile(2, 0, 3, 4, 40, 0, 0, 0, 0, 0, 0, 0);
    // 64 texels of 4 bytes are 256 bytes, of which 128 go to each half, so 16 words from 40 are
    // released.
    rdp().loadBlock(2, 0, 0, 63, 0);
    EXPECT_EQ(releasedWords(), wordRange(40, 16));
    EXPECT_EQ(loads().back().tile.lrt, 0) << "a block load keeps dxt in lrt";

    markAllTMEM();
    rdp().setTextureImage(0, 2, 16, 0x3000);
    rdp().setTile(6, 0, 0, 1, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTLUT(6, 0, 0, 15 << 2, 1 << 2);
    // The second palette row starts 32 bytes after the first and overlaps it. Each row covers 16
    // entries of 8 bytes, so the two together span 32 + 128 = 160 bytes, words 256 to 275.
    EXPECT_EQ(releasedWords(), wordRange(256, (32 + 16 * 8) >> 3));
}

TEST_F(RDPTMEMTest, EmptyTileAndOversizedBlockLoadsOnlyUpdateTheDescriptor) {
    rdp().setTextureImage(0, 2, 64, 0x3000);
    rdp().setTile(1, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    // setTile marks the texture, so that mark has to go before the check that these loads leave
    // none.
    state.drawing.drawStatus.clearChanges();

    // Texel 10 to texel 9 is an empty row. The load returns early, but after the descriptor has
    // taken the new coordinates.
    rdp().loadTile(1, 40, 4, 36, 8);
    EXPECT_EQ(rdp().tiles[1].uls, 40);
    EXPECT_EQ(rdp().tiles[1].lrs, 36);
    // Block coordinates are whole texels with the last one included, so 0 to 2048 is 2049 texels,
    // one over the limit. The next block, from 10 to 9, ends before it starts and leaves by the
    // same exit.
    rdp().loadBlock(1, 0, 0, 2048, 0);
    EXPECT_EQ(rdp().tiles[1].lrs, 2048);
    rdp().loadBlock(1, 10, 0, 9, 0);
    EXPECT_TRUE(loads().empty());
    EXPECT_EQ(state.drawing.drawStatus.changed, 0u);
    EXPECT_TRUE(releasedWords().empty());

    // A palette load has no such exit.
    expectFailure([&] { rdp().loadTLUT(1, 40, 0, 36, 0); }, "invalid texture-load size or rectangle");
}

TEST_F(RDPTMEMTest, DeveloperModeWarnsAboutSizeMismatches) {
    rdp().setTextureImage(0, 2, 64, 0x3000);
    rdp().setTile(3, 0, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    // This load is recorded as number 0 although it gives no warning, which is why the first
    // warning below names operation 1.
    rdp().loadTile(3, 0, 0, 4, 4);
    EXPECT_TRUE(workload().commandWarnings.empty()) << "only in developer mode";

    user.developerMode = true;
    rdp().loadTile(3, 0, 0, 4, 4);
    ASSERT_EQ(workload().commandWarnings.size(), 1u);
    const CommandWarning& warning = workload().commandWarnings[0];
    EXPECT_EQ(warning.indexType, CommandWarning::IndexType::LoadOperation);
    EXPECT_EQ(warning.loadOperationIndex, 1u);
    EXPECT_EQ(warning.message,
              "Load Operation #1: RDP::loadTile called with texture image siz 2 and tile descriptor #3 with siz 1. "
              "Pixel size mismatch might not work correctly.");

    rdp().loadBlock(3, 0, 0, 15, 0);
    ASSERT_EQ(workload().commandWarnings.size(), 2u);
    EXPECT_EQ(workload().commandWarnings[1].message,
              "Load Operation #2: RDP::loadBlock called with texture image siz 2 and tile "
              "descriptor #3 with siz 1. Pixel size mismatch might not work correctly.");

    // A palette from an 8-bit image into an 8-bit descriptor: both warnings.
    rdp().setTextureImage(0, 1, 64, 0x3000);
    // A palette load checks the image and the descriptor separately: the image should have siz 2
    // and the descriptor siz 0. Both are 1 here, so one load adds two warnings with the same
    // operation number.
    rdp().loadTLUT(3, 0, 0, 4, 0);
    ASSERT_EQ(workload().commandWarnings.size(), 4u);
    EXPECT_EQ(workload().commandWarnings[2].message,
              "Load Operation #3: RDP::loadTLUT called with incorrect texture image siz 1. Loading "
              "TLUTs that don't use 16-bit formats might not work correctly.");
    EXPECT_EQ(workload().commandWarnings[3].message,
              "Load Operation #3: RDP::loadTLUT called with incorrect tile descriptor #3 with siz 1. "
              "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.");
    EXPECT_EQ(loads().size(), 4u) << "warnings stop nothing";
}

TEST_F(RDPTMEMTest, LoadsEndingAtTheEndOfRDRAM) {
    // 32 texels of 2 bytes are 64 bytes, so this load ends exactly at the end of memory, which is
    // allowed. Starting one byte later, as below, puts the last byte outside.
    rdp().setTextureImage(0, 2, 32, MemorySize - 64);
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(0, 0, 0, 31 << 2, 0);
    EXPECT_EQ(loads().size(), 1u);

    rdp().setTextureImage(0, 2, 32, MemorySize - 63);
    expectFailure([&] { rdp().loadTile(0, 0, 0, 31 << 2, 0); },
                  "RDRAM payload is outside the host-provided memory span");
    expectFailure([&] { rdp().loadBlock(0, 0, 0, 31, 0); }, "RDRAM payload is outside the host-provided memory span");
}

TEST_F(RDPTMEMTest, LoadFailures) {
    struct Case {
        const char* label;
        uint8_t imageSiz;
        uint16_t width;
        uint32_t address;
        uint8_t tileSiz;
        // Selects the command: 't' for loadTile, 'b' for loadBlock and 'p', or anything else, for
        // loadTLUT.
        char kind;
        uint16_t uls, ult, lrs, lrt;
        const char* reason;
    };

    // The top bit must be set for the address to keep more than 24 bits. Such a high base lets the
    // row offset pass 32 bits: a row of 65535 texels of 4 bytes is 262140 bytes, and 16383 of them
    // added to 0x7FFFFFF8 make about 6.4 billion, past the limit of about 4.29 billion.
    const uint32_t far = 0xFFFFFFF8; // with extended RDRAM: 0x7FFFFFF8
    // In the span case the start still fits: 8192 rows of 262140 bytes plus the base end 32776
    // bytes short of 2^32, but the row read from there has 16384 texels, 65536 bytes. Reversed
    // rows are an error for tile and palette loads, whereas reversed columns make a tile load
    // return quietly.
    for (const Case& c : std::vector<Case>{
             {"image siz 4", 4, 32, 0x1000, 2, 't', 0, 0, 4, 4, "invalid texture-load size or rectangle"},
             {"tile siz 4", 2, 32, 0x1000, 4, 'b', 0, 0, 4, 0, "invalid texture-load size or rectangle"},
             {"rows reversed", 2, 32, 0x1000, 2, 't', 0, 8, 4, 4, "invalid texture-load size or rectangle"},
             {"palette rows reversed", 2, 32, 0x1000, 0, 'p', 0, 8, 4, 4, "invalid texture-load size or rectangle"},
             {"tile start past 32 bits", 3, 65535, far, 3, 't', 0, 16383 << 2, 4, 16383 << 2,
              "texture-load address overflow"},
             {"block start past 32 bits", 3, 65535, far, 3, 'b', 0, 16384, 4, 0, "texture-load address overflow"},
             {"tile end past 32 bits", 3, 65535, far, 3, 't', 0, 8192 << 2, 65532, 8192 << 2,
              "texture-load span overflow"},
             {"tile in RDRAM's span", 2, 32, 0x00FFFF00, 2, 't', 0, 0, 4, 4,
              "RDRAM payload is outside the host-provided memory span"},
         }) {
        SCOPED_TRACE(c.label);
        state.setExtendedRDRAM(true);
        rdp().setTextureImage(0, c.imageSiz, c.width, c.address);
        rdp().setTile(4, 0, c.tileSiz, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        // The image and tile setters run outside this lambda, so the expected failure has to come
        // from the load itself.
        const auto load = [&] {
            if (c.kind == 't') {
                rdp().loadTile(4, c.uls, c.ult, c.lrs, c.lrt);
            } else if (c.kind == 'b') {
                rdp().loadBlock(4, c.uls, c.ult, c.lrs, c.lrt);
            } else {
                rdp().loadTLUT(4, c.uls, c.ult, c.lrs, c.lrt);
            }
        };

        expectFailure(load, c.reason);
    }

    // The arguments are checked before the operation is recorded, so a failed load leaves nothing
    // behind for a later replay.
    EXPECT_TRUE(loads().empty());
}

TEST_F(RDPTMEMTest, TileNumbersAndTMEMAddressesOutsideTheirArraysFail) {
    // There are eight descriptors, 0 to 7. The calls use 8, the first number past the end, and
    // larger ones up to 255, the largest an 8-bit index can hold.
    const std::vector<std::function<void()>> tileUses = {
        [&] { rdp().setTile(8, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0); },
        [&] { rdp().setTileSize(8, 0, 0, 4, 4); },
        [&] { rdp().setTileReplacementHash(8, 1); },
        [&] { rdp().clearTileReplacementHash(255); },
        [&] { rdp().loadTile(8, 0, 0, 4, 4); },
        [&] { rdp().loadBlock(9, 0, 0, 4, 0); },
        [&] { rdp().loadTLUT(200, 0, 0, 4, 0); },
    };

    for (const std::function<void()>& use : tileUses) {
        expectFailure(use, "invalid tile descriptor index");
    }

    // TMEM has 512 words of 8 bytes, so 511 is the last valid address and 512 the first that
    // fails.
    expectFailure([&] { rdp().setTile(0, 0, 2, 8, 512, 0, 0, 0, 0, 0, 0, 0); }, "invalid TMEM address");
    rdp().setTile(0, 0, 2, 8, 511, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(rdp().tiles[0].tmem, 511);

    rdp().setTileReplacementHash(7, 0x1234);
    EXPECT_EQ(rdp().tileReplacementHashes[7], 0x1234u);
    rdp().clearTileReplacementHash(7);
    // Clearing puts the hash back to 0, so 0 stands for no replacement.
    EXPECT_EQ(rdp().tileReplacementHashes[7], 0u);
}

TEST_F(RDPTMEMTest, TileSettersStoreEveryField) {
    state.drawing.drawStatus.clearChanges();
    // In each pair the t argument comes before the s argument: cmt, cms, then maskt, masks, then
    // shiftt, shifts. The values within each pair differ, so a setter that swaps them would be
    // caught.
    rdp().setTile(6, 3, 1, 17, 300, 9, 1, 2, 5, 6, 7, 8);
    // A reference into the RDP's tile array, so the checks after setTileSize read the updated
    // descriptor without fetching it again.
    const LoadTile& t = rdp().tiles[6];
    EXPECT_EQ(t.fmt, 3);
    EXPECT_EQ(t.siz, 1);
    EXPECT_EQ(t.line, 17);
    EXPECT_EQ(t.tmem, 300);
    EXPECT_EQ(t.palette, 9);
    EXPECT_EQ(t.cmt, 1);
    EXPECT_EQ(t.cms, 2);
    EXPECT_EQ(t.maskt, 5);
    EXPECT_EQ(t.masks, 6);
    EXPECT_EQ(t.shiftt, 7);
    EXPECT_EQ(t.shifts, 8);
    EXPECT_TRUE(state.drawing.drawStatus.isChanged(DrawAttribute::Texture));

    rdp().setTileSize(6, 1, 2, 3, 4);
    EXPECT_EQ(t.uls, 1);
    EXPECT_EQ(t.ult, 2);
    EXPECT_EQ(t.lrs, 3);
    EXPECT_EQ(t.lrt, 4);
}

} // namespace
} // namespace XELU::testing
