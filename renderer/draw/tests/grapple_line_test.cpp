// Where the grapple line lands: clip-space placement through a plain viewport
// (NDC x and y equal the world point's, depth its z), clipping to the depth
// range, and a hidden line giving no world projection.
#include <gtest/gtest.h>

#include "xelu/draw/grapple_line.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/records/draw_data.hpp"
#include "xelu/records/framebuffer_pair.hpp"

namespace {

using namespace XELU;

// World points are in units of 1/64.
ModernGrappleLine line(float x0, float y0, float z0, float x1, float y1, float z1) {
    ModernGrappleLine l;
    l.visible = true;
    const float start[3] = {x0, y0, z0};
    const float end[3] = {x1, y1, z1};
    for (int i = 0; i < 3; i++) {
        // The stored coordinates are world units divided by 64, so a test passes 64 to get a
        // stored 1, and an argument of 0.5 is stored as 0.0078125.
        l.start[i] = start[i] / 64.0f;
        l.end[i] = end[i] / 64.0f;
    }
    return l;
}

// With identity matrices a point's clip coordinates are its world coordinates, so each expected
// pixel follows from the viewport alone. NDC x = 0.5 lands at 320 + 0.5 * 320 = 480 of 640, and y
// = -0.5 at 240 + 0.5 * 240 = 360 of 480, because pixel y grows downwards.
GrappleView plainView() {
    GrappleView view;
    view.world = interop::float4x4::identity();
    view.view = interop::float4x4::identity();
    view.projection = interop::float4x4::identity();
    // Scale and translation are half of the 320 x 240 resolution, while the viewport size set last
    // is twice that resolution; the expected pixels are in the 640 x 480 space.
    view.viewport.scale = {160.0f, 120.0f, 1.0f};
    view.viewport.translate = {160.0f, 120.0f, 0.0f};
    view.resolution = {320.0f, 240.0f};
    view.screenScale = {1.0f, 1.0f};
    view.screenOffset = {0.0f, 0.0f};
    view.viewportWidth = 640.0f;
    view.viewportHeight = 480.0f;
    return view;
}

TEST(GrappleLine, ClipsToTheDepthRangeAndPlacesItsEnds) {
    struct Case {
        const char* label;
        ModernGrappleLine line;
        bool drawn;
        float startX, startY, startDepth, endX, endY, endDepth;
    };
    // A line that is not drawn places no ends; its rows give zero ends, never compared.
    const Case cases[] = {
        {"inside", line(0.0f, 0.0f, 0.25f, 0.5f, -0.5f, 0.75f), true, 320.0f, 240.0f, 0.25f, 480.0f, 360.0f, 0.75f},
        {"behind the camera", line(0.0f, 0.0f, -0.5f, 0.5f, 0.5f, -0.1f), false, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"beyond the far plane", line(0.0f, 0.0f, 1.5f, 0.5f, 0.5f, 2.0f), false, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        // The start moves half way, to the near plane.
        {"crossing the near plane", line(-1.0f, 0.0f, -0.5f, 1.0f, 0.0f, 0.5f), true, 320.0f, 240.0f, 0.0f, 640.0f,
         240.0f, 0.5f},
        // t = 0.75 / 1.25 = 0.6 along the line: x = 0.6, depth exactly 1.
        {"crossing the far plane", line(0.0f, 0.0f, 0.25f, 1.0f, 0.0f, 1.5f), true, 320.0f, 240.0f, 0.25f, 512.0f,
         240.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        interop::ModernGrappleCB constants;
        // The check is fatal, so a wrong answer ends the test before the constants of a failed
        // projection are compared.
        ASSERT_EQ(projectGrappleLine(c.line, plainView(), constants), c.drawn);
        if (!c.drawn) {
            continue;
        }
        EXPECT_NEAR(constants.startPixel.x, c.startX, 1e-3);
        EXPECT_NEAR(constants.startPixel.y, c.startY, 1e-3);
        EXPECT_NEAR(constants.startDepth, c.startDepth, 1e-6);
        EXPECT_NEAR(constants.endPixel.x, c.endX, 1e-3);
        EXPECT_NEAR(constants.endPixel.y, c.endY, 1e-3);
        EXPECT_NEAR(constants.endDepth, c.endDepth, 1e-6);
        EXPECT_EQ(constants.color, GrappleLineColor);
    }
}

TEST(GrappleLine, AHiddenLineHasNoWorldProjection) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Perspective);
    GameCall call;
    call.drawCall.triangleCount = 10;
    call.drawCall.minWorldIndex = 0;
    call.drawCall.maxWorldIndex = 0;
    call.drawCall.scissorRect = FixedRect(0, 0, 1280, 960);
    pair.addGameCall(call);
    DrawData data;
    data.worldTransforms.resize(1);
    // The only transform sits at the anchor's address and the call's world index range, 0 to 0,
    // covers it; that match makes projection 0 the answer.
    data.worldTransformPhysicalAddresses = {0x1000};
    ModernRenderState state;
    state.captured = true;
    state.anchorMatrixAddress = 0x1000;
    ModernGrappleLine shown = line(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(grappleWorldProjection(pair, data, state, shown), 0);
    ModernGrappleLine hidden = shown;
    // Nothing but the visibility differs from the line that just got projection 0, so the -1 comes
    // from it alone.
    hidden.visible = false;
    EXPECT_EQ(grappleWorldProjection(pair, data, state, hidden), -1);
    // Without an anchor no projection qualifies.
    state.anchorMatrixAddress = 0x2000;
    EXPECT_EQ(grappleWorldProjection(pair, data, state, shown), -1);
}

TEST(GrappleLine, InterpolationBlendsFromThePreviousSample) {
    ModernGrappleLine l = line(64.0f, 0.0f, 0.0f, 128.0f, 0.0f, 0.0f);
    l.hasPrevious = true;
    // With both previous x values at 0, the start moves from 0 to 64 / 64 = 1 and the end from 0
    // to 128 / 64 = 2, so a weight of 0.5 gives 0.5 and 1.
    l.previousStart[0] = 0.0f;
    l.previousEnd[0] = 0.0f;
    EXPECT_FLOAT_EQ(interpolateModernGrappleLine(l, 0.5f).start[0], 0.5f);
    EXPECT_FLOAT_EQ(interpolateModernGrappleLine(l, 0.5f).end[0], 1.0f);
    EXPECT_FLOAT_EQ(interpolateModernGrappleLine(l, 3.0f).end[0], 2.0f) << "clamped to this sample";
    // Without a previous sample the weight has no effect: the current start, 1, comes back
    // although previousStart still holds 0.
    l.hasPrevious = false;
    EXPECT_FLOAT_EQ(interpolateModernGrappleLine(l, 0.5f).start[0], 1.0f);
}

} // namespace
