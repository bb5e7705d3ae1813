/*
 * Draws the list of material presets with Dear ImGui and the editor for the selected one. The
 * optional attributes are table driven: a bit in enabledAttributes says whether an attribute is
 * on, AttributeRows gives its place in ExtraParams, and valueControl picks the widget for it. The
 * light factors come from a second table and show only while the material names a light preset.
 * Edits go straight into the preset held by the library's map, and inspectSelection returns true
 * in the frames in which one was made.
 */
#include "xelu/inspector/preset_material_library_inspector.hpp"

#include <cfloat>
#include <cstddef>

namespace XELU {

namespace {

// How many consecutive floats a field holds (one, three or four), or that it is edited as an int.
// valueControl casts on this alone, so a Drag3 on a one-float field would write past it.
enum class Control {
    Drag,
    Drag3,
    Drag4,
    Integer
};

// Table order is the order on screen. The label is also the row's ImGui ID, so two rows must not
// share one.
struct AttributeRow {
    const char* label;
    MaterialAttribute attribute;
    size_t offset; // of the field in interop::ExtraParams
    Control control;
    float speed;
    // The limits bind dragging; a number typed in after Ctrl+click is not clamped to them by
    // default. The Integer row leaves speed and limits at 0 because its widget takes none.
    float minimum;
    float maximum;
};

using interop::ExtraParams;
using enum MaterialAttribute;

// rspLightDiffuseMix has no row; bit 12 belongs to no field.
const AttributeRow AttributeRows[] = {
    {"Ignore normal factor", IgnoreNormalFactor, offsetof(ExtraParams, ignoreNormalFactor), Control::Drag, 1.0f, 0, 1},
    {"UV detail scale", UVDetailScale, offsetof(ExtraParams, uvDetailScale), Control::Drag, 0.01f, -50, 50},
    {"Reflection factor", ReflectionFactor, offsetof(ExtraParams, reflectionFactor), Control::Drag, 0.01f, 0, 1},
    {"Reflection fresnel factor", ReflectionFresnelFactor, offsetof(ExtraParams, reflectionFresnelFactor),
     Control::Drag, 0.01f, 0, 1},
    {"Roughness factor", RoughnessFactor, offsetof(ExtraParams, roughnessFactor), Control::Drag, 0.001f, 0, 1},
    {"Refraction factor", RefractionFactor, offsetof(ExtraParams, refractionFactor), Control::Drag, 0.01f, 0, 2},
    {"Shadow catcher factor", ShadowCatcherFactor, offsetof(ExtraParams, shadowCatcherFactor), Control::Drag, 0.01f, 0,
     1},
    {"Specular color", SpecularColor, offsetof(ExtraParams, specularColor), Control::Drag3, 0.01f, 0, 100},
    {"Specular exponent", SpecularExponent, offsetof(ExtraParams, specularExponent), Control::Drag, 0.1f, 0, 1000},
    {"Solid alpha multiplier", SolidAlphaMultiplier, offsetof(ExtraParams, solidAlphaMultiplier), Control::Drag, 0.01f,
     0, 10},
    {"Shadow alpha multiplier", ShadowAlphaMultiplier, offsetof(ExtraParams, shadowAlphaMultiplier), Control::Drag,
     0.01f, 0, 10},
    {"Depth order bias", DepthOrderBias, offsetof(ExtraParams, depthOrderBias), Control::Drag, 0.01f, -10000, 10000},
    {"Depth decal bias", DepthDecalBias, offsetof(ExtraParams, depthDecalBias), Control::Drag, 0.01f, 0, 1000},
    {"Shadow ray bias", ShadowRayBias, offsetof(ExtraParams, shadowRayBias), Control::Drag, 1.0f, 0, 1000},
    {"Self light", SelfLight, offsetof(ExtraParams, selfLight), Control::Drag3, 0.01f, 0, 10},
    {"Diffuse color mix", DiffuseColorMix, offsetof(ExtraParams, diffuseColorMix), Control::Drag4, 0.01f, 0, 1},
    {"Light group mask bits", LightGroupMaskBits, offsetof(ExtraParams, lightGroupMaskBits), Control::Integer, 0, 0, 0},
};

struct LightRow {
    const char* label;
    const char* id;
    float PresetMaterial::*field;
    float speed;
    float maximum;
};

// Each factor starts at 0, passed by the loop that draws them. Light scale is in effect open
// above; the other four stop at 1.
const LightRow LightRows[] = {
    {"Light scale", "##lightScale", &PresetMaterial::lightScale, 0.5f, FLT_MAX},
    {"Light prim color tint", "##lightPrimColorTint", &PresetMaterial::lightPrimColorTint, 0.01f, 1},
    {"Light prim alpha attenuation", "##lightPrimAlphaAttenuation", &PresetMaterial::lightPrimAlphaAttenuation, 0.01f,
     1},
    {"Light env color tint", "##lightEnvColorTint", &PresetMaterial::lightEnvColorTint, 0.01f, 1},
    {"Light env alpha attenuation", "##lightEnvAlphaAttenuation", &PresetMaterial::lightEnvAlphaAttenuation, 0.01f, 1},
};

// Returns true in a frame in which the value was edited. The ID ##value is the same for all rows,
// so the caller must have pushed an ID of its own for the row.
bool valueControl(const AttributeRow& row, ExtraParams& params) {
    void* field = reinterpret_cast<std::byte*>(&params) + row.offset;
    switch (row.control) {
    case Control::Drag:
        return ImGui::DragFloat("##value", static_cast<float*>(field), row.speed, row.minimum, row.maximum, "%.3f");
    case Control::Drag3:
        return ImGui::DragFloat3("##value", static_cast<float*>(field), row.speed, row.minimum, row.maximum, "%.3f");
    case Control::Drag4:
        return ImGui::DragFloat4("##value", static_cast<float*>(field), row.speed, row.minimum, row.maximum, "%.3f");
    case Control::Integer:
        // The bits edited as a signed integer; the stored bits are the same.
        return ImGui::InputInt("##value", static_cast<int*>(field), 1, 100);
    }
    return false;
}

} // namespace

void PresetMaterialLibraryInspector::inspectLibrary(PresetMaterialLibrary& library, SDL_Window* window) {
    inspectPresetList(library, "##materialPresets");
    const PresetMaterial templatePreset;
    inspectBottom(library, window, templatePreset);
}

bool PresetMaterialLibraryInspector::inspectSelection(PresetMaterialLibrary& library,
                                                      const PresetLightsLibrary& lightsLibrary) {
    if (selectedPresetName.empty()) {
        return false;
    }

    // A name that is no longer in the map ends the editing quietly; no reference is kept from one
    // frame to the next.
    const auto found = library.presetMap.find(selectedPresetName);
    if (found == library.presetMap.end()) {
        return false;
    }

    PresetMaterial& material = found->second;
    bool changed = false;
    // Keeps widget IDs apart between presets, so an edit in progress does not carry over to
    // another preset when the selection changes.
    ImGui::PushID(selectedPresetName.c_str());
    for (const AttributeRow& row : AttributeRows) {
        const uint32_t bit = materialAttributeBit(row.attribute);
        bool on = (material.description.enabledAttributes & bit) != 0;
        ImGui::PushID(row.label);
        // The empty label takes its ID from the row label pushed above. With |= the widget is
        // drawn even when changed is already true; a || would skip it.
        changed |= ImGui::Checkbox("", &on);
        // Touches this row's bit and no other: a mask of 0b0101 with bit 0b0100 switched off
        // becomes 0b0001. The field's value stays stored while its bit is off.
        material.description.enabledAttributes =
            on ? (material.description.enabledAttributes | bit) : (material.description.enabledAttributes & ~bit);
        ImGui::SameLine();
        if (on) {
            ImGui::Text("%s", row.label);
            ImGui::SameLine();
            changed |= valueControl(row, material.description);
        } else {
            ImGui::TextDisabled("%s", row.label);
        }

        ImGui::PopID();
    }

    ImGui::NewLine();
    if (ImGui::BeginCombo("Light preset", material.lightPresetName.c_str())) {
        if (ImGui::Selectable("Clear", false)) {
            material.lightPresetName.clear();
            changed = true;
        }

        for (const auto& [name, lights] : lightsLibrary.presetMap) {
            const bool selected = !material.lightPresetName.empty() && (name == material.lightPresetName);
            if (ImGui::Selectable(name.c_str(), selected)) {
                material.lightPresetName = name;
                changed = true;
            }

            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }

        ImGui::EndCombo();
    }

    // Tested after the combo, so Clear hides the factors in the same frame. Their values stay in
    // the material.
    if (!material.lightPresetName.empty()) {
        for (const LightRow& row : LightRows) {
            ImGui::Text("%s", row.label);
            ImGui::SameLine();
            changed |= ImGui::DragFloat(row.id, &(material.*row.field), row.speed, 0.0f, row.maximum, "%.3f");
        }
    }

    ImGui::Text("Interpolation");
    ImGui::SameLine();
    changed |= ImGui::Checkbox("##enabled", &material.interpolationEnabled);
    ImGui::PopID();
    return changed;
}

} // namespace XELU
