/*
 * Converts material presets to and from JSON in two layers: the interop functions handle the
 * shading record, and the class handles the enabled flag, the light fields and the interpolation
 * flag around it. Reading goes base, description, then the rest, and an object without a
 * description is turned down, so the library does not store it.
 */
#include "xelu/presets/preset_material.hpp"

namespace XELU {

namespace interop {

void to_json(nlohmann::json& j, const ExtraParams& p) {
    j = nlohmann::json::object();
    j["rspLightDiffuseMix"] = double(p.rspLightDiffuseMix);
    j["ignoreNormalFactor"] = double(p.ignoreNormalFactor);
    j["uvDetailScale"] = double(p.uvDetailScale);
    j["reflectionFactor"] = double(p.reflectionFactor);
    j["reflectionFresnelFactor"] = double(p.reflectionFresnelFactor);
    j["roughnessFactor"] = double(p.roughnessFactor);
    j["refractionFactor"] = double(p.refractionFactor);
    j["shadowCatcherFactor"] = double(p.shadowCatcherFactor);
    j["specularColor"] = p.specularColor;
    j["specularExponent"] = double(p.specularExponent);
    j["solidAlphaMultiplier"] = double(p.solidAlphaMultiplier);
    j["shadowAlphaMultiplier"] = double(p.shadowAlphaMultiplier);
    j["depthOrderBias"] = double(p.depthOrderBias);
    j["depthDecalBias"] = double(p.depthDecalBias);
    j["shadowRayBias"] = double(p.shadowRayBias);
    j["selfLight"] = p.selfLight;
    j["lightGroupMaskBits"] = p.lightGroupMaskBits;
    j["diffuseColorMix"] = p.diffuseColorMix;
    // The bits are stored as one number, so renumbering MaterialAttribute would change the meaning
    // of saved presets.
    j["enabledAttributes"] = p.enabledAttributes;
}

// Fields are read whether or not their bit in enabledAttributes is set, so a value whose override
// is switched off still survives a load and a save.
void from_json(const nlohmann::json& j, ExtraParams& p) {
    p.rspLightDiffuseMix = j.value("rspLightDiffuseMix", 0.0f);
    p.ignoreNormalFactor = j.value("ignoreNormalFactor", 0.0f);
    p.uvDetailScale = j.value("uvDetailScale", 0.0f);
    p.reflectionFactor = j.value("reflectionFactor", 0.0f);
    p.reflectionFresnelFactor = j.value("reflectionFresnelFactor", 0.0f);
    p.roughnessFactor = j.value("roughnessFactor", 0.0f);
    p.refractionFactor = j.value("refractionFactor", 0.0f);
    p.shadowCatcherFactor = j.value("shadowCatcherFactor", 0.0f);
    // The float3 and float4 defaults make value() convert through the vector functions, which need
    // an array with an element for each component.
    p.specularColor = j.value("specularColor", float3{1.0f, 1.0f, 1.0f});
    p.specularExponent = j.value("specularExponent", 1.0f);
    p.solidAlphaMultiplier = j.value("solidAlphaMultiplier", 1.0f);
    p.shadowAlphaMultiplier = j.value("shadowAlphaMultiplier", 1.0f);
    p.depthOrderBias = j.value("depthOrderBias", 0.0f);
    p.depthDecalBias = j.value("depthDecalBias", 0.0f);
    p.shadowRayBias = j.value("shadowRayBias", 0.0f);
    p.selfLight = j.value("selfLight", float3{0.0f, 0.0f, 0.0f});
    p.lightGroupMaskBits = j.value("lightGroupMaskBits", uint32_t(0));
    p.diffuseColorMix = j.value("diffuseColorMix", float4{0.0f, 0.0f, 0.0f, 0.0f});
    p.enabledAttributes = j.value("enabledAttributes", uint32_t(0));
}

} // namespace interop

bool PresetMaterial::readJson(const nlohmann::json& j) {
    if (!PresetBase::readJson(j)) {
        return false;
    }

    const auto found = j.find("description");
    if (found == j.end()) {
        return false;
    }

    // Starting from zeros matters because from_json leaves reservedParam untouched. Reading into a
    // local also keeps the held description whole if a field raises an error.
    interop::ExtraParams params{};
    interop::from_json(*found, params);
    description = params;
    // From here on an error leaves the new description in place with the light fields partly read.
    // The library reads into a temporary preset, so its stored presets are not affected.
    lightPresetName = j.value("lightPresetName", std::string());
    lightPrimColorTint = j.value("lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = j.value("lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = j.value("lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = j.value("lightEnvAlphaAttenuation", 0.0f);
    lightScale = j.value("lightScale", 1.0f);
    interpolationEnabled = j.value("interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(nlohmann::json& j) const {
    if (!PresetBase::writeJson(j)) {
        return false;
    }

    // Replaces any description already in the target, whereas unrelated keys such as the library's
    // "name" are kept.
    j["description"] = description;
    j["lightPresetName"] = lightPresetName;
    // Widening to double is exact, so narrowing on reading gives back the same float.
    j["lightPrimColorTint"] = double(lightPrimColorTint);
    j["lightPrimAlphaAttenuation"] = double(lightPrimAlphaAttenuation);
    j["lightEnvColorTint"] = double(lightEnvColorTint);
    j["lightEnvAlphaAttenuation"] = double(lightEnvAlphaAttenuation);
    j["lightScale"] = double(lightScale);
    j["interpolationEnabled"] = interpolationEnabled;
    return true;
}

} // namespace XELU
