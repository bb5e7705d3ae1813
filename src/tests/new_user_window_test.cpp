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
//     stores the demo cartridge.
// Whether the launcher, the browser or the prompt shows is read from the
// screen in a box that each covers, against launcher_page.png.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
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
constexpr Box QuitButton{423, 386, 547, 433};
constexpr Box CancelButton{733, 386, 857, 433};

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
        program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM},
                        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                           {"JORVO_DEBUG_LOG", log.string()},
                                                           {"APP_FOLDER_PATH", app().string()},
                                                           {"SDL_AUDIODRIVER", "dummy"},
                                                           {"SDL_VIDEODRIVER", "x11"}},
                        folder.path() / "console.txt");
        ASSERT_TRUE(program->started());
        xdotool.focus_window();
        ASSERT_TRUE(launcher_shown(true, 180)) << "no launcher\n" << read_file(log);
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

    // Presses keys one after another, each a fresh press and release.
    void keys(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            xdotool.run({"key", "--clearmodifiers", name});
        }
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

} // namespace
