// The gameplay options as a player meets them: the level program with the
// real renderer (level_renderer.cpp, Vulkan on lavapipe with the validation
// layer; any message fails the test) on an X server of its own, driven with
// xdotool. One run of the program serves every step of a case:
//   the plan picks the pause menu's Cheats row; the host settings open on
//   the Cheats tab (the screen against golden/gameplay_cheats_tab.png,
//   written as gameplay_cheats_tab.png in the build's src/tests);
//   Down six times and Return switch "All Missions" on (the Cheats tab
//   applies at once); Escape closes the settings;
//   the game's flag follows at the next controller latch, is the mask again
//   right after the script's next reset of the flags, cheats.json keeps it,
//   and the game never opened a child menu of its own.
// The field of view's and the radial menu's cases list their own steps
// above them.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "on_screen.hpp"
#include "process.hpp"
#include "screen_picture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::AllowedOutliers;
using jorvo::test::Box;
using jorvo::test::compare_pictures;
using jorvo::test::Ending;
using jorvo::test::game_takes_input;
using jorvo::test::lines_starting;
using jorvo::test::OnScreen;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::touch_file;
using jorvo::test::wait_for_log;
using jorvo::test::write_difference;

// The focused tab's colour pulses: there a channel may be off by 100.
constexpr double PulseTolerance = 100.0;
// The demo's cube turns behind the translucent settings.
constexpr Box Cube{160 + 3 * 90, 3 * 30, 160 + 3 * 230, 3 * 190};
// The Cheats tab, focused when the settings open on it.
constexpr Box CheatsTab{259, 43, 375, 95};
// The settings' "Quit Game" button, shown on every tab; the Graphics tab's
// underline, there while the tab is selected; the graphics tab's reset
// button.
constexpr Box QuitGameButton{1110, 52, 1192, 86};
constexpr Box GraphicsUnderline{370, 84, 520, 97};
constexpr jorvo::test::Point ResetButton{335, 578};
// The turning cube behind the radial menu, all but the menu's title over
// it.
const std::vector<Box> AroundTheTitle = {{Cube.left, Cube.top, Cube.right, 338},
                                         {Cube.left, 382, Cube.right, Cube.bottom},
                                         {Cube.left, 338, 584, 382},
                                         {696, 338, Cube.right, 382}};
// The settings' close button at their top right.
constexpr jorvo::test::Point CloseButton{1213, 68};
// The graphics rows the keyboard walked past on the way to the field of
// view: which of their values keeps a focus mark depends on the keys'
// timing. The Apply button fades as it turns off.
constexpr Box WalkedRows{55, 95, 625, 490};
// The focus ring around the reset button, and the selected tab's underline,
// pulse from dark to bright.
const std::vector<Box> PulsingMarks = {
    GraphicsUnderline, {44, 546, 626, 561}, {44, 597, 626, 612}, {44, 561, 61, 597}, {609, 561, 626, 597}};
constexpr Box ResetButtonInside{61, 561, 609, 597};
constexpr Box ApplyButton{1128, 612, 1230, 668};

// What the UI logs when a key moved its focus, and when a tab's rows were
// put on the page (the settings' opening tab, then each tab changed to).
const std::string Moved = "TOLVAKUI_NAV moved ";
const std::string TabShown = "TOLVAKUI_TAB rendered=";
bool opening_tab_shown(const std::string& log) { return !lines_starting(log, TabShown).empty(); }

// The frame whose tick picks the Cheats row, and the script's resets of the
// cheat flags: one every `reset_every` frames from `first_reset` on, the
// three profile routines in turn. The test looks at the first reset after
// the choice reached the game, however late that came: resets before it
// only make the wait for it shorter.
constexpr int pick_frame = 60;
constexpr int first_reset = pick_frame + 30;
constexpr int reset_every = 30;
constexpr int last_reset = 30000;

std::string level_plan() {
    std::string plan = "event@" + std::to_string(pick_frame) + ":pick_option=0x0B5B7C";
    for (int frame = first_reset, k = 0; frame <= last_reset; frame += reset_every, k = (k + 1) % 3) {
        plan += ";event@" + std::to_string(frame) + ":reset_cheats=" + std::to_string(k);
    }
    return plan;
}

std::string tail(const std::string& text) {
    constexpr std::size_t shown = 6000;
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

// The value of `key` in a "LEVEL frame=N ..." line, -1 when absent.
long field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size() + 2, nullptr, 10);
}

// The lines of the log from the first that starts with `prefix` on; empty
// when there is none.
std::vector<std::string> lines_from(const std::string& log, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    bool found = false;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        found = found || line.rfind(prefix, 0) == 0;
        if (found) {
            lines.push_back(line);
        }
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

// The last "LEVEL frame=N" of the log, -1 before the first.
long last_frame(const std::string& log) {
    const std::vector<std::string> levels = lines_starting(log, "LEVEL frame=");
    return levels.empty() ? -1 : field(" " + levels.back(), "frame");
}

// With the level traces on, each change of the buttons the game reads is a
// line; Cycle Weapon (E) is the controller's A button there.
const std::string CycleButtonRead = "JORVO_INPUT_GAME ";
constexpr long CycleButton = 0x8000;
// A short press missed, or cancelled, is made again this often; the frames
// after a press within which a read has seen it if any does.
constexpr int TapTries = 3;
constexpr int TapSettleFrames = 30;

// The frame after which a case that opens the settings presses its first
// key: the level runs, and the game takes input.
constexpr int settled_frame = 30;

class GameplayPictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.running()) << "Xvfb did not start";
        xdotool.run({"mousemove", "0", "0"});
    }

    fs::path app() const { return screen.app(); }

    // Reads the screen until it matches the golden picture outside the
    // skipped boxes, or `seconds` pass; keeps the last screen and its
    // difference in the build folder.
    void expect_screen(const std::string& name, const std::vector<Box>& skipped, const std::vector<Box>& pulsing,
                       int seconds) {
        SCOPED_TRACE(name);
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(GAMEPLAY_PICTURES_GOLDEN) / name);
        ASSERT_TRUE(golden.has_value()) << name;
        const fs::path png = fs::path(GAMEPLAY_PICTURES_OUTPUT_DIR) / name;
        const fs::path difference = fs::path(GAMEPLAY_PICTURES_OUTPUT_DIR) / ("difference_" + name);
        std::optional<PictureComparison> comparison;
        screen.read_screen_until(png, seconds, [&](const Picture& picture) {
            comparison = compare_pictures(picture, *golden, Tolerance, skipped, pulsing, PulseTolerance);
            return comparison->outliers <= AllowedOutliers;
        });
        ASSERT_TRUE(comparison.has_value()) << "no screen was read";
        // Written once, for the last reading: each reading's would take the
        // program's time on a busy machine.
        write_difference(*comparison, difference);
        EXPECT_LE(comparison->outliers, AllowedOutliers)
            << comparison->summary() << "\nsee " << png << " and " << difference;
    }

    // Reads the screen until its `region` matches the golden picture's
    // there (a channel may be off by the pulse's tolerance), or `seconds`
    // pass: the screen has reached the golden picture's state in that
    // region.
    bool wait_for_region(const std::string& name, Box region, int seconds) {
        return region_reaches(name, region, true, seconds);
    }
    // Reads the screen until its `region` differs from the golden
    // picture's there, or `seconds` pass: the screen has left that state.
    bool wait_for_region_to_change(const std::string& name, Box region, int seconds) {
        return region_reaches(name, region, false, seconds);
    }
    bool region_reaches(const std::string& name, Box region, bool matching, int seconds) {
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(GAMEPLAY_PICTURES_GOLDEN) / name);
        if (!golden) {
            ADD_FAILURE() << "no golden picture " << name;
            return false;
        }
        const std::vector<Box> elsewhere = {{0, 0, ScreenWidth, region.top},
                                            {0, region.bottom, ScreenWidth, ScreenHeight},
                                            {0, region.top, region.left, region.bottom},
                                            {region.right, region.top, ScreenWidth, region.bottom}};
        const fs::path png = fs::path(GAMEPLAY_PICTURES_OUTPUT_DIR) / ("waiting_" + name);
        bool reached = false;
        screen.read_screen_until(png, seconds, [&](const Picture& picture) {
            reached = (compare_pictures(picture, *golden, Tolerance, elsewhere, {region}, PulseTolerance).outliers <=
                       AllowedOutliers) == matching;
            return reached;
        });
        return reached;
    }

    void start(const std::string& plan = level_plan()) {
        ASSERT_TRUE(screen.start(JORVO_LEVEL_PICTURE_PROGRAM, {{"LEVEL_PLAN", plan}}));
    }

    // Ends the program as a logout does: SIGTERM, its ordinary quit.
    void quit() {
        const Ending ending = screen.quit();
        ASSERT_TRUE(ending.outcome.exited) << "signal " << ending.outcome.status << "\n" << tail(ending.log);
        EXPECT_EQ(ending.outcome.status, 0) << tail(ending.log);
        EXPECT_EQ(ending.log.find("Fatal error"), std::string::npos) << tail(ending.log);
        EXPECT_EQ(ending.log.find("is not available in this build"), std::string::npos) << tail(ending.log);
        const std::string messages = OnScreen::validation_messages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // E pressed for a tenth of a second, held and released by one xdotool
    // run: fewer reads of the input than the ring's 12 (the game reads it
    // each frame, at most 60 a second), and nothing between the two keys
    // that a loaded machine could stretch. A press no read saw did nothing
    // and is made again; one that opened the ring (the pointer at its
    // centre) ended in a cancel and is made again too. Succeeds once a read
    // saw the cycle button held and the ring stayed shut.
    testing::AssertionResult tap_cycle_button() {
        const auto held_reads = [](const std::string& text) {
            std::size_t held = 0;
            for (const std::string& line : lines_starting(text, CycleButtonRead)) {
                const long buttons = std::strtol(line.c_str() + line.find(" buttons=") + 9, nullptr, 16);
                held += (buttons & CycleButton) != 0 ? 1 : 0;
            }
            return held;
        };
        const auto count = [](const std::string& text, const std::string& line) {
            return lines_starting(text, line).size();
        };
        const std::string opened = "JORVO_RADIAL state=open ";
        const std::string cancelled = "JORVO_RADIAL state=center_cancel ";
        for (int press = 0; press < TapTries; ++press) {
            const std::string before = log_text();
            const std::size_t held_before = held_reads(before);
            const std::size_t opened_before = count(before, opened);
            const std::size_t cancelled_before = count(before, cancelled);
            xdotool.run({"keydown", "e", "sleep", "0.1", "keyup", "e"});
            // Both keys are with the X server now; a read that did not see
            // the button held within these frames will not.
            const long released_by = last_frame(log_text()) + TapSettleFrames;
            bool seen = false;
            const bool settled = wait_log(60, [&](const std::string& text) {
                seen = held_reads(text) > held_before;
                return seen || last_frame(text) >= released_by;
            });
            if (!settled) {
                return testing::AssertionFailure() << "the game ran no frames after the press\n" << tail(log_text());
            }
            if (!seen) {
                continue;
            }
            // The release: the button no longer held in a later read.
            if (!wait_log(60, [&](const std::string& text) {
                    const std::vector<std::string> reads = lines_starting(text, CycleButtonRead);
                    return !reads.empty() &&
                           (std::strtol(reads.back().c_str() + reads.back().find(" buttons=") + 9, nullptr, 16) &
                            CycleButton) == 0;
                })) {
                return testing::AssertionFailure() << "the game did not see the release\n" << tail(log_text());
            }
            if (count(log_text(), opened) == opened_before) {
                return testing::AssertionSuccess();
            }
            if (!wait_log(60, [&](const std::string& text) { return count(text, cancelled) > cancelled_before; })) {
                return testing::AssertionFailure() << "the ring opened by a long press did not close\n"
                                                   << tail(log_text());
            }
        }
        return testing::AssertionFailure() << "no short press of E was seen in " << TapTries << " tries\n"
                                           << tail(log_text());
    }

    bool wait_log(int seconds, const std::function<bool(const std::string&)>& predicate) {
        return wait_for_log(screen.program(), screen.log(), seconds, predicate);
    }
    std::string log_text() const { return read_file(screen.log()); }

    OnScreen screen{"gameplay_pictures"};
    const jorvo::test::Xdotool& xdotool = screen.xdotool();
};

TEST_F(GameplayPictures, TheOptionsMenusCheatsRowOpensTheCheatsTabWhoseChoiceTheGameKeeps) {
    start();

    // The pause menu's Cheats row, picked by the plan, opens the host
    // settings on the Cheats tab.
    ASSERT_TRUE(wait_log(600, [](const std::string& text) {
        return text.find("JORVO_NATIVE_OPTIONS opened=cheats") != std::string::npos;
    })) << tail(log_text());
    const std::string opened = log_text();
    EXPECT_NE(opened.find("JORVO_NATIVE_OPTIONS route=cheats definition=0x800BD8C4 entry=0x800B5B7C"),
              std::string::npos);
    expect_screen("gameplay_cheats_tab.png", {Cube}, {CheatsTab}, 120);

    // "All Missions", the sixth row, switched on with the keyboard: each
    // Down moves the focus a row.
    xdotool.focus_window();
    for (int row = 0; row < 6; ++row) {
        ASSERT_TRUE(screen.press("Down", Moved));
    }
    xdotool.run({"key", "Return"});
    ASSERT_TRUE(wait_log(60, [](const std::string& text) {
        return text.find("JORVO_CHEATS option=all_missions enabled=1 context=2") != std::string::npos;
    })) << tail(log_text());
    xdotool.run({"key", "Escape"});

    // The next controller latch writes the flags; the LEVEL line after it
    // shows the byte at 0x80112F6E set. After that the script's next reset
    // of the flags is followed at once by the mask again.
    const std::string synchronized =
        "JORVO_CHEATS synchronized=1 force=0 mask=0x08 invulnerability=0 weapons=0 gadgets=0 missions=1";
    std::optional<long> reset_frame;
    const bool reset_seen = wait_log(300, [&](const std::string& text) {
        const std::vector<std::string> after = lines_from(text, synchronized);
        for (const std::string& line : after) {
            if (line.rfind("LEVEL plan frame=", 0) == 0 && line.find(":reset_cheats=") != std::string::npos) {
                reset_frame = std::strtol(line.c_str() + 17, nullptr, 10);
            }
            if (reset_frame && line.rfind("LEVEL frame=" + std::to_string(*reset_frame + 1) + " ", 0) == 0) {
                return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(reset_seen) << tail(log_text());
    // Whole lines only: the program goes on writing.
    std::string text = log_text();
    text.erase(text.rfind('\n') + 1);
    const std::vector<std::string> after = lines_from(text, synchronized);
    const std::vector<std::string> first_level = lines_starting(
        [&] {
            std::string joined;
            for (const std::string& line : after) {
                joined += line + "\n";
            }
            return joined;
        }(),
        "LEVEL frame=");
    ASSERT_FALSE(first_level.empty());
    EXPECT_EQ(field(first_level.front(), "all_missions"), 1) << first_level.front();
    bool before_reset = true;
    bool forced = false;
    for (const std::string& line : after) {
        if (line.rfind("LEVEL plan frame=" + std::to_string(*reset_frame) + " ", 0) == 0) {
            before_reset = false;
        }
        if (!before_reset && line == "JORVO_CHEATS synchronized=1 force=1 mask=0x08 invulnerability=0 weapons=0 "
                                     "gadgets=0 missions=1") {
            forced = true;
        }
        if (line.rfind("LEVEL frame=" + std::to_string(*reset_frame + 1) + " ", 0) == 0) {
            EXPECT_TRUE(forced) << "the restore hook wrote the flags right after the reset";
            EXPECT_EQ(field(line, "all_missions"), 1) << line;
            EXPECT_EQ(field(line, "invulnerable"), 0) << line;
            EXPECT_EQ(field(line, "all_weapons"), 0) << line;
            EXPECT_EQ(field(line, "all_gadgets"), 0) << line;
        }
    }
    for (const std::string& line : lines_starting(text, "LEVEL frame=")) {
        ASSERT_EQ(field(line, "child_menus"), 0) << "the game opened a child menu: " << line;
    }
    EXPECT_EQ(jorvo_test::command_output("jq -c .all_missions '" + (app() / "cheats.json").string() + "'"), "true\n");

    quit();
}

// The objectives panel and the night-vision label: the plan switches night
// vision on and drains it to 900 of 1,798 (50 %), then holds the virtual
// controller's Back button (the OBJECTIVES input), later opens and closes
// the pause menu. The game waits before the button for the file
// `battery_seen` and before the panel's last 40 frames for `panel_seen`,
// which the test creates once the screen showed each: a loaded machine
// presents seldom, and the game would otherwise go past them. Those holds
// make the frames between the steps a matter of order only, so they are
// few: each costs the time of a frame drawn.
constexpr int night_vision_frame = 30;
constexpr int objectives_from = 60;
constexpr int objectives_to = 70;
constexpr int pause_frame = 160;
constexpr int play_frame = 190;
constexpr int panel_seen_frame = pause_frame - 40;

std::string overlays_plan(const fs::path& battery_seen, const fs::path& panel_seen) {
    return "event@" + std::to_string(night_vision_frame) + ":goggles=1;event@" +
           std::to_string(night_vision_frame + 1) + ":drain=898;wait@" + std::to_string(objectives_from - 1) + ":" +
           battery_seen.string() + ";button@" + std::to_string(objectives_from) + "-" + std::to_string(objectives_to) +
           ":back;wait@" + std::to_string(panel_seen_frame) + ":" + panel_seen.string() + ";event@" +
           std::to_string(pause_frame) + ":pause=1;event@" + std::to_string(play_frame) + ":pause=0";
}

TEST_F(GameplayPictures, TheObjectivesPanelOpensOverTheGameBesideTheNightVisionLabel) {
    const fs::path battery_seen = screen.folder() / "battery_seen";
    const fs::path panel_seen = screen.folder() / "panel_seen";
    start(overlays_plan(battery_seen, panel_seen));

    // Night vision at half its charge: "NIGHT VISION  50%" and five green
    // segments at the bottom left.
    ASSERT_TRUE(wait_log(600, [](const std::string& text) {
        return text.find("LEVEL frame=" + std::to_string(night_vision_frame + 3) + " ") != std::string::npos;
    })) << tail(log_text());
    const std::vector<std::string> drained =
        lines_from(log_text(), "LEVEL frame=" + std::to_string(night_vision_frame + 3) + " ");
    ASSERT_FALSE(drained.empty());
    EXPECT_EQ(field(drained.front(), "goggles"), 1);
    EXPECT_EQ(field(drained.front(), "charge"), 900);
    expect_screen("gameplay_battery.png", {Cube}, {}, 120);
    ASSERT_LT(last_frame(log_text()), objectives_from) << "the battery's picture came after the panel opened";
    ASSERT_TRUE(touch_file(battery_seen));

    // The Back button opens the panel while the level goes on.
    ASSERT_TRUE(wait_log(600, [](const std::string& text) {
        return text.find("JORVO_OBJECTIVES overlay=open gameplay_unpaused=1") != std::string::npos;
    })) << tail(log_text());
    expect_screen("gameplay_objectives.png", {Cube}, {}, 120);
    const long shown_at = last_frame(log_text());
    ASSERT_LE(shown_at, panel_seen_frame) << "the panel's picture came after the pause";
    ASSERT_TRUE(touch_file(panel_seen));
    ASSERT_TRUE(wait_log(300, [&](const std::string& text) { return last_frame(text) >= shown_at + 30; }))
        << "the level stopped while the panel was open";

    // The pause menu closes the panel; play reopens it without a press.
    ASSERT_TRUE(wait_log(600, [](const std::string& text) {
        const std::size_t played = text.find("LEVEL plan frame=" + std::to_string(play_frame) + " item=");
        return played != std::string::npos &&
               text.find("LEVEL frame=" + std::to_string(play_frame + 3) + " ") != std::string::npos;
    })) << tail(log_text());
    const std::string text = log_text();
    EXPECT_EQ(lines_starting(text, "JORVO_OBJECTIVES "),
              (std::vector<std::string>{"JORVO_OBJECTIVES overlay=open gameplay_unpaused=1",
                                        "JORVO_OBJECTIVES overlay=closed gameplay_unpaused=1",
                                        "JORVO_OBJECTIVES overlay=open gameplay_unpaused=1"}));
    const std::size_t paused = text.find("LEVEL plan frame=" + std::to_string(pause_frame) + " item=");
    const std::size_t closed = text.find("JORVO_OBJECTIVES overlay=closed");
    ASSERT_NE(paused, std::string::npos);
    EXPECT_GT(closed, paused) << "the panel closed before the pause";

    quit();
}

// Escape, the Graphics tab (Page Down three times), the field-of-view slider
// (the tab's last option, seven rows down) moved to 90 with the Right key:
// the player's camera takes 90 for its base lens and the scope keeps its
// magnification (Python's lens for 30 at 90); the reset button below it
// clicked: the
// slider shows 60 again (the screen against golden/gameplay_fov_reset.png),
// graphics.json holds 60 and the lenses are the authored ones.
TEST_F(GameplayPictures, TheFieldOfViewSliderWidensTheLensAndTheResetButtonBringsBackSixty) {
    const std::string model =
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + FOV_MODEL + "' 41F00000 | grep '^90 '");
    ASSERT_EQ(model.substr(0, 12), "90 41F00000 ") << model;
    const float scope_at_90 =
        std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(model.substr(12), nullptr, 16)));
    char scope_text[32];
    std::snprintf(scope_text, sizeof scope_text, "%.9g", static_cast<double>(scope_at_90));
    const std::string widened = " lens=90 scope_lens=" + std::string(scope_text) + " portal_lens=90 ";
    const std::string authored = " lens=60 scope_lens=30 portal_lens=60 ";

    start("event@1:turn=0");
    // Half a second into the level, with the authored lenses; the game takes
    // input (the module build's prompt has closed).
    ASSERT_TRUE(wait_log(600, [&](const std::string& text) {
        const std::size_t at = text.find("LEVEL frame=" + std::to_string(settled_frame) + " ");
        return at != std::string::npos && text.find(authored, at) != std::string::npos && game_takes_input(text);
    })) << tail(log_text());

    // Escape opens the settings; a press the window did not take yet is
    // pressed again.
    xdotool.focus_window();
    bool opened = false;
    for (int press = 0; press < 3 && !opened; ++press) {
        xdotool.run({"key", "Escape"});
        opened = wait_for_region("gameplay_fov_reset.png", QuitGameButton, 30);
    }
    ASSERT_TRUE(opened) << "the settings did not open\n" << tail(log_text());
    ASSERT_TRUE(screen.wait_log(60, opening_tab_shown, "the settings' opening tab"));
    for (int tab = 0; tab < 3; ++tab) {
        ASSERT_TRUE(screen.press("Next", TabShown));
    }
    ASSERT_TRUE(wait_for_region("gameplay_fov_reset.png", GraphicsUnderline, 60)) << "the Graphics tab is not shown\n"
                                                                                  << tail(log_text());
    for (int row = 0; row < 7; ++row) {
        ASSERT_TRUE(screen.press("Down", Moved));
    }
    // Each Right moves the slider a degree, which the next frame's lens
    // shows.
    for (int degrees = 61; degrees <= 90; ++degrees) {
        xdotool.run({"key", "Right"});
        ASSERT_TRUE(screen.wait_line(60, " lens=" + std::to_string(degrees) + " "));
    }
    ASSERT_TRUE(wait_log(120, [&](const std::string& text) { return text.find(widened) != std::string::npos; }))
        << "no LEVEL line with" << widened << "\n"
        << tail(log_text());

    // Down once more brings the reset button, the tab's last row, into
    // view; then it is clicked (again, should the click come before the
    // page scrolled: the reset is the same each time).
    xdotool.run({"key", "Down"});
    const auto reset = [&](const std::string& text) {
        const std::size_t at = text.find(widened);
        return at != std::string::npos && text.find(authored, at) != std::string::npos;
    };
    bool back = false;
    for (int click = 0; click < 3 && !back; ++click) {
        xdotool.click(ResetButton);
        xdotool.run({"mousemove", "0", "0"});
        back = wait_log(30, reset);
    }
    ASSERT_TRUE(back) << "the lenses did not go back to the authored ones\n" << tail(log_text());
    std::vector<Box> skipped = PulsingMarks;
    skipped.push_back(Cube);
    skipped.push_back(WalkedRows);
    expect_screen("gameplay_fov_reset.png", skipped, {ResetButtonInside, ApplyButton}, 120);
    EXPECT_EQ(jorvo_test::command_output("jq '.field_of_view == 60' '" + (app() / "graphics.json").string() + "'"),
              "true\n");

    xdotool.run({"key", "Escape"});
    quit();
}

// The radial weapon menu as a new player finds it: Escape, the QOL tab (Page
// Down once), Weapon Selection (the tab's sixth row) switched to Radial with
// the Right key and Return, the settings closed with their close button; then E (Cycle Weapon) held opens the ring of the
// level's five weapons with ammunition after 12 reads, the mouse waiting at
// the window's centre; the mouse moved over the second slot highlights it
// (the screen against golden/gameplay_radial.png); the release equips it,
// and the world stood still while the ring showed; a short press of E then
// cycles to the next weapon as the game does.
TEST_F(GameplayPictures, TheRadialMenuOpensOnAHeldCycleButtonAndEquipsTheSlotUnderThePointer) {
    // The traces show each change of the buttons the game reads.
    ASSERT_TRUE(
        screen.start(JORVO_LEVEL_PICTURE_PROGRAM, {{"LEVEL_PLAN", "event@1:turn=0"}, {"JORVO_LEVEL_TRACE", "1"}}));
    ASSERT_TRUE(wait_log(600, [](const std::string& text) {
        return text.find("LEVEL frame=" + std::to_string(settled_frame) + " ") != std::string::npos &&
               game_takes_input(text);
    })) << tail(log_text());
    xdotool.focus_window();
    bool opened = false;
    for (int press = 0; press < 3 && !opened; ++press) {
        xdotool.run({"key", "Escape"});
        opened = wait_for_region("gameplay_fov_reset.png", QuitGameButton, 30);
    }
    ASSERT_TRUE(opened) << "the settings did not open\n" << tail(log_text());
    ASSERT_TRUE(screen.wait_log(60, opening_tab_shown, "the settings' opening tab"));
    ASSERT_TRUE(screen.press("Next", TabShown));
    for (int row = 0; row < 6; ++row) {
        ASSERT_TRUE(screen.press("Down", Moved));
    }
    ASSERT_TRUE(screen.press("Right", Moved));
    xdotool.run({"key", "Return"});
    ASSERT_TRUE(wait_log(60,
                         [](const std::string& text) {
                             return text.find("JORVO_QOL_APPLY option=weapon_selection value=1") != std::string::npos;
                         }))
        << "Weapon Selection is not Radial\n"
        << tail(log_text());
    // The settings' close button: their Quit Game button goes.
    bool closed = false;
    for (int click = 0; click < 3 && !closed; ++click) {
        xdotool.click(CloseButton);
        closed = wait_for_region_to_change("gameplay_fov_reset.png", QuitGameButton, 30);
    }
    ASSERT_TRUE(closed) << "the settings did not close\n" << tail(log_text());

    // E held: the ring opens, the mouse at the centre of the window.
    xdotool.run({"keydown", "e"});
    ASSERT_TRUE(wait_log(60, [](const std::string& text) {
        return text.find("JORVO_RADIAL state=open player=0 mode=weapon items=5") != std::string::npos;
    })) << tail(log_text());
    const auto centred = [&] {
        return xdotool.run({"getmouselocation"})
                   .find("x:" + std::to_string(ScreenWidth / 2) + " y:" + std::to_string(ScreenHeight / 2) + " ") !=
               std::string::npos;
    };
    bool at_centre = centred();
    const auto centred_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!at_centre && std::chrono::steady_clock::now() < centred_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        at_centre = centred();
    }
    EXPECT_TRUE(at_centre) << xdotool.run({"getmouselocation"});
    const std::vector<std::string> at_open = lines_starting(log_text(), "LEVEL frame=");
    ASSERT_FALSE(at_open.empty());
    const std::string level_at_open = " " + at_open.back();

    // Over the second slot (weapon 10): the wheel is 90 % of the window,
    // the slot at 72 degrees on the ring of radius 0.42.
    const int slot_x = static_cast<int>(0.05 * ScreenWidth + 0.9 * ScreenWidth * (0.5 + 0.42 * 0.95105652));
    const int slot_y = static_cast<int>(0.05 * ScreenHeight + 0.9 * ScreenHeight * (0.5 - 0.42 * 0.30901699));
    xdotool.run({"mousemove", std::to_string(slot_x - 20), std::to_string(slot_y)});
    xdotool.run({"mousemove", std::to_string(slot_x), std::to_string(slot_y)});
    expect_screen("gameplay_radial.png", AroundTheTitle, {}, 120);

    // The release equips weapon 10; the tick did not run while the ring
    // showed.
    xdotool.run({"keyup", "e"});
    ASSERT_TRUE(wait_log(60, [](const std::string& text) {
        return text.find("JORVO_RADIAL state=selected player=0 mode=weapon item=10") != std::string::npos;
    })) << tail(log_text());
    const std::string text = log_text();
    const std::size_t selected = text.find("JORVO_RADIAL state=selected");
    std::size_t last_level = text.rfind("\nLEVEL frame=", selected);
    ASSERT_NE(last_level, std::string::npos);
    const std::string level_at_release =
        " " + text.substr(last_level + 1, text.find('\n', last_level + 1) - last_level - 1);
    for (const char* key : {"tick", "x", "y", "z", "yaw"}) {
        EXPECT_EQ(field(level_at_open, key), field(level_at_release, key)) << key;
    }
    ASSERT_TRUE(wait_log(60, [](const std::string& text) {
        return text.find(" item=10 ", text.find("JORVO_RADIAL state=selected")) != std::string::npos;
    })) << tail(log_text());

    // A short press cycles to the next weapon, 15.
    ASSERT_TRUE(tap_cycle_button());
    ASSERT_TRUE(wait_log(60, [](const std::string& text) {
        return text.find(" item=15 ", text.find("JORVO_RADIAL state=selected")) != std::string::npos;
    })) << tail(log_text());
    quit();
}

} // namespace
