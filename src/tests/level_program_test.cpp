// The level program (level_driver.cpp) on an X server of its own: W held
// with xdotool moves player 0 forward, then the left stick of the driver's
// virtual controller held back by its plan moves it back, by the demo's
// speed each tick (both inside the hall that bounds the walk).
// Neither reaches the game as a stick: the glue routes gameplay (its look
// hook owns each tick) and answers the game's axis query, which the game
// never answers itself. The game rules that gameplay.json turns on, with a
// save and restore in the middle of the health's regeneration.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

// The demo's speed: a full forward axis moves the player this far a tick.
constexpr float speed = 0.25f;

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

// One "LEVEL frame=N ..." line.
struct Level {
    long frame = -1;
    float x = 0.0f;
    float z = 0.0f;
    long own_axis = 0;
};

float field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? std::nanf("") : std::strtof(line.c_str() + at + key.size() + 2, nullptr);
}

std::vector<Level> levels(const std::string& log) {
    std::vector<Level> found;
    for (const std::string& line : lines_starting(log, "LEVEL frame=")) {
        Level level;
        level.frame = std::strtol(line.c_str() + 12, nullptr, 10);
        level.x = field(line, "x");
        level.z = field(line, "z");
        level.own_axis = static_cast<long>(field(line, "own_axis"));
        found.push_back(level);
    }
    return found;
}

// The frames from `from` on whose tick moved the player by a whole step
// forward (+z, `direction` 1) or back (-z, -1) and not sideways, counted
// until the first that did not.
int steps(const std::vector<Level>& all, long from, float direction) {
    int steps = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].frame <= from) {
            continue;
        }
        const bool step = std::fabs(all[i].z - all[i - 1].z - direction * speed) < 1e-4f && all[i].x == all[i - 1].x;
        if (!step) {
            if (steps > 0) {
                break;
            }
            continue;
        }
        ++steps;
    }
    return steps;
}

TEST(LevelProgram, AKeyAndAStickMovePlayerZeroThroughTheGluesHooks) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    jorvo::test::seed_prepared_module(folder.path() / "app");
    const std::filesystem::path log = folder.path() / "program.log";
    // The stick phase of the plan starts well after the key phase, which
    // begins as soon as the level runs. The key's steps (4 or more, up to
    // the hall's front at z 2.45) and the stick's (16, give or take 2) stay
    // inside the hall, whose back is at z -4.45.
    constexpr long stick_from = 900;
    constexpr long stick_to = 916;
    ChildProcess program{
        JORVO_LEVEL_PROGRAM,
        {JORVO_LEVEL_PROGRAM, DEMO_ROM_PATH},
        {{"DISPLAY", x.display()},
         {"JORVO_DEBUG_LOG", log.string()},
         {"APP_FOLDER_PATH", (folder.path() / "app").string()},
         {"SDL_AUDIODRIVER", "dummy"},
         {"SDL_VIDEODRIVER", ""},
         {"MAINROAD_FRAMES", std::to_string(stick_to + 20)},
         {"LEVEL_PLAN", "stick@" + std::to_string(stick_from) + "-" + std::to_string(stick_to) + ":0,32767"}},
        folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());
    // The key is pressed once the game takes input: one held while the
    // module build's prompt still holds the input is held back until released.
    ASSERT_TRUE(wait_for_log(program, log, 600, [](const std::string& text) {
        const auto all = levels(text);
        return !all.empty() && all.back().frame >= 10 && game_takes_input(text);
    })) << log_tail(read_file(log));

    // W, the keyboard's forward, held until the player has made a few steps.
    const std::string window = run(x.display(), "xdotool search --sync --onlyvisible --name Ostrelline | head -n 1");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    run(x.display(), "xdotool windowfocus --sync " + id);
    const long before_key = levels(read_file(log)).back().frame;
    run(x.display(), "xdotool keydown w");
    const bool walked = wait_for_log(
        program, log, 120, [&](const std::string& text) { return steps(levels(text), before_key, 1.0f) >= 4; });
    run(x.display(), "xdotool keyup w");
    ASSERT_TRUE(walked) << log_tail(read_file(log));
    const long released = levels(read_file(log)).back().frame;
    ASSERT_LT(released + 30, stick_from) << "the key phase ran into the stick's";

    const auto outcome = program.wait(600);
    const std::string text = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << log_tail(text);
    EXPECT_EQ(outcome.status, 0) << log_tail(text);
    const std::vector<Level> all = levels(text);
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i].frame, static_cast<long>(i)) << "a line for every frame, in order";
    }
    EXPECT_GE(all.back().frame, stick_to);

    // The key's steps; standing still until the stick's frames; a step back
    // on each tick while the stick is held (the plan sets it after frame
    // stick_from's tick and centres it after stick_to's; the program's input
    // takes it up within a frame or two); standing still after.
    EXPECT_GE(steps(all, before_key, 1.0f), 4);
    const int stick_steps = steps(all, stick_from - 1, -1.0f);
    EXPECT_GE(stick_steps, stick_to - stick_from - 2);
    EXPECT_LE(stick_steps, stick_to - stick_from + 2);
    float z_at_stick = std::nanf("");
    for (const Level& level : all) {
        if (level.frame == stick_from - 1) {
            z_at_stick = level.z;
        }
        if (level.frame > released + 30 && level.frame < stick_from) {
            EXPECT_EQ(level.z, all[static_cast<std::size_t>(released + 30)].z) << "frame " << level.frame;
        }
        EXPECT_EQ(level.own_axis, 0) << "the game answered an axis query itself at frame " << level.frame;
        EXPECT_EQ(level.x, 0.0f) << "frame " << level.frame;
    }
    EXPECT_NEAR(all.back().z - z_at_stick, -speed * static_cast<float>(stick_steps), 1e-3f);
    EXPECT_NE(text.find("LEVEL plan frame=" + std::to_string(stick_from) + " item=stick@"), std::string::npos);

    // The simulation clock on the video timeline: over 300 frames the steps
    // the game caught up are the VI sequence's advance between its samples,
    // each sample taken in the frame's tick (after the previous frame's end,
    // by the end of its own).
    struct Clock {
        unsigned long long steps = 0, sampled = 0, vi = 0;
    };
    std::vector<Clock> clocks;
    for (const std::string& line : lines_starting(text, "LEVEL clock frame=")) {
        long frame = 0;
        Clock clock;
        ASSERT_EQ(std::sscanf(line.c_str(), "LEVEL clock frame=%ld steps=%llu sampled=%llu vi=%llu", &frame,
                              &clock.steps, &clock.sampled, &clock.vi),
                  4)
            << line;
        ASSERT_EQ(frame, static_cast<long>(clocks.size())) << line;
        clocks.push_back(clock);
    }
    ASSERT_GE(clocks.size(), 311u);
    const Clock& first = clocks[10];
    const Clock& last = clocks[310];
    EXPECT_EQ(last.steps - first.steps, last.sampled - first.sampled);
    EXPECT_GT(last.steps, first.steps);
    for (std::size_t i = 11; i <= 310; ++i) {
        EXPECT_LE(clocks[i].sampled, clocks[i].vi) << "frame " << i;
        EXPECT_GE(clocks[i].sampled, clocks[i - 1].vi) << "frame " << i;
    }
    EXPECT_EQ(text.find("Fatal error"), std::string::npos) << log_tail(text);
}

// The game rules as gameplay.json sets them (2x Civilian Health, Invincible
// Friendly NPCs, Regenerating Health) on the level program, its plan
// spawning a civilian, shooting the friendly and a wall, a blast at the
// friendly, then 10 of damage to player 0 (half to its armour); during the
// healing that follows 300 quiet ticks the save-state service saves the
// checkpoint slot, and restores it after the player is whole again.
TEST(LevelProgramRules, GameplayJsonRulesAndARestoreDuringTheHealingRepeatTheFramesAfterTheSave) {
    constexpr long damaged = 11; // a plan's event runs in the tick after the frame it names
    constexpr long save = damaged + 304;
    constexpr long restore = damaged + 334;
    const LevelRun run = run_level_program(
        restore + 40,
        "event@5:spawn;event@6:shoot=1;event@7:shoot=2;event@8:blast;event@" + std::to_string(damaged - 1) +
            ":damage=1000;save@" + std::to_string(save) + ":checkpoint;restore@" + std::to_string(restore) +
            ":checkpoint",
        {{"gameplay.json", R"({"civilian_health": "2x", "invincible_npcs": "on", "health_regeneration": "on"})"}});
    ASSERT_FALSE(HasFatalFailure());
    const std::string& text = run.log;

    // The game as first played, frame by frame up to the restore.
    const std::vector<std::string> played = lines_starting(run.played, "LEVEL frame=");
    ASSERT_GT(played.size(), static_cast<std::size_t>(restore - 5));
    for (std::size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(std::strtol(played[i].c_str() + 12, nullptr, 10), static_cast<long>(i)) << played[i];
    }
    const auto at = [&](long frame, const char* key) { return field(played[static_cast<std::size_t>(frame)], key); };
    EXPECT_EQ(at(6, "civilian_health"), 80.0f) << "twice the civilian's 40";
    EXPECT_EQ(at(save, "target_health"), 40.0f) << "the friendly untouched by the shot and the blast";
    EXPECT_GE(at(save, "blood_puffs") + at(save, "dust_puffs"), 1.0f);
    for (std::size_t i = 1; i < played.size(); ++i) {
        const float puffs = field(played[i], "blood_puffs") + field(played[i], "dust_puffs") -
                            field(played[i - 1], "blood_puffs") - field(played[i - 1], "dust_puffs");
        EXPECT_LE(puffs, 8.0f) << played[i];
    }
    // 95 from the damage's tick through 300 quiet ticks, then a third a
    // tick up to exactly 100. A tick's record is written before the tick's
    // end heals, so the first third shows in the record of the tick after.
    EXPECT_EQ(at(damaged, "health"), 95.0f);
    EXPECT_EQ(at(damaged + 301, "health"), 95.0f);
    for (long frame = damaged + 302; frame < restore - 5; ++frame) {
        const float before = at(frame - 1, "health");
        EXPECT_NEAR(at(frame, "health"), std::fmin(before + 1.0f / 3.0f, 100.0f), 1e-4f) << "frame " << frame;
    }
    EXPECT_EQ(at(restore - 5, "health"), 100.0f);
    EXPECT_LT(at(save, "health"), 100.0f) << "the save came during the healing";

    // After the restore the frames are the ones that followed the save:
    // the same level record, healing included, frame for frame.
    const std::vector<std::string> after = lines_starting(run.restored, "LEVEL frame=");
    ASSERT_GT(after.size(), 20u);
    const long first = std::strtol(after.front().c_str() + 12, nullptr, 10);
    EXPECT_GE(first - 1, save) << "the saved frame was played before the save was asked for";
    EXPECT_LT(first + 20, restore) << "the restored frames were not played before";
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(after[i], played[static_cast<std::size_t>(first) + i]);
    }
    EXPECT_EQ(text.find("Fatal error"), std::string::npos) << log_tail(text);
}

} // namespace
