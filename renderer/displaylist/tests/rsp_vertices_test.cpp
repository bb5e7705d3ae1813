// The vertex cache: uploads of the three vertex formats, the lazily
// recorded world transforms, lights, fog and look-at vectors, texture
// coordinates, extended vertex segments and vertex modification.

#include <bit>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "rsp_fixture.hpp"

namespace XELU::testing {
namespace {

// Prepares matrices, lights and modes through RSP commands, loads vertices, and checks what the
// load appended to the workload's draw data. Most RSP state is recorded lazily: a command changes
// the RSP's own copy, and the next vertex load appends a new transform, light set, fog or look-at
// entry if one is needed and stores its index with each vertex. State therefore has to be set
// before the load that should see it. Records accumulate within a workload, so the tests compare
// sizes before and after or look at the last entry, and a cache slot is resolved to its record
// through workloadVertexIndices.
constexpr uint32_t FloatAddress = 0x14000;

constexpr uint32_t Lighting = RSP::GeometryLighting;
constexpr uint32_t Fog = RSP::GeometryFog;
constexpr uint32_t TextureGen = RSP::GeometryTextureGen;
constexpr uint32_t TextureGenLinear = RSP::GeometryTextureGenLinear;
constexpr uint32_t PointLighting = RSP::GeometryPointLighting;

// Supplies identity matrices, a 320x240 viewport and an array of 64 vertices of 16 bytes each,
// none of them loaded yet.
class RSPVertexTest : public RSPTest {
protected:
    RSPVertexTest() {
        storeFixed(memory, MatrixAddress, Identity);
        rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);
        rsp().matrix(MatrixAddress, MtxLoad);
        memory.viewport(ViewportAddress, 640, 480, 511, 640, 480, 511);
        rsp().setViewport(ViewportAddress);
        // The array index appears in x, in s and in the first colour byte, so a record shows which
        // vertex it came from. Vertex 5 is at (5, -10, 3) with s = 160, which is 5 texels.
        for (uint32_t i = 0; i < 64; i++) {
            memory.vertex(VertexAddress + 16 * i, int16_t(i), int16_t(-2 * int32_t(i)), 3, int16_t(32 * i), 64,
                          uint8_t(i), 0x7F, 0x80, 0xFF);
        }
    }

    // This array has one entry per vertex, whereas positions have three and colours four.
    uint32_t vertexCount() { return uint32_t(drawData().vertexWorldIndices.size()); }
};

TEST_F(RSPVertexTest, UploadsMustFitTheVertexCache) {
    // 224 + 32 = 256 fills the cache exactly to its end, the largest load that fits from this
    // slot.
    rsp().setVertex(VertexAddress, 32, 224);
    EXPECT_EQ(vertexCount(), 32u);
    EXPECT_EQ(rsp().workloadVertexIndices[255], 31u);
    EXPECT_EQ(rsp().vertexRdramAddresses[255], VertexAddress + 31 * 16);

    // One vertex more would reach 257.
    expectFailure([&] { rsp().setVertex(VertexAddress, 33, 224); }, "vertex upload exceeds the RSP vertex cache");
    // An empty load fails as well when its first slot lies outside the cache, even though 256 + 0
    // does not exceed 256.
    expectFailure([&] { rsp().setVertex(VertexAddress, 0, 256); }, "vertex upload exceeds the RSP vertex cache");
    expectFailure([&] { rsp().setVertexVB(VertexAddress, 2, 255); }, "vertex upload exceeds the RSP vertex cache");
    expectFailure([&] { rsp().setVertexEXV1(VertexAddress, 257, 0); }, "vertex upload exceeds the RSP vertex cache");
    // The range is checked before anything is appended, so the failed loads leave no records
    // behind.
    EXPECT_EQ(vertexCount(), 32u);
}

TEST_F(RSPVertexTest, VerticesAreRecordedWithTheirAttributes) {
    // Array vertices 5, 6 and 7 go to slots 10, 11 and 12 and become records 0, 1 and 2; the three
    // numberings differ on purpose so that a mix-up shows.
    rsp().setVertex(VertexAddress + 16 * 5, 3, 10);
    const DrawData& d = drawData();
    ASSERT_EQ(vertexCount(), 3u);
    for (uint32_t j = 0; j < 3; j++) {
        const uint32_t i = 5 + j;
        EXPECT_EQ(d.vertexPositions[3 * j + 0], float(i));
        EXPECT_EQ(d.vertexPositions[3 * j + 1], -2.0f * float(i));
        EXPECT_EQ(d.vertexPositions[3 * j + 2], 3.0f);
        EXPECT_EQ(d.vertexNormalColors[4 * j + 0], i);
        EXPECT_EQ(d.vertexNormalColors[4 * j + 1], 0x7F);
        EXPECT_EQ(d.vertexNormalColors[4 * j + 2], 0x80);
        EXPECT_EQ(d.vertexNormalColors[4 * j + 3], 0xFF);
        // Despite its name, this array holds the RDRAM address each vertex was read from, not a
        // cache slot.
        EXPECT_EQ(d.vertexSlotIndices[j], VertexAddress + 16 * i);
        EXPECT_EQ(rsp().workloadVertexIndices[10 + j], j);
        // The plain format has no velocity, but zeros are still appended so that these arrays stay
        // parallel to the positions.
        EXPECT_EQ(d.vertexVelocities[3 * j], 0.0f);
        EXPECT_EQ(d.vertexTexcoordVelocities[2 * j], 0.0f);
    }

    // Three vertices take 3 * 3 position velocities and 3 * 2 texture-coordinate velocities.
    EXPECT_EQ(d.vertexVelocities.size(), 9u);
    EXPECT_EQ(d.vertexTexcoordVelocities.size(), 6u);
    EXPECT_EQ(d.vertexTexcoords.size(), 6u);
}

TEST_F(RSPVertexTest, WorldTransformIsRecordedOnceUntilTheMatricesChange) {
    const glm::mat4 model = glm::translate(Identity, glm::vec3(5.0f, -6.0f, 7.0f));
    storeFixed(memory, MatrixAddress + 64, model);
    rsp().setSegment(2, MatrixAddress);
    rsp().matrix(0x02000040, MtxLoad);

    // The count is taken rather than assumed, so the checks hold whatever was recorded earlier.
    const size_t before = drawData().worldTransforms.size();
    rsp().setVertex(VertexAddress, 4, 0);
    rsp().setVertex(VertexAddress, 4, 4);
    const DrawData& d = drawData();
    // Two loads under one matrix share a single transform; the second load finds nothing changed.
    ASSERT_EQ(d.worldTransforms.size(), before + 1);
    expectMatrixNear(d.worldTransforms.back(), model, 0.0f);
    // Both forms of the address are kept: 0x02000040 as the game gave it, and the physical address
    // it resolves to through segment 2.
    EXPECT_EQ(d.worldTransformSegmentedAddresses.back(), 0x02000040u);
    EXPECT_EQ(d.worldTransformPhysicalAddresses.back(), MatrixAddress + 64);
    // The start is the record index of the first vertex using the transform.
    EXPECT_EQ(d.worldTransformVertexStarts.back(), 0u);
    for (uint32_t v = 0; v < 8; v++) {
        EXPECT_EQ(d.vertexWorldIndices[v], before);
    }

    // The map leads from a physical matrix address to its transform's entry in the group index
    // array. One transform recorded means one entry here.
    const auto range = workload().transformAddressMap.equal_range(MatrixAddress + 64);
    ASSERT_EQ(std::distance(range.first, range.second), 1);
    EXPECT_EQ(range.first->second, uint32_t(d.worldTransformGroupIndices.size() - 1));

    // Multiplying by the same matrix changes the result but not the address, so the new transform
    // must be triggered by the matrix command and not by comparing addresses.
    rsp().matrix(0x02000040, MtxMul);
    rsp().setVertex(VertexAddress, 1, 8);
    EXPECT_EQ(d.worldTransforms.size(), before + 2);
    // Eight vertices came before, so the second transform starts at record 8.
    EXPECT_EQ(d.worldTransformVertexStarts.back(), 8u);
    expectMatrixNear(d.worldTransforms.back(), model * model, 0.0f);
}

TEST_F(RSPVertexTest, InsertedMergedMatrixGivesTheWorldThroughTheInverseProjection) {
    // The matrices are quantized so that glm works with the same values the RSP reads back from
    // memory.
    const glm::mat4 viewProj = quantized(glm::perspective(glm::radians(50.0f), 1.5f, 5.0f, 500.0f));
    const glm::mat4 model = quantized(
        glm::rotate(glm::translate(Identity, glm::vec3(1.0f, 2.0f, -40.0f)), 0.3f, glm::vec3(0.0f, 1.0f, 0.0f)));
    storeFixed(memory, MatrixAddress + 64, viewProj);
    storeFixed(memory, MatrixAddress + 128, quantized(viewProj * model));
    rsp().matrix(MatrixAddress + 64, MtxProjection | MtxLoad);
    rsp().setVertex(VertexAddress, 1, 0);

    // The inserted matrix is the finished product of view-projection and model, with no model
    // matrix of its own. The next load has to recover it as inverse(viewProj) * merged.
    rsp().forceMatrix(MatrixAddress + 128);
    rsp().setVertex(VertexAddress, 1, 1);
    // The load consumes the insertion, so the world is derived once; the inverse stays cached for
    // later use.
    EXPECT_FALSE(rsp().modelViewProjInserted);
    EXPECT_TRUE(rsp().invViewProjValid);
    // Rounding of the stored product is carried through the inverse, so an exact match cannot be
    // expected.
    expectMatrixNear(drawData().worldTransforms.back(), model, 2e-3f);
}

TEST_F(RSPVertexTest, ScreenPositionsFollowTheMergedMatrixAndViewport) {
    const glm::mat4 viewProj =
        quantized(glm::perspective(glm::radians(70.0f), 4.0f / 3.0f, 8.0f, 2000.0f) *
                  glm::lookAt(glm::vec3(0.0f, 30.0f, 90.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    const glm::mat4 model =
        quantized(glm::scale(glm::rotate(Identity, 0.7f, glm::vec3(0.0f, 0.0f, 1.0f)), glm::vec3(2.0f)));
    storeFixed(memory, MatrixAddress + 64, viewProj);
    storeFixed(memory, MatrixAddress + 128, model);
    rsp().matrix(MatrixAddress + 64, MtxProjection | MtxLoad);
    rsp().matrix(MatrixAddress + 128, MtxLoad);
    rsp().setVertex(VertexAddress, 16, 0);

    const DrawData& d = drawData();
    for (uint32_t i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        // Rebuilds vertex i of the fixture's array, at (i, -2i, 3), and transforms it with glm.
        const glm::vec4 clip = viewProj * model * glm::vec4(float(i), -2.0f * float(i), 3.0f, 1.0f);
        const interop::float4& t = d.vertexTransformedPositions[i];
        EXPECT_NEAR(t.x, clip.x, 1e-3f);
        EXPECT_NEAR(t.y, clip.y, 1e-3f);
        EXPECT_NEAR(t.z, clip.z, 1e-3f);
        EXPECT_NEAR(t.w, clip.w, 1e-3f);
        const interop::float4& s = d.vertexScreenPositions[i];
        // The viewport's 640 and 480 are quarter pixels, hence the factors 160 and 120.
        EXPECT_NEAR(s.x, clip.x / clip.w * 160.0f + 160.0f, 1e-3f);
        EXPECT_NEAR(s.y, -clip.y / clip.w * 120.0f + 120.0f, 1e-3f);
        EXPECT_NEAR(s.z, (clip.z / clip.w) * (511.0f / 1024.0f) + 511.0f / 1024.0f, 1e-5f);
    }
}

TEST_F(RSPVertexTest, ZeroClipWGivesNonFiniteScreenPositionsWithoutFailing) {
    // A zero matrix makes clip w zero for whatever vertex is loaded. The flag below must be
    // cleared too, or the load would rebuild the merged matrix from the identity matrices.
    rsp().modelViewProj = {};
    rsp().modelViewProjChanged = false;
    rsp().setVertex(VertexAddress, 1, 0);
    const interop::float4& s = drawData().vertexScreenPositions.back();
    // Dividing by zero yields infinity or NaN depending on the numerator, so the check asks just
    // for a non-finite value.
    EXPECT_FALSE(std::isfinite(s.x));
}

TEST_F(RSPVertexTest, LightsAreRecordedOnlyWithLightingOn) {
    memory.light(LightAddress + 0, 255, 0, 0, 127, 0, 0);
    memory.light(LightAddress + 16, 0, 255, 0, 0, 127, 0);
    memory.light(LightAddress + 32, 0, 0, 255, 0, 0, -128);
    memory.light(LightAddress + 48, 51, 102, 153, 0, 0, 0);
    // The ambient light's colour copy differs from its colour.
    memory.byte(LightAddress + 48 + 4, 255);
    // The copy now reads (255, 102, 0) against the colour (51, 102, 153), which lets the checks
    // tell which of the two fields each value came from.
    memory.byte(LightAddress + 48 + 6, 0);
    for (uint32_t i = 0; i < 4; i++) {
        rsp().setLight(i, LightAddress + 16 * i);
    }

    // Three directional lights, with the ambient light following them in slot 3.
    rsp().setLightCount(3);
    rsp().setVertex(VertexAddress, 2, 0);
    DrawData& d = drawData();
    // The lights are set, but with lighting off a load records none and the vertices get a count
    // of 0.
    EXPECT_TRUE(d.rspLights.empty());
    EXPECT_EQ(d.vertexLightIndices[0], 0);
    EXPECT_EQ(d.vertexLightCounts[0], 0);

    // The changes are cleared before and after the mode switch, so the Lights change found below
    // must come from the vertex loads themselves.
    state.drawing.drawStatus.clearChanges();
    rsp().setGeometryMode(Lighting);
    state.drawing.drawStatus.clearChanges();
    rsp().setVertex(VertexAddress, 2, 2);
    rsp().setVertex(VertexAddress, 2, 4);
    // Two loads share one set of four: three directional lights plus the ambient one.
    ASSERT_EQ(d.rspLights.size(), 4u);
    EXPECT_TRUE(state.drawing.drawStatus.isChanged(DrawAttribute::Lights));
    for (uint32_t v = 2; v < 6; v++) {
        EXPECT_EQ(d.vertexLightIndices[v], 0);
        EXPECT_EQ(d.vertexLightCounts[v], 4);
    }

    // Colours are scaled to 0..1, while directions keep their raw signed byte values, from -128 to
    // 127.
    EXPECT_EQ(d.rspLights[0].col, (interop::float3{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(d.rspLights[0].posDir, (interop::float3{127.0f, 0.0f, 0.0f}));
    EXPECT_EQ(d.rspLights[2].posDir, (interop::float3{0.0f, 0.0f, -128.0f}));
    EXPECT_EQ(d.rspLights[3].col, (interop::float3{0.2f, 0.4f, 0.6f}));
    EXPECT_EQ(d.rspLights[3].colc, (interop::float3{1.0f, 0.4f, 0.0f}));
    EXPECT_EQ(d.rspLights[1].kc, 0u);

    // A new light set is recorded after the lights change.
    rsp().setLightColor(0, 0x00FF00FF);
    rsp().setVertex(VertexAddress, 1, 6);
    // One changed colour appends the whole set again. Vertices recorded earlier still point at
    // index 0 and keep the old colours, while the new vertex points at 4.
    ASSERT_EQ(d.rspLights.size(), 8u);
    EXPECT_EQ(d.vertexLightIndices.back(), 4);
    EXPECT_EQ(d.rspLights[4].col, (interop::float3{0.0f, 1.0f, 0.0f}));
}

TEST_F(RSPVertexTest, LightDirectionsAreTurnedByTheGameViewProjection) {
    const glm::mat4 view = glm::rotate(Identity, 0.9f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
    storeFloat(memory, FloatAddress, view);
    rsp().setViewMatrixFloat(FloatAddress);
    memory.light(LightAddress, 10, 20, 30, 100, -50, 25);
    memory.light(LightAddress + 16, 0, 0, 0, 0, 0, 0);
    rsp().setLight(0, LightAddress);
    rsp().setLight(1, LightAddress + 16);
    rsp().setLightCount(1);
    rsp().setGeometryMode(Lighting);
    rsp().setVertex(VertexAddress, 1, 0);

    // The view is a pure rotation, so its upper 3x3 part is enough. The direction is turned
    // without being normalized and keeps its length.
    const glm::vec3 expected = glm::mat3(view) * glm::vec3(100.0f, -50.0f, 25.0f);
    const interop::float3& direction = drawData().rspLights[0].posDir;
    EXPECT_NEAR(direction.x, expected.x, 1e-4f);
    EXPECT_NEAR(direction.y, expected.y, 1e-4f);
    EXPECT_NEAR(direction.z, expected.z, 1e-4f);
}

TEST_F(RSPVertexTest, PointLightsNeedTheMicrocodeAndTheModeBit) {
    struct Case {
        const char* label;
        bool microcode;
        uint32_t mode;
        bool point;
    };

    const Case cases[] = {
        {"point-lighting microcode and mode bit", true, Lighting | PointLighting, true},
        {"mode bit without the microcode", false, Lighting | PointLighting, false},
        {"microcode without the mode bit", true, Lighting, false},
    };

    // The flag is switched on a copy, so the GBI shared by the fixture stays unchanged.
    GBI pointGBI = gbi;
    interpreter.currentGBI = &pointGBI;
    // Read as a point light, the position is (-300, 400, 1000). Read as a directional light, the
    // same bytes give something else: -300 is 0xFED4 and 400 is 0x0190, so bytes 8 to 10 are -2,
    // -44 and 1.
    memory.pointLight(LightAddress, 200, 100, 50, 3, 7, 14, -300, 400, 1000);
    memory.light(LightAddress + 16, 0, 0, 0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pointGBI.flags.pointLighting = c.microcode;
        // Setting the lights again in each case makes the load append a fresh set, which is the
        // one examined below.
        rsp().setLight(0, LightAddress);
        rsp().setLight(1, LightAddress + 16);
        rsp().setLightCount(1);
        // Setting a mode adds bits to those already on, so the point-lighting bit of an earlier
        // case has to be cleared first.
        rsp().clearGeometryMode(0xFFFFFFFF);
        rsp().setGeometryMode(c.mode);
        rsp().setVertex(VertexAddress, 1, 0);
        // Each set ends with the ambient light, so the light under test is the last but one.
        const interop::RSPLight& light = drawData().rspLights[drawData().rspLights.size() - 2];
        if (c.point) {
            EXPECT_EQ(light.posDir, (interop::float3{-300.0f, 400.0f, 1000.0f}));
            EXPECT_EQ(light.kc, 3u);
            EXPECT_EQ(light.kl, 7u);
            EXPECT_EQ(light.kq, 14u);
        } else {
            // Bytes 8 to 10 taken as a direction: the high and low byte of
            // x and the high byte of y.
            EXPECT_EQ(light.posDir,
                      (interop::float3{float(int8_t(-300 >> 8)), float(int8_t(-300 & 0xFF)), float(400 >> 8)}));
            // A directional light has no attenuation, so kc stays 0 even though the stored light
            // carries a 3.
            EXPECT_EQ(light.kc, 0u);
        }
    }
}

TEST_F(RSPVertexTest, FogIsRecordedOncePerChange) {
    rsp().setFog(0x0500, -0x0400);
    rsp().setVertex(VertexAddress, 1, 0);
    // Fog factors alone record nothing; the load needs the fog mode as well.
    EXPECT_TRUE(drawData().rspFogs.empty());
    EXPECT_EQ(drawData().vertexFogIndices[0], 0);

    rsp().setGeometryMode(Fog);
    rsp().setVertex(VertexAddress, 1, 1);
    rsp().setVertex(VertexAddress, 1, 2);
    ASSERT_EQ(drawData().rspFogs.size(), 1u);
    EXPECT_EQ(drawData().rspFogs[0].mul, 1280.0f);
    EXPECT_EQ(drawData().rspFogs[0].offset, -1024.0f);
    // Fog indices count from one, with 0 meaning no fog. Both vertices share the first entry.
    EXPECT_EQ(drawData().vertexFogIndices[1], 1);
    EXPECT_EQ(drawData().vertexFogIndices[2], 1);

    // New factors add a second entry at the next load, so its vertex gets index 2.
    rsp().setFog(1, 2);
    rsp().setVertex(VertexAddress, 1, 3);
    EXPECT_EQ(drawData().vertexFogIndices[3], 2);
}

TEST_F(RSPVertexTest, TextureCoordinatesAreScaledOrGenerated) {
    // s = -3.5 and t = 10.25 texels in 10.5; scales 0.5 and 0.75 in 0.16.
    memory.vertex(VertexAddress + 16 * 60, 0, 0, 0, int16_t(-3.5 * 32), int16_t(10.25 * 32), 0, 0, 0, 0);
    // 0x8000 / 65536 is 0.5 and 0xC000 / 65536 is 0.75, so the results are -1.75 and 7.6875.
    rsp().setTexture(0, 0, 1, 0x8000, 0xC000);
    rsp().setVertex(VertexAddress + 16 * 60, 1, 0);
    // The texel coordinate times the scale.
    EXPECT_EQ(drawData().vertexTexcoords[0], -3.5f * 0.5f);
    EXPECT_EQ(drawData().vertexTexcoords[1], 10.25f * 0.75f);

    // Generation needs lighting too; then the coordinates are the scales.
    rsp().setGeometryMode(TextureGen);
    rsp().setVertex(VertexAddress + 16 * 60, 1, 1);
    // Without lighting the coordinates are still scaled, and a look-at index of 0 says that
    // nothing is generated.
    EXPECT_EQ(drawData().vertexTexcoords[2], -3.5f * 0.5f);
    EXPECT_EQ(drawData().vertexLookAtIndices[1], 0);

    memory.light(LightAddress, 0, 0, 0, 0, 0, 0);
    rsp().setLight(0, LightAddress);
    rsp().setLookAtVectors({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    // TextureGen is still on from above; this call adds lighting and the linear variant to it.
    rsp().setGeometryMode(Lighting | TextureGenLinear);
    rsp().setVertex(VertexAddress + 16 * 60, 1, 2);
    rsp().setVertex(VertexAddress + 16 * 60, 1, 3);
    // With generation on, the vertex's own s and t are dropped and the raw scales are stored in
    // their place.
    EXPECT_EQ(drawData().vertexTexcoords[4], float(0x8000));
    EXPECT_EQ(drawData().vertexTexcoords[5], float(0xC000));
    ASSERT_EQ(drawData().rspLookAts.size(), 1u);
    EXPECT_EQ(drawData().rspLookAts[0].x, (interop::float3{1.0f, 0.0f, 0.0f}));
    // Bit 0 marks generation, bit 1 the linear variant, and the entry's index starts at bit 2.
    // Entry 0 with both bits gives 3.
    EXPECT_EQ(drawData().vertexLookAtIndices[2], 1 | 2);

    rsp().setLookAtVectors({0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f});
    rsp().clearGeometryMode(TextureGenLinear);
    rsp().setVertex(VertexAddress + 16 * 60, 1, 4);
    // The changed vectors made a second entry and linear is off, so entry 1 gives 1 | 4 = 5.
    EXPECT_EQ(drawData().vertexLookAtIndices[4], 1 | (1 << 2));
}

TEST_F(RSPVertexTest, VBVerticesTakeTheirColourFromTheColourTable) {
    constexpr uint32_t VBAddress = 0x6004;
    constexpr uint32_t ColorTable = 0x7000;
    // Twelve-byte vertices: x, y, z, a pad byte, the colour offset, s, t.
    const int16_t positions[2][3] = {{11, -12, 13}, {-21, 22, -23}};
    // The offsets run against the order of the vertices, so colours taken in sequence would come
    // out swapped.
    const uint8_t offsets[2] = {5, 0};
    for (uint32_t j = 0; j < 2; j++) {
        const uint32_t a = VBAddress + 12 * j;
        memory.half(a + 0, uint16_t(positions[j][0]));
        memory.half(a + 2, uint16_t(positions[j][1]));
        memory.half(a + 4, uint16_t(positions[j][2]));
        // A recognisable pad value: reading it as the colour offset would point past the nine
        // bytes of the table.
        memory.byte(a + 6, 0xEE);
        memory.byte(a + 7, offsets[j]);
        memory.half(a + 8, 32);
        memory.half(a + 10, 64);
    }

    // Offsets count bytes, not colours: offset 5 starts at 0x10, in the middle of what would be
    // the second four-byte entry.
    const uint8_t colors[9] = {1, 2, 3, 4, 0, 0x10, 0x20, 0x30, 0x40};
    for (uint32_t k = 0; k < 9; k++) {
        memory.byte(ColorTable + k, colors[k]);
    }

    // The table's address has to be known before the load, which resolves the colours.
    rsp().setVertexColorVB(ColorTable);
    rsp().setVertexVB(VBAddress, 2, 0);
    const DrawData& d = drawData();
    ASSERT_EQ(vertexCount(), 2u);
    EXPECT_EQ(d.vertexPositions[3], -21.0f);
    EXPECT_EQ(d.vertexPositions[5], -23.0f);
    EXPECT_EQ(std::vector<uint8_t>(d.vertexNormalColors.begin(), d.vertexNormalColors.begin() + 4),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(std::vector<uint8_t>(d.vertexNormalColors.begin() + 4, d.vertexNormalColors.end()),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    // The recorded source addresses advance by 12 bytes in this format, not by 16.
    EXPECT_EQ(d.vertexSlotIndices[1], VBAddress + 12);
}

TEST_F(RSPVertexTest, ExtendedVerticesCarryTheirVelocity) {
    constexpr uint32_t ExAddress = 0x9000;
    // Each entry takes 24 bytes: an ordinary 16-byte vertex followed by its previous position as
    // three 16-bit values.
    for (uint32_t j = 0; j < 2; j++) {
        const uint32_t a = ExAddress + 24 * j;
        memory.vertex(a, int16_t(100 + j), 200, -300, 0, 0, 9, 8, 7, 6);
        memory.half(a + 16, uint16_t(int16_t(90 + 2 * j)));
        memory.half(a + 18, uint16_t(int16_t(205)));
        memory.half(a + 20, uint16_t(int16_t(-300)));
    }

    rsp().setVertexEXV1(ExAddress, 2, 7);
    const DrawData& d = drawData();
    // Velocity is the current minus the previous position. The first vertex gives 100 - 90 = 10
    // and 200 - 205 = -5, the second 101 - 92 = 9.
    EXPECT_EQ(d.vertexVelocities, (std::vector<float>{10.0f, -5.0f, 0.0f, 9.0f, -5.0f, 0.0f}));
    // The format holds no previous texture coordinates, so their velocities stay zero.
    EXPECT_EQ(d.vertexTexcoordVelocities, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(d.vertexPositions[3], 101.0f);
    EXPECT_EQ(d.vertexNormalColors[4], 9);
    EXPECT_EQ(d.vertexSlotIndices[1], ExAddress + 24);
}

TEST_F(RSPVertexTest, ExtendedSegmentsOverwritePositionsAndVelocities) {
    // Float positions and velocities mirroring the vertex array entry by
    // entry; the load starts at the array's third vertex.
    for (uint32_t k = 0; k < 8; k++) {
        memory.f32(FloatAddress + 12 * k + 0, 0.5f + float(k));
        memory.f32(FloatAddress + 12 * k + 4, -1.25f * float(k));
        memory.f32(FloatAddress + 12 * k + 8, 1000.0f);
        memory.f32(FloatAddress + 0x1000 + 12 * k + 0, 0.25f * float(k));
        memory.f32(FloatAddress + 0x1000 + 12 * k + 4, 0.0f);
        memory.f32(FloatAddress + 0x1000 + 12 * k + 8, -2.0f);
    }

    // Index 0 replaces positions and index 1 velocities. The last address names the start of the
    // vertex array being mirrored, from which the entry number of a load is worked out.
    rsp().setVertexSegmentV1(true, 0, FloatAddress, VertexAddress);
    rsp().setVertexSegmentV1(true, 1, FloatAddress + 0x1000, VertexAddress);
    // The load starts 32 bytes into the array, which is entry 2 of the vertices and byte 24 of the
    // float data.
    rsp().setVertex(VertexAddress + 16 * 2, 3, 0);
    const DrawData& d = drawData();
    // Entry 2 gives x = 0.5 + 2 = 2.5 and y = -1.25 * 2 = -2.5; the vertex array itself would have
    // given (2, -4, 3).
    EXPECT_EQ(d.vertexPositions,
              (std::vector<float>{2.5f, -2.5f, 1000.0f, 3.5f, -3.75f, 1000.0f, 4.5f, -5.0f, 1000.0f}));
    EXPECT_EQ(d.vertexVelocities, (std::vector<float>{0.5f, 0.0f, -2.0f, 0.75f, 0.0f, -2.0f, 1.0f, 0.0f, -2.0f}));
    // The screen position comes from the overwritten position.
    EXPECT_EQ(d.vertexTransformedPositions[0].x, 2.5f);

    // Indices 0 and 1 are valid, so 2 is the first to fail.
    expectFailure([&] { rsp().setVertexSegmentV1(true, 2, FloatAddress, VertexAddress); },
                  "extended vertex segment index exceeds the RSP vertex segments");
    // The address lies one vertex before the mirrored array, so there is no float entry for it.
    expectFailure([&] { rsp().setVertex(VertexAddress - 16, 1, 0); }, "invalid extended vertex segment range");
}

TEST_F(RSPVertexTest, GameViewMatrixOpensANewProjectionAtTheNextLoad) {
    rsp().setVertex(VertexAddress, 1, 0);
    const int32_t first = rsp().currentProjectionIndex;
    const size_t transforms = drawData().viewProjTransforms.size();
    // Nothing changed since the last load, so the open projection and its transform are used
    // again.
    rsp().setVertex(VertexAddress, 1, 1);
    EXPECT_EQ(rsp().currentProjectionIndex, first);
    EXPECT_EQ(drawData().viewProjTransforms.size(), transforms);

    const glm::mat4 view = glm::translate(Identity, glm::vec3(0.0f, 0.0f, -50.0f));
    storeFloat(memory, FloatAddress, view);
    // None of the game's own matrices change here; the view matrix alone has to open a new
    // projection.
    rsp().setViewMatrixFloat(FloatAddress);
    rsp().setVertex(VertexAddress, 1, 2);
    EXPECT_EQ(rsp().currentProjectionIndex, first + 1);
    ASSERT_EQ(drawData().viewProjTransforms.size(), transforms + 1);

    // The recorded world and view-projection transforms still compose to
    // the game's model-view x view-projection (both identity here).
    const glm::mat4 world = toGlm(drawData().worldTransforms.back());
    const glm::mat4 viewProj = toGlm(drawData().viewProjTransforms.back());
    // The view part moves out of the view-projection and into the world: the world becomes view *
    // identity, and the recorded view transform its inverse, so the product is still the identity.
    expectMatrixNear(drawData().worldTransforms.back(), view, 1e-6f);
    expectMatrixNear(fromGlm(viewProj * world), Identity, 1e-5f);
    expectMatrixNear(drawData().viewTransforms.back(), glm::inverse(view), 1e-5f);
}

TEST_F(RSPVertexTest, ProjectionRecordsTheViewportClipRatiosAndGroup) {
    rsp().setClipRatioAll(2);
    rsp().setViewport(ViewportAddress, 256, 0, 0);
    // The third argument assigns the group to the projection; the edit test below passes false
    // there to reach the model-view transforms instead.
    rsp().matrixId(0x1234, true, true, true, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, false, false);
    rsp().setVertex(VertexAddress, 1, 0);
    const DrawData& d = drawData();
    EXPECT_EQ(rsp().transformsIndex, d.viewProjTransforms.size() - 1);
    EXPECT_EQ(d.viewportOrigins.back(), 256);
    // One ratio fills all four sides, with the last two negated.
    EXPECT_EQ(std::vector<int16_t>(d.viewportClipRatios.end() - 4, d.viewportClipRatios.end()),
              (std::vector<int16_t>{2, 2, -2, -2}));
    EXPECT_EQ(d.transformGroups[d.viewProjTransformGroupIndices.back()].id, 0x1234u);
    EXPECT_EQ(d.vertexViewProjIndices[0], rsp().transformsIndex);
    EXPECT_EQ(pair().projectionCount, 1u);
    EXPECT_EQ(pair().projections[0].transformIndex, rsp().transformsIndex);
    // An identity projection leaves w at 1 for each vertex, so it is classed as orthographic.
    EXPECT_EQ(pair().projections[0].type, Projection::Type::Orthographic);
}

TEST_F(RSPVertexTest, EditByAddressChangesOnlyEditableGroupsOfThatAddress) {
    // Pushes a model-view group that decomposes, with its modes at 2. A later edit to 0 or 1 is
    // then visible.
    const auto group = [&](uint32_t id, uint8_t editable) {
        rsp().matrixId(id, true, false, true, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, editable, false, false);
    };

    storeFixed(memory, MatrixAddress + 64, Identity);
    storeFixed(memory, MatrixAddress + 128, Identity);
    // Groups 1 and 2 use the same matrix address but differ in being editable; group 3 is editable
    // but uses another address. An edit of the first address must therefore reach group 1 alone.
    group(1, 1);
    rsp().matrix(MatrixAddress + 64, MtxLoad);
    rsp().setVertex(VertexAddress, 1, 0);
    group(2, 0);
    rsp().matrix(MatrixAddress + 64, MtxLoad);
    rsp().setVertex(VertexAddress, 1, 1);
    group(3, 1);
    rsp().matrix(MatrixAddress + 128, MtxLoad);
    rsp().setVertex(VertexAddress, 1, 2);

    // With the last two flags set, the first argument is a matrix address to look up and not an
    // id, and the groups found are changed in place.
    rsp().matrixId(MatrixAddress + 64, false, false, false, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, true, true);
    const DrawData& d = drawData();
    const auto groupById = [&](uint32_t id) {
        for (const TransformGroup& g : d.transformGroups) {
            if (g.id == id) {
                return g;
            }
        }

        return TransformGroup{};
    };

    const TransformGroup edited = groupById(1);
    EXPECT_FALSE(edited.decompose);
    EXPECT_EQ(edited.positionMode, 0);
    EXPECT_EQ(edited.rotationMode, 1);
    EXPECT_EQ(edited.orderingMode, 1);
    // The edit also overwrites the editable value, here with 0.
    EXPECT_EQ(edited.editable, 0);
    EXPECT_TRUE(groupById(2).decompose);
    EXPECT_EQ(groupById(2).positionMode, 2);
    EXPECT_TRUE(groupById(3).decompose);
    EXPECT_EQ(groupById(3).editable, 1);
}

TEST_F(RSPVertexTest, ModifyVertexRecordsScreenChangesAndCopiesUsedVertices) {
    rsp().setVertex(VertexAddress, 3, 0);
    DrawData& d = drawData();

    // Place 0x10 replaces the four colour bytes, from the highest byte of the word to the lowest.
    rsp().modifyVertex(1, 0x10, 0x11223344);
    EXPECT_EQ(std::vector<uint8_t>(d.vertexNormalColors.begin() + 4, d.vertexNormalColors.begin() + 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    // Place 0x14 packs s and t as signed halves in 1/32 texels: -64 / 32 = -2 and 48 / 32 = 1.5.
    rsp().modifyVertex(1, 0x14, (uint32_t(uint16_t(int16_t(-64))) << 16) | 48);
    EXPECT_EQ(d.vertexTexcoords[2], -2.0f);
    EXPECT_EQ(d.vertexTexcoords[3], 1.5f);

    // The same record takes the second value.
    rsp().modifyVertex(1, 0x18, (uint32_t(40) << 16) | 80);
    rsp().modifyVertex(1, 0x18, (uint32_t(uint16_t(int16_t(-8))) << 16) | 12);
    // Records are pairs of key and value. The key is twice the vertex index for x and y, plus one
    // for depth, so vertex 1 gives key 2 here and 3 for depth.
    EXPECT_EQ(d.modifyPositions, (std::vector<uint32_t>{1 * 2, (uint32_t(uint16_t(int16_t(-8))) << 16) | 12}));
    // Place 0x18 packs signed screen coordinates in quarter pixels: -8 / 4 = -2 and 12 / 4 = 3.
    EXPECT_EQ(d.vertexScreenPositions[1].x, -2.0f);
    EXPECT_EQ(d.vertexScreenPositions[1].y, 3.0f);

    rsp().modifyVertex(1, 0x1C, 0x00018000);
    // Depth is 16.16 fixed point, so 0x00018000 is 1.5.
    EXPECT_EQ(d.vertexScreenPositions[1].z, 1.5f);
    EXPECT_EQ(d.modifyPositions.size(), 4u);

    // Once a triangle used the slot, the change goes to a copy that keeps
    // the slot's records; a second change before another triangle does not
    // copy again.
    rsp().drawIndexedTri(0, 1, 2);
    rsp().modifyVertex(1, 0x1C, 0x00020000);
    ASSERT_EQ(vertexCount(), 4u);
    EXPECT_EQ(rsp().workloadVertexIndices[1], 3u);
    // The drawn triangle refers to record 1, whose depth must stay as it was when drawn.
    EXPECT_EQ(d.vertexScreenPositions[1].z, 1.5f);
    EXPECT_EQ(d.vertexScreenPositions[3].z, 2.0f);
    EXPECT_EQ(d.vertexScreenPositions[3].x, -2.0f);
    EXPECT_EQ(d.vertexNormalColors[12], 0x11);
    // The copy, vertex 3, repeats both screen records under its own keys 6 and 7, and just its
    // depth takes the new value.
    EXPECT_EQ(d.modifyPositions,
              (std::vector<uint32_t>{2, (uint32_t(uint16_t(int16_t(-8))) << 16) | 12, 3, 0x00018000, 6,
                                     (uint32_t(uint16_t(int16_t(-8))) << 16) | 12, 7, 0x00020000}));
    rsp().modifyVertex(1, 0x10, 0);
    EXPECT_EQ(vertexCount(), 4u);

    // Other places change nothing; a slot beyond the cache is ignored.
    rsp().modifyVertex(1, 0x08, 0xFFFFFFFF);
    // Unlike a triangle or a branch, this command lets a slot outside the cache pass without
    // failing.
    rsp().modifyVertex(300, 0x18, 0);
    EXPECT_EQ(d.modifyPositions.size(), 8u);
}

TEST_F(RSPVertexTest, ModifyVertexOfAnEarlierWorkloadFails) {
    rsp().setVertex(VertexAddress, 3, 0);
    rsp().modifyVertex(2, 0x18, 0x00100010);
    // One pair is recorded for slot 2 before the workload changes, so there is something to
    // forget.
    ASSERT_EQ(drawData().modifyPositions.size(), 2u);

    workload().begin(2);
    expectFailure([&] { rsp().modifyVertex(2, 0x18, 0); }, "modify vertex refers to an unloaded workload vertex");

    // Records of the earlier workload are forgotten.
    rsp().setVertex(VertexAddress, 3, 0);
    rsp().modifyVertex(2, 0x18, 0x00200020);
    // Vertex 2 gives key 4 again, but in a fresh pair at the start of the list. A remembered
    // position from the earlier workload would point into a list that has since been emptied.
    EXPECT_EQ(drawData().modifyPositions, (std::vector<uint32_t>{4, 0x00200020}));
}

} // namespace
} // namespace XELU::testing
