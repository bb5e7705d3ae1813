// A settings change whose file cannot be written, as a player meets it: the
// level program with the real renderer (Vulkan on lavapipe with the
// validation layer) on an X server of its own, driven with xdotool. With a
// folder where general.json's temporary file goes (which stops root too),
// Escape opens the settings on the General tab and Left moves Rumble
// Strength from 25 to 24: the program's notice names the file and the
// reason over the settings (the notice's box against
// golden/not_saved_notice.png, the screen written as not_saved_notice.png
// in the build's src/tests), and the debug log has one line with the path
// and the reason. The change stays: once the folder is gone, the next Left
// saves 23.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "on_screen.hpp"
#include "process.hpp"
#include "screen_picture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::AllowedOutliers;
using jorvo::test::Box;
using jorvo::test::compare_pictures;
using jorvo::test::Ending;
using jorvo::test::game_takes_input;
using jorvo::test::lines_starting;
using jorvo::test::OnScreen;
using jorvo::test::outside;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::read_file;
using jorvo::test::Tolerance;
using jorvo::test::write_difference;

// The notice's box in the lower-left corner.
constexpr Box NotSavedNoticeBox{0, 560, 660, 720};
// What the UI logs when a key moved its focus, and when the settings' first
// tab was put on the page.
const std::string FocusMoved = "TOLVAKUI_NAV moved ";
const std::string OpeningTabShown = "TOLVAKUI_TAB rendered=";
// The General tab's rows the focus passes on the way to Rumble Strength.
constexpr int RowsToRumble = 1;

TEST(NotSavedWindow, ASettingThatCannotBeSavedIsToldInTheNoticeAndSavedByTheNextChange) {
    OnScreen screen{"not_saved_window"};
    ASSERT_TRUE(screen.running()) << "Xvfb did not start";
    const jorvo::test::Xdotool& xdotool = screen.xdotool();
    xdotool.run({"mousemove", "0", "0"});
    ASSERT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM, {{"LEVEL_PLAN", "event@1:turn=0"}}));
    ASSERT_TRUE(screen.wait_log(600, game_takes_input, "the game taking input"));

    const fs::path settings = screen.app() / "general.json";
    ASSERT_TRUE(fs::exists(settings));
    fs::create_directory(screen.app() / "general.json.temp");

    xdotool.focus_window();
    bool opened = false;
    for (int press = 0; press < 3 && !opened; ++press) {
        xdotool.run({"key", "Escape"});
        opened = screen.wait_log(
            30, [](const std::string& log) { return !lines_starting(log, OpeningTabShown).empty(); },
            "the settings' opening tab");
    }
    ASSERT_TRUE(opened);
    for (int row = 0; row < RowsToRumble; ++row) {
        ASSERT_TRUE(screen.press("Down", FocusMoved));
    }
    const std::optional<Picture> before =
        jorvo::test::grab_screen(screen.x(), jorvo::test::ScreenWidth, jorvo::test::ScreenHeight,
                                 fs::path(GAMEPLAY_PICTURES_OUTPUT_DIR) / "not_saved_before.png");
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(screen.press("Left", "JORVO_NOT_SAVED "));
    EXPECT_EQ(lines_starting(read_file(screen.log()), "JORVO_NOT_SAVED "),
              std::vector<std::string>{"JORVO_NOT_SAVED path=" + settings.string() + " reason=not a regular file"});

    const std::optional<Picture> golden =
        jorvo_test::read_png(fs::path(GAMEPLAY_PICTURES_GOLDEN) / "not_saved_notice.png");
    EXPECT_TRUE(golden.has_value()) << "no golden picture not_saved_notice.png";
    const fs::path png = fs::path(GAMEPLAY_PICTURES_OUTPUT_DIR) / "not_saved_notice.png";
    // The notice's box changes once the notice is drawn; then it shows as
    // on the golden picture.
    std::optional<PictureComparison> comparison;
    screen.read_screen_until(png, 120, [&](const Picture& picture) {
        if (compare_pictures(picture, *before, Tolerance, outside(NotSavedNoticeBox)).outliers <= AllowedOutliers) {
            return false;
        }
        if (!golden) {
            return true;
        }
        comparison = compare_pictures(picture, *golden, Tolerance, outside(NotSavedNoticeBox));
        return comparison->outliers <= AllowedOutliers;
    });
    if (golden) {
        ASSERT_TRUE(comparison.has_value()) << "no screen was read";
        write_difference(*comparison, fs::path(GAMEPLAY_PICTURES_OUTPUT_DIR) / "difference_not_saved_notice.png");
        EXPECT_LE(comparison->outliers, AllowedOutliers) << comparison->summary() << "\nsee " << png;
    }

    // The change stayed; the next one is saved.
    fs::remove(screen.app() / "general.json.temp");
    xdotool.run({"key", "Left"});
    ASSERT_TRUE(screen.wait_log(
        60,
        [&](const std::string&) {
            return jorvo_test::command_output("jq .rumble_strength '" + settings.string() + "'") == "23\n";
        },
        "rumble_strength 23 in general.json"));
    EXPECT_EQ(lines_starting(read_file(screen.log()), "JORVO_NOT_SAVED ").size(), 1u);

    xdotool.run({"key", "Escape"});
    const Ending ending = screen.quit();
    ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status;
    EXPECT_EQ(ending.outcome.status, 0);
    const std::string messages = OnScreen::validation_messages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
