// The renderer's state window "Game editor" on the program with the real
// renderer, on an X server of its own (Vulkan on lavapipe with the
// validation layer; any message fails the test), with "developer_mode" on
// in a fresh application folder, driven with xdotool as a developer drives
// it. Each step's screen is kept in the test's build folder and compared
// with its golden picture:
//   inspector_configuration.png  F1 at the launcher: the window on its
//                                "Configuration" tab;
//   inspector_textures.png       its "Textures" tab;
//   inspector_render.png         its "Render" tab, the plot and the frame
//                                times skipped;
//   inspector_game.png           the window in the game, where it was left
//                                (the demo's turning cube skipped);
//   inspector_filtering.png      "Filtering" changed to "Nearest" with the
//                                mouse: the console's picture scaled up
//                                without smoothing.
// Between them the window is dragged by its title and F1 closes and opens
// it: it comes back where it was left, which the overlay's settings file
// ("renderer/xelu-imgui.ini" in the configuration folder) holds, and on the
// tab it showed.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/picture.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "prepared_module.hpp"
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
using jorvo::test::outside;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::Point;
using jorvo::test::point_at;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenPoll;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::wait_for_log;
using jorvo::test::write_difference;
using jorvo_test::TempFolder;

// The launcher's focused option pulses; under the window's translucent
// background too.
constexpr double PulseTolerance = 100.0;

// The window where Dear ImGui first places it (60, 60): its title bar and
// tabs.
constexpr Point Title{200, 69};
constexpr Point ConfigurationTab{117, 97};
constexpr Point TexturesTab{203, 97};
constexpr Point RenderTab{334, 97};
// A tab's label, whose colour tells whether it is the open one.
constexpr Box tab_label(Point tab) { return Box{tab.x - 20, tab.y - 6, tab.x + 20, tab.y + 6}; }
// The render tab's plot and the frame times, pool figures and shader count
// below it: they change from frame to frame and from machine to machine.
constexpr Box PlotAndTimes{61, 111, 741, 660};
// The drag moves the window by this much; the title is taken well inside
// the title bar (its top edge resizes the window).
constexpr int DragX = 500;
constexpr int DragY = 10;
// Launcher left of the dragged window, which it covered before the drag's
// first half and before its second: each half seen there when it is no
// longer covered.
constexpr Box UnderFirstHalf{62, 120, 60 + DragX / 2 - 10, 270};
constexpr Box UnderSecondHalf{60 + DragX / 2 + 2, 120, 60 + DragX - 10, 270};
// In the game, with the window where the drag left it: the "Filtering"
// combo and its "Nearest" entry.
// The two tabs where the dragged window has them.
constexpr Point ConfigurationTabMoved{ConfigurationTab.x + DragX, ConfigurationTab.y + DragY};
constexpr Point TexturesTabMoved{TexturesTab.x + DragX, TexturesTab.y + DragY};
constexpr Point FilteringCombo{60 + DragX + 140, 60 + DragY + 216};
constexpr Point NearestEntry{60 + DragX + 40, 60 + DragY + 241};
// The right end of the open list's second row ("Linear"), beside the cube:
// the cube turns behind the translucent window, so only the list opening
// or closing changes these pixels (the first row lights up under the
// pointer; the entry's row and the combo's value lie over the cube).
constexpr Box OpenListEnd{870, FilteringCombo.y + 36, 990, FilteringCombo.y + 48};
// The console's picture left of the window (the window covers the rest),
// and how many of its pixels the change of filter must change.
constexpr Box PictureLeftOfWindow{160, 0, 60 + DragX, ScreenHeight};
constexpr int ChangedPixels = 1000;

class InspectorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        xdotool.run({"mousemove", "0", "0"});
        fs::create_directories(app());
        jorvo::test::seed_prepared_module(app());
        fs::create_directories(roms());
        fs::copy_file(DEMO_ROM_PATH, roms() / "demo.z64");
        // Developer mode; the console's own picture, scaled up three times.
        jorvo_test::write_text(app() / "graphics.json",
                               R"({"developer_mode": true, "res_option": "Original", "ar_option": "Original",)"
                               R"( "msaa_option": "None", "hr_option": "Original", "rr_option": "Original",)"
                               R"( "hpfb_option": "Auto"})");
    }

    fs::path app() const { return folder.path() / "app"; }
    fs::path roms() const { return folder.path() / "roms"; }
    fs::path settings() const { return app() / "renderer" / "xelu-imgui.ini"; }

    // The screen, not kept.
    std::optional<Picture> peek() {
        Picture screen = jorvo_test::grab_picture(x, 0, 0, ScreenWidth, ScreenHeight);
        if (!screen.whole()) {
            return std::nullopt;
        }
        return screen;
    }

    // A person's click: the pointer there until what is under it lights up,
    // the button pressed and released; the pointer stays until the click
    // shows in `shows` (the overlay reads the pointer once per frame: a
    // frame that comes late on a loaded machine must still find it over
    // what was clicked), then goes off the window. The screen that shows it
    // is kept as `name`.
    testing::AssertionResult click(Point at, const Box& shows, const std::string& name) {
        const fs::path png = fs::path(INSPECTOR_OUTPUT_DIR) / name;
        const std::optional<Picture> lit = point_at(*program, x, xdotool, at, png);
        if (!lit.has_value()) {
            return testing::AssertionFailure()
                   << "nothing lit up under the pointer at " << at.x << ", " << at.y << "; see " << png;
        }
        xdotool.run({"click", "1"});
        const bool shown = wait_for_change(*lit, shows, name, 60).has_value();
        xdotool.run({"mousemove", "0", "0"});
        if (!shown) {
            return testing::AssertionFailure()
                   << "the click at " << at.x << ", " << at.y << " showed nothing; see " << name;
        }
        return testing::AssertionSuccess();
    }

    // Reads the screen until it matches the picture outside the boxes, or
    // `seconds` pass; the last screen is kept as `name` in the build folder
    // with its difference picture, and the comparison checked. The last
    // screen read.
    std::optional<Picture> expect_screen(const std::string& name, const Picture& expected,
                                         const std::vector<Box>& skipped, const std::vector<Box>& pulsing,
                                         int seconds) {
        SCOPED_TRACE(name);
        const fs::path output = INSPECTOR_OUTPUT_DIR;
        const fs::path png = output / name;
        const fs::path difference = output / ("difference_" + name);
        std::optional<Picture> screen;
        std::optional<PictureComparison> comparison;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            std::optional<Picture> next = peek();
            if (next.has_value()) {
                screen = std::move(next);
                comparison = compare_pictures(*screen, expected, Tolerance, skipped, pulsing, PulseTolerance);
                if (comparison->outliers <= AllowedOutliers) {
                    break;
                }
            }
            std::this_thread::sleep_for(ScreenPoll);
        } while (program->running() && std::chrono::steady_clock::now() < deadline);
        if (screen.has_value() && comparison.has_value()) {
            jorvo_test::write_png(png, *screen);
            write_difference(*comparison, difference);
        }
        EXPECT_TRUE(comparison.has_value()) << "no screen of 1280 x 720 was read";
        if (comparison.has_value()) {
            EXPECT_LE(comparison->outliers, AllowedOutliers)
                << comparison->summary() << "\nsee " << png << " and " << difference;
        }
        return screen;
    }

    std::optional<Picture> expect_golden(const std::string& name, const std::vector<Box>& skipped,
                                         const std::vector<Box>& pulsing, int seconds) {
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(INSPECTOR_GOLDEN) / name);
        EXPECT_TRUE(golden.has_value()) << name;
        if (!golden.has_value()) {
            // The screen is still kept, for a person to judge.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            return grab_screen(x, ScreenWidth, ScreenHeight, fs::path(INSPECTOR_OUTPUT_DIR) / name);
        }
        return expect_screen(name, *golden, skipped, pulsing, seconds);
    }

    // Reads the screen until a pixel in `box` differs from `before` by more
    // than the tolerance (the dither's noise behind a translucent window is
    // less), or `seconds` pass; the last screen is kept as `name` in the
    // build folder. The screen that differs, if one came.
    std::optional<Picture> wait_for_change(const Picture& before, const Box& box, const std::string& name,
                                           int seconds) {
        const auto differs = [&](const Picture& screen) {
            return compare_pictures(screen, before, Tolerance, outside(box)).outliers > 0;
        };
        std::optional<Picture> screen;
        bool changed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            std::optional<Picture> next = peek();
            if (next.has_value()) {
                screen = std::move(next);
                changed = differs(*screen);
                if (changed) {
                    break;
                }
            }
            std::this_thread::sleep_for(ScreenPoll);
        } while (program->running() && std::chrono::steady_clock::now() < deadline);
        if (screen.has_value()) {
            jorvo_test::write_png(fs::path(INSPECTOR_OUTPUT_DIR) / name, *screen);
        }
        return changed ? screen : std::nullopt;
    }

    jorvo_test::XServer x{ScreenWidth, ScreenHeight};
    TempFolder folder;
    fs::path log = folder.path() / "program.log";
    jorvo::test::Xdotool xdotool{x, folder.path() / "xdotool.txt"};
    std::optional<ChildProcess> program;
};

TEST_F(InspectorWindow, F1ShowsTheStateWindowAtTheLauncherAndInTheGame) {
    program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM},
                    std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                       {"JORVO_DEBUG_LOG", log.string()},
                                                       {"APP_FOLDER_PATH", app().string()},
                                                       {"SDL_AUDIODRIVER", "dummy"},
                                                       {"SDL_VIDEODRIVER", "x11"}},
                    folder.path() / "console.txt");
    ASSERT_TRUE(program->started());

    // 1. The launcher, still but for its focused option; F1 shows the window
    //    on its first tab.
    xdotool.focus_window();
    expect_golden("launcher_page.png", {}, {FocusedOption}, 180);
    xdotool.run({"key", "F1"});
    expect_golden("inspector_configuration.png", {}, {FocusedOption}, 60);

    // 2. The other two tabs with something to show.
    // Each tab is open once the one open before it is not.
    ASSERT_TRUE(click(TexturesTab, tab_label(ConfigurationTab), "inspector_textures_clicked.png"));
    expect_golden("inspector_textures.png", {}, {FocusedOption}, 30);
    ASSERT_TRUE(click(RenderTab, tab_label(TexturesTab), "inspector_render_clicked.png"));
    expect_golden("inspector_render.png", {PlotAndTimes}, {FocusedOption}, 30);

    // 3. Dragged by its title, the window stays where it was left: F1 closes
    //    it (the settings file is written then) and opens it again there.
    ASSERT_TRUE(click(ConfigurationTab, tab_label(RenderTab), "inspector_configuration_clicked.png"));
    const std::optional<Picture> configuration = expect_golden("inspector_configuration.png", {}, {FocusedOption}, 30);
    ASSERT_TRUE(configuration.has_value());
    // The overlay reads the pointer once per frame: the button is pressed
    // and released a moment after the pointer came, which shows nothing, and
    // each half of the drag is held until the window has followed it, on a
    // loaded machine too.
    xdotool.run({"mousemove", "--sync", std::to_string(Title.x), std::to_string(Title.y), "sleep", "0.5", "mousedown",
                 "1", "sleep", "1.5", "mousemove", "--sync", std::to_string(Title.x + DragX / 2),
                 std::to_string(Title.y + DragY / 2)});
    const std::optional<Picture> halfway =
        wait_for_change(*configuration, UnderFirstHalf, "inspector_dragged_halfway.png", 60);
    ASSERT_TRUE(halfway.has_value()) << "the window did not follow the drag's first half";
    xdotool.run({"mousemove", "--sync", std::to_string(Title.x + DragX), std::to_string(Title.y + DragY)});
    ASSERT_TRUE(wait_for_change(*halfway, UnderSecondHalf, "inspector_dragged.png", 60).has_value())
        << "the window did not follow the drag's second half";
    xdotool.run({"mouseup", "1", "sleep", "1.5", "mousemove", "0", "0"});
    const std::optional<Picture> left =
        grab_screen(x, ScreenWidth, ScreenHeight, fs::path(INSPECTOR_OUTPUT_DIR) / "inspector_left.png");
    ASSERT_TRUE(left.has_value());
    xdotool.run({"key", "F1"});
    const std::string placed =
        "[Window][Game editor]\nPos=" + std::to_string(60 + DragX) + "," + std::to_string(60 + DragY) + "\n";
    const bool saved = wait_for_log(*program, settings(), 30,
                                    [&](const std::string& text) { return text.find(placed) != std::string::npos; });
    EXPECT_TRUE(saved) << settings() << ":\n" << read_file(settings());
    xdotool.run({"key", "F1"});
    expect_screen("inspector_reopened.png", *left, {}, {FocusedOption}, 30);
    //    F1 twice keeps the tab shown too: the window comes back on it.
    ASSERT_TRUE(click(TexturesTabMoved, tab_label(ConfigurationTabMoved), "inspector_textures_moved.png"));
    xdotool.run({"mousemove", "0", "0"});
    const std::optional<Picture> textures =
        grab_screen(x, ScreenWidth, ScreenHeight, fs::path(INSPECTOR_OUTPUT_DIR) / "inspector_textures_left.png");
    ASSERT_TRUE(textures.has_value());
    xdotool.run({"key", "F1"});
    xdotool.run({"key", "F1"});
    // The tab's own header is left out: the screen before may still show it
    // hovered by the click.
    const Box texturesHeader{TexturesTabMoved.x - 36, TexturesTabMoved.y - 10, TexturesTabMoved.x + 36,
                             TexturesTabMoved.y + 10};
    expect_screen("inspector_textures_reopened.png", *textures, {texturesHeader}, {FocusedOption}, 30);
    ASSERT_TRUE(click(ConfigurationTabMoved, tab_label(TexturesTabMoved), "inspector_configuration_moved.png"));

    // 4. Closed, the launcher takes the demo cartridge from the browser and
    //    starts the game; F1 shows the window over it, where it was left.
    xdotool.run({"key", "F1"});
    ASSERT_TRUE(browse_to_folder(*program, log, xdotool, roms()));
    ASSERT_TRUE(choose_first_row(*program, log, xdotool));
    const bool running = wait_for_log(*program, log, 600, [](const std::string& text) {
        return text.find("JORVO_PERF vi_hz=") != std::string::npos;
    });
    ASSERT_TRUE(running) << read_file(log);
    xdotool.run({"mousemove", "0", "0"});
    xdotool.run({"key", "F1"});
    const std::optional<Picture> smoothed = expect_golden("inspector_game.png", {Cube}, {}, 120);

    // "Filtering" changed with the mouse: the picture scaled up without
    // smoothing. The overlay reads the pointer once per frame, and a frame
    // may come late on a loaded machine: the pointer stays on the combo until
    // its list shows, and on the entry until the list has closed.
    xdotool.run({"mousemove", "--sync", std::to_string(FilteringCombo.x), std::to_string(FilteringCombo.y), "sleep",
                 "0.5", "click", "1"});
    const std::optional<Picture> listed = wait_for_change(*smoothed, OpenListEnd, "inspector_filtering_list.png", 60);
    ASSERT_TRUE(listed.has_value()) << "the Filtering list did not open";
    xdotool.run({"mousemove", "--sync", std::to_string(NearestEntry.x), std::to_string(NearestEntry.y), "sleep", "0.5",
                 "click", "1"});
    ASSERT_TRUE(wait_for_change(*listed, OpenListEnd, "inspector_filtering_chosen.png", 60).has_value())
        << "the Filtering list did not close";
    xdotool.run({"mousemove", "0", "0"});
    const std::optional<Picture> sharp = expect_golden("inspector_filtering.png", {Cube}, {}, 60);
    ASSERT_TRUE(smoothed.has_value() && sharp.has_value());
    int changed = 0;
    for (int y = PictureLeftOfWindow.top; y < PictureLeftOfWindow.bottom; ++y) {
        for (int px = PictureLeftOfWindow.left; px < PictureLeftOfWindow.right; ++px) {
            if (!Cube.holds(px, y) && smoothed->rgb(px, y) != sharp->rgb(px, y)) {
                changed++;
            }
        }
    }
    EXPECT_GE(changed, ChangedPixels) << "the filter left the picture as it was";

    // The program ends as it does on a window manager's close.
    program->signal(SIGTERM);
    const auto outcome = program->wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
