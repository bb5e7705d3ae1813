// F11 and Alt+Enter on the program's window, as a user sees them: the
// program with the real renderer on an X server of its own, with a window
// manager (evilwm) as on a desktop, shows the launcher; F11 makes its window
// cover the screen and Alt+Enter gives it back its windowed size and place,
// and "graphics.json" follows each switch at once. The screen is larger than
// the windowed size. The window's place and size are read with xwininfo, its
// state with xprop, the file with jq.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

constexpr int ScreenWidth = 1920;
constexpr int ScreenHeight = 1080;

std::string on_display(const XServer& x, const std::string& command) {
    return jorvo_test::command_output("DISPLAY=" + x.display() + " " + command + " 2>/dev/null");
}

// "X,Y WIDTHxHEIGHT" of the window on the screen as the X server has it.
std::string window_geometry(const XServer& x, const std::string& id) {
    const std::string info = on_display(x, "xwininfo -id " + id);
    std::string fields[4];
    const char* labels[4] = {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        std::smatch match;
        if (!std::regex_search(info, match, std::regex{std::string(labels[i]) + ": +(-?[0-9]+)"})) {
            return {};
        }
        fields[i] = match[1].str();
    }
    return fields[0] + "," + fields[1] + " " + fields[2] + "x" + fields[3];
}

bool covers_screen(const std::string& geometry) {
    return geometry == "0,0 " + std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight);
}

bool fullscreen_state(const XServer& x, const std::string& id) {
    return on_display(x, "xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

// The file as one line with sorted keys, after the jq filter.
std::string stored(const std::filesystem::path& file, const std::string& filter = ".") {
    return jorvo_test::command_output("jq -S -c '" + filter + "' '" + file.string() + "' 2>/dev/null");
}

// Polls until the predicate holds; false after a minute.
template <typename Predicate>
bool wait_until(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST(Fullscreen, F11AndAltEnterSwitchTheWindowAndTheStoredModeAtOnce) {
    XServer x(ScreenWidth, ScreenHeight);
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempFolder folder;
    // The window manager with the X server's own font.
    ChildProcess manager{
        "/usr/bin/evilwm", {"evilwm", "-fn", "fixed"}, {{"DISPLAY", x.display()}}, folder.path() / "evilwm.txt"};
    ASSERT_TRUE(manager.started());
    ASSERT_TRUE(wait_until([&] {
                    return !manager.running() ||
                           on_display(x, "xprop -root _NET_SUPPORTED").find("_NET_WM_STATE_FULLSCREEN") !=
                               std::string::npos;
                }) &&
                manager.running())
        << read_file(folder.path() / "evilwm.txt");

    const std::filesystem::path log = folder.path() / "program.log";
    const std::filesystem::path graphics = folder.path() / "app" / "graphics.json";
    ChildProcess program{JORVO_PROGRAM,
                         {JORVO_PROGRAM},
                         {{"DISPLAY", x.display()},
                          {"HOME", folder.path().string()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", "x11"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());

    // The launcher is up with the stored (here the default) window mode.
    ASSERT_TRUE(wait_for_log(program, log, 300, [](const std::string& text) {
        return text.find("JORVO_RENDERER_BACKEND api=Vulkan") != std::string::npos;
    })) << read_file(log);
    const std::string found = on_display(x, "xdotool search --sync --onlyvisible --name Ostrelline");
    const std::string id = found.substr(0, found.find('\n'));
    ASSERT_FALSE(id.empty()) << read_file(log);
    std::string windowed;
    ASSERT_TRUE(wait_until([&] {
        const std::string now = window_geometry(x, id);
        const bool settled = !now.empty() && now == windowed;
        windowed = now;
        return settled;
    }));
    EXPECT_FALSE(covers_screen(windowed)) << windowed;
    EXPECT_FALSE(fullscreen_state(x, id));
    const std::string windowed_file = stored(graphics);
    // The start's own applications (the stored settings, the texture pack's
    // availability) come before the renderer's backend line.
    const std::size_t applied_at_start = jorvo::test::lines_starting(read_file(log), "JORVO_GRAPHICS_APPLY").size();
    ASSERT_EQ(stored(graphics, ".wm_option"), "\"Windowed\"\n") << windowed_file;

    struct Step {
        const char* keys;
        bool fullscreen;
        const char* mode;
    };
    for (const Step& step : {Step{"F11", true, "Fullscreen"}, Step{"alt+Return", false, "Windowed"},
                             Step{"alt+Return", true, "Fullscreen"}, Step{"F11", false, "Windowed"}}) {
        SCOPED_TRACE(step.keys);
        on_display(x, "xdotool windowactivate --sync " + id + " key --clearmodifiers " + step.keys);
        // Only the window mode changed in the file, which the switch wrote
        // at once.
        const std::string file = stored(graphics, ".wm_option = \"" + std::string(step.mode) + "\"");
        EXPECT_TRUE(wait_until([&] {
            const std::string geometry = window_geometry(x, id);
            return (step.fullscreen ? covers_screen(geometry) : geometry == windowed) &&
                   fullscreen_state(x, id) == step.fullscreen && stored(graphics) == file;
        })) << window_geometry(x, id)
            << " (windowed " << windowed << ")\n"
            << stored(graphics) << "\nexpected " << file;
    }

    // Before a game runs, closing quits at once.
    program.signal(SIGTERM);
    const auto outcome = program.wait(60);
    const std::string final_log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
    EXPECT_EQ(outcome.status, 0) << final_log;
    // Each switch applied the settings once.
    EXPECT_EQ(jorvo::test::lines_starting(final_log, "JORVO_GRAPHICS_APPLY").size(), applied_at_start + 4) << final_log;
    manager.signal(SIGTERM);
    manager.wait(10);
}

} // namespace
