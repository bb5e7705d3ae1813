// The enhanced textures as a new player meets them: the program with the
// real renderer (Vulkan on lavapipe with the validation layer; any message
// fails the test) on an X server of its own, the demo cartridge from the
// command line and an empty application folder, driven with xdotool:
//   Escape, the Graphics tab, "Generate HD Textures" and "Generate / Check":
//   the progress notification, then "HD textures ready"; the frame then
//   differs from the original one only in the textured shapes, and
//   graphics.json holds the enhanced choice (jq);
//   a second start accepts the archive through its receipt and draws the
//   enhanced textures from its first picture on; "Remove Enhanced Textures" and "Remove" bring the
//   original frame back, delete the archive and its receipt (find) and the
//   button reads "Generate HD Textures" again.
// Each screen is written as enhanced_textures_*.png in the build's src/tests
// and compared with golden/enhanced_textures_*.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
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
using jorvo::test::grab_screen;
using jorvo::test::OnScreen;
using jorvo::test::outside;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::Point;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::wait_for_log;
using jorvo::test::write_difference;

// The demo's textured shapes, whose textures the generated archive
// replaces: two quads and two sprites, with the two pixels around them that
// their filtered edges reach.
constexpr Box LeftQuad{218, 448, 414, 644};
constexpr Box RightQuad{865, 448, 1061, 644};
constexpr Box LeftSprite{182, 22, 282, 122};
constexpr Box RightSprite{888, 200, 969, 281};
const std::vector<Box> TexturedShapes = {LeftQuad, RightQuad, LeftSprite, RightSprite};
// The settings: "Quit Game", shown on every tab; the Graphics tab and its
// underline; the close button.
constexpr Box QuitGameButton{1110, 52, 1192, 86};
constexpr Point GraphicsTab{443, 67};
constexpr Box GraphicsUnderline{370, 84, 520, 97};
constexpr Point CloseButton{1213, 68};
// The texture button, the tab's last row, with the page scrolled to its
// end; its label.
constexpr Point TextureButton{335, 567};
constexpr Box TextureButtonLabel{70, 551, 600, 585};
// Once the pack is removed, the Modern Textures note takes its line again
// above the view, and the button's label shows that much lower.
constexpr Box RemovedButtonLabel{70, 569, 600, 600};
// The row above it, the field of view's reset button.
constexpr Box ResetButton{54, 482, 617, 529};
// The prompts, centred over the page, and their confirm buttons.
constexpr Box Prompt{407, 250, 873, 470};
constexpr Point GenerateCheck{528, 412};
constexpr Point RemoveButton{484, 400};
// The cube turns behind the translucent settings and prompts, and the
// textured shapes show through them either way: there a channel may be off
// by 100 (the texts are white on a dark ground).
constexpr Box CubeBehind{440, 120, 830, 500};
const std::vector<Box> Behind = {CubeBehind, LeftQuad, RightQuad, LeftSprite, RightSprite};
constexpr double BehindTolerance = 100.0;

std::string tail(const std::string& text) {
    constexpr std::size_t shown = 6000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

class EnhancedTexturesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.running()) << "Xvfb did not start";
        xdotool.run({"mousemove", "0", "0"});
    }

    fs::path app() const { return screen.app(); }
    fs::path cache() const { return app() / "cache" / "textures"; }

    void start() { ASSERT_TRUE(screen.start(JORVO_PROGRAM)); }

    // Ends the program as a logout does: SIGTERM, its ordinary quit.
    void quit() {
        const Ending ending = screen.quit();
        ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status << "\n" << tail(ending.log);
        EXPECT_EQ(ending.outcome.status, 0) << tail(ending.log);
        EXPECT_EQ(ending.log.find("Fatal error"), std::string::npos) << tail(ending.log);
        const std::string messages = OnScreen::validation_messages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    bool wait_log(int seconds, const std::function<bool(const std::string&)>& predicate) {
        return wait_for_log(screen.program(), screen.log(), seconds, predicate);
    }
    std::string log_text() const { return read_file(screen.log()); }
    bool wait_line(int seconds, const std::string& line) {
        return wait_log(seconds, [&](const std::string& text) { return text.find(line) != std::string::npos; });
    }

    // Reads the screen until it matches the golden picture outside the
    // skipped boxes, or `seconds` pass; the last screen is kept under
    // `name` in the build folder with its difference. With `expect`, a
    // mismatch fails the test.
    bool screen_matches(const std::string& name, const std::vector<Box>& skipped, int seconds, bool expect = true) {
        SCOPED_TRACE(name);
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(ENHANCED_TEXTURES_GOLDEN) / name);
        const fs::path png = fs::path(ENHANCED_TEXTURES_OUTPUT_DIR) / name;
        const fs::path difference = fs::path(ENHANCED_TEXTURES_OUTPUT_DIR) / ("difference_" + name);
        std::optional<PictureComparison> comparison;
        bool matched = false;
        screen.read_screen_until(png, seconds, [&](const Picture& picture) {
            if (golden) {
                comparison = compare_pictures(picture, *golden, Tolerance, skipped, Behind, BehindTolerance);
                write_difference(*comparison, difference);
                matched = comparison->outliers <= AllowedOutliers;
            }
            return matched;
        });
        if (matched) {
            return true;
        }
        if (expect) {
            ADD_FAILURE() << (golden ? comparison ? comparison->summary() : "no screen was read" : "no golden picture")
                          << "\nsee " << png << " and " << difference << "\n"
                          << tail(log_text());
        }
        return false;
    }
    bool region_matches(const std::string& name, Box region, int seconds, bool expect = true) {
        return screen_matches(name, outside(region), seconds, expect);
    }

    // Escape until the settings show, then the Graphics tab, scrolled to
    // its end. The page without a prompt is as on `name` (a prompt darkens
    // it).
    void open_graphics_page(const std::string& name) {
        // The newest window: the first start's may still be listed while the
        // X server lets it go.
        std::string windows = xdotool.run({"search", "--sync", "--onlyvisible", "--name", jorvo::test::WindowTitle});
        while (!windows.empty() && windows.back() == '\n') {
            windows.pop_back();
        }
        xdotool.run({"windowfocus", "--sync", windows.substr(windows.rfind('\n') + 1)});
        bool opened = false;
        for (int press = 0; press < 3 && !opened; ++press) {
            xdotool.run({"key", "Escape"});
            opened = region_matches(name, QuitGameButton, 30, false);
        }
        ASSERT_TRUE(opened) << "the settings did not open\n" << tail(log_text());
        xdotool.click(GraphicsTab);
        xdotool.run({"mousemove", "0", "0"});
        ASSERT_TRUE(region_matches(name, GraphicsUnderline, 60));
        // The wheel over the rows scrolls the page to its end, where the
        // texture button is the last row: turned until the row above it
        // shows there (turns past the end change nothing).
        xdotool.run({"mousemove", "300", "400"});
        bool at_end = false;
        for (int turn = 0; turn < 30 && !at_end; ++turn) {
            xdotool.run({"click", "5"});
            at_end = region_matches(name, ResetButton, 0, false);
        }
        xdotool.run({"mousemove", "0", "0"});
        ASSERT_TRUE(region_matches(name, ResetButton, 30)) << "the page did not scroll to its end";
    }

    // Reads the screen until its `box` shows as on the golden picture
    // `shown` or on `not_shown`: true for the first, false (a failure) for
    // the second or when `seconds` pass. A screen that shows neither (no
    // picture yet) is read again.
    bool first_shows(Box box, const std::string& shown, const std::string& not_shown, int seconds) {
        const std::optional<Picture> want = jorvo_test::read_png(fs::path(ENHANCED_TEXTURES_GOLDEN) / shown);
        const std::optional<Picture> refused = jorvo_test::read_png(fs::path(ENHANCED_TEXTURES_GOLDEN) / not_shown);
        if (!want || !refused) {
            ADD_FAILURE() << "no golden picture " << shown << " or " << not_shown;
            return false;
        }
        const fs::path png = fs::path(ENHANCED_TEXTURES_OUTPUT_DIR) / "enhanced_textures_first.png";
        bool shows = false;
        bool refuses = false;
        screen.read_screen_until(png, seconds, [&](const Picture& picture) {
            shows = compare_pictures(picture, *want, Tolerance, outside(box)).outliers <= AllowedOutliers;
            refuses =
                !shows && compare_pictures(picture, *refused, Tolerance, outside(box)).outliers <= AllowedOutliers;
            return shows || refuses;
        });
        if (shows) {
            return true;
        }
        if (refuses) {
            ADD_FAILURE() << "the box shows as on " << not_shown << ", see " << png;
            return false;
        }
        ADD_FAILURE() << "the box never showed as on " << shown << ", see " << png << "\n" << tail(log_text());
        return false;
    }

    // The close button until the game's frame shows as on `name` (the cube
    // aside): a click while the prompt still goes is not taken.
    bool close_settings(const std::string& name) {
        for (int click = 0; click < 3; ++click) {
            press(CloseButton);
            if (screen_matches(name, {Cube}, 20, click == 2)) {
                return true;
            }
        }
        return false;
    }

    void press(Point at) {
        xdotool.click(at);
        xdotool.run({"mousemove", "0", "0"});
    }

    OnScreen screen{"enhanced_textures"};
    const jorvo::test::Xdotool& xdotool = screen.xdotool();
};

TEST_F(EnhancedTexturesWindow, GeneratedInstalledDrawnAndRemovedOnTheDemo) {
    const std::vector<Box> moving = {Cube};
    start();
    // The module is built first (minutes on a loaded machine) under its
    // prompt, which closes once the game takes input.
    ASSERT_TRUE(wait_log(600, game_takes_input)) << "the game did not start\n" << tail(log_text());
    ASSERT_TRUE(screen_matches("enhanced_textures_original.png", moving, 300));

    open_graphics_page("enhanced_textures_graphics.png");
    press(TextureButton);
    ASSERT_TRUE(region_matches("enhanced_textures_offer.png", Prompt, 30));
    press(GenerateCheck);
    // The notification is open at the first, the 64th and the last texture
    // (the log's prompt=1). The writing keeps lavapipe's processors busy, so
    // few frames show it: the screen is kept as it is then, not compared.
    ASSERT_TRUE(wait_line(120, "JORVO_TEXTURE_PREPARATION prepared=0 prompt=1 "));
    grab_screen(screen.x(), ScreenWidth, ScreenHeight,
                fs::path(ENHANCED_TEXTURES_OUTPUT_DIR) / "enhanced_textures_progress.png");
    ASSERT_TRUE(wait_line(600, "JORVO_TEXTURE_RECONSTRUCTION revision=5 bytes="));
    const std::string count = std::to_string(DEMO_TEXTURE_COUNT);
    EXPECT_TRUE(wait_line(10, "JORVO_TEXTURE_PREPARATION prepared=64 prompt=1 "));
    EXPECT_TRUE(wait_line(10, "JORVO_TEXTURE_PREPARATION prepared=" + count + " prompt=1 "));
    ASSERT_TRUE(region_matches("enhanced_textures_ready.png", Prompt, 60));
    EXPECT_TRUE(region_matches("enhanced_textures_ready.png", TextureButtonLabel, 10)) << "Remove Enhanced Textures";
    EXPECT_EQ(jorvo_test::command_output("jq -r .lighting_option '" + (app() / "graphics.json").string() + "'"),
              "Modern\n");
    xdotool.run({"key", "Return"});
    // The enhanced frame: the textured shapes changed, nothing else did.
    ASSERT_TRUE(close_settings("enhanced_textures_frame.png"));
    std::vector<Box> moving_and_textured = TexturedShapes;
    moving_and_textured.push_back(Cube);
    EXPECT_TRUE(screen_matches("enhanced_textures_original.png", moving_and_textured, 10));
    for (const Box& quad : {LeftQuad, RightQuad}) {
        EXPECT_FALSE(region_matches("enhanced_textures_original.png", quad, 1, false))
            << "a quad still shows its original texture";
    }
    quit();

    // A second start takes the archive through its receipt before the
    // game's code runs: its first picture of the quad is the enhanced one.
    start();
    EXPECT_TRUE(first_shows(LeftQuad, "enhanced_textures_frame.png", "enhanced_textures_original.png", 300));
    ASSERT_TRUE(wait_line(60, "JORVO_TEXTURE_ARCHIVE validation=cached archive_bytes_read=0"));
    ASSERT_TRUE(screen_matches("enhanced_textures_frame.png", moving, 120));

    open_graphics_page("enhanced_textures_graphics.png");
    press(TextureButton);
    ASSERT_TRUE(region_matches("enhanced_textures_removal.png", Prompt, 30));
    press(RemoveButton);
    ASSERT_TRUE(region_matches("enhanced_textures_removed.png", RemovedButtonLabel, 60)) << "Generate HD Textures";
    EXPECT_EQ(jorvo_test::command_output("find '" + cache().string() + "' -type f"), "");
    EXPECT_EQ(jorvo_test::command_output("jq -r .lighting_option '" + (app() / "graphics.json").string() + "'"),
              "Original\n");
    EXPECT_TRUE(close_settings("enhanced_textures_original.png"));
    quit();
    EXPECT_EQ(log_text().find("JORVO_TEXTURE_PREPARATION failed="), std::string::npos);
}

} // namespace
