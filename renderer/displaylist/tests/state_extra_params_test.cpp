// Extra shading parameters of the draw calls: the defaults by depth mode,
// material preset overrides in order, the lights a material places around a
// call, and the estimated sun of perspective projections.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "display_list_fixture.hpp"

namespace XELU::testing {
namespace {

constexpr uint32_t DepthCompare = 1u << 4;
constexpr uint32_t DepthUpdate = 1u << 5;
// The depth mode is a two-bit field and decal is its value 3, so both bits must be compared. A
// mode of 1 shares bit 10 without being decal, which one row of the defaults test covers.
constexpr uint32_t DecalMode = 3u << 10;

class ExtraParamsTest : public DisplayListTest {
protected:
    DrawData& data() { return workload().drawData; }

    // Appends a call to the last projection if that has the wanted type, and otherwise opens a new
    // projection first. Calls of one type added in a row therefore share a projection, and their
    // order is the order of the extra parameter records.
    GameCall& addCall(Projection::Type type, uint32_t otherModeL) {
        // The order of the tests matters: pair() needs an existing pair, and projectionCount - 1
        // would wrap around to a huge unsigned index if the count were 0.
        if ((workload().fbPairCount == 0) || (pair().projectionCount == 0) ||
            (pair().projections[pair().projectionCount - 1].type != type)) {
            if (workload().fbPairCount == 0) {
                workload().addFramebufferPair(0x10000, 0, 2, 320, 0x8000);
            }
            pair().changeProjection(0, type);
        }

        GameCall call;
        call.drawCall.otherModeL = otherModeL;
        pair().addGameCall(call);
        // Returns the call as stored in the projection, not the local one, so that a test can edit
        // what the state will read. The tests that keep this reference add no further call.
        Projection& projection = pair().projections[pair().projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1];
    }
};

TEST_F(ExtraParamsTest, DefaultsFollowTheDepthMode) {
    // What the rows expect: a call that compares or updates depth, or is a decal, takes light from
    // every group and none from itself. A call with neither lights itself fully and takes no
    // group. The 0.02 bias belongs to decals alone.
    struct Case {
        const char* label;
        uint32_t otherModeL;
        float bias;
        float selfLight;
        uint32_t groups;
    };

    const std::vector<Case> cases = {
        {"depth compare and update", DepthCompare | DepthUpdate, 0.0f, 0.0f, 0xFFFFFFFF},
        {"depth update only", DepthUpdate, 0.0f, 0.0f, 0xFFFFFFFF},
        {"decal without depth", DecalMode, 0.02f, 0.0f, 0xFFFFFFFF},
        {"no depth", 0, 0.0f, 1.0f, 0},
        {"other depth mode, no depth", 1u << 10, 0.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        // All rows use the same projection type, so they land in projection 0 and row i becomes
        // record i.
        addCall(Projection::Type::Perspective, c.otherModeL);
    }

    state.setupExtraParams(workload());
    ASSERT_EQ(data().extraParams.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].label);
        const interop::ExtraParams& e = data().extraParams[i];
        // Compared exactly: the defaults are plain constants that are stored, not computed, so no
        // rounding comes in.
        EXPECT_EQ(e.depthOrderBias, cases[i].bias);
        EXPECT_EQ(e.depthDecalBias, cases[i].bias);
        EXPECT_EQ(e.selfLight, (interop::float3{cases[i].selfLight, cases[i].selfLight, cases[i].selfLight}));
        EXPECT_EQ(e.lightGroupMaskBits, cases[i].groups);
        EXPECT_EQ(e.rspLightDiffuseMix, 0.0f);
        EXPECT_EQ(e.reservedParam, 0u);
        EXPECT_EQ(e.ignoreNormalFactor, 0.0f);
        EXPECT_EQ(e.uvDetailScale, 1.0f);
        EXPECT_EQ(e.reflectionFactor, 0.0f);
        EXPECT_EQ(e.reflectionFresnelFactor, 1.0f);
        EXPECT_EQ(e.roughnessFactor, 0.0f);
        EXPECT_EQ(e.refractionFactor, 0.0f);
        EXPECT_EQ(e.shadowCatcherFactor, 0.0f);
        EXPECT_EQ(e.specularColor, (interop::float3{0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(e.specularExponent, 5.0f);
        EXPECT_EQ(e.solidAlphaMultiplier, 1.0f);
        EXPECT_EQ(e.shadowAlphaMultiplier, 1.0f);
        EXPECT_EQ(e.shadowRayBias, 1.0f);
        EXPECT_EQ(e.diffuseColorMix, (interop::float4{0.0f, 0.0f, 0.0f, 0.0f}));
    }

    // No preset matched: no light, and the call's own record holds the same.
    EXPECT_TRUE(workload().pointLights.empty());
    // Call 2 is the decal row, the one whose bias is not zero, so a record left at zero would be
    // noticed.
    EXPECT_EQ(pair().projections[0].gameCalls[2].drawCall.extraParams.depthOrderBias, 0.02f);

    // The diffuse mix when the state enables it.
    state.lighting.rspLightDiffuseMixEnabled = true;
    // Asks for the defaults directly. The same field was 0 in every row above, while the switch
    // was off.
    EXPECT_EQ(state.defaultExtraParams(0).rspLightDiffuseMix, 1.0f);
}

TEST_F(ExtraParamsTest, MaterialsOverrideTheFieldsTheyEnableInOrder) {
    GameCall& call = addCall(Projection::Type::Perspective, DepthCompare);
    // The call has not been through setupExtraParams, so it gets its defaults here. They serve as
    // the baseline for each bit below.
    call.drawCall.extraParams = state.defaultExtraParams(DepthCompare);

    // Every field of the material differs from the defaults.
    PresetMaterial all;
    // A reference into the material, so later changes through m, such as the enabled bits, are
    // seen by applyMaterialPreset. Each component must differ from its default, or the count of
    // changed words below would come out too low.
    interop::ExtraParams& m = all.description;
    m.rspLightDiffuseMix = 0.25f;
    // No bit enables this field. It differs from the default so that copying it by mistake would
    // raise the count of changed words.
    m.reservedParam = 9;
    m.ignoreNormalFactor = 0.5f;
    m.uvDetailScale = 2.0f;
    m.reflectionFactor = 0.3f;
    m.reflectionFresnelFactor = 0.4f;
    m.roughnessFactor = 0.6f;
    m.refractionFactor = 0.7f;
    m.shadowCatcherFactor = 0.8f;
    m.specularColor = {1.0f, 2.0f, 3.0f};
    m.specularExponent = 9.0f;
    m.solidAlphaMultiplier = 0.1f;
    m.shadowAlphaMultiplier = 0.2f;
    m.depthOrderBias = 0.05f;
    m.depthDecalBias = 0.06f;
    m.shadowRayBias = 3.0f;
    m.selfLight = {0.7f, 0.8f, 0.9f};
    m.lightGroupMaskBits = 5;
    m.diffuseColorMix = {0.1f, 0.2f, 0.3f, 0.4f};
    all.interpolationEnabled = false;

    // One bit at a time: exactly the named field changes (bit 12 none).
    struct Bit {
        uint32_t bit;
        std::function<bool(const interop::ExtraParams&)> changed;
    };
    // A copy, because the call's own record is overwritten on every pass.
    const interop::ExtraParams defaults = call.drawCall.extraParams;
    const std::vector<Bit> bits = {
        {0, [&](const interop::ExtraParams& e) { return e.ignoreNormalFactor == m.ignoreNormalFactor; }},
        {1, [&](const interop::ExtraParams& e) { return e.uvDetailScale == m.uvDetailScale; }},
        {2, [&](const interop::ExtraParams& e) { return e.reflectionFactor == m.reflectionFactor; }},
        {3, [&](const interop::ExtraParams& e) { return e.reflectionFresnelFactor == m.reflectionFresnelFactor; }},
        {4, [&](const interop::ExtraParams& e) { return e.roughnessFactor == m.roughnessFactor; }},
        {5, [&](const interop::ExtraParams& e) { return e.refractionFactor == m.refractionFactor; }},
        {6, [&](const interop::ExtraParams& e) { return e.shadowCatcherFactor == m.shadowCatcherFactor; }},
        {7, [&](const interop::ExtraParams& e) { return e.specularColor == m.specularColor; }},
        {8, [&](const interop::ExtraParams& e) { return e.specularExponent == m.specularExponent; }},
        {9, [&](const interop::ExtraParams& e) { return e.solidAlphaMultiplier == m.solidAlphaMultiplier; }},
        {10, [&](const interop::ExtraParams& e) { return e.shadowAlphaMultiplier == m.shadowAlphaMultiplier; }},
        {11, [&](const interop::ExtraParams& e) { return e.depthOrderBias == m.depthOrderBias; }},
        {12, [&](const interop::ExtraParams&) { return true; }},
        {13, [&](const interop::ExtraParams& e) { return e.shadowRayBias == m.shadowRayBias; }},
        {14, [&](const interop::ExtraParams& e) { return e.selfLight == m.selfLight; }},
        {15, [&](const interop::ExtraParams& e) { return e.lightGroupMaskBits == m.lightGroupMaskBits; }},
        {16, [&](const interop::ExtraParams& e) { return e.diffuseColorMix == m.diffuseColorMix; }},
        {17, [&](const interop::ExtraParams& e) { return e.rspLightDiffuseMix == m.rspLightDiffuseMix; }},
        {18, [&](const interop::ExtraParams& e) { return e.depthDecalBias == m.depthDecalBias; }},
    };
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.bit);
        // Back to the defaults before each bit; otherwise the fields taken by earlier bits would
        // be counted again.
        call.drawCall.extraParams = defaults;
        m.enabledAttributes = 1u << b.bit;
        state.applyMaterialPreset(workload(), call, all);
        const interop::ExtraParams& e = call.drawCall.extraParams;
        EXPECT_TRUE(b.changed(e));
        size_t differing = 0;
        // Compares the record in 4-byte words, which works because its members are built from
        // 4-byte values. It finds changes in fields that the bit's own check does not look at.
        for (size_t offset = 0; offset < sizeof(e); offset += 4) {
            differing += std::memcmp(reinterpret_cast<const char*>(&e) + offset,
                                     reinterpret_cast<const char*>(&defaults) + offset, 4) != 0;
        }
        // Bits 7 and 14 copy three floats, bit 16 copies four, bit 12 copies nothing and the rest
        // copy one value. Bit 12 expecting 0 also shows that the enabled mask itself is not copied
        // into the call.
        const size_t width = ((b.bit == 7) || (b.bit == 14)) ? 3 : (b.bit == 16) ? 4 : (b.bit == 12) ? 0 : 1;
        EXPECT_EQ(differing, width);
        EXPECT_FALSE(call.interpolationEnabled) << "taken unconditionally";
    }

    // Two materials that both enable uvDetailScale: the later one wins.
    PresetMaterial second;
    second.description.enabledAttributes = 1u << 1;
    second.description.uvDetailScale = 4.0f;
    second.interpolationEnabled = true;
    // Both materials now enable only bit 1, so the scale goes from the default to 2 and then to 4.
    // What the last pass of the loop left in the other fields does not matter here.
    m.enabledAttributes = 1u << 1;
    state.applyMaterialPreset(workload(), call, all);
    state.applyMaterialPreset(workload(), call, second);
    EXPECT_EQ(call.drawCall.extraParams.uvDetailScale, 4.0f);
    // The first material turned interpolation off and the second turned it on again, so this flag
    // follows the later material too, though no bit guards it.
    EXPECT_TRUE(call.interpolationEnabled);
    EXPECT_TRUE(workload().pointLights.empty()) << "no light preset named";
}

TEST_F(ExtraParamsTest, MaterialLightsArePlacedAroundTheCall) {
    data().worldTransforms.assign(3, interop::float4x4::identity());
    // Only matrix 2 moves anything: row 3 holds its translation. Matrices 0 and 1 stay identity,
    // so picking the wrong one would leave the light near the origin.
    data().worldTransforms[2][3] = {10.0f, 20.0f, 30.0f, 1.0f};
    GameCall& call = addCall(Projection::Type::Perspective, DepthCompare);
    // Selects the matrix that places the lights.
    call.drawCall.maxWorldIndex = 2;
    call.drawCall.rdpParams.primColor = {0.5f, 1.0f, 0.25f, 0.5f};
    call.drawCall.rdpParams.envColor = {1.0f, 0.5f, 1.0f, 0.25f};

    interop::PointLight lamp;
    lamp.position = {1.0f, 2.0f, 3.0f};
    lamp.diffuseColor = {1.0f, 1.0f, 1.0f};
    lamp.specularColor = {0.5f, 0.5f, 0.5f};
    lamp.attenuationRadius = 100.0f;
    PresetLights lights;
    lights.enabled = false; // not consulted for a material's lights
    // The same lamp twice, once switched off: exactly one light may be placed, so each light's own
    // flag counts even though the preset's flag does not.
    lights.lights["on"] = {lamp, true};
    lights.lights["off"] = {lamp, false};
    state.presetLightsLibrary.presetMap["lamps"] = lights;

    PresetMaterial material;
    material.lightPresetName = "lamps";
    // Scales the lamp's offset as well as its radius.
    material.lightScale = 2.0f;
    // Tints and attenuations are blend weights: a factor f with weight w becomes (f - 1) * w + 1,
    // so weight 0 ignores the colour and weight 1 applies it whole.
    material.lightPrimColorTint = 1.0f;
    material.lightPrimAlphaAttenuation = 0.5f;
    material.lightEnvColorTint = 0.5f;
    material.lightEnvAlphaAttenuation = 1.0f;
    state.applyMaterialPreset(workload(), call, material);

    ASSERT_EQ(workload().pointLights.size(), 1u);
    const interop::PointLight& placed = workload().pointLights[0];
    // The offset is scaled before the translation is added: 1 * 2 + 10 = 12, 2 * 2 + 20 = 24 and 3
    // * 2 + 30 = 36. Scaling afterwards would give 22 for x.
    EXPECT_EQ(placed.position, (interop::float3{12.0f, 24.0f, 36.0f}));
    // Radius: 100 x 2, x ((0.5 - 1) x 0.5 + 1) = 0.75, x ((0.25 - 1) x 1 + 1) = 0.25.
    EXPECT_FLOAT_EQ(placed.attenuationRadius, 37.5f);
    // Colours: the primitive colour whole, then half of the environment's.
    EXPECT_FLOAT_EQ(placed.diffuseColor.x, 0.5f * 1.0f);
    // The environment's green of 0.5 at weight 0.5 gives (0.5 - 1) * 0.5 + 1 = 0.75. Its red and
    // blue are 1 and change nothing at any weight.
    EXPECT_FLOAT_EQ(placed.diffuseColor.y, 1.0f * 0.75f);
    EXPECT_FLOAT_EQ(placed.diffuseColor.z, 0.25f * 1.0f);
    // The specular colour takes the same tints as the diffuse one: 0.5 from the lamp times 0.5
    // from the primitive red.
    EXPECT_FLOAT_EQ(placed.specularColor.x, 0.5f * 0.5f);

    // A missing or empty name places nothing.
    material.lightPresetName = "none";
    // A name that is not in the library must be skipped without an error, since a material can
    // outlive the preset it names.
    state.applyMaterialPreset(workload(), call, material);
    material.lightPresetName.clear();
    state.applyMaterialPreset(workload(), call, material);
    // Lights are added to the workload's list with each material applied, so a count still at 1
    // shows that neither call added any.
    EXPECT_EQ(workload().pointLights.size(), 1u);
}

TEST_F(ExtraParamsTest, PerspectiveProjectionsGetTheEstimatedSunOnlyWhenAsked) {
    addCall(Projection::Type::Perspective, 0);
    addCall(Projection::Type::Orthographic, 0);
    // The last projection is orthographic, so this opens a third one. It checks that the sun
    // depends on the projection's type and not on its having calls.
    pair().changeProjection(0, Projection::Type::Perspective); // one without calls

    // First pass with the switch at its default, where no projection may receive a light.
    state.setupExtraParams(workload());
    for (uint32_t j = 0; j < pair().projectionCount; j++) {
        EXPECT_EQ(pair().projections[j].pointLightCount, 0u);
    }

    state.lighting.estimateSunLight = true;
    // Emptied so that the count at the end covers the second pass only.
    data().extraParams.clear();
    state.setupExtraParams(workload());
    EXPECT_EQ(pair().projections[0].pointLightCount, 1u);
    EXPECT_EQ(pair().projections[1].pointLightCount, 0u);
    EXPECT_EQ(pair().projections[2].pointLightCount, 1u);
    // One record for each call, not for each projection: the third projection got its sun but adds
    // no record.
    EXPECT_EQ(data().extraParams.size(), 2u);
}

} // namespace
} // namespace XELU::testing
