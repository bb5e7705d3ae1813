// The display-list state: its construction and reset, the address checks and
// return stack, the extended-command state, sprite commands, the loading of
// the RDP's and RSP's registers into the draw call with its texture tiles,
// and the closing of framebuffer pairs.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "display_list_fixture.hpp"
#include "other_mode_words.hpp"
#include "xelu/displaylist/rsp.hpp"

namespace XELU::testing {
namespace {

// An other-mode bit passed to setOtherMode. It comes back as the tile's tlut value, and
// tileOverflowsTMEM takes it to lower the limit of a palette tile from 4,096 to 2,048 bytes.
constexpr uint32_t TLUTRGBA16 = 0x8000;

// Combiner words with single selectors set: L is the command's first word
// without its opcode, H its second.
struct Combine {
    uint32_t L = 0;
    uint32_t H = 0;
};

// The colour A selectors of both cycles sit in the first word, at bit 20 for cycle 0 and bit 5 for
// cycle 1: colorA(1, 1) gives L = 0x20.
Combine colorA(uint32_t cycle, uint32_t value) { return {value << ((cycle == 0) ? 20 : 5), 0}; }
Combine colorC(uint32_t cycle, uint32_t value) { return {value << ((cycle == 0) ? 15 : 0), 0}; }
// The two cycles lie in different words here: cycle 0 at bit 9 of the first, cycle 1 at bit 18 of
// the second.
Combine alphaC(uint32_t cycle, uint32_t value) {
    return (cycle == 0) ? Combine{value << 9, 0} : Combine{0, value << 18};
}
Combine alphaD(uint32_t cycle, uint32_t value) { return {0, value << ((cycle == 0) ? 9 : 0)}; }
// Merging by OR can set bits but not clear them, so a selector must be zero in one operand.
// NoTexel leaves the A, C and alpha D fields at zero, which is why the helpers can be added to it;
// a second colour D value would mix with its 7.
Combine operator|(Combine a, Combine b) { return {a.L | b.L, a.H | b.H}; }

// Inputs that read neither texel in both cycles (colour D 7 is zero).
const Combine NoTexel = {0, (7u << 15) | (7u << 6)};

// Base of the tests in this file. They drive the RDP through its command methods and then look at
// what the state copied into the open draw call and the workload's arrays.
class StateTest : public DisplayListTest {
protected:
    // A 16-bit colour image 320 pixels wide, so 640 bytes a row. FramebufferPairTest repeats this
    // address and row size as constants, and the two must agree.
    StateTest() { rdp().setColorImage(0, 2, 320, 0x10000); }

    DrawData& data() { return workload().drawData; }
    RSP& rsp() { return *state.rsp; }

    // setCombine takes the whole 64-bit command, so the opcode byte 0xFC is put in front of L. The
    // draw call is expected to hold L without it.
    void combine(Combine c) { rdp().setCombine((uint64_t(c.H) << 32) | (0xFC000000u | c.L)); }

    // A textured rectangle with tile `tile`: the draw loads the call's state.
    void drawWith(uint8_t tile) { rdp().drawTexRect(0, 0, 16 << 2, 16 << 2, tile, 0, 0, 1024, 1024, false); }

    // Tiles are counted from the call's own tileIndex, and the checked at() makes a test fail by
    // exception when the draw loaded fewer tiles than it asks for.
    const DrawCallTile& callTile(uint32_t i) { return data().callTiles.at(state.drawing.drawCall.tileIndex + i); }
    const interop::RDPTile& rdpTile(uint32_t i) { return data().rdpTiles.at(state.drawing.drawCall.tileIndex + i); }
};

// Builds a second State, because the fixture's own has already been given a colour image. The
// interrupt callback can be null here since the test raises no interrupt.
TEST_F(StateTest, ConstructionGivesTheDefaults) {
    State fresh(memory.data(), &miInterrupts, nullptr);
    EXPECT_EQ(fresh.rdramSize, 8u * 1024 * 1024);
    EXPECT_TRUE(fresh.rdramCheckPending);
    EXPECT_EQ(fresh.counters.workloadCounter, 0u);
    EXPECT_EQ(fresh.counters.presentCounter, 0u);
    EXPECT_EQ(fresh.renderFlagSampleCount, 0u);
    EXPECT_EQ(fresh.lighting.sunLightIntensity, 1.5f);
    EXPECT_EQ(fresh.lighting.sunLightRange, 25000.0f);
    EXPECT_FALSE(fresh.lighting.estimateSunLight);
    EXPECT_FALSE(fresh.lighting.rspLightDiffuseMixEnabled);
    EXPECT_EQ(fresh.lighting.rspLightDiffuseMix, 1.0f);
    EXPECT_EQ(fresh.extended.refreshRate, 0xFFFF);
    EXPECT_EQ(fresh.extended.renderToRAM, 0xFF);
    EXPECT_EQ(fresh.extended.texcoordWrap.x, 8092.0f);
    // 0x0FFFFFFF has its low 28 bits set, one for each attribute that the first load has to copy.
    EXPECT_EQ(fresh.drawing.drawStatus.changed, 0x0FFFFFFFu) << "the first draw loads everything";
    EXPECT_EQ(fresh.drawing.drawCall.minWorldIndex, 0xFFFF);
}

// Each field is first given a value other than its default, so that a passing check shows reset()
// wrote it.
TEST_F(StateTest, ResetReturnsTheCountersAndTheDrawCall) {
    state.displayListAddress = 0x80;
    state.displayListCount = 9;
    state.rdramCheckPending = false;
    state.counters.workloadBeginCount = 4;
    state.viTracking.lastVIFramebufferHash = 7;
    state.viTracking.viCountSinceChange = 3;
    state.drawing.spriteCommand.key = 5;
    state.drawing.drawCallUsesLights = true;
    state.drawing.drawCall.combine = {1, 2};
    // With the change bits cleared first, the full mask found after the reset must come from
    // reset() itself.
    state.drawing.drawStatus.clearChanges();

    state.reset();
    EXPECT_EQ(state.displayListAddress, 0u);
    EXPECT_EQ(state.displayListCount, 0u);
    EXPECT_TRUE(state.rdramCheckPending);
    EXPECT_EQ(state.counters.workloadBeginCount, 0u);
    EXPECT_EQ(state.viTracking.lastVIFramebufferHash, 0u);
    EXPECT_EQ(state.viTracking.viCountSinceChange, 0u);
    EXPECT_EQ(state.drawing.spriteCommand.key, 0u);
    EXPECT_FALSE(state.drawing.drawCallUsesLights);
    EXPECT_EQ(state.drawing.drawCall.combine.L, 0u);
    EXPECT_EQ(state.drawing.drawStatus.changed, 0x0FFFFFFFu);
}

TEST_F(StateTest, AddressChecks) {
    // A limit of 0x1000 bytes is 512 commands of 8 bytes. The test memory behind it is larger, so
    // addresses at or past the limit can be formed without leaving the buffer.
    state.rdramSize = 0x1000;
    const uint64_t size = state.rdramSize;
    const std::string outside = "RDRAM payload is outside the host-provided memory span";
    const std::string unaligned = "invalid or unaligned display-list command address";
    // The text failureOf returns when the operation completes. It doubles as the table's mark for
    // cases that must succeed.
    const std::string ok = "(no failure)";

    struct Case {
        const char* label;
        std::function<void()> operation;
        std::string reason;
    };

    // Declared outside the table because the lambdas hold it by reference and run after the table
    // is built.
    DisplayList* dl = nullptr;
    // The cases sit on both sides of each limit. 0x100 commands from 0x800 end at 0x1000 exactly,
    // and 0x101 pass it by 8 bytes. For the huge size, 8 + UINT64_MAX wraps to 7, so a check that
    // simply added offset and size would let it through.
    for (const Case& c : std::vector<Case>{
             {"fromRDRAM end, size 0", [&] { EXPECT_EQ(state.fromRDRAM(size, 0), memory.data() + size); }, ok},
             {"fromRDRAM end, size 1", [&] { state.fromRDRAM(size, 1); }, outside},
             {"fromRDRAM past the end", [&] { state.fromRDRAM(size + 8, 0); }, outside},
             {"fromRDRAM huge size", [&] { state.fromRDRAM(8, UINT64_MAX); }, outside},
             {"validate 4 bytes in", [&] { state.validateDisplayList(memory.at(4), 1); }, unaligned},
             {"validate exactly to the end", [&] { state.validateDisplayList(memory.at(0x800), 0x100); }, ok},
             {"validate one command more", [&] { state.validateDisplayList(memory.at(0x800), 0x101); }, outside},
             {"validate count above RDRAM", [&] { state.validateDisplayList(memory.at(0), size / 8 + 1); }, unaligned},
             {"advance to the last command",
              [&] {
                  // 511 commands from the start lead to 0xFF8, the last place where a whole
                  // command still fits.
                  dl = memory.at(0);
                  state.advanceDisplayList(dl, uint32_t(size / 8 - 1));
              },
              ok},
             {"advance past the end",
              [&] {
                  dl = memory.at(0);
                  // 512 commands lead to 0x1000. The end itself is refused, as the pointer must
                  // leave room for a command to read.
                  state.advanceDisplayList(dl, uint32_t(size / 8));
              },
              outside},
             {"command before 0x10", [&] { EXPECT_EQ(state.displayListBefore(0x10), memory.at(8)); }, ok},
             {"command before the end", [&] { state.displayListBefore(uint32_t(size)); }, outside},
             // No pointer is formed before the RDRAM base: a branch to offset 0
             // has no command before it.
             {"command before 0", [&] { state.displayListBefore(0); }, unaligned},
             {"push past the end", [&] { state.pushReturnAddress(memory.at(uint32_t(size))); }, outside},
         }) {
        // Adds the row's label to any failure message, since all rows share the same check lines.
        SCOPED_TRACE(c.label);
        if (c.reason == ok) {
            EXPECT_EQ(failureOf(c.operation), ok);
        } else {
            expectFailure(c.operation, c.reason);
        }
    }
}

// An LLE submission narrows the permitted range from all of RDRAM to its own span, here 0x100 to
// 0x140, or 8 commands.
TEST_F(StateTest, AddressChecksInsideAnLLESpan) {
    state.lleSpanBegin = memory.at(0x100);
    state.lleSpanBytes = 0x40;
    DisplayList* dl = memory.at(0x100);
    // Seven commands on is 0x138, the span's last command.
    state.advanceDisplayList(dl, 7);
    EXPECT_EQ(dl, memory.at(0x138));

    // One command past the span, though inside RDRAM.
    dl = memory.at(0x100);
    expectFailure([&] { state.advanceDisplayList(dl, 8); }, "LLE command payload exceeds its submission span");
    // Starts one command before the span, so the lower bound is checked as well as the upper.
    expectFailure([&] { state.validateDisplayList(memory.at(0xF8), 1); },
                  "LLE command payload exceeds its submission span");
    // 0x108 plus 8 commands ends at 0x148, 8 bytes too far. Seven commands end at 0x140 and pass
    // below.
    expectFailure([&] { state.validateDisplayList(memory.at(0x108), 8); },
                  "LLE command payload exceeds its submission span");
    EXPECT_EQ(failureOf([&] { state.validateDisplayList(memory.at(0x108), 7); }), "(no failure)");
}

TEST_F(StateTest, AdvanceThatWrapsLeavesThePointer) {
    // Only 16 bytes remain below the top of the address space, and 4 commands need 32, so the sum
    // wraps. The pointer is a bare number and must not be read through.
    DisplayList* dl = reinterpret_cast<DisplayList*>(UINTPTR_MAX - 15);
    DisplayList* const before = dl;
    expectFailure([&] { state.advanceDisplayList(dl, 4); }, "display-list command address overflow");
    // The caller's pointer may be written only after the checks pass, so a failed advance leaves
    // it where it was.
    EXPECT_EQ(dl, before);
}

TEST_F(StateTest, ReturnStackHoldsAtMost1024Entries) {
    for (int i = 0; i < 1024; i++) {
        // Each entry gets its own address, so the value popped later tells which entry was on top.
        state.pushReturnAddress(memory.at(uint32_t(8 * i)));
    }

    expectFailure([&] { state.pushReturnAddress(memory.at(0)); }, "display-list call stack exceeded 1024 entries");
    // The top is still the 1,024th entry, which shows that the refused push stored nothing.
    EXPECT_EQ(state.popReturnAddress(), memory.at(8 * 1023));
    state.returnStack.clear();
    // Null is the answer of an empty stack, so a caller can tell that there is nowhere to return
    // to.
    EXPECT_EQ(state.popReturnAddress(), nullptr);
}

TEST_F(StateTest, FailureNamesTheDisplayListInDecimal) {
    state.displayListAddress = 0x80;
    ::testing::internal::CaptureStderr();
    // The failure both prints its message and raises it, so stderr has to be captured around this
    // call.
    const std::string text = failureOf([&] { state.failDisplayList("bad command"); });
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // 0x80 is printed as 128. The address comes from displayListAddress, not from the argument.
    EXPECT_EQ(text, "XELU display list 128: bad command");
    EXPECT_EQ(printed, text + "\n");
}

TEST_F(StateTest, InterruptsSetTheirBitAndAskTheHost) {
    // Static, so that the callback can count without capturing anything.
    static int calls = 0;
    // The static outlives one run of the test, and a repeated run would otherwise start from the
    // old count.
    calls = 0;
    uint32_t mi = 0x100;
    State host(memory.data(), &mi, [] { calls++; });
    host.spInterrupt();
    // The SP interrupt adds bit 0 and keeps the 0x100 that was already there; the DP interrupt
    // below adds 0x20 in the same way.
    EXPECT_EQ(mi, 0x101u);
    host.dpInterrupt();
    EXPECT_EQ(mi, 0x121u);
    EXPECT_EQ(calls, 2);
}

TEST_F(StateTest, ExtendedStateIsClearedWhole) {
    // The wrap point is given in quarters: -4 becomes -1.0 and 8 becomes 2.0.
    state.setTexcoordWrapPoint(-4, 8);
    EXPECT_EQ(state.extended.texcoordWrap.x, -1.0f);
    EXPECT_EQ(state.extended.texcoordWrap.y, 2.0f);
    state.setRefreshRate(30);
    state.setRenderToRAM(0);
    state.setDitherNoiseStrength(0.5f);
    state.setExtendedRDRAM(true);
    state.extended.vertexTestZActive = true;
    state.enableExtendedGBI(0x64);
    EXPECT_EQ(interpreter.extendedOpCode, 0x64);
    // Sets a flag kept in the RDP rather than in state.extended, so the clearing has to reach both
    // places.
    rdp().forceUpscale2D(true);

    state.clearExtended();
    EXPECT_EQ(state.extended.texcoordWrap.x, 8092.0f);
    EXPECT_EQ(state.extended.texcoordWrap.y, 8092.0f);
    EXPECT_EQ(state.extended.refreshRate, 0xFFFF);
    EXPECT_EQ(state.extended.renderToRAM, 0xFF);
    EXPECT_EQ(state.extended.ditherNoiseStrength, 1.0f);
    EXPECT_FALSE(state.extended.extendedRDRAM);
    EXPECT_FALSE(state.extended.vertexTestZActive);
    EXPECT_EQ(rdp().extendedFlags, 0) << "the RDP's own extended state too";
    state.disableExtendedGBI();
    EXPECT_EQ(interpreter.extendedOpCode, 0);
}

// A sprite command covers the calls flushed between its start and its end. It is identified by a
// key, and key 0 means that no command is open.
TEST_F(StateTest, SpriteCommandRecordsItsFirstCallAndCount) {
    rdp().setOtherMode(FillCycle, 0);
    rdp().fillRect(0, 0, 8, 8); // call 0, not part of the command
    state.startSpriteCommand(9);
    EXPECT_EQ(pair().gameCallCount, 1u) << "the open call is flushed first";
    rdp().fillRect(0, 0, 8, 8);
    // If the repeated key restarted the command, its first call would move past 1 and its count
    // would fall below 2.
    state.startSpriteCommand(9); // the same key: nothing new
    rdp().fillRect(0, 0, 8, 8);
    state.endSpriteCommand();

    ASSERT_EQ(workload().spriteCommands.size(), 1u);
    const SpriteCommand& command = workload().spriteCommands[0];
    EXPECT_EQ(command.key, 9u);
    EXPECT_EQ(command.callCount, 2u);
    EXPECT_EQ(command.fbPairIndex, 0u);
    EXPECT_EQ(command.projectionIndex, 0u);
    // The first call of the command is call 1, because call 0 was flushed when the command
    // started.
    EXPECT_EQ(command.gameCallIndex, 1u);
    EXPECT_EQ(state.drawing.spriteCommand.key, 0u);

    // A command that flushed no call records nothing; ending none does nothing.
    state.startSpriteCommand(10);
    state.endSpriteCommand();
    state.endSpriteCommand();
    EXPECT_EQ(workload().spriteCommands.size(), 1u);
}

// The tile count follows from which texels the combiner reads. In one-cycle mode the second
// cycle's selectors are the ones used. In two-cycle mode the second cycle sees the texels swapped,
// so its texel 0 is the second tile and needs a count of 2, while its texel 1 is the first tile
// and needs 1.
TEST_F(StateTest, TileCountFollowsCycleTypeAndCombiner) {
    struct Case {
        const char* label;
        uint32_t cycle;
        Combine combine;
        uint32_t expected;
    };

    for (const Case& c : std::vector<Case>{
             {"fill", FillCycle, colorA(1, 1), 0},
             {"copy", CopyCycle, NoTexel, 1},
             {"one cycle without texels", OneCycle, NoTexel, 0},
             {"one cycle, texel 1 only", OneCycle, NoTexel | colorC(1, 2), 1},
             {"one cycle, texel 0 alpha as colour C", OneCycle, NoTexel | colorC(1, 8), 1},
             {"one cycle reads only its second cycle", OneCycle, NoTexel | colorA(0, 1), 0},
             {"two cycles, texel 0 in the first", TwoCycle, NoTexel | colorA(0, 1), 1},
             {"two cycles, texel 1 in the first", TwoCycle, NoTexel | alphaC(0, 2), 2},
             {"two cycles, texel 0 in the second", TwoCycle, NoTexel | alphaD(1, 1), 2},
             {"two cycles, texel 1 in the second", TwoCycle, NoTexel | colorA(1, 2), 1},
             {"alpha C 0 is not texel 0", TwoCycle, NoTexel | alphaC(0, 0), 0},
             {"alpha D 7 is zero", TwoCycle, NoTexel | alphaD(0, 7), 0},
         }) {
        SCOPED_TRACE(c.label);
        rdp().setOtherMode(c.cycle, 0);
        combine(c.combine);
        drawWith(3);
        EXPECT_EQ(state.drawing.drawCall.tileCount, c.expected);
    }

    // With texture LOD the mipmap levels decide.
    const float positions[12] = {};
    const float texcoords[6] = {};
    const float colors[12] = {};
    rdp().setOtherMode(OneCycle | TextureLOD, 0);
    // Base tile 6 with level value 3 gives four tiles, where the combiner would decide otherwise.
    rdp().drawTris(1, positions, texcoords, colors, 6, 3);
    EXPECT_EQ(state.drawing.drawCall.tileCount, 4u);
    EXPECT_EQ(callTile(1).loadTile.tmem, rdp().tiles[7].tmem);
    // The third tile is 6 + 2, past the last of the RDP's eight tiles, and still has to come out
    // as a valid record.
    EXPECT_TRUE(callTile(2).valid);
}

// Each row sets up one tile and checks how many texels sampling can reach, whether they fit in
// TMEM, and which native sampler stands for the address modes.
TEST_F(StateTest, TileSampleLimitsOverflowAndSamplers) {
    struct Case {
        const char* label;
        uint8_t fmt, siz;
        uint16_t line;
        uint8_t cms, masks, cmt, maskt;
        uint16_t lrs, lrt; // tile size from (0, 0), 10.2
        // With a mask the reach is 2^mask, even past the tile's size: mask 4 on an 8-row tile
        // gives 16. Without one it is the tile's size, (63 - 0) + 1 = 64, and at least 1.
        uint16_t sampleWidth, sampleHeight;
        // 32-bit RGBA has half of TMEM available: 32 x 32 texels take 4,032 bytes, which is under
        // 4,096 and still overflows. The IA tile of 8 rows needs at most 8 x 128 = 1,024.
        bool overflow;
        // The non-zero values follow 1 + 3 * S + T, with wrap 0, mirror 1 and clamp 2: mirror S
        // with wrap T is 4, clamp on both is 9. Zero stands for a clamp range wider than 2^mask,
        // where the texture repeats before it clamps and no single mode does both.
        uint32_t sampler;
    };

    // 64 texels wide: lrs = 63 << 2.
    for (const Case& c : std::vector<Case>{
             {"wrap, mask 5", 0, 2, 16, 0, 5, 0, 5, 63 << 2, 31 << 2, 32, 32, false, 1},
             {"clamp, mask 5", 0, 2, 16, 2, 5, 2, 5, 63 << 2, 31 << 2, 32, 32, false, 0},
             {"clamp exactly 2^mask", 0, 2, 16, 2, 5, 2, 5, 31 << 2, 31 << 2, 32, 32, false, 9},
             {"no mask is clamped", 0, 2, 16, 0, 0, 0, 0, 63 << 2, 7 << 2, 64, 8, false, 9},
             {"mirror S, wrap T", 0, 2, 16, 1, 5, 0, 4, 63 << 2, 7 << 2, 32, 16, false, 4},
             {"wrap S, no mask T", 0, 2, 16, 0, 5, 0, 0, 63 << 2, 7 << 2, 32, 8, false, 3},
             {"unbounded wrap", 0, 2, 16, 0, 0, 0, 12, 63 << 2, 7 << 2, 64, 4096, true, 7},
             {"reversed clamp", 0, 2, 16, 2, 0, 2, 0, 0, 0, 1, 1, false, 9},
             {"32-bit RGBA 32 x 32", 0, 3, 16, 2, 0, 2, 0, 31 << 2, 31 << 2, 32, 32, true, 9},
             {"32-bit IA 32 x 8", 3, 3, 16, 2, 0, 2, 0, 31 << 2, 7 << 2, 32, 8, false, 9},
         }) {
        SCOPED_TRACE(c.label);
        rdp().setOtherMode(CopyCycle, 0);
        // The T settings come before the S settings in this call, for modes, masks and shifts
        // alike.
        rdp().setTile(2, c.fmt, c.siz, c.line, 0, 0, c.cmt, c.cms, c.maskt, c.masks, 0, 0);
        rdp().setTileSize(2, 0, 0, c.lrs, c.lrt);
        drawWith(2);
        ASSERT_EQ(state.drawing.drawCall.tileCount, 1u);
        EXPECT_EQ(callTile(0).sampleWidth, c.sampleWidth);
        EXPECT_EQ(callTile(0).sampleHeight, c.sampleHeight);
        // A tile that overflows is expected to be marked for reading from raw TMEM.
        EXPECT_EQ(callTile(0).rawTMEM, c.overflow);
        EXPECT_EQ(rdpTile(0).nativeSampler, c.sampler);
        drawWith(3); // another tile, so the next case reloads
    }

    // The worked example: 64 bytes of the last row and 31 lines of 128 bytes.
    LoadTile rgba32;
    rgba32.fmt = 0;
    rgba32.siz = 3;
    rgba32.line = 16;
    EXPECT_EQ(tileTMEMBytes(rgba32, 32, 32), 4032u);
    EXPECT_TRUE(tileOverflowsTMEM(rgba32, 0, 32, 32));
    LoadTile palette = rgba32;
    palette.fmt = 2;
    palette.siz = 1;
    palette.line = 4;
    // 32 one-byte texels of the last row after 64 lines of 4 x 8 = 32 bytes: 2,080 in all, between
    // the two limits of 2,048 and 4,096.
    EXPECT_EQ(tileTMEMBytes(palette, 32, 65), 32u + 64 * 32);
    EXPECT_FALSE(tileOverflowsTMEM(palette, 0, 32, 65));
    EXPECT_TRUE(tileOverflowsTMEM(palette, TLUTRGBA16, 32, 65)) << "half of TMEM with a palette";
    EXPECT_FALSE(tileOverflowsTMEM(palette, TLUTRGBA16, 32, 64)) << "exactly 2,048 bytes fit";
}

TEST_F(StateTest, TileRecordsForTheShaders) {
    rdp().setOtherMode(CopyCycle | TLUTRGBA16, 0);
    rdp().setTile(5, 2, 1, 6, 40, 3, 1, 0, 4, 0, 12, 3);
    rdp().setTileSize(5, 4, 8, 67, 71);
    drawWith(5);

    const DrawCallTile& tile = callTile(0);
    EXPECT_EQ(tile.lineWidth, 6u * 8);
    EXPECT_EQ(tile.tlut, TLUTRGBA16);
    EXPECT_EQ(tile.loadTile.palette, 3);

    const interop::RDPTile& gpu = rdpTile(0);
    EXPECT_EQ(gpu.fmt, 2);
    EXPECT_EQ(gpu.siz, 1);
    EXPECT_EQ(gpu.stride, 48);
    EXPECT_EQ(gpu.address, 320);
    EXPECT_EQ(gpu.palette, 3);
    EXPECT_EQ(gpu.masks, 0);
    EXPECT_EQ(gpu.maskt, 16);
    EXPECT_EQ(gpu.shifts, 1.0f / 8.0f);
    EXPECT_EQ(gpu.shiftt, 16.0f);
    // The tile's bounds keep their 10.2 units in the record, so 4 stands for texel 1.
    EXPECT_EQ(gpu.uls, 4.0f);
    EXPECT_EQ(gpu.lrs, 67.0f);
    EXPECT_EQ(gpu.cms, 2) << "no mask adds the clamp bit";
    EXPECT_EQ(gpu.cmt, 1);

    // Without the texture switch both axes clamp at the upper left.
    rdp().setOtherMode(OneCycle, 0);
    combine(NoTexel | colorA(1, 1));
    state.drawing.drawCall.textureEnabled = 0;
    // textureEnabled was written directly, past the method that would mark it, so the attribute is
    // marked by hand. loadDrawState would otherwise skip the tiles.
    state.updateDrawStatusAttribute(DrawAttribute::Texture);
    state.drawing.drawCall.textureTile = 5;
    state.loadDrawState();
    EXPECT_EQ(rdpTile(0).cms, 2);
    // The clamp bit 2 is added to the mirror bit 1 that the tile already had.
    EXPECT_EQ(rdpTile(0).cmt, 3);
    // The lower right is pulled onto the upper left (4, 8), so every coordinate reads the same
    // texel.
    EXPECT_EQ(rdpTile(0).lrs, 4.0f);
    EXPECT_EQ(rdpTile(0).lrt, 8.0f);
}

TEST_F(StateTest, TileArraysStayInStep) {
    rdp().setOtherMode(TwoCycle, 0);
    // Texel 1 in the first cycle needs two tiles, so both arrays grow by two.
    combine(NoTexel | colorA(0, 2));
    drawWith(1);
    EXPECT_EQ(state.drawing.drawCall.tileIndex, 0u);
    EXPECT_EQ(data().rdpTiles.size(), 2u);
    EXPECT_EQ(data().callTiles.size(), 2u);
    // Puts three extra CPU records in place, so the arrays disagree about where the next call's
    // tiles start.
    data().callTiles.resize(5);
    combine(NoTexel | colorA(0, 1));
    drawWith(1);
    EXPECT_EQ(state.drawing.drawCall.tileIndex, 2u);
    // One tile at index 2 makes three. Had the extra records stayed, the new one would lie at
    // index 5 and the shared tileIndex would point to different tiles in the two arrays.
    EXPECT_EQ(data().callTiles.size(), 3u) << "cut back to the GPU records";
}

TEST_F(StateTest, LoadRangesCoverTheLoadsSinceThePreviousCall) {
    rdp().setOtherMode(CopyCycle, 0);
    rdp().setTextureImage(0, 2, 16, 0x3000);
    rdp().setTile(0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    // Two loads before the first draw, so the call's range must start at load 0 and count both.
    rdp().loadBlock(0, 0, 0, 15, 0);
    rdp().loadBlock(0, 0, 0, 15, 0);
    drawWith(0);
    EXPECT_EQ(state.drawing.drawCall.loadIndex, 0u);
    EXPECT_EQ(state.drawing.drawCall.loadCount, 2u);

    // A load that changes nothing else reloads the same call: it keeps its
    // first load and adds the new one.
    rdp().loadBlock(0, 0, 0, 15, 0);
    state.loadDrawState();
    EXPECT_EQ(state.drawing.drawCall.loadIndex, 0u);
    EXPECT_EQ(state.drawing.drawCall.loadCount, 3u);

    // Closes the call, so that the next load belongs to a new range that starts where this one
    // ended, at 3.
    state.flush();
    rdp().loadBlock(0, 0, 0, 15, 0);
    drawWith(0);
    EXPECT_EQ(state.drawing.drawCall.loadIndex, 3u);
    EXPECT_EQ(state.drawing.drawCall.loadCount, 1u);
}

// Distinct non-zero values go into the registers, so one that is not copied back shows up as zero
// or as a neighbour's value.
TEST_F(StateTest, ResetDrawCallMakesTheNextLoadReloadEverything) {
    rdp().setOtherMode(OneCycle, 0x20);
    rdp().setEnvColor(0xFF000080);
    rdp().setPrimColor(64, 8, 0x00FF00FF);
    rdp().setFillColor(0x12345678);
    rdp().setConvert(1, 2, 3, 4, 5, 6);
    rdp().setKeyR(0x10, 0x20, 0x30);
    rdp().setScissor(1, 4, 8, 400, 300);
    combine(NoTexel | colorC(1, 1));
    rsp().objRenderMode = 8;
    rdp().forceScaleLOD(true);
    // The setters have marked their attributes. Clearing the marks leaves resetDrawCall as the one
    // thing that can cause the reload.
    state.drawing.drawStatus.clearChanges();

    state.resetDrawCall();
    EXPECT_EQ(state.drawing.drawCall.fillColor, 0u);
    state.loadDrawState();
    const DrawCall& c = state.drawing.drawCall;
    EXPECT_EQ(c.otherModeL, 0x20u);
    EXPECT_EQ(c.combine.L, colorC(1, 1).L) << "without the opcode";
    EXPECT_EQ(c.combine.H, NoTexel.H);
    EXPECT_EQ(c.fillColor, 0x12345678u);
    EXPECT_EQ(c.rdpParams.envColor.x, 1.0f);
    // Colours are bytes scaled by 255, so the alpha 0x80 becomes 128/255. The LOD fraction below
    // is scaled by 256 instead.
    EXPECT_NEAR(c.rdpParams.envColor.w, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(c.rdpParams.primColor.y, 1.0f);
    EXPECT_EQ(c.rdpParams.primLOD.x, 64.0f / 256.0f);
    EXPECT_EQ(c.rdpParams.convertK[5], 6);
    EXPECT_EQ(c.scissorRect, FixedRect(4, 8, 400, 300));
    EXPECT_EQ(c.scissorMode, 1);
    EXPECT_EQ(c.objRenderMode, 8u);
    EXPECT_EQ(c.extendedFlags, rdp().extendedFlags);
    // The combiner's colour C reads texel 0 in the second cycle, which one-cycle mode uses, so one
    // tile is loaded.
    EXPECT_EQ(c.tileCount, 1u);
    // Loading uses up the change bits, so a second load with nothing new copies nothing.
    EXPECT_EQ(state.drawing.drawStatus.changed, 0u);

    // Only changed attributes are copied.
    rdp().setFillColor(0x1);
    // Plants a value that differs from the register and then drops the change bit; the load must
    // leave the 99 alone.
    state.drawing.drawCall.fillColor = 99;
    state.drawing.drawStatus.clearChanges();
    state.loadDrawState();
    EXPECT_EQ(state.drawing.drawCall.fillColor, 99u);
}

TEST_F(StateTest, ChangedStateFlushesACallThatHoldsTriangles) {
    rdp().setOtherMode(FillCycle, 0);
    rdp().fillRect(0, 0, 8, 8);
    // The rectangle is still in the open call, which joins the pair when it is flushed.
    EXPECT_EQ(pair().gameCallCount, 0u);
    EXPECT_FALSE(state.checkDrawState());
    // The open call was drawn with the old colour, so its triangles have to be flushed before the
    // new value is loaded into it.
    rdp().setFillColor(5);
    EXPECT_TRUE(state.checkDrawState());
    EXPECT_EQ(pair().gameCallCount, 1u);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 0u);
}

// Adds a depth image below the colour image and draws with fill rectangles, to check what
// submitting a pair records in the framebuffer manager.
class FramebufferPairTest : public StateTest {
protected:
    static constexpr uint32_t Color = 0x10000;
    static constexpr uint32_t Depth = 0x8000;
    static constexpr uint32_t RowBytes = 640;

    FramebufferManager& manager = state.framebufferManager;

    // The base constructor has already set the colour image, so both images are in place before
    // the first draw.
    FramebufferPairTest() { rdp().setDepthImage(Depth); }

    // The rectangle is in 10.2 units, and fill mode includes the bottom row: a lower edge of 10 <<
    // 2 covers rows 0 to 10.
    void fill(FixedRect rect, bool depth = false) {
        rdp().setOtherMode(FillCycle, depth ? RDP::DepthUpdateBit : 0);
        rdp().fillRect(rect.ulx, rect.uly, rect.lrx, rect.lry);
    }
};

TEST_F(FramebufferPairTest, SubmissionTracksTheDrawnRows) {
    fill(FixedRect(0, 0, 20 << 2, 10 << 2));
    // Planted by hand, so that the same count can be recognised later in the framebuffer's
    // ditherPatterns.
    pair().rgbDitherCounts[2] = 7;
    state.displayListAddress = 0x500;
    state.displayListCount = 3;
    // Operations and discards wait in the state until a pair closes. Submission must move them
    // into the pair and leave the pending lists empty, or the next pair would repeat them.
    state.pending.pendingFramebufferOperations.resize(2);
    state.pending.pendingDiscards.push_back(0x20000);
    state.submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);

    EXPECT_EQ(pair().flushReason, FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_EQ(pair().framebufferOperations.size(), 2u);
    EXPECT_EQ(pair().discards, std::vector<uint32_t>{0x20000});
    EXPECT_FALSE(state.hasFramebufferOperationsPending());
    EXPECT_EQ(pair().displayListAddress, 0x500u);
    EXPECT_EQ(pair().displayListCounter, 3u);
    EXPECT_TRUE(rdp().colorImageChanged);
    EXPECT_TRUE(rdp().depthImageChanged);

    // Whole rows of the colour image down to the drawn area's bottom (the
    // fill rectangle includes its last pixel row: 11 rows).
    Framebuffer* color = manager.find(Color);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->height, 11u);
    EXPECT_EQ(color->trackedBytes, 11 * RowBytes);
    EXPECT_EQ(color->lastWriteTimestamp, manager.writeTimestamp);
    EXPECT_EQ(color->lastWriteFmt, 0);
    EXPECT_EQ(color->ditherPatterns[2], 7u);
    EXPECT_EQ(manager.find(Depth), nullptr) << "the pair neither read nor wrote depth";

    // A second submission of the same pair does nothing.
    const uint64_t timestamp = manager.writeTimestamp;
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    EXPECT_EQ(pair().flushReason, FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_EQ(manager.writeTimestamp, timestamp);
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
}

TEST_F(FramebufferPairTest, EmptyPairTouchesNoFramebuffer) {
    // Opens a pair without drawing anything into it.
    rdp().checkFramebufferPair();
    // Lowered first, so that finding it raised afterwards is the work of the submission.
    rdp().colorImageChanged = false;
    state.displayListAddress = 0x700;
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    EXPECT_TRUE(manager.framebuffers.empty());
    EXPECT_EQ(pair().displayListAddress, 0x700u);
    EXPECT_TRUE(rdp().colorImageChanged);
    EXPECT_EQ(workload().fbPairSubmittedCount, 1u);
}

TEST_F(FramebufferPairTest, FirstRowOnlyMarksItsPixels) {
    // Pixels 0 to 40 of row 0: the area ends at right 40.25, bottom 0.75.
    rdp().setOtherMode(OneCycle, RDP::DepthUpdateBit);
    // Right edge 161 / 4 = 40.25 takes in a 41st pixel, and the area stays inside row 0. That
    // marks 41 x 2 = 82 bytes instead of a full row of 640.
    rdp().fillRect(0, 0, 161, 3);
    pair().depthWrite = true;
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    EXPECT_EQ(manager.find(Color)->trackedBytes, 41u * 2);
    EXPECT_EQ(manager.find(Depth)->trackedBytes, 41u * 2);
    EXPECT_EQ(manager.find(Depth)->lastWriteFmt, 5);
}

TEST_F(FramebufferPairTest, DepthWriteWithoutDrawnDepthChangesNoDepthRAM) {
    // Drawn without the depth bit, so no depth area is recorded although the pair's flags below
    // claim a write.
    fill(FixedRect(0, 0, 20 << 2, 10 << 2));
    pair().depthWrite = true;
    pair().depthRead = true;
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    ASSERT_NE(manager.find(Depth), nullptr);
    // The framebuffer gets its record because the pair names it, but no bytes and no timestamp, as
    // nothing was drawn to depth.
    EXPECT_EQ(manager.find(Depth)->trackedBytes, 0u);
    EXPECT_EQ(manager.find(Depth)->lastWriteTimestamp, 0u);
}

TEST_F(FramebufferPairTest, MarksOfTheImagesRequireSynchronisation) {
    // The depth image was the colour image of a pair that only filled it.
    rdp().setColorImage(0, 2, 320, Depth);
    // A pair that is only filled becomes a depth clear once a later pair uses the same address as
    // its depth image.
    fill(FixedRect(0, 0, 320 << 2, 10 << 2));
    rdp().setColorImage(0, 2, 320, Color);
    rdp().setOtherMode(OneCycle, RDP::DepthUpdateBit);
    rdp().fillRect(0, 0, 8 << 2, 8 << 2);
    pair().depthWrite = true;
    pair().depthRead = true;
    // The later checks read fbPairs[0] and the current pair, so there must be exactly two by now.
    ASSERT_EQ(workload().fbPairCount, 2u);

    // A region loaded from the colour image waits for this pair.
    manager.insertRegionsTMEM(Color, 0, 8, 0x1FF, false, true, nullptr);
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    EXPECT_EQ(workload().fbPairs[0].fillFlags & FramebufferPair::FillFlagDepthClear,
              FramebufferPair::FillFlagDepthClear);
    EXPECT_EQ(pair().colorChanged, 1) << "a new framebuffer changed width";
    EXPECT_TRUE(pair().syncRequired);
    EXPECT_FALSE(manager.regionsTMEM.front().pendingSync);
    EXPECT_FALSE(manager.find(Color)->widthChanged) << "the marks are cleared";

    // The depth bytes written overlap the first pair's colour image.
    EXPECT_TRUE(manager.find(Depth)->overlapChanged == false);
    EXPECT_EQ(manager.find(Depth)->lastWriteFmt, 5);
}

TEST_F(FramebufferPairTest, WrittenBytesMarkOverlappingFramebuffers) {
    // This framebuffer starts 4 rows, or 2,560 bytes, into the colour image. The reference is held
    // while the manager adds another one, so the manager must not move its framebuffers.
    Framebuffer& other = manager.get(Color + 4 * RowBytes, 2, 160, 4);
    // Drops the marks left by its creation, so a later overlap mark must come from written bytes.
    other.clearChanged();
    // Three rows end at 1,920, short of 2,560. The second fill covers seven rows, 4,480 bytes, and
    // reaches it.
    fill(FixedRect(0, 0, 20 << 2, 2 << 2));
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    EXPECT_FALSE(other.overlapChanged) << "three rows end before it";

    rdp().setColorImage(0, 2, 320, Color);
    fill(FixedRect(0, 0, 20 << 2, 6 << 2));
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    EXPECT_TRUE(other.overlapChanged);
    // The modified bytes are used up by marking the neighbours, so the next submission does not
    // mark them again for old writes.
    EXPECT_EQ(manager.find(Color)->modifiedBytes, 0u);
}

TEST_F(FramebufferPairTest, CheckRDRAMRunsOncePerMark) {
    fill(FixedRect(0, 0, 20 << 2, 2 << 2));
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    // Takes hashes of the RDRAM as it stands, the reference against which checkRDRAM compares.
    manager.hashTracking(WordSwappedMemory(memory.data(), memory.size()));
    state.pending.pendingDiscards.push_back(0x1234);

    state.checkRDRAM();
    EXPECT_FALSE(state.rdramCheckPending);
    EXPECT_TRUE(state.changedFramebuffers.empty()) << "RDRAM as the renderer wrote it";

    // The next list in the same frame does not look again.
    memory.word(Color, 0xFFFFFFFF);
    state.checkRDRAM();
    EXPECT_TRUE(state.changedFramebuffers.empty());

    // A bad view fails before anything changes.
    state.rdramCheckPending = true;
    // Two bytes short of the full span, a size that the word-swapped view refuses.
    state.rdramSize = memory.size() - 2;
    EXPECT_THROW(state.checkRDRAM(), std::invalid_argument);
    // The mark may be cleared only after the view is accepted, so a failed check is still due on
    // the next call.
    EXPECT_TRUE(state.rdramCheckPending);
}

// A pair whose calls sample a framebuffer tile in another pixel size: the
// reinterpretation is made once per key and frame.
TEST_F(FramebufferPairTest, ReinterpretationsAreSharedByKey) {
    DrawData& d = data();
    FramebufferPair& p = workload().fbPairs.emplace_back();
    // The pair is added straight to the vector, past the RDP, so the count has to be brought in
    // step by hand.
    workload().fbPairCount = uint32_t(workload().fbPairs.size());
    p.reset();
    p.changeProjection(0, Projection::Type::Rectangle);
    for (int i = 0; i < 3; i++) {
        DrawCallTile tile;
        tile.valid = true;
        tile.tileCopyUsed = true;
        tile.tileCopyReinterpret = true;
        // Starts as the identifier of the source tile copy and is replaced by that of the
        // reinterpreted copy.
        tile.tmemHashOrID = 40;
        tile.tileCopySiz = 2;
        tile.tileCopyFmt = 0;
        tile.tileCopyWidth = 64;
        tile.tileCopyHeight = 32;
        // Tiles 0 and 1 ask for the same conversion and the third for another size, so three tiles
        // give two keys.
        tile.loadTile.siz = (i == 2) ? 0 : 1;
        tile.loadTile.fmt = 4;
        d.callTiles.push_back(tile);

        GameCall call;
        call.drawCall.tileIndex = uint32_t(i);
        call.drawCall.tileCount = 1;
        // The step has 10 fraction bits, so this is two texels a pixel.
        call.drawCall.rectDsdx = 2 << 10;
        p.addGameCall(call);
    }

    enhancement.reinterpretationFixULS = false;
    uint32_t loadIndex = 0;
    uint32_t tileIndex = 0;
    state.fullSyncFramebufferPairTiles(workload(), p, loadIndex, tileIndex);
    // The index is advanced past the tiles handled, one for each of the three calls.
    EXPECT_EQ(tileIndex, 3u);
    ASSERT_EQ(p.framebufferOperations.size(), 2u) << "two keys";
    EXPECT_EQ(d.callTiles[0].tmemHashOrID, d.callTiles[1].tmemHashOrID);
    EXPECT_NE(d.callTiles[0].tmemHashOrID, d.callTiles[2].tmemHashOrID);

    const FramebufferOperation::TileReinterpret& first = p.framebufferOperations[0].tileReinterpret;
    EXPECT_EQ(p.framebufferOperations[0].type, FramebufferOperation::Type::TileReinterpret);
    EXPECT_EQ(first.sourceId, 40u);
    EXPECT_EQ(first.targetId, d.callTiles[0].tmemHashOrID);
    EXPECT_EQ(first.srcSiz, 2);
    EXPECT_EQ(first.dstSiz, 1);
    EXPECT_EQ(first.dstFmt, 4);
    // A narrower read stepping two texels a pixel from texel 0 keeps its
    // phase in the mask.
    EXPECT_EQ(first.texcoordMask.x, uint32_t(-2));
    EXPECT_EQ(first.texcoordOffset.x, 0u);
    EXPECT_TRUE(first.scaleTexcoordX);
    // All bits set leaves T as it is.
    EXPECT_EQ(first.texcoordMask.y, 0xFFFFFFFFu);
    EXPECT_EQ(manager.tileCopies.at(first.targetId).width, 64u);

    // With the fix for reads from the image's first texels, such a read does
    // not scale its coordinates: another key.
    enhancement.reinterpretationFixULS = true;
    // The first run replaced the identifiers with those of its targets. Without this the second
    // run would take those results as its sources.
    for (DrawCallTile& tile : d.callTiles) {
        tile.tmemHashOrID = 40;
    }
    tileIndex = 0;
    state.fullSyncFramebufferPairTiles(workload(), p, loadIndex, tileIndex);
    // Operations are appended to those already in the pair: two from the first run and two under
    // the new keys, so index 2 is the first new one.
    ASSERT_EQ(p.framebufferOperations.size(), 4u);
    EXPECT_FALSE(p.framebufferOperations[2].tileReinterpret.scaleTexcoordX);
}

} // namespace
} // namespace XELU::testing
