// What a new player meets first, on the program with the real renderer on an
// X server of its own (Vulkan on lavapipe with the validation layer), an
// empty application folder and no ROM, driven with xdotool's keyboard and
// mouse as a player drives it:
//   - the quit prompt opens with the focus on "Cancel": Enter there, Escape
//     with the focus on either button or on none close it and the launcher
//     is back; Enter with the focus moved to "Quit" ends the program;
//   - in the file browser's path field, clicked with the mouse after the
//     keyboard was used, Ctrl+A and ten typed characters, then Backspace
//     pressed sixty times, leave the browser open and the field empty: the
//     ROM's folder typed next and Enter list it, and Enter on its first row
//     stores the demo cartridge;
//   - the settings, opened from the launcher with the keyboard, close with
//     Escape and give the focus back to "Settings"; the first arrow after
//     the pointer rested on an option moves on from that option; the quit
//     prompt hides the launcher under it;
//   - a second program on the same application folder ends with its
//     message and leaves the folder as it was, and a killed program's
//     folder serves the next program at once;
//   - the launcher and the settings at 1280 x 800, 800 x 600 and 1280 x 360
//     against their golden pictures.
// Whether the launcher, the browser or the prompt shows is read from the
// screen in a box that each covers, against launcher_page.png; which
// launcher option has the focus, from the focus colour of its title.
#include <array>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"
#include "screen_picture.hpp"
#include "validation_capture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::Box;
using jorvo::test::ChildProcess;
using jorvo::test::PathField;
using jorvo::test::Picture;
using jorvo::test::Point;
using jorvo::test::read_file;
using jorvo::test::ScreenHeight;
using jorvo::test::ScreenWidth;
using jorvo_test::TempFolder;

constexpr Point QuitGameOption{639, 507};
// The launcher's title, which another page covers, and the quit prompt's
// text, where the launcher shows no more than its background.
constexpr Box Title{350, 150, 930, 205};
constexpr Box PromptText{423, 325, 560, 342};
// The prompt's two buttons, whose focus ring shows where the focus is.
constexpr Box QuitButton{423, 369, 547, 416};
constexpr Box CancelButton{733, 369, 857, 416};
// Inside the prompt between its two buttons, below the rule over them,
// where the launcher has the title of "Controls" under it.
constexpr Box PromptBackground{560, 356, 720, 412};
// The launcher's options top to bottom, by the middle of their row.
constexpr std::array<std::pair<const char*, int>, 5> LauncherOptions{
    {{"Load ROM", 305}, {"Controls", 355}, {"Settings", 406}, {"Mods", 456}, {"Quit Game", 507}}};
constexpr Box LauncherOptionRows{328, 283, 952, 529};

class NewUserWindow : public ::testing::Test {
protected:
    void SetUp() override {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        xdotool.run({"mousemove", "0", "0"});
        fs::create_directories(app());
        fs::create_directories(roms());
        fs::copy_file(DEMO_ROM_PATH, roms() / "demo.z64");
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(NEW_USER_GOLDEN) / "launcher_page.png");
        ASSERT_TRUE(golden.has_value());
        launcher = *golden;
        start_program();
    }

    // The program on the test's application folder, up to its launcher.
    void start_program() {
        program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM}, environment(log),
                        folder.path() / "console.txt");
        ASSERT_TRUE(program->started());
        xdotool.focus_window();
        ASSERT_TRUE(launcher_shown(true, 180)) << "no launcher\n" << read_file(log);
    }
    // A program's environment: the test's display and application folder,
    // the debug log at `debug_log` (empty: the program's own, in the folder).
    std::map<std::string, std::string> environment(const fs::path& debug_log) const {
        return {{"DISPLAY", x.display()},
                {"JORVO_DEBUG_LOG", debug_log.string()},
                {"APP_FOLDER_PATH", app().string()},
                {"SDL_AUDIODRIVER", "dummy"},
                {"SDL_VIDEODRIVER", "x11"}};
    }

    void TearDown() override {
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    fs::path app() const { return folder.path() / "app"; }
    fs::path roms() const { return folder.path() / "roms"; }

    // Whether the box shows as on launcher_page.png, read until that is
    // as `as_launcher` asks or `seconds` pass. The box is as on the launcher
    // when at most a few channels are off, covered when many are.
    bool box_shown(const Box& box, bool as_launcher, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (program->running()) {
            const Picture screen =
                jorvo_test::grab_picture(x, box.left, box.top, box.right - box.left, box.bottom - box.top);
            if (screen.whole()) {
                int off = 0;
                for (int y = box.top; y < box.bottom; ++y) {
                    for (int x_at = box.left; x_at < box.right; ++x_at) {
                        const std::array<int, 3> seen = screen.rgb(x_at - box.left, y - box.top);
                        const std::array<int, 3> want = launcher.rgb(x_at, y);
                        for (int c = 0; c < 3; ++c) {
                            off += std::abs(seen[c] - want[c]) > 48 ? 1 : 0;
                        }
                    }
                }
                if (as_launcher ? off < 10 : off > 100) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    bool launcher_shown(bool shown, int seconds) { return box_shown(Title, shown, seconds); }

    Picture grab(const Box& box) const {
        return jorvo_test::grab_picture(x, box.left, box.top, box.right - box.left, box.bottom - box.top);
    }
    // Presses the key, then reads the box until it no longer shows what it
    // showed before the press (the key has been handled: the UI handles a
    // frame's keys together, and the focus moves at the frame's end).
    bool key_changing(const std::string& key, const Box& box, int seconds) {
        const Picture before = grab(box);
        keys({key});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (program->running() && std::chrono::steady_clock::now() < deadline) {
            const Picture now = grab(box);
            if (now.whole() && now.pixels != before.pixels) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool prompt_shown(bool shown, int seconds) { return box_shown(PromptText, !shown, seconds); }

    // The launcher option whose title shows in the focus colour, "" when
    // none does. The focus pulses between orange and a light orange
    // (255, 215, 148) every 750 ms: a title counts at every point of the
    // pulse when its red is high and well above its blue, where the other
    // titles are grey. A grab that fails is taken again: "" means no focus.
    std::string focused_option() {
        Picture screen = grab(LauncherOptionRows);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!screen.whole() && program->running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            screen = grab(LauncherOptionRows);
        }
        if (!screen.whole()) {
            return "(no picture of the options)";
        }
        for (const auto& [name, middle] : LauncherOptions) {
            int orange = 0;
            for (int y = middle - 20; y < middle + 20; ++y) {
                for (int x_at = LauncherOptionRows.left; x_at < LauncherOptionRows.right; ++x_at) {
                    const std::array<int, 3> c = screen.rgb(x_at - LauncherOptionRows.left, y - LauncherOptionRows.top);
                    orange += c[0] >= 200 && c[0] - c[2] >= 90 ? 1 : 0;
                }
            }
            if (orange > 50) {
                return name;
            }
        }
        return "";
    }
    // Reads the launcher until some option has the focus; that option.
    std::string wait_for_focused_option(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string focused;
        while (focused.empty() && program->running() && std::chrono::steady_clock::now() < deadline) {
            focused = focused_option();
            if (focused.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return focused;
    }
    // Reads the launcher until `option` has the focus, or `seconds` pass;
    // the option last read. A frame on the way may show another one.
    std::string wait_for_option(const std::string& option, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string focused = focused_option();
        while (focused != option && program->running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            focused = focused_option();
        }
        return focused;
    }

    // Presses keys one after another, each a fresh press and release.
    void keys(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            xdotool.run({"key", "--clearmodifiers", name});
        }
    }

    // Every file under the application folder with its bytes.
    std::map<std::string, std::string> folder_files() const {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(app())) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), app()).string()] = read_file(entry.path());
            }
        }
        return files;
    }

    jorvo_test::XServer x{ScreenWidth, ScreenHeight};
    TempFolder folder;
    fs::path log = folder.path() / "program.log";
    jorvo::test::Xdotool xdotool{x, folder.path() / "xdotool.txt"};
    Picture launcher;
    std::optional<ChildProcess> program;
};

// The quit prompt, opened by a click on "Quit Game" (so with the mouse the
// active input and no button focused); a key then makes the keyboard the
// active input, which puts the focus on "Cancel".
TEST_F(NewUserWindow, TheQuitPromptAnswersWithTheFocusedButton) {
    enum class Focus {
        None,
        Cancel,
        Quit
    };
    // Moves the focus as asked: a key makes the keyboard the active input,
    // which focuses "Cancel"; Left goes on to "Quit".
    // The pointer goes away first: xdotool waits for a move to the point
    // it is already at.
    const auto open_prompt = [&] {
        xdotool.run({"mousemove", "--sync", "0", "0"});
        xdotool.click(QuitGameOption);
    };
    const auto focus = [&](Focus where) {
        if (where != Focus::None) {
            ASSERT_TRUE(key_changing("Down", CancelButton, 60)) << "Cancel not focused\n" << read_file(log);
        }
        if (where == Focus::Quit) {
            ASSERT_TRUE(key_changing("Left", QuitButton, 60)) << "Quit not focused\n" << read_file(log);
        }
    };
    const struct {
        const char* label;
        Focus focus;
        const char* key;
    } cancels[] = {
        {"Enter with the focus on Cancel", Focus::Cancel, "Return"},
        {"Escape with the focus on Cancel", Focus::Cancel, "Escape"},
        {"Escape with the focus on Quit", Focus::Quit, "Escape"},
        {"Escape with nothing focused", Focus::None, "Escape"},
    };
    for (const auto& answer : cancels) {
        SCOPED_TRACE(answer.label);
        open_prompt();
        ASSERT_TRUE(prompt_shown(true, 60)) << "no prompt\n" << read_file(log);
        focus(answer.focus);
        keys({answer.key});
        ASSERT_TRUE(prompt_shown(false, 60)) << "the prompt stayed or the program ended\n" << read_file(log);
        ASSERT_TRUE(program->running());
    }

    SCOPED_TRACE("Enter with the focus on Quit");
    open_prompt();
    ASSERT_TRUE(prompt_shown(true, 60)) << "no prompt\n" << read_file(log);
    focus(Focus::Quit);
    keys({"Return"});
    const auto outcome = program->wait(120);
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << "status " << outcome.status << "\n" << read_file(log);
}

TEST_F(NewUserWindow, BackspaceEmptiesThePathFieldAndEnterGoesToTheTypedFolder) {
    keys({"Down"});
    // Once the browser has its first listing, which fills the path field,
    // what is typed there stays.
    ASSERT_TRUE(jorvo::test::open_browser(*program, log, xdotool));
    ASSERT_TRUE(launcher_shown(false, 60)) << "no browser\n" << read_file(log);
    // The click comes after the keyboard was used: it makes the mouse the
    // active input and must leave the focus in the field.
    xdotool.click(PathField);
    xdotool.run({"key", "--clearmodifiers", "ctrl+a"});
    xdotool.run({"type", "--delay", "20", "0123456789"});
    xdotool.run({"key", "--delay", "20", "--repeat", "60", "BackSpace"});
    xdotool.run({"type", "--delay", "20", roms().string()});
    keys({"Return"});
    ASSERT_TRUE(jorvo::test::folder_listed(*program, log, roms()));
    // The listing's first row has the focus (the browser logs the listing
    // in the frame that focuses it); Enter chooses it, which stores the
    // cartridge in the application folder.
    keys({"Return"});
    const fs::path stored = app() / "jorvo.n64.us.1.0.z64";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(stored) && program->running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(stored)) << "the cartridge was not stored\n" << read_file(log);
    EXPECT_EQ(read_file(stored), read_file(roms() / "demo.z64"));
    program->signal(SIGTERM);
    const auto outcome = program->wait(300);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << read_file(log);
}

// Settings opened from the launcher with the keyboard close with Escape, as
// every other modal does, and the launcher gives the focus back to the
// option that opened them.
TEST_F(NewUserWindow, EscapeClosesTheSettingsAndTheFocusReturnsToTheirOption) {
    // The first Down makes the keyboard the active input and moves the
    // focus on from "Load ROM", which the launcher focuses when it shows:
    // on a slow machine a frame shows "Load ROM" focused first. Each press
    // is made once the one before has shown its option.
    keys({"Down"});
    ASSERT_EQ(wait_for_option("Controls", 60), "Controls") << read_file(log);
    keys({"Down"});
    ASSERT_EQ(wait_for_option("Settings", 60), "Settings") << read_file(log);
    keys({"Return"});
    ASSERT_TRUE(launcher_shown(false, 60)) << "the settings did not open\n" << read_file(log);
    keys({"Escape"});
    ASSERT_TRUE(launcher_shown(true, 60)) << "Escape left the settings open\n" << read_file(log);
    EXPECT_EQ(wait_for_focused_option(60), "Settings");

    // Opened with a click, so with nothing focused, they close with Escape
    // too.
    xdotool.run({"mousemove", "--sync", "0", "0"});
    xdotool.click({639, 406});
    ASSERT_TRUE(launcher_shown(false, 60)) << "the click did not open the settings\n" << read_file(log);
    keys({"Escape"});
    EXPECT_TRUE(launcher_shown(true, 60)) << "Escape left the settings open\n" << read_file(log);
}

// With the pointer resting on an option, the first arrow key moves the focus
// on from that option, not merely onto it.
TEST_F(NewUserWindow, TheFirstArrowAfterThePointerMovesOnFromTheOptionUnderIt) {
    const struct {
        const char* label;
        Point pointer;
        const char* key;
        const char* focused;
    } rows[] = {
        {"Down from Settings", {639, 406}, "Down", "Mods"},
        {"Up from Mods", {639, 456}, "Up", "Settings"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Away first: xdotool waits for a move to the point it is already at.
        xdotool.run({"mousemove", "--sync", "0", "0"});
        xdotool.run({"mousemove", "--sync", std::to_string(row.pointer.x), std::to_string(row.pointer.y)});
        // The pointer is the active input once no option shows the focus.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!focused_option().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(focused_option(), "");
        keys({row.key});
        EXPECT_EQ(wait_for_focused_option(60), row.focused);
    }
}

// The quit prompt is opaque: between its text and its buttons it shows its
// own background alone, not the launcher's options under it.
TEST_F(NewUserWindow, ThePromptHidesWhatIsUnderIt) {
    xdotool.run({"mousemove", "--sync", "0", "0"});
    xdotool.click(QuitGameOption);
    ASSERT_TRUE(prompt_shown(true, 60)) << "no prompt\n" << read_file(log);
    // The prompt's fade-in ends in a steady picture: read until two grabs
    // a second apart agree.
    Picture inside = grab(PromptBackground);
    for (int tries = 0; tries < 60; ++tries) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Picture again = grab(PromptBackground);
        if (again.whole() && again.pixels == inside.pixels) {
            break;
        }
        inside = again;
    }
    ASSERT_TRUE(inside.whole());
    const std::array<int, 3> first = inside.rgb(0, 0);
    int differing = 0;
    for (int y = 0; y < inside.height; ++y) {
        for (int x_at = 0; x_at < inside.width; ++x_at) {
            const std::array<int, 3> c = inside.rgb(x_at, y);
            for (int channel = 0; channel < 3; ++channel) {
                differing += std::abs(c[channel] - first[channel]) > 3 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "the launcher shows through the prompt";
}

// A second program started on the folder of one that runs says so in its
// start-up message box and ends without writing there (its debug log would
// go into the folder); once the first is killed, the folder serves a new
// program at once.
TEST_F(NewUserWindow, OneProgramRunsPerApplicationFolder) {
    const std::map<std::string, std::string> before = folder_files();
    ASSERT_FALSE(before.empty());
    jorvo::test::ChildProcess second(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM}, environment({}),
                                     folder.path() / "second.txt");
    ASSERT_TRUE(second.started());
    // Its message box, found by its title and closed as a window manager's
    // close button closes it.
    std::string box;
    int reads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (box.empty() && second.running() && std::chrono::steady_clock::now() < deadline) {
        const fs::path tree = folder.path() / ("tree" + std::to_string(++reads) + ".txt");
        const std::vector<std::string> boxes =
            jorvo::test::windows_named(x.display(), "JORVO Kestrane is already running", tree);
        if (!boxes.empty()) {
            box = boxes.back();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ASSERT_FALSE(box.empty()) << "no message box\n" << read_file(folder.path() / "second.txt");
    const auto closed = jorvo::test::run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, CLOSE_WINDOW, box},
                                                 {{"DISPLAY", x.display()}}, 60, folder.path() / "close.txt");
    ASSERT_TRUE(closed.exited && closed.status == 0) << closed.output;
    const auto outcome = second.wait(120);
    const std::string said = read_file(folder.path() / "second.txt");
    EXPECT_TRUE(outcome.exited && outcome.status == 1) << "status " << outcome.status << "\n" << said;
    EXPECT_NE(said.find("The application folder\n" + app().string() + "\nis in use by another JORVO Kestrane"),
              std::string::npos)
        << said;
    EXPECT_TRUE(folder_files() == before) << "the second program changed the folder";
    EXPECT_TRUE(program->running());

    program->signal(SIGKILL);
    program->wait(120);
    start_program();
}

// The launcher and the settings at the window sizes a player meets first
// (a laptop's 1280 x 800, an old 800 x 600, a short 1280 x 360 strip), each
// screen against its golden picture: the launcher's title on one line in
// the middle, the settings' text readable at half size or more, the
// footer's binding glyphs as large as its words. The pointer rests where
// nothing is, so nothing has the focus and nothing pulses; the settings
// open from their option, clicked.
struct WindowSize {
    const char* name;
    int width, height;
    Point settings_option; // where the launcher's "Settings" is
    Point nothing;         // where no element is, on the launcher and the settings
    Box first_tab;         // the settings' first tab, which has the focus and pulses
};
// How far a channel of the pulsing tab may drift; a missing or moved title
// is still further off.
constexpr double PulseTolerance = 100.0;

void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.name; }

class NewUserWindowSize : public ::testing::TestWithParam<WindowSize> {
protected:
    void SetUp() override {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        fs::create_directories(folder.path() / "app");
        program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM},
                        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                           {"JORVO_DEBUG_LOG", log.string()},
                                                           {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                                                           {"SDL_AUDIODRIVER", "dummy"},
                                                           {"SDL_VIDEODRIVER", "x11"}},
                        folder.path() / "console.txt");
        ASSERT_TRUE(program->started());
        xdotool.focus_window();
    }
    void TearDown() override {
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // Reads the screen until it matches the golden picture or `seconds`
    // pass; the last screen is kept in the build folder with its difference
    // picture, and the comparison checked.
    void expect_screen(const std::string& name, const std::vector<Box>& pulsing, int seconds) {
        SCOPED_TRACE(name);
        const WindowSize& size = GetParam();
        const std::optional<Picture> golden = jorvo_test::read_png(fs::path(NEW_USER_GOLDEN) / name);
        const fs::path png = fs::path(NEW_USER_OUTPUT_DIR) / name;
        const fs::path difference = fs::path(NEW_USER_OUTPUT_DIR) / ("difference_" + name);
        std::optional<jorvo::test::PictureComparison> comparison;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            xdotool.run({"mousemove", std::to_string(size.nothing.x), std::to_string(size.nothing.y)});
            const std::optional<Picture> screen = jorvo::test::grab_screen(x, size.width, size.height, png);
            if (screen.has_value() && golden.has_value()) {
                comparison = jorvo::test::compare_pictures(*screen, *golden, jorvo::test::Tolerance, {}, pulsing,
                                                           PulseTolerance);
                jorvo::test::write_difference(*comparison, difference);
                if (comparison->outliers <= jorvo::test::AllowedOutliers) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (program->running() && std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(golden.has_value()) << "no golden picture " << name << "; the screen is in " << png;
        ASSERT_TRUE(comparison.has_value()) << "no screen was read";
        EXPECT_LE(comparison->outliers, jorvo::test::AllowedOutliers)
            << comparison->summary() << "\nsee " << png << " and " << difference << "\n"
            << read_file(log);
    }

    jorvo_test::XServer x{GetParam().width, GetParam().height};
    TempFolder folder;
    fs::path log = folder.path() / "program.log";
    jorvo::test::Xdotool xdotool{x, folder.path() / "xdotool.txt"};
    std::optional<ChildProcess> program;
};

TEST_P(NewUserWindowSize, TheLauncherAndTheSettingsFitTheWindow) {
    const WindowSize& size = GetParam();
    expect_screen(std::string("new_user_launcher_") + size.name + ".png", {}, 180);
    xdotool.click(size.settings_option);
    expect_screen(std::string("new_user_settings_") + size.name + ".png", {size.first_tab}, 60);
    program->signal(SIGTERM);
    program->wait(300);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NewUserWindowSize,
                         ::testing::Values(WindowSize{"1280x800", 1280, 800, {639, 450}, {60, 40}, {48, 50, 190, 104}},
                                           WindowSize{"800x600", 800, 600, {399, 340}, {40, 30}, {36, 38, 140, 80}},
                                           WindowSize{"1280x360", 1280, 360, {639, 170}, {60, 20}, {160, 33, 258, 71}}),
                         [](const auto& info) { return std::string("w") + info.param.name; });

} // namespace
