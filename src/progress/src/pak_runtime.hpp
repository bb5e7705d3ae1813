#pragma once

// The controller-pak runtime's process-wide state, shared by the host
// functions and the save-state owner of progress storage.

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>

#include "jorvo/progress/controller_pak.hpp"

namespace jorvo::pfs_runtime::detail {

inline constexpr int channel_count = 4;

struct PakRuntime {
    // Serialises every use of `paks` and `directory`; held for whole
    // operations, file writes included, and never together with the
    // campaign store's lock.
    std::mutex mutex;
    // The pak of each channel; null until first used.
    std::array<std::unique_ptr<ControllerPak>, channel_count> paks;
    // The folder of the image files; empty until set.
    std::filesystem::path directory;
};

PakRuntime& pak_runtime();

// The image file of a channel (0 to 3) in a pak folder.
std::filesystem::path image_path(const std::filesystem::path& directory, int channel);

// The pak folder of a configuration folder.
std::filesystem::path pak_folder(const std::filesystem::path& config_folder);

// The folder of the image files; until one is set, the configuration
// folder's. Called with the lock held.
const std::filesystem::path& pak_directory();

} // namespace jorvo::pfs_runtime::detail
