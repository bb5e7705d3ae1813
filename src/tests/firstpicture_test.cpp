// The main road with the real renderer: the program on an X server of its
// own, with Vulkan on lavapipe and the validation layer (any message fails
// the test), takes the demo cartridge from the command line, boots it and
// presents frames in its window until the window is closed (SDL's quit
// event, which a SIGTERM also raises). The screen is read with xwd and kept
// as firstpicture_frame.png in the test's build folder; the picture's
// pixels are compared with a CPU reference of the scene once the renderer
// draws the scene into the framebuffer.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demo/scene.h"
#include "process.hpp"
#include "scene_reference.hpp"
#include "validation_capture.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::read_file;
using jorvo::test::TemporaryFolder;
using jorvo::test::XServer;

constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 720;

// Frames presented per second in the program's performance lines, which it
// writes every second once the game has started.
std::vector<double> presentation_rates(const std::string& log) {
    std::vector<double> rates;
    const std::regex pattern{"JORVO_PERF vi_hz=[0-9.]+ presentation_hz=([0-9.]+) "};
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator(); ++it) {
        rates.push_back(std::stod((*it)[1].str()));
    }
    return rates;
}

// Waits until the predicate holds over the log or the program ends; false
// after the deadline.
template <typename Predicate>
bool wait_for_log(ChildProcess& program, const std::filesystem::path& log, int seconds, Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate(read_file(log))) {
            return true;
        }
        if (!program.running()) {
            return predicate(read_file(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The screen as raw RGB bytes read with xwd and converted by ImageMagick,
// also written as a PNG.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

std::optional<Screen> grab_screen(const std::string& display, const std::filesystem::path& folder,
                                  const std::filesystem::path& png) {
    const std::filesystem::path raw = folder / "screen.rgb";
    const std::string command = "xwd -root -silent -display " + display +
                                " | convert xwd:- -depth 8 rgb:" + raw.string() + " && convert -size " +
                                std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) +
                                " -depth 8 rgb:" + raw.string() + " " + png.string();
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    const std::string bytes = read_file(raw);
    Screen screen;
    screen.width = ScreenWidth;
    screen.height = ScreenHeight;
    if (bytes.size() != static_cast<std::size_t>(ScreenWidth) * ScreenHeight * 3) {
        return std::nullopt;
    }
    screen.rgb.assign(bytes.begin(), bytes.end());
    return screen;
}

TEST(FirstPicture, DemoCartridgeIsPresentedInTheProgramsWindowUntilItIsClosed) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    XServer x{std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24"};
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TemporaryFolder folder;
    const std::filesystem::path log = folder.path() / "program.log";
    ChildProcess program{JORVO_PROGRAM,
                         {JORVO_PROGRAM, DEMO_ROM_PATH},
                         {{"DISPLAY", x.display()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"JORVO_PERF_TRACE", "1"},
                          {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", "x11"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());

    // The renderer starts on lavapipe, the module is built, the game starts,
    // and then frames are presented second after second.
    const bool presenting = wait_for_log(program, log, 540, [](const std::string& text) {
        const std::vector<double> rates = presentation_rates(text);
        return std::count_if(rates.begin(), rates.end(), [](double rate) { return rate > 0.0; }) >= 2;
    });
    const std::string running_log = read_file(log);
    ASSERT_TRUE(presenting) << running_log;
    EXPECT_NE(running_log.find("JORVO_RENDERER_BACKEND api=Vulkan\n"), std::string::npos) << running_log;
    EXPECT_EQ(running_log.find("XELU_SWAPCHAIN"), std::string::npos) << running_log;

    // The first frames can be presented before the renderer has drawn into
    // them (its pipelines are still being built on a cold shader cache): the
    // screen is read until the picture's first row shows the clear colour.
    const std::filesystem::path png = std::filesystem::path(FIRSTPICTURE_OUTPUT_DIR) / "firstpicture_frame.png";
    std::optional<Screen> screen;
    const auto picture_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    do {
        screen = grab_screen(x.display(), folder.path(), png);
        if (screen.has_value() && (screen->at(160 + 3 * 160, 1) != std::array<int, 3>{0, 0, 0})) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (program.running() && (std::chrono::steady_clock::now() < picture_deadline));
    ASSERT_TRUE(screen.has_value());
    ASSERT_EQ(screen->width, ScreenWidth);
    ASSERT_EQ(screen->height, ScreenHeight);
    // The 4:3 picture fills the window's height, centred, with black bars.
    for (const auto& [bx, by] : {std::pair{40, 360}, std::pair{1240, 360}}) {
        EXPECT_EQ(screen->at(bx, by), (std::array<int, 3>{0, 0, 0})) << bx << "," << by;
    }

    // Closing the window ends the session; the program shuts the renderer
    // down and exits normally.
    program.signal(SIGTERM);
    const auto outcome = program.wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    EXPECT_EQ(final_log.find("Fatal error"), std::string::npos) << final_log;
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;

    // The picture against the scene, at chosen pixels: the framebuffer
    // pixel (x, y) covers screen pixels from (160 + 3x, 3y).
    for (const jorvo::test::ScenePixel& p : jorvo::test::screen_reference(12)) {
        const std::array<int, 3> seen = screen->at(160 + 3 * static_cast<int>(p.x) + 1, 3 * static_cast<int>(p.y) + 1);
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(seen[c], p.low[c]) << p.what << " at " << p.x << "," << p.y << " channel " << c;
            EXPECT_LE(seen[c], p.high[c]) << p.what << " at " << p.x << "," << p.y << " channel " << c;
        }
    }
}

} // namespace
