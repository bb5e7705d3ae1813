// The extended command set: the switch carried by the microcode's no-op,
// the frame prologue that the native render integration writes, each
// operation's effect, and its refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gbi_bench.hpp"
#include "xelu/displaylist/gbi_extended.hpp"
#include "xelu/displaylist/rdp.hpp"

namespace XELU::testing {
namespace {

using F = MicrocodeFamily;

// Top byte of w0 that marks a command as extended. It has to match the low byte of w1 in
// EnableExtended, or the commands built by op() would go to the microcode's table instead.
constexpr uint32_t ExtendedByte = 0x64;
constexpr uint32_t GameListAddress = 0x3000;
constexpr uint32_t MarkAddress = 0x6000;

// Builds the first word pair of an operation: op(9, 30) is {0x64000009, 30}. The operation number
// must fit in the low 24 bits, since a larger one would alter the extended byte.
constexpr Command op(uint32_t operation, uint32_t w1) { return {(ExtendedByte << 24) | operation, w1}; }

// Packs four signed halfwords, the first of each pair in the high half. Going through uint16_t
// stops a negative value from spilling its sign into its neighbour: halves(-4, 8, -12, 16) is
// {0xFFFC0008, 0xFFF40010}.
constexpr Command halves(int16_t a, int16_t b, int16_t c, int16_t d) {
    return {(uint32_t(uint16_t(a)) << 16) | uint16_t(b), (uint32_t(uint16_t(c)) << 16) | uint16_t(d)};
}

// The F3DEX2 no-op byte 0xE0 with the tag 0x584C55 below it. In w1 the top nibble 1 selects
// "enable" and the low byte 0x64 becomes the extended byte.
const Command EnableExtended = {0xE0584C55, 0x10000064};

// Reads a word in host byte order, so a mark compares directly with 1. The copy works at an
// unaligned address, but four bytes must remain in memory past the address.
uint32_t wordAt(GBIBench& b, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, b.memory.data() + address, 4);
    return value;
}

TEST(GBIExtended, TheFramePrologueEnablesTheSetAndBranchesToTheGameList) {
    GBIBench b(F::F3DEX2);
    b.write(GameListAddress, {{0xFB000000, 0x11223344}});
    // Order matters here: the enabling no-op comes first because the 0x64 commands mean nothing
    // before it. Each op(12, 0) also takes the command after it as operands, so {0, 0} and {2, 0}
    // are not run as commands. The last command branches to the game's list.
    b.run({EnableExtended,
           op(44, 1),
           op(9, 30),
           op(47, 0),
           op(50, 0x04000400),
           op(12, 0),
           {0, 0},
           op(12, 0),
           {2, 0},
           {0xDE010000, GameListAddress}});
    EXPECT_EQ(b.interpreter.extendedOpCode, ExtendedByte);
    EXPECT_TRUE(b.state.extended.extendedRDRAM);
    EXPECT_EQ(b.state.extended.refreshRate, 30);
    // The operand is the opposite of the flag: operation 47 with 0 sets noN, and with 1 clears it.
    EXPECT_TRUE(b.rsp().noN) << "near clipping off";
    // Each half of the operand counts quarters: 0x0400 is 1024, and 1024 / 4 is 256.
    EXPECT_EQ(b.state.extended.texcoordWrap.x, 256.0f);
    EXPECT_EQ(b.state.extended.texcoordWrap.y, 256.0f);
    EXPECT_TRUE(b.rsp().modelViewGroupChanged);
    EXPECT_TRUE(b.rsp().projectionGroupChanged) << "the second group has the projection bit";
    EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, float(0x11) / 255.0f) << "the game's list ran";
}

// The top nibble of w1 picks the sub-operation: 0 marks, 1 enables, 2 disables. MarkAddress,
// 0x6000, has a zero top nibble, so the plain address is itself a mark request.
TEST(GBIExtended, TheSwitchSubOperations) {
    struct Case {
        const char* label;
        uint32_t w0, w1;
        uint32_t extendedByte;
        bool marked;
    } cases[] = {
        {"enable with 0x64", 0xE0584C55, 0x10000064, 0x64, false},
        {"enable with byte 0 leaves the set off", 0xE0584C55, 0x10000000, 0, false},
        {"enable takes only bits 0-7", 0xE0584C55, 0x10001264, 0x64, false},
        {"disable", 0xE0584C55, 0x20000000, 0, false},
        {"mark the renderer", 0xE0584C55, MarkAddress, 0, true},
        {"sub-operations 5 to 15 do nothing", 0xE0584C55, 0x50000064, 0, false},
        {"an untagged no-op does nothing", 0xE0584C56, 0x10000064, 0, false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GBIBench b(F::F3DEX2);
        // The disable row starts with the set switched on, using a byte other than 0x64, so that a
        // result of 0 proves a change. The other rows start from off.
        b.interpreter.extendedOpCode = (std::string(c.label) == "disable") ? 0x70 : 0;
        b.run({{c.w0, c.w1}});
        EXPECT_EQ(b.interpreter.extendedOpCode, c.extendedByte);
        EXPECT_EQ(wordAt(b, MarkAddress), c.marked ? 1u : 0u);
    }

    // The same switch is the no-op of the F3D-style tables at byte 0.
    GBIBench f3d(F::F3DEX);
    // The second command runs with the set already enabled. Its top byte 0x00 differs from 0x64,
    // so it still reaches the no-op and writes the mark.
    f3d.run({{0x00584C55, 0x10000064}, {0x00584C55, MarkAddress}});
    EXPECT_EQ(f3d.interpreter.extendedOpCode, ExtendedByte);
    EXPECT_EQ(wordAt(f3d, MarkAddress), 1u);
}

TEST(GBIExtended, TheSwitchCallsAndBranches) {
    for (const bool call : {true, false}) {
        SCOPED_TRACE(call ? "call" : "branch");
        GBIBench b(F::F3DEX2);
        b.write(SubListAddress, {{0xF9000000, 0x55667788}});
        // Nibble 3 calls and nibble 4 branches, with the address in the bits below. The
        // environment colour command after the switch runs only if control comes back, which tells
        // the two apart.
        b.run({{0xE0584C55, (call ? 0x30000000u : 0x40000000u) | SubListAddress}, {0xFB000000, 0x11223344}});
        EXPECT_FLOAT_EQ(b.rdp().blendColor.entries[0].x, float(0x55) / 255.0f);
        // After a branch the red component keeps its initial 0, because the command behind the
        // switch is never reached.
        EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, call ? float(0x11) / 255.0f : 0.0f);
    }
}

TEST(GBIExtended, TheMarkWritesOnlyInsideRDRAM) {
    // With extended RDRAM a segment sum keeps its high bit off the mask and
    // can land anywhere: the write is refused like any other outside access.
    struct Case {
        const char* label;
        uint32_t segmentBase;
        uint32_t operand;
    } cases[] = {
        {"a segment sum far past RDRAM", 0xFFF00000, 0x01000000},
        {"a segment sum just past RDRAM", 0x80000000 + 0x20000, 0x01000000},
        {"a word that starts two bytes before the end", 0x80000000 + 0x20000 - 2, 0x01000000},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GBIBench b(F::F3DEX2);
        b.state.setExtendedRDRAM(true);
        // The operand 0x01000000 has top nibble 0, so it is a mark, and it names segment 1 with
        // offset 0. The resolved address is therefore just the segment base of the row.
        b.rsp().setSegment(1, c.segmentBase);
        b.write(ListAddress, {{0xE0584C55, c.operand}});
        // The copy is taken after the list is written, so any later difference comes from running
        // the command.
        std::vector<uint8_t> before(b.memory.data(), b.memory.data() + b.memory.size());
        ::testing::internal::CaptureStderr();
        const std::string failure =
            b.failureOf([&] { b.interpreter.processDisplayLists(ListAddress, b.memory.at(ListAddress)); });
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failure, b.failureText("RDRAM payload is outside the host-provided memory span"));
        // Comparing all of memory also catches a write that wrapped to some other address, or one
        // that stored only the two bytes that fit in the third row.
        EXPECT_EQ(std::memcmp(before.data(), b.memory.data(), before.size()), 0);
    }

    // Inside RDRAM, the same resolution writes the mark.
    GBIBench b(F::F3DEX2);
    b.state.setExtendedRDRAM(true);
    b.rsp().setSegment(1, 0x80000000 + MarkAddress);
    b.run({{0xE0584C55, 0x01000000}});
    EXPECT_EQ(wordAt(b, MarkAddress), 1u);
}

// One row of the table test. commands holds the operation together with its operand words, prepare
// may be null and runs before the list, and check inspects the state afterwards.
struct OperationRow {
    const char* operation;
    Commands commands;
    std::function<void(GBIBench&)> prepare;
    std::function<void(GBIBench&)> check;
};

const OperationRow OperationRows[] = {
    {"texture rectangle with origins, flipped by bit 7",
     {op(2, 3 | bits(0x010, 3) | bits(0x400, 15)), halves(8, 12, 400, 300), halves(-32, 64, 0x400, 0x200)},
     nullptr,
     [](GBIBench& b) {
         const DrawCall& call = b.state.drawing.drawCall;
         EXPECT_EQ(call.rectLeftOrigin, 0x10);
         EXPECT_EQ(call.rectRightOrigin, 0x400);
         // An origin moves its edge by (origin * 320) >> 8. For 0x10 that is 5120 >> 8 = 20, so
         // the left edge is 28; for 0x400 it is 1280, so the right edge is 1680.
         EXPECT_EQ(call.rect, FixedRect(8 + ((0x10 * 320) >> 8), 12, 400 + ((0x400 * 320) >> 8), 300));
         EXPECT_EQ(call.textureTile, 3);
         EXPECT_EQ(call.rectDsdx, 0x400);
         EXPECT_EQ(call.rectDtdy, 0x200);
         // Six vertices with an s and a t each make 12 floats, so tc[0] and tc[2] are the s values
         // of the first two vertices. The size is asserted first because the indexing below
         // depends on it.
         const std::vector<float>& tc = b.workload().drawData.triTexcoords;
         ASSERT_EQ(tc.size(), 12u);
         EXPECT_EQ(tc[2], tc[0]) << "a flipped rectangle keeps s along its first edge";
     }},
    {"texture rectangle without flip",
     {op(2, 3 | bits(0x008, 3) | bits(0x800, 15)), halves(8, 12, 400, 300), halves(0, 0, 0x400, 0x400)},
     nullptr,
     [](GBIBench& b) {
         const std::vector<float>& tc = b.workload().drawData.triTexcoords;
         ASSERT_EQ(tc.size(), 12u);
         // The left origin starts at bit 3 of w1. Here 0x008 becomes 0x40 and leaves bit 7 clear,
         // while 0x010 in the row above becomes 0x80 and sets it.
         EXPECT_NE(tc[2], tc[0]);
         EXPECT_EQ(b.state.drawing.drawCall.rectLeftOrigin, 0x008);
     }},
    {"fill rectangle right-aligned",
     {op(3, 0x800 | bits(0x100, 12)), halves(8, 12, 40, 60)},
     nullptr,
     [](GBIBench& b) { EXPECT_EQ(b.state.drawing.drawCall.rect, FixedRect(8, 12, 40 + 320, 60)); }},
    {"scissor with mode and origins",
     {op(5, 1 | bits(0x800, 2) | bits(0x100, 14)), halves(0, 0, 40, 80)},
     nullptr,
     [](GBIBench& b) {
         // The left origin 0x800 leaves its edge as given, at 0. The right origin 0x100 adds
         // (0x100 * 320) >> 8 = 320, giving 360.
         EXPECT_EQ(b.rdp().scissorStack[0], FixedRect(0, 0, 40 + 320, 80));
         EXPECT_EQ(b.rdp().scissorModeStack[0], 1);
         EXPECT_EQ(b.rdp().scissorRightOrigin[0], 0x100);
     }},
    {"rectangle alignment",
     {op(6, 0x100 | bits(0x200, 12)), halves(-4, 8, -12, 16)},
     nullptr,
     [](GBIBench& b) {
         const ExtendedAlignment& a = b.rdp().rectAlign;
         EXPECT_EQ(a.leftOrigin, 0x100);
         EXPECT_EQ(a.rightOrigin, 0x200);
         EXPECT_EQ(a.leftOffset, -4);
         EXPECT_EQ(a.topOffset, 8);
         EXPECT_EQ(a.rightOffset, -12);
         EXPECT_EQ(a.bottomOffset, 16);
         // This operation carries no bounds, so they stay open at the integer limits. Scissor
         // alignment below takes a further word pair for them.
         EXPECT_EQ(a.minX, INT32_MIN);
         EXPECT_EQ(a.maxY, INT32_MAX);
     }},
    {"viewport alignment",
     {op(7, 0x200), halves(-40, 24, 0, 0)},
     nullptr,
     [](GBIBench& b) {
         EXPECT_EQ(b.rsp().viewportAlignOrigin, 0x200);
         EXPECT_EQ(b.rsp().viewportAlignOffsetX, -40);
         EXPECT_EQ(b.rsp().viewportAlignOffsetY, 24);
     }},
    {"scissor alignment with unsigned bounds",
     {op(8, 0x100 | bits(0x200, 12)), halves(-4, 8, -12, 16), halves(-1, 2, 1280, 960)},
     nullptr,
     [](GBIBench& b) {
         const ExtendedAlignment& a = b.rdp().scissorAlign;
         EXPECT_EQ(a.leftOffset, -4);
         EXPECT_EQ(a.bottomOffset, 16);
         // The offsets are read as signed but the bounds as unsigned, so the halfword written as
         // -1 arrives as 65535.
         EXPECT_EQ(a.minX, 0xFFFF);
         EXPECT_EQ(a.minY, 2);
         EXPECT_EQ(a.maxX, 1280);
         EXPECT_EQ(a.maxY, 960);
     }},
    {"refresh rate", {op(9, 0x10003C)}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.state.extended.refreshRate, 60); }},
    {"vertex Z test",
     {op(10, 4)},
     nullptr,
     [](GBIBench& b) {
         // The operand is a slot in the RSP's vertex buffer, and what is kept is the workload
         // index that slot maps to.
         EXPECT_EQ(b.rsp().testedVertex, b.rsp().workloadVertexIndices[4]);
         // The test adds a triangle whose three corners are all vertex 4.
         EXPECT_EQ(b.triangleSlots(), (std::vector<uint32_t>{4, 4, 4}));
     }},
    {"matrix group: push onto the model-view groups",
     {op(12, 0x1234), {1 | bits(1, 3) | bits(2, 5) | bits(3, 22) | bits(1, 19), 0}},
     nullptr,
     [](GBIBench& b) {
         // Bit 0 of the operand word asks for a push and bit 1, clear here, would choose the
         // projection groups. The stack begins with one entry, so the new group is at index 1.
         ASSERT_EQ(b.rsp().modelViewGroupStackSize, 2);
         const TransformGroup& g = b.rsp().modelViewGroupStack[1];
         EXPECT_EQ(g.id, 0x1234u);
         EXPECT_EQ(g.positionMode, 1);
         EXPECT_EQ(g.rotationMode, 2);
         EXPECT_EQ(g.texcoordMode, 3);
         EXPECT_EQ(g.editable, 1);
     }},
    {"pop matrix groups",
     {op(13, 2)},
     [](GBIBench& b) { b.rsp().modelViewGroupStackSize = 4; },
     [](GBIBench& b) { EXPECT_EQ(b.rsp().modelViewGroupStackSize, 2); }},
    {"forced RDP modes",
     {op(14, 1), op(15, 3), op(16, 1)},
     nullptr,
     [](GBIBench& b) { EXPECT_EQ(b.rdp().extendedFlags, 0xF); }},
    {"forced branches", {op(17, 1)}, nullptr, [](GBIBench& b) { EXPECT_TRUE(b.rsp().forcedBranch); }},
    {"render to RAM", {op(18, 1)}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.state.extended.renderToRAM, 1); }},
    {"viewport, other mode and projection stacks",
     {op(21, 0), op(21, 0), op(22, 0), op(25, 0), op(29, 0), op(41, 0)},
     nullptr,
     [](GBIBench& b) {
         // Stacks start at one entry. Operation 21 pushes the viewport twice and 22 pops once, so
         // 1 + 2 - 1 = 2; operations 25, 29 and 41 push one entry each on the other stacks.
         EXPECT_EQ(b.rsp().viewportStackSize, 2);
         EXPECT_EQ(b.rsp().otherModeStackSize, 2);
         EXPECT_EQ(b.rsp().projectionStackSize, 2);
         EXPECT_EQ(b.rsp().geometryModeStackSize, 2);
     }},
    {"pops of the RSP stacks",
     {op(26, 0), op(30, 0), op(42, 0)},
     [](GBIBench& b) {
         // The pushes give each stack a second entry for the operations to remove, so a count of 1
         // afterwards shows that the pop happened.
         b.rsp().pushOtherMode();
         b.rsp().pushProjectionMatrix();
         b.rsp().pushGeometryMode();
     },
     [](GBIBench& b) {
         EXPECT_EQ(b.rsp().otherModeStackSize, 1);
         EXPECT_EQ(b.rsp().projectionStackSize, 1);
         EXPECT_EQ(b.rsp().geometryModeStackSize, 1);
     }},
    {"RDP colour and state stacks",
     {op(23, 0), op(27, 0), op(31, 0), op(33, 0), op(35, 0), op(37, 0), op(39, 0), op(39, 0), op(40, 0)},
     nullptr,
     [](GBIBench& b) {
         const RDP& r = b.rdp();
         EXPECT_EQ(r.scissorCount, 2);
         EXPECT_EQ(r.combine.count, 2);
         EXPECT_EQ(r.envColor.count, 2);
         EXPECT_EQ(r.blendColor.count, 2);
         EXPECT_EQ(r.fogColor.count, 2);
         EXPECT_EQ(r.fillColor.count, 2);
         // Two pushes by operation 39 and one pop by operation 40 leave two entries, so this row
         // covers the primitive colour's pop as well.
         EXPECT_EQ(r.primColor.count, 2);
     }},
    {"pops of the RDP stacks",
     {op(24, 0), op(28, 0), op(32, 0), op(34, 0), op(36, 0), op(38, 0)},
     [](GBIBench& b) {
         RDP& r = b.rdp();
         r.pushScissor();
         r.pushCombine();
         r.pushEnvColor();
         r.pushBlendColor();
         r.pushFogColor();
         r.pushFillColor();
     },
     [](GBIBench& b) {
         // Six stacks were raised to two entries and popped once each, so the counts add up to 6.
         const RDP& r = b.rdp();
         EXPECT_EQ(r.scissorCount + r.combine.count + r.envColor.count + r.blendColor.count + r.fogColor.count +
                       r.fillColor.count,
                   6);
     }},
    {"dither noise strength",
     {op(43, 512)},
     nullptr,
     [](GBIBench& b) { EXPECT_EQ(b.state.extended.ditherNoiseStrength, 0.5f); }},
    {"extended RDRAM on and off",
     {op(44, 1), op(44, 0)},
     nullptr,
     [](GBIBench& b) { EXPECT_FALSE(b.state.extended.extendedRDRAM); }},
    {"near clipping on",
     {op(47, 1)},
     [](GBIBench& b) { b.rsp().noN = true; },
     [](GBIBench& b) { EXPECT_FALSE(b.rsp().noN); }},
    {"floating-point matrix, the push bit as the microcode's",
     {op(48, 0x03), {0, RecordAddress}},
     [](GBIBench& b) {
         // Row 3 holds the translation. The fraction 7.5 and the negative -2 show that the values
         // are read as floats and keep their sign.
         const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7.5f, -2, 3, 1}};
         b.memory.floatMatrix(RecordAddress, m);
     },
     [](GBIBench& b) {
         EXPECT_EQ(b.rsp().modelViewStackSize, 1) << "raw 0x03 is load without push in F3DEX2";
         EXPECT_EQ(b.rsp().modelViewStack[0][3][0], 7.5f);
         EXPECT_EQ(b.rsp().modelViewStack[0][3][1], -2.0f);
     }},
    {"vertex segment",
     {op(49, 1 | bits(1, 1)), {0x00ABC000, 0x00DEF000}},
     nullptr,
     [](GBIBench& b) {
         // The command after the operation is pure operand: its first word is the segment's
         // address and its second the base.
         const RSP::ExtendedVertexSegment& s = b.rsp().extendedVertexSegments[1];
         EXPECT_TRUE(s.segmentEnabled);
         EXPECT_EQ(s.segmentAddress, 0x00ABC000u);
         EXPECT_EQ(s.segmentBase, 0x00DEF000u);
     }},
    {"texture-coordinate wrap point",
     {op(50, 0xFFF80040)},
     nullptr,
     [](GBIBench& b) {
         // The halves are signed quarters: 0xFFF8 is -8 and gives -2, and 0x0040 is 64 and gives
         // 16.
         EXPECT_EQ(b.state.extended.texcoordWrap.x, -2.0f);
         EXPECT_EQ(b.state.extended.texcoordWrap.y, 16.0f);
     }},
    {"rectangle aspect", {op(51, 2)}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rdp().rectAspect, 2); }},
    {"rectangle group restarts its count",
     {op(52, 0x77)},
     [](GBIBench& b) { b.rdp().rectGroupIndex = 9; },
     [](GBIBench& b) {
         EXPECT_EQ(b.rdp().rectGroup, 0x77u);
         // The count was set to 9 beforehand, so 0 shows that naming a group restarts it.
         EXPECT_EQ(b.rdp().rectGroupIndex, 0u);
     }},
    {"no-op and print", {op(0, 0), op(1, 0)}, nullptr, [](GBIBench& b) { EXPECT_EQ(b.rdp().rectGroup, 0u); }},
};

TEST(GBIExtended, EachOperationReachesItsState) {
    for (const OperationRow& row : OperationRows) {
        SCOPED_TRACE(row.operation);
        GBIBench b(F::F3DEX2);
        // Calling an empty std::function throws, so rows without preparation are skipped here.
        if (row.prepare) {
            row.prepare(b);
        }

        Commands commands = {EnableExtended};
        commands.insert(commands.end(), row.commands.begin(), row.commands.end());
        // A command after the operation shows that it consumed its words.
        commands.push_back({0xFB000000, 0x01000000});
        b.run(commands);
        // The top entry is checked rather than entry 0, because the row that pushes the
        // environment colour leaves two entries and the trailing command writes the upper one.
        EXPECT_FLOAT_EQ(b.rdp().envColor.entries[b.rdp().envColor.count - 1].x, 1.0f / 255.0f);
        row.check(b);
    }
}

TEST(GBIExtended, RefusalsAndTheExtendedByteComingFirst) {
    {
        GBIBench b(F::F3DEX2);
        // The table ends at operation 52, so 53 is the first number refused.
        b.write(ListAddress, {EnableExtended, op(53, 0)});
        const std::string failure = b.failingRun();
        EXPECT_EQ(failure, b.failureText("unrecognized extended opcode"));
    }

    {
        // With the no-op byte as the extended byte, a tagged no-op is operation
        // 0x584C55 and cannot switch the set off.
        GBIBench b(F::F3DEX2);
        b.write(ListAddress, {{0xE0584C55, 0x100000E0}, {0xE0584C55, 0x20000000}});
        const std::string failure = b.failingRun();
        EXPECT_EQ(failure, b.failureText("unrecognized extended opcode"));
    }

    {
        // With 0xDB as the extended byte, F3DEX2 move words no longer reach
        // the microcode's table.
        GBIBench b(F::F3DEX2);
        // The low 24 bits of 0xDB000009 select operation 9, so 50 becomes the refresh rate and no
        // segment changes.
        b.run({{0xE0584C55, 0x100000DB}, {0xDB000009, 50}});
        EXPECT_EQ(b.state.extended.refreshRate, 50);
        EXPECT_EQ(b.rsp().segments[0], 0u);
    }

    {
        // Disabled, a command with the old byte goes to the microcode's table.
        GBIBench b(F::F3DEX2);
        b.write(ListAddress, {EnableExtended, {0xE0584C55, 0x20000000}, op(9, 30)});
        // The message differs from the two above: with the set off, byte 0x64 is looked up in the
        // F3DEX2 table and refused there.
        const std::string failure = b.failingRun();
        EXPECT_EQ(failure, b.failureText("unrecognized HLE opcode"));
    }

    // Operations are numbered 0 to 52 and index the table directly, so a new operation changes
    // this count, and every slot needs a function.
    EXPECT_EQ(GBI_EXTENDED::Map.size(), 53u);
    for (GBIFunction f : GBI_EXTENDED::Map) {
        EXPECT_NE(f, nullptr);
    }
}

TEST(GBIExtended, TheRawRDPWalkStepsOverTheWordsAnOperationConsumes) {
    GBIBench b(F::None);
    b.rdp().setGBI();
    // The byte is set directly, as this list contains no switch. Raw RDP ids drop the top two bits
    // of the display list byte, so 0x3B below is the environment colour command written elsewhere
    // as 0xFB.
    b.interpreter.extendedOpCode = 0x32;
    // Operation 2 at id 0x32 (set-tile-size's id) consumes two words.
    const Command words[] = {
        {0x32000002, 3}, halves(8, 12, 400, 300), halves(0, 0, 0x400, 0x400), {0x3B000000, 0x01020304}};
    // The address advances 8 bytes per command, so after four commands it is ListAddress + 32, the
    // exclusive end that the walk below needs.
    uint32_t at = ListAddress;
    for (const Command& w : words) {
        b.memory.command(at, w.first, w.second);
        at += 8;
    }

    b.interpreter.processRDPLists(ListAddress, b.memory.at(ListAddress), b.memory.at(at));
    // Both origins are 0 here and add nothing, so the rectangle keeps the coordinates from the
    // first operand pair.
    EXPECT_EQ(b.state.drawing.drawCall.rect, FixedRect(8, 12, 400, 300));
    EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, 1.0f / 255.0f) << "the command after the consumed words runs";
}

} // namespace
} // namespace XELU::testing
