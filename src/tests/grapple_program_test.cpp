// The modern grapple as a player uses it, on the level program (an X server
// of its own): the plan lays the level's walls and equips the grapple; the
// left mouse button (the keyboard profile's Z) held with xdotool fires at
// the high wall, and the pull goes over the low wall and lands on the
// raised ledge under the anchor. After a
// restart of the level, the button released in the middle of a pull lets
// the grapple go. With fire held on the driver's virtual controller, the
// save-state service saves in the middle of a pull and restores it later.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "level_run.hpp"
#include "prepared_module.hpp"
#include "process.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::game_takes_input;
using jorvo::test::LevelRun;
using jorvo::test::lines_starting;
using jorvo::test::log_tail;
using jorvo::test::read_file;
using jorvo::test::run_level_program;
using jorvo::test::touch_file;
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

// The player's position on a LEVEL line.
struct Position {
    float x, y, z;
};
Position position(const std::string& line) { return {field(line, "x"), field(line, "y"), field(line, "z")}; }
float distance(const Position& a, const Position& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// Where the standing point on the high wall (z 12) lies for a ray straight
// ahead from the eye, the player's radius (0.55) in front of it: the
// reference's anchor query.
Position destination(const Position& eye) {
    const std::string query = "anchor " + std::to_string(eye.x) + " " + std::to_string(eye.y) + " " +
                              std::to_string(eye.z) + " 0 0 1 12 0.55";
    const std::string reference = jorvo_test::command_output(
        "echo '" + query + "' | " + std::string(JORVO_TEST_PYTHON) + " '" + GRAPPLE_REFERENCE + "'");
    Position out{std::nanf(""), std::nanf(""), std::nanf("")};
    std::sscanf(reference.c_str(), "%f %f %f", &out.x, &out.y, &out.z);
    return out;
}

// Where the player let go at `from` comes to rest: on the raised ledge at
// the high wall's foot (x -3..3, z 10..12, top 0.5) when above it, else on
// the floor; standing 1 above it. The reference's landing query.
Position resting_place(const Position& from) {
    const std::string query = "landing " + std::to_string(from.x) + " " + std::to_string(from.y) + " " +
                              std::to_string(from.z) + " -3 3 10 12 0.5 0 1";
    const std::string reference = jorvo_test::command_output(
        "echo '" + query + "' | " + std::string(JORVO_TEST_PYTHON) + " '" + GRAPPLE_REFERENCE + "'");
    Position out{std::nanf(""), std::nanf(""), std::nanf("")};
    std::sscanf(reference.c_str(), "%f %f %f", &out.x, &out.y, &out.z);
    return out;
}

// The LEVEL line last written before the offset, or "" when none was.
std::string level_line_before(const std::string& text, std::size_t at) {
    const std::size_t line = text.rfind("\nLEVEL frame=", at);
    return line == std::string::npos ? std::string{} : text.substr(line + 1, text.find('\n', line + 1) - line - 1);
}

// The steps between LEVEL lines in [from, to) are each at most the pull's
// 0.21 per tick.
void expect_pull_steps(const std::string& text, std::size_t from, std::size_t to) {
    const std::vector<std::string> pulled = lines_starting(text.substr(from, to - from), "LEVEL frame=");
    ASSERT_GT(pulled.size(), 20u);
    for (std::size_t i = 1; i < pulled.size(); ++i) {
        EXPECT_LE(distance(position(pulled[i]), position(pulled[i - 1])), 0.21f + 1e-4f) << pulled[i];
    }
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
    jorvo::test::seed_prepared_module(folder.path() / "app");
    const std::filesystem::path log = folder.path() / "program.log";
    constexpr long restart = 500;
    // The game waits 30 frames before the restart until the first pull's
    // button is released, and 5 frames after it until the second pull's is
    // pressed: a loaded machine may let the test come late.
    const std::filesystem::path first_released = folder.path() / "first_released";
    const std::filesystem::path second_pressed = folder.path() / "second_pressed";
    ChildProcess program{
        JORVO_LEVEL_PROGRAM,
        {JORVO_LEVEL_PROGRAM, DEMO_ROM_PATH},
        {{"DISPLAY", x.display()},
         {"JORVO_DEBUG_LOG", log.string()},
         {"APP_FOLDER_PATH", (folder.path() / "app").string()},
         {"SDL_AUDIODRIVER", "dummy"},
         {"SDL_VIDEODRIVER", ""},
         {"MAINROAD_FRAMES", std::to_string(restart + 200)},
         {"LEVEL_PLAN", "event@5:walls=1;event@5:equip=36;wait@" + std::to_string(restart - 30) + ":" +
                            first_released.string() + ";event@" + std::to_string(restart) + ":restart;event@" +
                            std::to_string(restart) + ":walls=1;event@" + std::to_string(restart) + ":equip=36;wait@" +
                            std::to_string(restart + 5) + ":" + second_pressed.string()}},
        folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());
    // The button is pressed once the game takes input: one held while the
    // module build's prompt still holds the input is held back until released.
    ASSERT_TRUE(wait_for_log(program, log, 600, [](const std::string& text) {
        return last_frame(text) >= 10 && game_takes_input(text);
    })) << log_tail(read_file(log));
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
    ASSERT_TRUE(landed) << log_tail(read_file(log));
    ASSERT_LT(last_frame(read_file(log)) + 20, restart) << "the first pull ran into the restart";
    ASSERT_TRUE(touch_file(first_released));

    // After the restart: held until the pull is verified, then released.
    ASSERT_TRUE(wait_for_log(program, log, 300, [&](const std::string& text) {
        return last_frame(text) >= restart + 5;
    })) << log_tail(read_file(log));
    run(x.display(), "xdotool mousedown 1");
    ASSERT_TRUE(touch_file(second_pressed));
    const bool pulling = wait_for_log(program, log, 300, [](const std::string& text) {
        return count(text, "JORVO_GRAPPLE state=pull_verified") >= 2;
    });
    run(x.display(), "xdotool mouseup 1");
    ASSERT_TRUE(pulling) << log_tail(read_file(log));

    const auto outcome = program.wait(600);
    const std::string text = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << log_tail(text);
    EXPECT_EQ(outcome.status, 0) << log_tail(text);

    // The first pull's course, then the second's release.
    std::vector<std::string> seen = states(text);
    const std::vector<std::string> first = {"requested",  "firing",          "attached",      "pull_verified",
                                            "path_fixed", "route_recovered", "route_segment", "route_segment",
                                            "arrived",    "complete",        "released",      "landed"};
    ASSERT_GE(seen.size(), first.size()) << log_tail(text);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<long>(first.size())), first)
        << log_tail(text);
    EXPECT_NE(text.find("JORVO_GRAPPLE state=attached flight_frames=8 "), std::string::npos);
    EXPECT_NE(text.find("JORVO_GRAPPLE state=released reason=fire_up phase=2"), std::string::npos) << log_tail(text);
    EXPECT_EQ(count(text, "JORVO_GRAPPLE state=landed"), 2u) << "the released pull lands protected too";

    // The LEVEL lines of the first pull: each step at most 0.21 while it
    // pulls, the end within 0.1 of where the eye's ray meets the high wall
    // less the player's radius (0, 1.75, 11.45), the landing on the raised
    // ledge below that end (y 1.5) with full health.
    const std::size_t attached = text.find("JORVO_GRAPPLE state=attached");
    const std::size_t arrived = text.find("JORVO_GRAPPLE state=arrived");
    const std::size_t landing = text.find("JORVO_GRAPPLE state=landed");
    ASSERT_LT(attached, arrived);
    expect_pull_steps(text, attached, arrived);
    const std::vector<std::string> pulled = lines_starting(text.substr(attached, arrived - attached), "LEVEL frame=");
    ASSERT_GT(pulled.size(), 40u);
    const std::string& end = pulled.back();
    EXPECT_LE(distance(position(end), destination({0.0f, 1.75f, 0.0f})), 0.1f) << end;
    const std::vector<std::string> after = lines_starting(text.substr(landing), "LEVEL frame=");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(field(after.front(), "health"), 100.0f) << after.front();
    const Position rest = resting_place(position(end));
    EXPECT_NEAR(rest.y, 1.5f, 1e-4f) << "the reference puts the end over the ledge";
    EXPECT_LE(distance(position(after.front()), rest), 1e-4f) << end << "\n" << after.front();
    EXPECT_EQ(text.find("Fatal error"), std::string::npos) << log_tail(text);
}

// Fire (the controller's right trigger, Z) held from frame 20 on; a save
// of the checkpoint slot at frame 60, in the middle of the pull, and its
// restore at frame 130, after the player has landed at the anchor. The
// restored game is the saved one: its first LEVEL line is within one tick's
// step (0.21) of the line of the frame before it as first played. Its first
// tick runs before a controller read and lets the restored pull go
// (fire_up); fire still held then pulls again from where the player was
// saved, over the low wall to the point the eye's ray from there meets the
// high wall, and lands.
TEST(GrappleProgram, ASaveDuringThePullRestoresThePlayerMidPullAndTheHeldFirePullsOnToTheAnchor) {
    const LevelRun run = run_level_program(200, "event@5:walls=1;event@5:equip=36;axis@20-300:righttrigger=32767;"
                                                "save@60:checkpoint;restore@130:checkpoint");
    ASSERT_FALSE(HasFatalFailure());
    const std::string& text = run.log;

    // Before the restore: the save asked for between attached and arrived,
    // the first pull landed.
    const std::string& played = run.played;
    const std::size_t attached = played.find("JORVO_GRAPPLE state=attached");
    const std::size_t save = played.find("LEVEL state requested=save");
    const std::size_t arrived = played.find("JORVO_GRAPPLE state=arrived");
    ASSERT_LT(attached, save) << log_tail(played);
    ASSERT_LT(save, arrived) << log_tail(played);
    ASSERT_NE(played.find("JORVO_GRAPPLE state=landed"), std::string::npos) << log_tail(played);

    // The restored game's first frame R; the saved game is the one of frame
    // R - 1, not before the frame after which the save was asked for, and
    // played before the arrival.
    const std::string& restored = run.restored;
    const std::vector<std::string> after = lines_starting(restored, "LEVEL frame=");
    ASSERT_FALSE(after.empty());
    const long first = std::strtol(after.front().c_str() + 12, nullptr, 10);
    const std::string saved_line = "LEVEL frame=" + std::to_string(first - 1) + " ";
    const std::size_t saved = played.find(saved_line);
    ASSERT_NE(saved, std::string::npos) << after.front();
    const long asked = std::strtol(played.c_str() + played.find(" frame=", save) + 7, nullptr, 10);
    EXPECT_GE(first - 1, asked) << "the saved frame was played before the save was asked for";
    EXPECT_LT(saved, arrived) << "the save missed the pull";
    const std::string saved_level = played.substr(saved, played.find('\n', saved) - saved);
    EXPECT_LE(distance(position(after.front()), position(saved_level)), 0.21f + 1e-4f) << saved_level << "\n"
                                                                                       << after.front();

    // The restored pull let go by the tick before a controller read, then
    // a pull from the saved place to the anchor and a landing.
    const std::vector<std::string> next = states(restored);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(restored.find("JORVO_GRAPPLE state="), restored.find("JORVO_GRAPPLE state=released reason=fire_up"))
        << log_tail(restored);
    std::size_t at = 1;
    for (const char* wanted : {"requested", "firing", "attached", "arrived", "complete", "released", "landed"}) {
        while (at < next.size() && next[at] != wanted) {
            ++at;
        }
        ASSERT_LT(at, next.size()) << "no " << wanted << " after the restore\n" << log_tail(restored);
    }
    const std::size_t firing = restored.find("JORVO_GRAPPLE state=firing");
    const std::size_t pulled_from = restored.find("JORVO_GRAPPLE state=attached");
    const std::size_t pulled_to = restored.find("JORVO_GRAPPLE state=arrived");
    expect_pull_steps(restored, pulled_from, pulled_to);
    // The eye 0.75 above the place the firing tick started from (1.75 for
    // the player standing on the floor at 1).
    const std::string fired_from = level_line_before(restored, firing);
    ASSERT_FALSE(fired_from.empty());
    EXPECT_LE(distance(position(fired_from), position(saved_level)), 0.21f + 1e-4f) << fired_from;
    Position eye = position(fired_from);
    eye.y += 0.75f;
    const std::string end = level_line_before(restored, pulled_to);
    EXPECT_LE(distance(position(end), destination(eye)), 0.1f) << end;
    const std::vector<std::string> landed =
        lines_starting(restored.substr(restored.find("JORVO_GRAPPLE state=landed")), "LEVEL frame=");
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(field(landed.front(), "health"), 100.0f) << landed.front();
    EXPECT_EQ(text.find("Fatal error"), std::string::npos) << log_tail(text);
}

} // namespace
