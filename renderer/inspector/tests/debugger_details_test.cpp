// The body of an open draw call in the debugger's tree, on Dear ImGui
// without back ends over fixture workloads: the blender analysis for every
// setting of the blender's bits against a Python model of its rules
// (blender_model.py) and its named cases; whole call bodies as Dear ImGui
// logs them, compared with texts written from the call details' rules; the
// key "Create draw call mod" makes; a warning's load operation opened and
// scrolled to; the replacement editor's hash on the clipboard.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "debugger_fixture.hpp"

namespace XELU {
namespace {

using namespace debugger_test;

// ---------------------------------------------------------------------------
// The blender analysis.

std::string analysisLine(uint32_t value, uint32_t cycleType, uint32_t force, const BlenderAnalysis& a) {
    // One line per analysis, and the comparison with the model is by text, so the order of the
    // fields, the single spaces and the 0/1 form of the flags must match what the Python side
    // prints. The three inputs come first so that a differing line tells by itself which setting
    // it belongs to.
    std::ostringstream line;
    // The last value is inverted: it is 1 when the details are shown and 0 when they are hidden.
    line << value << ' ' << cycleType << ' ' << force << ' ' << a.cyclesUsed << ' ' << a.cyclesComputed << ' '
         << int(a.simpleEmulation) << ' ' << a.approximation << ' ' << int(!a.detailsHidden);
    // Three flags per cycle follow, also for cycles that the mode does not compute, so a line has
    // the same number of fields for every setting.
    for (const BlenderAnalysis::Cycle& c : a.cycles) {
        line << ' ' << int(c.passthrough) << ' ' << int(c.numeratorCanOverflow) << ' ' << int(c.usesFramebufferColor);
    }
    return line.str();
}

// The sweep covers 65536 values of the blender bits, 4 cycle types and both states of force blend,
// which makes 524288 lines. The nesting of the loops sets the order of the lines, with force
// changing fastest and the blender bits slowest; swapping two loops would break the match even if
// each analysis were right.
TEST(BlenderAnalysis, EverySettingAgainstTheModel) {
    std::string lines;
    for (uint32_t value = 0; value < (1u << 16); value++) {
        for (uint32_t cycleType = 0; cycleType < 4; cycleType++) {
            for (uint32_t force = 0; force < 2; force++) {
                // The blender bits are the upper half of the low word, force blend is its bit 14,
                // and the cycle type sits in bits 20 and 21 of the high word. Value 1 with cycle
                // type 1 and force 1 gives the words 0x00014000 and 0x00100000. The remaining bits
                // of both words stay zero.
                const BlenderAnalysis a = analyzeBlender((value << 16) | (force << 14), cycleType << 20);
                lines += analysisLine(value, cycleType, force, a) + "\n";
            }
        }
    }
    // The model runs once, without arguments, and prints its whole table, so the interpreter is
    // started a single time and not per setting.
    const std::string expected = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + XELU_BLENDER_MODEL);
    // A model that did not run, or that covers another range, normally shows up here as a
    // difference in length, and the test stops before comparing the contents.
    ASSERT_EQ(lines.size(), expected.size());
    // The strings are compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both texts on
    // failure and try to work out a line diff of half a million lines.
    EXPECT_TRUE(lines == expected);
}

// The blender bits of both cycles: P, A, M, B each.
uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                 uint32_t b1) {
    // The two cycles are interleaved: each selector takes two bits, the first cycle's directly
    // above the second's, in the order P, A, M, B from bit 31 down to bit 16. An argument must be
    // 0 to 3, since a larger one would spill into the neighbouring field. The first named case,
    // blender(0, 0, 1, 0, 1, 0, 0, 1), becomes (1 << 22) | (1 << 28) | (1 << 16) = 0x10410000.
    // Bits 0 to 15 are left for the caller, who adds force blend there.
    return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
}

// These cases are written out by hand, so they pin the rules independently of the Python model,
// which could share a mistake with the code.
TEST(BlenderAnalysis, NamedCases) {
    constexpr uint32_t Force = 1u << 14;
    constexpr uint32_t OneCycle = 0;
    constexpr uint32_t TwoCycle = 1u << 20;
    constexpr uint32_t Copy = 2u << 20;
    using C = BlenderAnalysis::Cycle;
    // The members low and high are the two other mode words in the order analyzeBlender takes
    // them; the label appears in the trace of a failing case.
    struct Case {
        const char* label;
        uint32_t low;
        uint32_t high;
        BlenderAnalysis expected;
    };
    // After the two cycles, an expected value lists cycles used, cycles computed, simple
    // emulation, approximation and details hidden. A cycle that is not computed keeps its default
    // flags: in the first case the second cycle selects the framebuffer too, but without force
    // blend one cycle of the two is computed, so its entry is a plain C{}. The copy mode case sets
    // force blend and nonzero selectors to show that neither counts there. In the passthrough case
    // P and M both select the incoming colour with weights A and one minus A, which yields that
    // colour again.
    const Case cases[] = {
        {"two-cycle without force blend",
         blender(0, 0, 1, 0, 1, 0, 0, 1),
         TwoCycle,
         {{C{false, false, true}, C{}}, 2, 1, false, 0, false}},
        {"one-cycle without force blend", blender(0, 0, 1, 0, 0, 0, 1, 0), OneCycle, {{C{}, C{}}, 1, 0, true, 0, true}},
        {"copy mode", blender(1, 2, 3, 1, 1, 2, 3, 1) | Force, Copy, {{C{}, C{}}, 0, 0, true, 0, true}},
        {"one-cycle force blend, the combiner mixed with the framebuffer",
         Force | blender(0, 0, 1, 0, 0, 0, 1, 0),
         OneCycle,
         {{C{false, false, true}, C{}}, 1, 1, false, 1, false}},
        {"two-cycle force blend, a passthrough then a framebuffer mix",
         Force | blender(0, 3, 0, 0, 1, 0, 0, 1),
         TwoCycle,
         {{C{true, false, false}, C{false, true, true}}, 2, 2, false, 0, false}},
        {"approximation 2: blend colour over the framebuffer, then the framebuffer again",
         Force | blender(2, 0, 1, 0, 0, 0, 1, 0),
         TwoCycle,
         {{C{false, false, true}, C{false, false, true}}, 2, 2, false, 2, false}},
        {"an overflowing cycle without the framebuffer, one cycle",
         Force | blender(2, 0, 3, 1, 0, 0, 0, 0),
         OneCycle,
         {{C{false, true, false}, C{}}, 1, 1, true, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const BlenderAnalysis a = analyzeBlender(c.low, c.high);
        // Both sides go through the same formatter with zeros for the inputs, so the whole result
        // is compared at once and a failure shows two short lines that can be read field by field.
        EXPECT_EQ(analysisLine(0, 0, 0, a), analysisLine(0, 0, 0, c.expected));
    }
}

// ---------------------------------------------------------------------------
// Call bodies as text.

class CallBodyTest : public DebuggerTextTest {
protected:
    // The log of the open call (j, k, l): from its header to the next
    // header.
    std::string body(uint32_t j, uint32_t k, uint32_t l) {
        // The headers have to be open before the frame is drawn, since closed ones would leave the
        // call's contents out of the log.
        openHeaders(false, true, true);
        const std::string text = frame();
        const std::string header = "### Call #" + std::to_string(l) + " ###\n";
        // The header of that call: after its pair's and projection's.
        size_t at = text.find("### " + DebuggerInspector::framebufferPairName(workload, j) + " ###\n");
        // Call numbers start again in each projection, so "### Call #0 ###" can occur many times.
        // Each search therefore starts where the previous header was found. If one fails, the
        // position is npos, and a find from npos yields npos again, so a single check after the
        // last search covers all three.
        at = text.find("### " + DebuggerInspector::projectionName(workload, j, k) + " ###\n", at);
        at = text.find(header, at);
        if (at == std::string::npos) {
            // The complete log is returned as the body, so that the caller's EXPECT_EQ fails and
            // shows what was drawn instead.
            return "no header in:\n" + text;
        }
        const size_t start = at + header.size();
        // The body ends at the next header of whatever level. The last call of the log has none
        // after it, and its body then runs to the end of the text.
        const size_t end = text.find("### ", start);
        return text.substr(start, (end == std::string::npos) ? std::string::npos : end - start);
    }
};

// The lines of a tile descriptor of all zeros, at a depth.
std::string zeroTileBlock(const std::string& indent) {
    // Zero is a valid setting for every field here and not an absent one: it prints as wrap
    // addressing, RGBA format and 4-bit pixels. A tile whose descriptor was never filled therefore
    // still gives these fifteen lines.
    std::string text;
    for (const char* line :
         {"Addressing S G_TX_WRAP", "Addressing T G_TX_WRAP", "Mask S 0", "Mask T 0", "Shift S 0", "Shift T 0",
          "Upper left S 0 (0.00)", "Upper left T 0 (0.00)", "Lower right S 0 (0.00)", "Lower right T 0 (0.00)",
          "Color format: G_IM_FMT_RGBA", "Pixel size: G_IM_SIZ_4b", "Line 0", "TMEM 0", "Palette 0"}) {
        text += indent + line + "\n";
    }
    return text;
}

// A perspective call with vertices, two model matrices, a block load and
// three tiles (one of them with a texture, one sampling a tile copy that
// exists, one a copy that does not), a two-cycle blender without force
// blend, and a fill colour in a 16-bit colour image.
TEST_F(CallBodyTest, APerspectiveCall) {
    // The call's ranges do not start at zero where that matters: its load operation is entry 5 and
    // its tiles are entries 2 to 4 of the workload's arrays, while the text numbers them from #0.
    // Mixing up the two ways of counting would change the expected text.
    build(workload, json::parse(R"({"pairs": [{"projections": [{"type": 1, "transform": 9, "calls": [
        {"tri": 1, "faceStart": 0, "minWorld": 0, "loadIndex": 5, "loadCount": 1, "tileIndex": 2,
         "tileCount": 3}]}]}]})"));
    // The pixel size of the pair's colour image decides how the fill colour is unpacked, so it is
    // set together with the call.
    workload.fbPairs[0].colorSiz = 2;
    GameCall& game = workload.fbPairs[0].projections[0].gameCalls[0];
    DrawCall& call = game.drawCall;
    call.maxWorldIndex = 1;
    // Only these two attributes are marked as changed, so the list under "Draw Attributes Changed"
    // must hold exactly two names, although many other values are set below.
    call.status.setChanged(DrawAttribute::Combine);
    call.status.setChanged(DrawAttribute::OtherMode);
    call.combine = {1211904, 4026791936u};
    // In hexadecimal this is 0x21721BBE. Its upper half, 0x2172, holds P, A, M, B of 0, 0, 1, 0
    // for the first cycle and 2, 1, 3, 2 for the second, which are the names expected under the
    // two cycles. Bit 14 is clear, so force blend is off and one of the two cycles is computed.
    // The lowest two bits are 2, a value printed as UNKNOWN.
    call.otherModeL = 561126334;
    // This is 0x1F9190: bits 20 and 21 are 1, the two-cycle type that the blender analysis needs
    // as well. The texture filtering value in it has no name and must print as Unknown.
    call.otherModeH = 2068880;
    call.geometryMode = 4403204;
    // The masks belong to the call and are applied to its geometry mode. 4403204 is 0x433004, so
    // the cull mask 0x3000 leaves 0x3000, printed as 12288, and the smooth shading mask 0x200000
    // leaves 0, even though shading itself is on.
    call.cullMask = 0x3000;
    call.shadeSmoothMask = 0x200000;
    call.rdpParams.primColor = {0.5f, 0.25f, 0.125f, 1.0f};
    call.rdpParams.primLOD = {0.75f, 0.5f};
    call.rdpParams.primDepth = {0.25f, 0.0f};
    call.rdpParams.envColor = {1.0f, 0.0f, 0.5f, 0.0f};
    call.rdpParams.fogColor = {0.0f, 1.0f, 0.0f, 1.0f};
    call.rdpParams.blendColor = {0.25f, 0.25f, 0.25f, 0.75f};
    // Alternating signs make sure that the six constants are printed as signed numbers and in
    // order.
    const int32_t convert[6] = {1, -2, 3, -4, 5, -6};
    std::copy(convert, convert + 6, call.rdpParams.convertK);
    call.rdpParams.keyCenter = {0.1f, 0.2f, 0.3f};
    call.rdpParams.keyScale = {1.0f, 2.0f, 3.0f};
    // With a 16-bit image the lower half counts: 0xF801 is red 31, green 0, blue 0 and alpha 1, so
    // 1 0 0 1. The upper half differs deliberately; reading it would give another colour.
    call.fillColor = 0xABCDF801u;
    // The scissor is printed in its raw units, without the converted values that a rectangle gets
    // in parentheses.
    call.scissorRect = FixedRect(0, 0, 1280, 960);
    call.scissorMode = 2;

    DrawData& d = workload.drawData;
    // The indices are not in order, so the first printed vertex is number 2, with position 7 8 9.
    // A listing that took the position in the face list for the vertex index would start with 1 2
    // 3. The arrays below hold three vertices, with three floats per position, two per texture
    // coordinate and four values per normal or colour.
    d.faceIndices = {2, 0, 1};
    d.vertexPositions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    d.vertexTexcoords = {0.5f, 1, 2, 3, 4, 5};
    d.vertexNormalColors = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    d.vertexViewProjIndices = {0, 0, 0};
    d.vertexWorldIndices = {0, 1, 1};
    d.vertexFogIndices = {0, 0, 0};
    // Light index and light count are printed together, here as 3/2.
    d.vertexLightIndices = {3, 3, 3};
    d.vertexLightCounts = {2, 2, 2};
    d.vertexLookAtIndices = {0, 0, 0};
    d.vertexTransformedPositions = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    d.vertexScreenPositions = {{100, 200, 0.5f, 0}, {110, 210, 0.25f, 0}, {120, 220, 0.125f, 0}};
    d.worldTransformSegmentedAddresses = {0x06000100, 0x06000140};
    d.worldTransformPhysicalAddresses = {0x00100100, 0x00100140};
    d.worldTransformGroupIndices = {0, 1};
    // The first matrix uses a default group, whose id prints as 0xFFFFFFFF, and the second this
    // one. The values that differ from the defaults are id, position, rotation and vertex mode, so
    // a swapped field in the long line becomes visible.
    TransformGroup assigned;
    assigned.id = 7;
    assigned.positionMode = 1;
    assigned.rotationMode = 0;
    assigned.vertexMode = 1;
    d.transformGroups = {TransformGroup(), assigned};
    interop::float4x4 second = interop::float4x4::identity();
    // Row 3 holds the translation. It must appear as the last printed line of the matrix; a
    // transposed print would put 1, 2, 3 in the last column.
    second[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    d.worldTransforms = {interop::float4x4::identity(), second};

    LoadOperation block;
    block.type = LoadOperation::Type::Block;
    block.texture = {0x00200000, 0, 2, 32};
    block.tile.siz = 2;
    block.tile.line = 8;
    block.tile.tmem = 256;
    block.tile.cms = 2;
    block.tile.cmt = 1;
    block.tile.masks = 5;
    block.tile.maskt = 4;
    // Tile coordinates are in quarter texels: 124 prints as 31.00 and 60 as 15.00.
    block.tile.lrs = 124;
    block.tile.lrt = 60;
    block.tileIndex = 7;
    // For a block load, operand 2 is the lower right S, 1023 or 255.75 texels, and operand 3 is
    // printed as DXT, where other text would name a lower right T.
    block.operands[2] = 1023;
    block.operands[3] = 256;
    // Five default entries push the block to index 5, the call's loadIndex. The same is done with
    // the tiles below, whose first two entries belong to no call.
    d.loadOperations.assign(5, LoadOperation());
    d.loadOperations.push_back(block);

    d.callTiles.assign(5, DrawCallTile());
    DrawCallTile& texture = d.callTiles[2];
    // In order: format, pixel size, line, TMEM address, palette, addressing S and T, mask S and T,
    // shift S and T, then upper left and lower right S and T. Addressing T is 3, both bits
    // together, which must print as mirror and clamp joined.
    texture.loadTile = {2, 1, 4, 0, 3, 0, 3, 4, 4, 1, 15, 4, 8, 60, 64};
    texture.tmemHashOrID = 31;
    texture.sampleWidth = 16;
    texture.sampleHeight = 16;
    DrawCallTile& copied = d.callTiles[3];
    // With tileCopyUsed set, tmemHashOrID is the id of a tile copy and not a hash. The body then
    // shows the copy's node and offers neither the hash nor its buttons.
    copied.tmemHashOrID = 5;
    copied.tileCopyUsed = true;
    copied.minS = 0;
    copied.minT = 0;
    copied.maxS = 31;
    copied.maxT = 15;
    DrawCallTile& missing = d.callTiles[4];
    // No copy with id 6 is registered, so the node for it has to be left out, and the body must go
    // on with the TMEM button.
    missing.tmemHashOrID = 6;
    missing.tileCopyUsed = true;
    FramebufferManager::TileCopy& tileCopy = framebufferManager.tileCopies[5];
    tileCopy.id = 5;
    tileCopy.address = 0x00380000;
    tileCopy.left = 1;
    tileCopy.top = 2;
    tileCopy.width = 30;
    tileCopy.height = 40;

    const std::string expected =
        "[ Create draw call mod ]\n"
        "Draw Attributes Changed\n"
        "Combine\n"
        "OtherMode\n"
        "Triangle count: 1\n"
        "Face Indices Start: 0\n"
        "> Vertex contents\n"
        "    #0: INDEX 2 POS 7.00 8.00 9.00 TC 4.00 5.00 NORM/COL 90 100 110 120 VIEWPROJ 0 WORLD 1 FOG 0 "
        "LIGHT 3/2 LOOKAT 0 POS_TF 9.00 10.00 11.00 12.00 POS_SCR 120.00 220.00 0.1250\n"
        "    #1: INDEX 0 POS 1.00 2.00 3.00 TC 0.50 1.00 NORM/COL 10 20 30 40 VIEWPROJ 0 WORLD 0 FOG 0 "
        "LIGHT 3/2 LOOKAT 0 POS_TF 1.00 2.00 3.00 4.00 POS_SCR 100.00 200.00 0.5000\n"
        "    #2: INDEX 1 POS 4.00 5.00 6.00 TC 2.00 3.00 NORM/COL 50 60 70 80 VIEWPROJ 0 WORLD 1 FOG 0 "
        "LIGHT 3/2 LOOKAT 0 POS_TF 5.00 6.00 7.00 8.00 POS_SCR 110.00 210.00 0.2500\n"
        "> Min/Max model matrix: 0/1\n"
        "    Min matrix segmented address: 0x06000100\n"
        "    Min matrix physical address: 0x00100100\n"
        "    Min matrix group:\n"
        "    0xFFFFFFFF (POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 ASPECT 0 EDIT 0)\n"
        "    Min matrix:\n"
        "    1.000000 0.000000 0.000000 0.000000\n"
        "    0.000000 1.000000 0.000000 0.000000\n"
        "    0.000000 0.000000 1.000000 0.000000\n"
        "    0.000000 0.000000 0.000000 1.000000\n"
        "    Max matrix segmented address: 0x06000140\n"
        "    Max matrix physical address: 0x00100140\n"
        "    0x00000007 (POS 1 ROT 0 SCA 2 SKEW 2 PERSP 2 VERT 1 TC 0 TILE 2 LOOKAT 2 ORDER 1 ASPECT 0 EDIT 0)\n"
        "    Max matrix:\n"
        "    1.000000 0.000000 0.000000 0.000000\n"
        "    0.000000 1.000000 0.000000 0.000000\n"
        "    0.000000 0.000000 1.000000 0.000000\n"
        "    1.000000 2.000000 3.000000 1.000000\n"
        "> Load operation #0:\n"
        "    Texture\n"
        "    Address: 0x00200000\n"
        "    Color format: G_IM_FMT_RGBA\n"
        "    Pixel size: G_IM_SIZ_16b\n"
        "    Width: 32\n"
        "    Tile\n"
        "    Addressing S G_TX_CLAMP\n"
        "    Addressing T G_TX_MIRROR\n"
        "    Mask S 5\n"
        "    Mask T 4\n"
        "    Shift S 0\n"
        "    Shift T 0\n"
        "    Upper left S 0 (0.00)\n"
        "    Upper left T 0 (0.00)\n"
        "    Lower right S 124 (31.00)\n"
        "    Lower right T 60 (15.00)\n"
        "    Color format: G_IM_FMT_RGBA\n"
        "    Pixel size: G_IM_SIZ_16b\n"
        "    Line 8\n"
        "    TMEM 256\n"
        "    Palette 0\n"
        "    Operation\n"
        "    Type: Block\n"
        "    Tile #7\n"
        "    Upper left S 0 (0.00)\n"
        "    Upper left T 0 (0.00)\n"
        "    Lower right S 1023 (255.75)\n"
        "    DXT 256\n"
        "> Texture tile #0:\n"
        "    Addressing S G_TX_WRAP\n"
        "    Addressing T G_TX_MIRROR | G_TX_CLAMP\n"
        "    Mask S 4\n"
        "    Mask T 4\n"
        "    Shift S 1\n"
        "    Shift T 15\n"
        "    Upper left S 4 (1.00)\n"
        "    Upper left T 8 (2.00)\n"
        "    Lower right S 60 (15.00)\n"
        "    Lower right T 64 (16.00)\n"
        "    Color format: G_IM_FMT_CI\n"
        "    Pixel size: G_IM_SIZ_8b\n"
        "    Line 4\n"
        "    TMEM 0\n"
        "    Palette 3\n"
        "    Sample Width 16\n"
        "    Sample Height 16\n"
        "    Hash: 0x000000000000001f [ Replace ] [ Copy hash ]\n"
        "    [ Dump TMEM ]\n"
        "> Texture tile #1:\n" +
        zeroTileBlock("    ") +
        "    Sample Width 0\n"
        "    Sample Height 0\n"
        "    Min Texcoord: 0 0\n"
        "    Max Texcoord: 31 15\n"
        "    > Tile Copy ID 5\n"
        "        Address 3670016 / 0x380000\n"
        "        Left 1\n"
        "        Top 2\n"
        "        Width 30\n"
        "        Height 40\n"
        "    [ Dump TMEM ]\n"
        "> Texture tile #2:\n" +
        zeroTileBlock("    ") +
        "    Sample Width 0\n"
        "    Sample Height 0\n"
        "    [ Dump TMEM ]\n"
        "> Combine: 1211904 4026791936\n"
        "    Cycle #0:\n"
        "    Color: (C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)\n"
        "    Alpha: (A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_SHADE(4)\n"
        "    Cycle #1:\n"
        "    Color: (C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)\n"
        "    Alpha: (A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)\n"
        "> Other mode low: 561126334\n"
        "    Alpha compare: UNKNOWN\n"
        "    Coverage destination: CVG_DST_SAVE\n"
        "    Coverage multiply alpha: 1\n"
        "    Alpha coverage select: 0\n"
        "    Color on coverage: 1\n"
        "    Anti-aliasing enabled: 1\n"
        "    Z source: G_ZS_PRIM\n"
        "    Z compare: 1\n"
        "    Z update: 1\n"
        "    Z mode: ZMODE_XLU\n"
        "    Force blender: 0\n"
        "    Blender cycles used: 2\n"
        "    Blender cycles computed: 1\n"
        "    Blender simple emulation: 0\n"
        "    Blender approximation: 0\n"
        "    Cycle #0:\n"
        "    P: CC_OR_BLENDER\n"
        "    M: FRAMEBUFFER_COLOR\n"
        "    A: CC_ALPHA\n"
        "    B: ONE_MINUS_A\n"
        "    Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A)  / (CC_ALPHA + ONE_MINUS_A)\n"
        "    Passthrough: 0\n"
        "    Numerator can overflow: 0\n"
        "    Uses framebuffer color: 1\n"
        "    Cycle #1:\n"
        "    P: BLEND_COLOR\n"
        "    M: FOG_COLOR\n"
        "    A: FOG_ALPHA\n"
        "    B: ONE\n"
        "    Color = (BLEND_COLOR * FOG_ALPHA + FOG_COLOR * ONE)\n"
        "    Passthrough: 0\n"
        "    Numerator can overflow: 0\n"
        "    Uses framebuffer color: 0\n"
        "> Other mode high: 2068880\n"
        "    Cycle type: G_CYC_2CYCLE\n"
        "    Texture filtering: Unknown\n"
        "    Texture detail: G_TD_SHARPEN | G_TD_DETAIL\n"
        "    Texture LUT: G_TT_RGBA16\n"
        "    Alpha Dither: G_AD_NOTPATTERN\n"
        "    RGB Dither: G_CD_NOISE\n"
        "    Combiner key: G_CK_KEY\n"
        "    Texture LOD: G_TL_LOD\n"
        "    Texture perspective: G_TP_PERSP\n"
        "> Geometry mode: 4403204\n"
        "    Lighting: 1\n"
        "    Point lighting: 1\n"
        "    Texture gen: 0\n"
        "    Texture gen linear: 0\n"
        "    Fog: 1\n"
        "    Cull flags: 12288\n"
        "    Shading: 1\n"
        "    Shading smooth: 0\n"
        "Prim color: 0.500000 0.250000 0.125000 1.000000\n"
        "Prim LOD (Frac/Min): 0.750000 0.500000\n"
        "Prim depth (Z/DZ): 0.250000 0.000000\n"
        "Env color: 1.000000 0.000000 0.500000 0.000000\n"
        "Fog color: 0.000000 1.000000 0.000000 1.000000\n"
        "Fill color: 1.000000 0.000000 0.000000 1.000000\n"
        "Blend color: 0.250000 0.250000 0.250000 0.750000\n"
        "Convert K: 1 -2 3 -4 5 -6\n"
        "Key center: 0.100000 0.200000 0.300000\n"
        "Key scale: 1.000000 2.000000 3.000000\n"
        "Scissor: 0 0 1280 960\n"
        "Scissor Mode: 2\n"
        "[ Dump Pixel Shader ]\n"
        "[ Dump Vertex Shader ]\n";
    // The whole body is compared as one string, so the order of the sections, the indentation and
    // lines that should be missing are checked along with the values.
    EXPECT_EQ(body(0, 0, 0), expected);
}

// The blender and colour part of a body after its tiles: a copy-mode
// rectangle in a 32-bit image, then a one-cycle triangle call.
std::string modesAndColors(const std::string& otherModeLow, uint32_t high, const std::string& highLines,
                           const std::string& fill) {
    // The fixed text is what zeroed state prints; the parameters carry what differs between the
    // two calls. otherModeLow holds ready lines of the blender analysis, high the raw word and
    // highLines its cycle type. The approximation and the per-cycle flags are missing because both
    // calls hide the details. Neither call sets a scissor, which shows as a rectangle with its
    // minimum at the largest integer and its maximum at the smallest.
    return "> Combine: 0 0\n"
           "    Cycle #0:\n"
           "    Color: (C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)\n"
           "    Alpha: (A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)\n"
           "    Cycle #1:\n"
           "    Color: (C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)\n"
           "    Alpha: (A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)\n"
           "> Other mode low: 0\n"
           "    Alpha compare: G_AC_NONE\n"
           "    Coverage destination: CVG_DST_CLAMP\n"
           "    Coverage multiply alpha: 0\n"
           "    Alpha coverage select: 0\n"
           "    Color on coverage: 0\n"
           "    Anti-aliasing enabled: 0\n"
           "    Z source: G_ZS_PIXEL\n"
           "    Z compare: 0\n"
           "    Z update: 0\n"
           "    Z mode: ZMODE_OPA\n"
           "    Force blender: 0\n" +
           otherModeLow +
           "    Cycle #0:\n"
           "    P: CC_OR_BLENDER\n"
           "    M: CC_OR_BLENDER\n"
           "    A: CC_ALPHA\n"
           "    B: ONE_MINUS_A\n"
           "    Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)\n"
           "    Cycle #1:\n"
           "    P: CC_OR_BLENDER\n"
           "    M: CC_OR_BLENDER\n"
           "    A: CC_ALPHA\n"
           "    B: ONE_MINUS_A\n"
           "    Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)\n"
           "> Other mode high: " +
           std::to_string(high) + "\n" + highLines +
           "    Texture filtering: G_TF_POINT\n"
           "    Texture detail: G_TD_CLAMP\n"
           "    Texture LUT: G_TT_NONE\n"
           "    Alpha Dither: G_AD_PATTERN\n"
           "    RGB Dither: G_CD_MAGICSQ\n"
           "    Combiner key: G_CK_NONE\n"
           "    Texture LOD: G_TL_TILE\n"
           "    Texture perspective: G_TP_NONE\n"
           "> Geometry mode: 0\n"
           "    Lighting: 0\n"
           "    Point lighting: 0\n"
           "    Texture gen: 0\n"
           "    Texture gen linear: 0\n"
           "    Fog: 0\n"
           "    Cull flags: 0\n"
           "    Shading: 0\n"
           "    Shading smooth: 0\n"
           "Prim color: 0.000000 0.000000 0.000000 0.000000\n"
           "Prim LOD (Frac/Min): 0.000000 0.000000\n"
           "Prim depth (Z/DZ): 0.000000 0.000000\n"
           "Env color: 0.000000 0.000000 0.000000 0.000000\n"
           "Fog color: 0.000000 0.000000 0.000000 0.000000\n"
           "Fill color: " +
           fill +
           "\n"
           "Blend color: 0.000000 0.000000 0.000000 0.000000\n"
           "Convert K: 0 0 0 0 0 0\n"
           "Key center: 0.000000 0.000000 0.000000\n"
           "Key scale: 0.000000 0.000000 0.000000\n"
           "Scissor: 2147483647 2147483647 -2147483648 -2147483648\n"
           "Scissor Mode: 0\n"
           "[ Dump Pixel Shader ]\n"
           "[ Dump Vertex Shader ]\n";
}

TEST_F(CallBodyTest, ARectangleInCopyModeAndAOneCycleTriangleCall) {
    build(workload, json::parse(R"({"pairs": [{"projections": [
        {"type": 3, "calls": [{"tri": 0, "rect": [8, 12, 408, 212]}]},
        {"type": 4, "calls": [{"tri": 2, "triStart": 1}]}]}]})"));
    // In a 32-bit image the fill colour is one byte per channel: 0x336699FF below becomes 51, 102,
    // 153 and 255 over 255, so 0.2 0.4 0.6 1.0.
    workload.fbPairs[0].colorSiz = 3;
    DrawCall& rectangle = workload.fbPairs[0].projections[0].gameCalls[0].drawCall;
    // The step is printed twice, first as an unsigned word and then as a signed fraction of 1024:
    // -1024 gives 4294966272 and -1.000000, while 512 gives 512 and 0.500000.
    rectangle.rectDsdx = -1024;
    rectangle.rectDtdy = 512;
    rectangle.otherModeH = 2u << 20;
    rectangle.fillColor = 0x336699FFu;
    // The arrays are emptied so that the vertices pushed below start at index 0, as the expected
    // rows assume.
    workload.drawData.triPositions.clear();
    workload.drawData.triTexcoords.clear();
    workload.drawData.triColors.clear();
    // Seven vertices are needed: triStart is 1 and two triangles take six, so rows #1 to #6 are
    // printed and vertex 0 must not be. Vertex 3, for example, has position 3.0 3.5, texture
    // coordinate 6.0 and alpha 3 / 8 = 0.375. The fractions are exact in binary, so no rounding
    // can affect the text.
    for (int t = 0; t < 7; t++) {
        const float v = float(t);
        workload.drawData.triPositions.insert(workload.drawData.triPositions.end(), {v, v + 0.5f, 0.25f, 1.0f});
        workload.drawData.triTexcoords.insert(workload.drawData.triTexcoords.end(), {v * 2.0f, 0.125f});
        workload.drawData.triColors.insert(workload.drawData.triColors.end(), {1.0f, 0.5f, 0.0f, v / 8.0f});
    }

    // A rectangle without triangles still gets the "Triangle contents" node, only with no rows in
    // it.
    EXPECT_EQ(body(0, 0, 0),
              "[ Create draw call mod ]\n"
              "Rect: 8 12 408 212 (2.00 3.00 102.00 53.00)\n"
              "Dsdx: 4294966272 (-1.000000)\n"
              "Dtdy: 512 (0.500000)\n"
              "Triangle count: 0\n"
              "> Triangle contents\n" +
                  modesAndColors("    Blender cycles used: 0\n"
                                 "    Blender cycles computed: 0\n"
                                 "    Blender simple emulation: 1\n",
                                 2u << 20, "    Cycle type: G_CYC_COPY\n", "0.200000 0.400000 0.600000 1.000000"));

    EXPECT_EQ(body(0, 1, 0),
              "[ Create draw call mod ]\n"
              "Triangle count: 2\n"
              "> Triangle contents\n"
              "    #1: POS 1.000 1.500 0.250 1.000 TC 2.000 0.125 COL 1.000 0.500 0.000 0.125\n"
              "    #2: POS 2.000 2.500 0.250 1.000 TC 4.000 0.125 COL 1.000 0.500 0.000 0.250\n"
              "    #3: POS 3.000 3.500 0.250 1.000 TC 6.000 0.125 COL 1.000 0.500 0.000 0.375\n"
              "    #4: POS 4.000 4.500 0.250 1.000 TC 8.000 0.125 COL 1.000 0.500 0.000 0.500\n"
              "    #5: POS 5.000 5.500 0.250 1.000 TC 10.000 0.125 COL 1.000 0.500 0.000 0.625\n"
              "    #6: POS 6.000 6.500 0.250 1.000 TC 12.000 0.125 COL 1.000 0.500 0.000 0.750\n" +
                  modesAndColors("    Blender cycles used: 1\n"
                                 "    Blender cycles computed: 0\n"
                                 "    Blender simple emulation: 1\n",
                                 0, "    Cycle type: G_CYC_1CYCLE\n", "0.000000 0.000000 0.000000 0.000000"));
}

// ---------------------------------------------------------------------------
// Frames.

class CallFrameTest : public DebuggerTextTest {
protected:
    ImGuiID callScope(uint32_t j, uint32_t k, uint32_t l) {
        // The scope is hashed from the outside in: pair, projection, then call, starting at the
        // scrolling region. The order must follow the nesting of the ids in the window, or the ids
        // computed here match no item. The region has to exist already, so a frame must have been
        // drawn before.
        return withIndex(int(l), withIndex(int(k), withIndex(int(j), region()->ID)));
    }
};

TEST_F(CallFrameTest, AWarningsLoadOperationOpensAloneAndScrollsIntoView) {
    build(workload, json::parse(R"({"pairs": [{"projections": [{"type": 3, "calls": [
        {"loadIndex": 5, "loadCount": 4}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]}]}]})"));
    // Nine entries make indices 5 to 8 valid, the range of the first call.
    workload.drawData.loadOperations.assign(9, LoadOperation());
    // A low window with many calls leaves content beyond its edge; without that there would be
    // nothing to scroll.
    windowHeight = 300.0f;
    openHeaders(false, true, true);
    // This frame creates the region whose state storage is written next.
    frame();
    // Every load operation open by hand first.
    for (int m = 0; m < 4; m++) {
        // Dear ImGui keeps the open state of a tree node as an integer under the node's id, so
        // writing 1 opens it as a click would.
        region()->StateStorage.SetInt(ImHashStr("Load operation", 0, withIndex(m, callScope(0, 0, 0))), 1);
    }
    debugger.selectedCall = {0, 0, 0};
    // The selection uses the index in the workload. The call's loads start at 5, so 7 is its node
    // number 2, the one expected to stay open below.
    debugger.selectedLoadOperation = 7;
    // The selection takes effect through this request; the indices alone would leave the nodes as
    // they are.
    debugger.selectionRequested = true;
    frame();
    for (int m = 0; m < 4; m++) {
        EXPECT_EQ(region()->StateStorage.GetInt(ImHashStr("Load operation", 0, withIndex(m, callScope(0, 0, 0))), 0),
                  (m == 2) ? 1 : 0)
            << "load operation " << m;
    }
    // Dear ImGui applies a scroll target at the start of the following frame, so positions are
    // checked after one more.
    frame();
    const float x = region()->Pos.x + 80.0f;
    const float top = region()->InnerRect.Min.y;
    EXPECT_GT(region()->Scroll.y, 0.0f);
    // The node must lie within about two rows of the region's top edge; a scroll to some other
    // place would satisfy the check above but not this one.
    EXPECT_TRUE(driver
                    .find(ImHashStr("Load operation", 0, withIndex(2, callScope(0, 0, 0))), ImVec2(x, top),
                          ImVec2(x, top + 2.0f * ImGui::GetFrameHeightWithSpacing()))
                    .has_value());
}

TEST_F(CallFrameTest, CreateDrawCallModFillsTheKeyWithTheCallsTilesAndWords) {
    build(workload, json::parse(R"({"pairs": [{"projections": [{"type": 3, "calls": [
        {}, {"tileIndex": 1, "tileCount": 2}]}]}]})"));
    DrawCall& bare = workload.fbPairs[0].projections[0].gameCalls[0].drawCall;
    bare.combine = {1, 2};
    bare.otherModeL = 3;
    bare.otherModeH = 4;
    bare.geometryMode = 5;
    // Entry 0 belongs to neither call, so a key built from the start of the array and not from
    // tileIndex would show a wrong first hash.
    workload.drawData.callTiles.assign(3, DrawCallTile());
    workload.drawData.callTiles[1].tmemHashOrID = 0x1234;
    workload.drawData.callTiles[2].tmemHashOrID = 77;
    workload.drawData.callTiles[2].tileCopyUsed = true;

    openHeaders(false, true, true);
    const ImGuiID button = ImHashStr("Create draw call mod", 0, callScope(0, 0, 0));
    const std::optional<ImVec2> at = driver.findInColumn(button, region()->Name, 120.0f);
    ASSERT_TRUE(at.has_value());
    key = DrawCallKey();
    // A value left from an earlier key: the press must replace the key as a whole, and the
    // comparison below expects a fill of zero.
    key.fill = 9;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = *at;
    // The button fires on release, so press and release need a frame each. They are done by hand
    // so that the request can be checked right after the release frame.
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_TRUE(keyRequested);
    DrawCallKey expected;
    expected.combineL = 1;
    expected.combineH = 2;
    expected.otherModeL = 3;
    expected.otherModeH = 4;
    expected.geometryMode = 5;
    EXPECT_TRUE(key == expected) << "eight zero hashes and a zero fill";
    frame();
    EXPECT_FALSE(keyRequested) << "only in the frame of the press";

    // A tile that samples a tile copy gives its copy's id.
    const DrawCallKey copied =
        DebuggerInspector::keyOfCall(workload, workload.fbPairs[0].projections[0].gameCalls[1].drawCall);
    // The slots follow the call's tiles from its tileIndex on, so slot 0 is entry 1 of the array.
    // The slots beyond its two tiles stay zero.
    EXPECT_EQ(copied.tmemHashes[0], 0x1234u);
    EXPECT_EQ(copied.tmemHashes[1], 77u);
    EXPECT_EQ(copied.tmemHashes[2], 0u);
}

TEST_F(CallFrameTest, CopyHashPutsTheSixteenDigitsOnTheClipboard) {
    build(workload, json::parse(R"({"pairs": [{"projections": [{"type": 3, "calls": [{}]}]}]})"));
    // The last value, 31, is the hash, 0x1f in the expected text.
    workload.spriteCommands = {{0, 0, 0, 1, 31}};
    std::string clipboard;
    ImGuiIO& io = ImGui::GetIO();
    // The hook is a plain function pointer and the lambda cannot capture, so the string is reached
    // through ClipboardUserData.
    io.SetClipboardTextFn = [](void* data, const char* text) { *static_cast<std::string*>(data) = text; };
    io.ClipboardUserData = &clipboard;
    logging = false;
    openHeaders(true, false);
    const ImGuiID button = ImHashStr("Copy hash", 0, withIndex(0, region()->ID));
    // The row is found first, by scanning down the region, because the button's height in the
    // window depends on it: the button is in the row directly below and is then searched along
    // that line.
    const std::optional<ImVec2> row = driver.find(ImHashStr("Command #0", 0, withIndex(0, region()->ID)),
                                                  ImVec2(region()->Pos.x + 80.0f, region()->Pos.y),
                                                  ImVec2(region()->Pos.x + 80.0f, region()->Pos.y + 2000.0f));
    ASSERT_TRUE(row.has_value());
    const float y = row->y + ImGui::GetFrameHeightWithSpacing();
    const std::optional<ImVec2> at =
        driver.find(button, ImVec2(region()->Pos.x, y), ImVec2(region()->Pos.x + region()->Size.x, y));
    ASSERT_TRUE(at.has_value());
    driver.click(*at);
    // The hash is padded to sixteen digits and has no 0x in front, unlike the line in a call's
    // body.
    EXPECT_EQ(clipboard, "000000000000001f");
    // The string is local to this test, so the hook is removed before it goes out of scope and
    // nothing can write through the stored pointer.
    io.SetClipboardTextFn = nullptr;
}

} // namespace
} // namespace XELU
