// RDP rectangles and screen-space triangles and the closing of draw calls:
// the rectangles and texture coordinates the draws record, the areas they
// mark as drawn, the fill and copy rules, and what a closed call carries.

#include <gtest/gtest.h>

#include <vector>

#include "display_list_fixture.hpp"
#include "xelu/displaylist/rsp.hpp"

namespace XELU::testing {
namespace {

// The cycle type is a field of the first word given to setOtherMode. Passing one of these alone
// leaves the rest of that word zero, and one-cycle mode is the zero value of the field.
constexpr uint32_t OneCycle = 0u << RDP::CycleTypeShift;
constexpr uint32_t CopyCycle = RDP::CycleTypeCopy << RDP::CycleTypeShift;
constexpr uint32_t FillCycle = RDP::CycleTypeFill << RDP::CycleTypeShift;

// A test draws through rdp() and then looks in one of two places. The call still being built is
// state.drawing.drawCall. A closed call is filed as a game call under the pair's last projection,
// which happens on state.flush() or when a later draw cannot join it.
class RDPDrawTest : public DisplayListTest {
protected:
    RDPDrawTest() {
        // With this on, a lower-right edge near the scissor's edge is moved onto it, so a test
        // that expects unsnapped edges has to keep the scissor away or turn the option off.
        enhancement.fixLRWithScissor = true;
        rdp().setColorImage(0, 2, 320, 0x10000);
        rdp().setDepthImage(0x40000);
    }

    const std::vector<float>& texcoords() { return workload().drawData.triTexcoords; }
    // The last 12 floats are one rectangle's six vertices of two coordinates each. At least one
    // rectangle must have been drawn, or the iterator would point before the start of the vector.
    std::vector<float> lastTexcoords() { return std::vector<float>(texcoords().end() - 12, texcoords().end()); }
    const Projection& lastProjection() { return pair().projections[pair().projectionCount - 1]; }
    // This finds closed calls only. Both this and lastProjection() index with count - 1, so a
    // projection, and here a filed call too, must already exist.
    const GameCall& lastGameCall() { return lastProjection().gameCalls[lastProjection().gameCallCount - 1]; }

    // The six vertices' (s, t) of a rectangle with these corner coordinates.
    static std::vector<float> corners(float s0, float t0, float s1, float t1, bool flip) {
        // The vertices run upper left, upper right, lower left, lower right, upper right, lower
        // left. Flipped, the second vertex takes (s0, t1) instead of (s1, t0), so t changes across
        // the rectangle and s changes down it.
        if (flip) {
            return {s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0};
        }

        return {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};
    }
};

TEST_F(RDPDrawTest, FillRectangleInFillModeCoversItsLowerRightPixel) {
    rdp().setOtherMode(FillCycle, 0);
    // Rectangle coordinates are in quarter pixels. 319 << 2 is 1276, and setting the low two bits
    // gives 1279, so pixel 319 is covered to its last quarter and the width counts 320 pixels.
    rdp().fillRect(0, 0, 319 << 2, 239 << 2);
    EXPECT_EQ(state.drawing.drawCall.rect, FixedRect(0, 0, (319 << 2) | 3, (239 << 2) | 3));
    EXPECT_EQ(state.drawing.drawCall.rect.width(true, true), 320);
    EXPECT_EQ(state.drawing.drawCall.rect.height(true, true), 240);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 2u);
    EXPECT_EQ(lastProjection().type, Projection::Type::Rectangle);

    // In one-cycle mode the same rectangle stops a pixel short.
    rdp().setOtherMode(OneCycle, 0);
    rdp().fillRect(0, 0, 319 << 2, 239 << 2);
    EXPECT_EQ(state.drawing.drawCall.rect.width(true, true), 319);

    // The upper left is whole pixels in fill mode.
    rdp().setOtherMode(FillCycle, 0);
    // The upper left loses its low two bits, so 5 and 6 both become 4, while the lower right gains
    // them, so 40 becomes 43.
    rdp().fillRect(5, 6, 40, 40);
    EXPECT_EQ(state.drawing.drawCall.rect, FixedRect(4, 4, 43, 43));
}

TEST_F(RDPDrawTest, EmptyRectanglesDrawNothing) {
    rdp().setOtherMode(OneCycle, 0);
    rdp().fillRect(0, 0, 40, 40);
    ASSERT_EQ(state.drawing.drawCall.triangleCount, 2u);
    const uint32_t calls = workload().callCount;
    const size_t positions = workload().drawData.triPositions.size();

    // Reversed: returns before anything, not even the group's count moves.
    rdp().rectGroup = 3;
    rdp().fillRect(40, 0, 0, 40);
    EXPECT_EQ(rdp().rectGroupIndex, 0u);

    // Equal edges in one-cycle mode reach the rectangle draw, which is empty.
    rdp().fillRect(8, 0, 8, 40);
    EXPECT_EQ(rdp().rectGroupIndex, 1u);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 2u) << "the open call stays open";
    EXPECT_EQ(workload().callCount, calls);
    EXPECT_EQ(workload().drawData.triPositions.size(), positions);

    // In fill mode equal edges gain their last pixel and draw.
    rdp().setOtherMode(FillCycle, 0);
    // Here 8 to 8 becomes 8 to 11, one whole pixel wide, so the rectangle is no longer empty when
    // it reaches the draw.
    rdp().fillRect(8, 0, 8, 40);
    EXPECT_EQ(state.drawing.drawCall.rect, FixedRect(8, 0, 11, 43));
}

TEST_F(RDPDrawTest, EveryRectangleIsADrawCallOfItsOwn) {
    rdp().setOtherMode(FillCycle, 0);
    rdp().fillRect(0, 0, 40, 40);
    rdp().fillRect(0, 0, 40, 40);
    rdp().fillRect(0, 0, 40, 40);
    // Three rectangles give two filed calls because each new one closes the call before it. The
    // third is still open, as nothing has flushed it.
    EXPECT_EQ(lastProjection().gameCallCount, 2u);
    EXPECT_EQ(workload().callCount, 2u);
    EXPECT_EQ(pair().projectionCount, 1u) << "consecutive rectangles share their projection";
    // A rectangle adds 24 position floats, six vertices of four components. They are the same
    // constants whatever its size, since the real extent is carried in the draw call's rect.
    EXPECT_EQ(workload().drawData.triPositions.size(), 3u * 24);
    EXPECT_EQ(
        std::vector<float>(workload().drawData.triPositions.begin(), workload().drawData.triPositions.begin() + 24),
        std::vector<float>(std::begin(RDP::rectPosFloats), std::end(RDP::rectPosFloats)));
    EXPECT_EQ(workload().drawData.triColors, std::vector<float>(3 * 24, 0.0f));
}

TEST_F(RDPDrawTest, RectangleGroupsKeyTheirRectangles) {
    rdp().rectGroup = 7;
    rdp().fillRect(0, 0, 40, 40);
    // The group fills the upper 32 bits of the key and a count starting at 1 the lower 32, so the
    // rectangles of one group get distinct keys. Group 0 means no group and gives key 0.
    EXPECT_EQ(state.drawing.drawCall.rectKey, (uint64_t(7) << 32) | 1);
    rdp().fillRect(0, 0, 40, 40);
    EXPECT_EQ(state.drawing.drawCall.rectKey, (uint64_t(7) << 32) | 2);
    rdp().rectGroup = 0;
    rdp().fillRect(0, 0, 40, 40);
    EXPECT_EQ(state.drawing.drawCall.rectKey, 0u);
}

TEST_F(RDPDrawTest, TextureCoordinatesStepFromTheUpperLeft) {
    struct Case {
        const char* label;
        int32_t uly;
        int16_t uls, ult, dsdx, dtdy;
        bool flip;
        std::vector<float> expected;
    };

    // A 10 x 5 pixel rectangle from (0, uly): s starts at uls / 32 and moves
    // dsdx / 1024 texels a pixel; flipped, s runs down and t across.
    for (const Case& c : std::vector<Case>{
             {"plain", 0, 32, 64, 2048, 512, false, corners(1, 2, 1 + 10 * 2, 2 + 5 * 0.5f, false)},
             {"flipped", 0, 32, 64, 2048, 512, true, corners(1, 2, 1 + 5 * 2, 2 + 10 * 0.5f, true)},
             {"mirrored", 0, 320, 0, -1024, -1024, false, corners(10, 0, 0, -5, false)},
             // Starting half a pixel down: t begins one pixel's step later.
             {"half pixel", 2, 0, 0, 1024, 1024, false, corners(0, 1, 10, 1 + 5, false)},
         }) {
        SCOPED_TRACE(c.label);
        rdp().drawTexRect(0, c.uly, 40, c.uly + 20, 0, c.uls, c.ult, c.dsdx, c.dtdy, c.flip);
        EXPECT_EQ(lastTexcoords(), c.expected);
        // The steps are recorded as they were passed in, in the flipped case too. Only the
        // vertices' coordinates show the swap.
        EXPECT_EQ(state.drawing.drawCall.rectDsdx, c.dsdx);
        EXPECT_EQ(state.drawing.drawCall.rectDtdy, c.dtdy);
    }
}

TEST_F(RDPDrawTest, CopyModeStepsFourTexelsAPixel) {
    rdp().setOtherMode(CopyCycle, 0);
    // In copy mode the s step is given for four pixels at once, so 4096 is stored as 4096 / 4 =
    // 1024, one texel a pixel. The lower right gains its last pixel as in fill mode.
    rdp().drawTexRect(0, 0, 40 << 2, 8 << 2, 2, 0, 0, 4096, 1024, false);
    EXPECT_EQ(state.drawing.drawCall.rectDsdx, 1024);
    EXPECT_EQ(state.drawing.drawCall.rect, FixedRect(0, 0, (40 << 2) | 3, (8 << 2) | 3));
    EXPECT_EQ(state.drawing.drawCall.textureTile, 2);
    EXPECT_EQ(state.drawing.drawCall.textureLevels, 1);
    EXPECT_EQ(state.drawing.drawCall.textureEnabled, 1);
}

TEST_F(RDPDrawTest, TextureSwitchChangesOnlyWhenTheTileChanges) {
    // A changed texture reloads the call's state, which gives it new tiles
    // (one: the combiner's colour A reads texel 0).
    rdp().setCombine(1u << 5);
    rdp().drawTexRect(0, 0, 40, 40, 3, 0, 0, 1024, 1024, false);
    const size_t tiles = workload().drawData.callTiles.size();
    // Each rectangle is a draw call of its own, yet a repeat with the same tile adds no tile
    // entry. Moving from tile 3 to tile 4 adds exactly one.
    rdp().drawTexRect(0, 0, 40, 40, 3, 0, 0, 1024, 1024, false);
    EXPECT_EQ(workload().drawData.callTiles.size(), tiles);
    rdp().drawTexRect(0, 0, 40, 40, 4, 0, 0, 1024, 1024, false);
    EXPECT_EQ(workload().drawData.callTiles.size(), tiles + 1);
    EXPECT_EQ(workload().drawData.callTiles.back().loadTile.tmem, rdp().tiles[4].tmem);
}

TEST_F(RDPDrawTest, LowerRightSnapsToANearbyScissorEdge) {
    struct Case {
        bool option;
        int32_t lrx;
        int32_t expected;
    };

    rdp().setOtherMode(OneCycle, 0);
    rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
    // The scissor's right edge is 320 << 2 = 1280. 1276 and 1284 are each one pixel away and snap
    // to it, while 1270 is ten quarter pixels away and stays. With the option off, 1276 stays as
    // well.
    for (const Case& c :
         std::vector<Case>{{true, 1276, 1280}, {true, 1284, 1280}, {true, 1270, 1270}, {false, 1276, 1276}}) {
        enhancement.fixLRWithScissor = c.option;
        rdp().fillRect(0, 0, c.lrx, 40);
        EXPECT_EQ(state.drawing.drawCall.rect.lrx, c.expected) << c.lrx << " option " << c.option;
    }

    // Not when the scissor's edge lies left of the rectangle.
    enhancement.fixLRWithScissor = true;
    rdp().setScissor(0, 0, 0, 100, 100);
    // The edge at 104 is one pixel from the scissor's 100, a distance that snapped above. Snapping
    // here would make the rectangle start and end at 100 and leave it empty.
    rdp().fillRect(100, 0, 104, 40);
    EXPECT_EQ(state.drawing.drawCall.rect.lrx, 104);
}

TEST_F(RDPDrawTest, AlignmentMovesRectanglesWithoutClamping) {
    ExtendedAlignment a;
    a.leftOrigin = 1024;
    a.rightOrigin = 1024;
    a.leftOffset = -80;
    a.rightOffset = -8;
    a.topOffset = 4;
    a.maxX = 10; // bounds apply to scissors, not rectangles
    rdp().fillRect(0, 0, 40, 40, a);
    // An origin of 1024 moves an edge by 1280 quarter pixels, the full width of the 320-pixel
    // image. The left edge is then 0 + 1280 - 80 = 1200 and the right 40 + 1280 - 8 = 1312, with
    // maxX = 10 having no effect.
    EXPECT_EQ(state.drawing.drawCall.rect, FixedRect(1280 - 80, 4, 1280 + 40 - 8, 40));
    EXPECT_EQ(state.drawing.drawCall.rectLeftOrigin, 1024);
    EXPECT_EQ(state.drawing.drawCall.rectRightOrigin, 1024);

    rdp().setRectAspect(2);
    // An alignment set this way applies to later rectangles that pass none themselves, and gives
    // the same result as passing it to fillRect.
    rdp().setRectAlign(a);
    rdp().fillRect(0, 0, 40, 40);
    EXPECT_EQ(state.drawing.drawCall.rect, FixedRect(1280 - 80, 4, 1280 + 40 - 8, 40));
    EXPECT_EQ(state.drawing.drawCall.rectAspect, 2);
}

TEST_F(RDPDrawTest, DrawnAreasAreTheVisiblePartAndDepthOnlyWithDepthUpdate) {
    rdp().setScissor(0, 0, 0, 100 << 2, 100 << 2);
    rdp().fillRect(80 << 2, 90 << 2, 120 << 2, 95 << 2);
    // The rectangle reaches x = 120 but the scissor ends at 100, so only 80 to 100 is marked as
    // drawn.
    EXPECT_EQ(pair().drawColorArea, FixedRect(80 << 2, 90 << 2, 100 << 2, 95 << 2));
    EXPECT_TRUE(pair().drawDepthArea.isNull());
    EXPECT_EQ(pair().scissorArea, FixedRect(0, 0, 100 << 2, 100 << 2));

    rdp().setOtherMode(OneCycle, RDP::DepthUpdateBit);
    rdp().fillRect(0, 0, 8, 8);
    EXPECT_EQ(pair().drawDepthArea, FixedRect(0, 0, 8, 8));
    // The colour area is the box around both rectangles, so it now starts at (0, 0) and keeps the
    // first one's lower right. The depth area holds the second rectangle alone, because the first
    // drew without depth update.
    EXPECT_EQ(pair().drawColorArea, FixedRect(0, 0, 100 << 2, 95 << 2));
}

TEST_F(RDPDrawTest, ClippedRectangleWidensTileBoxesByItsVisiblePart) {
    rdp().setCombine(1u << 5); // the combiner's colour A reads texel 0: one tile
    rdp().setScissor(0, 0, 0, 160 << 2, 240 << 2);
    rdp().drawTexRect(0, 0, 320 << 2, 10 << 2, 0, 0, 0, 1024, 1024, false);
    ASSERT_EQ(state.drawing.drawCall.tileCount, 1u);
    const DrawCallTile& tile = workload().drawData.callTiles.at(state.drawing.drawCall.tileIndex);
    EXPECT_EQ(tile.minS, 0);
    // At one texel a pixel the 320-pixel rectangle would reach s = 320, but the scissor shows 160
    // pixels, so the tile's box stops at 160.
    EXPECT_EQ(tile.maxS, 160);
    EXPECT_EQ(tile.minT, 0);
    EXPECT_EQ(tile.maxT, 10);
    EXPECT_EQ(lastTexcoords(), corners(0, 0, 320, 10, false)) << "the vertices keep the whole rectangle's coordinates";

    // Wholly inside: the whole rectangle's coordinates (another tile, so the
    // call gets a tile entry of its own).
    rdp().drawTexRect(0, 0, 20 << 2, 10 << 2, 1, 32 * 4, 0, 1024, 1024, false);
    // This reference is read again after each updateCallTexcoords below, which widens the open
    // call's tile entry in place.
    const DrawCallTile& inside = workload().drawData.callTiles.at(state.drawing.drawCall.tileIndex);
    EXPECT_EQ(inside.minS, 4);
    EXPECT_EQ(inside.maxS, 24);

    // Fractional coordinates widen outward.
    rdp().updateCallTexcoords(-1.5f, 2.25f);
    EXPECT_EQ(inside.minS, -1);
    EXPECT_EQ(inside.maxT, 10);
    // The upper bounds round up to whole texels: 30.25 gives 31 and 12.5 gives 13.
    rdp().updateCallTexcoords(30.25f, 12.5f);
    EXPECT_EQ(inside.maxS, 31);
    EXPECT_EQ(inside.maxT, 13);
}

TEST_F(RDPDrawTest, TrianglesBoundTheirVerticesInQuarterPixels) {
    const float positions[12] = {10.25f, 5.0f, 0.5f, 1.0f, 20.0f, 5.0f, 0.5f, 1.0f, 15.0f, 30.5f, 0.5f, 1.0f};
    const float texcoords[6] = {0, 0, 1, 0, 0, 1};
    const float colors[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    rdp().drawTris(1, positions, texcoords, colors, 1, 2);

    // The upper left keeps quarter pixels: 10.25 * 4 = 41 and 5 * 4 = 20. The bottom at 30.5 is
    // carried up to the whole pixel 31, giving 124, and the right edge at 20 is already whole,
    // giving 80.
    EXPECT_EQ(pair().drawColorArea, FixedRect(41, 20, 80, 124));
    EXPECT_EQ(lastProjection().type, Projection::Type::Triangle);
    EXPECT_EQ(state.drawing.drawCall.textureTile, 1);
    // The last argument of drawTris is one less than the number of levels, so 2 is recorded as 3.
    EXPECT_EQ(state.drawing.drawCall.textureLevels, 3);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 1u);
    EXPECT_EQ(state.drawing.drawCall.minWorldIndex, 0);
    EXPECT_EQ(state.drawing.drawCall.maxWorldIndex, 0);
    EXPECT_EQ(workload().drawData.triPositions, std::vector<float>(std::begin(positions), std::end(positions)));
    EXPECT_EQ(workload().drawData.triTexcoords, std::vector<float>(std::begin(texcoords), std::end(texcoords)));
    EXPECT_EQ(workload().drawData.triColors, std::vector<float>(std::begin(colors), std::end(colors)));

    // More triangles with the same state join the call and the projection.
    state.drawing.drawStatus.clearChanges();
    rdp().drawTris(1, positions, texcoords, colors, 1, 2);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 2u);
    EXPECT_EQ(pair().projectionCount, 1u);

    // A rectangle, then triangles again: a new triangle projection.
    rdp().fillRect(0, 0, 8, 8);
    rdp().drawTris(1, positions, texcoords, colors, 1, 2);
    EXPECT_EQ(pair().projectionCount, 3u);
    // The middle projection holds the rectangle. Its call has been filed because the triangles
    // after it closed it, while their own call is still open.
    EXPECT_EQ(pair().projections[1].gameCallCount, 1u);
}

TEST_F(RDPDrawTest, ClosingACallFilesItAsAGameCall) {
    rdp().setFillColor(0xF801F801);
    rdp().fillRect(0, 0, 40, 40);
    // These RSP values are set after the rectangle was drawn and still appear in the closed call,
    // so they are read when the call closes and not when it is drawn.
    state.rsp->cullBothMask = 0x600;
    state.rsp->shadingSmoothMask = 0x200000;
    state.rsp->noN = true;
    state.drawing.drawCall.vertexTestZMode = 0;
    state.updateDrawStatusAttribute(DrawAttribute::PrimColor);
    state.flush();

    EXPECT_EQ(state.drawing.drawCall.triangleCount, 0u);
    // The fresh call's minimum starts at the largest 16-bit value, so the first index drawn
    // replaces it.
    EXPECT_EQ(state.drawing.drawCall.minWorldIndex, 0xFFFF);
    EXPECT_EQ(state.drawing.drawCall.rectDsdx, 0);
    EXPECT_EQ(workload().callCount, 1u);
    const DrawCall& closed = lastGameCall().drawCall;
    EXPECT_EQ(closed.callIndex, 0u);
    EXPECT_EQ(closed.triangleCount, 2u);
    EXPECT_EQ(closed.fillColor, 0xF801F801u);
    EXPECT_EQ(closed.cullMask, 0x600u);
    EXPECT_EQ(closed.shadeSmoothMask, 0x200000u);
    EXPECT_EQ(closed.noNearClipping, 1);
    EXPECT_TRUE(closed.status.isChanged(DrawAttribute::PrimColor)) << "the changes that ended the call";

    // Without triangles nothing happens, not even the counter.
    state.flush();
    EXPECT_EQ(workload().callCount, 1u);
    EXPECT_EQ(lastProjection().gameCallCount, 1u);
}

TEST_F(RDPDrawTest, ClosedCallsCountForTheOpenSpriteCommand) {
    rdp().fillRect(0, 0, 40, 40);
    // This flush must come before the sprite command is opened. The first rectangle would
    // otherwise close while the command is open and be counted for it.
    state.flush();
    state.drawing.spriteCommand.key = 0xABC;
    state.drawing.spriteCommand.callCount = 0;
    rdp().fillRect(0, 0, 40, 40);
    rdp().fillRect(0, 0, 40, 40);
    state.flush();
    EXPECT_EQ(state.drawing.spriteCommand.callCount, 2u);
    EXPECT_EQ(state.drawing.spriteCommand.fbPairIndex, 0u);
    EXPECT_EQ(state.drawing.spriteCommand.projectionIndex, 0u);
    // Game call 0 was filed before the command opened, so the command's own calls are 1 and 2. The
    // index recorded is that of the first.
    EXPECT_EQ(state.drawing.spriteCommand.gameCallIndex, 1u);
}

TEST_F(RDPDrawTest, VertexTestCountsTheFacesDrawnBetweenItsStartAndEnd) {
    const float positions[12] = {0, 0, 0, 1, 8, 0, 0, 1, 0, 8, 0, 1};
    const float zeros[12] = {};
    const auto drawWithMode = [&](uint8_t mode, uint32_t triangles) {
        for (uint32_t i = 0; i < triangles; i++) {
            rdp().drawTris(1, positions, zeros, zeros, 0, 0);
        }

        // The mode is written to the open call just before it is flushed, so it belongs to that
        // call only, and the next drawWithMode starts a fresh one.
        state.drawing.drawCall.vertexTestZMode = mode;
        state.flush();
    };

    drawWithMode(0, 2);
    drawWithMode(1, 1);
    drawWithMode(0, 3);
    drawWithMode(0, 1);
    drawWithMode(2, 1);
    drawWithMode(0, 5);
    // Mode 1 starts the test and mode 2 ends it. Of the calls made, those with 3 and 1 triangles
    // lie between the two, and 4 triangles of 3 indices make 12. The 2 triangles before the start
    // and the 5 after the end are left out.
    EXPECT_EQ(workload().testZIndexCount, 3u * (3 + 1));
    EXPECT_FALSE(state.extended.vertexTestZActive);
}

TEST_F(RDPDrawTest, ClosedCallHandsTheRSPLightsToTheProjection) {
    // One directional light, then the ambient light after it.
    RSP& rsp = *state.rsp;
    // The count covers directional lights only, and the ambient light is read from the slot just
    // after them, here lights[1].
    rsp.lightCount = 1;
    const uint8_t directional[16] = {255, 0, 0, 0, 255, 0, 0, 0, 127, 0, 0, 0};
    const uint8_t ambient[16] = {0, 51, 0, 0, 0, 51, 0, 0};
    for (uint32_t b = 0; b < 16; b++) {
        // The XOR with 3 reverses the bytes within each 32-bit word, so the arrays above can be
        // written in the order the display list gives them.
        rsp.lights[0].bytes[b ^ 3] = directional[b];
        rsp.lights[1].bytes[b ^ 3] = ambient[b];
    }

    // The lights are marked as changed before the rectangle so that its draw call takes them up.
    // The assertion below confirms this before the flush hands them to the projection.
    state.updateDrawStatusAttribute(DrawAttribute::Lights);
    rdp().fillRect(0, 0, 40, 40);
    ASSERT_TRUE(state.drawing.drawCallUsesLights);
    state.flush();
    const LightManager& lights = lastProjection().lightManager;
    ASSERT_EQ(lights.directionalLights.size(), 1u);
    // The direction byte 127, the largest signed value, becomes 1.0, and the ambient green of 51
    // becomes 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(lights.directionalLights[0].direction.x, 1.0f);
    EXPECT_EQ(lights.ambientCount, 1);
    EXPECT_FLOAT_EQ(lights.ambientSum.y, 0.2f);
}

} // namespace
} // namespace XELU::testing
