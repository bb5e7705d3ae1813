// The 2D object microcodes: object texture loads guarded by the status
// words, the tables' own entries and resets, and the two background
// commands, whose TMEM loads and rectangles are checked against values
// worked by hand from the microcode's strip arithmetic.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gbi_bench.hpp"
#include "xelu/displaylist/rdp.hpp"

namespace XELU::testing {
namespace {

using F = MicrocodeFamily;

constexpr uint32_t TextureAddress = 0x8000;
constexpr uint32_t ImageAddress = 0xC000;

struct Txtr {
    uint32_t type;
    uint32_t image;
    uint16_t tmem, tsize, tline, sid;
    uint32_t flag, mask;
};

void writeTxtr(GBIBench& b, uint32_t address, const Txtr& t) {
    b.memory.word(address, t.type);
    b.memory.word(address + 4, t.image);
    b.memory.half(address + 8, t.tmem);
    b.memory.half(address + 10, t.tsize);
    b.memory.half(address + 12, t.tline);
    b.memory.half(address + 14, t.sid);
    b.memory.word(address + 16, t.flag);
    b.memory.word(address + 20, t.mask);
}

const std::vector<LoadOperation>& loads(GBIBench& b) { return b.workload().drawData.loadOperations; }

TEST(GBIS2DEX, ObjectTextureLoadsFollowTheirKindAndStatusWord) {
    struct Case {
        const char* label;
        Txtr txtr;
        LoadOperation::Type type;
        std::array<uint16_t, 4> operands;
        uint16_t line;
    } cases[] = {
        // A 16-bit block of 256 texels at TMEM word 0x40.
        {"block",
         {0x00001033, TextureAddress, 0x40, 255, 0x800, 4, 0x1, 0xFF},
         LoadOperation::Type::Block,
         {0, 0, 0x3FC, 0x800},
         0},
        // A 32 x 16 tile with 8 words a line: the line comes from the type's
        // signed byte masked by the width.
        {"tile",
         {0x00201034, TextureAddress, 0x40, 31, 15, 4, 0x1, 0xFF},
         LoadOperation::Type::Tile,
         {0, 0, 124, 15},
         8},
        // A palette of 16 entries.
        {"palette",
         {0x00001030, TextureAddress, 0x40, 15, 0, 4, 0x1, 0xFF},
         LoadOperation::Type::TLUT,
         {0, 0, 60, 0},
         0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GBIBench b(F::S2DEX);
        writeTxtr(b, RecordAddress, c.txtr);
        b.run({{0xC1000017, RecordAddress}});
        ASSERT_EQ(loads(b).size(), 1u);
        const LoadOperation& load = loads(b).back();
        EXPECT_EQ(load.type, c.type);
        EXPECT_EQ(load.tileIndex, 7);
        EXPECT_EQ(load.tile.tmem, 0x40);
        EXPECT_EQ(load.tile.siz, 2);
        EXPECT_EQ(load.tile.line, c.line);
        EXPECT_EQ(load.texture.address, TextureAddress);
        EXPECT_EQ(load.texture.width, c.txtr.tsize + 1);
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(load.operands[i], c.operands[i]) << "operand " << i;
        }

        EXPECT_EQ(b.rsp().objStatus[1], 1u);

        // Loaded already: nothing happens.
        b.run({{0xC1000017, RecordAddress}});
        EXPECT_EQ(loads(b).size(), 1u);

        // Another flag under the mask loads again and takes the flag.
        Txtr again = c.txtr;
        again.flag = 0x2;
        writeTxtr(b, RecordAddress, again);
        b.run({{0xC1000017, RecordAddress}});
        EXPECT_EQ(loads(b).size(), 2u);
        EXPECT_EQ(b.rsp().objStatus[1], 2u);
    }
}

TEST(GBIS2DEX, UnknownLoadKindsAndStatusIdsBeyondTheWords) {
    GBIBench b(F::S2DEX);
    writeTxtr(b, RecordAddress, {0x00001035, TextureAddress, 0x80, 31, 15, 12, 0x10, 0xF0});
    b.rsp().objStatus[3] = 0x0F;
    b.run({{0xC1000017, RecordAddress}});
    EXPECT_TRUE(loads(b).empty());
    EXPECT_EQ(b.rdp().texture.address, TextureAddress);
    EXPECT_EQ(b.rdp().tiles[7].tmem, 0x80);
    EXPECT_EQ(b.rsp().objStatus[3], 0x1Fu) << "the bits outside the mask stay";

    writeTxtr(b, RecordAddress, {0x00001033, TextureAddress, 0x80, 31, 15, 16, 0x10, 0xF0});
    b.write(ListAddress, {{0xC1000017, RecordAddress}});
    const std::string failure = b.failingRun();
    EXPECT_EQ(failure, b.failureText("object texture status id exceeds the status words"));
}

TEST(GBIS2DEX, SpriteAndRectangleCommandsLoadAndDrawNothing) {
    for (const F family : {F::S2DEX, F::S2DEX2}) {
        const uint32_t first = (family == F::S2DEX) ? 0xC1 : 0x05;
        for (uint32_t command = first; command < first + 4; command++) {
            SCOPED_TRACE(std::to_string(command));
            GBIBench b(family);
            writeTxtr(b, RecordAddress, {0x00001033, TextureAddress, 0x40, 255, 0x800, 0, 0x1, 0xFF});
            b.run({{(command << 24) | 0x17, RecordAddress}});
            EXPECT_EQ(loads(b).size(), 1u);
            EXPECT_EQ(b.state.drawing.drawCall.triangleCount, 0u);
        }
    }

    // A size byte of 0xFF copies nothing: the buffer keeps the last record.
    GBIBench b(F::S2DEX);
    writeTxtr(b, RecordAddress, {0x00001033, TextureAddress, 0x40, 255, 0x800, 0, 0x1, 0xFF});
    b.run({{0xC1000017, RecordAddress}, {0xC10000FF, RecordAddress + 0x100}});
    EXPECT_EQ(loads(b).size(), 1u);
}

TEST(GBIS2DEX, HalfWordZeroDrawsARectangleOnlyBeforeTheHalfWordCommand) {
    struct Case {
        F family;
        uint32_t half1;
    } cases[] = {{F::S2DEX, 0xB4}, {F::S2DEX2, 0xE1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(uint32_t(c.family));
        {
            GBIBench b(c.family);
            b.run({{0xE4000000 | (400 << 12) | 300, (80 << 12) | 40},
                   {c.half1 << 24, 0},
                   {0xB3000000, 0x04000400},
                   {0xFB000000, 0x01000000}});
            EXPECT_EQ(b.state.drawing.drawCall.rect, FixedRect(80, 40, 400, 300));
            EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, 1.0f / 255.0f);
        }
        {
            GBIBench b(c.family);
            b.run({{0xE4000000 | (400 << 12) | 300, (80 << 12) | 40}, {0xFB000000, 0x01000000}});
            EXPECT_EQ(b.state.drawing.drawCall.triangleCount, 0u);
            EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, 1.0f / 255.0f) << "the next command still runs";
        }
    }
}

TEST(GBIS2DEX, TablesOwnEntriesAndResets) {
    // Move word 8 (fog in the 3D microcodes) is ignored; others are not.
    {
        GBIBench b(F::S2DEX);
        b.rsp().fogMul = 3;
        b.run({{0xBC000008, 0x01000200}, {0xBC000C06, 0x1200}, {0xB1000000, 0x8}});
        EXPECT_EQ(b.rsp().fogMul, 3.0f);
        EXPECT_EQ(b.rsp().segments[3], 0x1200u);
        EXPECT_EQ(b.rsp().objRenderMode, 0x8u);
    }
    {
        GBIBench b(F::S2DEX2);
        b.rsp().fogMul = 3;
        b.run({{0xDB080000, 0x01000200}, {0xDB06000C, 0x1200}, {0x0B000000, 0x8}});
        EXPECT_EQ(b.rsp().fogMul, 3.0f);
        EXPECT_EQ(b.rsp().segments[3], 0x1200u);
        EXPECT_EQ(b.rsp().objRenderMode, 0x8u);
    }

    // Under S2DEX2 the 3D commands 0x01 to 0x04 are not commands.
    for (uint32_t byte = 0x01; byte <= 0x04; byte++) {
        GBIBench b(F::S2DEX2);
        b.write(ListAddress, {{byte << 24, 0}});
        const std::string failure = b.failingRun();
        EXPECT_EQ(failure, b.failureText("unrecognized HLE opcode"));
    }

    // The resets: S2DEX clears only the render mode at a task's start and has
    // none for a microcode load; S2DEX2 clears the mode, buffer and status.
    GBI s2dex, s2dex2;
    setupFamily(s2dex, F::S2DEX);
    setupFamily(s2dex2, F::S2DEX2);
    EXPECT_EQ(s2dex.resetFromLoad, nullptr);
    GBIBench b(F::S2DEX);
    b.rsp().objRenderMode = 8;
    b.rsp().objStatus[2] = 5;
    b.rsp().objStructBuffer[0] = 7;
    s2dex.reset(&b.state);
    EXPECT_EQ(b.rsp().objRenderMode, 0u);
    EXPECT_EQ(b.rsp().objStatus[2], 5u);
    s2dex2.resetFromLoad(&b.state);
    EXPECT_EQ(b.rsp().objStatus[2], 0u);
    EXPECT_EQ(b.rsp().objStructBuffer[0], 0);
}

// The background record in the game's layout.
struct Background {
    uint16_t imageX = 0, imageW = 0;
    int16_t frameX = 0;
    uint16_t frameW = 0, imageY = 0, imageH = 0;
    int16_t frameY = 0;
    uint16_t frameH = 0;
    uint32_t imagePtr = ImageAddress;
    uint16_t imageLoad = 0;
    uint8_t imageFmt = 0, imageSiz = 2;
    uint16_t imagePal = 0, imageFlip = 0, scaleW = 1024, scaleH = 1024;
    int32_t imageYorig = 0;
};

void writeBackground(GBIBench& b, const Background& g) {
    const uint32_t a = RecordAddress;
    b.memory.half(a + 0, g.imageX);
    b.memory.half(a + 2, g.imageW);
    b.memory.half(a + 4, uint16_t(g.frameX));
    b.memory.half(a + 6, g.frameW);
    b.memory.half(a + 8, g.imageY);
    b.memory.half(a + 10, g.imageH);
    b.memory.half(a + 12, uint16_t(g.frameY));
    b.memory.half(a + 14, g.frameH);
    b.memory.word(a + 16, g.imagePtr);
    b.memory.half(a + 20, g.imageLoad);
    b.memory.byte(a + 22, g.imageFmt);
    b.memory.byte(a + 23, g.imageSiz);
    b.memory.half(a + 24, g.imagePal);
    b.memory.half(a + 26, g.imageFlip);
    b.memory.half(a + 28, g.scaleW);
    b.memory.half(a + 30, g.scaleH);
    b.memory.word(a + 32, uint32_t(g.imageYorig));
}

// Every rectangle drawn, in order.
std::vector<FixedRect> rectangles(GBIBench& b) {
    b.state.flush();
    std::vector<FixedRect> rects;
    const FramebufferPair& p = b.pair();
    for (uint32_t i = 0; i < p.projectionCount; i++) {
        const Projection& projection = p.projections[i];
        for (uint32_t j = 0; j < projection.gameCallCount; j++) {
            rects.push_back(projection.gameCalls[j].drawCall.rect);
        }
    }

    return rects;
}

struct ExpectedLoad {
    uint32_t address;
    uint16_t tmem;
    std::array<uint16_t, 4> operands;
};

void expectLoads(GBIBench& b, const std::vector<ExpectedLoad>& expected) {
    ASSERT_EQ(loads(b).size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("load " + std::to_string(i));
        const LoadOperation& load = loads(b)[i];
        EXPECT_EQ(load.type, LoadOperation::Type::Tile);
        EXPECT_EQ(load.tileIndex, 7);
        EXPECT_EQ(load.texture.address, expected[i].address);
        EXPECT_EQ(load.tile.tmem, expected[i].tmem);
        for (size_t k = 0; k < 4; k++) {
            EXPECT_EQ(load.operands[k], expected[i].operands[k]) << "operand " << k;
        }
    }
}

// Runs the background command on the record; returns what it printed.
std::string runBackground(GBIBench& b, uint32_t command) {
    ::testing::internal::CaptureStderr();
    b.run({{command << 24, RecordAddress}});
    return ::testing::internal::GetCapturedStderr();
}

// The command skips the record with a message, loading and drawing nothing.
void expectSkipped(GBIBench& b, uint32_t command) {
    const std::string err = runBackground(b, command);
    EXPECT_NE(err.find("XELU S2DEX background skipped"), std::string::npos) << err;
    EXPECT_TRUE(loads(b).empty());
    EXPECT_TRUE(rectangles(b).empty());
}

TEST(GBIS2DEXBackground, ACopyIsDrawnInStripsOfItsRowsPerLoad) {
    // A 64 x 16 image of 16-bit texels, 4 rows a load, at (8, 4) on screen.
    for (const F family : {F::S2DEX, F::S2DEX2}) {
        GBIBench b(family);
        Background g;
        g.imageW = 64 * 4;
        g.imageH = 16 * 4;
        g.frameX = 8 * 4;
        g.frameY = 4 * 4;
        g.frameW = 64 * 4;
        g.frameH = 16 * 4;
        g.scaleH = 4 * 4;
        writeBackground(b, g);
        runBackground(b, (family == F::S2DEX) ? 0x02 : 0x0A);
        EXPECT_EQ(b.rdp().texture.width, 64);
        EXPECT_EQ(b.rdp().tiles[0].line, 16);
        EXPECT_EQ(b.rdp().tiles[7].line, 16);
        expectLoads(b, {{ImageAddress, 0, {0, 0, 252, 12}},
                        {ImageAddress, 0, {0, 16, 252, 28}},
                        {ImageAddress, 0, {0, 32, 252, 44}},
                        {ImageAddress, 0, {0, 48, 252, 60}}});
        const std::vector<FixedRect> expected = {FixedRect(32, 16, 284, 28), FixedRect(32, 32, 284, 44),
                                                 FixedRect(32, 48, 284, 60), FixedRect(32, 64, 284, 76)};
        EXPECT_EQ(rectangles(b), expected);
    }
}

TEST(GBIS2DEXBackground, ACopyLeavesItsLastPartialBandAndSkipsZeroRowsPerLoad) {
    {
        GBIBench b(F::S2DEX);
        Background g;
        g.imageW = g.frameW = 64 * 4;
        g.imageH = g.frameH = 18 * 4;
        g.scaleH = 4 * 4;
        writeBackground(b, g);
        runBackground(b, 0x02);
        EXPECT_EQ(loads(b).size(), 4u) << "18 rows in bands of 4: the last 2 rows are not drawn";
        EXPECT_EQ(rectangles(b).size(), 4u);
    }

    // Rows per load of 0, also a colour-indexed image with one quarter row:
    // skipped with a message instead of a division by zero.
    for (const uint8_t fmt : {uint8_t(0), uint8_t(2)}) {
        GBIBench b(F::S2DEX);
        Background g;
        g.imageW = g.frameW = 64 * 4;
        g.imageH = g.frameH = 16 * 4;
        g.imageFmt = fmt;
        g.scaleH = (fmt == 2) ? 1 : 0;
        writeBackground(b, g);
        expectSkipped(b, 0x02);
    }
}

// A 32 x 8 image of 16-bit texels shown at scale 1 from the screen's corner:
// the frame is clamped to 31 x 7 pixels, one strip of 56 TMEM rows covers it,
// rows are 64 bytes and the TMEM line 9 words.
Background scaledImage() {
    Background g;
    g.imageW = g.frameW = 32 * 4;
    g.imageH = g.frameH = 8 * 4;
    return g;
}

TEST(GBIS2DEXBackground, AScaledImageIsLoadedAndDrawnInStrips) {
    GBIBench b(F::S2DEX);
    writeBackground(b, scaledImage());
    runBackground(b, 0x01);
    EXPECT_EQ(b.rdp().tiles[0].line, 9);
    EXPECT_EQ(b.rdp().tiles[0].cms, 1);
    EXPECT_EQ(b.rdp().tiles[0].masks, 15);
    expectLoads(b, {{ImageAddress, 0, {0, 0, 128, 31}}});
    EXPECT_EQ(rectangles(b), (std::vector<FixedRect>{FixedRect(0, 0, 124, 28)}));
    EXPECT_EQ(b.state.drawing.drawCall.textureTile, 0);
    EXPECT_EQ(b.pair().projections[0].gameCalls[0].drawCall.rectDsdx, 1024);
}

TEST(GBIS2DEXBackground, RowsPastTheImagesLastRowComeFromItsFirstRows) {
    // Starting at image row 4: rows 4 to 7 load at TMEM 0 and rows 0 to 3
    // wrap into TMEM after them (4 rows of 9 words).
    GBIBench b(F::S2DEX2);
    Background g = scaledImage();
    g.imageY = 4 * 32;
    writeBackground(b, g);
    runBackground(b, 0x09);
    expectLoads(b, {{ImageAddress, 36, {0, 0, 128, 15}}, {ImageAddress + 4 * 64, 0, {0, 0, 128, 15}}});
    EXPECT_EQ(rectangles(b), (std::vector<FixedRect>{FixedRect(0, 0, 124, 28)}));
}

TEST(GBIS2DEXBackground, ScaledEdgeCases) {
    // A flipped image starts s at minus (texW plus the sub-word offset) and
    // moves right by the clamped-off width.
    {
        GBIBench b(F::S2DEX);
        Background g = scaledImage();
        g.imageFlip = 1;
        writeBackground(b, g);
        runBackground(b, 0x01);
        EXPECT_EQ(rectangles(b), (std::vector<FixedRect>{FixedRect(4, 0, 128, 28)}));
        EXPECT_FLOAT_EQ(b.workload().drawData.triTexcoords[0], -992.0f / 32.0f);
    }

    // Scale 0 behaves as scale 1.
    {
        std::vector<FixedRect> rects[2];
        size_t loadCounts[2];
        for (int i = 0; i < 2; i++) {
            GBIBench b(F::S2DEX);
            Background g = scaledImage();
            g.frameW = g.frameH = 8;
            g.scaleW = uint16_t(i);
            g.scaleH = uint16_t(i);
            writeBackground(b, g);
            runBackground(b, 0x01);
            rects[i] = rectangles(b);
            loadCounts[i] = loads(b).size();
        }

        EXPECT_EQ(rects[0], rects[1]);
        EXPECT_EQ(loadCounts[0], loadCounts[1]);
        EXPECT_FALSE(rects[1].empty());
    }

    // Wholly outside the scissor: nothing is loaded or drawn.
    {
        GBIBench b(F::S2DEX);
        b.rdp().setScissor(0, 0, 0, 100, 100);
        Background g = scaledImage();
        g.frameX = 200;
        writeBackground(b, g);
        runBackground(b, 0x01);
        EXPECT_TRUE(loads(b).empty());
        EXPECT_TRUE(rectangles(b).empty());
    }

    // Strips that cannot hold one image row, or an image without width, are
    // skipped with a message instead of looping or dividing by zero.
    for (const int kind : {0, 1, 2}) {
        GBIBench b(F::S2DEX);
        Background g = scaledImage();
        if (kind == 1) {
            g.imageW = 0;
        } else if (kind == 2) {
            g.imageSiz = 4;
        } else {
            g.imageFmt = 2;
            g.imageW = g.frameW = 8000;
        }

        writeBackground(b, g);
        expectSkipped(b, 0x01);
    }
}

// Records a game's list can hold anything in: a scaled frame whose width
// times its scale passes 31 bits is drawn as any wide frame is; a copy whose
// texel size is not one of the RDP's four is skipped before it reaches the
// RDP.
TEST(GBIS2DEXBackground, GarbageRecords) {
    {
        GBIBench b(F::S2DEX);
        Background g = scaledImage();
        g.imageW = 1000 * 4;
        g.frameW = 0xFFFF;
        g.scaleW = 0xFFFF;
        writeBackground(b, g);
        const std::string err = runBackground(b, 0x01);
        EXPECT_EQ(err.find("XELU S2DEX background skipped"), std::string::npos) << err;
        EXPECT_FALSE(loads(b).empty());
        // The frame clamped to the scaled image (1000 texels at 1/64 are 15
        // pixels), drawn in strips of the two rows TMEM holds.
        EXPECT_EQ(rectangles(b), (std::vector<FixedRect>{FixedRect(0, 0, 60, 8), FixedRect(0, 8, 60, 16),
                                                         FixedRect(0, 16, 60, 24), FixedRect(0, 24, 60, 28)}));
    }

    for (const uint8_t siz : {uint8_t(4), uint8_t(5), uint8_t(0x23), uint8_t(0xFF)}) {
        SCOPED_TRACE("texel size " + std::to_string(siz));
        GBIBench b(F::S2DEX);
        Background g;
        g.imageW = g.frameW = 64 * 4;
        g.imageH = g.frameH = 16 * 4;
        g.scaleH = 4 * 4;
        g.imageSiz = siz;
        writeBackground(b, g);
        expectSkipped(b, 0x02);
    }
}

} // namespace
} // namespace XELU::testing
