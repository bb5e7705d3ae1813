/*
 * Edits presets of point lights with ImGui and mirrors them in the 3D overlay. inspectLibrary
 * lists the presets, and each open one shows its lights as rows and as clickable handles in the
 * scene. A row, a handle or a new light sets the selected preset and light names, which
 * inspectSelection looks up again on each call to edit that light and draw its gizmo, cones and
 * radii. The overlay's drawing calls belong between its beginFrame and endFrame; without a view
 * the rows and fields still work.
 */
#include "xelu/inspector/preset_lights_library_inspector.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <imgui.h>

namespace XELU {

namespace {

// The handles' size: 1% of the viewport's height.
constexpr float HandleShare = 0.01f;
constexpr float NewLightDistance = 150.0f;
constexpr int RadiusSegments = 64;
// Ends in a digit, so uniqueLightName counts it up before the first try: the first new light is
// "point_01".
constexpr const char* NewLightBase = "point_00";

// The diffuse colour as a unit-length colour (black for none).
interop::float4 unitColor(interop::float3 color, float alpha) {
    // Scaling instead of clamping keeps the hue of bright lights: (2, 1, 0) becomes about (0.89,
    // 0.45, 0), where clamping would turn it yellow.
    const float length = interop::length(color);
    const interop::float3 unit = length > 0.0f ? color / length : interop::float3{};
    return {unit.x, unit.y, unit.z, alpha};
}

bool endsWithDigit(const std::string& text) { return !text.empty() && (text.back() >= '0') && (text.back() <= '9'); }

// The decimal number at the end counted up by one, carries and all.
std::string countedUp(std::string text) {
    // Walks back from the last digit, turning each 9 into 0 until a digit can take the carry:
    // "lamp_199" becomes "lamp_200". If the digits run out first, a 1 goes in front of them:
    // "point_99" becomes "point_100".
    size_t i = text.size();
    while (i > 0) {
        char& c = text[i - 1];
        if ((c < '0') || (c > '9')) {
            text.insert(i, "1");
            return text;
        }
        if (c != '9') {
            ++c;
            return text;
        }
        c = '0';
        --i;
    }
    // The text was all nines, or empty.
    return "1" + text;
}

} // namespace

// A base ending in a digit is counted up until a free name is found, so the result differs from
// the base even if the base is free. Other bases get a suffix: "lamp" gives "lamp_000", then
// "lamp_001".
std::string PresetLightsLibraryInspector::uniqueLightName(const PresetLights& preset, const std::string& base) {
    if (endsWithDigit(base)) {
        std::string candidate = countedUp(base);
        while (preset.lights.contains(candidate)) {
            candidate = countedUp(candidate);
        }
        return candidate;
    }
    for (unsigned i = 0;; ++i) {
        char number[16];
        std::snprintf(number, sizeof(number), "%03u", i);
        std::string candidate = base + "_" + number;
        if (!preset.lights.contains(candidate)) {
            return candidate;
        }
    }
}

PresetLights::Light PresetLightsLibraryInspector::newLight(interop::float3 position) {
    PresetLights::Light light;
    interop::PointLight& d = light.description;
    d.position = position;
    d.direction = {0.0f, -1.0f, 0.0f};
    d.diffuseColor = {1.0f, 1.0f, 1.0f};
    d.attenuationRadius = 500.0f;
    d.pointRadius = 15.0f;
    // With both cosines at 1, inspectSelection draws no direction line and no cones for the new
    // light.
    d.spotFalloffCosine = 1.0f;
    d.spotMaxCosine = 1.0f;
    d.specularColor = {0.5f, 0.5f, 0.5f};
    d.shadowOffset = 5.0f;
    d.attenuationExponent = 1.0f;
    d.flickerIntensity = 0.0f;
    d.groupBits = 1;
    light.enabled = true;
    return light;
}

void PresetLightsLibraryInspector::select(const std::string& presetName, const std::string& lightName) {
    selectedPresetName = presetName;
    selectedLightName = lightName;
}

void PresetLightsLibraryInspector::lightRows(const std::string& presetName, PresetLights& preset) {
    const Overlay3dView* view = layer.view();
    for (auto& [name, light] : preset.lights) {
        const interop::float3 position = light.description.position;
        if (view != nullptr) {
            // Keeps the handle at the same size on screen at any distance: 10.8 pixels of radius
            // in a viewport 1080 high.
            const float s = view->pixelSize(position, HandleShare * view->viewportHeight());
            layer.setColor(unitColor(light.description.diffuseColor, 1.0f));
            if (layer.pointerHitsSphere(position, s)) {
                if (ImGui::IsMouseClicked(0)) {
                    select(presetName, name);
                    // Makes inspectSelection leave the gizmo out once, so the click that picked
                    // the light cannot also grab one of its axes.
                    skipGizmoOnce = true;
                }
            } else {
                // Handles the pointer does not touch are drawn half transparent.
                layer.setAlpha(0.5f);
            }
            layer.sphereFilled(position, s);
            layer.setAlpha(1.0f);
        }

        ImGui::PushID(name.c_str());
        ImGui::Checkbox("##enabled", &light.enabled);
        ImGui::SameLine();
        // Both names are compared, as light names are unique only within their preset.
        const bool selected = (presetName == selectedPresetName) && (name == selectedLightName);
        if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            select(presetName, name);
        }
        ImGui::PopID();
    }
}

void PresetLightsLibraryInspector::lightButtons(const std::string& presetName, PresetLights& preset) {
    if (ImGui::Button("New##light")) {
        // 150 units in front of the eye (the layer's view direction points
        // forward), at the world's origin without a view.
        const Overlay3dView* view = layer.view();
        const interop::float3 position =
            view != nullptr ? view->origin() + view->direction() * NewLightDistance : interop::float3{};
        const std::string name = uniqueLightName(preset, NewLightBase);
        preset.lights[name] = newLight(position);
        select(presetName, name);
    }

    // Worked out after New, whose light is already selected by then, and false when the selection
    // belongs to another preset.
    const bool editable = (presetName == selectedPresetName) && preset.lights.contains(selectedLightName);
    ImGui::BeginDisabled(!editable);
    ImGui::SameLine();
    if (ImGui::Button("Duplicate##light") && editable) {
        const std::string name = uniqueLightName(preset, selectedLightName);
        // The source is copied before operator[] adds the new entry to the same map.
        const PresetLights::Light copy = preset.lights.at(selectedLightName);
        preset.lights[name] = copy;
        select(presetName, name);
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete##light") && editable) {
        // The light has to be erased before its name is cleared. With both names empty,
        // inspectSelection returns early.
        preset.lights.erase(selectedLightName);
        selectedLightName.clear();
        selectedPresetName.clear();
    }
    ImGui::EndDisabled();
}

void PresetLightsLibraryInspector::inspectLibrary(PresetLightsLibrary& library, SDL_Window* window) {
    // The handles of all open presets are sorted together by depth; the pop after the list must
    // match this push.
    layer.pushSorting(true);
    ImGui::BeginChild("##lightPresets", ImVec2(0.0f, -64.0f), false);
    const float width = ImGui::GetWindowWidth();
    for (auto& [name, preset] : library.presetMap) {
        ImGui::PushID(name.c_str());
        ImGui::Checkbox("##enabled", &preset.enabled);
        ImGui::SameLine();
        // A closed header also hides the preset's handles in the scene, since lightRows draws
        // both.
        const bool open = ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);

        ImGui::SameLine(width - 130.0f);
        if (ImGui::Button("Rename##preset")) {
            renamingPreset = true;
            selectedPresetName = name;
            const size_t length = std::min(name.size(), sizeof(newPresetName) - 1);
            std::memcpy(newPresetName, name.data(), length);
            newPresetName[length] = '\0';
        }
        ImGui::SameLine();
        if (ImGui::Button("Delete##preset")) {
            ImGui::OpenPopup(deletePresetPopupId);
        }
        if (ImGui::BeginPopupModal(deletePresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Are you sure you want to delete this preset?");
            if (ImGui::Button("OK##deletePopup")) {
                ImGui::CloseCurrentPopup();
                // The preset is only marked here, because erasing it would invalidate the loop.
                presetToDelete = name;
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel##deletePopup")) {
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }

        if (open) {
            ImGui::Indent();
            lightRows(name, preset);
            // Runs after lightRows has finished its loop, so adding or erasing lights cannot
            // disturb it.
            lightButtons(name, preset);
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    layer.popSorting();

    PresetLights templatePreset;
    templatePreset.enabled = true;
    inspectBottom(library, window, templatePreset);
}

void PresetLightsLibraryInspector::inspectSelection(PresetLightsLibrary& library) {
    if (selectedPresetName.empty() || selectedLightName.empty()) {
        return;
    }
    const auto found = library.presetMap.find(selectedPresetName);
    if ((found == library.presetMap.end()) || !found->second.lights.contains(selectedLightName)) {
        return;
    }
    PresetLights& preset = found->second;
    // Built before a rename can happen, so the ID stays the same for the rest of this call. It
    // also gives each light its own gizmo key.
    const std::string id = selectedPresetName + "_" + selectedLightName;

    char name[256];
    const size_t length = std::min(selectedLightName.size(), sizeof(name) - 1);
    std::memcpy(name, selectedLightName.data(), length);
    name[length] = '\0';
    ImGui::InputText("Name", name, sizeof(name));
    // A rename takes effect as soon as the typed text is a free, non-empty name, without waiting
    // for Enter.
    if (selectedLightName != name) {
        if (preset.lights.contains(name)) {
            ImGui::Text("That name is already being used.");
        } else if (name[0] == '\0') {
            ImGui::Text("Please enter a valid name.");
        } else {
            // Moving the map node changes the key without copying the light.
            auto node = preset.lights.extract(selectedLightName);
            node.key() = name;
            preset.lights.insert(std::move(node));
            selectedLightName = name;
        }
    }

    // Looked up after the rename, as at would throw for the old name.
    interop::PointLight& d = preset.lights.at(selectedLightName).description;
    ImGui::PushID(id.c_str());
    // Equal limits of 0 mean no limits to ImGui. The three components are edited through a pointer
    // to x, so they must lie next to each other in memory.
    ImGui::DragFloat3("Position", &d.position.x, 1.0f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat3("Direction", &d.direction.x, 1.0f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat3("Diffuse color", &d.diffuseColor.x, 0.01f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat("Attenuation radius", &d.attenuationRadius, 1.0f, 0.0f, FLT_MAX, "%.3f");
    ImGui::DragFloat("Point radius", &d.pointRadius, 1.0f, 0.0f, FLT_MAX, "%.3f");
    ImGui::DragFloat("Spot maximum cosine", &d.spotMaxCosine, 0.005f, -1.0f, 1.0f, "%.3f");
    ImGui::DragFloat("Spot falloff cosine", &d.spotFalloffCosine, 0.005f, -1.0f, d.spotMaxCosine, "%.3f");
    ImGui::DragFloat3("Specular color", &d.specularColor.x, 0.01f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat("Shadow offset", &d.shadowOffset, 1.0f, 0.0f, FLT_MAX, "%.3f");
    ImGui::DragFloat("Attenuation exponent", &d.attenuationExponent, 0.01f, 0.0f, 256.0f, "%.3f");
    ImGui::DragFloat("Flicker intensity", &d.flickerIntensity, 0.01f, 0.0f, 1.0f, "%.3f");
    int groupBits = int(d.groupBits);
    if (ImGui::InputInt("Group bits", &groupBits, 1, 100)) {
        // Negative input wraps: -1 sets all 32 bits.
        d.groupBits = uint32_t(groupBits);
    }
    // The field's own limit acts only while that field is edited. Lowering the maximum from 1 to
    // 0.5 with a falloff of 0.8 has to pull the falloff down to 0.5 here.
    d.spotFalloffCosine = std::min(d.spotFalloffCosine, d.spotMaxCosine);

    if (skipGizmoOnce) {
        skipGizmoOnce = false;
    } else {
        layer.setAlpha(1.0f);
        layer.gizmoTranslation("GizmoPosition", d.position);
        const Overlay3dView* view = layer.view();
        // A cosine below 1 marks the light as a spot; the view is needed to size the handle at the
        // tip.
        if ((view != nullptr) && ((d.spotFalloffCosine < 1.0f) || (d.spotMaxCosine < 1.0f))) {
            const interop::float3 end = d.position + d.direction;
            const float s = view->pixelSize(end, HandleShare * view->viewportHeight());
            layer.setColor({0.6f, 0.75f, 0.9f, 1.0f});
            layer.line(d.position, end, 5.0f);
            layer.setColor({0.9f, 0.75f, 0.6f, 1.0f});
            layer.sphereFilled(end, s);
            const auto rings = [&](float cosine) {
                for (const Overlay3dCircle& ring : coneRings(d.position, d.direction, cosine)) {
                    layer.circle(ring.center, ring.normal, ring.radius);
                }
            };
            // coneRings needs a negative cosine: 0.5 would give a tangent of about -1.73 and so
            // negative radii.
            if (d.spotMaxCosine < 0.0f) {
                layer.setColor({1.0f, 0.6f, 0.6f, 1.0f});
                rings(d.spotMaxCosine);
            }
            if (d.spotFalloffCosine < 0.0f) {
                layer.setColor({0.6f, 1.0f, 0.6f, 1.0f});
                rings(d.spotFalloffCosine);
            }
        }
    }

    // The radii as outlines: a filled sphere around the light would cover
    // the very picture the light is edited against.
    layer.setColor(unitColor(d.diffuseColor, 1.0f));
    layer.sphere(d.position, d.attenuationRadius, RadiusSegments);
    layer.setAlpha(0.75f);
    layer.sphere(d.position, d.pointRadius, RadiusSegments);
    layer.setAlpha(0.5f);
    layer.sphere(d.position, d.shadowOffset, RadiusSegments);
    ImGui::PopID();
}

} // namespace XELU
