// The demo level's UI on a wide window, as a player sees it: the level
// program with the real renderer (Vulkan on lavapipe with the validation
// layer; any message fails the test) on an X server of its own, a 1280 x 720
// window with the aspect ratio Expand, once for each HUD ratio (Expand, 16:9,
// Original). The plan puts the night-vision goggles on at frame 30, so that
// the pictures are of that view: its black 4:3 masks must not show. Each HUD
// box (a colour of its own) is found in the picture where the Python model
// of the widescreen UI's rules (ui_aspect_model.py) puts it, within a game
// pixel, and the picture matches its golden one (src/tests/golden/ui_aspect_*.png,
// written as ui_aspect_*.png in the build's src/tests) outside the turning
// cube.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "on_screen.hpp"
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
using jorvo::test::Picture;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::write_difference;

constexpr int HeldFrom = 30;
// A box's pixel on screen: each channel within this of the model's colour.
constexpr int ColourTolerance = 32;
// The renderer snaps an anchored edge to its grid of game pixels and the
// video output blends the pixel on either side of an edge: an edge may sit
// a game pixel and the blended pixels from where the rules put it.
constexpr int EdgeSlack = jorvo::test::ScreenHeight / 240 + 2;

struct ExpectedBox {
    std::string name;
    int left, top, right, bottom;
    std::array<int, 3> colour;
};

std::vector<ExpectedBox> model(const std::string& ratio) {
    const std::string out =
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + UI_ASPECT_MODEL + " " + DEMO_UI_HEADER + " " +
                                   ratio + " " + std::to_string(ScreenWidth) + " " + std::to_string(ScreenHeight));
    std::vector<ExpectedBox> boxes;
    std::istringstream lines(out);
    ExpectedBox b;
    while (lines >> b.name >> b.left >> b.top >> b.right >> b.bottom >> b.colour[0] >> b.colour[1] >> b.colour[2]) {
        boxes.push_back(b);
    }
    return boxes;
}

// The bounding box of the pixels of a colour; right and bottom exclusive,
// empty (left >= right) when there is none.
Box found(const Picture& picture, const std::array<int, 3>& colour) {
    Box box{picture.width, picture.height, 0, 0};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::array<int, 3> seen = picture.rgb(x, y);
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                same = same && std::abs(seen[c] - colour[c]) <= ColourTolerance;
            }
            if (same) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
    }
    return box;
}

// The background band's colour is the scene's too, here and there: the band
// is seen as the stretch of its colour along its last rows but four (clear
// of the host's own labels over the game) and its rows at the window's
// middle column.
Box band(const Picture& picture, const ExpectedBox& want) {
    const auto same = [&](int x, int y) {
        const std::array<int, 3> seen = picture.rgb(x, y);
        for (int c = 0; c < 3; ++c) {
            if (std::abs(seen[c] - want.colour[c]) > ColourTolerance) {
                return false;
            }
        }
        return true;
    };
    const int row = want.bottom - 4;
    const int column = picture.width / 2;
    Box box{column, row, column, row};
    while (box.left > 0 && same(box.left - 1, row)) {
        --box.left;
    }
    while (box.right < picture.width && same(box.right, row)) {
        ++box.right;
    }
    while (box.top > 0 && same(column, box.top - 1)) {
        --box.top;
    }
    while (box.bottom < picture.height && same(column, box.bottom)) {
        ++box.bottom;
    }
    return box;
}

bool near(const Box& seen, const ExpectedBox& want) {
    return std::abs(seen.left - want.left) <= EdgeSlack && std::abs(seen.top - want.top) <= EdgeSlack &&
           std::abs(seen.right - want.right) <= EdgeSlack && std::abs(seen.bottom - want.bottom) <= EdgeSlack;
}

std::string tail(const std::string& text) {
    constexpr std::size_t shown = 6000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

class WideUi : public ::testing::TestWithParam<const char*> {};

TEST_P(WideUi, HudBoxesSitWhereTheRulesPutThemAndNoNightVisionMaskShows) {
    const std::string ratio = GetParam();
    OnScreen screen{"ui_aspect"};
    ASSERT_TRUE(screen.running()) << "Xvfb did not start";
    jorvo_test::write_text(screen.app() / "graphics.json",
                           R"({"res_option": "Auto", "ar_option": "Expand", "msaa_option": "None", "hr_option": ")" +
                               ratio + R"(", "rr_option": "Original", "hpfb_option": "Auto"})");
    ASSERT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM,
                             {{"LEVEL_PLAN", "event@" + std::to_string(HeldFrom) + ":goggles=1"}}));
    const std::string held = "LEVEL plan frame=" + std::to_string(HeldFrom) + " ";
    ASSERT_TRUE(screen.wait_log(
        600, [&](const std::string& text) { return text.find(held) != std::string::npos && game_takes_input(text); },
        "the goggles put on with the game taking input"));

    // The screen is read until every box is where the model puts it and the
    // picture matches its golden one (the first frames may come before the
    // renderer's pipelines are ready, or before the module build's prompt,
    // closed already, is gone from the screen).
    const std::vector<ExpectedBox> boxes = model(ratio);
    ASSERT_EQ(boxes.size(), 6u);
    const std::string name = "ui_aspect_" + ratio + ".png";
    const fs::path png = fs::path(UI_ASPECT_OUTPUT_DIR) / name;
    const fs::path difference = fs::path(UI_ASPECT_OUTPUT_DIR) / ("difference_" + name);
    const std::optional<Picture> golden = jorvo_test::read_png(fs::path(UI_ASPECT_GOLDEN) / name);
    std::optional<jorvo::test::PictureComparison> comparison;
    std::map<std::string, Box> seen;
    const std::optional<Picture> shown = screen.read_screen_until(png, 180, [&](const Picture& picture) {
        bool placed = true;
        for (const ExpectedBox& b : boxes) {
            seen[b.name] = b.name == "BAND" ? band(picture, b) : found(picture, b.colour);
            placed = placed && near(seen[b.name], b);
        }
        if (golden.has_value()) {
            comparison = compare_pictures(picture, *golden, Tolerance, {Cube});
            write_difference(*comparison, difference);
        }
        return placed && comparison.has_value() && comparison->outliers <= AllowedOutliers;
    });
    ASSERT_TRUE(shown.has_value()) << "no screen was read";
    for (const ExpectedBox& b : boxes) {
        const Box& s = seen[b.name];
        EXPECT_TRUE(near(s, b)) << b.name << ": seen " << s.left << "," << s.top << " to " << s.right << "," << s.bottom
                                << "; the model's " << b.left << "," << b.top << " to " << b.right << "," << b.bottom
                                << "; see " << png;
    }
    ASSERT_TRUE(golden.has_value()) << "no golden picture " << name << "; the screen is " << png;
    EXPECT_LE(comparison->outliers, AllowedOutliers)
        << comparison->summary() << "\nsee " << png << " and " << difference;

    // The night-vision masks, black bars down the 4:3 picture's sides at
    // x 0 and 304: none of their pixels is black.
    const int scale = ScreenHeight / 240;
    const int inner = (ScreenWidth - 320 * scale) / 2;
    int black = 0;
    for (const int side : {0, 304}) {
        for (int y = 60 * scale; y < 180 * scale; ++y) {
            for (int gx = side; gx < side + 16; ++gx) {
                // Wherever the masks would be placed: at the 4:3 picture's
                // sides or at the window's edges.
                for (const int sx : {inner + gx * scale, side == 0 ? gx * scale : ScreenWidth - (320 - gx) * scale}) {
                    black += shown->rgb(sx + 1, y) == std::array<int, 3>{0, 0, 0} ? 1 : 0;
                }
            }
        }
    }
    EXPECT_EQ(black, 0) << "a night-vision mask shows; see " << png;

    const Ending ending = screen.quit();
    ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status << "\n" << tail(ending.log);
    EXPECT_EQ(ending.log.find("Fatal error"), std::string::npos) << tail(ending.log);
    EXPECT_EQ(ending.log.find("Native UI rendering failed"), std::string::npos) << tail(ending.log);
    const std::string messages = OnScreen::validation_messages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

INSTANTIATE_TEST_SUITE_P(HudRatios, WideUi, ::testing::Values("Expand", "Clamp16x9", "Original"));

} // namespace
