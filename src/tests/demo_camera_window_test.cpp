// The demo answers the player: the level program with the real renderer
// (level_renderer.cpp, Vulkan on lavapipe with the validation layer; any
// message fails the test) on an X server of its own draws the scene from the
// level's player camera. S held with xdotool walks the player back, and the
// field of view at 100 widens the lens; the game is held at a frame the
// test names, and the screen shows that frame as the scene's CPU reference
// draws it from the camera the level's record logs for it (the player's
// eye, yaw, pitch and lens; the tolerance of the first picture's test), and
// not as the reference draws it from the camera at the level's start. Each
// walk key held for three seconds keeps the level's solids in every frame.
// Pictures are written as demo_camera_*.png in the build's src/tests.
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo/render.h"
#include "demo/scene.h"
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

// The frame the game was held at: the frame of the plan's "wait@" line
// that waits for `go_on`.
std::optional<std::uint32_t> held_frame(const std::string& log, const fs::path& go_on) {
    const std::string ending = ":" + go_on.string();
    for (const std::string& line : lines_starting(log, "LEVEL plan frame=")) {
        if (line.find(" item=wait@") != std::string::npos && line.size() > ending.size() &&
            line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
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

// The pixels of the scene's solids in the reference drawn from `camera` at
// frame `frame`: those the floor, the cube or the box cover (the floor's two
// triangles come first in the reference's drawing order, then the cube's and
// the box's twelve each). None when one of them lies behind the eye.
std::size_t solid_pixels(std::uint32_t frame, const SceneCamera& camera) {
    constexpr std::uint16_t solids = 2 + 12 + 12;
    try {
        const jorvo::test::SceneImage image =
            jorvo::test::render_scene(jorvo::test::scene_angle(frame), 1, false, camera);
        return static_cast<std::size_t>(std::count_if(image.primitive.begin(), image.primitive.end(),
                                                      [](std::uint16_t p) { return p >= 1 && p <= solids; }));
    } catch (const std::invalid_argument&) {
        return 0;
    }
}

// Where the screen shows the level's solids against where the reference
// has them: a pixel the reference leaves clear must show the clear colour
// (within the scene's tolerance), and one of a solid must not. The sprite,
// the quads and the UI, and the console pixels beside another kind of
// pixel, are not compared. Unlike the colours, which the reference shades
// linearly across the screen as the console does, where a solid lies holds
// however near the eye it is.
PictureComparison compare_solids(const Picture& screen, const jorvo::test::SceneImage& reference) {
    constexpr std::uint16_t solids = 2 + 12 + 12;
    const auto kind = [&](int x, int y) {
        const std::uint16_t p = reference.primitive[static_cast<std::size_t>(y) * reference.width + x];
        return p == 0 ? 0 : p <= solids ? 1 : 2;
    };
    const auto compared = [&](int x, int y) {
        if (reference.edge(x, y) || kind(x, y) == 2) {
            return false;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = std::clamp(x + dx, 0, reference.width - 1);
                const int ny = std::clamp(y + dy, 0, reference.height - 1);
                if (kind(nx, ny) != kind(x, y)) {
                    return false;
                }
            }
        }
        return true;
    };
    const std::array<int, 3> clear = jorvo::test::widen5551(DEMO_SCENE_CLEAR);
    const int width = jorvo::test::SceneScale * reference.width;
    const int height = jorvo::test::SceneScale * reference.height;
    PictureComparison comparison(width, height, jorvo::test::SceneTolerance);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int cx = x / jorvo::test::SceneScale;
            const int cy = y / jorvo::test::SceneScale;
            if (!compared(cx, cy)) {
                comparison.skip(x, y);
                continue;
            }
            const std::array<int, 3> seen = screen.rgb(jorvo::test::SceneLeft + x, y);
            int off = 0;
            for (int c = 0; c < 3; ++c) {
                const int want = jorvo::test::scene_channel_on_screen(static_cast<float>(clear[c]) / 255.0f);
                off = std::max(off, std::abs(seen[c] - want));
            }
            const bool looks_clear = off <= jorvo::test::SceneTolerance;
            comparison.compare(x, y, seen, looks_clear == (kind(cx, cy) == 0) ? 0.0 : 255.0);
        }
    }
    return comparison;
}

// How a held frame's screen is held against the reference, and the least
// share of its pixels the comparison must take in.
struct Check {
    PictureComparison (*compare)(const Picture&, const jorvo::test::SceneImage&);
    double least_compared;
};
const Check Colours{compare_with_scene, 0.75};
const Check Solids{compare_solids, 0.5};

// Whether the eye of `camera` is inside a solid of the scene: within the
// sphere the turning cube sweeps, or within the box. The scene's units are
// the level's times 64, its x and z the level's turned half a turn, its
// origin the eye at the level's start (demo/render.h, demo/level.h).
bool inside_a_solid(const SceneCamera& camera) {
    const glm::vec3 eye{(DEMO_LEVEL_START_X - camera.eye.x) * 64.0f,
                        (camera.eye.y - DEMO_LEVEL_STAND_HEIGHT - DEMO_LEVEL_EYE_HEIGHT) * 64.0f,
                        (DEMO_LEVEL_START_Z - camera.eye.z) * 64.0f};
    const glm::vec3 cube{0.0f, 20.0f, -300.0f};
    const float cube_reach = 50.0f * std::sqrt(3.0f);
    const glm::vec3 box{DEMO_RENDER_BOX_X, DEMO_RENDER_BOX_Y, DEMO_RENDER_BOX_Z};
    const glm::vec3 from_box = glm::abs(eye - box);
    return glm::length(eye - cube) <= cube_reach ||
           std::max({from_box.x, from_box.y, from_box.z}) <= static_cast<float>(DEMO_RENDER_BOX_HALF);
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

    // Once the game is held at a frame until `go_on` exists: the screen
    // against the reference drawn from that frame's camera (by `compare`:
    // the colours, or where the solids lie), read until it matches; and the
    // same screen against the reference from the level's start, which it
    // must not match. Returns the camera.
    SceneCamera expect_held_frame(const std::string& name, const fs::path& go_on, const Check& check = Colours) {
        const auto compare = check.compare;
        std::optional<std::uint32_t> frame;
        EXPECT_TRUE(screen.wait_log(
            600, [&](const std::string& text) { return (frame = held_frame(text, go_on)).has_value(); },
            "the held frame"));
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
            comparison = compare(picture, reference);
            write_difference(*comparison, difference);
            return matches(*comparison);
        });
        EXPECT_TRUE(shown.has_value()) << "no screen was read";
        if (!shown || !comparison) {
            return *camera;
        }
        EXPECT_GT(static_cast<double>(comparison->compared),
                  check.least_compared * static_cast<double>(comparison->difference.size() / 3));
        EXPECT_TRUE(matches(*comparison))
            << comparison->summary() << " at frame " << *frame << "; see " << png << " and " << difference;
        const PictureComparison unmoved = compare(*shown, jorvo::test::render_scene(angle, 1, true, SceneCamera{}));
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
    const SceneCamera camera = expect_held_frame("walked", go_on);
    screen.xdotool().run({"keyup", "s"});
    // Walked back along the level's -z, at a quarter of a unit a tick.
    EXPECT_LE(camera.eye.z, -0.5f) << tail(read_file(screen.log()));
    EXPECT_EQ(camera.lens, DEMO_BASE_LENS);
    ASSERT_TRUE(touch_file(go_on));
    finish();
}

// W, S, A and D, each held for three seconds (180 of the level's 60 frames
// a second) from where the one before left the player, facing the scene:
// every frame on the way holds the level's solids as the reference draws
// it from that frame's camera (the player never walks out of the level or
// through its floor), with the eye outside each solid, and at each key's
// last frame the screen shows the reference's picture.
TEST_F(DemoCamera, EachWalkKeyHeldThreeSecondsKeepsTheLevelsSolidsInView) {
    constexpr int held_frames = 180;
    const std::vector<std::string> keys{"w", "s", "a", "d"};
    const auto pressed = [&](const std::string& key) { return screen.folder() / ("pressed_" + key); };
    const auto go_on = [&](const std::string& key) { return screen.folder() / ("go_on_" + key); };
    std::string plan = "event@1:turn=0";
    for (const std::string& key : keys) {
        plan += ";when@" + std::string(key == keys.front() ? "2" : "0") + ":" + pressed(key).string() + ";wait@" +
                std::to_string(held_frames) + ":" + go_on(key).string();
    }
    ASSERT_NO_FATAL_FAILURE(start(Graphics, plan));
    screen.xdotool().focus_window();
    // Each key is pressed while the game is held at the end of the one
    // before, whose key is released first.
    std::vector<SceneCamera> ends{SceneCamera{}};
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0) {
            screen.xdotool().run({"keyup", keys[k - 1]});
        }
        screen.xdotool().run({"keydown", keys[k]});
        ASSERT_TRUE(touch_file(pressed(keys[k])));
        if (k > 0) {
            ASSERT_TRUE(touch_file(go_on(keys[k - 1])));
        }
        ends.push_back(expect_held_frame("walk_" + keys[k], go_on(keys[k]), Solids));
        ASSERT_FALSE(HasFailure()) << "key " << keys[k];
    }
    screen.xdotool().run({"keyup", keys.back()});
    ASSERT_TRUE(touch_file(go_on(keys.back())));

    // Each key walked the player a unit at least, as the player faces +z in
    // the level (y up, the view turned half a turn into the scene's -z):
    // forward, back, to its left (+x) and to its right.
    EXPECT_GE(ends[1].eye.z - ends[0].eye.z, 1.0f);
    EXPECT_LE(ends[2].eye.z - ends[1].eye.z, -1.0f);
    EXPECT_GE(ends[3].eye.x - ends[2].eye.x, 1.0f);
    EXPECT_LE(ends[4].eye.x - ends[3].eye.x, -1.0f);

    // Every frame from W's press to D's last: the solids in view, covering
    // at least 1% of the picture, and the eye outside them.
    const std::string log = read_file(screen.log());
    const std::optional<std::uint32_t> last = held_frame(log, go_on(keys.back()));
    ASSERT_TRUE(last.has_value());
    const std::string opened = "LEVEL plan frame=";
    std::uint32_t first = 0;
    for (const std::string& line : lines_starting(log, opened)) {
        if (line.find(" ended=when@2:") != std::string::npos) {
            first = static_cast<std::uint32_t>(std::strtoul(line.c_str() + opened.size(), nullptr, 10));
        }
    }
    ASSERT_GT(first, 0u) << "W's press never opened the walk";
    ASSERT_GE(*last - first, 4u * held_frames);
    for (std::uint32_t frame = first; frame <= *last; ++frame) {
        const std::optional<SceneCamera> camera = camera_of(log, frame);
        ASSERT_TRUE(camera.has_value()) << "no level record for frame " << frame;
        const std::size_t solids = solid_pixels(frame, *camera);
        EXPECT_GE(solids, 320u * 240u / 100u)
            << "frame " << frame << " at x=" << camera->eye.x << " z=" << camera->eye.z
            << " shows the level's solids in " << solids << " pixels";
        EXPECT_FALSE(inside_a_solid(*camera))
            << "frame " << frame << ": the eye at x=" << camera->eye.x << " z=" << camera->eye.z << " is in a solid";
        if (HasFailure()) {
            break;
        }
    }
    finish();
}

// The field of view at 100 in graphics.json: the player camera's lens is
// 100 and the picture is the reference's through it.
TEST_F(DemoCamera, TheFieldOfViewAt100WidensThePicture) {
    const fs::path go_on = screen.folder() / "go_on";
    ASSERT_NO_FATAL_FAILURE(
        start(std::string(Graphics) + R"(, "field_of_view": 100)", "event@1:turn=0;wait@30:" + go_on.string()));
    const SceneCamera camera = expect_held_frame("field_of_view_100", go_on);
    EXPECT_EQ(camera.lens, 100.0f);
    ASSERT_TRUE(touch_file(go_on));
    finish();
}

} // namespace
