// The texture replacement editor of the debugger, drawn for one texture
// hash under every texture tile of an open draw call and under every open
// sprite command: the hash, a replacement image picked from the loaded
// pack's folder, the hash on the clipboard, and, when the pack knows the
// texture, its replacement file with its shift and load operation.

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include <imgui.h>

#include "xelu/debugger/file_dialog.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

constexpr const char* ReplaceError = "Replace error";
constexpr const char* ReplaceOutdated = "Replace outdated";
constexpr const char* ReplaceDirectoryOnly = "Replace directory only";
// Databases up to this hash version cannot take manual replacements.
constexpr uint32_t OutdatedHashVersion = 5;

// What the editor reads of the loaded packs, under the cache's lock.
struct ReplacementPack {
    bool singleDirectory = false;
    uint32_t hashVersion = 0;
    std::filesystem::path directory;
    bool known = false;
    ReplacementResolvedPath resolved;
};

ReplacementPack readPack(TextureCache& cache, uint64_t hash) {
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    ReplacementPack view;
    view.singleDirectory = map.databaseEditable;
    view.hashVersion = map.database.configuration.hashVersion;
    if (!map.replacementDirectories.empty()) {
        view.directory = map.replacementDirectories.front().sourcePath;
    }
    // The source loaded last that knows the hash.
    for (auto paths = map.resolvedPathMaps.rbegin(); paths != map.resolvedPathMaps.rend(); ++paths) {
        const auto found = paths->find(hash);
        if (found != paths->end()) {
            view.known = true;
            view.resolved = found->second;
            break;
        }
    }
    return view;
}

// The chosen file's path inside the pack's folder, with forward slashes;
// empty when the file lies outside it (links resolved).
std::string pathInPack(const std::filesystem::path& file, const std::filesystem::path& directory) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(directory), error);
    if (error) {
        return {};
    }
    const std::filesystem::path chosen = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
    if (error) {
        return {};
    }
    const std::filesystem::path relative = chosen.lexically_relative(base);
    if (relative.empty() || relative.is_absolute() || (*relative.begin() == "..") || (*relative.begin() == ".")) {
        return {};
    }
    return relative.generic_string();
}

void modal(const char* name, const char* text, const char* button) {
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("%s", text);
        if (ImGui::Button(button)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

bool combo(const char* label, const char* const* items, int count, uint32_t current, int& chosen) {
    bool changed = false;
    const char* preview = (current < uint32_t(count)) ? items[current] : "";
    if (ImGui::BeginCombo(label, preview)) {
        for (int i = 0; i < count; i++) {
            if (ImGui::Selectable(items[i], uint32_t(i) == current)) {
                chosen = i;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

} // namespace

void DebuggerInspector::inspectReplacement(CallContext& context, uint64_t hash, uint32_t shift) {
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
    ImGui::Text("Hash: 0x%s", digits);
    TextureCache* cache = context.textureCache;
    ReplacementPack pack;
    if (cache != nullptr) {
        pack = readPack(*cache, hash);
    }

    ImGui::SameLine();
    if (ImGui::Button("Replace") && (cache != nullptr)) {
        if (!pack.singleDirectory) {
            ImGui::OpenPopup(ReplaceDirectoryOnly);
        } else if (pack.hashVersion <= OutdatedHashVersion) {
            ImGui::OpenPopup(ReplaceOutdated);
        } else {
            const std::filesystem::path file = FileDialog::getOpenFilename({{"Image Files", "dds,png"}});
            if (!file.empty()) {
                const std::string relative = pathInPack(file, pack.directory);
                if (relative.empty()) {
                    ImGui::OpenPopup(ReplaceError);
                } else {
                    cache->addReplacement(hash, relative, ReplacementShift(shift));
                }
            }
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(digits);
    }

    modal(ReplaceError, "The texture must be relative to the current texture pack's directory.", "Close##replaceError");
    modal(ReplaceOutdated,
          "The texture database must be upgraded before being able to do manual replacements (use the texture "
          "hasher tool).",
          "Close##replaceOutdated");
    modal(ReplaceDirectoryOnly, "Textures can only be replaced when loading a texture pack as a single directory.",
          "Close##replaceDirectoryOnly");

    if (!pack.known || (pack.resolved.hash == 0)) {
        return;
    }
    static constexpr const char* Shifts[] = {"None", "Half", "Auto"};
    static constexpr const char* Operations[] = {"Preload", "Stream", "Stall", "Auto"};
    ImGui::BeginDisabled(!pack.singleDirectory);
    ImGui::Text("Replacement: %s", pack.resolved.relativePath.c_str());
    int chosen = 0;
    if (combo("Shift", Shifts, 3, uint32_t(pack.resolved.recordShift), chosen)) {
        cache->setReplacementShift(hash, ReplacementShift(chosen));
    }
    if (combo("Operation", Operations, 4, uint32_t(pack.resolved.recordOperation), chosen)) {
        cache->setReplacementOperation(hash, ReplacementOperation(chosen));
    }
    ImGui::EndDisabled();
    if (!pack.singleDirectory) {
        ImGui::Text("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

} // namespace XELU
