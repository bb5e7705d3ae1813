// The modern grapple as a player uses it, on the level program (an X server
// of its own): the plan lays the level's walls and equips the grapple; the
// left mouse button (the keyboard profile's Z) held with xdotool fires at
// the high wall, and the pull goes over the low wall and lands. After a
// restart of the level, the button released in the middle of a pull lets
// the grapple go.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::lines_starting;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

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

std::string tail(const std::string& text) {
    constexpr std::size_t shown = 8000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

float field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? std::nanf("") : std::strtof(line.c_str() + at + key.size() + 2, nullptr);
}

long last_frame(const std::string& text) {
    const std::vector<std::string> lines = lines_starting(text, "LEVEL frame=");
    return lines.empty() ? -1 : std::strtol(lines.back().c_str() + 12, nullptr, 10);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The states of the grapple's lines in order.
std::vector<std::string> states(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines_starting(text, "JORVO_GRAPPLE state=")) {
        const std::size_t start = std::string("JORVO_GRAPPLE state=").size();
        out.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return out;
}

TEST(GrappleProgram, AHeldButtonPullsOverTheLowWallAndAReleaseLetsGo) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const std::filesystem::path log = folder.path() / "program.log";
    constexpr long restart = 500;
    ChildProcess program{JORVO_LEVEL_PROGRAM,
                         {JORVO_LEVEL_PROGRAM, DEMO_ROM_PATH},
                         {{"DISPLAY", x.display()},
                          {"JORVO_DEBUG_LOG", log.string()},
                          {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"SDL_VIDEODRIVER", ""},
                          {"MAINROAD_FRAMES", std::to_string(restart + 200)},
                          {"LEVEL_PLAN", "event@5:walls=1;event@5:equip=36;event@" + std::to_string(restart) +
                                             ":restart;event@" + std::to_string(restart) + ":walls=1;event@" +
                                             std::to_string(restart) + ":equip=36"}},
                         folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_log(program, log, 600, [](const std::string& text) { return last_frame(text) >= 10; }))
        << tail(read_file(log));
    const std::string window = run(x.display(), "xdotool search --sync --onlyvisible --name Ostrelline | head -n 1");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    run(x.display(), "xdotool windowfocus --sync " + id);
    run(x.display(), "xdotool mousemove --window " + id + " 200 200");

    // The first pull, the button held until the player has landed.
    run(x.display(), "xdotool mousedown 1");
    const bool landed = wait_for_log(program, log, 300, [](const std::string& text) {
        return text.find("JORVO_GRAPPLE state=landed") != std::string::npos;
    });
    run(x.display(), "xdotool mouseup 1");
    ASSERT_TRUE(landed) << tail(read_file(log));
    ASSERT_LT(last_frame(read_file(log)) + 20, restart) << "the first pull ran into the restart";

    // After the restart: held until the pull is verified, then released.
    ASSERT_TRUE(wait_for_log(program, log, 300, [&](const std::string& text) {
        return last_frame(text) >= restart + 5;
    })) << tail(read_file(log));
    run(x.display(), "xdotool mousedown 1");
    const bool pulling = wait_for_log(program, log, 300, [](const std::string& text) {
        return count(text, "JORVO_GRAPPLE state=pull_verified") >= 2;
    });
    run(x.display(), "xdotool mouseup 1");
    ASSERT_TRUE(pulling) << tail(read_file(log));

    const auto outcome = program.wait(600);
    const std::string text = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << tail(text);
    EXPECT_EQ(outcome.status, 0) << tail(text);

    // The first pull's course, then the second's release.
    std::vector<std::string> seen = states(text);
    const std::vector<std::string> first = {"requested", "firing", "attached", "pull_verified", "path_fixed",
                                            "route_recovered", "route_segment", "route_segment", "arrived",
                                            "complete", "released", "landed"};
    ASSERT_GE(seen.size(), first.size()) << tail(text);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<long>(first.size())), first)
        << tail(text);
    EXPECT_NE(text.find("JORVO_GRAPPLE state=attached flight_frames=8 "), std::string::npos);
    EXPECT_NE(text.find("JORVO_GRAPPLE state=released reason=fire_up phase=2"), std::string::npos) << tail(text);
    EXPECT_EQ(count(text, "JORVO_GRAPPLE state=landed"), 2u) << "the released pull lands protected too";

    // The LEVEL lines of the first pull: each step at most 0.21 while it
    // pulls, the end within 0.1 of where the eye's ray meets the high wall
    // less the player's radius (0, 1.75, 11.45; the reference in
    // grapple_reference.py's anchor query), full health after the landing.
    const std::size_t attached = text.find("JORVO_GRAPPLE state=attached");
    const std::size_t arrived = text.find("JORVO_GRAPPLE state=arrived");
    const std::size_t landing = text.find("JORVO_GRAPPLE state=landed");
    ASSERT_LT(attached, arrived);
    const std::vector<std::string> pulled = lines_starting(text.substr(attached, arrived - attached), "LEVEL frame=");
    ASSERT_GT(pulled.size(), 40u);
    for (std::size_t i = 1; i < pulled.size(); ++i) {
        const float step = std::hypot(field(pulled[i], "x") - field(pulled[i - 1], "x"),
                                      field(pulled[i], "y") - field(pulled[i - 1], "y"),
                                      field(pulled[i], "z") - field(pulled[i - 1], "z"));
        EXPECT_LE(step, 0.21f + 1e-4f) << pulled[i];
    }
    const std::string& end = pulled.back();
    const std::string reference = jorvo_test::command_output("echo 'anchor 0 1.75 0 0 0 1 12 0.55' | " +
                                                             std::string(JORVO_TEST_PYTHON) + " '" +
                                                             GRAPPLE_REFERENCE + "'");
    float ex = 0, ey = 0, ez = 0;
    ASSERT_EQ(std::sscanf(reference.c_str(), "%f %f %f", &ex, &ey, &ez), 3) << reference;
    EXPECT_LE(std::hypot(field(end, "x") - ex, field(end, "y") - ey, field(end, "z") - ez), 0.1f) << end;
    const std::vector<std::string> after = lines_starting(text.substr(landing), "LEVEL frame=");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(field(after.front(), "health"), 100.0f) << after.front();
    EXPECT_EQ(text.find("Fatal error"), std::string::npos) << tail(text);
}

} // namespace
