// The main road with the real renderer: the program on an X server of its
// own, with Vulkan on lavapipe and the validation layer (any message fails
// the test), takes the demo cartridge from the command line, boots it and
// presents frames in its window; closing the window asks with the quit
// prompt, and a SIGTERM ends the program at once with its saves written. The
// screen is read with xwd and kept as firstpicture_frame.png in the test's
// build folder; the picture's pixels are compared with a CPU reference of
// the scene once the renderer draws the scene into the framebuffer.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

#include "jorvo_test/picture.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"
#include "scene_reference.hpp"
#include "screen_picture.hpp"
#include "validation_capture.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::Picture;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

using jorvo::test::SceneLeft;
using jorvo::test::SceneOutlierShare;
using jorvo::test::SceneScale;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;

// How long the program may take to end after SIGTERM. In the sanitized
// build LeakSanitizer scans the whole heap as the program ends (1.2 s to end
// without the scan, 2.9 s with it, on four loaded cores): that build gives
// this wait three times as long, as it gives every test's limit.
#ifdef JORVO_ADDRESS_SANITIZER
constexpr int SigtermSeconds = 3 * 5;
#else
constexpr int SigtermSeconds = 5;
#endif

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

// The turn of the cube the picture shows: the reference's turn whose cube,
// sampled at the middle of each console pixel around the cube, is nearest
// the picture, first in steps of 0.01 over the whole turn, then of 0.0005.
float fitted_angle(const Picture& screen) {
    const auto distance = [&](float angle) {
        const jorvo::test::SceneImage image = jorvo::test::render_scene(angle, 1, true);
        long total = 0;
        for (int y = 30; y < 190; ++y) {
            for (int x = 90; x < 230; ++x) {
                const std::array<int, 3> seen = screen.rgb(SceneLeft + SceneScale * x + 1, SceneScale * y + 1);
                for (int c = 0; c < 3; ++c) {
                    total += std::abs(seen[c] - jorvo::test::scene_channel_on_screen(image.at(x, y)[c]));
                }
            }
        }
        return total;
    };
    const auto best_of = [&](float from, float to, float step) {
        float best = from;
        long best_distance = distance(from);
        for (float a = from + step; a < to; a += step) {
            const long d = distance(a);
            if (d < best_distance) {
                best = a;
                best_distance = d;
            }
        }
        return best;
    };
    const float pi = 3.14159265f;
    const float coarse = best_of(-pi, pi, 0.01f);
    return best_of(coarse - 0.01f, coarse + 0.01f, 0.0005f);
}

TEST(FirstPicture, DemoCartridgeIsPresentedInTheProgramsWindowUntilItIsClosed) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    XServer x(ScreenWidth, ScreenHeight);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const std::filesystem::path log = folder.path() / "program.log";
    // The console's own picture: 4:3 at its resolution, no multisampling
    // (the graphics tab's defaults expand it to the window).
    std::filesystem::create_directories(folder.path() / "app");
    jorvo_test::write_text(folder.path() / "app" / "graphics.json",
                           R"({"res_option": "Original", "ar_option": "Original", "msaa_option": "None",)"
                           R"( "hr_option": "Original", "rr_option": "Original", "hpfb_option": "Auto"})");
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

    // The renderer starts on lavapipe, the module is built, the game starts
    // and takes input (the build's prompt has closed: a prompt that closes
    // late would take the quit prompt below with it), and then frames are
    // presented second after second.
    const bool presenting = wait_for_log(program, log, 540, [](const std::string& text) {
        const std::vector<double> rates = presentation_rates(text);
        return std::count_if(rates.begin(), rates.end(), [](double rate) { return rate > 0.0; }) >= 2 &&
               jorvo::test::game_takes_input(text);
    });
    const std::string running_log = read_file(log);
    ASSERT_TRUE(presenting) << running_log;
    EXPECT_NE(running_log.find("JORVO_RENDERER_BACKEND api=Vulkan\n"), std::string::npos) << running_log;
    EXPECT_EQ(running_log.find("XELU_SWAPCHAIN"), std::string::npos) << running_log;
    // The program's own measure of its start: main to the first present.
    EXPECT_TRUE(std::regex_search(running_log, std::regex{"\nJORVO_STARTUP first_present_ms=[0-9]+\n"})) << running_log;

    // The first frames can be presented before the renderer has drawn into
    // them (its pipelines are still being built on a cold shader cache), and
    // while the native module is still being built the window shows the
    // progress prompt over the launcher's dark background: the screen is read
    // until the picture's first row shows the clear colour between black bars.
    const std::filesystem::path png = std::filesystem::path(FIRSTPICTURE_OUTPUT_DIR) / "firstpicture_frame.png";
    std::optional<Picture> screen;
    const auto picture_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    do {
        screen = jorvo::test::grab_screen(x, ScreenWidth, ScreenHeight, png);
        constexpr std::array<int, 3> black{0, 0, 0};
        if (screen.has_value() && (screen->rgb(160 + 3 * 160, 1) != black) && (screen->rgb(40, 360) == black) &&
            (screen->rgb(1240, 360) == black)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (program.running() && (std::chrono::steady_clock::now() < picture_deadline));
    ASSERT_TRUE(screen.has_value());
    ASSERT_EQ(screen->width, ScreenWidth);
    ASSERT_EQ(screen->height, ScreenHeight);
    // The 4:3 picture fills the window's height, centred, with black bars.
    for (const auto& [bx, by] : {std::pair{40, 360}, std::pair{1240, 360}}) {
        EXPECT_EQ(screen->rgb(bx, by), (std::array<int, 3>{0, 0, 0})) << bx << "," << by;
    }

    // The window's close button during a game asks first: the quit prompt
    // comes up over the game, which goes on.
    const std::string window = jorvo_test::command_output(
        "DISPLAY=" + x.display() + " xdotool search --sync --onlyvisible --name Ostrelline 2>/dev/null | head -n 1");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    const auto closed = jorvo::test::run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, CLOSE_WINDOW, id},
                                                 {{"DISPLAY", x.display()}}, 60, folder.path() / "close.txt");
    ASSERT_TRUE(closed.exited && closed.status == 0) << closed.output;
    // The prompt's box (inside its border; the game shows through it faintly)
    // against its reference picture, a channel off by at most 24 of 255.
    const std::filesystem::path box_png =
        std::filesystem::path(FIRSTPICTURE_OUTPUT_DIR) / "firstpicture_quit_prompt.png";
    const std::optional<Picture> box_reference = jorvo_test::read_png(QUIT_PROMPT_REFERENCE);
    ASSERT_TRUE(box_reference.has_value()) << QUIT_PROMPT_REFERENCE;
    int box_difference = -1;
    const auto prompt_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (program.running() && std::chrono::steady_clock::now() < prompt_deadline) {
        const std::optional<Picture> shown = jorvo::test::grab_screen(x, ScreenWidth, ScreenHeight, box_png);
        if (shown.has_value()) {
            box_difference =
                jorvo_test::largest_difference(jorvo_test::crop(*shown, 408, 272, 872, 448), *box_reference);
            if (box_difference >= 0 && box_difference <= 24) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(program.running()) << "the close ended the game without asking\n" << read_file(log);
    ASSERT_LE(box_difference, 24) << "see " << box_png;
    ASSERT_GE(box_difference, 0) << "see " << box_png;

    // SIGTERM, as a desktop logout or a service manager sends it, ends the
    // program through its ordinary quit, prompt or not: by itself, normally,
    // with the game's saves written, within five seconds also on a loaded
    // machine (a shader compilation in progress, which runs at the lowest
    // priority, is raised to finish at once); the time it took is printed.
    const auto signalled = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const auto outcome = program.wait(SigtermSeconds);
    std::printf("FIRSTPICTURE sigterm_to_exit_ms=%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)
                        .count()));
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    // The game's save, the cartridge's controller pak with its note, is in
    // its file as the independent reader sees it.
    const std::filesystem::path image = folder.path() / "app" / "paks" / "controller-1.mpk";
    const auto described = jorvo::test::run_process(
        "/usr/bin/python3", {"python3", JORVO_MEMPAK_READER, image.string()}, {}, 60, folder.path() / "mpk.txt");
    ASSERT_TRUE(described.exited && described.status == 0) << described.output;
    const std::string description = read_file(folder.path() / "mpk.txt");
    EXPECT_EQ(jorvo::test::lines_starting(description, "id valid=4 same=1 number=1 ").size(), 1u) << description;
    EXPECT_EQ(jorvo::test::lines_starting(description, "note ").size(), 1u) << description;
    EXPECT_EQ(final_log.find("Fatal error"), std::string::npos) << final_log;
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;

    // The picture against the whole scene's reference brought to the
    // window's size (each console pixel 3x3 screen pixels) and through the
    // video interface's gamma, except where the scaling may blend console
    // pixels; the frame's turn of the cube is found from the picture.
    const float angle = fitted_angle(*screen);
    const jorvo::test::SceneImage reference = jorvo::test::render_scene(angle, 1, true);
    const jorvo::test::PictureComparison comparison = jorvo::test::compare_with_scene(*screen, reference);
    const int width = comparison.width;
    const int height = comparison.height;
    const std::filesystem::path difference_png =
        std::filesystem::path(FIRSTPICTURE_OUTPUT_DIR) / "firstpicture_difference.png";
    jorvo_test::write_png(difference_png, {width, height, 3, comparison.difference});
    EXPECT_GT(comparison.compared, static_cast<std::size_t>(width) * height * 3 / 4);
    EXPECT_LE(static_cast<double>(comparison.outliers), SceneOutlierShare * static_cast<double>(comparison.compared))
        << comparison.summary() << " with the cube turned by " << angle << "; see " << difference_png;
}

} // namespace
