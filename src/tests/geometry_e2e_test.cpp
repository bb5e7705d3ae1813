// The geometry profiler in a real run: the program on an X server of its own
// with Vulkan on lavapipe and the validation layer (any message fails the
// test), on the demo cartridge, profiled in the detailed mode with geometry
// capture, GPU read-back and depth coverage on for every workload and four
// captures, then two more asked for through the control folder. What the
// run leaves is read by geometry_check.py with the profiler's own reader of
// records and depth files; the cube's corners are compared with the demo's
// CPU reference of the scene, and the depth coverage with where the
// reference puts the cube.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "demo/scene.h"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "scene_reference.hpp"
#include "validation_capture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::ChildProcess;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

bool presenting(const std::string& log) {
    const std::regex pattern{"JORVO_PERF vi_hz=[0-9.]+ presentation_hz=([0-9.]+) "};
    int rates = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator(); ++it) {
        rates += std::stod((*it)[1].str()) > 0.0 ? 1 : 0;
    }
    return rates >= 2;
}

// Waits until the control folder's status matches `pattern`; false after
// three minutes or when the program ended.
bool statusShows(ChildProcess& program, const fs::path& status, const std::regex& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (program.running() && std::chrono::steady_clock::now() < deadline) {
        if (std::regex_search(read_file(status), pattern)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The cube's turn whose corners lie nearest the captured ones: steps of 0.01
// over the whole turn, then of 0.0005.
float fittedAngle(const std::array<glm::vec2, 8>& corners) {
    const auto distance = [&](float angle) {
        const std::array<glm::vec2, 8> reference = jorvo::test::cube_corners(angle);
        float total = 0.0f;
        for (int i = 0; i < 8; ++i) {
            total += glm::length(corners[i] - reference[i]);
        }
        return total;
    };
    const auto bestOf = [&](float from, float to, float step) {
        float best = from;
        for (float a = from + step; a < to; a += step) {
            if (distance(a) < distance(best)) {
                best = a;
            }
        }
        return best;
    };
    const float pi = 3.14159265f;
    const float coarse = bestOf(-pi, pi, 0.01f);
    return bestOf(coarse - 0.01f, coarse + 0.01f, 0.0005f);
}

TEST(GeometryEndToEnd, TheDemoCubeOnEveryStageAndItsDepthCoverage) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    XServer x(640, 480);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const fs::path log = folder.path() / "program.log";
    const fs::path output = folder.path() / "geometry";
    const fs::path control = output / "control";
    // The console's own picture: 320 x 240, no multisampling.
    fs::create_directories(folder.path() / "app");
    jorvo::test::seed_prepared_module(folder.path() / "app");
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
                          {"SDL_VIDEODRIVER", "x11"},
                          {"XELU_PROFILE_OUTPUT", (output / "run.json").string()},
                          {"XELU_PROFILE_MODE", "detailed"},
                          {"XELU_PROFILE_CONTROL", control.string()},
                          {"XELU_PROFILE_KEEP_DRAW_EVENTS", "1"},
                          {"XELU_PROFILE_WARMUP_FRAMES", "5"},
                          {"XELU_PROFILE_COOLDOWN_FRAMES", "2"},
                          {"XELU_PROFILE_GEOMETRY", "1"},
                          {"XELU_PROFILE_GEOMETRY_GPU", "1"},
                          {"XELU_PROFILE_GEOMETRY_COVERAGE", "1"},
                          {"XELU_PROFILE_GEOMETRY_INTERVAL", "1"},
                          {"XELU_PROFILE_GEOMETRY_CAPTURES", "4"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_log(program, log, 540, presenting)) << read_file(log);

    // The first four captures are used up; two more are asked for once the
    // game draws its scene, and used up too.
    const fs::path status = control / "status.json";
    EXPECT_TRUE(statusShows(program, status, std::regex{"\"geometry_captures_remaining\":0[,}]"})) << read_file(status);
    jorvo_test::write_text(control / "command.next", "1 capture-geometry 2");
    fs::rename(control / "command.next", control / "command.txt");
    EXPECT_TRUE(statusShows(program, status,
                            std::regex{"\"last_request\":1,\"result\":\"ok\".*\"geometry_captures_remaining\":0[,}]"}))
        << read_file(status);

    program.signal(SIGTERM);
    const jorvo::test::ProcessResult outcome = program.wait(180);
    EXPECT_TRUE(outcome.exited) << read_file(log);
    EXPECT_EQ(outcome.status, 0) << read_file(log);
    const std::string console = read_file(log) + read_file(folder.path() / "console.txt");
    EXPECT_NE(console.find("XELU_PROFILE finished=1 trace_written=1 summary_written=1 "), std::string::npos) << console;

    const std::string checked = jorvo_test::command_output(JORVO_TEST_PYTHON " " GEOMETRY_CHECK " '" + output.string() +
                                                           "' " XELU_GEOMETRY_FILES " 2>&1");
    std::istringstream lines(checked);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "metadata producer.geometry.enabled=1 producer.gpu_geometry.enabled=1 "
                    "producer.depth_coverage.enabled=1 producer.gpu_geometry.position_encoding=divided-screen-v1 "
                    "geometry_contract=n64-geometry-v1 geometry_numeric_encoding=xelu-binary-records-v1 "
                    "geometry_position_stage=CPU_INPUT_WITH_OPTIONAL_FENCE_RETIRED_GPU_READBACK");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "raster states some submitted some") << "the framebuffer renderer's hooks in the captured draws";
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "groups completed 6 failed 0") << checked;
    ASSERT_TRUE(std::getline(lines, line));
    const std::regex files{"files cpu 6 gpu 6 depth ([0-9]+)"};
    std::smatch found;
    ASSERT_TRUE(std::regex_match(line, found, files)) << checked;
    EXPECT_GE(std::stoi(found[1]), 2) << "the two captures of the game's scene have a depth target each";
    EXPECT_EQ(checked.find("bad"), std::string::npos) << checked;

    // Each capture of the scene: its cube against the reference, its depth
    // coverage against where the reference puts the cube.
    int cubes = 0;
    int depthMaps = 0;
    std::string word;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields >> word;
        if (word == "cube") {
            uint64_t w = 0, o = 0;
            std::array<glm::vec2, 8> corners;
            fields >> w >> o;
            for (glm::vec2& corner : corners) {
                fields >> corner.x >> corner.y;
            }
            ++cubes;
            SCOPED_TRACE("capture " + std::to_string(w) + "-" + std::to_string(o));
            const float angle = fittedAngle(corners);
            const std::array<glm::vec2, 8> reference = jorvo::test::cube_corners(angle);
            for (int i = 0; i < 8; ++i) {
                EXPECT_LE(glm::length(corners[i] - reference[i]), 0.5f)
                    << "corner " << i << " at " << corners[i].x << "," << corners[i].y << ", the reference "
                    << reference[i].x << "," << reference[i].y << " (turn " << angle << ")";
            }
            std::string agree;
            std::getline(lines, agree);
            std::istringstream agreeFields(agree);
            float rebuilt = 1.0f, gpu = 1.0f;
            agreeFields >> word >> w >> o >> rebuilt >> gpu;
            EXPECT_EQ(word, "agree");
            EXPECT_LE(rebuilt, 0.01f) << "the rebuilt positions against the native ones";
            EXPECT_LE(gpu, 0.01f) << "the GPU's positions against the native ones";

            // The depth maps of this capture that show the console's screen.
            const jorvo::test::SceneImage image = jorvo::test::render_scene(angle, 1);
            std::streampos back = lines.tellg();
            while (std::getline(lines, line) && line.rfind("depth ", 0) == 0) {
                std::istringstream shape(line);
                uint64_t p = 0;
                int width = 0, height = 0;
                shape >> word >> w >> o >> p >> width >> height;
                std::vector<std::string> rows(height);
                for (std::string& row : rows) {
                    std::getline(lines, row);
                }
                back = lines.tellg();
                if (width != image.width || height != image.height) {
                    continue;
                }
                ++depthMaps;
                int cube = 0, cubeMissed = 0, clear = 0, clearCovered = 0;
                for (int y = 0; y < height; ++y) {
                    for (int x2 = 0; x2 < width; ++x2) {
                        const std::size_t at = std::size_t(y) * width + x2;
                        if (image.edge(x2, y)) {
                            continue;
                        }
                        const bool covered = rows[y][x2] == '1';
                        // Triangles 3 to 14 in the reference's drawing order
                        // are the cube's (after the floor's two).
                        if (image.primitive[at] >= 3 && image.primitive[at] <= 14) {
                            ++cube;
                            cubeMissed += covered ? 0 : 1;
                        } else if (image.primitive[at] == 0) {
                            ++clear;
                            clearCovered += covered ? 1 : 0;
                        }
                    }
                }
                EXPECT_GT(cube, 1000);
                EXPECT_EQ(cubeMissed, 0) << "cube pixels at the clear depth, of " << cube;
                EXPECT_EQ(clearCovered, 0) << "background pixels below the clear depth, of " << clear;
            }
            lines.clear();
            lines.seekg(back);
        }
    }
    EXPECT_GE(cubes, 2) << checked.substr(0, 2000);
    EXPECT_GE(depthMaps, 2) << checked.substr(0, 2000);

    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
