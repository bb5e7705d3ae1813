// The extra shading parameters of every draw call at the full sync: the
// defaults of its depth mode, the material presets it matches with the
// lights they place around it, and the estimated sun of perspective
// projections.

#include "xelu/displaylist/state.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Builds the shading parameters of each draw call in a workload. setupExtraParams walks pairs,
// projections and game calls in draw order: a call first gets defaults chosen from its depth bits,
// then every preset material matching its key overwrites the attributes it enables. Materials may
// also append point lights to the workload, placed by the call's world transform and coloured by
// its primitive and environment colours. The finished parameters are appended to the draw data, so
// their position there follows draw order.
constexpr uint32_t DepthCompareBit = 1u << 4;
constexpr uint32_t DepthUpdateBit = 1u << 5;
constexpr uint32_t DepthModeShift = 10;
constexpr uint32_t DepthModeDecal = 3;
constexpr float DecalBias = 0.02f;

// Multiplies by (component - 1) x factor + 1: the factor's share of the
// component.
float tint(float component, float factor) { return (component - 1.0f) * factor + 1.0f; }

} // namespace

interop::ExtraParams State::defaultExtraParams(uint32_t otherModeL) const {
    // Decal needs both bits of the depth mode field set. It is tested first, so a decal call with
    // neither compare nor update still counts as using depth and keeps its lighting.
    const bool decal = ((otherModeL >> DepthModeShift) & 3) == DepthModeDecal;
    const bool noDepth = !decal && ((otherModeL & (DepthCompareBit | DepthUpdateBit)) == 0);
    interop::ExtraParams e;
    e.rspLightDiffuseMix = lighting.rspLightDiffuseMixEnabled ? lighting.rspLightDiffuseMix : 0.0f;
    e.reservedParam = 0;
    e.ignoreNormalFactor = 0.0f;
    e.uvDetailScale = 1.0f;
    e.reflectionFactor = 0.0f;
    e.reflectionFresnelFactor = 1.0f;
    e.roughnessFactor = 0.0f;
    e.refractionFactor = 0.0f;
    e.shadowCatcherFactor = 0.0f;
    e.specularColor = {0.5f, 0.5f, 0.5f};
    e.specularExponent = 5.0f;
    e.solidAlphaMultiplier = 1.0f;
    e.shadowAlphaMultiplier = 1.0f;
    // Both biases move together by default, but a preset can override each through its own
    // attribute bit.
    e.depthOrderBias = decal ? DecalBias : 0.0f;
    e.depthDecalBias = decal ? DecalBias : 0.0f;
    e.shadowRayBias = 1.0f;
    // A call that neither tests nor writes depth is treated as unlit: full white self light and an
    // empty light group mask. Change the two together, or such calls would be lit twice or turn
    // black.
    e.selfLight = noDepth ? interop::float3{1.0f, 1.0f, 1.0f} : interop::float3{0.0f, 0.0f, 0.0f};
    e.lightGroupMaskBits = noDepth ? 0u : 0xFFFFFFFFu;
    e.diffuseColorMix = {0.0f, 0.0f, 0.0f, 0.0f};
    e.enabledAttributes = 0;
    return e;
}

// Copies only the fields whose bit is set in the material's enabledAttributes; any other field
// keeps the default or the value of an earlier material. With several matching materials the last
// one wins for each attribute, while their lights accumulate.
void State::applyMaterialPreset(Workload& w, GameCall& call, const PresetMaterial& material) {
    interop::ExtraParams& e = call.drawCall.extraParams;
    const interop::ExtraParams& m = material.description;
    using enum MaterialAttribute;
    const auto enabled = [&](MaterialAttribute a) { return (m.enabledAttributes & materialAttributeBit(a)) != 0; };
    if (enabled(IgnoreNormalFactor)) {
        e.ignoreNormalFactor = m.ignoreNormalFactor;
    }
    if (enabled(UVDetailScale)) {
        e.uvDetailScale = m.uvDetailScale;
    }
    if (enabled(ReflectionFactor)) {
        e.reflectionFactor = m.reflectionFactor;
    }
    if (enabled(ReflectionFresnelFactor)) {
        e.reflectionFresnelFactor = m.reflectionFresnelFactor;
    }
    if (enabled(RoughnessFactor)) {
        e.roughnessFactor = m.roughnessFactor;
    }
    if (enabled(RefractionFactor)) {
        e.refractionFactor = m.refractionFactor;
    }
    if (enabled(ShadowCatcherFactor)) {
        e.shadowCatcherFactor = m.shadowCatcherFactor;
    }
    if (enabled(SpecularColor)) {
        e.specularColor = m.specularColor;
    }
    if (enabled(SpecularExponent)) {
        e.specularExponent = m.specularExponent;
    }
    if (enabled(SolidAlphaMultiplier)) {
        e.solidAlphaMultiplier = m.solidAlphaMultiplier;
    }
    if (enabled(ShadowAlphaMultiplier)) {
        e.shadowAlphaMultiplier = m.shadowAlphaMultiplier;
    }
    if (enabled(DepthOrderBias)) {
        e.depthOrderBias = m.depthOrderBias;
    }
    if (enabled(ShadowRayBias)) {
        e.shadowRayBias = m.shadowRayBias;
    }
    if (enabled(SelfLight)) {
        e.selfLight = m.selfLight;
    }
    if (enabled(LightGroupMaskBits)) {
        e.lightGroupMaskBits = m.lightGroupMaskBits;
    }
    if (enabled(DiffuseColorMix)) {
        e.diffuseColorMix = m.diffuseColorMix;
    }
    if (enabled(RSPLightDiffuseMix)) {
        e.rspLightDiffuseMix = m.rspLightDiffuseMix;
    }
    if (enabled(DepthDecalBias)) {
        e.depthDecalBias = m.depthDecalBias;
    }

    // Has no attribute bit, unlike the fields above, so the last matching material decides it even
    // when it enables nothing else.
    call.interpolationEnabled = material.interpolationEnabled;
    if (material.lightPresetName.empty()) {
        return;
    }

    // An unknown light preset name is not an error: the parameters copied above stay and no light
    // is added.
    const auto lights = presetLightsLibrary.presetMap.find(material.lightPresetName);
    if (lights == presetLightsLibrary.presetMap.end()) {
        return;
    }

    // The lights follow the call's last world transform.
    interop::float3 translation;
    const DrawCall& d = call.drawCall;
    // The index is checked against the transforms because it comes from the draw call. The fourth
    // row of the matrix holds the translation.
    if (d.maxWorldIndex < w.drawData.worldTransforms.size()) {
        const interop::float4& row = w.drawData.worldTransforms[d.maxWorldIndex][3];
        translation = {row.x, row.y, row.z};
    }

    const interop::float4& prim = d.rdpParams.primColor;
    const interop::float4& env = d.rdpParams.envColor;
    const float scale = material.lightScale;
    for (const auto& [name, entry] : lights->second.lights) {
        if (!entry.enabled) {
            continue;
        }

        // Works on a copy, since the library entry is shared by every call that uses the preset
        // and must keep its unscaled values.
        interop::PointLight light = entry.description;
        for (size_t i = 0; i < 3; i++) {
            // Scales the offset before moving it, so the scale acts around the object and not the
            // world origin: offset 10, scale 2 and translation 100 give 120.
            light.position[i] = light.position[i] * scale + translation[i];
        }

        light.attenuationRadius *= scale;
        const auto tintColors = [&](const interop::float4& color, float factor) {
            const float components[3] = {color.x, color.y, color.z};
            for (size_t i = 0; i < 3; i++) {
                // The tint multiplies what is already there, so the primitive and environment
                // tints compound. A component of 0.5 with factor 0.5 gives 0.75; both tints at
                // that value leave 0.5625 of the colour.
                light.diffuseColor[i] *= tint(components[i], factor);
                light.specularColor[i] *= tint(components[i], factor);
            }
        };

        if (material.lightPrimColorTint > 0.0f) {
            tintColors(prim, material.lightPrimColorTint);
        }
        if (material.lightPrimAlphaAttenuation > 0.0f) {
            // Alpha shrinks the reach of the light, not its colour: alpha 0 with factor 1 gives
            // radius 0, and alpha 1 leaves the radius alone for any factor.
            light.attenuationRadius *= tint(prim.w, material.lightPrimAlphaAttenuation);
        }
        if (material.lightEnvColorTint > 0.0f) {
            tintColors(env, material.lightEnvColorTint);
        }
        if (material.lightEnvAlphaAttenuation > 0.0f) {
            light.attenuationRadius *= tint(env.w, material.lightEnvAlphaAttenuation);
        }

        // Lights go to the workload as a whole, and each matching call adds its own set, so two
        // calls with the same preset produce two sets.
        w.pointLights.push_back(light);
    }
}

void State::setupExtraParams(Workload& w) {
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        FramebufferPair& pair = w.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                GameCall& call = projection.gameCalls[c];
                // Starts from the defaults each time, so nothing a preset wrote earlier survives
                // in the call.
                call.drawCall.extraParams = defaultExtraParams(call.drawCall.otherModeL);
                const DrawCallKey key = DrawCallKey::fromDrawCall(call.drawCall, w.drawData, ext.textureCache);
                const PresetDrawCallLibrary::Range materials =
                    presetDrawCallLibrary.findMaterialsInCache(key, presetMaterialLibrary);
                for (auto entry = materials.first; entry != materials.second; ++entry) {
                    applyMaterialPreset(w, call, presetDrawCallLibrary.materialCache[entry->second]);
                }

                // Pushed only after all materials are applied, because the array receives a copy.
                // Every call pushes exactly one entry, matched or not, which keeps positions
                // aligned with draw order.
                w.drawData.extraParams.push_back(call.drawCall.extraParams);
            }

            // Done once per projection, after its calls, and only for perspective ones. This light
            // goes to the projection, unlike the preset lights above.
            if ((projection.type == Projection::Type::Perspective) && lighting.estimateSunLight) {
                projection.addPointLight(
                    projection.lightManager.estimatedSunLight(lighting.sunLightIntensity, lighting.sunLightRange));
            }
        }
    }
}

} // namespace XELU
