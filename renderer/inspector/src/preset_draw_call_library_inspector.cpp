/*
 * Edits a library of draw call presets with ImGui. inspectLibrary lists the presets and handles
 * new, rename and delete requests, while inspectSelection edits the one named by
 * selectedPresetName, so the two share the selection by name and not by pointer. promptForNew only
 * stores a key and raises a flag, which the next inspectLibrary turns into a popup. Edits go
 * straight into the library's map, and any edit makes the library clear its cache at the end of
 * the call.
 */
#include "xelu/inspector/preset_draw_call_library_inspector.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace XELU {

namespace {

// Bits of a preset's mask.attribute. The rows below switch only these four and leave the other
// bits as they are.
constexpr uint64_t CombineBit = 1ull << 7;
constexpr uint64_t TextureBit = 1ull << 8;
constexpr uint64_t OtherModeBit = 1ull << 9;
constexpr uint64_t GeometryModeBit = 1ull << 11;
// The hash slots the editor shows.
constexpr int ShownHashes = 2;

bool dragU32(const char* label, uint32_t& value) { return ImGui::DragScalar(label, ImGuiDataType_U32, &value, 1.0f); }
bool dragU64(const char* label, uint64_t& value) { return ImGui::DragScalar(label, ImGuiDataType_U64, &value, 1.0f); }

// An attribute row's box and label; whether the bit is set.
bool attributeRow(const char* label, uint64_t bit, PresetDrawCall& preset, bool& changed) {
    bool on = (preset.mask.attribute & bit) != 0;
    // The checkbox label is the same in each row, so callers must push an ID of their own around
    // the call. The box updates on at once, so the row's fields appear or vanish in the same
    // frame.
    if (ImGui::Checkbox("##Checkbox", &on)) {
        preset.mask.attribute = on ? (preset.mask.attribute | bit) : (preset.mask.attribute & ~bit);
        changed = true;
    }
    ImGui::SameLine();
    if (on) {
        ImGui::Text("%s", label);
    } else {
        ImGui::TextDisabled("%s", label);
    }
    return on;
}

} // namespace

void PresetDrawCallLibraryInspector::promptForNew(const DrawCallKey& key) {
    newPreset.key = key;
    newPreset.mask.defaultAll();
    // The popup is not opened here, because ImGui ties a popup to the ID stack of the window that
    // opens it.
    newPresetPrompt = true;
    // The window is known to ImGui only once it has been drawn.
    if (ImGui::FindWindowByName(windowName) != nullptr) {
        ImGui::SetWindowCollapsed(windowName, false);
        ImGui::SetWindowFocus(windowName);
    }
}

void PresetDrawCallLibraryInspector::inspectLibrary(PresetDrawCallLibrary& library, SDL_Window* window,
                                                    const TextureCache*) {
    bool changed = false;
    // The negative height leaves 64 pixels below the list for inspectBottom.
    ImGui::BeginChild("##drawCallPresets", ImVec2(0.0f, -64.0f), false);
    for (auto& [name, preset] : library.presetMap) {
        ImGui::PushID(name.c_str());
        if (ImGui::Checkbox("##enabled", &preset.enabled)) {
            changed = true;
        }
        ImGui::SameLine();
        // Overlap is allowed so that the Rename and Delete buttons on the same row still receive
        // their clicks.
        if (ImGui::Selectable(name.c_str(), name == selectedPresetName, ImGuiSelectableFlags_AllowItemOverlap)) {
            selectedPresetName = name;
        }
        // Set when a duplicate is chosen in inspectSelection; used up by the first matching row so
        // the user can scroll freely afterwards.
        if (scrollToSelection && (name == selectedPresetName)) {
            ImGui::SetScrollHereY(0.0f);
            scrollToSelection = false;
        }
        ImGui::SameLine(ImGui::GetWindowWidth() - 130.0f);
        if (ImGui::Button("Rename##preset")) {
            renamingPreset = true;
            selectedPresetName = name;
            // One byte is kept for the terminator, which std::string::copy does not write; longer
            // names are cut.
            const size_t length = std::min(name.size(), sizeof(newPresetName) - 1);
            name.copy(newPresetName, length);
            newPresetName[length] = '\0';
            changed = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Delete##preset")) {
            // The row's pushed ID gives each preset its own popup, so confirming acts on the row
            // that was clicked.
            ImGui::OpenPopup(deletePresetPopupId);
        }
        if (ImGui::BeginPopupModal(deletePresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Are you sure you want to delete this preset?");
            if (ImGui::Button("OK##deletePopup")) {
                ImGui::CloseCurrentPopup();
                // Only the name is noted, since erasing here would invalidate the loop over
                // presetMap.
                presetToDelete = name;
                changed = true;
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel##deletePopup")) {
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();

    if (newPresetPrompt) {
        // Opened outside the child window and the per-preset IDs, at the same level where
        // inspectBottom runs.
        ImGui::OpenPopup(newPresetPopupId);
        selectedPresetName.clear();
        newPresetName[0] = '\0';
        newPresetPrompt = false;
    }
    if (inspectBottom(library, window, newPreset)) {
        // The key given to promptForNew is dropped after use, so it does not carry over to the
        // next preset.
        newPreset.key = DrawCallKey();
        changed = true;
    }
    if (changed) {
        library.clearCache();
    }
}

void PresetDrawCallLibraryInspector::inspectSelection(PresetDrawCallLibrary& library,
                                                      const PresetMaterialLibrary& materials) {
    if (selectedPresetName.empty()) {
        return;
    }
    const auto found = library.presetMap.find(selectedPresetName);
    // The selected name can outlive its preset, so a failed lookup simply shows nothing.
    if (found == library.presetMap.end()) {
        return;
    }
    PresetDrawCall& preset = found->second;
    DrawCallKey& key = preset.key;
    bool changed = false;
    ImGui::PushID(selectedPresetName.c_str());

    // Each section pushes its own ID because the rows reuse the same checkbox label.
    ImGui::PushID("Texture hashes");
    if (attributeRow("Texture hashes", TextureBit, preset, changed)) {
        ImGui::Indent();
        for (int slot = 0; slot < ShownHashes; slot++) {
            ImGui::PushID(slot);
            changed |= dragU64("Hash", key.tmemHashes[slot]);
            ImGui::PopID();
        }
        ImGui::Unindent();
    }
    ImGui::PopID();

    ImGui::PushID("Combine");
    // Clearing the box hides the fields but keeps the key's values, so setting it again brings
    // them back.
    if (attributeRow("Combine", CombineBit, preset, changed)) {
        ImGui::SameLine();
        changed |= dragU32("##colorCombinerL", key.combineL);
        ImGui::SameLine();
        changed |= dragU32("##colorCombinerH", key.combineH);
    }
    ImGui::PopID();

    ImGui::PushID("Other mode");
    if (attributeRow("Other mode", OtherModeBit, preset, changed)) {
        ImGui::SameLine();
        changed |= dragU32("##otherModeL", key.otherModeL);
        ImGui::SameLine();
        changed |= dragU32("##otherModeH", key.otherModeH);
    }
    ImGui::PopID();

    ImGui::PushID("Geometry mode");
    if (attributeRow("Geometry mode", GeometryModeBit, preset, changed)) {
        ImGui::SameLine();
        changed |= dragU32("##geometryMode", key.geometryMode);
    }
    ImGui::PopID();

    if (ImGui::BeginCombo("Material preset", preset.materialPresetName.c_str())) {
        if (ImGui::Selectable("Clear")) {
            preset.materialPresetName.clear();
            changed = true;
        }
        for (const auto& [name, material] : materials.presetMap) {
            const bool current = (name == preset.materialPresetName);
            if (ImGui::Selectable(name.c_str(), current)) {
                preset.materialPresetName = name;
                changed = true;
            }
            if (current) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }

    bool listed = false;
    for (const auto& [name, other] : library.presetMap) {
        // Whole keys are compared, whatever the mask says, so presets that differ only in a
        // switched-off attribute are not listed as duplicates.
        if ((name == selectedPresetName) || !(other.key == key)) {
            continue;
        }
        if (!listed) {
            ImGui::NewLine();
            ImGui::Text("Duplicate calls:");
            ImGui::Indent();
            listed = true;
        }
        if (ImGui::Selectable(name.c_str())) {
            selectedPresetName = name;
            scrollToSelection = true;
            // The selection has just changed, so going on would compare the remaining names with
            // the new one.
            break;
        }
    }
    if (listed) {
        ImGui::Unindent();
    }
    ImGui::PopID();
    if (changed) {
        library.clearCache();
    }
}

void PresetDrawCallLibraryInspector::highlightDrawCallIngame(const std::string&, PresetDrawCallLibrary&,
                                                             const TextureCache*) {}

} // namespace XELU
