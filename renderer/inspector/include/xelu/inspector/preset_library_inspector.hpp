#pragma once

// The window of a preset library, on Dear ImGui: the preset list (an
// enable box, the selectable name, "Rename" and "Delete" with its
// confirmation per preset) and the bottom section (the confirmed deletion,
// "New preset", "Load library", "Save library" through the desktop's file
// dialogs, and the popup that names a new or renamed preset). Each kind of
// library derives its own window from it; all of it draws into the current
// Dear ImGui window.
//
// Loading is a transaction: the file is read into a fresh library, which
// replaces the window's library only when the whole document was read (a
// document that is JSON null is an empty library, what saving an empty
// library writes). A file that cannot be opened, is not JSON or is
// rejected leaves the library as it was; the error goes to standard error
// and stays shown in the window until the next action.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "xelu/debugger/file_dialog.hpp"

struct SDL_Window;

namespace XELU {

// The library files' dialog filter: "JSON", "json".
const std::vector<FileFilter>& presetLibraryFileFilters();

// One JSON value read from the start of the file (what follows it is not
// examined); none when the file cannot be opened or does not begin with a
// JSON value, `message` then saying why (also printed on standard error).
std::optional<nlohmann::json> readPresetLibraryDocument(const std::filesystem::path& path, std::string& message);

// The document indented by 4 spaces and a line feed, replacing the file
// whole; false with the message (also printed) when it cannot be written.
bool writePresetLibraryDocument(const std::filesystem::path& path, const nlohmann::json& document,
                                std::string& message);

// Prints the message and a line feed on standard error; returns it.
std::string reportPresetLibraryError(std::string message);

template <typename T, typename Library>
class PresetLibraryInspector {
public:
    // The list in a child region `childId` filling the available space less
    // 64 pixels for the bottom section.
    void inspectPresetList(Library& library, const char* childId) {
        ImGui::BeginChild(childId, ImVec2(0.0f, -64.0f), false);
        for (auto& [name, preset] : library.presetMap) {
            ImGui::PushID(name.c_str());
            ImGui::Checkbox("##enabled", &preset.enabled);
            ImGui::SameLine();
            if (ImGui::Selectable(name.c_str(), name == selectedPresetName, ImGuiSelectableFlags_AllowItemOverlap)) {
                selectedPresetName = name;
            }

            ImGui::SameLine(ImGui::GetWindowWidth() - 130.0f);
            if (ImGui::Button("Rename##preset")) {
                renamingPreset = true;
                selectedPresetName = name;
                copyName(name);
            }

            ImGui::SameLine();
            if (ImGui::Button("Delete##preset")) {
                ImGui::OpenPopup(deletePresetPopupId);
            }

            if (ImGui::BeginPopupModal(deletePresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::Text("Are you sure you want to delete this preset?");
                if (ImGui::Button("OK##deletePopup")) {
                    ImGui::CloseCurrentPopup();
                    presetToDelete = name;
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
    }

    // True when in this frame a confirmed deletion was carried out, a
    // library file was chosen for loading or saving, or a preset was created
    // (a copy of `templatePreset`) or given a new name. The window handle
    // plays no part.
    bool inspectBottom(Library& library, SDL_Window* window, const T& templatePreset) {
        (void)window;
        bool changed = false;
        if (!presetToDelete.empty()) {
            library.presetMap.erase(presetToDelete);
            if (presetToDelete == selectedPresetName) {
                selectedPresetName.clear();
            }

            presetToDelete.clear();
            libraryMessage.clear();
            changed = true;
        }

        ImGui::NewLine();
        const bool newPreset = ImGui::Button("New preset");
        ImGui::SameLine();
        const bool loadLibrary = ImGui::Button("Load library");
        ImGui::SameLine();
        const bool saveLibrary = ImGui::Button("Save library");
        if (newPreset || loadLibrary || saveLibrary) {
            libraryMessage.clear();
        }

        if (newPreset) {
            ImGui::OpenPopup(newPresetPopupId);
            selectedPresetName.clear();
            newPresetName[0] = '\0';
        }

        if (renamingPreset) {
            ImGui::OpenPopup(newPresetPopupId);
            renamingPreset = false;
        }

        if (loadLibrary) {
            lastLibraryPath = FileDialog::getOpenFilename(presetLibraryFileFilters());
            if (!lastLibraryPath.empty()) {
                changed = true;
                load(library);
            }
        }

        if (saveLibrary) {
            lastLibraryPath = FileDialog::getSaveFilename(presetLibraryFileFilters());
            if (!lastLibraryPath.empty()) {
                changed = true;
                save(library);
            }
        }

        if (!libraryMessage.empty()) {
            ImGui::TextWrapped("%s", libraryMessage.c_str());
        }

        if (ImGui::BeginPopupModal(newPresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            if (ImGui::IsWindowAppearing()) {
                ImGui::SetKeyboardFocusHere();
                newPresetNameEdited = false;
            }

            if (ImGui::InputText("##newPresetName", newPresetName, sizeof(newPresetName))) {
                newPresetNameEdited = true;
            }
            const std::string name = newPresetName;
            const bool valid = !name.empty();
            const bool same = name == selectedPresetName;
            const bool taken = !same && library.presetMap.contains(name);
            ImGui::BeginDisabled(!valid || taken);
            if (ImGui::Button("OK")) {
                libraryMessage.clear();
                if (selectedPresetName.empty()) {
                    library.presetMap.insert_or_assign(name, templatePreset);
                    changed = true;
                } else if (!same) {
                    auto node = library.presetMap.extract(selectedPresetName);
                    if (node.empty()) {
                        library.presetMap.insert_or_assign(name, templatePreset);
                    } else {
                        node.key() = name;
                        library.presetMap.insert(std::move(node));
                    }

                    selectedPresetName = name;
                    changed = true;
                }

                ImGui::CloseCurrentPopup();
            }

            ImGui::EndDisabled();
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) {
                ImGui::CloseCurrentPopup();
            }

            // An empty field the developer has not typed in yet is no mistake.
            if (!valid && newPresetNameEdited) {
                ImGui::Text("Please enter a valid name.");
            }

            if (taken) {
                ImGui::Text("That name is already being used.");
            }

            ImGui::EndPopup();
        }

        return changed;
    }

    char newPresetPopupId[32] = "New preset name";
    char deletePresetPopupId[32] = "Delete preset";
    std::string selectedPresetName;
    std::string presetToDelete;
    char newPresetName[256] = {};
    // The name field was edited since the popup opened.
    bool newPresetNameEdited = false;
    bool renamingPreset = false;
    std::filesystem::path lastLibraryPath;
    // The error of the last load or save, shown until the next action.
    std::string libraryMessage;

private:
    void copyName(const std::string& name) {
        const size_t length = std::min(name.size(), sizeof(newPresetName) - 1);
        std::memcpy(newPresetName, name.data(), length);
        newPresetName[length] = '\0';
    }

    void load(Library& library) {
        std::optional<nlohmann::json> document = readPresetLibraryDocument(lastLibraryPath, libraryMessage);
        if (!document) {
            return;
        }

        try {
            Library loaded;
            if (!document->is_null()) {
                loaded.readJson(*document);
            }

            library.presetMap = std::move(loaded.presetMap);
        } catch (const std::exception& e) {
            libraryMessage = reportPresetLibraryError(lastLibraryPath.string() + ": " + e.what());
        }
    }

    void save(const Library& library) {
        nlohmann::json document;
        try {
            library.writeJson(document);
        } catch (const std::exception& e) {
            libraryMessage = reportPresetLibraryError(lastLibraryPath.string() + ": " + e.what());
            return;
        }

        writePresetLibraryDocument(lastLibraryPath, document, libraryMessage);
    }
};

} // namespace XELU
