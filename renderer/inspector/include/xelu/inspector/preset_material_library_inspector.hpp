#pragma once

// The material library's window: the preset list with its bottom section,
// and the editor of the selected material: one row per overridable
// parameter (its attribute bit's box, the label, greyed while the bit is
// clear, and the value control only while it is set), the light preset it
// places with that light's five factors, and its interpolation switch.

#include "xelu/inspector/preset_library_inspector.hpp"
#include "xelu/presets/preset_lights.hpp"
#include "xelu/presets/preset_material.hpp"

namespace XELU {

class PresetMaterialLibraryInspector : public PresetLibraryInspector<PresetMaterial, PresetMaterialLibrary> {
public:
    // The list ("##materialPresets") and the bottom section, whose new
    // presets are default materials. The window handle plays no part.
    void inspectLibrary(PresetMaterialLibrary& library, SDL_Window* window);
    // The selected material's editor; true when the user changed anything
    // in this frame. Draws nothing without a selection in the library.
    bool inspectSelection(PresetMaterialLibrary& library, const PresetLightsLibrary& lightsLibrary);
};

} // namespace XELU
