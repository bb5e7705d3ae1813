// Frame matching: scenes of a frame, workloads paired in order, transforms
// paired by explicit group id, scene pairing by camera, and what carries
// over from one match to the next.
#include <gtest/gtest.h>

#include "matching_fixture.hpp"

namespace XELU {
namespace {

using testing::groupWithId;
using testing::MatchingFixture;
using testing::translation;
using testing::WorkloadBuilder;

// Cameras made here differ in x alone, so the distance between two of them is the difference of
// their x values.
float4x4 camera(float x) { return translation(x, 0.0f, -10.0f); }

// Scene membership is read back as pairs of framebuffer pair index and projection index. Pair 0
// and pair 2 draw into 0x100000 with the same camera, so their projections {0, 0}, {0, 1} and {2,
// 0} form one scene although pair 1 lies between them.
TEST_F(MatchingFixture, SetGroupsPerspectiveAndOrthographicProjectionsIntoScenes) {
    WorkloadBuilder b = build(0, 1);
    const float4x4 proj = float4x4::identity();
    const uint32_t near = b.viewProj(camera(0.0f), proj);
    // A second matrix entry with equal contents. The projections that use it must join by the
    // value of the matrix, since the indices differ.
    const uint32_t same = b.viewProj(camera(0.0f), proj);
    const uint32_t other = b.viewProj(camera(5.0f), proj);
    b.pair(0x100000);
    b.projection(Projection::Type::Perspective, near);
    b.projection(Projection::Type::Perspective, same);  // same camera, same target: joins
    b.projection(Projection::Type::Perspective, other); // another camera
    b.projection(Projection::Type::Rectangle, near);    // never in a scene
    b.projection(Projection::Type::Triangle, near);
    b.projection(Projection::Type::Orthographic, near);
    b.pair(0x200000); // another colour image: identical matrices form a scene of their own
    b.projection(Projection::Type::Perspective, same);
    b.pair(0x100000); // the first target again
    b.projection(Projection::Type::Perspective, near);
    interop::PointLight light;
    light.position = {1.0f, 2.0f, 3.0f};
    // Two lights in the workload let the counts at the end tell the perspective projections, which
    // get 2, from the rectangle and orthographic ones, which stay at 0.
    queue->workloads[0].pointLights = {light, light};

    GameFrame& frame = frames[0];
    setFrame(frame, {0});
    ASSERT_EQ(frame.perspectiveScenes.size(), 3u);
    const auto indices = [](const GameScene& s) {
        std::vector<std::array<uint32_t, 2>> r;
        for (const GameIndices::Projection& p : s.projections) {
            r.push_back({p.fbPairIndex, p.projectionIndex});
        }
        return r;
    };
    using Positions = std::vector<std::array<uint32_t, 2>>;
    EXPECT_EQ(indices(frame.perspectiveScenes[0]), (Positions{{0, 0}, {0, 1}, {2, 0}}));
    EXPECT_EQ(indices(frame.perspectiveScenes[1]), (Positions{{0, 2}}));
    EXPECT_EQ(indices(frame.perspectiveScenes[2]), (Positions{{1, 0}}));
    ASSERT_EQ(frame.orthographicScenes.size(), 1u);
    EXPECT_EQ(indices(frame.orthographicScenes[0]), (Positions{{0, 5}}));
    // The frame holds one workload, yet the map has four entries: it is indexed by workload slot,
    // not by position in the frame.
    EXPECT_EQ(frame.frameMap.workloadMaps.size(), 4u);
    EXPECT_FALSE(frame.matched);

    const Workload& w = queue->workloads[0];
    EXPECT_EQ(w.fbPairs[0].projections[0].pointLightCount, 2u);
    EXPECT_EQ(w.fbPairs[0].projections[2].pointLightCount, 2u);
    EXPECT_EQ(w.fbPairs[0].projections[3].pointLightCount, 0u); // rectangle
    EXPECT_EQ(w.fbPairs[0].projections[5].pointLightCount, 0u); // orthographic
}

// Colour address and width must agree in each case. The depth addresses are compared just when
// both pairs use depth, which is why 0x300000 against 0x400000 is refused with both flags set and
// accepted with one.
TEST_F(MatchingFixture, FramebufferPairsAreCompatibleWhenTheyDrawIntoTheSameTarget) {
    const struct {
        const char* label;
        uint32_t colorB;
        uint16_t widthB;
        uint32_t depthA, depthB;
        bool depthUsedA, depthUsedB;
        bool compatible;
    } cases[] = {
        {"same colour image", 0x100000, 320, 0, 0, false, false, true},
        {"other colour address", 0x200000, 320, 0, 0, false, false, false},
        {"other width", 0x100000, 640, 0, 0, false, false, false},
        {"both use other depth images", 0x100000, 320, 0x300000, 0x400000, true, true, false},
        {"only one uses depth", 0x100000, 320, 0x300000, 0x400000, true, false, true},
        {"same depth image", 0x100000, 320, 0x300000, 0x300000, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WorkloadBuilder a = build(0, 1);
        a.pair(0x100000, 320, c.depthA, c.depthUsedA);
        WorkloadBuilder b = build(1, 2);
        b.pair(c.colorB, c.widthB, c.depthB, c.depthUsedB);
        EXPECT_EQ(GameFrame::areFramebufferPairsCompatible(*queue, {0, 0}, {1, 0}), c.compatible);
        // A pair must also be compatible with itself, whatever its depth use.
        EXPECT_TRUE(GameFrame::areFramebufferPairsCompatible(*queue, {1, 0}, {1, 0}));
    }
}

// The world transforms added here start at index 1, after the one a new workload already has.
// Group id 7 is used by transforms 2 and 4, so the map holds two entries for it in index order,
// and id 0 sends transform 1 to the list without ids. Transform 3 has ordering 1 and lands in
// neither.
TEST_F(MatchingFixture, TransformIdMapHoldsExplicitIdsOfOrderingZero) {
    WorkloadBuilder b = build(0, 1);
    const uint32_t none = b.group(groupWithId(0, 0));
    const uint32_t byId = b.group(groupWithId(7, 0));
    const uint32_t byPosition = b.group(groupWithId(9, 1));
    const uint32_t other = b.group(groupWithId(3, 0));
    b.world(translation(1, 0, 0), none);       // 1
    b.world(translation(2, 0, 0), byId);       // 2
    b.world(translation(3, 0, 0), byPosition); // 3
    b.world(translation(4, 0, 0), byId);       // 4
    b.world(translation(5, 0, 0), other);      // 5
    // Both outputs start with stale entries, which must be gone afterwards: the builder replaces
    // the contents and does not append.
    std::multimap<uint32_t, uint32_t> idMap = {{1, 1}};
    std::vector<uint32_t> noId = {99};
    GameFrame::buildTransformIdMap(queue->workloads[0], idMap, noId);
    EXPECT_EQ(noId, std::vector<uint32_t>{1});
    using Entries = std::vector<std::pair<uint32_t, uint32_t>>;
    const Entries expected = {{3, 5}, {7, 2}, {7, 4}};
    EXPECT_EQ(Entries(idMap.begin(), idMap.end()), expected);
}

// Three frames of one workload each, with explicit-id transforms moving
// along x by one unit per frame.
class IdPairing : public MatchingFixture {
protected:
    // Transforms 1 to n carry id 7 and stand 100 units apart, and the last one has id 0. The x
    // argument shifts them together, so a frame's motion is the difference between the x values of
    // two calls.
    void buildFrame(uint32_t slot, uint64_t id, uint32_t transforms, float x) {
        WorkloadBuilder b = build(slot, id);
        TransformGroup g = groupWithId(7, 0);
        g.decompose = false;
        const uint32_t group = b.group(g);
        for (uint32_t i = 0; i < transforms; i++) {
            b.world(translation(x + 100.0f * float(i), 0.0f, 0.0f), group);
        }
        b.world(translation(x, 5.0f, 0.0f), b.group(groupWithId(0, 0)));
    }
};

TEST_F(IdPairing, TransformsOfOneIdPairInOrderAndTheSurplusStaysUnmatched) {
    buildFrame(0, 1, 2, 0.0f);
    buildFrame(1, 2, 2, 1.0f);
    buildFrame(2, 3, 3, 2.0f);
    setFrame(frames[0], {0});
    // This match has nothing to pair yet, but it gives slot 1 the id map that the next match
    // needs.
    matchFrames(frames[1], frames[0], {1});
    // The first frame was never matched: its workload has no id map yet.
    for (const GameFrameMap::TransformMap& t : frames[1].frameMap.workloadMaps[1].transforms) {
        EXPECT_FALSE(t.mapped);
    }

    // The two frame objects swap roles: frames[0] is now the current frame over slot 2, and
    // frames[1] is the previous one over slot 1.
    matchFrames(frames[0], frames[1], {2});
    EXPECT_TRUE(frames[0].matched);
    const GameFrameMap::WorkloadMap& map = frames[0].frameMap.workloadMaps[2];
    EXPECT_TRUE(map.mapped);
    // This is the slot of the previous workload, not its submitted id, which was 2.
    EXPECT_EQ(map.prevWorkloadId, 1u);
    // Five transforms: the workload's own at 0, three with id 7 at 1 to 3, and the one with id 0
    // at 4.
    ASSERT_EQ(map.transforms.size(), 5u);
    EXPECT_FALSE(map.transforms[0].mapped);
    EXPECT_TRUE(map.transforms[1].mapped);
    EXPECT_EQ(map.transforms[1].prevIndex, 1u);
    EXPECT_TRUE(map.transforms[2].mapped);
    EXPECT_EQ(map.transforms[2].prevIndex, 2u);
    EXPECT_FALSE(map.transforms[3].mapped); // a third id 7 against two
    EXPECT_FALSE(map.transforms[4].mapped); // id 0 is never matched
    // The same result from the previous side, whose four transforms are its own, two of id 7 and
    // one of id 0. Both of id 7 found a partner.
    EXPECT_EQ(map.prevTransformsMatched, (std::vector<bool>{false, true, true, false}));
    EXPECT_FALSE(matchUploaded);
}

TEST_F(IdPairing, RigidBodiesCarryTheirMotionFromOneMatchToTheNext) {
    buildFrame(0, 1, 1, 0.0f);
    buildFrame(1, 2, 1, 1.0f);
    buildFrame(2, 3, 1, 2.0f);
    buildFrame(3, 4, 1, 3.0f);
    setFrame(frames[0], {0});
    matchFrames(frames[1], frames[0], {1}); // builds slot 1's id map
    matchFrames(frames[0], frames[1], {2});
    // Against an unmatched record the body starts at rest: a first step of
    // one unit is a cut.
    const RigidBody& first = frames[0].frameMap.workloadMaps[2].transforms[1].rigidBody;
    EXPECT_FALSE(first.linearInterpolation);
    EXPECT_EQ(first.linearVelocity, (float4{1.0f, 0.0f, 0.0f, 0.0f}));

    // The step is one unit again, but the previous record now holds a velocity of one unit, so the
    // motion continues and is interpolated.
    matchFrames(frames[1], frames[0], {3});
    const RigidBody& second = frames[1].frameMap.workloadMaps[3].transforms[1].rigidBody;
    EXPECT_TRUE(second.linearInterpolation);
    EXPECT_EQ(second.linearVelocity, (float4{1.0f, 0.0f, 0.0f, 0.0f}));
}

// The previous frame has one workload and the current one has two, in slots 1 and 2. Slot 1 is
// matched with slot 0 by order although its camera moved from 0 to 1, while slot 2 shares camera 0
// with slot 0 and still stays unmapped.
TEST_F(MatchingFixture, OnlyAsManyWorkloadsAsThePreviousFrameHasAreMatched) {
    // The second workload's scene has the previous scene's camera, so scene
    // pairing picks it; its workload took no part in the match and keeps
    // default records.
    const float cameras[3] = {0.0f, 1.0f, 0.0f};
    for (uint32_t slot = 0; slot < 3; slot++) {
        WorkloadBuilder b = build(slot, slot + 1);
        b.world(translation(1, 0, 0));
        b.pair(0x100000);
        b.projection(Projection::Type::Perspective, b.viewProj(camera(cameras[slot]), float4x4::identity()));
        b.call(testing::callOver(1, 1));
    }
    setFrame(frames[0], {0});
    matchFrames(frames[1], frames[0], {1, 2});
    ASSERT_EQ(frames[1].perspectiveScenes.size(), 2u);
    const GameFrameMap::WorkloadMap& first = frames[1].frameMap.workloadMaps[1];
    const GameFrameMap::WorkloadMap& second = frames[1].frameMap.workloadMaps[2];
    EXPECT_TRUE(first.mapped);
    EXPECT_EQ(first.prevWorkloadId, 0u);
    EXPECT_FALSE(first.viewProjections[1].mapped); // its scene found no partner
    EXPECT_FALSE(second.mapped);
    EXPECT_TRUE(second.transforms.empty());
    EXPECT_TRUE(second.viewProjections.empty());
}

// The current camera is at x = 0, so the nearest previous one has the smallest absolute x: 0.5 in
// the first case and 0.25 in the second. Previous views count from 1, because index 0 is the
// workload's own entry. In the third case 2 and -2 are equally far, and the earlier one is kept.
TEST_F(MatchingFixture, ScenesPairWithThePreviousSceneOfTheClosestCamera) {
    // One current scene against three previous ones; the view record tells
    // which previous view it continues.
    const struct {
        const char* label;
        float previousCameras[3];
        uint32_t expectedPrevIndex;
    } cases[] = {
        {"closest is the second", {5.0f, 0.5f, -3.0f}, 2},
        {"closest is the third", {5.0f, -3.0f, 0.25f}, 3},
        {"equal scores: the first in list order", {2.0f, -2.0f, 7.0f}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WorkloadBuilder prev = build(0, 1);
        prev.pair(0x100000);
        for (float x : c.previousCameras) {
            prev.projection(Projection::Type::Perspective, prev.viewProj(camera(x), float4x4::identity()));
        }
        // Slots 0 and 1 are built anew for each case, so no case sees the cameras of another.
        WorkloadBuilder cur = build(1, 2);
        cur.pair(0x100000);
        cur.projection(Projection::Type::Perspective, cur.viewProj(camera(0.0f), float4x4::identity()));
        setFrame(frames[0], {0});
        ASSERT_EQ(frames[0].perspectiveScenes.size(), 3u);
        matchFrames(frames[1], frames[0], {1});
        const GameFrameMap::ViewProjectionMap& view = frames[1].frameMap.workloadMaps[1].viewProjections[1];
        EXPECT_TRUE(view.mapped);
        EXPECT_EQ(view.prevIndex, c.expectedPrevIndex);
    }
}

// The answer depends on the workloads the frame lists. At the end slots 1 and 2 both have the
// debugger camera enabled, but the frame has been set to slot 0 alone, so the result is false.
TEST_F(MatchingFixture, DebuggerCameraOfAnyWorkloadOfTheFrame) {
    build(0, 1);
    build(1, 2);
    setFrame(frames[0], {0, 1});
    EXPECT_FALSE(frames[0].isDebuggerCameraEnabled(*queue));
    queue->workloads[1].debuggerCamera.enabled = true;
    EXPECT_TRUE(frames[0].isDebuggerCameraEnabled(*queue));
    queue->workloads[2].debuggerCamera.enabled = true;
    setFrame(frames[0], {0});
    EXPECT_FALSE(frames[0].isDebuggerCameraEnabled(*queue));
}

} // namespace
} // namespace XELU
