// The program's first run on the demo cartridge, on an X server of its own
// with Vulkan on lavapipe and the validation layer: while the native module
// is built (nothing is cached in the test's folder), the build's progress
// prompt is drawn over the launcher. The screen is read with xwd, kept as
// progress_prompt.png in the test's build folder and compared as a whole
// with golden/progress_prompt.png (a difference picture is written beside
// it), except for the prompt's body text, which tells the build's stage and
// the seconds elapsed.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"
#include "scene_reference.hpp"
#include "validation_capture.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::PictureComparison;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;

constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 720;
// Each channel within 8 of 255 of the golden picture's, and at most 200
// pixels (a sixth of one letter of the header) further off: lavapipe draws
// the same picture each run; a missing letter, a moved box or a wrong
// colour is far more.
constexpr double Tolerance = 8.0;
constexpr std::size_t AllowedOutliers = 200;

// The body text's box in screen pixels (the dialog is centred in the
// 1280 x 720 window; its body's three lines sit between the header and the
// rule above the button row).
struct Box {
    int left, top, right, bottom;
    bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
constexpr Box BodyText{415, 308, 866, 372};

// RGB rows, or RGBA rows as the screen is read.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<unsigned char> pixels;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

std::optional<Picture> load_png(const std::filesystem::path& png) {
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load(png.string().c_str(), &width, &height, &channels, 3);
    if (pixels == nullptr) {
        return std::nullopt;
    }
    Picture picture{width, height, 3,
                    std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(width) * height * 3)};
    stbi_image_free(pixels);
    return picture;
}

std::optional<Picture> grab_screen(const jorvo_test::XServer& display, const std::filesystem::path& png) {
    Picture screen{ScreenWidth, ScreenHeight, 4, display.grab_image(0, 0, ScreenWidth, ScreenHeight)};
    if (screen.pixels.size() != static_cast<std::size_t>(ScreenWidth) * ScreenHeight * 4) {
        return std::nullopt;
    }
    stbi_write_png(png.string().c_str(), ScreenWidth, ScreenHeight, 4, screen.pixels.data(), ScreenWidth * 4);
    return screen;
}

PictureComparison compare(const Picture& screen, const Picture& golden) {
    PictureComparison comparison(golden.width, golden.height, Tolerance);
    for (int y = 0; y < golden.height; ++y) {
        for (int x = 0; x < golden.width; ++x) {
            if (BodyText.holds(x, y)) {
                comparison.skip(x, y);
                continue;
            }
            const std::array<int, 3> seen = screen.at(x, y);
            const std::array<int, 3> want = golden.at(x, y);
            int off = 0;
            for (int c = 0; c < 3; ++c) {
                off = std::max(off, std::abs(seen[c] - want[c]));
            }
            comparison.compare(x, y, seen, off);
        }
    }
    return comparison;
}

TEST(ProgressPrompt, TheFirstRunShowsTheModuleBuildsProgressOverTheLauncher) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    const std::optional<Picture> golden = load_png(PROGRESS_PROMPT_GOLDEN);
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
        screen = grab_screen(x, png);
        if (screen.has_value()) {
            comparison = compare(*screen, *golden);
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
    stbi_write_png(difference.string().c_str(), comparison->width, comparison->height, 3,
                   comparison->difference.data(), comparison->width * 3);
    EXPECT_LE(comparison->outliers, AllowedOutliers)
        << comparison->summary() << "\nsee " << png << " and " << difference;
}

} // namespace
