// Viewports with their alignment, clip ratios, raw lights, look-at vectors,
// fog, the texture command, the geometry-mode and other-mode stacks, the
// near-clipping switch, the images and the lifecycle of the RSP state.

#include "rsp_fixture.hpp"

namespace XELU::testing {
namespace {

// Feeds the RSP's mode and state commands and checks what it stores, what it passes on to the RDP
// and which change flags it raises. Records such as viewports and lights are written to guest RAM
// first and then named by address, while plain values go in as arguments. The stacks follow one
// pattern: a push copies the top, and a pop stops at one entry. Flags are cleared just before a
// call whose marking is checked, since earlier calls may have raised them. Bounds tests also
// confirm that a refused call leaves the stored value alone.
TEST_F(RSPTest, ViewportDecodesScaleAndTranslateWithItsAlignment) {
    struct Case {
        const char* label;
        bool explicitAlignment;
        uint16_t origin;
        int16_t offsetX;
        int16_t offsetY;
        interop::float3 translate;
    };

    // A 320-pixel colour image: origin 512 is its centre, 160 pixels or 640
    // quarter pixels from the left edge.
    const Case cases[] = {
        {"no origin", false, NoOrigin, 0, 0, {160.0f, 120.0f, 511.0f / 1024.0f}},
        {"stored alignment moves x by the origin",
         false,
         512,
         8,
         -12,
         {(640 + 640 + 8) / 4.0f, (480 - 12) / 4.0f, 511.0f / 1024.0f}},
        {"stored alignment without origin keeps the offsets",
         false,
         NoOrigin,
         -4,
         4,
         {159.0f, 121.0f, 511.0f / 1024.0f}},
        {"explicit alignment", true, 0, 4, 0, {161.0f, 120.0f, 511.0f / 1024.0f}},
    };

    // Done once, ahead of the loop: the image width is kept by the RDP, so the RSP resets inside
    // the loop do not lose it, and the case with origin 512 needs the 320.
    rsp().setColorImage(0, 2, 320, 0x100000);
    memory.viewport(ViewportAddress, 640, 480, 511, 640, 480, 511);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Also drops the alignment stored by an earlier case, which would otherwise shift the
        // explicit one.
        rsp().reset();
        rsp().viewportChanged = false;
        if (c.explicitAlignment) {
            rsp().setViewport(ViewportAddress, c.origin, c.offsetX, c.offsetY);
        } else {
            // A stored alignment is applied while the viewport is decoded, so it must be set
            // before setViewport. With origin 512 and offset 8, x becomes (640 + 640 + 8) / 4 =
            // 322 pixels.
            rsp().setViewportAlign(c.origin, c.offsetX, c.offsetY);
            rsp().setViewport(ViewportAddress);
        }

        const interop::RSPViewport& viewport = rsp().viewportStack[0];
        // Alignment moves only the translation; the scale is the same in each case, 640 / 4 by 480
        // / 4, with z divided by 1024.
        EXPECT_EQ(viewport.scale, (interop::float3{160.0f, 120.0f, 511.0f / 1024.0f}));
        EXPECT_EQ(viewport.translate, c.translate);
        EXPECT_EQ(rsp().viewportOrigins[0], c.origin);
        EXPECT_TRUE(rsp().viewportChanged);
    }
}

// Pushing leaves the current viewport as it was, so nothing is marked; popping brings back another
// one and marks it. Loading a viewport writes only the top entry, so the copy below keeps its
// scale of 160.
TEST_F(RSPTest, ViewportStackMarksChangesOnlyWhenPopped) {
    memory.viewport(ViewportAddress, 640, 480, 511, 640, 480, 511);
    memory.viewport(ViewportAddress + 16, 320, 240, 511, 320, 240, 511);
    rsp().setViewport(ViewportAddress);
    rsp().viewportChanged = false;

    for (int i = 0; i < 20; i++) {
        rsp().pushViewport();
    }

    EXPECT_EQ(rsp().viewportStackSize, RSP::ViewportStackDepth);
    EXPECT_FALSE(rsp().viewportChanged);
    rsp().setViewport(ViewportAddress + 16);
    EXPECT_EQ(rsp().viewportStack[15].scale.x, 80.0f);
    EXPECT_EQ(rsp().viewportStack[14].scale.x, 160.0f);

    rsp().viewportChanged = false;
    rsp().popViewport();
    EXPECT_EQ(rsp().viewportStackSize, 15);
    EXPECT_TRUE(rsp().viewportChanged);

    // More pops than there are entries: the bottom viewport must survive and stay readable.
    for (int i = 0; i < 20; i++) {
        rsp().popViewport();
    }

    EXPECT_EQ(rsp().viewportStackSize, 1);
    EXPECT_EQ(rsp().viewportStack[0].scale.x, 160.0f);
}

TEST_F(RSPTest, ClipRatiosAndTheirIndexBound) {
    rsp().viewportChanged = false;
    // One ratio fills all four edges, with the sign reversed for the last two.
    rsp().setClipRatioAll(2);
    EXPECT_EQ(std::vector<int16_t>(std::begin(rsp().clipRatios), std::end(rsp().clipRatios)),
              (std::vector<int16_t>{2, 2, -2, -2}));
    EXPECT_TRUE(rsp().viewportChanged);

    rsp().viewportChanged = false;
    // The single-edge call stores its value as given: edge 3 becomes 5, not -5, so the caller
    // supplies the sign.
    rsp().setClipRatioEdge(3, 5);
    EXPECT_EQ(rsp().clipRatios[3], 5);
    EXPECT_TRUE(rsp().viewportChanged);

    expectFailure([&] { rsp().setClipRatioEdge(4, 1); }, "clip ratio index exceeds the RSP clip ratios");
    EXPECT_EQ(rsp().clipRatios[3], 5);
}

// The table has eight slots but the count may not exceed 7, so index 7 is accepted while a count
// of 8 is refused.
TEST_F(RSPTest, LightsAreKeptRawAndTheirIndexAndCountBounded) {
    memory.light(LightAddress, 0x10, 0x20, 0x30, 40, -50, 60);
    rsp().setLight(7, LightAddress);
    EXPECT_TRUE(rsp().lightsChanged);
    for (uint32_t k = 0; k < 16; k++) {
        // The copy keeps the guest's word layout, so guest byte k is found at k ^ 3 here as well;
        // readers of lights must apply the same swizzle.
        EXPECT_EQ(rsp().lights[7].bytes[k ^ 3u], memory.byteAt(LightAddress + k)) << "guest byte " << k;
    }

    // The colour's top byte goes to guest byte 0, and the whole word is written to both copies, at
    // bytes 0 and 4. The direction from byte 8 on must stay, which the check for 40 confirms.
    rsp().setLightColor(7, 0xA0B0C0D0);
    const uint8_t colour[4] = {0xA0, 0xB0, 0xC0, 0xD0};
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(rsp().lights[7].bytes[k ^ 3u], colour[k]);
        EXPECT_EQ(rsp().lights[7].bytes[(4 + k) ^ 3u], colour[k]);
    }

    EXPECT_EQ(rsp().lights[7].bytes[8 ^ 3u], 40);

    rsp().setLightCount(7);
    EXPECT_EQ(rsp().lightCount, 7);

    expectFailure([&] { rsp().setLight(8, LightAddress); }, "light index exceeds the RSP light table");
    expectFailure([&] { rsp().setLightColor(8, 0xFFFFFFFF); }, "light index exceeds the RSP light table");
    expectFailure([&] { rsp().setLightCount(8); }, "light count exceeds the RSP light table");
    EXPECT_EQ(rsp().lightCount, 7);
}

// The direction is read from a light record and scaled to unit length, so (3, 4, 0) becomes (0.6,
// 0.8, 0). A zero vector has no length to divide by and must come out as zero rather than NaN.
TEST_F(RSPTest, LookAtDirectionsAreNormalisedUnlessZero) {
    struct Case {
        const char* label;
        uint32_t index;
        int8_t x, y, z;
        interop::float3 expected;
    };

    const Case cases[] = {
        {"X slot", 0, 3, 4, 0, {0.6f, 0.8f, 0.0f}},
        {"Y slot", 1, 0, 0, -128, {0.0f, 0.0f, -1.0f}},
        {"any other index is X", 5, 0, 127, 0, {0.0f, 1.0f, 0.0f}},
        {"zero direction stays zero", 1, 0, 0, 0, {0.0f, 0.0f, 0.0f}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Nines cannot result from a normalised direction, so they show both that the chosen slot
        // was written and that the other was not.
        rsp().lookAtX = {9.0f, 9.0f, 9.0f};
        rsp().lookAtY = {9.0f, 9.0f, 9.0f};
        rsp().lookAtChanged = false;
        memory.light(LightAddress, 0, 0, 0, c.x, c.y, c.z);
        rsp().setLookAt(c.index, LightAddress);
        const interop::float3& stored = (c.index == 1) ? rsp().lookAtY : rsp().lookAtX;
        const interop::float3& other = (c.index == 1) ? rsp().lookAtX : rsp().lookAtY;
        EXPECT_NEAR(stored.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(stored.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(stored.z, c.expected.z, 1e-6f);
        EXPECT_EQ(other, (interop::float3{9.0f, 9.0f, 9.0f}));
        EXPECT_TRUE(rsp().lookAtChanged);
    }
}

TEST_F(RSPTest, FogAndTextureCommandsStoreTheirValues) {
    rsp().fogChanged = false;
    // The factors are signed integers stored as floats; a negative multiplier must keep its sign.
    rsp().setFog(-256, 512);
    EXPECT_EQ(rsp().fogMul, -256.0f);
    EXPECT_EQ(rsp().fogOffset, 512.0f);
    EXPECT_TRUE(rsp().fogChanged);

    // The second argument is stored plus one, so 2 becomes three texture levels.
    rsp().setTexture(3, 2, 1, 0x8000, 0xFFFF);
    EXPECT_EQ(rsp().textureTile, 3);
    EXPECT_EQ(rsp().textureLevels, 3);
    EXPECT_EQ(rsp().textureOn, 1);
    EXPECT_EQ(rsp().textureScaleS, 0x8000);
    EXPECT_EQ(rsp().textureScaleT, 0xFFFF);
}

TEST_F(RSPTest, GeometryModeChangesMarkTheDrawCall) {
    struct Step {
        const char* label;
        std::function<void(RSP&)> operation;
        uint32_t mode;
        int32_t depth;
        bool marks;
    };

    // The steps build on each other, starting from the fixture's 0x00800000, so their order
    // matters. Setting 0x00020005 gives 0x00820005 and clearing 0x00800001 leaves 0x00020004.
    // Modify applies the AND mask first and then the OR bits: 0x00020000, then 0x00020400.
    const Step steps[] = {
        {"set", [](RSP& r) { r.setGeometryMode(0x00020005); }, 0x00820005, 1, true},
        {"clear", [](RSP& r) { r.clearGeometryMode(0x00800001); }, 0x00020004, 1, true},
        {"modify", [](RSP& r) { r.modifyGeometryMode(0xFFFFFFF0, 0x400); }, 0x00020400, 1, true},
        {"push", [](RSP& r) { r.pushGeometryMode(); }, 0x00020400, 2, false},
        {"set after push", [](RSP& r) { r.setGeometryMode(0x10000); }, 0x00030400, 2, true},
        {"pop", [](RSP& r) { r.popGeometryMode(); }, 0x00020400, 1, true},
        {"pop at one entry", [](RSP& r) { r.popGeometryMode(); }, 0x00020400, 1, false},
    };

    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        // Each step must be judged by its own mark, so the changes of the step before are wiped
        // first.
        state.drawing.drawStatus.clearChanges();
        s.operation(rsp());
        EXPECT_EQ(rsp().geometryMode(), s.mode);
        EXPECT_EQ(rsp().geometryModeStackSize, s.depth);
        EXPECT_EQ(state.drawing.drawStatus.isChanged(DrawAttribute::GeometryMode), s.marks);
    }

    for (int i = 0; i < 20; i++) {
        rsp().pushGeometryMode();
    }

    EXPECT_EQ(rsp().geometryModeStackSize, RSP::ModeStackDepth);
}

// The RSP holds the other mode as two words and forwards each change to the RDP, so both sides are
// compared.
TEST_F(RSPTest, OtherModeFieldsReachTheRDP) {
    rsp().setOtherMode(0x00302C30, 0x00552078);
    EXPECT_EQ(rsp().otherMode().high, 0x00302C30u);
    EXPECT_EQ(rsp().otherMode().low, 0x00552078u);
    EXPECT_EQ(rdp().otherMode.H, 0x00302C30u);
    EXPECT_EQ(rdp().otherMode.L, 0x00552078u);

    // A 32-bit field at bit 0 replaces the whole word.
    rsp().setOtherModeL(32, 0, 0x12345678);
    // A width of 32 needs a mask of all ones, and in C++ shifting a 32-bit value by 32 to build
    // one is undefined, so this width is an edge case of its own.
    EXPECT_EQ(rdp().otherMode.L, 0x12345678u);

    // Cycle type: two bits at bit 20 of the high word; data is not masked.
    rsp().setOtherModeH(2, 20, 0x00200000);
    // Bits 20 and 21 are cleared and the data is ORed in at its final position: 0x00302C30 becomes
    // 0x00002C30, then 0x00202C30.
    EXPECT_EQ(rdp().otherMode.H, 0x00202C30u);

    // The depth-update bit alone.
    rsp().setOtherModeL(1, 5, 0);
    // Bit 5 is 0x20, so the low byte goes from 0x78 to 0x58 and the rest of the word stays.
    EXPECT_EQ(rdp().otherMode.L, 0x12345658u);

    rsp().pushOtherMode();
    rsp().setOtherMode(0x1, 0x2);
    EXPECT_EQ(rdp().otherMode.L, 0x2u);
    // Restoring the saved entry must also send it to the RDP, which still holds the values set
    // after the push.
    rsp().popOtherMode();
    EXPECT_EQ(rdp().otherMode.H, 0x00202C30u);
    EXPECT_EQ(rdp().otherMode.L, 0x12345658u);

    // At one entry a pop neither changes the stack nor calls the RDP.
    rdp().setOtherMode(0xAAAA, 0xBBBB);
    rsp().popOtherMode();
    EXPECT_EQ(rsp().otherModeStackSize, 1);
    EXPECT_EQ(rdp().otherMode.H, 0xAAAAu);
    EXPECT_EQ(rdp().otherMode.L, 0xBBBBu);
}

TEST_F(RSPTest, ObjectRenderModeMarksItsAttribute) {
    state.drawing.drawStatus.clearChanges();
    rsp().setObjRenderMode(0x8);
    EXPECT_EQ(rsp().objRenderMode, 0x8u);
    EXPECT_TRUE(state.drawing.drawStatus.isChanged(DrawAttribute::ObjRenderMode));
}

// Image addresses go through segment resolution but keep their low bits: offset 0x123 arrives as
// 0x00100123, where the masked rule would have given 0x00100120.
TEST_F(RSPTest, ImagesAreForwardedWithTheUnalignedRule) {
    rsp().setSegment(6, 0x00100000);
    rsp().setColorImage(0, 2, 320, 0x06000123);
    EXPECT_EQ(rdp().colorImage.address, 0x00100123u);
    EXPECT_EQ(rdp().colorImage.width, 320);
    EXPECT_EQ(rdp().colorImage.siz, 2);

    rsp().setDepthImage(0x06000456);
    EXPECT_EQ(rdp().depthImageAddress, 0x00100456u);

    rsp().setTextureImage(2, 1, 64, 0x06000789);
    EXPECT_EQ(rdp().texture.address, 0x00100789u);
    EXPECT_EQ(rdp().texture.fmt, 2);
    EXPECT_EQ(rdp().texture.width, 64);
}

// Moves a range of fields away from their start values, resets once and checks both what returns
// and what must persist.
TEST_F(RSPTest, ResetRestoresTheStartStateAndKeepsTheMicrocodeConstants) {
    memory.viewport(ViewportAddress, 640, 480, 511, 640, 480, 511);
    rsp().setSegment(4, 0x1000);
    rsp().setGeometryMode(0x10);
    rsp().pushGeometryMode();
    rsp().setViewport(ViewportAddress);
    rsp().setClipRatioAll(2);
    rsp().setLightCount(3);
    rsp().setFog(1, 2);
    rsp().setObjRenderMode(0x8);
    rsp().setNoN(true);
    rsp().forceBranch(true);
    rsp().setViewportAlign(100, 1, 2);

    rsp().reset();

    EXPECT_EQ(rsp().segments[4], 0u);
    EXPECT_EQ(rsp().geometryModeStackSize, 1);
    // The start mode is not zero: one bit is already set, which is why the geometry-mode steps
    // above begin from 0x00800000.
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp().otherMode().low, 0u);
    EXPECT_EQ(rsp().otherMode().high, 0x00080CFFu);
    EXPECT_EQ(rsp().viewportStack[0].scale, interop::float3{});
    EXPECT_EQ(rsp().viewportOrigins[0], NoOrigin);
    EXPECT_EQ(rsp().viewportAlignOrigin, NoOrigin);
    EXPECT_EQ(std::vector<int16_t>(std::begin(rsp().clipRatios), std::end(rsp().clipRatios)),
              (std::vector<int16_t>{1, 1, -1, -1}));
    EXPECT_EQ(rsp().lightCount, 0);
    // Reset leaves the lights unmarked but marks fog and look-at, so the three flags do not share
    // one start value.
    EXPECT_FALSE(rsp().lightsChanged);
    EXPECT_TRUE(rsp().fogChanged);
    EXPECT_TRUE(rsp().lookAtChanged);
    EXPECT_EQ(rsp().fogMul, 0.0f);
    EXPECT_EQ(rsp().currentProjectionIndex, -1);
    // The merged and model-view matrices start as all zeros, while the extended view-projection
    // starts as the identity, so a matrix has to be loaded before the first two are usable.
    EXPECT_EQ(rsp().modelViewProj, float4x4{});
    EXPECT_EQ(rsp().modelViewStack[0], float4x4{});
    EXPECT_EQ(rsp().extendedViewProjMatrix, float4x4::identity());
    EXPECT_FALSE(rsp().forcedBranch);

    // Not touched by reset: the microcode's constants, NoN and the object
    // render mode.
    EXPECT_EQ(rsp().cullBothMask, CullBoth);
    EXPECT_EQ(rsp().pushMask, MtxPush);
    EXPECT_TRUE(rsp().noN);
    EXPECT_EQ(rsp().objRenderMode, 0x8u);
}

// This table swaps the projection and push bits of the fixture's family (1 and 4 instead of 4 and
// 1), so masks left over from the constructor's setGBI would be caught.
TEST_F(RSPTest, MicrocodeConstantsComeFromTheFamilyTable) {
    GBI f3d;
    f3d.constants = {
        {F3DENUM::MTX_PROJECTION, 1},     {F3DENUM::MTX_LOAD, 2},        {F3DENUM::MTX_PUSH, 4},
        {F3DENUM::SHADING_SMOOTH, 0x200}, {F3DENUM::CULL_FRONT, 0x1000}, {F3DENUM::CULL_BACK, 0x2000},
        {F3DENUM::CULL_BOTH, 0x3000},
    };
    // The near-clipping switch is taken from the family's flags in the same setGBI call as the
    // masks.
    f3d.flags.noNearClipping = true;
    rsp().setGBI(&f3d);

    EXPECT_EQ(rsp().cullBothMask, 0x3000u);
    EXPECT_EQ(rsp().cullFrontMask, 0x1000u);
    EXPECT_EQ(rsp().projectionMask, 1u);
    EXPECT_EQ(rsp().loadMask, 2u);
    EXPECT_EQ(rsp().pushMask, 4u);
    EXPECT_EQ(rsp().shadingSmoothMask, 0x200u);
    EXPECT_TRUE(rsp().noN);
}

} // namespace
} // namespace XELU::testing
