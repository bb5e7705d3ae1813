#pragma once

// The scene library's window: the preset list with its bottom section, and
// the editor of the selected scene (ambient light, estimated or as two
// colours, the eye light, global illumination, tone mapping and eye
// adaptation). Edits write straight into the library.

#include "xelu/inspector/preset_library_inspector.hpp"
#include "xelu/presets/preset_scene.hpp"

namespace XELU {

class PresetSceneLibraryInspector : public PresetLibraryInspector<PresetScene, PresetSceneLibrary> {
public:
    // The list ("##scenePresets") and the bottom section, whose new presets
    // are default scenes. The window handle plays no part.
    void inspectLibrary(PresetSceneLibrary& library, SDL_Window* window);
    // Draws nothing without a selection in the library.
    void inspectSelection(PresetSceneLibrary& library);
};

} // namespace XELU
