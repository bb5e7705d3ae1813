// The frame-preparation processors on synthetic workloads: what each one
// writes into the per-frame arrays for the displayed instant, with frame
// maps set up by hand. Matrix oracles come from glm.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_inverse.hpp>

#include "matching_fixture.hpp"
#include "xelu/frame/look_at_processor.hpp"
#include "xelu/frame/projection_processor.hpp"
#include "xelu/frame/tile_processor.hpp"
#include "xelu/frame/transform_processor.hpp"

namespace XELU {
namespace {

using testing::expectNear;
using testing::fromGlm;
using testing::translation;
using testing::WorkloadBuilder;

// A 4:3 perspective matrix whose x components are all multiplied by xScale. Tests can therefore
// name an expected horizontal widening or blend by one number: projectionMatrix(3.0f) widened by 1
// / 2 is projectionMatrix(1.5f).
float4x4 projectionMatrix(float xScale) {
    float4x4 p = fromGlm(glm::perspective(0.8f, 4.0f / 3.0f, 1.0f, 100.0f));
    for (int i = 0; i < 4; i++) {
        p[i].x *= xScale;
    }
    return p;
}

// The oracle for aspect widening. The matrix is taken by value, so the caller's recorded
// projection stays unscaled for comparison.
float4x4 column0Scaled(float4x4 m, float f) {
    for (int i = 0; i < 4; i++) {
        m[i].x *= f;
    }
    return m;
}

// A rigid body that follows translations only, with both decompositions set.
RigidBody translationBody(const float4x4& prev, const float4x4& cur) {
    RigidBody body;
    body.updateDecomposition(prev, true);
    body.updateDecomposition(cur, true);
    // The blend depends on this flag as well as on the decompositions: with it cleared, the
    // projection processor uses the current projection at both instants.
    body.linearInterpolation = true;
    return body;
}

struct ProcessorTest : testing::MatchingFixture {
    // One workload in slot `slot` with one 320x240 pair whose draws covered
    // the whole pair, and one projection over transform index 1 (index 0 is
    // the workload's default).
    uint32_t buildScene(uint32_t slot, uint64_t id, Projection::Type type, const float4x4& view, const float4x4& proj,
                        TransformGroup group, FixedRect scissor = FixedRect(0, 0, 1280, 960)) {
        WorkloadBuilder b = build(slot, id);
        const uint32_t t = b.viewProj(view, proj, b.group(group));
        // The viewport arrays run parallel to the view-projection transforms, with four clip
        // ratios for each. They must reach index t before its entries are set below.
        b.d.rspViewports.resize(t + 1);
        b.d.viewportClipRatios.resize(size_t(t + 1) * 4);
        b.d.viewportOrigins.resize(t + 1, 0x800);
        // A half size of 160 by 120 around the centre (160, 120) spans exactly 320 by 240 pixels.
        // Together with the clip ratios of 1 and the full scissor, this is the baseline that the
        // automatic aspect test accepts.
        b.d.rspViewports[t] = {{160.0f, 120.0f, 0.5f}, {160.0f, 120.0f, 0.5f}};
        const int16_t ratios[4] = {1, 1, -1, -1};
        std::copy(ratios, ratios + 4, &b.d.viewportClipRatios[size_t(t) * 4]);
        b.pair(0x100000);
        // Scissors are in quarter pixels, so 1280 by 960 is the 320 by 240 pair.
        b.w.fbPairs[0].scissorArea = FixedRect(0, 0, 1280, 960);
        b.projection(type, t);
        b.w.fbPairs[0].projections[0].scissorUnion = scissor;
        return t;
    }

    // Here w weights the displayed instant and pw the one before it: 0 is the previous game frame
    // and 1 the current one. The defaults therefore show the current frame, and without a previous
    // frame the weights have no effect.
    ProjectionProcessor::ProcessParams projectionParams(GameFrame& cur, const GameFrame* prev, float aspect,
                                                        float w = 1.0f, float pw = 0.0f) {
        return {nullptr, queue.get(), &cur, prev, w, pw, aspect};
    }
};

TEST_F(ProcessorTest, WithoutScenesTheArraysAreCopiesOfTheRecordedOnes) {
    WorkloadBuilder b = build(0, 1);
    // The workload has a transform but no pair or projection that uses it, so the aspect scale of
    // 2 passed below finds nothing to widen.
    b.viewProj(translation(1, 2, 3), projectionMatrix(1.0f));
    setFrame(frames[0], {0});
    ProjectionProcessor processor;
    processor.process(projectionParams(frames[0], nullptr, 2.0f));
    const DrawData& d = data(0);
    // The arrays for the previous instant must be filled too, even though there is no previous
    // frame.
    for (const auto* array : {&d.curViewTransforms, &d.prevViewTransforms}) {
        EXPECT_EQ(*array, d.viewTransforms);
    }
    for (const auto* array : {&d.curProjTransforms, &d.prevProjTransforms}) {
        EXPECT_EQ(*array, d.projTransforms);
    }
    for (const auto* array : {&d.curViewProjTransforms, &d.prevViewProjTransforms}) {
        EXPECT_EQ(*array, d.viewProjTransforms);
    }
}

TEST_F(ProcessorTest, AspectWideningFollowsTheGroupModeAndTheAutomaticTest) {
    struct Case {
        const char* label;
        uint8_t mode;
        Projection::Type type;
        FixedRect scissor;
        float3 viewportScale;
        int16_t clip; // Clip ratio r as (r, r, -r, -r).
        uint16_t origin;
        bool widened;
    };
    const FixedRect full(0, 0, 1280, 960);
    // The automatic rows turn on the area that viewport, clip ratios and scissor leave. A half
    // width of 80 around 160 covers only 80 to 240 of 320 pixels, so it is not widened. The tall
    // viewport is cut to 240 lines by the scissor and stays wider than high. In the square row the
    // scissor leaves 320 by 320 pixels, which is not. Scissor edges of 4 and 1276 miss the pair's
    // edges by a single pixel. A null union prevents widening even in mode 2.
    const Case cases[] = {
        {"adjust always", 2, Projection::Type::Perspective, FixedRect(40, 40, 80, 400), {160, 120, 1}, 1, 0x800, true},
        {"no adjustment", 1, Projection::Type::Perspective, full, {160, 120, 1}, 1, 0x800, false},
        {"other mode", 7, Projection::Type::Perspective, full, {160, 120, 1}, 1, 0x800, false},
        {"automatic, full width", 0, Projection::Type::Perspective, full, {160, 120, 1}, 1, 0x800, true},
        {"automatic, wider clip", 0, Projection::Type::Perspective, full, {160, 120, 1}, 2, 0x800, true},
        {"automatic, narrow viewport", 0, Projection::Type::Perspective, full, {80, 120, 1}, 1, 0x800, false},
        {"automatic, scissor right of the left edge",
         0,
         Projection::Type::Orthographic,
         FixedRect(4, 0, 1280, 960),
         {160, 120, 1},
         1,
         0x800,
         false},
        {"automatic, scissor short of the right edge",
         0,
         Projection::Type::Orthographic,
         FixedRect(0, 0, 1276, 960),
         {160, 120, 1},
         1,
         0x800,
         false},
        {"automatic, viewport origin", 0, Projection::Type::Perspective, full, {160, 120, 1}, 1, 0x400, false},
        {"automatic, tall viewport cut by the scissor",
         0,
         Projection::Type::Perspective,
         full,
         {160, 480, 1},
         1,
         0x800,
         true},
        {"automatic, square",
         0,
         Projection::Type::Orthographic,
         FixedRect(0, 0, 1280, 1280),
         {160, 240, 1},
         1,
         0x800,
         false},
        {"automatic, empty area",
         0,
         Projection::Type::Orthographic,
         FixedRect(0, 0, 0, 960),
         {160, 120, 1},
         1,
         0x800,
         false},
        {"null scissor union", 2, Projection::Type::Perspective, FixedRect(), {160, 120, 1}, 1, 0x800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransformGroup group;
        group.aspectMode = c.mode;
        const float4x4 view = translation(0, 0, -10);
        const float4x4 proj = projectionMatrix(1.0f);
        const uint32_t t = buildScene(0, 1, c.type, view, proj, group, c.scissor);
        DrawData& d = data(0);
        // buildScene has set the full-size viewport, so the case's own values must replace it
        // afterwards and before the processor runs.
        d.rspViewports[t].scale = c.viewportScale;
        const int16_t ratios[4] = {c.clip, c.clip, int16_t(-c.clip), int16_t(-c.clip)};
        std::copy(ratios, ratios + 4, &d.viewportClipRatios[size_t(t) * 4]);
        d.viewportOrigins[t] = c.origin;
        setFrame(frames[0], {0});
        ProjectionProcessor processor;
        processor.process(projectionParams(frames[0], nullptr, 1.5f));

        // Widening divides x by the aspect scale: at 1.5 the factor is two thirds.
        const float4x4 expectedProj = c.widened ? column0Scaled(proj, 1.0f / 1.5f) : proj;
        expectNear(d.curProjTransforms[t], expectedProj, 1e-6f);
        // The combined matrix has to be rebuilt from the widened projection; a copy of the
        // recorded one would lack the widening.
        expectNear(d.curViewProjTransforms[t], fromGlm(testing::toGlm(expectedProj) * testing::toGlm(view)), 1e-5f);
        // With no previous frame both instants are the same, so the widening must show in the
        // previous matrix too.
        EXPECT_EQ(d.prevViewProjTransforms[t], d.curViewProjTransforms[t]);
        EXPECT_EQ(d.curViewTransforms[t], view);
    }
}

TEST_F(ProcessorTest, AnAspectScaleOfOneLeavesTheRecordedMatrices) {
    TransformGroup group;
    group.aspectMode = 2;
    const uint32_t t =
        buildScene(0, 1, Projection::Type::Perspective, translation(0, 0, -4), projectionMatrix(1.0f), group);
    setFrame(frames[0], {0});
    ProjectionProcessor processor;
    processor.process(projectionParams(frames[0], nullptr, 1.0f));
    // The factor is 1 / 1, so the projection must match exactly even with widening forced by mode
    // 2. The combined matrix is only compared closely, which leaves room for rounding in a
    // recomputed product.
    EXPECT_EQ(data(0).curProjTransforms[t], data(0).projTransforms[t]);
    expectNear(data(0).curViewProjTransforms[t], data(0).viewProjTransforms[t], 1e-6f);
}

// The camera moved from x = 0 to x = 4 and the projection widened by a
// factor of 3 in x between the two game frames.
struct InterpolatedScene : ProcessorTest {
    void SetUp() override {
        TransformGroup group;
        // Mode 2 widens regardless of viewport and scissor, so the aspect scale applies in each
        // test built on this scene.
        group.aspectMode = 2;
        buildScene(0, 1, Projection::Type::Perspective, prevView, projectionMatrix(1.0f), group);
        // Both scenes are built by the same steps, so their transform has the same index t in
        // either workload, and t can also serve as prevIndex below.
        t = buildScene(1, 2, Projection::Type::Perspective, curView, projectionMatrix(3.0f), group);
        setFrame(frames[0], {0});
        setFrame(frames[1], {1});
        // Workload maps are indexed by the workload's slot, 1, not by its id, 2. prevWorkloadId
        // below likewise holds slot 0, although that workload was built with id 1.
        GameFrameMap::WorkloadMap& map = frames[1].frameMap.workloadMaps[1];
        map.mapped = true;
        map.prevWorkloadId = 0;
        map.viewProjections.resize(t + 1);
        map.viewProjections[t].mapped = true;
        map.viewProjections[t].prevIndex = t;
        map.viewProjections[t].rigidBody = translationBody(prevView, curView);
    }

    const float4x4 prevView = translation(0, 0, -10);
    const float4x4 curView = translation(4, 0, -10);
    uint32_t t = 0;
};

TEST_F(InterpolatedScene, ViewsAndProjectionsAreBlendedAtBothInstants) {
    ProjectionProcessor processor;
    processor.process(projectionParams(frames[1], &frames[0], 2.0f, 0.75f, 0.25f));
    const DrawData& d = data(1);
    // The camera goes from x = 0 to x = 4, so weight 0.75 puts it at 3 and weight 0.25 at 1.
    expectNear(d.curViewTransforms[t], translation(3, 0, -10), 1e-5f);
    expectNear(d.prevViewTransforms[t], translation(1, 0, -10), 1e-5f);
    // Both ends widened by 1 / 2 before the blend: x scale 0.5 -> 1.5.
    expectNear(d.curProjTransforms[t], projectionMatrix(1.25f), 1e-5f);
    expectNear(d.prevProjTransforms[t], projectionMatrix(0.75f), 1e-5f);
    // The combined matrix is the product of the blended projection and the blended view, not a
    // blend of the two recorded products.
    expectNear(d.curViewProjTransforms[t],
               fromGlm(testing::toGlm(projectionMatrix(1.25f)) * testing::toGlm(translation(3, 0, -10))), 1e-4f);
    expectNear(d.prevViewProjTransforms[t],
               fromGlm(testing::toGlm(projectionMatrix(0.75f)) * testing::toGlm(translation(1, 0, -10))), 1e-4f);
}

TEST_F(InterpolatedScene, AStillBodyKeepsTheCurrentProjection) {
    frames[1].frameMap.workloadMaps[1].viewProjections[t].rigidBody.linearInterpolation = false;
    ProjectionProcessor processor;
    processor.process(projectionParams(frames[1], &frames[0], 2.0f, 0.5f, 0.0f));
    // Widening still applies: 3 / 2 = 1.5 at both instants. A blend at weights 0.5 and 0 would
    // have given 1.0 and 0.5.
    expectNear(data(1).curProjTransforms[t], projectionMatrix(1.5f), 1e-6f);
    expectNear(data(1).prevProjTransforms[t], projectionMatrix(1.5f), 1e-6f);
}

TEST_F(InterpolatedScene, TheDebuggerCameraReplacesItsSceneAndStopsInterpolation) {
    DebuggerCamera& camera = queue->workloads[1].debuggerCamera;
    camera.enabled = true;
    // The scene index selects which projection the camera takes over; this workload has just one,
    // number 0.
    camera.sceneIndex = 0;
    const float4x4 cameraView = translation(7, 8, 9);
    const float4x4 cameraProj = projectionMatrix(2.0f);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            camera.viewMatrix[i][j] = cameraView[i][j];
            camera.projMatrix[i][j] = cameraProj[i][j];
        }
    }
    ProjectionProcessor processor;
    processor.process(projectionParams(frames[1], &frames[0], 2.0f, 0.5f, 0.0f));
    const DrawData& d = data(1);
    EXPECT_EQ(d.curViewTransforms[t], cameraView);
    // The camera's projection is widened like the game's own: an x scale of 2 divided by the
    // aspect scale of 2 gives 1.
    expectNear(d.curProjTransforms[t], projectionMatrix(1.0f), 1e-6f);
    // The previous instant repeats the current matrices although a previous frame and a mapped
    // transform exist. Blending would otherwise mix the camera's view with the game's.
    EXPECT_EQ(d.prevViewTransforms[t], d.curViewTransforms[t]);
    EXPECT_EQ(d.prevViewProjTransforms[t], d.curViewProjTransforms[t]);

    // A camera naming another scene leaves the game's matrices, still without
    // interpolation.
    camera.sceneIndex = 1;
    processor.process(projectionParams(frames[1], &frames[0], 2.0f, 0.5f, 0.0f));
    EXPECT_EQ(d.curViewTransforms[t], curView);
    EXPECT_EQ(d.prevViewTransforms[t], curView);
}

TEST_F(ProcessorTest, TransformsWithoutAPreviousFrameAreTheRecordedOnesWithTheirInverseTransposes) {
    WorkloadBuilder b = build(0, 1);
    // The uneven scale matters: for a pure rotation the inverse transpose equals the matrix
    // itself, and a plain copy would pass the check below.
    const glm::mat4 g = testing::trs({1, 2, 3}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 0))), {2, 1, 0.5f});
    b.world(fromGlm(g));
    setFrame(frames[0], {0});
    TransformProcessor processor;
    processor.process({nullptr, queue.get(), &frames[0], nullptr, 0.5f, 0.25f, true});
    const DrawData& d = data(0);
    EXPECT_FALSE(d.worldInterpolated);
    EXPECT_EQ(d.interpolatedWorldTransforms, d.worldTransforms);
    EXPECT_EQ(d.prevWorldTransforms, d.worldTransforms);
    // Index 0 is the workload's default transform, index 1 the one added here.
    ASSERT_EQ(d.invTWorldTransforms.size(), 2u);
    expectNear(d.invTWorldTransforms[1], fromGlm(glm::inverseTranspose(g)), 1e-5f);

    // The last argument asks for the previous transforms and inverse transposes. When it is false,
    // the arrays filled by the first call must be emptied, so no stale values stay behind.
    processor.process({nullptr, queue.get(), &frames[0], nullptr, 0.5f, 0.25f, false});
    EXPECT_TRUE(d.prevWorldTransforms.empty());
    EXPECT_TRUE(d.invTWorldTransforms.empty());
}

TEST_F(ProcessorTest, MatchedTransformsAreBlendedAndUnmatchedOnesKept) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b = build(slot, slot + 1);
        b.world(translation(0, 0, 0));
        b.world(translation(0, float(slot) * 8, 0));
    }
    setFrame(frames[0], {0});
    setFrame(frames[1], {1});
    GameFrameMap::WorkloadMap& map = frames[1].frameMap.workloadMaps[1];
    map.mapped = true;
    map.prevWorkloadId = 0;
    map.transforms.resize(3);
    map.transforms[1].mapped = true; // Index 1 went from y = 0 to y = 8, index 2 is unmatched.
    // The previous index differs from the current one, as matching may pair transforms recorded at
    // different positions.
    map.transforms[1].prevIndex = 2;
    map.transforms[1].rigidBody = translationBody(translation(0, 0, 0), translation(0, 8, 0));
    // The builder recorded index 1 at y = 0, so it is moved to y = 8 to agree with the end of the
    // rigid body's motion.
    data(1).worldTransforms[1] = translation(0, 8, 0);

    TransformProcessor processor;
    processor.process({nullptr, queue.get(), &frames[1], &frames[0], 0.75f, 0.25f, true});
    const DrawData& d = data(1);
    EXPECT_TRUE(d.worldInterpolated);
    ASSERT_EQ(d.interpolatedWorldTransforms.size(), 3u);
    // From 0 to 8, weight 0.75 gives 6 for the displayed instant and weight 0.25 gives 2 for the
    // one before.
    expectNear(d.interpolatedWorldTransforms[1], translation(0, 6, 0), 1e-5f);
    expectNear(d.prevWorldTransforms[1], translation(0, 2, 0), 1e-5f);
    // The inverse transpose belongs to the blended transform at y = 6, not to the recorded one at
    // y = 8.
    expectNear(d.invTWorldTransforms[1], fromGlm(glm::inverseTranspose(testing::toGlm(translation(0, 6, 0)))), 1e-5f);
    // Index 2 has no match, so both instants use the current frame's transform, although the
    // previous workload has an entry at that index.
    EXPECT_EQ(d.interpolatedWorldTransforms[2], d.worldTransforms[2]);
    EXPECT_EQ(d.prevWorldTransforms[2], d.worldTransforms[2]);
}

struct TileAndLookAt : ProcessorTest {
    void SetUp() override {
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b = build(slot, slot + 1);
            b.d.rdpTiles.resize(2);
            b.d.rspLookAts.resize(2);
        }
        DrawData& d = data(1);
        d.rdpTiles[0].uls = 40.0f;
        d.rdpTiles[0].ult = 80.0f;
        d.rdpTiles[0].lrs = 120.0f;
        d.rdpTiles[0].lrt = 160.0f;
        d.rdpTiles[0].fmt = 2;
        // Tile 1 and look-at 1 hold the same values as entry 0 but stay unmatched in the map, so a
        // blend applied to them by mistake would show.
        d.rdpTiles[1] = d.rdpTiles[0];
        d.rspLookAts[0] = {{1, 0, 0}, {0, 1, 0}};
        d.rspLookAts[1] = d.rspLookAts[0];
        setFrame(frames[0], {0});
        setFrame(frames[1], {1});
        GameFrameMap::WorkloadMap& map = frames[1].frameMap.workloadMaps[1];
        map.mapped = true;
        map.tiles.resize(2);
        // For tiles the map holds the previous frame's coordinates themselves: uls runs from 0
        // here to the recorded 40.
        map.tiles[0] = {{}, {0.0f, 40.0f, 80.0f, 120.0f}, true};
        map.lookAts.resize(2);
        // For look-ats the map holds the change since the previous frame, not the previous value.
        // The x vector (1, 0, 0) minus (1, -1, 0) gives the earlier (0, 1, 0).
        map.lookAts[0] = {{1.0f, -1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.5f, 0.0f}, true};
    }
};

TEST_F(TileAndLookAt, MatchedTilesAndLookAtsAreBlendedByTheCurrentWeight) {
    struct Case {
        float weight;
        float4 tile;
        float3 x;
        float3 y;
    };
    // A tile is previous + weight * (current - previous), so at 0.25 uls is 0 + 0.25 * 40 = 10. A
    // look-at is current - (1 - weight) * change, so x.x is 1 - 0.75 = 0.25. The blended vectors
    // are not normalized: (0.25, 0.75, 0) is expected as it stands.
    const Case cases[] = {
        {0.0f, {0, 40, 80, 120}, {0, 1, 0}, {0, 0, -0.5f}},
        {0.25f, {10, 50, 90, 130}, {0.25f, 0.75f, 0}, {0, 0.25f, -0.375f}},
        {1.0f, {40, 80, 120, 160}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        TileProcessor tiles;
        LookAtProcessor lookAts;
        // The previous weight of 0.9 must have no influence, as these processors produce values
        // for the displayed instant only.
        tiles.process({nullptr, queue.get(), &frames[1], &frames[0], c.weight, 0.9f});
        lookAts.process({nullptr, queue.get(), &frames[1], &frames[0], c.weight, 0.9f});
        const DrawData& d = data(1);
        const interop::RDPTile& t = d.processedRdpTiles[0];
        EXPECT_FLOAT_EQ(t.uls, c.tile.x);
        EXPECT_FLOAT_EQ(t.ult, c.tile.y);
        EXPECT_FLOAT_EQ(t.lrs, c.tile.z);
        EXPECT_FLOAT_EQ(t.lrt, c.tile.w);
        // Just the coordinates are blended; the format comes from the current tile.
        EXPECT_EQ(t.fmt, 2);
        EXPECT_EQ(0, std::memcmp(&d.processedRdpTiles[1], &d.rdpTiles[1], sizeof(interop::RDPTile)));
        const interop::RSPLookAt& l = d.processedLookAts[0];
        EXPECT_FLOAT_EQ(l.x.x, c.x.x);
        EXPECT_FLOAT_EQ(l.x.y, c.x.y);
        EXPECT_FLOAT_EQ(l.x.z, c.x.z);
        EXPECT_FLOAT_EQ(l.y.x, c.y.x);
        EXPECT_FLOAT_EQ(l.y.y, c.y.y);
        EXPECT_FLOAT_EQ(l.y.z, c.y.z);
        EXPECT_EQ(0, std::memcmp(&d.processedLookAts[1], &d.rspLookAts[1], sizeof(interop::RSPLookAt)));
    }
}

TEST_F(TileAndLookAt, NothingChangesWithoutAPreviousFrameOrForAnUnmatchedWorkload) {
    DrawData& d = data(1);
    // One marked entry stands in each output array while two are recorded. A processor that copied
    // the recorded data would change both the size and the -7.
    d.processedRdpTiles.assign(1, interop::RDPTile{});
    d.processedRdpTiles[0].uls = -7.0f;
    d.processedLookAts.assign(1, interop::RSPLookAt{{-7, 0, 0}, {0, 0, 0}});
    const auto check = [&] {
        ASSERT_EQ(d.processedRdpTiles.size(), 1u);
        EXPECT_EQ(d.processedRdpTiles[0].uls, -7.0f);
        ASSERT_EQ(d.processedLookAts.size(), 1u);
        EXPECT_EQ(d.processedLookAts[0].x.x, -7.0f);
    };
    // No uploader was set up: a submission would fail.
    TileProcessor tiles;
    LookAtProcessor lookAts;
    const TileProcessor::ProcessParams noPrevious{nullptr, queue.get(), &frames[1], nullptr, 0.5f, 0.0f};
    tiles.process(noPrevious);
    tiles.upload(noPrevious);
    lookAts.process({nullptr, queue.get(), &frames[1], nullptr, 0.5f, 0.0f});
    lookAts.upload({nullptr, queue.get(), &frames[1], nullptr, 0.5f, 0.0f});
    check();
    EXPECT_TRUE(tiles.uploads.empty());
    EXPECT_TRUE(lookAts.uploads.empty());

    // Now a previous frame is given but the workload has no match in it. The marked entries
    // survived the first round, so the same check applies again.
    frames[1].frameMap.workloadMaps[1].mapped = false;
    tiles.process({nullptr, queue.get(), &frames[1], &frames[0], 0.5f, 0.0f});
    tiles.upload({nullptr, queue.get(), &frames[1], &frames[0], 0.5f, 0.0f});
    lookAts.process({nullptr, queue.get(), &frames[1], &frames[0], 0.5f, 0.0f});
    lookAts.upload({nullptr, queue.get(), &frames[1], &frames[0], 0.5f, 0.0f});
    check();
    EXPECT_TRUE(tiles.uploads.empty());
    EXPECT_TRUE(lookAts.uploads.empty());
}

} // namespace
} // namespace XELU
