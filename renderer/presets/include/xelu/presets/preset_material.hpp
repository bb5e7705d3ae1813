#pragma once

// Material presets: the extra shading parameters of the draw calls a
// draw-call preset matches, with the bit set `enabledAttributes` of the
// fields the preset overrides, the light preset whose lights it places
// around those calls (scaled, tinted by the call's colours), and whether
// frame interpolation applies to them; and their JSON form.

#include <string>

#include <nlohmann/json.hpp>

#include "xelu/presets/preset_base.hpp"
#include "xelu/presets/preset_library.hpp"
#include "xelu/presets/vector_json.hpp"
#include "xelu/shaders/interop/extra_params.hpp"

namespace XELU {

namespace interop {

// The 19 fields other than reservedParam under their names.
void to_json(nlohmann::json& j, const ExtraParams& params);
// The 19 fields from their keys, an absent key giving specularColor 1,
// specularExponent and both alpha multipliers 1 and 0 elsewhere;
// reservedParam keeps what it held. Type error 306 for a value that is not
// an object.
void from_json(const nlohmann::json& j, ExtraParams& params);

} // namespace interop

// The bits of `enabledAttributes`: the preset overrides that field. Bit 12
// belongs to no field.
enum class MaterialAttribute : uint32_t {
    IgnoreNormalFactor = 0,
    UVDetailScale = 1,
    ReflectionFactor = 2,
    ReflectionFresnelFactor = 3,
    RoughnessFactor = 4,
    RefractionFactor = 5,
    ShadowCatcherFactor = 6,
    SpecularColor = 7,
    SpecularExponent = 8,
    SolidAlphaMultiplier = 9,
    ShadowAlphaMultiplier = 10,
    DepthOrderBias = 11,
    ShadowRayBias = 13,
    SelfLight = 14,
    LightGroupMaskBits = 15,
    DiffuseColorMix = 16,
    RSPLightDiffuseMix = 17,
    DepthDecalBias = 18,
};

constexpr uint32_t materialAttributeBit(MaterialAttribute attribute) { return 1u << uint32_t(attribute); }

class PresetMaterial : public PresetBase {
public:
    // Returns false, with only "enabled" read, when the object has no
    // "description"; otherwise reads the description into a zeroed record
    // and the light fields (absent: empty name, tints 0, scale 1,
    // interpolation on).
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;

    interop::ExtraParams description;
    std::string lightPresetName; // Empty: none.
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;
};

using PresetMaterialLibrary = PresetLibrary<PresetMaterial>;

} // namespace XELU
