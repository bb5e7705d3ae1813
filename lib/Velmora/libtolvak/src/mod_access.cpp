#include "mod_access.hpp"
#include <string>

namespace tolvak::mods {

std::mutex mod_context_mutex;
const std::unique_ptr<ModContext> mod_context = std::make_unique<ModContext>();

} // namespace tolvak::mods

namespace tolvak::mods {

std::string error_to_string(ModLoadError error) {
    switch (error) {
    case ModLoadError::Good: return "Good";
    case ModLoadError::InvalidGame: return "Invalid game";
    case ModLoadError::MinimumRecompVersionNotMet: return "Mod requires a newer version of this project";
    case ModLoadError::MissingDependency: return "Missing dependency";
    case ModLoadError::WrongDependencyVersion: return "Wrong dependency version";
    case ModLoadError::FailedToLoadCode: return "Failed to load mod code";
    case ModLoadError::RomPatchConflict: return "ROM patch mod conflict";
    case ModLoadError::FailedToLoadPatch: return "Invalid ROM patch";
    }
    return "Unknown mod loading error " + std::to_string(static_cast<std::uint32_t>(error));
}

} // namespace tolvak::mods
