// A file written on the player's behalf that cannot be saved (the settings,
// a mod's configuration, the mod list, the controls): the writer answers
// false, the debug log has one line with the file's path and the system's
// reason, and the text for the program's notice is posted, with the file
// named from the application folder. What the file was to hold stays in
// the program, and the next write, once the file can be written, saves it.
// The failure is made as it is for root too: a folder where the writer's
// temporary file goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "jorvo/errors/error_handling.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/mods/manifest.hpp"
#include "libtolvak/version.hpp"
#include "runtime_support.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/runtime/notice.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> log_lines(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(start)) {
            lines.push_back(line);
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class NotSaved : public UiRuntime {
protected:
    void SetUp() override {
        UiRuntime::SetUp();
        if (const char* value = std::getenv("APP_FOLDER_PATH")) {
            previous_app_folder = value;
        }
        ::setenv("APP_FOLDER_PATH", folder.path().c_str(), 1);
        fs::create_directory(folder / "mod_config");
        tolvak::register_config_path(folder.path());
        kavrun::error_handling::set_callbacks({nullptr, post_not_saved_notice});
        std::string title;
        std::string message;
        while (take_posted_notice(title, message)) {
        }
    }
    void TearDown() override {
        kavrun::error_handling::set_callbacks({});
        if (previous_app_folder) {
            ::setenv("APP_FOLDER_PATH", previous_app_folder->c_str(), 1);
        } else {
            ::unsetenv("APP_FOLDER_PATH");
        }
        UiRuntime::TearDown();
    }

    jorvo_test::TempFolder folder{"jorvo_not_saved"};
    std::optional<std::string> previous_app_folder;
};

TEST_F(NotSaved, TheLogAndTheNoticeSayWhichFileAndWhyAndTheNextWriteSavesIt) {
    tolvak::config::Config general("General", "general", false);
    general.add_number_option("rumble_strength", "Rumble Strength", "", 0, 100, 1, 0, true, 25);
    tolvak::config::Config mod("Mod", "a.mod", false);
    mod.is_mod_config = true;
    mod.add_number_option("speed", "Speed", "", 0, 10, 1, 0, false, 1);
    struct Case {
        const char* label;
        fs::path file;
        std::string shown;           // the file as the notice names it
        std::function<bool()> write; // writes the file's new contents
        std::string written;         // what the file holds afterwards, in part
    };
    const Case cases[] = {
        {"a settings tab", folder / "general.json", "general.json",
         [&] {
             general.set_option_value("rumble_strength", 17.0);
             return general.save_config();
         },
         "\"rumble_strength\": 17"},
        {"a mod's configuration", folder / "mod_config" / "a.mod.json", "mod_config/a.mod.json",
         [&] {
             mod.set_option_value("speed", 7.0);
             return tolvak::mods::save_mod_config_storage("a.mod", tolvak::Version{1, 0, 0, ""}, mod,
                                                          mod.get_json_config());
         },
         "\"speed\": 7"},
        {"the mod list", folder / "mods.json", "mods.json",
         [&] { return tolvak::mods::save_mods_config(folder / "mods.json", "", {"a.mod"}, {"a.mod"}); }, "\"a.mod\""},
        {"the controls", folder / "controls.json", "controls.json",
         [&] { return tolvakinput::profiles::save_controls_config(folder / "controls.json"); }, "\"profiles\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path temporary = c.file;
        temporary += ".temp";
        fs::create_directory(temporary);

        testing::internal::CaptureStderr();
        const bool saved = c.write();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(saved);
        EXPECT_EQ(log_lines(log, "JORVO_NOT_SAVED "),
                  std::vector<std::string>{"JORVO_NOT_SAVED path=" + c.file.string() + " reason=not a regular file"})
            << log;
        EXPECT_FALSE(fs::exists(c.file));
        std::string title;
        std::string message;
        ASSERT_TRUE(take_posted_notice(title, message));
        EXPECT_EQ(title + ": " + message, "Not saved: " + c.shown + " could not be written: not a regular file");

        fs::remove(temporary);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(c.write()) << "the next write saves the file";
        EXPECT_TRUE(log_lines(testing::internal::GetCapturedStderr(), "JORVO_NOT_SAVED ").empty());
        EXPECT_FALSE(take_posted_notice(title, message));
        EXPECT_NE(jorvo_test::read_text(c.file).find(c.written), std::string::npos) << jorvo_test::read_text(c.file);
    }
}

// A text posted while the UI is not built waits for it; a newer text
// replaces one not taken yet.
TEST_F(NotSaved, ATextPostedBeforeTheUiWaitsAndTheLastOneIsShown) {
    deinit_ui();
    post_not_saved_notice("/elsewhere/general.json", "No space left on device");
    post_not_saved_notice((folder / "controls.json").c_str(), "No space left on device");
    std::string title;
    std::string message;
    EXPECT_FALSE(take_posted_notice(title, message));
    init_ui(nullptr, nullptr);
    frame(0);
    ASSERT_TRUE(take_posted_notice(title, message));
    EXPECT_EQ(title + ": " + message, "Not saved: controls.json could not be written: No space left on device");
    EXPECT_FALSE(take_posted_notice(title, message));
}

} // namespace
} // namespace tolvakui::test
