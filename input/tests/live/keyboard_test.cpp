// The real keyboard and mouse on an X server of the test's own: xdotool
// presses keys and buttons (XTEST) on a focused SDL window, SDL's key state
// follows, and the key and mouse-button rules read it through the pump.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "jorvo_test/x_server.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

// After the input headers: X11 defines None, Bool and others as macros.
#include <SDL_syswm.h>

namespace tolvakinput {
namespace {

using testing::FakeSession;
using testing::key;
using testing::mouse;
using testing::RecordingUi;
using testing::SdlSession;

class RealKeyboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FakeSession::install(); }
    void SetUp() override {
        server_ = std::make_unique<jorvo_test::XServer>(640, 480);
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        server_->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        sdl_ = std::make_unique<SdlSession>();
        // As the program's window: a click counts also when it comes right
        // after the window took the focus (SDL drops one within 10 ms of it
        // otherwise, and the clicks here follow the focus that closely).
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        players::set_single_player_mode(true);
        window_ = SDL_CreateWindow("JORVO keyboard", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        xid_ = std::to_string(info.info.x11.window);
        ASSERT_TRUE(wait_until([] { return SDL_GetKeyboardFocus() != nullptr; }, "windowfocus --sync " + xid_))
            << "the window never got the keyboard focus";
    }
    void TearDown() override {
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
        sdl_.reset();
        server_.reset();
        unsetenv("SDL_VIDEODRIVER");
    }

    static bool xdotool(const std::string& arguments) {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

    // Runs the xdotool command, then pumps (as the main loop does) and reads
    // (as a controller read does) until the condition holds, waiting on SDL's
    // events in between; false after 10 s without it.
    bool wait_until(const std::function<bool()>& condition, const std::string& command = "") {
        if (!command.empty() && !xdotool(command)) {
            ADD_FAILURE() << "xdotool " << command << " failed";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            handle_events();
            poll_inputs();
            if (condition()) {
                return true;
            }
            SDL_WaitEventTimeout(nullptr, 100);
        }
        return false;
    }

    static bool pressed(const InputField& field) { return get_input_digital(0, field); }

    // Runs `reads` on a thread of its own, as the game polls and reads.
    static void on_game_thread(const std::function<void()>& reads) { std::thread(reads).join(); }

    RecordingUi ui_;
    std::unique_ptr<jorvo_test::XServer> server_;
    std::unique_ptr<SdlSession> sdl_;
    SDL_Window* window_ = nullptr;
    std::string xid_;
};

TEST_F(RealKeyboard, AKeyReadsPressedWhileItIsDown) {
    EXPECT_FALSE(pressed(key(SDL_SCANCODE_SPACE)));
    ASSERT_TRUE(wait_until([] { return pressed(key(SDL_SCANCODE_SPACE)); }, "keydown space"));
    EXPECT_FALSE(pressed(key(SDL_SCANCODE_W)));
    ASSERT_TRUE(wait_until([] { return !pressed(key(SDL_SCANCODE_SPACE)); }, "keyup space"));
    EXPECT_EQ(get_input_analog(0, key(SDL_SCANCODE_SPACE)), 0.0f);
}

TEST_F(RealKeyboard, AltReturnTogglesFullscreenOnceAndNeverReadsAsReturn) {
    ASSERT_TRUE(wait_until([] { return pressed(key(SDL_SCANCODE_LALT)); }, "keydown Alt_L"));
    ASSERT_TRUE(wait_until([this] { return ui_.count("fullscreen_toggle_requested") > 0; }, "keydown Return"));
    EXPECT_FALSE(pressed(key(SDL_SCANCODE_RETURN)));
    EXPECT_TRUE(ui_.events_of(SDL_KEYDOWN).size() == 1) << "only the Alt key reached the UI";
    ASSERT_TRUE(wait_until([] { return !pressed(key(SDL_SCANCODE_LALT)); }, "keyup Alt_L"));
    // With Alt released the held Return reads pressed again.
    EXPECT_TRUE(wait_until([] { return pressed(key(SDL_SCANCODE_RETURN)); }));
    ASSERT_TRUE(wait_until([] { return !pressed(key(SDL_SCANCODE_RETURN)); }, "keyup Return"));
    EXPECT_EQ(ui_.count("fullscreen_toggle_requested"), 1);
}

TEST_F(RealKeyboard, TheKeyThatClosedAMenuWaitsForItsRelease) {
    ASSERT_TRUE(wait_until([] { return pressed(key(SDL_SCANCODE_RETURN)); }, "keydown Return"));
    // The UI hides a context that captured input.
    suppress_held_game_inputs();
    EXPECT_FALSE(pressed(key(SDL_SCANCODE_RETURN)));
    ASSERT_TRUE(wait_until([] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_RETURN] == 0; }, "keyup Return"));
    EXPECT_FALSE(pressed(key(SDL_SCANCODE_RETURN)));
    ASSERT_TRUE(wait_until([] { return pressed(key(SDL_SCANCODE_RETURN)); }, "keydown Return"));
    ASSERT_TRUE(wait_until([] { return !pressed(key(SDL_SCANCODE_RETURN)); }, "keyup Return"));
}

// A key or button tapped between two polls (xdotool's key and click take a
// few milliseconds; the game polls 5 to 60 times a second) reads as pressed
// at the next poll and at that one only, on the game's thread; on the
// thread that pumps, in the passes of the main loop that pumped it and not
// after them. While the UI holds the input a tap is the UI's and never
// reaches a poll.
TEST_F(RealKeyboard, ATapBetweenTwoPollsReadsAsOnePress) {
    const struct {
        const char* label;
        std::string command;
        InputField field;
        Uint32 release; // the event that ends the tap
        bool ui_captures;
        bool read;
    } taps[] = {
        {"key", "key space", key(SDL_SCANCODE_SPACE), SDL_KEYUP, false, true},
        {"function key", "key F4", key(SDL_SCANCODE_F4), SDL_KEYUP, false, true},
        {"mouse button", "mousemove --window " + xid_ + " 10 10 click 1", mouse(SDL_BUTTON_LEFT), SDL_MOUSEBUTTONUP,
         false, true},
        {"key while the UI captures the input", "key space", key(SDL_SCANCODE_SPACE), SDL_KEYUP, true, false},
    };
    for (const auto& tap : taps) {
        SCOPED_TRACE(tap.label);
        ui_.capturing_input = tap.ui_captures;
        on_game_thread([&] {
            poll_inputs();
            EXPECT_FALSE(pressed(tap.field)) << "before the tap";
        });
        const std::size_t releases = ui_.events_of(tap.release).size();
        // The whole tap is pumped before the next poll.
        ASSERT_TRUE(xdotool(tap.command));
        bool pass_saw = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ui_.events_of(tap.release).size() == releases && std::chrono::steady_clock::now() < deadline) {
            handle_events();
            pass_saw = pass_saw || pressed(tap.field);
            SDL_WaitEventTimeout(nullptr, 100);
        }
        ASSERT_GT(ui_.events_of(tap.release).size(), releases) << "the tap never arrived";
        if (tap.read) {
            EXPECT_TRUE(pass_saw) << "the passes that pumped the tap";
        }
        handle_events();
        EXPECT_FALSE(pressed(tap.field)) << "the pass after the tap";
        on_game_thread([&] {
            poll_inputs();
            EXPECT_EQ(pressed(tap.field), tap.read) << "the poll after the tap";
            EXPECT_EQ(pressed(tap.field), tap.read) << "read twice within that poll";
            poll_inputs();
            EXPECT_FALSE(pressed(tap.field)) << "the poll after that";
        });
    }
    ui_.capturing_input = false;
}

TEST_F(RealKeyboard, MouseButtonsReadLikeKeys) {
    ASSERT_TRUE(wait_until([] { return pressed(mouse(SDL_BUTTON_LEFT)); },
                           "mousemove --window " + xid_ + " 10 10 mousedown 1"));
    EXPECT_FALSE(pressed(mouse(SDL_BUTTON_RIGHT)));
    suppress_held_game_inputs();
    EXPECT_FALSE(pressed(mouse(SDL_BUTTON_LEFT)));
    ASSERT_TRUE(wait_until([] { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) == 0; }, "mouseup 1"));
    ASSERT_TRUE(wait_until([] { return pressed(mouse(SDL_BUTTON_LEFT)); }, "mousedown 1"));
    ASSERT_TRUE(wait_until([] { return !pressed(mouse(SDL_BUTTON_LEFT)); }, "mouseup 1"));
}

TEST_F(RealKeyboard, AMouseButtonBoundInTheKeyboardProfileReachesTheN64Word) {
    profiles::initialize_input_bindings();
    const int keyboard = profiles::get_sp_keyboard_profile_index();
    profiles::reset_profile_bindings(keyboard, InputDevice::Keyboard);
    profiles::set_input_profile_for_player(0, keyboard, InputDevice::Keyboard);
    profiles::set_input_binding(keyboard, GameInput::Z, 1, mouse(SDL_BUTTON_LEFT));
    const auto word = [] {
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        profiles::get_n64_input(0, &buttons, &x, &y, 0.0f);
        return buttons;
    };
    ASSERT_TRUE(wait_until([&] { return word() == 0x2000; }, "mousemove --window " + xid_ + " 10 10 mousedown 1"));
    ASSERT_TRUE(wait_until([&] { return word() == 0; }, "mouseup 1"));
}

} // namespace
} // namespace tolvakinput
