#pragma once

// Scene presets: the renderer's scene-wide lighting and tone mapping
// (ambient light estimated or given as two colours, the eye light, global
// illumination, exposure, white point and black level, eye adaptation).
// The constructor's values are the default scene, which game frames and
// the framebuffers' draw parameters start from; a scene read from JSON
// takes other values for absent keys (intensity 0.03 and estimating on,
// zero elsewhere).

#include <nlohmann/json.hpp>

#include "xelu/common/math_types.hpp"
#include "xelu/presets/preset_base.hpp"
#include "xelu/presets/preset_library.hpp"
#include "xelu/presets/vector_json.hpp"

namespace XELU {

class PresetScene : public PresetBase {
public:
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;

    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    interop::float3 ambientBaseColor = {0.03f, 0.03f, 0.03f};
    interop::float3 ambientNoGIColor = {0.03f, 0.03f, 0.03f};
    interop::float3 eyeLightDiffuseColor = {0.008f, 0.008f, 0.008f};
    interop::float3 eyeLightSpecularColor = {0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

using PresetSceneLibrary = PresetLibrary<PresetScene>;

} // namespace XELU
