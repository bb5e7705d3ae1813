/*
 * Draws the list of scene presets and the fields of the selected one. The selected name is looked
 * up in the library's map on each call, and the widgets write straight into the preset found
 * there. Nothing is returned, so a caller is not told whether a value was edited.
 */
#include "xelu/inspector/preset_scene_library_inspector.hpp"

#include <cfloat>

namespace XELU {

void PresetSceneLibraryInspector::inspectLibrary(PresetSceneLibrary& library, SDL_Window* window) {
    inspectPresetList(library, "##scenePresets");
    const PresetScene templatePreset;
    inspectBottom(library, window, templatePreset);
}

void PresetSceneLibraryInspector::inspectSelection(PresetSceneLibrary& library) {
    if (selectedPresetName.empty()) {
        return;
    }

    const auto found = library.presetMap.find(selectedPresetName);
    if (found == library.presetMap.end()) {
        return;
    }

    PresetScene& scene = found->second;
    ImGui::PushID(selectedPresetName.c_str());
    ImGui::Checkbox("Estimate Ambient", &scene.estimateAmbientLight);
    // The two modes use different fields: an estimated ambient light has an intensity, otherwise
    // two fixed colours are edited. The fields not shown keep their values.
    if (scene.estimateAmbientLight) {
        ImGui::DragFloat("Ambient Intensity", &scene.ambientLightIntensity, 0.01f, 0.0f, FLT_MAX, "%.3f");
    } else {
        // The address of x stands for the whole colour: DragFloat3 edits three floats in a row
        // from there.
        ImGui::DragFloat3("Ambient Base Color", &scene.ambientBaseColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
        ImGui::DragFloat3("Ambient No GI Color", &scene.ambientNoGIColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
    }

    ImGui::DragFloat3("Eye Light Diffuse Color", &scene.eyeLightDiffuseColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat3("Eye Light Specular Color", &scene.eyeLightSpecularColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("GI Diffuse Strength", &scene.giDiffuseStrength, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("GI Background Strength", &scene.giBackgroundStrength, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("Exposure", &scene.tonemapExposure, 0.01f, 0.0f, 20.0f, "%.3f");
    ImGui::DragFloat("White Point", &scene.tonemapWhite, 0.01f, 0.0f, 10.0f, "%.3f");
    ImGui::DragFloat("Black Level", &scene.tonemapBlack, 0.01f, 0.0f, 10.0f, "%.3f");
    ImGui::DragFloat("Eye Adaption Minimum", &scene.minLuminance, 0.01f, -20.0f, 20.0f, "%.3f");
    ImGui::DragFloat("Eye Adaption Range", &scene.luminanceRange, 0.01f, -20.0f, 20.0f, "%.3f");
    ImGui::DragFloat("Eye Adaption Update Time", &scene.lumaUpdateTime, 0.01f, 0.0f, 4.0f, "%.3f");
    ImGui::PopID();
}

} // namespace XELU
