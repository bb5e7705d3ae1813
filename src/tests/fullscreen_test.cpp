// F11 on the program's window: the program with the real renderer on an X
// server of its own runs the demo cartridge; each F11 switches the window
// between the screen's size and its windowed size, and the graphics file
// follows. The window's size is read with xwininfo, the file with jq.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 720;

std::string on_display(const XServer& x, const std::string& command) {
    return jorvo_test::command_output("DISPLAY=" + x.display() + " " + command + " 2>/dev/null");
}

// "WIDTHxHEIGHT" of the window as the X server has it.
std::string window_size(const XServer& x, const std::string& id) {
    const std::string info = on_display(x, "xwininfo -id " + id);
    std::smatch width;
    std::smatch height;
    static const std::regex width_line{"Width: ([0-9]+)"};
    static const std::regex height_line{"Height: ([0-9]+)"};
    if (!std::regex_search(info, width, width_line) || !std::regex_search(info, height, height_line)) {
        return {};
    }
    return width[1].str() + "x" + height[1].str();
}

std::string stored_window_mode(const std::filesystem::path& file) {
    std::string mode = jorvo_test::command_output("jq -r .wm_option '" + file.string() + "' 2>/dev/null");
    while (!mode.empty() && mode.back() == '\n') {
        mode.pop_back();
    }
    return mode;
}

// Polls until the window has the size and the file the mode; false after
// a minute.
bool wait_for(const XServer& x, const std::string& id, const std::string& size, const std::filesystem::path& file,
              const std::string& mode) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (window_size(x, id) == size && stored_window_mode(file) == mode) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST(Fullscreen, F11SwitchesTheWindowAndTheStoredModeBackAndForth) {
    XServer x(ScreenWidth, ScreenHeight);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const std::filesystem::path log = folder.path() / "program.log";
    const std::filesystem::path app = folder.path() / "app";
    const std::filesystem::path graphics = app / "graphics.json";
    ChildProcess program{JORVO_PROGRAM,
                         {JORVO_PROGRAM, DEMO_ROM_PATH},
                         {{"DISPLAY", x.display()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", app.string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", "x11"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());

    // The renderer has received the stored settings once it draws.
    ASSERT_TRUE(wait_for_log(program, log, 540, [](const std::string& text) {
        return text.find("JORVO_RENDERER_BACKEND") != std::string::npos;
    })) << read_file(log);
    const std::string found = on_display(x, "xdotool search --sync --onlyvisible --name Ostrelline | head -n 1");
    ASSERT_FALSE(found.empty());
    const std::string id = found.substr(0, found.find('\n'));
    const std::string windowed = window_size(x, id);
    ASSERT_FALSE(windowed.empty());
    ASSERT_NE(windowed, std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight));
    EXPECT_EQ(stored_window_mode(graphics), "Windowed");

    on_display(x, "xdotool windowfocus --sync " + id);
    on_display(x, "xdotool key F11");
    EXPECT_TRUE(wait_for(x, id, std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight), graphics,
                         "Fullscreen"))
        << window_size(x, id) << " " << stored_window_mode(graphics);
    on_display(x, "xdotool windowfocus --sync " + id);
    on_display(x, "xdotool key F11");
    EXPECT_TRUE(wait_for(x, id, windowed, graphics, "Windowed"))
        << window_size(x, id) << " " << stored_window_mode(graphics);

    // Closing the window before a game runs quits at once; during one, the
    // quit prompt is answered with Return.
    program.signal(SIGTERM);
    for (int tries = 0; tries < 30 && program.running(); ++tries) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        on_display(x, "xdotool key --window " + id + " Return");
    }
    const auto outcome = program.wait(120);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    EXPECT_NE(final_log.find("JORVO_GRAPHICS_APPLY textures=0 hud=1 context=permanent"), std::string::npos)
        << final_log;
}

} // namespace
