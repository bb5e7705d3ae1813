// The RDP command set in both layouts: each command with its fields encoded
// at the microcode byte (0xC0 plus the id) and at the raw id, decoded to the
// same RDP state; the texture rectangles' words; and raw triangles decoded
// from edge and attribute coefficients encoded here from their layout.

#include <gtest/gtest.h>

#include <stdexcept>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gbi_bench.hpp"
#include "xelu/displaylist/rdp.hpp"

namespace XELU::testing {
namespace {

using F = MicrocodeFamily;

// Maps an 8-bit channel to 0.0 through 1.0 by dividing by 255, so 0xFF gives exactly 1.0 and 0x80
// gives about 0.502, not 0.5.
float unit(uint32_t byte) { return float(byte) / 255.0f; }

// One table row: the id has no layout base, because the test adds 0xC0 or 0 to it. The commands in
// before run first on the same bench, then w0 and w1 form the command under test, and check reads
// the state left behind.
struct RDPRow {
    const char* command;
    uint32_t id;
    uint32_t w0; // bits 0-23
    uint32_t w1;
    Commands before; // bits 0-23 of w0 and the id in bits 24-29
    // The second argument is the complete first word, command byte included, so it differs between
    // the two layouts. The combine row needs it, because its state keeps that byte.
    std::function<void(GBIBench&, uint32_t w0)> check;
};

// The list must not be empty, since back() on an empty vector is undefined. expectLoad asserts
// this before calling. The reference points into the vector and may dangle once another load is
// appended.
const LoadOperation& lastLoad(GBIBench& b) { return b.workload().drawData.loadOperations.back(); }

// The tile, address and TMEM values are fixed here because they come from LoadSetup, so a row
// using this helper must list LoadSetup in before. The operands are in command order: high then
// low 12-bit field of w0, then the same of w1. A failed ASSERT leaves this helper but not its
// caller.
void expectLoad(GBIBench& b, LoadOperation::Type type, std::array<uint16_t, 4> operands) {
    ASSERT_FALSE(b.workload().drawData.loadOperations.empty());
    const LoadOperation& load = lastLoad(b);
    EXPECT_EQ(load.type, type);
    EXPECT_EQ(load.tileIndex, 7);
    EXPECT_EQ(load.texture.address, 0x6000u);
    EXPECT_EQ(load.tile.tmem, 0x100);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(load.operands[i], operands[i]) << "operand " << i;
    }
}

// A 16-bit texture image at 0x6000, 32 texels wide, and tile 7 at TMEM word
// 0x100 with 8 words a row.
const Commands LoadSetup = {{0x3D10001F, 0x6000}, {0x35100000 | bits(8, 9) | 0x100, 0x07000000}};

const RDPRow RDPRows[] = {
    {"set key GB",
     0x2A,
     bits(0xABC, 12) | 0x123,
     0x11223344,
     {},
     [](GBIBench& b, uint32_t) {
         // The bytes of w1 run from the top as green centre, green scale, blue centre, blue scale.
         // The two 12-bit fields in w0 are nonzero, so a decoder reading the wrong word would give
         // other values.
         EXPECT_FLOAT_EQ(b.rdp().keyCenter.y, unit(0x11));
         EXPECT_FLOAT_EQ(b.rdp().keyScale.y, unit(0x22));
         EXPECT_FLOAT_EQ(b.rdp().keyCenter.z, unit(0x33));
         EXPECT_FLOAT_EQ(b.rdp().keyScale.z, unit(0x44));
     }},
    {"set key R",
     0x2B,
     0,
     bits(0xFFF, 16) | 0x5566,
     {},
     [](GBIBench& b, uint32_t) {
         // Red sits in the low 16 bits of w1. The 0xFFF field above it must not leak into the
         // centre.
         EXPECT_FLOAT_EQ(b.rdp().keyCenter.x, unit(0x55));
         EXPECT_FLOAT_EQ(b.rdp().keyScale.x, unit(0x66));
     }},
    {"set convert",
     0x2C,
     bits(0x17F, 13) | bits(0x0A5, 4) | (0x1B3 >> 5),
     bits(0x1B3 & 31, 27) | bits(0x0C2, 18) | bits(0x155, 9) | 0x0AA,
     {},
     [](GBIBench& b, uint32_t) {
         // Six 9-bit fields are packed across both words, and the third straddles them: 0x1B3 >> 5
         // = 0x0D ends w0 and 0x1B3 & 31 = 0x13 starts w1, so (0x0D << 5) | 0x13 restores 0x1B3.
         // The values stay unsigned: 0x17F is 383, not -129.
         const int32_t expected[6] = {0x17F, 0x0A5, 0x1B3, 0x0C2, 0x155, 0x0AA};
         for (int i = 0; i < 6; i++) {
             EXPECT_EQ(b.rdp().convertK[i], expected[i]) << "k" << i;
         }
     }},
    {"set scissor",
     0x2D,
     bits(0x010, 12) | 0x020,
     bits(2, 24) | bits(0x500, 12) | 0x3C0,
     {},
     [](GBIBench& b, uint32_t) {
         // Coordinates are kept in quarter pixels, so 0x500 and 0x3C0 are 320 and 240 pixels. The
         // upper left corner comes from w0 and the lower right from w1, the reverse of the
         // rectangle commands.
         EXPECT_EQ(b.rdp().scissorStack[0], FixedRect(0x10, 0x20, 0x500, 0x3C0));
         EXPECT_EQ(b.rdp().scissorModeStack[0], 2);
     }},
    {"set primitive depth",
     0x2E,
     0,
     0x40008000,
     {},
     [](GBIBench& b, uint32_t) {
         // The two halves scale differently: the depth in the high half divides by 32767 and the
         // delta in the low half by 65535. A delta of 0x8000 is therefore about +0.5, not
         // negative.
         EXPECT_FLOAT_EQ(b.rdp().primDepth.x, float(0x4000) / 32767.0f);
         EXPECT_FLOAT_EQ(b.rdp().primDepth.y, float(0x8000) / 65535.0f);
     }},
    {"set other mode",
     0x2F,
     0x3FABCD,
     0x12345678,
     {},
     [](GBIBench& b, uint32_t) {
         // The high mode word must hold just the 24 bits of w0. With the command byte left in, it
         // would differ between the layouts.
         EXPECT_EQ(b.rdp().otherMode.H, 0x3FABCDu);
         EXPECT_EQ(b.rdp().otherMode.L, 0x12345678u);
     }},
    {"load palette", 0x30, 0, bits(7, 24) | bits(60, 12), LoadSetup,
     [](GBIBench& b, uint32_t) {
         // The upper index is in quarter units, so 60 is entry 15 and the load covers 16 entries.
         expectLoad(b, LoadOperation::Type::TLUT, {0, 0, 60, 0});
     }},
    {"set tile size",
     0x32,
     bits(4, 12) | 8,
     bits(2, 24) | bits(124, 12) | 60,
     {},
     [](GBIBench& b, uint32_t) {
         // Sizes stay in quarter texels as encoded: 124 means texel 31, and 60 means texel 15.
         const LoadTile& t = b.rdp().tiles[2];
         EXPECT_EQ(t.uls, 4);
         EXPECT_EQ(t.ult, 8);
         EXPECT_EQ(t.lrs, 124);
         EXPECT_EQ(t.lrt, 60);
     }},
    {"load block", 0x33, 0, bits(7, 24) | bits(255, 12) | 0x800, LoadSetup,
     [](GBIBench& b, uint32_t) {
         // A block load counts whole texels, so 255 means 256 texels with no division by 4. The
         // last operand is the line step in 1.11 fixed point, where 0x800 is 1.0.
         expectLoad(b, LoadOperation::Type::Block, {0, 0, 255, 0x800});
     }},
    {"load tile", 0x34, bits(4, 12) | 8, bits(7, 24) | bits(124, 12) | 28, LoadSetup,
     [](GBIBench& b, uint32_t) {
         // In quarter texels this loads from texel (1, 2) to texel (31, 7), both ends included.
         expectLoad(b, LoadOperation::Type::Tile, {4, 8, 124, 28});
     }},
    {"set tile",
     0x35,
     bits(2, 21) | bits(1, 19) | bits(0x1F5, 9) | 0x1AB,
     bits(5, 24) | bits(9, 20) | bits(2, 18) | bits(0xA, 14) | bits(0xB, 10) | bits(1, 8) | bits(5, 4) | 6,
     {},
     [](GBIBench& b, uint32_t) {
         // Neighbouring fields hold different values, so a wrong shift or mask in the decoder
         // shows up as a mismatch. The line and TMEM fields are 9 bits wide and use their top bit.
         const LoadTile& t = b.rdp().tiles[5];
         EXPECT_EQ(t.fmt, 2);
         EXPECT_EQ(t.siz, 1);
         EXPECT_EQ(t.line, 0x1F5);
         EXPECT_EQ(t.tmem, 0x1AB);
         EXPECT_EQ(t.palette, 9);
         EXPECT_EQ(t.cmt, 2);
         EXPECT_EQ(t.maskt, 0xA);
         EXPECT_EQ(t.shiftt, 0xB);
         EXPECT_EQ(t.cms, 1);
         EXPECT_EQ(t.masks, 5);
         EXPECT_EQ(t.shifts, 6);
     }},
    {"fill rectangle",
     0x36,
     bits(400, 12) | 300,
     bits(8, 12) | 12,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_EQ(b.state.drawing.drawCall.rect, FixedRect(8, 12, 400, 300)); }},
    {"fill colour",
     0x37,
     0,
     0xF801F801,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_EQ(b.rdp().fillColor.entries[0], 0xF801F801u); }},
    {"fog colour",
     0x38,
     0,
     0x10203040,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_FLOAT_EQ(b.rdp().fogColor.entries[0].w, unit(0x40)); }},
    {"blend colour",
     0x39,
     0,
     0x10203040,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_FLOAT_EQ(b.rdp().blendColor.entries[0].y, unit(0x20)); }},
    {"primitive colour",
     0x3A,
     bits(0x10, 8) | 0x80,
     0x10203040,
     {},
     [](GBIBench& b, uint32_t) {
         EXPECT_FLOAT_EQ(b.rdp().primColor.entries[0].color.z, unit(0x30));
         // The two level of detail fields have different scales: 0x80 is 0.5 over 256, and 0x10 is
         // 0.5 over 32. Dividing 0x80 by 255, as colours are, would not give 0.5.
         EXPECT_FLOAT_EQ(b.rdp().primColor.entries[0].lod.x, 0.5f);
         EXPECT_FLOAT_EQ(b.rdp().primColor.entries[0].lod.y, 0.5f);
     }},
    {"environment colour",
     0x3B,
     0,
     0x10203040,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, unit(0x10)); }},
    {"combine: w0 is the low half",
     0x3C,
     0x123456,
     0x789ABCDE,
     {},
     [](GBIBench& b, uint32_t w0) { EXPECT_EQ(b.rdp().combine.entries[0], (uint64_t(0x789ABCDE) << 32) | w0); }},
    {"texture image",
     0x3D,
     bits(3, 21) | bits(1, 19) | 63,
     0x123458,
     {},
     [](GBIBench& b, uint32_t) {
         EXPECT_EQ(b.rdp().texture.fmt, 3);
         EXPECT_EQ(b.rdp().texture.siz, 1);
         // The width field holds the width minus one, so 63 is decoded as 64. The colour image's
         // field works the same way.
         EXPECT_EQ(b.rdp().texture.width, 64);
         EXPECT_EQ(b.rdp().texture.address, 0x123458u);
     }},
    {"depth image",
     0x3E,
     0,
     0x40000,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_EQ(b.rdp().depthImageAddress, 0x40000u); }},
    {"colour image",
     0x3F,
     bits(0, 21) | bits(3, 19) | 159,
     0x20000,
     {},
     [](GBIBench& b, uint32_t) {
         EXPECT_EQ(b.rdp().colorImage.siz, 3);
         EXPECT_EQ(b.rdp().colorImage.width, 160);
         EXPECT_EQ(b.rdp().colorImage.address, 0x20000u);
     }},
    {"syncs do nothing", 0x27, 0, 0, {}, [](GBIBench& b, uint32_t) { EXPECT_EQ(b.miInterruptsSeen(), 0u); }},
    // The bench has no render device: the frame cannot be finished, and the
    // interrupt the game waits for still comes.
    {"full sync raises the DP interrupt",
     0x29,
     0,
     0,
     {},
     [](GBIBench& b, uint32_t) { EXPECT_EQ(b.miInterruptsSeen(), 0x20u); }},
};

// Runs one command through a table's entry as the walks do.
void runEntry(GBIBench& b, const GBI& table, uint32_t byte, uint32_t w0, uint32_t w1, uint32_t address) {
    // The byte is ORed in above w0, so w0 must have bits 24-31 clear.
    b.memory.command(address, (byte << 24) | w0, w1);
    DisplayList* dl = b.memory.at(address);
    GBIFunction handler = table.map[byte];
    // Checked before the call, because an entry without a handler is null. A failure here returns
    // from runEntry alone, and the caller carries on with its checks.
    ASSERT_NE(handler, nullptr) << "byte " << byte;
    // The handler takes the address of the list pointer so that it can move it forward. The
    // pointer is a local here, and the caller works out the next address itself.
    handler(&b.state, &dl);
}

TEST(GBIRDPCommands, EachCommandDecodesTheSameAtTheMicrocodeByteAndTheRawId) {
    for (const RDPRow& row : RDPRows) {
        for (const bool highLevel : {true, false}) {
            SCOPED_TRACE(std::string(row.command) + (highLevel ? " (microcode byte)" : " (raw id)"));
            // A fresh bench for each row and layout keeps one command's state from satisfying
            // another row's check.
            GBIBench b(F::None);
            GBI table;
            GBI_RDP::setup(&table, highLevel);
            // The layouts differ by this base: set scissor, id 0x2D, is byte 0xED in the microcode
            // layout and byte 0x2D in the raw one.
            const uint32_t base = highLevel ? 0xC0 : 0;
            uint32_t address = ListAddress;
            for (const Command& c : row.before) {
                // The setup words carry the raw id in their top byte, so it is split off and
                // rebased: 0x3D10001F becomes byte 0xFD or 0x3D with fields 0x10001F.
                runEntry(b, table, base + (c.first >> 24), c.first & 0xFFFFFF, c.second, address);
                address += 8;
            }

            ::testing::internal::CaptureStderr();
            // Catching here lets the row's check run after a throw and keeps the stderr capture
            // paired with its release.
            try {
                runEntry(b, table, base + row.id, row.w0, row.w1, address);
            } catch (const std::logic_error& e) {
                // Full sync is the one row allowed to throw. A logic_error from another row fails
                // with its message.
                EXPECT_EQ(row.id, 0x29u) << e.what();
            }
            ::testing::internal::GetCapturedStderr();
            row.check(b, ((base + row.id) << 24) | row.w0);
        }
    }
}

TEST(GBIRDPCommands, LayoutsPlaceTheSameHandlersAtTheirBytes) {
    GBI high, low;
    GBI_RDP::setup(&high, true);
    GBI_RDP::setup(&low, false);
    // The no-op sits at byte 0 in both layouts, so it does not follow the 0xC0 base.
    EXPECT_EQ(high.map[0x00], &GBI_RDP::noOp);
    EXPECT_EQ(low.map[0x00], &GBI_RDP::noOp);
    // Texture rectangles need two handlers per layout because their coordinates arrive
    // differently: in two following commands here, and in the command's own second 64-bit word in
    // the raw layout.
    EXPECT_EQ(high.map[0xE4], &GBI_RDP::texrect);
    EXPECT_EQ(low.map[0x24], &GBI_RDP::texrectLLE);
    EXPECT_EQ(high.map[0xE5], &GBI_RDP::texrectFlip);
    EXPECT_EQ(low.map[0x25], &GBI_RDP::texrectFlipLLE);
    // Eight ids cover the combinations of shade, texture and depth. They exist in the raw layout
    // alone, so bytes 0xC8 to 0xCF stay null in the microcode table.
    for (uint32_t id = 0x08; id <= 0x0F; id++) {
        EXPECT_EQ(low.map[id], &GBI_RDP::tri);
        EXPECT_EQ(high.map[0xC0 + id], nullptr);
    }

    EXPECT_EQ(high.map[0xF1], nullptr) << "id 0x31 is no command";
    EXPECT_EQ(low.map[0x31], nullptr);
}

TEST(GBIRDPCommands, TextureRectanglesReadTheirCoordinatesFromTheFollowingWords) {
    // Microcode layout: two following commands, whatever their bytes.
    for (const bool flip : {false, true}) {
        GBIBench b(F::F3DEX2);
        // The lower right corner is in w0, and the tile and upper left corner are in w1. The
        // flipped form shares this encoding.
        b.run({{(flip ? 0xE5000000 : 0xE4000000) | bits(400, 12) | 300, bits(3, 24) | bits(80, 12) | 40},
               {0xE1000000, 0xFFE00040},
               {0xF1000000, 0x04000200},
               {0xFB000000, 0x01020304}});
        EXPECT_EQ(b.state.drawing.drawCall.rect, FixedRect(80, 40, 400, 300));
        EXPECT_EQ(b.state.drawing.drawCall.textureTile, 3);
        // The word 0x04000200 holds both steps in 5.10 fixed point: 0x0400 is 1.0 in the high half
        // and 0x0200 is 0.5 in the low half.
        EXPECT_EQ(b.state.drawing.drawCall.rectDsdx, 0x0400);
        EXPECT_EQ(b.state.drawing.drawCall.rectDtdy, 0x0200);
        // Byte 0xE1 is the half-word command in this microcode, so running that word as a command
        // would leave 0xFFE00040 here.
        EXPECT_EQ(b.state.rdpHalf1, 0u) << "the words after it are not commands";
        EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, unit(1)) << "the fourth command runs";
        // The first corner's texture coordinates: s = -1.0, t = 2.0 (s10.5).
        const std::vector<float>& tc = b.workload().drawData.triTexcoords;
        // Two floats for each of six vertices, the two triangles of a rectangle. The assert guards
        // the indexing below.
        ASSERT_GE(tc.size(), 12u);
        // 0xFFE0 is -32 as a signed half, and -32 / 32 is -1.0. Likewise 0x0040 is 64, and 64 / 32
        // is 2.0.
        EXPECT_FLOAT_EQ(tc[0], -1.0f);
        EXPECT_FLOAT_EQ(tc[1], 2.0f);
    }

    // Raw layout: the second word of the same command, read in place.
    GBIBench b(F::None);
    b.rdp().setGBI();
    b.memory.command(ListAddress, 0x24000000 | bits(400, 12) | 300, bits(3, 24) | bits(80, 12) | 40);
    // Both words are data here: coordinates first, then steps. The leading 0xFF must not be taken
    // for a command byte.
    b.memory.command(ListAddress + 8, 0xFFE00040, 0x04000200);
    b.memory.command(ListAddress + 16, 0x3B000000, 0x01020304);
    // The end pointer is exclusive: 24 bytes cover the 16-byte rectangle and the colour command,
    // which shows that the walk resumed at the right place.
    b.interpreter.processRDPLists(ListAddress, b.memory.at(ListAddress), b.memory.at(ListAddress + 24));
    EXPECT_EQ(b.state.drawing.drawCall.rect, FixedRect(80, 40, 400, 300));
    EXPECT_EQ(b.state.drawing.drawCall.rectDsdx, 0x0400);
    EXPECT_EQ(b.state.drawing.drawCall.rectDtdy, 0x0200);
    EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, unit(1));
}

// A raw triangle command built from the layout of its coefficient blocks.
struct RawTriangle {
    std::vector<uint32_t> words;

    // triangleWords counts 64-bit words, hence the factor of 2. The zero fill matters, because
    // edges and put OR their bits into place. The levels field holds one less than the level
    // count.
    RawTriangle(uint32_t id, uint8_t tile, uint8_t levels) : words(2 * GBI_RDP::triangleWords(id), 0) {
        words[0] = bits(id, 24) | bits(levels, 19) | bits(tile, 16);
    }

    // Y values are in quarter lines and X values and slope in 16.16. The casts through 16 bits
    // keep a negative Y from spreading into the id or the neighbouring half. With YM = 6.5 and YH
    // = 1.75, word 1 is (26 << 16) | 7. Words 3, 6 and 7 stay zero.
    void edges(double yl, double ym, double yh, double xl, double xh, double dxhdy) {
        words[0] |= uint16_t(int16_t(std::lround(yl * 4)));
        words[1] = (uint32_t(uint16_t(int16_t(std::lround(ym * 4)))) << 16) | uint16_t(int16_t(std::lround(yh * 4)));
        words[2] = uint32_t(int32_t(std::lround(xl * 65536)));
        words[4] = uint32_t(int32_t(std::lround(xh * 65536)));
        words[5] = uint32_t(int32_t(std::lround(dxhdy * 65536)));
    }

    // A 16.16 value into the integer and fraction words of a block, in the
    // high or the low half.
    void put(uint32_t block, uint32_t integerWord, uint32_t fractionWord, bool high, double value) {
        // For example 200.5 becomes 0x00C88000: 0x00C8 goes to the integer word and 0x8000 to the
        // fraction word. Negative values round down in the integer half, so -1.5 is 0xFFFE with
        // fraction 0x8000. As halves are ORed in, a half may be written once.
        const uint32_t v = uint32_t(int32_t(std::lround(value * 65536)));
        uint32_t& i = words[block + integerWord];
        uint32_t& f = words[block + fractionWord];
        if (high) {
            i |= v & 0xFFFF0000u;
            f |= v << 16;
        } else {
            i |= v >> 16;
            f |= v & 0xFFFFu;
        }
    }
};

// A linear attribute: its value at the start of the major edge, its step per pixel in x, and its
// step per line down the major edge.
struct Attribute {
    double base, dx, de;
};

TEST(GBIRDPCommands, RawTrianglesAreDecodedFromTheirCoefficients) {
    // Edges: YH = 1.75, YM = 6.5, YL = 9.25, XH = 10, major slope 2, XL = 40.
    const double yl = 9.25, ym = 6.5, yh = 1.75, xl = 40.0, xh = 10.0, slope = 2.0;
    const double y0 = std::floor(yh);
    auto major = [&](double y) { return xh + slope * (y - y0); };
    // Vertices are ordered top, bottom, middle. The first two lie on the major edge, at x = 11.5
    // and 26.5, and the third is where the lower minor edge starts, at x = 40.
    const double px[3] = {major(yh), major(yl), xl};
    const double py[3] = {yh, yl, ym};
    const double e[3] = {py[0] - y0, py[1] - y0, py[2] - y0};
    // Distance from the major edge to the middle vertex along its line: the edge is at 10 + 2 *
    // 5.5 = 21, so this is 19.
    const double dx2 = xl - major(ym);
    // Steps down the major edge first, then across for the middle vertex. Red there is 200.5 +
    // 2.25 * 5.5 - 1.5 * 19 = 184.375.
    auto at = [&](const Attribute& a, int v) { return a.base + a.de * e[v] + ((v == 2) ? a.dx * dx2 : 0.0); };

    const Attribute shade[4] = {{200.5, -1.5, 2.25}, {10, 3, 0.5}, {0, 0.25, 1}, {255, 0, 0}};
    // S has no step along the major edge, so it is 32.0 at vertex 0.
    const Attribute texture[3] = {{32, 1, 0}, {64, -2, 0.5}, {4, 0.125, 0.25}}; // S, T, W
    const double depth[3] = {0.25, 0.001, -0.002};                              // Z, DzDx, DzDe

    for (const bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "perspective" : "no perspective");
        // Id 0x0F carries all three optional blocks, giving 8 edge, 16 shade, 16 texture and 4
        // depth words, 44 in total.
        RawTriangle tri(0x0F, 5, 2);
        tri.edges(yl, ym, yh, xl, xh, slope);
        // Shade block at word 8: R and G in q0/q4, B and A in q1/q5; x steps in
        // q2/q6 and q3/q7; edge steps in q8/q12 and q9/q13.
        for (int c = 0; c < 4; c++) {
            // R and B take the high halves, G and A the low ones. Red's base is thus in the high
            // halves of words 8 and 12, and its x step in those of words 10 and 14.
            const bool high = (c % 2) == 0;
            const uint32_t pairWord = uint32_t(c / 2);
            tri.put(8, pairWord, pairWord + 4, high, shade[c].base);
            tri.put(8, pairWord + 2, pairWord + 6, high, shade[c].dx);
            tri.put(8, pairWord + 8, pairWord + 12, high, shade[c].de);
        }

        // Texture block at word 24: S and T in r0/r4, W in r1/r5 (high).
        for (int c = 0; c < 3; c++) {
            // T alone uses a low half, sharing its words with S. W has its words to itself, and
            // their low halves stay zero.
            const bool high = c != 1;
            const uint32_t pairWord = (c == 2) ? 1 : 0;
            tri.put(24, pairWord, pairWord + 4, high, texture[c].base);
            tri.put(24, pairWord + 2, pairWord + 6, high, texture[c].dx);
            tri.put(24, pairWord + 8, pairWord + 12, high, texture[c].de);
        }

        // Depth block at word 40: Z, DzDx, DzDe in 1.31.
        for (int i = 0; i < 3; i++) {
            // Scaling by 2 to the 31st turns 0.25 into 0x20000000. Magnitudes must stay below 1 to
            // fit. The block's fourth word is left zero.
            tri.words[40 + i] = uint32_t(int32_t(std::lround(depth[i] * 2147483648.0)));
        }

        GBIBench b(F::None);
        b.rdp().setGBI();
        // Bit 19 of the high mode word turns on perspective texturing. The coefficients are the
        // same in both passes, so differences in the result come from this bit.
        b.rdp().otherMode.H = perspective ? (1u << 19) : 0;
        for (size_t i = 0; i < tri.words.size(); i++) {
            b.memory.word(ListAddress + 4 * uint32_t(i), tri.words[i]);
        }

        // Placed directly after the triangle, so a walk that steps too few or too many words would
        // miss it.
        b.memory.command(ListAddress + 4 * uint32_t(tri.words.size()), 0x3B000000, 0x01020304);
        b.interpreter.processRDPLists(ListAddress, b.memory.at(ListAddress),
                                      b.memory.at(ListAddress + 4 * uint32_t(tri.words.size()) + 8));
        EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, unit(1)) << "the walk steps over all 22 words";

        const DrawData& d = b.workload().drawData;
        // Three vertices of x, y, z and w.
        ASSERT_EQ(d.triPositions.size(), 12u);
        EXPECT_EQ(b.state.drawing.drawCall.textureTile, 5);
        // The command's field of 2 is the highest level, which makes three levels.
        EXPECT_EQ(b.state.drawing.drawCall.textureLevels, 3);
        EXPECT_FLOAT_EQ(d.triPositions[0], float(xh + 1.5)) << "YH 1.75 with slope 2 starts at XH + 1.5";
        for (int v = 0; v < 3; v++) {
            SCOPED_TRACE("vertex " + std::to_string(v));
            EXPECT_NEAR(d.triPositions[v * 4 + 0], px[v], 1e-4);
            EXPECT_NEAR(d.triPositions[v * 4 + 1], py[v], 1e-4);
            // At the middle vertex this is 0.25 - 0.002 * 5.5 + 0.001 * 19 = 0.258.
            EXPECT_NEAR(d.triPositions[v * 4 + 2], depth[0] + depth[2] * e[v] + ((v == 2) ? depth[1] * dx2 : 0.0),
                        1e-6);
            for (int c = 0; c < 4; c++) {
                EXPECT_NEAR(d.triColors[v * 4 + c], at(shade[c], v) / 255.0, 1e-5) << "channel " << c;
            }

            const double s = at(texture[0], v), t = at(texture[1], v), w = at(texture[2], v);
            if (perspective) {
                // S and T are divided by W at the vertex itself. At vertex 0, W is 4 + 0.25 * 0.75
                // = 4.1875, so s is 32 / 4.1875 * 1024, about 7825.
                EXPECT_NEAR(d.triTexcoords[v * 2 + 0], s / w * 1024.0, 1e-2);
                EXPECT_NEAR(d.triTexcoords[v * 2 + 1], t / w * 1024.0, 1e-2);
                // The position's w is proportional to the reciprocal of the coefficient W. The
                // results here are above 8 million, where neighbouring floats are 1 apart, hence
                // the tolerance of 1.
                EXPECT_NEAR(d.triPositions[v * 4 + 3], 65536000.0 / w, 1.0);
            } else {
                // Without perspective W is ignored although the command still carries it, and the
                // position's w is 1.
                EXPECT_NEAR(d.triTexcoords[v * 2 + 0], s / 16.0, 1e-4);
                EXPECT_NEAR(d.triTexcoords[v * 2 + 1], t / 16.0, 1e-4);
                EXPECT_EQ(d.triPositions[v * 4 + 3], 1.0f);
            }
        }

        if (!perspective) {
            EXPECT_FLOAT_EQ(d.triTexcoords[0], 2.0f) << "an S of 32.0 is the texture coordinate 2.0";
        }
    }
}

TEST(GBIRDPCommands, AFlatTriangleHasNoColourDepthOrTexture) {
    RawTriangle tri(0x08, 0, 0);
    // YH is a whole line and the slope is 0, so the major edge is the vertical line x = 0.
    tri.edges(8, 4, 0, 20, 0, 0);
    GBIBench b(F::None);
    b.rdp().setGBI();
    for (size_t i = 0; i < tri.words.size(); i++) {
        b.memory.word(ListAddress + 4 * uint32_t(i), tri.words[i]);
    }

    // With no optional blocks the command is 8 words, so the list ends after 32 bytes.
    b.interpreter.processRDPLists(ListAddress, b.memory.at(ListAddress), b.memory.at(ListAddress + 32));
    const DrawData& d = b.workload().drawData;
    ASSERT_EQ(d.triPositions.size(), 12u);
    for (int v = 0; v < 3; v++) {
        // Missing blocks read as zero, except that w must be 1 so the position stays usable.
        EXPECT_EQ(d.triPositions[v * 4 + 2], 0.0f);
        EXPECT_EQ(d.triPositions[v * 4 + 3], 1.0f);
        EXPECT_EQ(d.triColors[v * 4], 0.0f);
        EXPECT_EQ(d.triTexcoords[v * 2], 0.0f);
    }
}

TEST(GBIRDPCommands, TrianglePointersTakeOneWholeCommandInsideTheWindow) {
    // The edges take 4 words, shade or texture adds 8 and depth adds 2, so id 0x0F needs 4 + 8 + 8
    // + 2 = 22.
    EXPECT_EQ(GBI_RDP::triangleWords(0x08), 4u);
    EXPECT_EQ(GBI_RDP::triangleWords(0x0C), 12u);
    EXPECT_EQ(GBI_RDP::triangleWords(0x0A), 12u);
    EXPECT_EQ(GBI_RDP::triangleWords(0x09), 6u);
    EXPECT_EQ(GBI_RDP::triangleWords(0x0F), 22u);

    std::vector<DisplayList> words(32);
    words[0].w0 = 0x0F000000;
    std::vector<DisplayList*> found;
    DisplayList* end = nullptr;
    // Starts at the opposite of the expected result, so the check below proves that the call
    // writes it.
    bool incomplete = true;
    GBI_RDP::getTrianglePointers(words.data(), 256, end, found, incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(end, words.data() + 22);

    // One word short of the 22 needed: the triangle is not taken, the end stays at the start, and
    // the pointer found by the previous call must be cleared.
    GBI_RDP::getTrianglePointers(words.data(), 21, end, found, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(end, words.data());

    // Id 0x36 is a fill rectangle. Finding no triangle at the start is a complete result, unlike a
    // triangle cut off by the window.
    words[0].w0 = 0x36000000;
    GBI_RDP::getTrianglePointers(words.data(), 256, end, found, incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_TRUE(found.empty());
}

} // namespace
} // namespace XELU::testing
