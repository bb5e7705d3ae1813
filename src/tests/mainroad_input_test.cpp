// The main road's input: the program with the recording renderer, on an X
// server of its own, runs the demo cartridge, which reads its controllers
// every frame and keeps channel 0's pad where the renderer reads it, and
// runs its level. A key pressed with xdotool on the program's window reaches
// the pad, and the left stick of a virtual SDL controller plugged in by the
// renderer moves the level's player, through the SDL pump, the bindings, the
// game-input glue, the OS layer and the glue's hooks in the level's code.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "demo/controller.h"
#include "demo/level.h"
#include "jorvo_test/temp_folder.hpp"
#include "prepared_module.hpp"
#include "process.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::lines_starting;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

// Standard output of a command run with the display set.
std::string run(const std::string& display, const std::string& command) {
    const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

// The last pad line of the log, or "".
std::string last_pad(const std::string& log) {
    static const std::string marker = "MAINROAD pad word=";
    const std::size_t at = log.rfind(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t end = log.find('\n', at);
    if (end == std::string::npos) {
        return {};
    }
    static const std::regex line{"MAINROAD pad word=([0-9A-F]{8}) status=([0-9]+)"};
    std::smatch match;
    const std::string text = log.substr(at, end - at);
    return std::regex_match(text, match, line) ? match[1].str() + " " + match[2].str() : std::string{};
}

// The end of a log, for a failure's message: the frame lines make the
// whole log long.
std::string tail(const std::string& text) {
    constexpr std::size_t shown = 6000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

// The number after " key=" in a line, or NaN.
float number(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? std::nanf("") : std::strtof(line.c_str() + at + key.size() + 2, nullptr);
}

std::string pad_line(std::uint16_t buttons, std::int8_t x, std::int8_t y) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X 0", DEMO_PAD_WORD(buttons, x, y));
    return text;
}

TEST(MainRoadInput, AKeyAndAControllerReachTheCartridgesPad) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    jorvo::test::seed_prepared_module(folder.path() / "app");
    const std::filesystem::path log = folder.path() / "program.log";
    // Half the left stick's travel to the right and up.
    constexpr int stick_x = 16384;
    constexpr int stick_y = -16384;
    ChildProcess program{JORVO_MAINROAD_PROGRAM,
                         {JORVO_MAINROAD_PROGRAM, DEMO_ROM_PATH},
                         {{"DISPLAY", x.display()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", ""},
                          {"MAINROAD_FRAMES", "4000000000"},
                          {"MAINROAD_VIRTUAL_STICK", std::to_string(stick_x) + "," + std::to_string(stick_y)}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());

    // The level runs: the glue routes gameplay, where the stick reaches the
    // game through the hooks, not the pad. Half the stick's travel right and
    // forward, less the gameplay stick deadzone of 24 % (the larger of it and
    // the general tab's 5 %) stretched to the whole range, is the forward and
    // the strafe axis: the player moves
    // by that much of the demo's speed (0.25 a tick) along +z (it faces +z)
    // and to its right (-x, y up), until the walls of the hall the walk
    // keeps to stop it, its radius from them.
    constexpr float deadzone = 0.24f;
    constexpr float step = 0.25f * (0.5f - deadzone) / (1.0f - deadzone);
    constexpr float right_wall = DEMO_LEVEL_HALL_MIN_X + DEMO_LEVEL_PLAYER_RADIUS;
    constexpr float front_wall = DEMO_LEVEL_HALL_MAX_Z - DEMO_LEVEL_PLAYER_RADIUS;
    const std::string centred = pad_line(0, 0, 0);
    const auto moved = [&](const std::string& text) {
        const auto levels = lines_starting(text, "MAINROAD level ");
        for (std::size_t i = 1; i < levels.size(); ++i) {
            const float x0 = number(levels[i - 1], "x");
            const float z0 = number(levels[i - 1], "z");
            if (std::fabs(number(levels[i], "x") - x0 + step) < 1e-5f &&
                std::fabs(number(levels[i], "z") - z0 - step) < 1e-5f && x0 < 0.0f) {
                return true;
            }
        }
        return false;
    };
    const auto stopped = [&](const std::string& text) {
        const auto levels = lines_starting(text, "MAINROAD level ");
        return !levels.empty() && std::fabs(number(levels.back(), "x") - right_wall) < 1e-5f &&
               std::fabs(number(levels.back(), "z") - front_wall) < 1e-5f && number(levels.back(), "y") == 1.0f;
    };
    const bool plugged = wait_for_log(program, log, 540, [&](const std::string& text) {
        return last_pad(text) == centred && moved(text) && stopped(text);
    });
    ASSERT_TRUE(plugged) << tail(read_file(log));
    const std::string running = read_file(log);
    EXPECT_NE(running.find("JORVO_CONTROLLER added instance="), std::string::npos) << tail(running);
    EXPECT_NE(read_file(folder.path() / "console.txt").find("Controller added: "), std::string::npos);

    // E is the keyboard's A (Cycle Weapon).
    const std::string window = run(x.display(), "xdotool search --sync --onlyvisible --name Ostrelline | head -n 1");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    run(x.display(), "xdotool windowfocus --sync " + id);
    run(x.display(), "xdotool keydown e");
    const std::string with_a = pad_line(0x8000, 0, 0);
    EXPECT_TRUE(wait_for_log(program, log, 60, [&](const std::string& text) { return last_pad(text) == with_a; }))
        << tail(read_file(log));
    run(x.display(), "xdotool keyup e");
    EXPECT_TRUE(wait_for_log(program, log, 60, [&](const std::string& text) { return last_pad(text) == centred; }))
        << tail(read_file(log));

    // SIGTERM ends the program through its ordinary quit, without the quit
    // prompt that the window's close button opens during a game.
    program.signal(SIGTERM);
    const auto outcome = program.wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << tail(final_log);
    EXPECT_EQ(outcome.status, 0) << tail(final_log);
    EXPECT_EQ(final_log.find("Fatal error"), std::string::npos) << tail(final_log);
}

} // namespace
