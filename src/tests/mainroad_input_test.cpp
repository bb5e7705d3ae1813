// The main road's input: the program with the recording renderer, on an X
// server of its own, runs the demo cartridge, which reads its controllers
// every frame and keeps channel 0's pad where the renderer reads it. A key
// pressed with xdotool on the program's window and the left stick of a
// virtual SDL controller plugged in by the renderer reach the pad through
// the SDL pump, the bindings, the game-input glue and the OS layer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "demo/controller.h"
#include "kavrun/input.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

using jorvo::test::ChildProcess;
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

std::string pad_line(std::uint16_t buttons, std::int8_t x, std::int8_t y) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X 0", DEMO_PAD_WORD(buttons, x, y));
    return text;
}

TEST(MainRoadInput, AKeyAndAControllerReachTheCartridgesPad) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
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

    // The stick, converted to the N64's range by the OS layer, with no
    // button: the cartridge's RAM at the game's addresses is 0, so the glue
    // routes as in the game's menus, where the stick passes unchanged. The
    // general tab's default deadzone of 5 % is taken off the half travel
    // and the rest stretched to the whole range.
    constexpr float deadzone = 0.05f;
    constexpr float half_travel = (0.5f - deadzone) / (1.0f - deadzone);
    std::int8_t n64_x = 0;
    std::int8_t n64_y = 0;
    kavrun::convert_to_n64_range(half_travel, half_travel, n64_x, n64_y);
    const std::string stick_only = pad_line(0, n64_x, n64_y);
    const bool plugged =
        wait_for_log(program, log, 540, [&](const std::string& text) { return last_pad(text) == stick_only; });
    ASSERT_TRUE(plugged) << tail(read_file(log));
    const std::string running = read_file(log);
    EXPECT_NE(running.find("JORVO_CONTROLLER added instance="), std::string::npos) << tail(running);
    EXPECT_NE(read_file(folder.path() / "console.txt").find("Controller added: "), std::string::npos);

    // Space is the keyboard's A.
    const std::string window = run(x.display(), "xdotool search --sync --onlyvisible --name Ostrelline | head -n 1");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    run(x.display(), "xdotool windowfocus --sync " + id);
    run(x.display(), "xdotool keydown space");
    const std::string with_a = pad_line(0x8000, n64_x, n64_y);
    EXPECT_TRUE(wait_for_log(program, log, 60, [&](const std::string& text) { return last_pad(text) == with_a; }))
        << tail(read_file(log));
    run(x.display(), "xdotool keyup space");
    EXPECT_TRUE(wait_for_log(program, log, 60, [&](const std::string& text) { return last_pad(text) == stick_only; }))
        << tail(read_file(log));

    // Closing the window during a game asks first: Return answers the quit
    // prompt with "Quit".
    program.signal(SIGTERM);
    for (int tries = 0; tries < 30 && program.running(); ++tries) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        run(x.display(), "xdotool key --window " + id + " Return");
    }
    const auto outcome = program.wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << tail(final_log);
    EXPECT_EQ(outcome.status, 0) << tail(final_log);
    EXPECT_EQ(final_log.find("Fatal error"), std::string::npos) << tail(final_log);
}

} // namespace
