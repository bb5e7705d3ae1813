// The program's first run on the demo cartridge, on an X server of its own
// with Vulkan on lavapipe and the validation layer: while the native module
// is built (nothing is cached in the test's folder), the build's progress
// prompt is drawn over the launcher's frame (the game is starting, so the
// launcher's menu is hidden). The screen is read with xwd, kept as
// progress_prompt.png in the test's build folder and compared as a whole
// with golden/progress_prompt.png (a difference picture is written beside
// it), except for the prompt's body text, which tells the build's stage and
// the seconds elapsed.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"
#include "screen_picture.hpp"
#include "validation_capture.hpp"

namespace {

using jorvo::test::Box;
using jorvo::test::ChildProcess;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;

using jorvo::test::AllowedOutliers;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;

// The body text's box in screen pixels (the dialog is centred in the
// 1280 x 720 window; its body's three lines sit between the header and the
// rule above the button row).
constexpr Box BodyText{415, 308, 866, 372};

TEST(ProgressPrompt, TheFirstRunShowsTheModuleBuildsProgressOverTheLauncher) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    const std::optional<Picture> golden = jorvo_test::read_png(PROGRESS_PROMPT_GOLDEN);
    ASSERT_TRUE(golden.has_value()) << PROGRESS_PROMPT_GOLDEN;
    ASSERT_EQ(golden->width, ScreenWidth);
    ASSERT_EQ(golden->height, ScreenHeight);

    jorvo_test::XServer x(ScreenWidth, ScreenHeight);
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempFolder folder;
    const std::filesystem::path log = folder.path() / "program.log";
    ChildProcess program{JORVO_PROGRAM,
                         {JORVO_PROGRAM, DEMO_ROM_PATH},
                         {{"DISPLAY", x.display()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", "x11"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());

    // The build reports its stages in the debug log once it runs; the prompt
    // was queued before the first.
    const bool building = wait_for_log(program, log, 300, [](const std::string& text) {
        return text.find("JORVO_LOCAL_AOT stage=") != std::string::npos;
    });
    ASSERT_TRUE(building) << read_file(log);

    // The prompt shows on a frame soon after; the screen is read until it
    // matches or the build ends (the dialog grows if the body wraps to
    // another line count for a moment).
    const std::filesystem::path output = PROGRESS_PROMPT_OUTPUT_DIR;
    const std::filesystem::path png = output / "progress_prompt.png";
    std::optional<Picture> screen;
    std::optional<PictureComparison> comparison;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
        screen = jorvo::test::grab_screen(x, ScreenWidth, ScreenHeight, png);
        if (screen.has_value()) {
            comparison = jorvo::test::compare_pictures(*screen, *golden, Tolerance, {BodyText});
            if (comparison->outliers <= AllowedOutliers) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (program.running() && std::chrono::steady_clock::now() < deadline);

    // A SIGTERM cancels the build and ends the program (no game runs yet,
    // so nothing asks first).
    program.signal(SIGTERM);
    const auto outcome = program.wait(180);
    const std::string final_log = read_file(log);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;

    ASSERT_TRUE(comparison.has_value()) << "no screen of 1280 x 720 was read";
    const std::filesystem::path difference = output / "progress_prompt_difference.png";
    jorvo::test::write_difference(*comparison, difference);
    EXPECT_LE(comparison->outliers, AllowedOutliers)
        << comparison->summary() << "\nsee " << png << " and " << difference;
}

} // namespace
