#pragma once

// The renderer's data folder and the files in it.

#include <filesystem>

namespace XELU {

extern const std::filesystem::path GamesDirectory;
extern const std::filesystem::path ConfigurationFile;
extern const std::filesystem::path ImGuiFile;
extern const std::filesystem::path LogFile;

struct UserPaths {
    std::filesystem::path dataPath;
    std::filesystem::path gamesPath;
    std::filesystem::path configurationPath;
    std::filesystem::path imGuiPath;
    std::filesystem::path logPath;

    // A hidden folder named after the application in the user's home
    // (under ".config" when the home has one); empty when no home is
    // known. Nothing is created. Errors other than a missing ".config" are
    // raised as std::filesystem::filesystem_error.
    static std::filesystem::path detectDataPath(const std::filesystem::path& appId);

    // An empty data path leaves the derived paths as they were.
    void setupPaths(const std::filesystem::path& dataPath);
    bool isEmpty() const;
};

} // namespace XELU
