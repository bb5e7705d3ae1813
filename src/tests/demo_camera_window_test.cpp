// The demo answers the player: the level program with the real renderer
// (level_renderer.cpp, Vulkan on lavapipe with the validation layer; any
// message fails the test) on an X server of its own draws the scene from the
// level's player camera. S held with xdotool walks the player back, and the
// field of view at 100 widens the lens; the game is held at a frame the
// test names, and the screen shows that frame as the scene's CPU reference
// draws it from the camera the level's record logs for it (the player's
// eye, yaw, pitch and lens; the tolerance of the first picture's test), and
// not as the reference draws it from the camera at the level's start.
// Pictures are written as demo_camera_*.png in the build's src/tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "demo/level.h"
#include "jorvo_test/reference_tool.hpp"
#include "on_screen.hpp"
#include "process.hpp"
#include "scene_reference.hpp"
#include "screen_picture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::compare_with_scene;
using jorvo::test::Ending;
using jorvo::test::game_takes_input;
using jorvo::test::lines_starting;
using jorvo::test::OnScreen;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::read_file;
using jorvo::test::SceneCamera;
using jorvo::test::SceneOutlierShare;
using jorvo::test::touch_file;
using jorvo::test::write_difference;

// The original aspect and HUD, no multisampling: the 4:3 picture three
// times the console's, between black bars.
constexpr const char* Graphics = R"("res_option": "Auto", "ar_option": "Original", "msaa_option": "None", )"
                                 R"("hr_option": "Original", "rr_option": "Original", "hpfb_option": "Auto")";

std::string tail(const std::string& text) {
    constexpr std::size_t shown = 6000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

// The value of `key` in a "LEVEL frame=" line; NaN when it has none.
float field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? std::nanf("") : std::strtof(line.c_str() + at + key.size() + 2, nullptr);
}

// The frame the game was held at: the frame of the plan's "wait@" line.
std::optional<std::uint32_t> held_frame(const std::string& log) {
    for (const std::string& line : lines_starting(log, "LEVEL plan frame=")) {
        if (line.find(" item=wait@") != std::string::npos) {
            return static_cast<std::uint32_t>(std::strtoul(line.c_str() + 17, nullptr, 10));
        }
    }
    return std::nullopt;
}

// The player camera of frame `frame` from its "LEVEL frame=" line: the
// player's position with the eye height above it, its yaw and pitch, the
// camera builder's lens.
std::optional<SceneCamera> camera_of(const std::string& log, std::uint32_t frame) {
    const std::vector<std::string> lines = lines_starting(log, "LEVEL frame=" + std::to_string(frame) + " ");
    if (lines.empty()) {
        return std::nullopt;
    }
    const std::string& line = lines.front();
    SceneCamera camera;
    camera.eye = {field(line, "x"), field(line, "y") + DEMO_LEVEL_EYE_HEIGHT, field(line, "z")};
    camera.yaw = field(line, "yaw");
    camera.pitch = field(line, "pitch");
    camera.lens = field(line, "lens");
    return camera;
}

class DemoCamera : public ::testing::Test {
protected:
    // Starts the level program with `graphics` settings and the plan, then
    // waits until the game takes input.
    void start(const std::string& graphics, const std::string& plan) {
        ASSERT_TRUE(screen.running()) << "Xvfb did not start";
        jorvo_test::write_text(screen.app() / "graphics.json", "{" + graphics + "}");
        ASSERT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM, {{"LEVEL_PLAN", plan}}));
        ASSERT_TRUE(screen.wait_log(
            600, [](const std::string& text) { return game_takes_input(text); }, "the game taking input"));
    }

    // Once the game is held at a frame: the screen against the reference
    // drawn from that frame's camera, read until it matches; and the same
    // screen against the reference from the level's start, which it must
    // not match. Returns the camera.
    SceneCamera expect_held_frame(const std::string& name) {
        std::optional<std::uint32_t> frame;
        EXPECT_TRUE(screen.wait_log(
            600, [&](const std::string& text) { return (frame = held_frame(text)).has_value(); }, "the held frame"));
        if (!frame) {
            return {};
        }
        std::optional<SceneCamera> camera;
        EXPECT_TRUE(screen.wait_log(
            60, [&](const std::string& text) { return (camera = camera_of(text, *frame)).has_value(); },
            "the held frame's level record"));
        if (!camera) {
            return {};
        }
        const float angle = jorvo::test::scene_angle(*frame);
        const jorvo::test::SceneImage reference = jorvo::test::render_scene(angle, 1, true, *camera);
        const fs::path png = fs::path(DEMO_CAMERA_OUTPUT_DIR) / ("demo_camera_" + name + ".png");
        const fs::path difference = fs::path(DEMO_CAMERA_OUTPUT_DIR) / ("demo_camera_" + name + "_difference.png");
        std::optional<PictureComparison> comparison;
        const auto matches = [](const PictureComparison& c) {
            return static_cast<double>(c.outliers) <= SceneOutlierShare * static_cast<double>(c.compared);
        };
        const std::optional<Picture> shown = screen.read_screen_until(png, 180, [&](const Picture& picture) {
            comparison = compare_with_scene(picture, reference);
            write_difference(*comparison, difference);
            return matches(*comparison);
        });
        EXPECT_TRUE(shown.has_value()) << "no screen was read";
        if (!shown || !comparison) {
            return *camera;
        }
        EXPECT_GT(comparison->compared, comparison->difference.size() / 3 * 3 / 4);
        EXPECT_TRUE(matches(*comparison))
            << comparison->summary() << " at frame " << *frame << "; see " << png << " and " << difference;
        const PictureComparison unmoved =
            compare_with_scene(*shown, jorvo::test::render_scene(angle, 1, true, SceneCamera{}));
        EXPECT_FALSE(matches(unmoved)) << "the screen is the picture from the level's start: " << unmoved.summary();
        return *camera;
    }

    void finish() {
        const Ending ending = screen.quit();
        ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status << "\n" << tail(ending.log);
        EXPECT_EQ(ending.log.find("Fatal error"), std::string::npos) << tail(ending.log);
        const std::string messages = OnScreen::validation_messages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    OnScreen screen{"demo_camera"};
};

// S held from a frame on: six frames later the game is held with the player
// walked back; the key is released and the held frame checked.
TEST_F(DemoCamera, WalkingBackMovesThePictureAsTheMovedCameraSees) {
    const fs::path pressed = screen.folder() / "pressed";
    const fs::path go_on = screen.folder() / "go_on";
    ASSERT_NO_FATAL_FAILURE(start(Graphics, "event@1:turn=0;when@2:" + pressed.string() + ";wait@6:" + go_on.string()));
    screen.xdotool().focus_window();
    screen.xdotool().run({"keydown", "s"});
    ASSERT_TRUE(touch_file(pressed));
    const SceneCamera camera = expect_held_frame("walked");
    screen.xdotool().run({"keyup", "s"});
    // Walked back along the level's -z, at a quarter of a unit a tick.
    EXPECT_LE(camera.eye.z, -0.5f) << tail(read_file(screen.log()));
    EXPECT_EQ(camera.lens, DEMO_BASE_LENS);
    ASSERT_TRUE(touch_file(go_on));
    finish();
}

// The field of view at 100 in graphics.json: the player camera's lens is
// 100 and the picture is the reference's through it.
TEST_F(DemoCamera, TheFieldOfViewAt100WidensThePicture) {
    const fs::path go_on = screen.folder() / "go_on";
    ASSERT_NO_FATAL_FAILURE(
        start(std::string(Graphics) + R"(, "field_of_view": 100)", "event@1:turn=0;wait@30:" + go_on.string()));
    const SceneCamera camera = expect_held_frame("field_of_view_100");
    EXPECT_EQ(camera.lens, 100.0f);
    ASSERT_TRUE(touch_file(go_on));
    finish();
}

} // namespace
