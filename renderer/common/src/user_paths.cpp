/*
 * Picks the per-user data folder and derives the file locations inside it. An empty path means
 * that no folder was found: detectDataPath returns it, setupPaths stops on it and isEmpty reports
 * it.
 */
#include "xelu/common/user_paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace XELU {

// These names must stay relative, because joining an absolute path would discard the data folder.
const std::filesystem::path GamesDirectory = "games";
const std::filesystem::path ConfigurationFile = "xelu.json";
const std::filesystem::path ImGuiFile = "xelu-imgui.ini";
const std::filesystem::path LogFile = "xelu.log";

std::filesystem::path UserPaths::detectDataPath(const std::filesystem::path& appId) {
    std::filesystem::path home;
    // An empty HOME would turn the data folder into a path relative to
    // the working directory; it counts as unset.
    const char* homeVariable = getenv("HOME");
    if (homeVariable != nullptr && homeVariable[0] != '\0') {
        home = homeVariable;
    } else {
        const passwd* entry = getpwuid(getuid());
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
            return {};
        }
        home = entry->pw_dir;
    }

    // With an appId of "xelu" and a home of /home/me, this gives /home/me/.config/.xelu, or
    // /home/me/.xelu when .config doesn't exist.
    const std::filesystem::path name = "." + appId.string();
    const std::filesystem::path config = home / ".config";
    if (std::filesystem::exists(config)) {
        return config / name;
    }
    return home / name;
}

void UserPaths::setupPaths(const std::filesystem::path& path) {
    dataPath = path;
    // The derived paths keep their earlier values here, so check isEmpty() before using them.
    if (dataPath.empty()) {
        return;
    }
    gamesPath = dataPath / GamesDirectory;
    configurationPath = dataPath / ConfigurationFile;
    imGuiPath = dataPath / ImGuiFile;
    logPath = dataPath / LogFile;
}

bool UserPaths::isEmpty() const { return dataPath.empty(); }

} // namespace XELU
