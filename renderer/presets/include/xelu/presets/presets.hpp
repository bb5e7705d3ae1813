#pragma once

// The preset libraries the display-list state owns: material presets that
// override a draw call's extra shading parameters and may place a light
// preset's lights around it, light presets, scene presets, and the
// draw-call presets that say which materials a draw call matches.

#include <cstdint>
#include <vector>

#include "xelu/presets/draw_call_key.hpp"
#include "xelu/presets/preset_lights.hpp"
#include "xelu/presets/preset_material.hpp"
#include "xelu/presets/preset_scene.hpp"

namespace XELU {

class PresetDrawCallLibrary {
public:
    // The indices into materialCache of the material presets the key
    // matches, in the order they apply.
    std::vector<uint32_t> findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materials);

    // Copies of the material presets resolved so far.
    std::vector<PresetMaterial> materialCache;
};

} // namespace XELU
