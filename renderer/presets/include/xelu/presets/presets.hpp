#pragma once

// The preset libraries of the debugger: material presets that override a
// draw call's extra shading parameters and may place a light preset's lights
// around it, light presets by name, and the draw-call presets that say which
// materials a draw call matches.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xelu/shaders/interop/extra_params.hpp"
#include "xelu/shaders/interop/point_light.hpp"

namespace XELU {

class TextureCache;
struct DrawCall;
struct DrawData;

struct PresetBase {
    bool enabled = true;
};

// `params.enabledAttributes` bit n: the preset overrides that field of the
// call's extra parameters.
struct PresetMaterial : PresetBase {
    interop::ExtraParams params;
    std::string lightPresetName; // Empty: none.
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;
};

struct PresetLights : PresetBase {
    struct Entry {
        interop::PointLight light;
        bool enabled = true;
    };

    std::map<std::string, Entry> entries;
};

struct PresetMaterialLibrary {
    std::vector<PresetMaterial> presets;
};

struct PresetLightsLibrary {
    std::map<std::string, PresetLights> presets;
};

// What identifies a draw call to the draw-call presets.
struct DrawCallKey {
    uint64_t hash = 0;

    static DrawCallKey fromDrawCall(const DrawCall& call, const DrawData& drawData, TextureCache* textureCache);
};

class PresetDrawCallLibrary {
public:
    // The indices of the material presets the key matches, in order.
    std::vector<uint32_t> findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materials);
};

} // namespace XELU
