// The launcher end to end: the program with the real renderer on an X server
// of its own (Vulkan on lavapipe with the validation layer; any message
// fails the test), an empty application folder and no ROM on its command
// line, driven with xdotool as a player drives it. Each step's screen is
// kept in the test's build folder and compared with its golden picture:
//   launcher_page.png      the launcher: title, version and the five options;
//   launcher_browser.png   "Load ROM" opened the browser, the ROM's folder
//                          typed into the path field and "Go" pressed;
//   launcher_game.png      the demo cartridge chosen, stored and started: the
//                          scene drawn without the launcher over it;
//   launcher_settings.png  Escape opened the settings over the game.
// "Quit Game" in the settings and "Quit" in its prompt end the program
// normally, with the stored ROM and "graphics.json" in the folder.
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
using jorvo::test::AllowedOutliers;
using jorvo::test::Box;
using jorvo::test::browse_to_folder;
using jorvo::test::ChildProcess;
using jorvo::test::choose_first_row;
using jorvo::test::compare_pictures;
using jorvo::test::Cube;
using jorvo::test::FocusedOption;
using jorvo::test::grab_screen;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::Point;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::wait_for_log;
using jorvo::test::write_difference;
using jorvo_test::TempFolder;

// The focused element's colour pulses: there a channel may be off by 100
// (the pulse's swing is under 90; a text missing there is off by 150 and
// more).
constexpr double PulseTolerance = 100.0;

// Where the pointer goes besides the launcher's and the browser's places.
constexpr Point QuitGameButton{1150, 68};

// The path field shows the test's own temporary folder.
constexpr Box PathText{69, 71, 1171, 101};
// The focused elements besides the launcher's option: the browser's first
// row, the settings' first tab.
constexpr Box FocusedRow{69, 169, 1211, 200};
constexpr Box FocusedTab{43, 43, 171, 95};

class LauncherEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        // The pointer away from every element, so nothing is hovered.
        xdotool.run({"mousemove", "0", "0"});
        fs::create_directories(app());
        fs::create_directories(roms());
        fs::copy_file(DEMO_ROM_PATH, roms() / "demo.z64");
    }

    fs::path app() const { return folder.path() / "app"; }
    fs::path roms() const { return folder.path() / "roms"; }

    // Reads the screen until it matches the golden picture outside the
    // boxes, or `seconds` pass; the last screen is kept as `name` in the
    // build folder with its difference picture, and the comparison checked.
    void expect_screen(const std::string& name, const std::vector<Box>& skipped, const std::vector<Box>& pulsing,
                       int seconds) {
        SCOPED_TRACE(name);
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(LAUNCHER_E2E_GOLDEN) / name);
        ASSERT_TRUE(golden.has_value()) << name;
        ASSERT_EQ(golden->width, ScreenWidth);
        ASSERT_EQ(golden->height, ScreenHeight);
        const fs::path output = LAUNCHER_E2E_OUTPUT_DIR;
        const fs::path png = output / name;
        const fs::path difference = output / ("difference_" + name);
        std::optional<PictureComparison> comparison;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            const std::optional<Picture> screen = grab_screen(x, ScreenWidth, ScreenHeight, png);
            if (screen.has_value()) {
                comparison = compare_pictures(*screen, *golden, Tolerance, skipped, pulsing, PulseTolerance);
                write_difference(*comparison, difference);
                if (comparison->outliers <= AllowedOutliers) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (program->running() && std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(comparison.has_value()) << "no screen of 1280 x 720 was read";
        EXPECT_LE(comparison->outliers, AllowedOutliers)
            << comparison->summary() << "\nsee " << png << " and " << difference;
    }

    jorvo_test::XServer x{ScreenWidth, ScreenHeight};
    TempFolder folder;
    fs::path log = folder.path() / "program.log";
    jorvo::test::Xdotool xdotool{x, folder.path() / "xdotool.txt"};
    std::optional<ChildProcess> program;
};

TEST_F(LauncherEndToEnd, TheDemoCartridgeIsLoadedThroughTheBrowserAndStarted) {
    program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM},
                    std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                       {"JORVO_DEBUG_LOG", log.string()},
                                                       {"APP_FOLDER_PATH", app().string()},
                                                       {"SDL_AUDIODRIVER", "dummy"},
                                                       {"SDL_VIDEODRIVER", "x11"}},
                    folder.path() / "console.txt");
    ASSERT_TRUE(program->started());

    // 1. The launcher, with nothing stored yet; the focus on its first
    //    option once the window has the keyboard.
    xdotool.focus_window();
    expect_screen("launcher_page.png", {}, {FocusedOption}, 180);

    // 2. "Load ROM" opens the browser on the program's folder; the ROM's
    //    folder typed over the path field's text and "Go" list its one file.
    ASSERT_TRUE(browse_to_folder(*program, log, xdotool, roms()));
    expect_screen("launcher_browser.png", {PathText}, {FocusedRow}, 60);

    // 3. Choosing the file stores it; the game starts: the module is built
    //    (its progress prompt shows meanwhile), the game runs (the program
    //    logs its rates each second) and the scene is drawn with nothing
    //    over it.
    ASSERT_TRUE(choose_first_row(*program, log, xdotool));
    const bool running = wait_for_log(*program, log, 600, [](const std::string& text) {
        return text.find("JORVO_PERF vi_hz=") != std::string::npos;
    });
    ASSERT_TRUE(running) << read_file(log);
    expect_screen("launcher_game.png", {Cube}, {}, 300);
    EXPECT_EQ(read_file(app() / "jorvo.n64.us.1.0.z64"), read_file(roms() / "demo.z64"))
        << "the chosen ROM is stored as it was";

    // 4. Escape opens the settings over the game.
    xdotool.run({"mousemove", "0", "0"});
    xdotool.focus_window();
    xdotool.run({"key", "Escape"});
    expect_screen("launcher_settings.png", {Cube}, {FocusedTab}, 60);

    // "Quit Game" asks first; Return answers "Quit".
    xdotool.click(QuitGameButton);
    for (int tries = 0; tries < 30 && program->running(); ++tries) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        xdotool.run({"key", "Return"});
    }
    const auto outcome = program->wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    EXPECT_TRUE(fs::exists(app() / "graphics.json"));
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
