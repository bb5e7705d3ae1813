// The game's fonts rebuilt and drawn, as a player sees them: the level
// program with the real renderer (Vulkan on lavapipe with the validation
// layer; any message fails the test) on an X server of its own. The plan
// opens the level's pause menu, whose title, "PAUSED" in the game's menu
// font over a dark band, then shows below the turning cube. Three runs, each
// with an application folder of its own (the second and third start with the
// first one's built game code):
//   the fonts rebuilt into the font cache and drawn from it (rebuilt=5);
//   the font cache's folder taken by a file, so that the fonts are not
//   rebuilt and the game's own atlas draws the title;
//   the first run's cache folder with its five images rewritten by the numpy
//   model of the enlargement (font_model.py pack), reused as it is
//   (rebuilt=0).
// The title's band, found on the first screen by its colour, shows the same
// pixels on the third screen and other ones on the second; outside it the
// three screens are the same but for the cube. The screens are written as
// fonts_*.png in the build's src/tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "on_screen.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "screen_picture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::AllowedOutliers;
using jorvo::test::Box;
using jorvo::test::compare_pictures;
using jorvo::test::Cube;
using jorvo::test::Ending;
using jorvo::test::game_takes_input;
using jorvo::test::OnScreen;
using jorvo::test::outside;
using jorvo::test::Picture;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo_test::TempFolder;

constexpr int PauseFrame = 30;
// The title's band, RGBA5551 0x108D of demo/ui.h (r 16, g 16, b 49), as the
// video output shows it on lavapipe.
constexpr std::array<int, 3> BandColour{72, 72, 120};
constexpr int BandTolerance = 10;
// The video output blends the pixels on either side of an edge, and the
// enlarged glyphs are filtered: the text area reaches this far past the band.
constexpr int BandMargin = 3;

std::string tail(const std::string& text) { return text.size() > 4000 ? text.substr(text.size() - 4000) : text; }

// The bounding box of the band's pixels outside the cube, grown by
// BandMargin; empty (left >= right) when there is none.
Box band(const Picture& picture) {
    Box box{picture.width, picture.height, 0, 0};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (Cube.holds(x, y)) {
                continue;
            }
            const std::array<int, 3> seen = picture.rgb(x, y);
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                same = same && std::abs(seen[c] - BandColour[c]) <= BandTolerance;
            }
            if (same) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
    }
    if (box.left >= box.right) {
        return box;
    }
    return {std::max(box.left - BandMargin, 0), std::max(box.top - BandMargin, 0),
            std::min(box.right + BandMargin, picture.width), std::min(box.bottom + BandMargin, picture.height)};
}

struct PausedRun {
    std::optional<Picture> screen;
    std::string console;
    std::string validation_messages;
};

// The level program on `app` until its screen shows the pause title: the
// screen read, once the game takes input, until the band shows and two
// readings agree outside the cube; then the program asked to quit.
PausedRun run_paused(const fs::path& app, const std::string& name) {
    PausedRun run;
    OnScreen screen{"fonts_window_" + name};
    EXPECT_TRUE(screen.running()) << "Xvfb did not start";
    if (!screen.running()) {
        return run;
    }
    EXPECT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM,
                             {{"LEVEL_PLAN", "event@" + std::to_string(PauseFrame) + ":pause=1"}}, app));
    const std::string paused = "LEVEL plan frame=" + std::to_string(PauseFrame) + " item=";
    const testing::AssertionResult reached = screen.wait_log(
        600, [&](const std::string& text) { return text.find(paused) != std::string::npos && game_takes_input(text); },
        "the pause menu opened with the game taking input");
    EXPECT_TRUE(reached);

    const fs::path png = fs::path(FONTS_OUTPUT_DIR) / ("fonts_" + name + ".png");
    std::optional<Picture> previous;
    if (reached) {
        screen.read_screen_until(png, 180, [&](const Picture& picture) {
            const Box b = band(picture);
            if (b.left < b.right && previous.has_value() &&
                compare_pictures(picture, *previous, Tolerance, {Cube}).outliers == 0) {
                run.screen = picture;
                return true;
            }
            previous = picture;
            return false;
        });
    }
    EXPECT_TRUE(run.screen.has_value()) << name << ": no still screen with the title's band; see " << png;

    const Ending ending = screen.quit();
    run.console = read_file(screen.console()) + ending.log;
    EXPECT_TRUE(ending.outcome.exited) << name << ": signal " << ending.outcome.status << "\n" << tail(run.console);
    EXPECT_EQ(run.console.find("Fatal error"), std::string::npos) << name << "\n" << tail(run.console);
    run.validation_messages = OnScreen::validation_messages();
    return run;
}

// The JORVO_FONTS line of a run's output.
std::string fonts_line(const std::string& text) {
    const std::vector<std::string> lines = jorvo::test::lines_starting(text, "JORVO_FONTS ");
    return lines.empty() ? "" : lines.front();
}

TEST(FontsWindow, ThePauseTitleIsDrawnWithTheRebuiltFontsAsTheModelRebuildsThem) {
    TempFolder folder{"fonts_window"};

    // The fonts rebuilt by the program.
    const fs::path rebuilt_app = folder.path() / "rebuilt";
    fs::create_directories(rebuilt_app);
    jorvo::test::seed_prepared_module(rebuilt_app);
    const PausedRun rebuilt = run_paused(rebuilt_app, "rebuilt");
    const fs::path cache = rebuilt_app / "cache" / "native-fonts-v1";
    EXPECT_EQ(fonts_line(rebuilt.console).rfind("JORVO_FONTS atlases=5 rebuilt=5 scale=8 native_layout=1 path=", 0), 0u)
        << tail(rebuilt.console);

    // The game's own fonts: the cache folder cannot be made.
    const fs::path native_app = folder.path() / "native";
    fs::create_directories(native_app / "cache");
    fs::copy(rebuilt_app / "cache" / "local-aot", native_app / "cache" / "local-aot", fs::copy_options::recursive);
    jorvo_test::write_text(native_app / "cache" / "native-fonts-v1", "");
    const PausedRun native = run_paused(native_app, "native");
    EXPECT_EQ(fonts_line(native.console).rfind("JORVO_FONTS enhancement_failed=", 0), 0u) << tail(native.console);

    // The first run's cache with the model's images, reused as it is.
    const fs::path model_app = folder.path() / "model";
    fs::create_directories(model_app / "cache");
    fs::copy(rebuilt_app / "cache" / "local-aot", model_app / "cache" / "local-aot", fs::copy_options::recursive);
    fs::copy(cache, model_app / "cache" / "native-fonts-v1", fs::copy_options::recursive);
    const fs::path fonts = folder.path() / "fonts.bin";
    const std::string written =
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + DEMO_FONTS + " '" + fonts.string() + "' && " +
                                   JORVO_TEST_PYTHON + " " + FONT_MODEL + " pack '" + fonts.string() + "' '" +
                                   (model_app / "cache" / "native-fonts-v1").string() + "' && echo packed");
    ASSERT_NE(written.find("packed"), std::string::npos) << written;
    const PausedRun model = run_paused(model_app, "model");
    EXPECT_EQ(fonts_line(model.console).rfind("JORVO_FONTS atlases=5 rebuilt=0 ", 0), 0u) << tail(model.console);

    ASSERT_TRUE(rebuilt.screen && native.screen && model.screen);
    const Box text = band(*rebuilt.screen);
    ASSERT_LT(text.left, text.right);
    const auto [left, top, right, bottom] = text;
    const std::string where = " in the text area " + std::to_string(left) + "," + std::to_string(top) + " to " +
                              std::to_string(right) + "," + std::to_string(bottom) + "; see fonts_*.png in " +
                              FONTS_OUTPUT_DIR;
    // The text area: the model's images draw what the program's do; the
    // game's own atlas draws other pixels.
    const auto same_text = compare_pictures(*model.screen, *rebuilt.screen, Tolerance, outside(text));
    EXPECT_LE(same_text.outliers, AllowedOutliers) << "model against rebuilt" << where;
    const auto other_text = compare_pictures(*native.screen, *rebuilt.screen, Tolerance, outside(text));
    EXPECT_GT(other_text.outliers, AllowedOutliers) << "native against rebuilt" << where;
    // The rest of the picture but the turning cube.
    for (const PausedRun* run : {&native, &model}) {
        const auto rest = compare_pictures(*run->screen, *rebuilt.screen, Tolerance, {text, Cube});
        EXPECT_LE(rest.outliers, AllowedOutliers) << (run == &native ? "native" : "model") << " outside" << where;
    }

    const std::string messages = rebuilt.validation_messages + native.validation_messages + model.validation_messages;
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
