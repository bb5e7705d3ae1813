// The draw-call debugger on the program with the real renderer, on an X
// server of its own (Vulkan on lavapipe with the validation layer; any
// message fails the test), with "developer_mode" on, driven with xdotool as
// a developer drives it on the demo cartridge: F1 shows the state window
// (where the overlay's settings file keeps it, off the console's sprite),
// in its "Debugger" tab F4 turns the button to "Resume (F4)" and holds the
// picture (the screen, read again and again for ten seconds, stays the same
// picture), F5 and F8 are then refused at once with the debugger's reason;
// a right click on the sprite opens the call popup with the sprite's call
// first, hovering that entry paints the sprite, choosing
// it brings the "Debugger" tab forward with the tree open at the call (the
// screen against golden/inspector_debugger.png, the cube's box, the
// display-list counter and the game's night-vision label skipped: which
// frame was held varies); "Create draw call mod" brings the draw-call
// library forward with the name popup, a name is typed, a material made in
// the material library is chosen for the new preset (the screen against
// golden/inspector_drawcall_library.png, the same boxes skipped); the
// cube is still the held one after all that; F4 again and the frames move.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/picture.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "screen_picture.hpp"
#include "validation_capture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::AllowedOutliers;
using jorvo::test::Box;
using jorvo::test::browse_to_folder;
using jorvo::test::ChildProcess;
using jorvo::test::choose_first_row;
using jorvo::test::compare_pictures;
using jorvo::test::Cube;
using jorvo::test::FocusedOption;
using jorvo::test::game_takes_input;
using jorvo::test::grab_screen;
using jorvo::test::Picture;
using jorvo::test::PictureComparison;
using jorvo::test::Point;
using jorvo::test::point_at;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenPoll;
using jorvo::test::ScreenWidth;
using jorvo::test::Tolerance;
using jorvo::test::wait_for_log;
using jorvo::test::write_difference;
using jorvo_test::TempFolder;

// The launcher's focused option pulses.
constexpr double PulseTolerance = 100.0;
// Where the overlay's settings file (as a developer left it) puts the
// state window: right of the console's sprite. A drag by its title would
// need the overlay to see the pointer between the button's press and
// release, which a slow frame on a loaded machine misses.
constexpr Box Placed{560, 70, 1240, 670};
// The state window over the lower-left corner instead, where the notices
// stand, above the night-vision label.
constexpr Box OverCorner{0, 300, 700, 720};
// The window's "Debugger" tab, from the window's top left.
constexpr Point DebuggerTabAt{212, 36};
// The console's sprite (its pixels 8..40 each way, scaled three times and
// centred), and a point inside it.
constexpr Box Sprite{160 + 3 * 8, 3 * 8, 160 + 3 * 40, 3 * 40};
constexpr Point OnSprite{232, 72};
// The popup opens at the pointer; its first entry a line below.
constexpr Point FirstEntry{OnSprite.x + 40, OnSprite.y + 15};
// The tab's "Pause (F4)" button, which reads "Resume (F4)" while the
// picture is held; its text against the translucent button, whose
// background shows the game behind it.
constexpr Box PauseButtonAt{6, 48, 100, 72};
constexpr int TextTolerance = 96;
constexpr int LabelChanged = 40;
// The shown pair's display-list counter, which counts the lists processed
// before the picture was held.
constexpr Box DisplayListCounter{580, 260, 900, 278};
// The game's night-vision label in the lower-left corner, whose charge
// drains: the program's overlay draws it over the game's frames, held or
// not.
constexpr Box NightVisionLabel{20, 666, 172, 712};
// The cube's part left of the state window, which no window of the
// debugger covers.
constexpr Box CubeBeside{Cube.left, Cube.top, Placed.left, Cube.bottom};
// How many screens, half a second apart, must show the held picture: the
// game goes on finishing several frames a second, any of which would show
// in ten seconds had it reached the screen.
constexpr int HeldScreens = 20;
constexpr std::chrono::milliseconds HeldInterval{500};
// One frame of the turning cube to the next changes thousands of pixels
// of it; a screen of the running game differs from the held one by more
// than this.
constexpr int CubeMoved = 200;
// "Create draw call mod" under the chosen call in the tree.
constexpr Point CreateDrawCallMod{704, 173};
// The name popup's "OK", centred on the screen.
constexpr Point NamePopupOK{547, 372};
// The material library's title bar arrow (above the dragged state window)
// and, opened, its "New preset".
constexpr Point MaterialArrow{850, 65};
constexpr Point MaterialNewPreset{887, 273};
// The draw-call library, opened below the material library's title: its
// list's first row, its "Material preset" combo and the combo's second
// entry (after "Clear").
constexpr Point FirstPresetRow{900, 123};
constexpr Point MaterialCombo{1000, 489};
constexpr Point SecondEntry{1000, 535};
// What each click shows, away from the hover of what was clicked: the
// Debugger tab's pause button; the name popup's title (shown, then gone)
// and its name field; the material library's "New preset" (unfolded, then
// folded); the chosen preset's "Texture hashes" row; the material combo's
// open list and the combo's own value.
constexpr Box NamePopupTitle{530, 316, 750, 330};
constexpr Box NameField{536, 341, 744, 358};
constexpr Box MaterialLibraryShown{850, 266, 925, 281};
constexpr Box PresetShown{845, 342, 1255, 360};
constexpr Box MaterialList{850, 505, 1120, 540};
constexpr Box MaterialValue{850, 481, 1100, 497};
// The popup on the sprite opens at the pointer; its first entry.
constexpr Box PopupEntry{FirstEntry.x - 30, FirstEntry.y - 5, FirstEntry.x + 30, FirstEntry.y + 5};
// More pixels than a text cursor's blink: something was drawn or taken
// away there.
constexpr int Shown = 20;
const char* const Refusal = "Exit renderer debugger/script execution before using game save states";

// Pixels that differ between two screens inside a box, in some channel by
// more than `tolerance`.
int changed(const Picture& a, const Picture& b, const Box& box, int tolerance = 0) {
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const std::array<int, 3> p = a.rgb(x, y);
            const std::array<int, 3> q = b.rgb(x, y);
            bool off = false;
            for (int c = 0; c < 3; ++c) {
                off = off || (std::abs(p[c] - q[c]) > tolerance);
            }
            count += off ? 1 : 0;
        }
    }
    return count;
}

class InspectorDebugger : public ::testing::Test {
protected:
    void SetUp() override {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        xdotool.run({"mousemove", "0", "0"});
        fs::create_directories(app());
        jorvo::test::seed_prepared_module(app());
        fs::create_directories(roms());
        fs::copy_file(DEMO_ROM_PATH, roms() / "demo.z64");
        jorvo_test::write_text(app() / "graphics.json",
                               R"({"developer_mode": true, "res_option": "Original", "ar_option": "Original",)"
                               R"( "msaa_option": "None", "hr_option": "Original", "rr_option": "Original",)"
                               R"( "hpfb_option": "Auto"})");
        place_window(Placed);
    }

    // The overlay's settings file puts the state window at `box`.
    void place_window(const Box& box) {
        fs::create_directories(app() / "renderer");
        jorvo_test::write_text(app() / "renderer" / "xelu-imgui.ini",
                               "[Window][Game editor]\nPos=" + std::to_string(box.left) + "," +
                                   std::to_string(box.top) + "\nSize=" + std::to_string(box.right - box.left) + "," +
                                   std::to_string(box.bottom - box.top) + "\nCollapsed=0\n");
    }

    fs::path app() const { return folder.path() / "app"; }
    fs::path roms() const { return folder.path() / "roms"; }

    std::optional<Picture> screen(const std::string& name) {
        return grab_screen(x, ScreenWidth, ScreenHeight, fs::path(INSPECTOR_OUTPUT_DIR) / name);
    }

    // The screen, not kept.
    std::optional<Picture> peek() {
        Picture shot = jorvo_test::grab_picture(x, 0, 0, ScreenWidth, ScreenHeight);
        if (!shot.whole()) {
            return std::nullopt;
        }
        return shot;
    }

    // Screens until `done` holds for one, or `seconds` pass; that one. The
    // last screen read is kept as `name` in the build folder.
    std::optional<Picture> screen_until(const std::string& name, int seconds,
                                        const std::function<bool(const Picture&)>& done) {
        std::optional<Picture> shot;
        bool found = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            std::optional<Picture> next = peek();
            if (next.has_value()) {
                shot = std::move(next);
                found = done(*shot);
                if (found) {
                    break;
                }
            }
            std::this_thread::sleep_for(ScreenPoll);
        } while (program->running() && std::chrono::steady_clock::now() < deadline);
        if (shot.has_value()) {
            jorvo_test::write_png(fs::path(INSPECTOR_OUTPUT_DIR) / name, *shot);
        }
        return found ? shot : std::nullopt;
    }

    // Screens until more than `Shown` pixels in `box` differ from `before`,
    // or `seconds` pass; that one.
    std::optional<Picture> until_changed(const Picture& before, const Box& box, const std::string& name,
                                         int seconds = 60) {
        return screen_until(name, seconds,
                            [&](const Picture& shot) { return changed(shot, before, box, int(Tolerance)) > Shown; });
    }

    // A person's click on an item of the overlay: the pointer there until
    // the item lights up, the left button pressed and released.
    std::optional<Picture> click(Point at, const Box& shows, const std::string& name) {
        const std::optional<Picture> lit = point_at(*program, x, xdotool, at, fs::path(INSPECTOR_OUTPUT_DIR) / name);
        EXPECT_TRUE(lit.has_value()) << "nothing lit up under the pointer at " << at.x << ", " << at.y << "; see "
                                     << name;
        if (!lit.has_value()) {
            return std::nullopt;
        }
        return press_button(at, *lit, shows, name, "1");
    }

    // The pointer's `button` pressed and released at `at`; the pointer
    // stays until the click shows in `shows` (differs from `before`): the
    // overlay reads it once per frame, and a frame that comes late on a
    // loaded machine must still find it over what was clicked. The screen
    // that shows it (kept as `name`).
    std::optional<Picture> press_button(Point at, const Picture& before, const Box& shows, const std::string& name,
                                        const char* button) {
        xdotool.run({"click", button});
        std::optional<Picture> after = until_changed(before, shows, name);
        EXPECT_TRUE(after.has_value()) << "the click at " << at.x << ", " << at.y << " showed nothing; see " << name;
        return after;
    }

    // Reads the screen until it matches golden/`name` outside `skipped`, or
    // `seconds` pass; the last screen and its difference picture are kept in
    // the build folder, and the comparison checked.
    void expect_golden(const std::string& name, const std::vector<Box>& skipped, int seconds) {
        SCOPED_TRACE(name);
        // The pointer off the windows, so that nothing shows it hovered
        // (until the overlay's next frame a screen may: it is read again).
        xdotool.run({"mousemove", "0", "0"});
        const fs::path png = fs::path(INSPECTOR_OUTPUT_DIR) / name;
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(INSPECTOR_GOLDEN) / name);
        EXPECT_TRUE(golden.has_value()) << "no golden picture";
        std::optional<Picture> shot;
        std::optional<PictureComparison> comparison;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            std::optional<Picture> next = peek();
            if (next.has_value() && golden.has_value()) {
                shot = std::move(next);
                comparison = compare_pictures(*shot, *golden, Tolerance, skipped);
                if (comparison->outliers <= AllowedOutliers) {
                    break;
                }
            }
            std::this_thread::sleep_for(ScreenPoll);
        } while (golden.has_value() && program->running() && std::chrono::steady_clock::now() < deadline);
        if (shot.has_value() && comparison.has_value()) {
            jorvo_test::write_png(png, *shot);
            write_difference(*comparison, fs::path(INSPECTOR_OUTPUT_DIR) / ("difference_" + name));
        }
        if (golden.has_value()) {
            ASSERT_TRUE(comparison.has_value());
            EXPECT_LE(comparison->outliers, AllowedOutliers) << comparison->summary() << "\nsee " << png;
        }
    }

    // The program on the demo cartridge, started from its launcher's
    // browser; F1 shows the state window where the settings file put it
    // (`window`), and in its "Debugger" tab F4 holds the picture: the log's
    // last word on the picture is "held".
    void start_and_hold(const Box& window) {
        const Box pause_button{window.left + PauseButtonAt.left, window.top + PauseButtonAt.top,
                               window.left + PauseButtonAt.right, window.top + PauseButtonAt.bottom};
        program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM},
                        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                           {"JORVO_DEBUG_LOG", log.string()},
                                                           {"APP_FOLDER_PATH", app().string()},
                                                           {"SDL_AUDIODRIVER", "dummy"},
                                                           {"SDL_VIDEODRIVER", "x11"}},
                        console);
        ASSERT_TRUE(program->started());
        ASSERT_FALSE(xdotool.find_window().empty()) << "no program window";
        xdotool.focus_window();

        // The launcher (still but for its focused option, which pulses) takes
        // the demo cartridge from its browser and starts it.
        const std::optional<Picture> launcher = jorvo_test::read_png(fs::path(INSPECTOR_GOLDEN) / "launcher_page.png");
        ASSERT_TRUE(launcher.has_value());
        ASSERT_TRUE(
            screen_until(
                "debugger_launcher.png", 180,
                [&](const Picture& shot) {
                    return compare_pictures(shot, *launcher, Tolerance, {}, {FocusedOption}, PulseTolerance).outliers <=
                           AllowedOutliers;
                })
                .has_value())
            << "no launcher";
        ASSERT_TRUE(browse_to_folder(*program, log, xdotool, roms()));
        ASSERT_TRUE(choose_first_row(*program, log, xdotool));
        // The game runs and takes input (the module build's prompt has closed).
        const bool running = wait_for_log(*program, log, 600, [](const std::string& text) {
            return text.find("JORVO_PERF vi_hz=") != std::string::npos && game_takes_input(text);
        });
        ASSERT_TRUE(running) << read_file(log);
        xdotool.run({"mousemove", "0", "0"});
        const std::optional<Picture> game = screen("debugger_game.png");
        ASSERT_TRUE(game.has_value());

        // F1: the state window where the settings file put it (seen beside
        // the turning cube).
        const Box beside = window.right > Cube.right
                               ? Box{std::max(Cube.right, window.left), window.top, window.right, window.bottom}
                               : Box{window.left, window.top, std::min(Cube.left, window.right), window.bottom};
        xdotool.run({"key", "F1"});
        ASSERT_TRUE(screen_until("debugger_window.png", 60,
                                 [&](const Picture& shot) { return changed(shot, *game, beside) > 20000; })
                        .has_value())
            << "the state window did not show";

        // The "Debugger" tab, whose F4 holds the picture: three screens in a
        // row are then equal.
        ASSERT_TRUE(
            click(Point{window.left + DebuggerTabAt.x, window.top + DebuggerTabAt.y}, pause_button, "debugger_tab.png")
                .has_value());
        xdotool.run({"mousemove", "0", "0"});
        // F4 held the picture once the button reads "Resume (F4)": its text
        // differs from the running tab's. The overlay takes a press shorter
        // than its frame in the frame after it, once.
        const std::optional<Picture> tab = screen("debugger_running.png");
        ASSERT_TRUE(tab.has_value());
        press("F4");
        const bool paused = screen_until("debugger_resume.png", 60, [&](const Picture& shot) {
                                return changed(shot, *tab, pause_button, TextTolerance) > LabelChanged;
                            }).has_value();
        ASSERT_TRUE(paused) << "the button never read \"Resume (F4)\" after F4";
        // The game goes on, but none of its new frames reaches the screen:
        // the log says when every frame the game finished before F4 has been
        // presented.
        const bool held_said = wait_for_log(*program, log, 120, [](const std::string& text) {
            constexpr std::string_view held = "XELU_DEBUGGER picture=held";
            const size_t last = text.rfind("XELU_DEBUGGER picture=");
            return last != std::string::npos && text.compare(last, held.size(), held) == 0;
        });
        ASSERT_TRUE(held_said) << "the log never said the picture was held\n" << read_file(log);
    }

    // SIGTERM ends the program cleanly, the validation layer silent.
    void quit() {
        program->signal(SIGTERM);
        const auto outcome = program->wait(120);
        const std::string final_log = read_file(log);
        ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << final_log;
        EXPECT_EQ(outcome.status, 0) << final_log;
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // The overlay reads which keys are down once a frame: a press is held a
    // moment, shorter than the key's repeat delay.
    void press(const std::string& key) { xdotool.run({"keydown", key, "sleep", "0.15", "keyup", key}); }

    // Two screens show the same picture: outside the night-vision label
    // each channel of each pixel within `Tolerance`, none further off.
    static PictureComparison held_against(const Picture& shot, const Picture& held) {
        return compare_pictures(shot, held, Tolerance, {NightVisionLabel});
    }

    jorvo_test::XServer x{ScreenWidth, ScreenHeight};
    TempFolder folder;
    fs::path log = folder.path() / "program.log";
    fs::path console = folder.path() / "console.txt";
    jorvo::test::Xdotool xdotool{x, folder.path() / "xdotool.txt"};
    std::optional<ChildProcess> program;
};

TEST_F(InspectorDebugger, PauseRefusedSavePickAndTheCallsTree) {
    ASSERT_NO_FATAL_FAILURE(start_and_hold(Placed));
    // The held picture: once two screens in a row show the same picture,
    // every screen after them for ten seconds shows that picture as a whole.
    std::optional<Picture> held = screen_until("debugger_paused.png", 30, [&](const Picture& shot) {
        std::this_thread::sleep_for(HeldInterval);
        const std::optional<Picture> next = peek();
        return next.has_value() && (held_against(*next, shot).outliers == 0);
    });
    ASSERT_TRUE(held.has_value()) << "no two screens in a row showed the same picture after F4";
    // The screens are read on the clock, however long each read takes.
    const auto held_from = std::chrono::steady_clock::now();
    for (int i = 1; i <= HeldScreens; ++i) {
        std::this_thread::sleep_until(held_from + i * HeldInterval);
        const std::optional<Picture> again = peek();
        ASSERT_TRUE(again.has_value());
        const PictureComparison comparison = held_against(*again, *held);
        if (comparison.outliers != 0 || i == HeldScreens) {
            jorvo_test::write_png(fs::path(INSPECTOR_OUTPUT_DIR) / "debugger_paused_next.png", *again);
        }
        if (comparison.outliers != 0) {
            write_difference(comparison, fs::path(INSPECTOR_OUTPUT_DIR) / "difference_debugger_paused.png");
        }
        ASSERT_EQ(comparison.outliers, 0u)
            << "screen " << i << " of the held picture changed: " << comparison.summary();
    }

    // F5 and F8 while the picture is held: each is refused at once with the
    // debugger's reason, before the game's threads are gathered (the
    // operation's timing line spends nothing on the gathering, and less than
    // a second from the request to the answer). Each key is held until the
    // log answers (the game reads it once a frame).
    const auto answer = [&](const char* key, const char* action) {
        const std::string prefix = std::string("JORVO_STATE failed=") + action + " reason=";
        const auto asked = std::chrono::steady_clock::now();
        xdotool.run({"keydown", key});
        const bool answered = wait_for_log(*program, log, 120, [&](const std::string& text) {
            return text.find(prefix) != std::string::npos || text.find("JORVO_STATE saved=") != std::string::npos ||
                   text.find("JORVO_STATE restored=") != std::string::npos;
        });
        xdotool.run({"keyup", key});
        const std::string text = read_file(log);
        EXPECT_TRUE(answered) << text;
        const size_t failed = text.find(prefix);
        if (failed == std::string::npos) {
            ADD_FAILURE() << key << " was not refused:\n" << text;
            return std::string();
        }
        std::printf("%s answered after %lld ms\n", key,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                            .count()));
        const std::string reason =
            text.substr(failed + prefix.size(), text.find('\n', failed) - failed - prefix.size());
        // The operation's timing line comes just before its failure line.
        const std::string timing = std::string("JORVO_STATE timing action=") + action + " succeeded=0 total_ms=";
        const size_t timed = text.rfind(timing, failed);
        if (timed == std::string::npos) {
            ADD_FAILURE() << key << " has no timing line:\n" << text;
            return reason;
        }
        const std::string line = text.substr(timed, text.find('\n', timed) - timed);
        EXPECT_NE(line.find(" rendezvous_ms=0.0 "), std::string::npos) << line;
        EXPECT_LT(std::stod(line.substr(timing.size())), 1000.0) << line;
        return reason;
    };
    EXPECT_EQ(answer("F5", "save"), Refusal);
    EXPECT_EQ(answer("F8", "restore"), Refusal);
    EXPECT_EQ(read_file(log).find("JORVO_STATE saved="), std::string::npos);

    // A right click on the sprite (the popup opens at the pointer; the
    // game's picture lights nothing up under it, and the overlay takes the
    // press where its event says), the pointer on the popup's first entry:
    // the sprite painted in the hover colour.
    xdotool.run({"mousemove", "--sync", std::to_string(OnSprite.x), std::to_string(OnSprite.y)});
    const std::optional<Picture> onSprite = peek();
    ASSERT_TRUE(onSprite.has_value()) << "no screen of 1280 x 720 was read";
    ASSERT_TRUE(press_button(OnSprite, *onSprite, PopupEntry, "debugger_popup.png", "3").has_value());
    xdotool.run({"mousemove", "--sync", std::to_string(FirstEntry.x), std::to_string(FirstEntry.y)});
    const std::optional<Picture> hovered = screen_until("debugger_hovered.png", 30, [&](const Picture& shot) {
        const Box below{Sprite.left, FirstEntry.y + 20, Sprite.right, Sprite.bottom};
        return changed(shot, *held, below) > (below.right - below.left) * (below.bottom - below.top) / 2;
    });
    ASSERT_TRUE(hovered.has_value()) << "the sprite was not painted under the hovered entry";

    // The entry chosen (the pointer stays until the popup has closed): the
    // "Debugger" tab with the tree open at the call.
    xdotool.run({"click", "1"});
    ASSERT_TRUE(until_changed(*hovered, PopupEntry, "debugger_chosen.png").has_value()) << "the popup stayed open";
    expect_golden("inspector_debugger.png", {Cube, DisplayListCounter, NightVisionLabel}, 30);

    // "Create draw call mod": the draw-call library comes forward with the
    // name popup; a name typed and "OK". A material made in the material
    // library, which is then folded again, chosen as the preset's material.
    // Each name is typed once its popup shows, and "OK" clicked once the
    // name shows in the field.
    const auto name_preset = [&](const std::string& name, const std::string& shown) {
        const std::optional<Picture> prompted = peek();
        ASSERT_TRUE(prompted.has_value());
        xdotool.run({"type", "--delay", "50", name});
        ASSERT_TRUE(until_changed(*prompted, NameField, "drawcall_typed.png").has_value())
            << "\"" << name << "\" did not show in the name field";
        ASSERT_TRUE(click(NamePopupOK, NamePopupTitle, shown).has_value());
    };
    ASSERT_TRUE(click(CreateDrawCallMod, NamePopupTitle, "drawcall_prompted.png").has_value());
    ASSERT_NO_FATAL_FAILURE(name_preset("cube", "drawcall_named.png"));
    ASSERT_TRUE(click(MaterialArrow, MaterialLibraryShown, "drawcall_materials.png").has_value());
    ASSERT_TRUE(click(MaterialNewPreset, NamePopupTitle, "drawcall_material_prompted.png").has_value());
    ASSERT_NO_FATAL_FAILURE(name_preset("matte", "drawcall_material.png"));
    ASSERT_TRUE(click(MaterialArrow, MaterialLibraryShown, "drawcall_folded.png").has_value());
    ASSERT_TRUE(click(FirstPresetRow, PresetShown, "drawcall_selected.png").has_value());
    ASSERT_TRUE(click(MaterialCombo, MaterialList, "drawcall_combo.png").has_value());
    ASSERT_TRUE(click(SecondEntry, MaterialValue, "drawcall_chosen.png").has_value());
    expect_golden("inspector_drawcall_library.png", {Cube, DisplayListCounter, NightVisionLabel}, 30);

    // Through all of that the cube is the held one; F4 again and the frames
    // move.
    xdotool.run({"mousemove", "0", "0"});
    const std::optional<Picture> before = screen("debugger_before_resume.png");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(changed(*before, *held, CubeBeside, int(Tolerance)), 0) << "a game frame reached the held screen";
    press("F4");
    const bool moving = screen_until("debugger_resumed.png", 60, [&](const Picture& shot) {
                            return changed(shot, *held, CubeBeside, int(Tolerance)) > CubeMoved;
                        }).has_value();
    EXPECT_TRUE(moving) << "the cube stayed the held one after F4";

    ASSERT_NO_FATAL_FAILURE(quit());
}

// The refusal as the developer reads it with the state window over the
// lower-left corner: F5 while the picture is held is refused, and the
// notice saying why is drawn over the window, whole, clear of the
// night-vision label's place under it. What changes on the held screen is
// one box, inside the window and above the label, and the box matches
// golden/inspector_refusal_notice.png as a whole (the window under the
// notice's translucent background is the held window). A press is answered
// again if a slow screen read missed the notice's four seconds.
TEST_F(InspectorDebugger, TheRefusalNoticeShowsWholeOverTheStateWindow) {
    place_window(OverCorner);
    ASSERT_NO_FATAL_FAILURE(start_and_hold(OverCorner));
    xdotool.run({"mousemove", "0", "0"});
    const std::optional<Picture> before = screen_until("notice_before.png", 30, [&](const Picture& shot) {
        std::this_thread::sleep_for(HeldInterval);
        const std::optional<Picture> next = peek();
        return next.has_value() && held_against(*next, shot).outliers == 0;
    });
    ASSERT_TRUE(before.has_value()) << "no two screens in a row showed the same picture after F4";

    const Box screen_box{0, 0, ScreenWidth, ScreenHeight};
    const std::string refused = "JORVO_STATE failed=save reason=";
    const auto refusals = [&] {
        const std::string text = read_file(log);
        std::size_t count = 0;
        for (std::size_t at = text.find(refused); at != std::string::npos; at = text.find(refused, at + 1)) {
            ++count;
        }
        return count;
    };
    std::optional<Picture> shown;
    for (int attempt = 0; attempt < 5 && !shown.has_value(); ++attempt) {
        const std::size_t earlier = refusals();
        xdotool.run({"keydown", "F5"});
        const bool answered =
            wait_for_log(*program, log, 120, [&](const std::string&) { return refusals() > earlier; });
        xdotool.run({"keyup", "F5"});
        ASSERT_TRUE(answered) << "F5 was not refused\n" << read_file(log);
        shown = screen_until("notice_shown.png", 4, [&](const Picture& shot) {
            return changed(shot, *before, screen_box, int(Tolerance)) > Shown;
        });
    }
    ASSERT_TRUE(shown.has_value()) << "no notice on the screen after five refusals";

    int left = ScreenWidth;
    int top = ScreenHeight;
    int right = 0;
    int bottom = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x_ = 0; x_ < ScreenWidth; ++x_) {
            if (changed(*shown, *before, Box{x_, y, x_ + 1, y + 1}, int(Tolerance)) != 0) {
                left = std::min(left, x_);
                top = std::min(top, y);
                right = std::max(right, x_ + 1);
                bottom = std::max(bottom, y + 1);
            }
        }
    }
    EXPECT_TRUE(left >= OverCorner.left && right <= OverCorner.right && top >= OverCorner.top &&
                bottom <= OverCorner.bottom)
        << "the change " << left << "," << top << " to " << right << "," << bottom << " is not all over the window";
    EXPECT_LE(bottom, NightVisionLabel.top) << "the notice reaches into the night-vision label's place";
    const Picture box = jorvo_test::crop(*shown, left, top, right, bottom);
    const fs::path box_png = fs::path(INSPECTOR_OUTPUT_DIR) / "inspector_refusal_notice.png";
    jorvo_test::write_png(box_png, box);
    const std::optional<Picture> golden =
        jorvo_test::read_png(fs::path(INSPECTOR_GOLDEN) / "inspector_refusal_notice.png");
    ASSERT_TRUE(golden.has_value()) << "no golden picture; the notice is " << box_png;
    ASSERT_EQ(golden->width, box.width) << "see " << box_png;
    ASSERT_EQ(golden->height, box.height) << "see " << box_png;
    const PictureComparison comparison = compare_pictures(box, *golden, Tolerance, {});
    EXPECT_LE(comparison.outliers, AllowedOutliers) << comparison.summary() << "\nsee " << box_png;
    ASSERT_NO_FATAL_FAILURE(quit());
}

} // namespace
