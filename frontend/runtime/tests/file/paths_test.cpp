// The program's folders from the environment, SDL and the file system, and
// the program's identity. Every case runs in a fresh process, since the
// values come from the process's environment.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "tolvakui/runtime/program.hpp"

namespace {

namespace file = tolvakui::file;
namespace fs = std::filesystem;

// The text of the path, or of the error the call throws.
std::string outcome(const std::function<fs::path()>& call) {
    // A value and a failure both come back as one string, so a single column of the table can
    // expect either. The prefix keeps an error from being taken for a path.
    try {
        return call().string();
    } catch (const std::exception& error) {
        return "error: " + std::string{error.what()};
    }
}

// The program folder as the system tells it, with SDL's trailing separator.
std::string executable_folder() { return fs::read_symlink("/proc/self/exe").parent_path().string() + "/"; }

// One row of the table. A variable that the environment does not list is unset for the case, and a
// null marker kind means that no portable.txt is made.
struct PathCase {
    const char* label;
    // Variables to set; "{root}" stands for the case's temporary folder.
    std::vector<std::pair<const char*, std::string>> environment;
    // "file" or "folder": a "portable.txt" of that kind in {root}/app/usr/bin.
    const char* portable;
    // Expected texts; "{root}" as above, "{base}" the executable's folder.
    std::string program, install, assets, app_folder;
};

// Replaces {root} first, then {base}. The search starts again from the beginning after each
// replacement, so neither value may contain its own key, or the inner loop would not end. With the
// root /tmp/x, "{root}/app" becomes "/tmp/x/app".
std::string expand(std::string text, const std::string& root) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{root}", root}, {"{base}", executable_folder()}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Must stay above the table: objects in one file are initialised in the order of their
// definitions, and the rows copy this text.
const std::string bad_resource = "error: Invalid AppImage resource directory";

// With a usable APPDIR the program folder is its usr/bin and the assets follow it, while the
// install folder is APPDIR itself, or the folder holding the image when APPIMAGE is set. {base}
// already ends in a separator, so its rows read "{base}assets/", while those under {root} write
// the slash out. An APPDIR without usr/bin makes the app folder fail too, unless APP_FOLDER_PATH
// is set.
const PathCase path_cases[] = {
    {"nothing set", {}, nullptr, "{base}", "{base}", "{base}assets/", "{base}data"},
    {"empty values count as unset",
     {{"APPDIR", ""}, {"APPIMAGE", ""}, {"APP_FOLDER_PATH", ""}},
     nullptr,
     "{base}",
     "{base}",
     "{base}assets/",
     "{base}data"},
    {"APPDIR with usr/bin",
     {{"APPDIR", "{root}/app"}},
     nullptr,
     "{root}/app/usr/bin",
     "{root}/app",
     "{root}/app/usr/bin/assets/",
     "{root}/app/usr/bin/data"},
    {"APPDIR without usr/bin",
     {{"APPDIR", "{root}/bare"}},
     nullptr,
     bad_resource,
     "{root}/bare",
     bad_resource,
     bad_resource},
    {"APPDIR relative",
     {{"APPDIR", "app"}},
     nullptr,
     bad_resource,
     "error: Invalid AppImage directory",
     bad_resource,
     bad_resource},
    {"APPDIR missing",
     {{"APPDIR", "{root}/missing"}},
     nullptr,
     bad_resource,
     "error: Invalid AppImage directory",
     bad_resource,
     bad_resource},
    {"APPIMAGE absolute, the image file itself missing",
     {{"APPDIR", "{root}/app"}, {"APPIMAGE", "{root}/images/Game.AppImage"}},
     nullptr,
     "{root}/app/usr/bin",
     "{root}/images",
     "{root}/app/usr/bin/assets/",
     "{root}/app/usr/bin/data"},
    {"APPIMAGE relative",
     {{"APPDIR", "{root}/app"}, {"APPIMAGE", "images/Game.AppImage"}},
     nullptr,
     "{root}/app/usr/bin",
     "error: Invalid AppImage location",
     "{root}/app/usr/bin/assets/",
     "{root}/app/usr/bin/data"},
    {"APPIMAGE in a missing folder",
     {{"APPIMAGE", "{root}/gone/Game.AppImage"}},
     nullptr,
     "{base}",
     "error: Invalid AppImage location",
     "{base}assets/",
     "{base}data"},
    {"APP_FOLDER_PATH relative, unchanged, the marker not looked at",
     {{"APPDIR", "{root}/app"}, {"APP_FOLDER_PATH", "settings/../here"}},
     "file",
     "{root}/app/usr/bin",
     "{root}/app",
     "{root}/app/usr/bin/assets/",
     "settings/../here"},
    {"APP_FOLDER_PATH with a broken APPDIR",
     {{"APPDIR", "{root}/bare"}, {"APP_FOLDER_PATH", "{root}/data"}},
     nullptr,
     bad_resource,
     "{root}/bare",
     bad_resource,
     "{root}/data"},
    {"portable.txt as a file",
     {{"APPDIR", "{root}/app"}},
     "file",
     "{root}/app/usr/bin",
     "{root}/app",
     "{root}/app/usr/bin/assets/",
     "{root}/app/usr/bin"},
    {"portable.txt as a folder",
     {{"APPDIR", "{root}/app"}},
     "folder",
     "{root}/app/usr/bin",
     "{root}/app",
     "{root}/app/usr/bin/assets/",
     "{root}/app/usr/bin"},
};

// The folders "missing" and "gone" that some rows name are not created here, which is what makes
// those rows expect errors. The temporary folder stays in scope until the last getter has run,
// since the getters look at the file system.
void check_paths(const PathCase& c) {
    jorvo_test::TempFolder root("program_paths");
    fs::create_directories(root / "app/usr/bin");
    fs::create_directories(root / "bare");
    fs::create_directories(root / "images");
    if (c.portable != nullptr && std::string{c.portable} == "file") {
        // The marker is empty: the table expects its presence alone, as a file or as a folder, to
        // move the app folder to the program folder.
        jorvo_test::write_text(root / "app/usr/bin/portable.txt", "");
    } else if (c.portable != nullptr) {
        fs::create_directories(root / "app/usr/bin/portable.txt");
    }
    // Variables inherited from whoever started the tests go first, or the row with nothing set
    // would depend on them.
    for (const char* name : {"APPDIR", "APPIMAGE", "APP_FOLDER_PATH"}) {
        ::unsetenv(name);
    }
    // The expanded text is a temporary, which is enough because setenv copies it.
    for (const auto& [name, value] : c.environment) {
        ::setenv(name, expand(value, root.path().string()).c_str(), 1);
    }
    const std::string r = root.path().string();
    EXPECT_EQ(outcome(file::get_program_path), expand(c.program, r));
    EXPECT_EQ(outcome(file::get_install_path), expand(c.install, r));
    // An empty name asks for the assets folder itself. Joining a path with an empty one leaves a
    // trailing separator, hence the slash at the end of the expected texts.
    EXPECT_EQ(outcome([] { return file::get_asset_path(""); }), expand(c.assets, r));
    EXPECT_EQ(outcome(file::get_app_folder_path), expand(c.app_folder, r));
}

TEST(ProgramPaths, FoldersFollowTheEnvironment) {
    for (const PathCase& c : path_cases) {
        SCOPED_TRACE(c.label);
        // A process for each row also keeps the variables that one row sets from reaching the
        // next.
        JORVO_EXPECT_IN_FRESH_PROCESS(check_paths(c));
    }
}

// Clearing APPDIR is enough here, since the table shows that APPIMAGE and APP_FOLDER_PATH leave
// the assets folder where it is.
void assets_in_program_folder() {
    ::unsetenv("APPDIR");
    EXPECT_EQ(file::get_asset_path("promptfont/promptfont.ttf").string(),
              executable_folder() + "assets/promptfont/promptfont.ttf");
}

TEST(ProgramPaths, AssetsLieInTheProgramFolder) { JORVO_EXPECT_IN_FRESH_PROCESS(assets_in_program_folder()); }

// Goes from never set, to set, to set to empty. The first reads need a process in which nothing
// has set the name or the ID yet.
void empty_identity() {
    namespace program = tolvakui::programconfig;
    const std::string no_name =
        "Program name has not been set. Run tolvakui::programconfig::set_program_name(...) first.";
    const std::string no_id = "Program ID has not been set. Run tolvakui::programconfig::set_program_id(...) first.";
    EXPECT_EQ(jorvo_test::runtime_error_of([] { program::get_program_name(); }), no_name);
    EXPECT_EQ(jorvo_test::runtime_error_of([] { program::get_program_id(); }), no_id);

    program::set_program_name("JORVO Kestrane v0.1.96");
    program::set_program_id(u8"JORVOKestrane");
    EXPECT_EQ(program::get_program_name(), "JORVO Kestrane v0.1.96");
    EXPECT_TRUE(program::get_program_id() == u8"JORVOKestrane");
    // Feeds the ID its own current value, which must come through intact even if the getter hands
    // out the stored string itself.
    program::set_program_id(program::get_program_id());
    EXPECT_TRUE(program::get_program_id() == u8"JORVOKestrane");

    // Setting an empty text is accepted; it is the next read that fails, with the same message as
    // before the first set.
    program::set_program_name("");
    program::set_program_id(u8"");
    EXPECT_EQ(jorvo_test::runtime_error_of([] { program::get_program_name(); }), no_name);
    EXPECT_EQ(jorvo_test::runtime_error_of([] { program::get_program_id(); }), no_id);
}

TEST(ProgramIdentity, ReadingAnEmptyValueFails) { JORVO_EXPECT_IN_FRESH_PROCESS(empty_identity()); }

} // namespace
