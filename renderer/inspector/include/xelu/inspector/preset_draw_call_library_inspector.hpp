#pragma once

// The draw-call library's window: the preset list (enable, select, rename,
// delete) with the generic bottom section, and the selected preset's editor:
// its four attribute rows with the key's values, its material preset and
// the other presets of the same key. Every change clears the library's
// cache. The state window hands it the key of a call the debugger turned
// into a preset (`promptForNew`).

#include <string>

#include "xelu/inspector/preset_library_inspector.hpp"
#include "xelu/presets/preset_draw_call.hpp"
#include "xelu/presets/preset_material.hpp"

namespace XELU {

class TextureCache;

class PresetDrawCallLibraryInspector : public PresetLibraryInspector<PresetDrawCall, PresetDrawCallLibrary> {
public:
    char windowName[32] = "Draw call library";
    // What "New preset" copies; its key and mask start all zero.
    PresetDrawCall newPreset;
    bool newPresetPrompt = false;
    bool scrollToSelection = false;

    // The template takes the key and the full mask; the name popup opens at
    // the next inspectLibrary; the window named windowName, when there is
    // one, comes forward uncollapsed.
    void promptForNew(const DrawCallKey& key);
    // The list ("##drawCallPresets") and the bottom section. The window and
    // the texture cache play no part.
    void inspectLibrary(PresetDrawCallLibrary& library, SDL_Window* window, const TextureCache* textureCache);
    // The selected preset's editor; nothing without a selection in the
    // library.
    void inspectSelection(PresetDrawCallLibrary& library, const PresetMaterialLibrary& materials);
    // Does nothing.
    void highlightDrawCallIngame(const std::string& presetName, PresetDrawCallLibrary& library,
                                 const TextureCache* textureCache);
};

} // namespace XELU
