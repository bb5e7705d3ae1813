// The in-UI file browser as a user drives it, in the program on an X server
// of its own with Vulkan on lavapipe and the validation layer: "Load ROM" on
// the launcher opens it; a folder of the test's is typed into the path field
// and opened with "Go"; "Next" shows the second page, which is compared as a
// whole with golden/file_browser.png (the path field, which shows the
// test's temporary folder, aside); Escape closes it and the launcher is
// back. Every step's screen is kept in the test's build folder
// (file_browser_<step>.png).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"
#include "screen_picture.hpp"
#include "validation_capture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::Box;
using jorvo::test::ChildProcess;
using jorvo::test::PathField;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::Point;
using jorvo::test::read_file;
using jorvo_test::TempFolder;

using jorvo::test::AllowedOutliers;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;

// Where the user points besides "Load ROM" and the path field.
constexpr Point NextButton{199, 665};
constexpr int ClearPresses = 1024;
// The launcher's first option with its focus highlight.
constexpr Box LoadRomRow{320, 278, 960, 334};
// The path field's text, which names the test's temporary folder.
constexpr Box PathText{70, 72, 1170, 100};

class Screen {
public:
    explicit Screen(const jorvo_test::XServer& x) : x_(x) {}

    // Waits until the screen has changed from the last one kept, shows more
    // than one colour and stays the same for half a second; keeps it as file_browser_<step>.png.
    std::optional<Picture> settled(const std::string& step) {
        const fs::path png = fs::path(FILE_BROWSER_OUTPUT_DIR) / ("file_browser_" + step + ".png");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        std::optional<Picture> before;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::optional<Picture> now = jorvo::test::grab_screen(x_, ScreenWidth, ScreenHeight, png);
            if (now && before && now->pixels == before->pixels && !blank(*now) &&
                (!last_ || now->pixels != last_->pixels)) {
                last_ = now;
                return now;
            }
            before = std::move(now);
        }
        return std::nullopt;
    }

    // Grabs the screen every half second (kept as file_browser_<step>.png)
    // until it matches `reference` outside `skipped`, for at most a minute;
    // the last comparison (none when no screen could be read).
    std::optional<PictureComparison> matching(const std::string& step, const Picture& reference,
                                              const std::vector<Box>& skipped) {
        const fs::path png = fs::path(FILE_BROWSER_OUTPUT_DIR) / ("file_browser_" + step + ".png");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<PictureComparison> comparison;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::optional<Picture> now = jorvo::test::grab_screen(x_, ScreenWidth, ScreenHeight, png);
            if (now) {
                comparison = jorvo::test::compare_pictures(*now, reference, Tolerance, skipped);
                last_ = std::move(now);
            }
        } while ((!comparison || comparison->outliers > AllowedOutliers) &&
                 std::chrono::steady_clock::now() < deadline);
        return comparison;
    }

private:
    // One colour all over: the window before its first frame.
    static bool blank(const Picture& picture) {
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                if (picture.rgb(x, y) != picture.rgb(0, 0)) {
                    return false;
                }
            }
        }
        return true;
    }

    const jorvo_test::XServer& x_;
    std::optional<Picture> last_;
};

TEST(FileBrowserPicture, LoadRomOpensTheBrowserThatTheUserPagesThroughAndLeavesWithEscape) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    const std::optional<Picture> golden = jorvo_test::read_png(FILE_BROWSER_GOLDEN);
    ASSERT_TRUE(golden.has_value()) << FILE_BROWSER_GOLDEN;

    jorvo_test::XServer x(ScreenWidth, ScreenHeight);
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempFolder folder;
    // Two folders and twelve cartridges: fourteen entries, two pages; the
    // text file is not offered.
    const fs::path roms = folder.path() / "roms";
    for (const char* name : {"Alpha", "Beta"}) {
        fs::create_directories(roms / name);
    }
    for (int i = 1; i <= 12; ++i) {
        std::ofstream(roms / ("game_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".z64")) << "rom";
    }
    std::ofstream(roms / "notes.txt") << "notes";
    fs::create_directories(folder.path() / "home");

    const fs::path log = folder.path() / "program.log";
    ChildProcess program{JORVO_PROGRAM,
                         {JORVO_PROGRAM},
                         {{"DISPLAY", x.display()},
                          {"HOME", (folder.path() / "home").string()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", "x11"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());
    const jorvo::test::Xdotool xdotool(x, folder.path() / "xdotool.txt");
    ASSERT_FALSE(xdotool.find_window().empty()) << read_file(log);
    xdotool.run({"mousemove", "--sync", "0", "0"});
    Screen screen(x);
    const std::optional<Picture> launcher = screen.settled("launcher");
    ASSERT_TRUE(launcher.has_value()) << read_file(log);

    // The browser opens on the game folder. The user clicks into the path
    // field (its border shows the focus), clears it, types the folder's path
    // and steps on to "Go" with Tab. The field is cleared with End and
    // BackSpace, not Ctrl+A: the UI reads held modifier keys when it handles
    // a letter, once a frame, which takes seconds on a loaded machine. And
    // the pointer stays still until the keys are handled: a mouse move in a
    // later frame than a key switches the UI back to the mouse, which takes
    // the focus off the field. The field is typed into once the browser
    // has its first listing, which fills the field.
    ASSERT_TRUE(jorvo::test::open_browser(program, log, xdotool));
    ASSERT_TRUE(screen.settled("opened").has_value()) << read_file(log);
    xdotool.click(PathField);
    ASSERT_TRUE(screen.settled("focused").has_value()) << read_file(log);
    // More presses than the characters of any folder the field starts on.
    xdotool.run({"key", "End", "key", "--delay", "0", "--repeat", std::to_string(ClearPresses), "BackSpace"});
    xdotool.run({"type", "--delay", "20", roms.string()});
    xdotool.run({"key", "--delay", "200", "Tab", "Return"});
    ASSERT_TRUE(jorvo::test::folder_listed(program, log, roms));
    ASSERT_TRUE(screen.settled("folder").has_value()) << read_file(log);

    // "Next", enabled in the frame that logged the listing, shows the second
    // page with its first entry focused. (A loaded program may show the
    // folder's first page for a while.)
    xdotool.click(NextButton);
    const std::optional<PictureComparison> comparison = screen.matching("paged", *golden, {PathText});
    ASSERT_TRUE(comparison.has_value()) << read_file(log);
    jorvo::test::write_difference(*comparison, fs::path(FILE_BROWSER_OUTPUT_DIR) / "file_browser_difference.png");
    EXPECT_LE(comparison->outliers, AllowedOutliers) << comparison->summary() << "\nsee file_browser_paged.png and "
                                                     << "file_browser_difference.png in " << FILE_BROWSER_OUTPUT_DIR;

    // Escape leaves the browser for the launcher, which looks as before
    // except for its first option: the click on it left it focused.
    xdotool.run({"key", "Escape"});
    xdotool.run({"mousemove", "--sync", "0", "0"});
    const std::optional<PictureComparison> back = screen.matching("left", *launcher, {LoadRomRow});
    ASSERT_TRUE(back.has_value());
    EXPECT_LE(back->outliers, AllowedOutliers) << back->summary();

    program.signal(SIGTERM);
    const auto outcome = program.wait(120);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << read_file(log);
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
