// Transform matching: what one matched pair of world transforms writes (rigid
// body, vertex and texture-coordinate deltas, modified flags), and the
// placement distance that scores candidate pairs.
#include <gtest/gtest.h>

#include <limits>

#include "matching_fixture.hpp"

namespace XELU {
namespace {

using testing::fromGlm;
using testing::MatchingFixture;
using testing::translation;
using testing::trs;
using testing::WorkloadBuilder;

// The offset shifts x only, so two grids of the same count with offsets 0 and 0.5 differ by
// exactly (0.5, 0, 0) at each vertex. Vertex 2 of an unshifted grid is (2, 2, -2).
std::vector<float3> grid(uint32_t count, float offset) {
    std::vector<float3> r;
    for (uint32_t i = 0; i < count; i++) {
        r.push_back({float(i) + offset, float(i % 3), -float(i)});
    }
    return r;
}

// Only s grows with the index; t is the same for the whole list. Equal arguments therefore give
// equal lists, and any coordinate delta between them is zero.
std::vector<float2> texcoords(uint32_t count, float s, float t) {
    std::vector<float2> r;
    for (uint32_t i = 0; i < count; i++) {
        r.push_back({s + float(i), t});
    }
    return r;
}

// Drives GameFrame::matchTransform on one pair. buildPair has to run before matchOne, because it
// fills both workloads and sizes the map that the match writes into.
class TransformMatching : public MatchingFixture {
protected:
    // Slot 0 is the previous workload, slot 1 the current one; each has one
    // transform of its own (index 1) after the default one, with a vertex
    // of the default transform before it so that the ranges do not start at 0.
    void buildPair(TransformGroup group, const std::vector<float3>& prevPositions,
                   const std::vector<float3>& curPositions, const std::vector<float2>& prevTexcoords = {},
                   const std::vector<float2>& curTexcoords = {}) {
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b = build(slot, slot + 1);
            b.world(translation(0, 0, 0), 0, {{9, 9, 9}}); // index 1 holds a vertex
            const uint32_t g = b.group(group);
            // The two transforms lie one unit apart in x, so the worlds differ even when the
            // vertex lists are equal. The vertex deltas expected below do not contain that unit.
            b.world(translation(float(slot), 0, 0), g, (slot == 0) ? prevPositions : curPositions,
                    (slot == 0) ? prevTexcoords : curTexcoords);
        }
        // The tested transform is entry 2, so both arrays need three entries. Assigning fresh ones
        // also wipes the result of an earlier case when a test calls buildPair in a loop.
        map.transforms.assign(3, {});
        map.prevTransformsMatched.assign(3, false);
    }

    // The current workload and its map come first, the previous workload second. The null argument
    // stands where a previous frame's map can go, so no earlier rigid body is carried over here.
    // The modified flags are not reset, which is why looping tests clear them first.
    void matchOne() {
        GameFrame::matchTransform(queue->workloads[1], queue->workloads[0], map, nullptr, 2, 2, modified);
    }

    GameFrameMap::WorkloadMap map;
    ModifiedBuffers modified;
};

// Sets just the two modes that govern vertex and texture-coordinate deltas, plus a fixed id. The
// remaining modes keep their defaults unless a test changes them.
TransformGroup vertexGroup(uint8_t vertexMode, uint8_t texcoordMode) {
    TransformGroup g;
    g.id = 5;
    g.vertexMode = vertexMode;
    g.texcoordMode = texcoordMode;
    return g;
}

TEST_F(TransformMatching, MovedVerticesGetTheirDeltas) {
    const std::vector<float3> prev = grid(4, 0.0f);
    std::vector<float3> cur = prev;
    // Replaces (2, 2, -2), so the delta is (5.5, -3, 4). The other three vertices stay equal and
    // have to come out as zeros.
    cur[2] = {7.5f, -1.0f, 2.0f};
    buildPair(vertexGroup(1, 0), prev, cur);
    matchOne();
    EXPECT_TRUE(modified.positions);
    EXPECT_FALSE(modified.texcoords);
    EXPECT_TRUE(map.transforms[2].mapped);
    EXPECT_EQ(map.transforms[2].prevIndex, 2u);
    EXPECT_TRUE(map.prevTransformsMatched[2]);
    const std::vector<float>& v = data(1).vertexVelocities;
    // Five vertices of three floats: one from the earlier transform and four from the grid. Moved
    // vertex 2 is therefore the fourth of the workload and owns floats 9 to 11.
    ASSERT_EQ(v.size(), 15u);
    // The first vertex belongs to the default transform and is not touched.
    const std::vector<float> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 7.5f - 2.0f, -1.0f - 2.0f, 2.0f + 2.0f, 0, 0, 0};
    EXPECT_EQ(v, expected);
}

// The pair still counts as matched in each case; what varies is whether its vertex data may be
// compared. With 10 against 12 vertices there is no one-to-one pairing, so even the enabled
// texture-coordinate mode leaves its flag clear.
TEST_F(TransformMatching, CasesThatWriteNoPositionDeltas) {
    const struct {
        const char* label;
        TransformGroup group;
        uint32_t prevCount, curCount;
        bool moved;
        bool texcoordsFlag;
    } cases[] = {
        {"unchanged vertices", vertexGroup(1, 0), 4, 4, false, false},
        {"vertex counts 10 and 12", vertexGroup(1, 1), 10, 12, true, false},
        {"vertex interpolation off", vertexGroup(0, 0), 4, 4, true, false},
        {"texcoords only while standing, but moving", vertexGroup(0, 2), 4, 4, true, true},
        {"texcoords on, unchanged", vertexGroup(0, 1), 4, 4, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        modified = {};
        // A moved case shifts each vertex by 0.5 in x, so a position delta written by mistake
        // would show up as a nonzero float. The texture coordinates are the same on both sides, so
        // their deltas are zero even where the flag is expected to be set.
        buildPair(c.group, grid(c.prevCount, 0.0f), grid(c.curCount, c.moved ? 0.5f : 0.0f),
                  texcoords(c.prevCount, 3, 4), texcoords(c.curCount, 3, 4));
        matchOne();
        EXPECT_TRUE(map.transforms[2].mapped);
        EXPECT_FALSE(modified.positions);
        EXPECT_EQ(modified.texcoords, c.texcoordsFlag);
        // Checks values and not sizes, so an array that was left empty passes as well as one
        // filled with zeros.
        for (float f : data(1).vertexVelocities) {
            EXPECT_EQ(f, 0.0f);
        }
        for (float f : data(1).vertexTexcoordVelocities) {
            EXPECT_EQ(f, 0.0f);
        }
    }
}

TEST_F(TransformMatching, TextureCoordinateDeltasTakeTheShortWayAroundTheWrap) {
    const std::vector<float3> still = grid(3, 0.0f);
    const std::vector<float2> prev = {{1000.0f, 10.0f}, {5.0f, 4.0f}, {-300.0f, 1020.0f}};
    const std::vector<float2> cur = {{10.0f, 12.5f}, {5.0f, 4.0f}, {400.0f, 2.0f}};
    // Both modes have to yield the same deltas here, since the positions are identical in the two
    // workloads and no vertex movement can tell the modes apart.
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        modified = {};
        buildPair(vertexGroup(0, mode), still, still, prev, cur);
        matchOne();
        EXPECT_TRUE(modified.texcoords);
        // 10 - 1000 = -990 wraps to 34 with a wrap point of 1024; 700 wraps to
        // -324; 2 - 1020 to 6.
        const std::vector<float> expected = {0, 0, 34.0f, 2.5f, 0.0f, 0.0f, -324.0f, 6.0f};
        EXPECT_EQ(data(1).vertexTexcoordVelocities, expected);
    }
}

TEST_F(TransformMatching, RigidBodyComesFromThePreviousRecordAndIsUpdatedWithTheGroupModes) {
    // Rotation is the one interpolation mode set to 0, so a flag copied from the wrong mode would
    // be noticed.
    TransformGroup g = vertexGroup(0, 0);
    g.positionMode = 1;
    g.rotationMode = 0;
    g.scaleMode = 1;
    g.perspectiveMode = 1;
    g.decompose = false;
    // No vertices are attached to the transform, so none of the modified flags may be set at the
    // end.
    buildPair(g, {}, {});
    GameFrameMap::WorkloadMap prevMap;
    prevMap.transforms.assign(3, {});
    // The previous record points at slot 1 and holds a valid decomposition there. After the match
    // the current slot has to be 0, with slot 1 still holding the old decomposition.
    prevMap.transforms[2].rigidBody.currentSlot = 1;
    prevMap.transforms[2].rigidBody.decompositions[1] = DecomposedTransform(float4x4::identity());
    GameFrame::matchTransform(queue->workloads[1], queue->workloads[0], map, &prevMap, 2, 2, modified);
    const RigidBody& body = map.transforms[2].rigidBody;
    EXPECT_TRUE(body.linearInterpolation);
    EXPECT_FALSE(body.angularInterpolation);
    EXPECT_TRUE(body.scaleInterpolation);
    EXPECT_TRUE(body.perspectiveInterpolation);
    EXPECT_FALSE(body.decompositionEnabled);
    EXPECT_EQ(body.currentSlot, 0);
    EXPECT_TRUE(body.decompositions[1].valid); // the previous frame's decomposition
    EXPECT_FALSE(modified.any());
}

TEST(TransformMatch, PlacementMeasures) {
    const float4x4 viewProj = float4x4::identity();
    const float4x4 prev = translation(1.0f, 2.0f, 3.0f);
    const float4x4 cur = translation(4.0f, 6.0f, 3.0f);

    // The translations differ by (3, 4, 0), which has length 5. With an identity view-projection
    // the screen distance is the same number.
    const TransformMatchResult r = computeTransformMatch(cur, viewProj, prev, viewProj, nullptr);
    EXPECT_TRUE(r.valid);
    EXPECT_FLOAT_EQ(r.worldDistance, 5.0f);
    EXPECT_FLOAT_EQ(r.screenDistance, 5.0f);
    EXPECT_FLOAT_EQ(r.angleDifference, 0.0f);

    // The previous body's velocity predicts where the transform went.
    RigidBody body;
    // Previous position plus velocity is (1, 2, 3) + (3, 4, 0) = (4, 6, 3), exactly the current
    // position, so the remaining distance is zero.
    body.linearVelocity = {3.0f, 4.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(computeTransformMatch(cur, viewProj, prev, viewProj, &body).worldDistance, 0.0f);

    // Screen positions are divided by w: x / w with w = z.
    float4x4 perspective = float4x4::identity();
    perspective[2][3] = 1.0f;
    perspective[3][3] = 0.0f;
    const TransformMatchResult s =
        computeTransformMatch(translation(6, 0, 2), perspective, translation(6, 0, 3), perspective, nullptr);
    EXPECT_NEAR(s.screenDistance, std::sqrt(1.0f + 0.0f + 0.0f), 1e-6f); // (3, 0, 1) against (2, 0, 1)

    // A quarter turn about z: rows 0 and 1 each differ by 1, row 2 by 0.
    const float4x4 turned = fromGlm(trs({1, 2, 3}, glm::angleAxis(1.5707964f, glm::vec3(0, 0, 1)), glm::vec3(2)));
    EXPECT_NEAR(computeTransformMatch(turned, viewProj, prev, viewProj, nullptr).angleDifference, 2.0f, 1e-6f);

    // One mirrors, the other does not.
    const float4x4 mirrored = fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(-1, 1, 1)));
    const TransformMatchResult m = computeTransformMatch(mirrored, viewProj, prev, viewProj, nullptr);
    EXPECT_FALSE(m.valid);
    // An invalid result carries the largest float in each measure, so it cannot rank ahead of a
    // valid candidate when the smaller distance wins.
    const float largest = std::numeric_limits<float>::max();
    EXPECT_EQ(m.worldDistance, largest);
    EXPECT_EQ(m.screenDistance, largest);
    EXPECT_EQ(m.angleDifference, largest);
}

} // namespace
} // namespace XELU
