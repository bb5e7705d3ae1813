/*
 * Draws the controls for texture replacement packs: which are mounted, their default shift and
 * operation, and buttons to load, save, unload and dump. State comes in snapshots that readPacks
 * takes under the cache's lock, and changes go through the cache's methods, so a snapshot is taken
 * again after steps that may have changed it. Texture dumping is switched by the context's dump
 * directory: a path that is not empty means it is on.
 */
#include "xelu/inspector/textures_tab.hpp"

#include <mutex>
#include <vector>

#include <imgui.h>

#include "xelu/debugger/file_dialog.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// What the tab shows of the mounted packs, read under the cache's lock.
struct MountedPacks {
    std::vector<ReplacementDirectory> directories;
    bool singleDirectory = false;
    ReplacementShift defaultShift = ReplacementShift::None;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
};

// Returns copies, so the lock is held just for the copying and not while widgets are drawn or a
// file dialog waits for an answer.
MountedPacks readPacks(TextureCache& cache) {
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    MountedPacks view;
    view.directories = map.replacementDirectories;
    view.singleDirectory = map.databaseEditable;
    view.defaultShift = map.database.configuration.defaultShift;
    view.defaultOperation = map.database.configuration.defaultOperation;
    return view;
}

const std::vector<FileFilter> PackFilters = {{"XPK Files", "xpk"}};

ReplacementDirectory source(const std::filesystem::path& path) { return {path, std::string(), true}; }

// Asks with the dialog until it answers with nothing; every answer a source.
template <typename Ask>
std::vector<ReplacementDirectory> askRepeatedly(Ask ask) {
    std::vector<ReplacementDirectory> sources;
    // An empty path is what ends the loop. Duplicates are kept: the same pack chosen twice is in
    // the list twice.
    for (std::filesystem::path path = ask(); !path.empty(); path = ask()) {
        sources.push_back(source(path));
    }
    return sources;
}

} // namespace

void inspectTexturesTab(const TexturesTabContext& context) {
    TextureCache& cache = *context.textureCache;
    MountedPacks packs = readPacks(cache);
    if (!packs.directories.empty()) {
        for (const ReplacementDirectory& directory : packs.directories) {
            ImGui::Text("Texture replacement path: %s", directory.sourcePath.string().c_str());
        }

        ImGui::BeginDisabled(!packs.singleDirectory);
        // Positions must match the values of ReplacementShift, since the index is cast to the enum
        // and back; the same holds for Operations and its enum below.
        static const char* const Shifts[] = {"None", "Half"};
        int shift = int(packs.defaultShift);
        if (ImGui::Combo("Default Shift", &shift, Shifts, IM_ARRAYSIZE(Shifts))) {
            cache.setReplacementDefaultShift(ReplacementShift(shift));
        }
        static const char* const Operations[] = {"Preload", "Stream", "Stall"};
        int operation = int(packs.defaultOperation);
        if (ImGui::Combo("Default Operation", &operation, Operations, IM_ARRAYSIZE(Operations))) {
            cache.setReplacementDefaultOperation(ReplacementOperation(operation));
        }
        // Reads anew because packs still holds the operation from before the combo above.
        if (readPacks(cache).defaultOperation != ReplacementOperation::Stream) {
            ImGui::Text("Operation modes other than 'Stream' are not good for performance.");
            ImGui::Text("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!packs.singleDirectory) {
            ImGui::Text("Properties can only be edited when loading a texture pack as a single directory.");
        }
    }

    // Keeps the buttons at the bottom of the tab.
    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -64.0f));
    ImGui::EndChild();

    const bool dumping = !context.dumpDirectory->empty();
    const bool loadPack = ImGui::Button("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = ImGui::Button("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = ImGui::Button("Save directory");
    ImGui::SameLine();
    const bool dumpToggle = ImGui::Button(dumping ? "Stop dumping textures" : "Start dumping textures");
    // The four buttons are drawn first and acted on afterwards, so the row is complete before a
    // dialog holds up the frame.
    if (loadPack) {
        const std::filesystem::path path = FileDialog::getOpenFilename(PackFilters);
        if (!path.empty()) {
            cache.loadReplacementDirectory(source(path));
        }
    } else if (loadDirectory) {
        const std::filesystem::path path = FileDialog::getDirectoryPath();
        if (!path.empty()) {
            cache.loadReplacementDirectory(source(path));
        }
    } else if (saveDirectory) {
        cache.saveReplacementDatabase();
    } else if (dumpToggle) {
        // Starting with an empty answer from the dialog leaves dumping off. The hashes are emptied
        // on starting, not on stopping.
        if (dumping) {
            context.dumpDirectory->clear();
        } else {
            *context.dumpDirectory = FileDialog::getDirectoryPath();
            context.dumpedHashes->clear();
        }
    }

    // A load above may have changed what is mounted; the two buttons below must go by the present
    // state.
    packs = readPacks(cache);
    if (packs.singleDirectory) {
        ImGui::SameLine();
        if (ImGui::Button("Remove unused entries")) {
            cache.removeUnusedEntriesFromDatabase();
        }
    }
    if (!packs.directories.empty()) {
        ImGui::SameLine();
        if (ImGui::Button("Unload textures")) {
            cache.clearReplacementDirectories();
        }
    }

    std::vector<ReplacementDirectory> sources;
    if (ImGui::Button("Load packs")) {
        sources = askRepeatedly([] { return FileDialog::getOpenFilename(PackFilters); });
    }
    ImGui::SameLine();
    if (ImGui::Button("Load directories")) {
        sources = askRepeatedly([] { return FileDialog::getDirectoryPath(); });
    }
    ImGui::SameLine();
    // All chosen sources go over in one call. Nothing chosen means no call, so the mounted packs
    // stay as they are.
    if (!sources.empty()) {
        cache.loadReplacementDirectories(sources);
    }
}

} // namespace XELU
