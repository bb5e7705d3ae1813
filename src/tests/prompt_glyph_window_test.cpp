// The demo's "Select" prompt as a player sees it: the level program with the
// real renderer (level_renderer.cpp, Vulkan on lavapipe with the validation
// layer; any message fails the test) on an X server of its own, a 1280 x 720
// window with the original aspect and HUD, its plan raising the prompt lines
// onto the screen. The glyph overlay draws the binding of menu accept in the
// prompt font over the icon left of the word "Select": the glyph's pixels
// lie in the icon's 16 x 16 box at the picture's scale, worked out here from
// the window size, and once the overlay has drawn it the demo's own icon
// (its cyan and orange quarters) is gone from the box; the word beside it
// stays uncovered (the golden picture holds it). Then the driver's virtual
// controller presses A: the prompts follow the last device used, and the
// glyph becomes the controller's. Each picture is held whole against its
// golden one (src/tests/golden/prompt_select_*.png, written as
// prompt_select_*.png in the build's src/tests), the turning cube left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo/ui.h"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "on_screen.hpp"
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
using jorvo::test::lines_starting;
using jorvo::test::OnScreen;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::touch_file;
using jorvo::test::write_difference;

// The prompt lines drawn this many lines higher: "Select" and its icon at
// y 190, under the cube and above the HUD's lower boxes.
constexpr int Raised = 110;

// The icon beside "Select" on the screen: the game picture is 4:3 at the
// largest whole scale of the window's height, centred across its width.
struct Place {
    int x, y;
};
constexpr Place SelectIcon = [] {
    Place place{};
#define SELECT_PLACE(name, text, x, y, layer)                                                                          \
    if (DEMO_UI_PROMPT_##name == DEMO_UI_PROMPT_SELECT_ICON) {                                                         \
        place = {x, y};                                                                                                \
    }
    DEMO_UI_PROMPT_NODES(SELECT_PLACE)
#undef SELECT_PLACE
    return place;
}();

Box icon_box() {
    const double scale = std::min(ScreenWidth / 320.0, ScreenHeight / 240.0);
    const double left = (ScreenWidth - 320.0 * scale) / 2.0 + SelectIcon.x * scale;
    const double top = (ScreenHeight - 240.0 * scale) / 2.0 + (SelectIcon.y - Raised) * scale;
    const double size = 16.0 * scale;
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + size), static_cast<int>(top + size)};
}

Box grown(const Box& box, int by) { return {box.left - by, box.top - by, box.right + by, box.bottom + by}; }

// The demo icon's cyan (RGBA5551 0x07FF) and orange (0xFC01) quarters.
bool icon_colour(const std::array<int, 3>& rgb) {
    const auto near = [&](std::array<int, 3> want) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(rgb[c] - want[c]) > 48) {
                return false;
            }
        }
        return true;
    };
    return near({0, 255, 255}) || near({255, 132, 0});
}

// A pixel of a glyph: the overlay's text colour is a light grey; around the
// icon the game's picture is darker or coloured (the checkered quad's
// cream and salmon).
bool glyph_pixel(const std::array<int, 3>& rgb) {
    const int low = std::min({rgb[0], rgb[1], rgb[2]});
    return low >= 170 && std::max({rgb[0], rgb[1], rgb[2]}) - low <= 24;
}

struct GlyphPlace {
    int in_box = 0;      // glyph pixels inside the icon's box (a game pixel's slack)
    int outside = 0;     // glyph pixels above or below it
    int icon_pixels = 0; // pixels of the native icon inside the box
    bool holds() const { return in_box >= 40 && outside == 0 && icon_pixels == 0; }
};

GlyphPlace look_at_icon(const Picture& screen) {
    const Box box = icon_box();
    const int slack = ScreenHeight / 240;
    const Box inner = grown(box, slack);
    const Box around = grown(box, 8 * slack);
    GlyphPlace place;
    for (int y = around.top; y < around.bottom; ++y) {
        for (int x = around.left; x < around.right; ++x) {
            const std::array<int, 3> rgb = screen.rgb(x, y);
            // The game's own label text runs on the icon's line right of
            // it, so only the rows above and below the box count as around
            // it; a glyph off to the side, over the word, shows against the
            // golden picture.
            if (glyph_pixel(rgb) && inner.holds(x, y)) {
                place.in_box += 1;
            } else if (glyph_pixel(rgb) && (y < inner.top || y >= inner.bottom)) {
                place.outside += 1;
            }
            place.icon_pixels += box.holds(x, y) && icon_colour(rgb) ? 1 : 0;
        }
    }
    return place;
}

std::string tail(const std::string& text) {
    constexpr std::size_t shown = 6000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

// The published glyph of the icon beside "Select" in the last "LEVEL glyphs"
// line: "type:id", empty when there is none.
std::string select_glyph(const std::string& log) {
    const std::vector<std::string> lines = lines_starting(log, "LEVEL glyphs ");
    if (lines.empty()) {
        return {};
    }
    char node[16];
    std::snprintf(node, sizeof node, " %08X:", DEMO_UI_PROMPT(DEMO_UI_PROMPT_SELECT_ICON));
    const std::string& line = lines.back();
    const std::size_t at = line.find(node);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + std::string(node).size();
    const std::size_t second = line.find(':', line.find(':', from) + 1);
    return line.substr(from, second - from);
}

// Reads the screen until the glyph sits over the icon's box without the
// native icon and the picture matches its golden one; fails the test with
// what it last saw otherwise.
void expect_screen(OnScreen& screen, const std::string& name) {
    const fs::path png = fs::path(PROMPT_GLYPH_OUTPUT_DIR) / name;
    const fs::path difference = fs::path(PROMPT_GLYPH_OUTPUT_DIR) / ("difference_" + name);
    const std::optional<Picture> golden = jorvo_test::read_png(fs::path(PROMPT_GLYPH_GOLDEN) / name);
    std::optional<PictureComparison> comparison;
    GlyphPlace place;
    const std::optional<Picture> shown = screen.read_screen_until(png, 180, [&](const Picture& picture) {
        place = look_at_icon(picture);
        if (golden.has_value()) {
            comparison = compare_pictures(picture, *golden, Tolerance, {Cube});
            write_difference(*comparison, difference);
        }
        return place.holds() && comparison.has_value() && comparison->outliers <= AllowedOutliers;
    });
    ASSERT_TRUE(shown.has_value()) << "no screen was read";
    const Box box = icon_box();
    EXPECT_TRUE(place.holds()) << "glyph pixels in the icon's box " << box.left << "," << box.top << " to " << box.right
                               << "," << box.bottom << ": " << place.in_box << ", around it: " << place.outside
                               << ", native icon pixels in it: " << place.icon_pixels << "; see " << png;
    ASSERT_TRUE(golden.has_value()) << "no golden picture " << name << "; the screen is " << png;
    EXPECT_LE(comparison->outliers, AllowedOutliers)
        << comparison->summary() << "\nsee " << png << " and " << difference;
}

TEST(PromptGlyphWindow, TheSelectIconShowsTheKeyThenTheControllerButtonInThePromptFont) {
    OnScreen screen{"prompt_glyph"};
    ASSERT_TRUE(screen.running()) << "Xvfb did not start";
    const fs::path keyboard_seen = screen.folder() / "keyboard_seen";
    jorvo_test::write_text(screen.app() / "graphics.json",
                           R"({"res_option": "Auto", "ar_option": "Original", "msaa_option": "None", )"
                           R"("hr_option": "Original", "rr_option": "Original", "hpfb_option": "Auto"})");
    // The lines raised at frame 2; once the test has seen the key's glyph,
    // A held for 20 frames.
    ASSERT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM,
                             {{"LEVEL_PROMPTS", "1"},
                              {"LEVEL_PLAN", "event@2:prompts=" + std::to_string(Raised) +
                                                 ";when@3:" + keyboard_seen.string() + ";button@0-20:a"}}));
    ASSERT_TRUE(screen.wait_log(
        600,
        [](const std::string& text) {
            return text.find("LEVEL plan frame=2 item=event@2:prompts") != std::string::npos &&
                   game_takes_input(text) && text.find("JORVO_INPUT_PROMPT_OVERLAY ") != std::string::npos;
        },
        "the prompt lines raised with the game taking input and the overlay drawing"));
    // Menu accept's first key on the keyboard (type 1, an SDL scancode).
    const std::string key = select_glyph(read_file(screen.log()));
    ASSERT_EQ(key.rfind("1:", 0), 0u) << key << "\n" << screen.tail();
    ASSERT_NO_FATAL_FAILURE(expect_screen(screen, "prompt_select_keyboard.png"));

    ASSERT_TRUE(touch_file(keyboard_seen));
    ASSERT_TRUE(screen.wait_log(
        300, [](const std::string& text) { return select_glyph(text).rfind("3:", 0) == 0; },
        "the controller's button reaching the prompts"));
    ASSERT_NO_FATAL_FAILURE(expect_screen(screen, "prompt_select_controller.png"));

    const Ending ending = screen.quit();
    ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status << "\n" << tail(ending.log);
    EXPECT_EQ(ending.log.find("Fatal error"), std::string::npos) << tail(ending.log);
    EXPECT_EQ(ending.log.find("Native UI rendering failed"), std::string::npos) << tail(ending.log);
    const std::string messages = OnScreen::validation_messages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

// The demo's own prompt key as a player finds it: Return, the default key of
// the controller's Start, held with xdotool in the level raises the prompt
// lines onto the screen at the default window size, and the glyph of menu
// accept's key shows over the icon beside "Select" as it does when the
// level's event raises them (the same golden picture).
TEST(PromptKeyWindow, ThePromptKeyRaisesThePromptLinesWithTheKeysGlyphs) {
    OnScreen screen{"prompt_key"};
    ASSERT_TRUE(screen.running()) << "Xvfb did not start";
    jorvo_test::write_text(screen.app() / "graphics.json",
                           R"({"res_option": "Auto", "ar_option": "Original", "msaa_option": "None", )"
                           R"("hr_option": "Original", "rr_option": "Original", "hpfb_option": "Auto"})");
    ASSERT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM, {{"LEVEL_PROMPTS", "1"}, {"LEVEL_PLAN", "event@1:turn=0"}}));
    ASSERT_TRUE(screen.wait_log(
        600, [](const std::string& text) { return game_takes_input(text); }, "the game taking input"));
    EXPECT_TRUE(select_glyph(read_file(screen.log())).empty()) << "a glyph before the key";
    screen.xdotool().focus_window();
    screen.xdotool().run({"keydown", "Return"});
    ASSERT_TRUE(screen.wait_log(
        300, [](const std::string& text) { return select_glyph(text).rfind("1:", 0) == 0; },
        "the key's glyph beside Select"));
    screen.xdotool().run({"keyup", "Return"});
    ASSERT_NO_FATAL_FAILURE(expect_screen(screen, "prompt_select_keyboard.png"));

    const Ending ending = screen.quit();
    ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status << "\n" << tail(ending.log);
    EXPECT_EQ(ending.log.find("Fatal error"), std::string::npos) << tail(ending.log);
    const std::string messages = OnScreen::validation_messages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
