/*
 * Moves a scene preset between its fields and a JSON object. In both directions the base class
 * goes first and a false from it ends the call; the scene's own keys follow, each named like its
 * field.
 */
#include "xelu/presets/preset_scene.hpp"

namespace XELU {

bool PresetScene::readJson(const nlohmann::json& j) {
    const bool result = PresetBase::readJson(j);
    if (!result) {
        return false;
    }

    // An absent key overwrites its field with the default given here instead of leaving the old
    // value, so an object holding only "enabled" yields black colours and a tonemapWhite of 0. A
    // key of the wrong type throws, and the fields read before it keep their new values.
    constexpr interop::float3 Black = {0.0f, 0.0f, 0.0f};
    estimateAmbientLight = j.value("estimateAmbientLight", true);
    ambientLightIntensity = j.value("ambientLightIntensity", 0.03f);
    ambientBaseColor = j.value("ambientBaseColor", Black);
    ambientNoGIColor = j.value("ambientNoGIColor", Black);
    eyeLightDiffuseColor = j.value("eyeLightDiffuseColor", Black);
    eyeLightSpecularColor = j.value("eyeLightSpecularColor", Black);
    giDiffuseStrength = j.value("giDiffuseStrength", 0.0f);
    giBackgroundStrength = j.value("giBackgroundStrength", 0.0f);
    tonemapExposure = j.value("tonemapExposure", 0.0f);
    tonemapWhite = j.value("tonemapWhite", 0.0f);
    tonemapBlack = j.value("tonemapBlack", 0.0f);
    minLuminance = j.value("minLuminance", 0.0f);
    luminanceRange = j.value("luminanceRange", 0.0f);
    lumaUpdateTime = j.value("lumaUpdateTime", 0.0f);
    return result;
}

bool PresetScene::writeJson(nlohmann::json& j) const {
    if (!PresetBase::writeJson(j)) {
        return false;
    }

    j["estimateAmbientLight"] = estimateAmbientLight;
    // Float to double is exact, so narrowing on read restores the same float; 0.03f is printed as
    // 0.029999999329447746.
    j["ambientLightIntensity"] = double(ambientLightIntensity);
    j["ambientBaseColor"] = ambientBaseColor;
    j["ambientNoGIColor"] = ambientNoGIColor;
    j["eyeLightDiffuseColor"] = eyeLightDiffuseColor;
    j["eyeLightSpecularColor"] = eyeLightSpecularColor;
    j["giDiffuseStrength"] = double(giDiffuseStrength);
    j["giBackgroundStrength"] = double(giBackgroundStrength);
    j["tonemapExposure"] = double(tonemapExposure);
    j["tonemapWhite"] = double(tonemapWhite);
    j["tonemapBlack"] = double(tonemapBlack);
    j["minLuminance"] = double(minLuminance);
    j["luminanceRange"] = double(luminanceRange);
    j["lumaUpdateTime"] = double(lumaUpdateTime);
    return true;
}

} // namespace XELU
