#pragma once

// The light preset library's window, on Dear ImGui and the overlay's 3D
// layer: each preset a collapsing header holding its lights, with a handle
// per light in the 3D view that selects the light when clicked, the light
// buttons and the bottom section; and the selected light's editor: its
// name, twelve value controls and, in the 3D view, a translation gizmo, the
// spot direction and cones, and spheres for its radii. Both draw into the
// current Dear ImGui window and the layer's current frame.

#include <string>

#include "xelu/inspector/overlay_3d.hpp"
#include "xelu/inspector/preset_library_inspector.hpp"
#include "xelu/presets/preset_lights.hpp"

namespace XELU {

class PresetLightsLibraryInspector : public PresetLibraryInspector<PresetLights, PresetLightsLibrary> {
public:
    explicit PresetLightsLibraryInspector(Overlay3d& layer) : layer(layer) {}

    void inspectLibrary(PresetLightsLibrary& library, SDL_Window* window);
    void inspectSelection(PresetLightsLibrary& library);

    // The first name made from `base` that no light of the preset has: a
    // base ending in a digit counts up its decimal number (point_09 gives
    // point_10, 99 gives 100; the base itself is never returned); any other
    // base gets "_" and a number of at least three digits from 000.
    static std::string uniqueLightName(const PresetLights& preset, const std::string& base);

    // The light a new one starts from, at `position`.
    static PresetLights::Light newLight(interop::float3 position);

    std::string selectedLightName;
    bool skipGizmoOnce = false;

private:
    void lightRows(const std::string& presetName, PresetLights& preset);
    void lightButtons(const std::string& presetName, PresetLights& preset);
    void select(const std::string& presetName, const std::string& lightName);

    Overlay3d& layer;
};

} // namespace XELU
