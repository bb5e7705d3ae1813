// A small scene through the RSP checked against glm; culling, covered
// areas, texture changes, the depth and w branches, the vertex Z test and
// the bounds of vertex slots.

#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "rsp_fixture.hpp"

namespace XELU::testing {
namespace {

// Issues RSP commands against emulated memory, then reads their effects in three places: the draw
// data of the current workload, the draw call still open in the state, and the framebuffer pair
// that receives closed draw calls. A vertex load appends records to the draw data and ties cache
// slots to them; a triangle turns slots into record indices and grows the covered areas. Matrices
// and viewport therefore have to be set before the vertices are loaded. RSPTriangleTest writes
// screen positions straight into loaded records, so its tests can pick pixel coordinates without
// working back through the transforms.
constexpr uint32_t DisplayListAddress = 0x18000;

// The geometry a game's display list would set up, issued command by
// command: segment, projection, model-view, viewport, lights, modes, four
// vertices of a quad and its two triangles.
TEST_F(RSPTest, DisplayListOfASceneGivesTransformsScreenPositionsAndFaces) {
    // A segmented address carries the segment number in its top byte: offset 0x040 becomes
    // 0x06000040, which resolves to 0x10040 once the segment is set.
    constexpr uint32_t Segment = 6;
    constexpr uint32_t SegmentBase = 0x10000;
    const glm::mat4 view = glm::lookAt(glm::vec3(40.0f, 60.0f, 200.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspective(glm::radians(45.0f), 4.0f / 3.0f, 16.0f, 2048.0f);
    // Both stored matrices are quantized first, so the world and view-projection checks below can
    // demand exact equality. The separate view and projection are compared with the unquantized
    // inputs and need the 2e-3 tolerance.
    const glm::mat4 viewProj = quantized(projection * view);
    const glm::mat4 model = quantized(
        glm::rotate(glm::translate(Identity, glm::vec3(10.0f, 0.0f, -20.0f)), 0.4f, glm::vec3(0.0f, 1.0f, 0.0f)));
    const int16_t corners[4][3] = {{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}};

    storeFixed(memory, SegmentBase + 0x000, viewProj);
    storeFixed(memory, SegmentBase + 0x040, model);
    // Scale and translation are in quarter pixels: 640 gives the factor 160 and 480 the factor 120
    // in the screen positions expected below.
    memory.viewport(SegmentBase + 0x080, 640, 480, 511, 640, 480, 511);
    memory.light(SegmentBase + 0x090, 200, 150, 100, 0, 0, 127);
    // The light without a direction is the ambient one and takes the slot right after the
    // directional light.
    memory.light(SegmentBase + 0x0A0, 40, 40, 40, 0, 0, 0);
    for (uint32_t i = 0; i < 4; i++) {
        // Normals (0, 0, 127) in the colour bytes, as lighting reads them.
        memory.vertex(SegmentBase + 0x100 + 16 * i, corners[i][0], corners[i][1], corners[i][2], 0, 0, 0, 0, 127, 255);
    }

    const auto segmented = [](uint32_t offset) { return (Segment << 24) | offset; };
    rsp().setSegment(Segment, SegmentBase);
    rsp().matrix(segmented(0x000), MtxProjection | MtxLoad);
    rsp().matrix(segmented(0x040), MtxLoad);
    rsp().setViewport(segmented(0x080));
    rsp().setLight(0, segmented(0x090));
    rsp().setLight(1, segmented(0x0A0));
    // The count leaves out the ambient light, so a count of one makes two recorded lights per
    // vertex.
    rsp().setLightCount(1);
    rsp().setGeometryMode(RSP::GeometryLighting | CullBack);
    // Slots 10 to 13 receive records 0 to 3, which is why the expected faces start at 0 and not at
    // 10.
    rsp().setVertex(segmented(0x100), 4, 10);
    rsp().drawIndexedTri(10, 11, 12);
    rsp().drawIndexedTri(10, 12, 13);

    const DrawData& d = drawData();
    const size_t world = d.vertexWorldIndices[0];
    expectMatrixNear(d.worldTransforms[world], model, 0.0f);
    expectMatrixNear(d.viewProjTransforms[d.vertexViewProjIndices[0]], viewProj, 0.0f);
    expectMatrixNear(d.viewTransforms[d.vertexViewProjIndices[0]], view, 2e-3f);
    expectMatrixNear(d.projTransforms[d.vertexViewProjIndices[0]], projection, 2e-3f);
    EXPECT_EQ(d.worldTransformPhysicalAddresses[world], SegmentBase + 0x40);

    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const glm::vec4 clip = viewProj * model * glm::vec4(corners[i][0], corners[i][1], corners[i][2], 1.0f);
        const glm::vec3 ndc = glm::vec3(clip) / clip.w;
        const interop::float4& screen = d.vertexScreenPositions[i];
        EXPECT_NEAR(screen.x, ndc.x * 160.0f + 160.0f, 1e-3f);
        // Screen y grows downwards, hence the negation: an ndc y of 0.5 lands at -60 + 120 = 60.
        EXPECT_NEAR(screen.y, -ndc.y * 120.0f + 120.0f, 1e-3f);
        // Scale and translation are both 511/1024, so ndc depths of -1 to 1 map to 0 to 1022/1024.
        EXPECT_NEAR(screen.z, ndc.z * (511.0f / 1024.0f) + 511.0f / 1024.0f, 1e-5f);
        EXPECT_EQ(d.vertexLightCounts[i], 2);
    }

    EXPECT_EQ(d.faceIndices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(d.rspLights.size(), 2u);
    EXPECT_EQ(d.rspLights[0].posDir, (interop::float3{0.0f, 0.0f, 127.0f}));
    EXPECT_NEAR(d.rspLights[0].col.y, 150.0f / 255.0f, 1e-7f);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 2u);
    // All four vertices share one model matrix, so the draw call's range of world transforms
    // narrows to a single index.
    EXPECT_EQ(state.drawing.drawCall.minWorldIndex, world);
    EXPECT_EQ(state.drawing.drawCall.maxWorldIndex, world);
    EXPECT_EQ(pair().projectionCount, 1u);
    EXPECT_EQ(pair().projections[0].type, Projection::Type::Perspective);

    // The quad faces the camera, so it covers its bounds within the scissor.
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (uint32_t i = 0; i < 4; i++) {
        left = std::min(left, d.vertexScreenPositions[i].x);
        top = std::min(top, d.vertexScreenPositions[i].y);
        right = std::max(right, d.vertexScreenPositions[i].x);
        bottom = std::max(bottom, d.vertexScreenPositions[i].y);
    }

    // Areas are in quarter pixels. Left and top are truncated to a quarter pixel, while right and
    // bottom are first rounded up to a whole pixel: a left edge of 100.3 gives 401, a right edge
    // of 200.3 gives 201 * 4 = 804.
    EXPECT_EQ(pair().drawColorArea, FixedRect(int32_t(left * 4), int32_t(top * 4), int32_t(std::ceil(right) * 4),
                                              int32_t(std::ceil(bottom) * 4)));
}

// Starts each test with identity matrices, a 320x240 viewport and a matching scissor, so that a
// test has to supply nothing but vertex slots and modes.
class RSPTriangleTest : public RSPTest {
protected:
    RSPTriangleTest() {
        storeFixed(memory, MatrixAddress, Identity);
        rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);
        rsp().matrix(MatrixAddress, MtxLoad);
        // Clip space equals model space: x and y of -1..1 span the 320x240
        // screen, z 0 lands at depth 0.5.
        memory.viewport(ViewportAddress, 640, 480, 512, 640, 480, 512);
        rsp().setViewport(ViewportAddress);
        rdp().setScissor(0, 0, 0, 320 * 4, 240 * 4);
    }

    // Vertex slot n at (x, y) in screen pixels.
    void vertexAt(uint32_t slot, float x, float y, float depth = 0.0f) {
        const uint32_t address = VertexAddress + 16 * slot;
        // The vertex sits at the model origin, so its clip position depends on the merged matrix
        // alone; the branch test uses this to choose clip w.
        memory.vertex(address, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rsp().setVertex(address, 1, slot);
        // A load of one vertex appends one record, so the last record belongs to this slot.
        // Overwriting it has to follow the load, which computes a screen position of its own. The
        // clip position stays as loaded.
        interop::float4& screen = drawData().vertexScreenPositions.back();
        screen.x = x;
        screen.y = y;
        screen.z = depth;
    }
};

TEST_F(RSPTriangleTest, CullModesDecideFacesCountsAndCoveredArea) {
    // Faces hold record indices, not slots: slots 1, 2 and 3 are loaded in that order and become
    // records 0, 1 and 2, so drawing 1, 3, 2 gives 0, 2, 1. Triangles and covers are kept apart
    // because a back-culled triangle is still indexed and counted although it covers nothing.
    struct Case {
        const char* label;
        uint32_t cull;
        uint32_t slots[3];
        std::vector<uint32_t> faces;
        uint32_t triangles;
        bool covers;
    };

    // Slots 1, 2, 3 at (10, 10), (30, 10), (10, 30) give a negative area
    // test, the order 1, 3, 2 a positive one.
    const Case cases[] = {
        {"no culling", 0, {1, 2, 3}, {0, 1, 2}, 1, true},
        {"no culling, other winding", 0, {1, 3, 2}, {0, 2, 1}, 1, true},
        {"back culling, positive area", CullBack, {1, 3, 2}, {0, 2, 1}, 1, true},
        {"back culling, negative area: counted, nothing covered", CullBack, {1, 2, 3}, {0, 1, 2}, 1, false},
        {"front culling swaps the ends", CullFront, {1, 2, 3}, {2, 1, 0}, 1, true},
        {"both culled: dropped", CullBoth, {1, 2, 3}, {}, 0, false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs an empty workload, or its record indices would not start at 0 and the
        // areas of earlier cases would remain.
        workload().begin(1);
        rsp().reset();
        // The reset drops the matrices and viewport loaded by the fixture, so they are loaded
        // again before the vertices.
        rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);
        rsp().matrix(MatrixAddress, MtxLoad);
        rsp().setViewport(ViewportAddress);
        // The open draw call belongs to the state and outlives the new workload. With its count at
        // zero, flush() returns early, so no leftover triangle is closed into this case's pair.
        state.drawing.drawCall.triangleCount = 0;
        vertexAt(1, 10, 10);
        vertexAt(2, 30, 10);
        vertexAt(3, 10, 30);
        rsp().setGeometryMode(c.cull);
        rsp().drawIndexedTri(c.slots[0], c.slots[1], c.slots[2]);

        EXPECT_EQ(drawData().faceIndices, c.faces);
        EXPECT_EQ(state.drawing.drawCall.triangleCount, c.triangles);
        EXPECT_EQ(pair().drawColorArea.isNull(), !c.covers);
        if (c.covers) {
            // The triangle spans pixels 10 to 30 on both axes, which is 40 to 120 in quarter
            // pixels.
            EXPECT_EQ(pair().drawColorArea, FixedRect(40, 40, 120, 120));
        }
    }
}

TEST_F(RSPTriangleTest, ScissorBoundsTheCoveredAreaAndDepthFollowsZUpdate) {
    vertexAt(0, 10.5f, 10.25f);
    vertexAt(1, 500.0f, 10.0f);
    vertexAt(2, 10.0f, 100.75f);
    vertexAt(3, 400.0f, 400.0f);
    vertexAt(4, 420.0f, 400.0f);
    vertexAt(5, 400.0f, 420.0f);

    // Entirely outside: the scissor area grows, the drawn area does not.
    rsp().drawIndexedTri(3, 4, 5);
    // The scissor is 320 * 4 by 240 * 4 quarter pixels.
    EXPECT_EQ(pair().scissorArea, FixedRect(0, 0, 1280, 960));
    EXPECT_TRUE(pair().drawColorArea.isNull());

    // Partly outside, z-update off: colour only, clipped to the scissor.
    rsp().drawIndexedTri(0, 1, 2);
    // Left 10 comes from slot 2 and top 10 from slot 1, giving 40 and 40. The right edge at 500 is
    // cut to 320, giving 1280, and the bottom at 100.75 rounds up to 101, giving 404.
    EXPECT_EQ(pair().drawColorArea, FixedRect(40, 40, 1280, 404));
    EXPECT_TRUE(pair().drawDepthArea.isNull());

    // Repeating the same triangle with z-update on shows that depth coverage depends on this mode
    // bit alone.
    rsp().setOtherModeL(1, 5, RSP::OtherModeZUpdate);
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(pair().drawDepthArea, FixedRect(40, 40, 1280, 404));
}

TEST_F(RSPTriangleTest, NonFiniteScreenPositionsAreDrawnWithoutFailing) {
    // Vertices with clip w 0 have infinite or NaN screen positions; their
    // bounds saturate instead of overflowing an integer conversion.
    vertexAt(0, std::numeric_limits<float>::infinity(), 10);
    vertexAt(1, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN());
    vertexAt(2, 10, 1e30f);
    rsp().drawIndexedTri(0, 1, 2);
    // The bounds are left unchecked; what matters is that the triangle is still counted and
    // indexed.
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 1u);
    EXPECT_EQ(drawData().faceIndices.size(), 3u);
}

TEST_F(RSPTriangleTest, TextureChangeMarksTheAttributeAndClosesTheDrawCall) {
    vertexAt(0, 10, 10);
    vertexAt(1, 30, 10);
    vertexAt(2, 10, 30);
    rsp().setTexture(1, 0, 1, 0xFFFF, 0xFFFF);
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(state.drawing.drawCall.textureTile, 1);
    EXPECT_EQ(state.drawing.drawCall.textureEnabled, 1);
    // The second argument of setTexture is the highest level, so level 0 counts as one level.
    EXPECT_EQ(state.drawing.drawCall.textureLevels, 1);
    // Nothing changed since the last triangle, so this one joins the open draw call.
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 2u);
    EXPECT_EQ(pair().gameCallCount, 0u);

    rsp().setTexture(2, 0, 1, 0xFFFF, 0xFFFF);
    rsp().drawIndexedTri(0, 1, 2);
    // The tile change forces the first two triangles out into a game call before the third is
    // added. Closing after the new tile was taken over would give the old triangles the wrong
    // texture.
    ASSERT_EQ(pair().gameCallCount, 1u);
    EXPECT_EQ(pair().projections[0].gameCalls[0].drawCall.triangleCount, 2u);
    EXPECT_EQ(state.drawing.drawCall.textureTile, 2);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 1u);
}

TEST_F(RSPTriangleTest, NearClippingSwitchClosesTheDrawCallOnlyWhenItChanges) {
    vertexAt(0, 10, 10);
    vertexAt(1, 30, 10);
    vertexAt(2, 10, 30);
    rsp().drawIndexedTri(0, 1, 2);
    // Setting the current value again must not split the draw call.
    rsp().setNoN(rsp().noN);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 1u);
    EXPECT_EQ(pair().gameCallCount, 0u);

    // Here the draw call closes without waiting for another triangle. flush() reads noN at the
    // moment of closing, so the triangles already drawn have to be closed before the value
    // changes.
    rsp().setNoN(!rsp().noN);
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 0u);
    EXPECT_EQ(pair().gameCallCount, 1u);
}

TEST_F(RSPTriangleTest, VertexZTestDrawsTheTestedVertexInDrawCallsOfItsOwn) {
    vertexAt(0, 10, 10);
    vertexAt(1, 30, 10);
    vertexAt(2, 10, 30);
    vertexAt(7, 50, 50);
    rsp().drawIndexedTri(0, 1, 2);

    rsp().vertexTestZ(7);
    // The tested vertex is kept as a record index: slot 7 was the fourth vertex loaded, hence 3.
    EXPECT_EQ(rsp().testedVertex, 3u);
    // The mode lasts just for the triangle that the test draws; once the command returns it is 0
    // again.
    EXPECT_EQ(rsp().vertexTestZMode, 0);
    rsp().endVertexTestZ();
    rsp().drawIndexedTri(0, 1, 2);

    // Start and end of the test each draw a degenerate triangle naming record 3 three times. These
    // six indices sit between the three of the ordinary triangle before and the three after.
    EXPECT_EQ(std::vector<uint32_t>(drawData().faceIndices.begin() + 3, drawData().faceIndices.begin() + 9),
              (std::vector<uint32_t>(6, 3)));
    // The ordinary triangle, the test start and the test end each closed a
    // draw call of their own.
    ASSERT_EQ(pair().gameCallCount, 3u);
    const auto& calls = pair().projections[0].gameCalls;
    EXPECT_EQ(calls[0].drawCall.vertexTestZMode, 0);
    EXPECT_EQ(calls[1].drawCall.vertexTestZMode, 1);
    EXPECT_EQ(calls[1].drawCall.vertexTestZIndex, 3u);
    EXPECT_EQ(calls[1].drawCall.triangleCount, 1u);
    EXPECT_EQ(calls[2].drawCall.vertexTestZMode, 2);
    // The last triangle is still open, and the mode copied into its draw call is back to 0.
    EXPECT_EQ(state.drawing.drawCall.vertexTestZMode, 0);
}

TEST_F(RSPTriangleTest, BranchesOnDepthAndW) {
    // A branch is taken when the vertex value is below the given value; equality does not take it.
    // Forcing wins before the slot is looked at, so even the unloaded slot 9 and slot 300, beyond
    // the cache, must not fail.
    struct Case {
        const char* label;
        bool depth;
        bool forceOption;
        bool forced;
        uint32_t slot;
        uint32_t value;
        bool taken;
    };

    // Slot 5 has screen depth 0.25 (x 1024 = 256, x 2^16 = 0x01000000) and
    // clip w 1.5; slot 9 was never loaded.
    const Case cases[] = {
        {"depth beyond the vertex", true, false, false, 5, 0x01010000, true},
        {"depth equal to the vertex", true, false, false, 5, 0x01000000, false},
        {"forced by the option without a loaded vertex", true, true, false, 9, 0, true},
        {"forced by the command", true, false, true, 300, 0, true},
        {"w 0 against clip w 1.5", false, false, false, 5, 0, false},
        {"w 2 against clip w 1.5", false, false, false, 5, 2, true},
        {"w forced by the option", false, true, false, 5, 0, true},
    };

    // The origin vertex picks up w from this element. Clearing the changed flag keeps the next
    // load from rebuilding the merged matrix and losing the 1.5.
    rsp().modelViewProj[3][3] = 1.5f;
    rsp().modelViewProjChanged = false;
    vertexAt(5, 10, 10, 0.25f);
    ASSERT_EQ(drawData().vertexTransformedPositions.back().w, 1.5f);
    // Segment 1 starts at 0x17F00, so the branch address 0x01000100 resolves to 0x18000.
    rsp().setSegment(1, DisplayListAddress - 0x100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        enhancement.forceBranch = c.forceOption;
        // Set in each case, false included, so that a forced branch cannot carry over into the
        // next one.
        rsp().forceBranch(c.forced);
        DisplayList* start = reinterpret_cast<DisplayList*>(memory.data() + 0x100);
        DisplayList* dl = start;
        if (c.depth) {
            rsp().branchZ(0x01000100, c.slot, c.value, &dl);
        } else {
            rsp().branchW(0x01000100, c.slot, c.value, &dl);
        }

        // A taken branch leaves the pointer one eight-byte command before the target, so that
        // stepping past the current command arrives at 0x18000. An untaken one leaves it
        // untouched.
        EXPECT_EQ(dl, c.taken ? reinterpret_cast<DisplayList*>(memory.data() + DisplayListAddress - 8) : start);
    }
}

TEST_F(RSPTriangleTest, VertexSlotsBeyondTheCacheOrFromAnEarlierWorkloadFail) {
    vertexAt(0, 10, 10);
    vertexAt(1, 30, 10);
    vertexAt(2, 10, 30);
    DisplayList* dl = nullptr;
    // The cache has 256 slots, so 255 is the last valid one.
    expectFailure([&] { rsp().drawIndexedTri(0, 1, 256); }, "triangle vertex exceeds the RSP vertex cache");
    // Three vertices are loaded as records 0 to 2, which makes 3 the first index without a vertex.
    expectFailure([&] { rsp().drawIndexedTri(0, 1, 3, true); }, "triangle refers to an unloaded workload vertex");
    expectFailure([&] { rsp().branchZ(DisplayListAddress, 256, 0, &dl); },
                  "branch vertex exceeds the RSP vertex cache");
    expectFailure([&] { rsp().branchW(DisplayListAddress, 2048, 0, &dl); },
                  "branch vertex exceeds the RSP vertex cache");
    // The checks come before any index is written, so a failed triangle leaves neither a partial
    // face nor a count.
    EXPECT_TRUE(drawData().faceIndices.empty());
    EXPECT_EQ(state.drawing.drawCall.triangleCount, 0u);

    // A new frame: the slots still name vertices of the previous workload.
    workload().begin(2);
    expectFailure([&] { rsp().drawIndexedTri(0, 1, 2); }, "triangle refers to an unloaded workload vertex");
    expectFailure([&] { rsp().branchZ(DisplayListAddress, 1, 0, &dl); },
                  "branch refers to an unloaded workload vertex");
    expectFailure([&] { rsp().branchW(DisplayListAddress, 1, 0, &dl); },
                  "branch refers to an unloaded workload vertex");
    expectFailure([&] { rsp().vertexTestZ(1); }, "triangle refers to an unloaded workload vertex");
    expectFailure([&] { rsp().endVertexTestZ(); }, "triangle refers to an unloaded workload vertex");
    EXPECT_TRUE(drawData().faceIndices.empty());
    // The failing branches never wrote to the display-list pointer.
    EXPECT_EQ(dl, nullptr);
}

} // namespace
} // namespace XELU::testing
