// Scene matching: views followed through their groups, world transforms
// paired through calls of equal call hash and scored by placement, tile
// scrolls carried across wraps, and look-ats of texture-generating calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "matching_fixture.hpp"

namespace XELU {
namespace {

using testing::callOver;
using testing::groupWithId;
using testing::MatchingFixture;
using testing::translation;
using testing::WorkloadBuilder;

// Both frames use this one view matrix, so the camera never moves between them and a view's match
// or mismatch comes from its group.
const float4x4 Camera = translation(0.0f, 0.0f, -10.0f);

// The previous workload in slot 0, the current one in slot 1, each with one
// perspective scene.
class SceneMatching : public MatchingFixture {
protected:
    // Fills one slot with a single perspective projection seen through Camera. A nonzero viewGroup
    // comes in as a group id and is replaced by the index that b.group() returns, because viewProj
    // takes the index. With 0 no group is added and index 0 is passed on. The builder is returned
    // so that a test can append transforms and calls to the same workload.
    WorkloadBuilder scene(uint32_t slot, uint32_t viewGroup = 0) {
        WorkloadBuilder b = build(slot, slot + 1);
        if (viewGroup != 0) {
            viewGroup = b.group(groupWithId(viewGroup, 1));
        }
        b.pair(0x100000);
        b.projection(Projection::Type::Perspective, b.viewProj(Camera, float4x4::identity(), viewGroup));
        return b;
    }

    // Both slots must be built before this runs. It makes frame 0 from workload 0 and then matches
    // frame 1, made of workload 1, against it.
    void match() {
        setFrame(frames[0], {0});
        matchFrames(frames[1], frames[0], {1});
    }

    // The map is indexed by workload number, which is 1 for the current frame, and holds results
    // only after matching has run.
    GameFrameMap::WorkloadMap& curMap() { return frames[1].frameMap.workloadMaps[1]; }
};

TEST_F(SceneMatching, ViewsFollowTheirGroups) {
    const struct {
        const char* label;
        uint32_t prevId, curId;
        bool mapped;
    } cases[] = {
        {"automatic", TransformGroup::AutomaticId, TransformGroup::AutomaticId, true},
        {"no id", 0, 0, false},
        {"same explicit id", 12, 12, true},
        {"other explicit id", 12, 13, false},
    };
    // Equal ids are not enough for a view to match: id 0 stays unmapped although both frames carry
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WorkloadBuilder prev = build(0, 1);
        WorkloadBuilder cur = build(1, 2);
        for (WorkloadBuilder* b : {&prev, &cur}) {
            TransformGroup g = groupWithId((b == &prev) ? c.prevId : c.curId, 1);
            // These settings tell the two mapped cases apart. Explicit id 12 must obey them,
            // giving no linear interpolation and decomposition on, while the automatic group must
            // ignore them and come out the other way round. Angular interpolation is on in both.
            g.positionMode = 0;
            g.rotationMode = 2;
            g.decompose = true;
            const uint32_t group = b->group(g);
            b->pair(0x100000);
            b->projection(Projection::Type::Perspective, b->viewProj(Camera, float4x4::identity(), group));
        }
        match();
        const GameFrameMap::ViewProjectionMap& view = curMap().viewProjections[1];
        EXPECT_EQ(view.mapped, c.mapped);
        if (!c.mapped) {
            continue;
        }
        EXPECT_EQ(view.prevIndex, 1u);
        // Automatic views take every mode as always, without decomposition;
        // explicit groups bring their own modes.
        const bool automatic = (c.curId == TransformGroup::AutomaticId);
        EXPECT_EQ(view.rigidBody.linearInterpolation, automatic);
        EXPECT_TRUE(view.rigidBody.angularInterpolation);
        EXPECT_EQ(view.rigidBody.decompositionEnabled, !automatic);
    }
}

TEST_F(SceneMatching, LaterProjectionsOfTheSceneShareItsMatchedView) {
    scene(0);
    WorkloadBuilder cur = scene(1);
    // Two more projections with the same camera: beyond the previous scene's
    // one projection, they inherit the matched view record.
    cur.projection(Projection::Type::Perspective, cur.viewProj(Camera, float4x4::identity()));
    cur.projection(Projection::Type::Perspective, cur.viewProj(Camera, float4x4::identity()));
    match();
    // Three projections with an identical camera have to collapse into one perspective scene.
    ASSERT_EQ(frames[1].perspectiveScenes.size(), 1u);
    // Four records are the entry at index 0 plus one for each of the three projections. The
    // assertion stops the test before the loop below could index past the end.
    ASSERT_EQ(curMap().viewProjections.size(), 4u);
    EXPECT_FALSE(curMap().viewProjections[0].mapped);
    for (uint32_t t : {1, 2, 3}) {
        EXPECT_TRUE(curMap().viewProjections[t].mapped) << t;
        // All three current views name previous view 1, so prevIndex is not unique among views.
        EXPECT_EQ(curMap().viewProjections[t].prevIndex, 1u) << t;
    }
}

// Current transform 1 at x = 0 is 10.2 away from previous 1 but only 0.3 from previous 2. Current
// 2 at x = 10 is 0.2 from previous 1 and 9.7 from previous 2. Pairing by index would therefore
// give the opposite result.
TEST_F(SceneMatching, WorldTransformsPairByPlacementAmongCallsOfEqualHash) {
    // Two draws of the same kind per frame; the objects swapped their order
    // of drawing, so each pairs with the previous transform closest to it.
    WorkloadBuilder prev = scene(0);
    prev.world(translation(10.2f, 0, 0)); // 1
    prev.world(translation(0.3f, 0, 0));  // 2
    prev.call(callOver(1, 1));
    prev.call(callOver(2, 2));
    WorkloadBuilder cur = scene(1);
    cur.world(translation(0, 0, 0));  // 1
    cur.world(translation(10, 0, 0)); // 2
    cur.call(callOver(1, 1));
    cur.call(callOver(2, 2));
    match();
    EXPECT_TRUE(curMap().transforms[1].mapped);
    EXPECT_EQ(curMap().transforms[1].prevIndex, 2u);
    EXPECT_TRUE(curMap().transforms[2].mapped);
    EXPECT_EQ(curMap().transforms[2].prevIndex, 1u);
    EXPECT_FALSE(curMap().transforms[0].mapped);
}

TEST_F(SceneMatching, CallsOfAnotherKindOrOrderingByIdProposeNoTransforms) {
    const struct {
        const char* label;
        uint32_t curTriangles;
        uint32_t id;
        uint8_t ordering;
        bool mapped;
    } cases[] = {
        {"same kind", 1, TransformGroup::AutomaticId, 1, true},
        {"other triangle count", 2, TransformGroup::AutomaticId, 1, false},
        {"explicit id paired by position", 1, 40, 1, true},
        {"explicit id paired by id only", 1, 40, 0, false},
        {"no id", 1, 0, 1, false},
    };
    // Placement is identical in both frames throughout, so a transform left unmapped was refused
    // for its call's triangle count, its id or its ordering, never for distance.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WorkloadBuilder prev = scene(0);
        // The group is registered in each builder separately, since its index belongs to that
        // workload.
        prev.world(translation(1, 0, 0), prev.group(groupWithId(c.id, c.ordering)));
        prev.call(callOver(1, 1, 1));
        WorkloadBuilder cur = scene(1);
        cur.world(translation(1, 0, 0), cur.group(groupWithId(c.id, c.ordering)));
        cur.call(callOver(1, 1, c.curTriangles));
        match();
        EXPECT_EQ(curMap().transforms[1].mapped, c.mapped);
    }
}

// All four pairs are the square root of 2 apart. Pair (1,1) is taken first, which rules out (1,2)
// and (2,1) and leaves (2,2). Candidate sorting has to keep index order among ties, or this result
// would vary.
TEST_F(SceneMatching, EqualScoresMatchInTheOrderOfTheirPairs) {
    // Every previous transform is as far from every current one: the pairs
    // are taken in the order of their indices.
    WorkloadBuilder prev = scene(0);
    prev.world(translation(0, 1, 0));
    prev.world(translation(0, -1, 0));
    prev.call(callOver(1, 1));
    prev.call(callOver(2, 2));
    WorkloadBuilder cur = scene(1);
    cur.world(translation(1, 0, 0));
    cur.world(translation(-1, 0, 0));
    cur.call(callOver(1, 1));
    cur.call(callOver(2, 2));
    match();
    EXPECT_EQ(curMap().transforms[1].prevIndex, 1u);
    EXPECT_EQ(curMap().transforms[2].prevIndex, 2u);
    EXPECT_TRUE(curMap().transforms[1].mapped && curMap().transforms[2].mapped);
}

// Adds a tile to the two-frame setup, along with a delta that the previous frame already carries,
// so that matching can weigh the observed scroll against the predicted one.
class TileScroll : public SceneMatching {
protected:
    // One textured call per frame sampling tile 0 (index 0 of rdpTiles).
    void buildTiles(float prevUls, float curUls, int32_t cms, float carriedDelta, uint8_t tileMode = 1) {
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b = scene(slot);
            TransformGroup g;
            g.tileMode = tileMode;
            b.world(translation(0, 0, 0), b.group(g));
            DrawCall call = callOver(1, 1);
            call.tileIndex = 0;
            call.tileCount = 1;
            b.call(call);
            interop::RDPTile tile;
            tile.masks = 32;
            tile.maskt = 16;
            tile.cms = cms;
            tile.uls = (slot == 0) ? prevUls : curUls;
            // The tile keeps its width, so both horizontal edges move by the same amount and
            // delta.x and delta.z must agree.
            tile.lrs = tile.uls + 124.0f;
            b.d.rdpTiles.push_back(tile);
            DrawCallTile callTile;
            callTile.valid = true;
            // The texture hashes differ between the frames, 0x1234 against 0x1235. Tile mode 1
            // still pairs the tiles, whereas mode 2 refuses them for this reason.
            callTile.tmemHashOrID = 0x1234 + slot;
            b.d.callTiles.push_back(callTile);
        }
        // The previous frame was matched and carries a delta for its tile.
        setFrame(frames[0], {0});
        frames[0].matched = true;
        GameFrameMap::WorkloadMap& prevMap = frames[0].frameMap.workloadMaps[0];
        prevMap.mapped = true;
        prevMap.tiles.assign(1, {});
        prevMap.tiles[0].delta = {carriedDelta, 0.0f, carriedDelta, 0.0f};
        // Called directly because match() would run setFrame on frame 0 again after the carried
        // delta has been put in place.
        matchFrames(frames[1], frames[0], {1});
    }
};

TEST_F(TileScroll, DeltaFollowsTheScrollAcrossTheMaskPeriod) {
    const struct {
        const char* label;
        float prevUls, curUls;
        int32_t cms;
        float delta;
    } cases[] = {
        {"prediction lands", 18, 21, 0, 3},
        {"slower scroll", 18, 19, 0, 1},
        {"jump of twice the mask is a wrap", 18, 125, 0, 3},
        {"prediction lands after the wrap", 126, 1, 0, 3},
        {"rounding keeps the prediction", 18, 21.4f, 0, 3},
        {"clamped axis follows the change", 18, 21.4f, 2, 3.4f},
        {"clamped axis, long jump", 126, 1, 2, 3},
    };
    // The carried delta is 3 in every case. From 18 to 21.4 the change of 3.4 is near enough to
    // keep 3, but from 18 to 19 it is not, so the delta becomes 1. From 18 to 125 the change of
    // 107 exceeds 2 * 32, so 3 is kept. From 126 the prediction is 129, which is 1 after taking
    // off 128, a multiple of the mask.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        buildTiles(c.prevUls, c.curUls, c.cms, 3.0f);
        const GameFrameMap::TileMap& tile = curMap().tiles[0];
        EXPECT_TRUE(tile.mapped);
        EXPECT_NEAR(tile.delta.x, c.delta, 1e-4f);
        EXPECT_NEAR(tile.delta.z, c.delta, 1e-4f); // lrs = uls + 124
        EXPECT_EQ(tile.delta.y, 0.0f);
        // This is the current coordinate minus the carried delta, not the tile's old position: for
        // 18 to 19 it is 16, even though the new delta is 1.
        EXPECT_FLOAT_EQ(tile.previousCoords.x, c.curUls - 3.0f);
        EXPECT_TRUE(curMap().prevTilesMatched[0]);
        EXPECT_TRUE(tilesUploaded);
    }
}

TEST_F(TileScroll, TilesThatDoNotMatch) {
    buildTiles(18, 18, 0, 3.0f);
    EXPECT_TRUE(curMap().tiles[0].mapped);
    // Mapping and uploading are separate outcomes: a tile at rest is still paired, even with a
    // carried delta of 3, but causes no upload.
    EXPECT_FALSE(tilesUploaded); // nothing moved

    // Tile interpolation only for equal texture hashes: the hashes differ.
    buildTiles(18, 21, 0, 3.0f, 2);
    EXPECT_FALSE(curMap().tiles[0].mapped);
    buildTiles(18, 21, 0, 3.0f, 0);
    EXPECT_FALSE(curMap().tiles[0].mapped);

    // Another wrap period.
    buildTiles(18, 21, 0, 3.0f);
    ASSERT_TRUE(curMap().tiles[0].mapped);
    // Only the current tile's mask changes, to 64 against the previous 32. The second run must
    // also clear the mapped state left by the first.
    queue->workloads[1].drawData.rdpTiles[0].masks = 64;
    matchFrames(frames[1], frames[0], {1});
    EXPECT_FALSE(curMap().tiles[0].mapped);
}

TEST_F(SceneMatching, LookAtsOfLitTextureGeneratingCalls) {
    // Both bits are required, and either one alone leaves the look-at unpaired. The two frames
    // share the mode, so their call hashes do not differ because of it.
    for (uint32_t geometryMode : {0x60000u, 0x40000u, 0x20000u}) {
        SCOPED_TRACE(geometryMode);
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b = scene(slot);
            b.world(translation(0, 0, 0), 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
            b.d.vertexLookAtIndices = {0, 4, 4}; // the look-at index times 4
            // The call's first face index is vertex 1, whose entry 4 means look-at 1. Vertex 0
            // refers to look-at 0 and is also part of the triangle, yet look-at 0 must stay
            // unmapped.
            b.d.faceIndices = {1, 2, 0};
            b.d.rspLookAts.resize(2);
            // From slot 0 to slot 1, x goes from (1,0,0) to (1,0,1) and y from (0,1,0) to (0,0,0).
            // Current minus previous gives the deltas (0,0,1) and (0,-1,0) expected below.
            b.d.rspLookAts[1].x = {1.0f, 0.0f, float(slot)};
            b.d.rspLookAts[1].y = {0.0f, 1.0f - float(slot), 0.0f};
            DrawCall call = callOver(1, 1);
            call.geometryMode = geometryMode;
            b.call(call, 0, 0);
        }
        match();
        const GameFrameMap::LookAtMap& lookAt = curMap().lookAts[1];
        const bool paired = (geometryMode == 0x60000u);
        EXPECT_EQ(lookAt.mapped, paired);
        EXPECT_EQ(lookAtUploaded, paired);
        EXPECT_FALSE(curMap().lookAts[0].mapped);
        if (paired) {
            EXPECT_EQ(lookAt.deltaX, (interop::float4{0.0f, 0.0f, 1.0f, 0.0f}));
            EXPECT_EQ(lookAt.deltaY, (interop::float4{0.0f, -1.0f, 0.0f, 0.0f}));
            EXPECT_TRUE(curMap().prevLookAtsMatched[1]);
        }
    }
}

TEST(CallHash, IsXXH3OfTheCallRecord) {
    GameCall call;
    call.drawCall.combine = {0x00FC1234, 0xFF5FFEF8};
    call.drawCall.otherModeL = 0x00552078;
    call.drawCall.otherModeH = 0xEF182C00;
    call.drawCall.geometryMode = 0x00060405;
    call.drawCall.triangleCount = 37;
    const uint32_t idHash = 0xDEADBEEF;
    // The record as bytes, little-endian, hashed by the command-line tool.
    std::vector<uint8_t> record;
    // Seven words make a record of 28 bytes with the id hash last. Their values all differ, so
    // swapping two fields would change the hash.
    for (uint32_t word : {0x00FC1234u, 0xFF5FFEF8u, 0x00552078u, 0xEF182C00u, 0x00060405u, 37u, idHash}) {
        for (int i = 0; i < 4; i++) {
            // Shifting fixes the byte order whatever the host: 37 becomes 25 00 00 00 in
            // hexadecimal.
            record.push_back(uint8_t(word >> (8 * i)));
        }
    }
    const uint64_t expected = jorvo_test::xxhsum_h3(record);
    EXPECT_EQ(GameFrame::hashFromCall(call, idHash), expected);
}

TEST(GameCallMap, PacksPositionCallAndFlags) {
    // Both numbers are too large for their fields. The first keeps 10 bits, so 1025 reads back as
    // 1, and the second keeps 20 bits, so 2^20 + 7 reads back as 7.
    const GameCallMap map = makeGameCallMap(1025, (1u << 20) + 7, {true, false, true});
    EXPECT_EQ(gameCallMapProjection(map), 1u);
    EXPECT_EQ(gameCallMapCall(map), 7u);
    // The first number fills bits 0 to 9, the call bits 10 to 29, and the flags start at bit 30.
    // The unset middle flag leaves bit 31 clear, and the last set flag lands on bit 32, which is
    // why the map needs 64 bits.
    EXPECT_EQ(map, (uint64_t(1) << 32) | (uint64_t(1) << 30) | (7u << 10) | 1u);
    const GameCallFlags flags = gameCallMapFlags(map);
    EXPECT_TRUE(flags.ordering);
    EXPECT_FALSE(flags.tile);
    EXPECT_TRUE(flags.tileHash);
}

} // namespace
} // namespace XELU
