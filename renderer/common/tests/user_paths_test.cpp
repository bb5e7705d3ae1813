/*
 * Checks how the data folder is chosen from HOME, from the password entry and from a .config
 * entry, and how the other locations follow from it. The detection tests change HOME, which the
 * whole process shares, so the fixture saves it before each test and puts it back afterwards. The
 * fallback test looks at the account's real home, the other detection tests at a scratch folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/common/user_paths.hpp"

namespace {

namespace fs = std::filesystem;
using XELU::UserPaths;

// A scratch home folder, and HOME put back afterwards.
class UserPathsTest : public testing::Test {
protected:
    void SetUp() override {
        const char* home = getenv("HOME");
        hadHome = home != nullptr;
        if (hadHome) {
            // Copied into a string because a later setenv or unsetenv may invalidate the pointer
            // from getenv.
            savedHome = home;
        }
    }

    void TearDown() override {
        if (hadHome) {
            setenv("HOME", savedHome.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

    static fs::path passwordHome() {
        const passwd* entry = getpwuid(getuid());
        return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
    }

    const jorvo_test::TempFolder folder{"xelu_paths"};
    // Must stay declared after folder, since members are initialised in declaration order.
    const fs::path root = folder.path();
    bool hadHome = false;
    std::string savedHome;
};

TEST_F(UserPathsTest, DetectsTheHiddenFolderInTheHome) {
    setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(UserPaths::detectDataPath("app"), root / ".app");
    EXPECT_FALSE(fs::exists(root / ".app"));

    fs::create_directory(root / ".config");
    EXPECT_EQ(UserPaths::detectDataPath("app"), root / ".config" / ".app");

    // Any kind of entry named ".config" counts.
    fs::remove(root / ".config");
    // The target does not exist, so a query that follows links finds nothing and the folder lands
    // directly in the home again.
    fs::create_symlink("missing-target", root / ".config");
    EXPECT_EQ(UserPaths::detectDataPath("xelu"), root / ".xelu");
}

TEST_F(UserPathsTest, FallsBackToThePasswordEntry) {
    const fs::path home = passwordHome();
    ASSERT_FALSE(home.empty());
    const fs::path expected = fs::exists(home / ".config") ? home / ".config" / ".app" : home / ".app";
    unsetenv("HOME");
    EXPECT_EQ(UserPaths::detectDataPath("app"), expected);
    // An empty HOME would make the folder relative to the working directory.
    setenv("HOME", "", 1);
    EXPECT_EQ(UserPaths::detectDataPath("app"), expected);
}

TEST_F(UserPathsTest, QueryErrorsAreRaised) {
    setenv("HOME", root.c_str(), 1);
    // A link to itself cannot be resolved, which is an error and not a plain "not found" as with
    // the dangling link above.
    fs::create_symlink(".config", root / ".config"); // a loop
    EXPECT_THROW(UserPaths::detectDataPath("app"), fs::filesystem_error);
}

TEST_F(UserPathsTest, SetupDerivesTheFilesFromTheDataPath) {
    UserPaths paths;
    EXPECT_TRUE(paths.isEmpty());
    paths.setupPaths("");
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(paths.gamesPath.empty());
    EXPECT_TRUE(paths.configurationPath.empty());

    paths.setupPaths("/data/renderer");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.dataPath, fs::path("/data/renderer"));
    EXPECT_EQ(paths.gamesPath, fs::path("/data/renderer/games"));
    EXPECT_EQ(paths.configurationPath, fs::path("/data/renderer/xelu.json"));
    EXPECT_EQ(paths.imGuiPath, fs::path("/data/renderer/xelu-imgui.ini"));
    EXPECT_EQ(paths.logPath, fs::path("/data/renderer/xelu.log"));

    // Only dataPath is emptied here: gamesPath keeps its old value, so callers must ask isEmpty
    // before using a derived path.
    paths.setupPaths("");
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(paths.gamesPath, fs::path("/data/renderer/games"));
}

} // namespace
