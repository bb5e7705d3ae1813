// The save-state hotkeys over the real input: keys pressed with xdotool on a
// focused SDL window of an X server of the test's own, an SDL virtual game
// controller, the Steam Deck's grip record given per pass, the session's
// "game started" and the UI's input capture as switches. The game's polls
// run on a thread of their own, as the game's controller reads do, and can
// be held off as while the game is paused. The save-state service is a fake
// that counts the requests, and admits one operation at a time where a row
// asks; the notice records what it shows.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_shortcut_service.hpp"
#include "jorvo/state/game/save_state_shortcuts.hpp"
#include "jorvo_test/x_server.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

// After the input headers: X11 defines None, Bool and others as macros.
#include <SDL_syswm.h>

namespace jorvo::state {
namespace {

using jorvo::deck_grips::Edges;
using test::FakeShortcutService;
using test::RecordingNoticeView;
using tolvakinput::GameInput;
using tolvakinput::InputDevice;
using tolvakinput::testing::button;
using tolvakinput::testing::FakeSession;
using tolvakinput::testing::key;
using tolvakinput::testing::RecordingUi;
using tolvakinput::testing::SdlSession;
using tolvakinput::testing::VirtualController;
using Clock = std::chrono::steady_clock;

constexpr int l5_button = 19;
constexpr int r5_button = 18;

// One thing the player or the program does before a pass.
struct Act {
    enum Kind {
        KeyDown,
        KeyUp,
        ButtonDown,
        ButtonUp,
        Menu,
        Game,
        Paused,
        Complete
    } kind;
    int value;
};
Act down(SDL_Scancode scancode) { return {Act::KeyDown, scancode}; }
Act up(SDL_Scancode scancode) { return {Act::KeyUp, scancode}; }
Act pad_down(int b) { return {Act::ButtonDown, b}; }
Act pad_up(int b) { return {Act::ButtonUp, b}; }
Act menu(bool capturing) { return {Act::Menu, capturing ? 1 : 0}; }
Act game(bool running) { return {Act::Game, running ? 1 : 0}; }
// The game stops polling its controllers, or polls again (at once, then as
// before).
Act paused(bool stopped) { return {Act::Paused, stopped ? 1 : 0}; }
// The operation in flight ends, and the service posts its result.
Act complete() { return {Act::Complete, 0}; }

Edges grips(bool l5_pressed, bool l5_held, bool r5_pressed = false, bool r5_held = false) {
    Edges edges;
    edges.l5_pressed = l5_pressed;
    edges.l5_held = l5_held;
    edges.r5_pressed = r5_pressed;
    edges.r5_held = r5_held;
    edges.lower_grips_known = true;
    return edges;
}

// The acts, then one pass with the grip record; the requests made so far,
// those of them refused, and the notice's text after the pass (empty: none
// shown).
struct Step {
    std::vector<Act> acts;
    Edges edges;
    int saves;
    int restores;
    int refused = 0;
    const char* notice = "";
};

struct TriggerCase {
    const char* label;
    // SAVE_STATE's controller binding (slot 0); the keyboard's are F5 and F8.
    int save_button;
    std::vector<Step> steps;
    // The service admits one operation at a time (else every request).
    bool one_at_a_time = false;
};

constexpr const char* saving_refused = "State not saved: a save is in progress";
constexpr const char* refused_then_saved = "State not saved: a save is in progress\n"
                                           "State saved: Manual state \u2014 persistent across game restarts.";

const Edges no_grips{};

const TriggerCase trigger_cases[] = {
    {"HoldingF5SavesOnce",
     l5_button,
     {{{down(SDL_SCANCODE_F5)}, no_grips, 1, 0},
      {{}, no_grips, 1, 0},
      {{}, no_grips, 1, 0},
      {{up(SDL_SCANCODE_F5)}, no_grips, 1, 0},
      {{down(SDL_SCANCODE_F5)}, no_grips, 2, 0},
      {{up(SDL_SCANCODE_F5)}, no_grips, 2, 0}}},
    {"F5AndF8InOnePassRestore",
     l5_button,
     {{{down(SDL_SCANCODE_F5), down(SDL_SCANCODE_F8)}, no_grips, 0, 1},
      {{up(SDL_SCANCODE_F8)}, no_grips, 0, 1},
      {{up(SDL_SCANCODE_F5)}, no_grips, 0, 1}}},
    {"APressWhileAMenuCapturesInputDoesNothingUntilReleased",
     l5_button,
     {{{menu(true), down(SDL_SCANCODE_F5)}, no_grips, 0, 0},
      {{}, no_grips, 0, 0},
      {{menu(false)}, no_grips, 0, 0},
      {{}, no_grips, 0, 0},
      {{up(SDL_SCANCODE_F5)}, no_grips, 0, 0},
      {{down(SDL_SCANCODE_F5)}, no_grips, 1, 0},
      {{up(SDL_SCANCODE_F5)}, no_grips, 1, 0}}},
    {"APressWhileNoGameRunsDoesNothingUntilReleased",
     l5_button,
     {{{game(false), down(SDL_SCANCODE_F8)}, no_grips, 0, 0},
      {{game(true)}, no_grips, 0, 0},
      {{up(SDL_SCANCODE_F8)}, no_grips, 0, 0},
      {{down(SDL_SCANCODE_F8)}, no_grips, 0, 1},
      {{up(SDL_SCANCODE_F8)}, no_grips, 0, 1}}},
    {"AQuickL5PressBetweenTwoPassesSavesThroughTheGripEdge",
     l5_button,
     {{{}, grips(true, false), 1, 0},
      {{}, grips(false, false), 1, 0},
      {{}, grips(true, true), 2, 0},
      {{}, grips(false, true), 2, 0},
      {{}, grips(false, false), 2, 0}}},
    {"R5RestoresThroughTheGripAndWinsOverL5",
     l5_button,
     {{{}, grips(false, false, true, true), 0, 1},
      {{}, grips(false, false, false, true), 0, 1},
      {{}, grips(false, false, false, false), 0, 1},
      {{}, grips(true, true, true, true), 0, 2}}},
    {"AGripHeldOnTheControllerSavesThroughSdlWhenNoGripSourceReports",
     l5_button,
     {{{pad_down(l5_button)}, no_grips, 1, 0}, {{}, no_grips, 1, 0}, {{pad_up(l5_button)}, no_grips, 1, 0}}},
    {"ARemappedButtonSavesThroughSdlWhileAGripSourceReports",
     SDL_CONTROLLER_BUTTON_A,
     {{{pad_down(SDL_CONTROLLER_BUTTON_A)}, grips(false, false), 1, 0},
      {{}, grips(false, false), 1, 0},
      {{}, grips(true, true), 1, 0},
      {{pad_up(SDL_CONTROLLER_BUTTON_A)}, grips(false, false), 1, 0},
      {{pad_down(SDL_CONTROLLER_BUTTON_A)}, grips(false, false), 2, 0},
      {{pad_up(SDL_CONTROLLER_BUTTON_A)}, grips(false, false), 2, 0}}},
    // A restore pauses the game: the press must not come back to the hotkeys
    // when the game polls again after the key was released.
    {"F8ReleasedWhileTheGameDoesNotPollRestoresOnce",
     l5_button,
     {{{paused(true), down(SDL_SCANCODE_F8)}, no_grips, 0, 1},
      {{up(SDL_SCANCODE_F8)}, no_grips, 0, 1},
      {{paused(false)}, no_grips, 0, 1},
      {{}, no_grips, 0, 1}}},
    {"R5ReleasedWhileTheGameDoesNotPollRestoresOnce",
     l5_button,
     {{{paused(true), pad_down(r5_button)}, no_grips, 0, 1},
      {{pad_up(r5_button)}, no_grips, 0, 1},
      {{paused(false)}, no_grips, 0, 1},
      {{}, no_grips, 0, 1}}},
    // F5 twice during one save: the second is refused and says so, and the
    // refusal stays on screen under the save's result.
    {"TwoF5PressesDuringOneSaveGiveOneSaveAndOneRefusal",
     l5_button,
     {{{down(SDL_SCANCODE_F5)}, no_grips, 1, 0},
      {{up(SDL_SCANCODE_F5)}, no_grips, 1, 0},
      {{down(SDL_SCANCODE_F5)}, no_grips, 2, 0, 1, saving_refused},
      {{up(SDL_SCANCODE_F5)}, no_grips, 2, 0, 1, saving_refused},
      {{complete()}, no_grips, 2, 0, 1, refused_then_saved}},
     true},
};

class ShortcutTriggers : public ::testing::TestWithParam<TriggerCase> {
protected:
    static void SetUpTestSuite() {
        FakeSession::install();
        server_ = std::make_unique<jorvo_test::XServer>("640x480x24");
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        sdl_ = std::make_unique<SdlSession>();
        tolvakinput::players::set_single_player_mode(true);
        window_ = SDL_CreateWindow("JORVO hotkeys", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        window_id_ = std::to_string(info.info.x11.window);
    }
    static void TearDownTestSuite() {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        sdl_.reset();
        server_.reset();
        unsetenv("SDL_VIDEODRIVER");
    }

    void SetUp() override {
        FakeSession::set_game_started(true);
        pad_ = std::make_unique<VirtualController>();
        ASSERT_TRUE(settle([] { return SDL_GetKeyboardFocus() != nullptr; }, "windowfocus --sync " + window_id_))
            << "the window never got the keyboard focus";
        namespace profiles = tolvakinput::profiles;
        profiles::initialize_input_bindings();
        keyboard_ = profiles::get_sp_keyboard_profile_index();
        controller_ = profiles::get_sp_controller_profile_index();
        profiles::set_input_profile_for_player(0, keyboard_, InputDevice::Keyboard);
        profiles::set_input_profile_for_player(0, controller_, InputDevice::Controller);
        tolvakinput::clear_all_mappings(keyboard_);
        tolvakinput::clear_all_mappings(controller_);
        profiles::set_input_binding(keyboard_, GameInput::SAVE_STATE, 0, key(SDL_SCANCODE_F5));
        profiles::set_input_binding(keyboard_, GameInput::RESTORE_STATE, 0, key(SDL_SCANCODE_F8));
        profiles::set_input_binding(controller_, GameInput::RESTORE_STATE, 0, button(r5_button));
    }
    void TearDown() override {
        game_paused_ = false;
        xdotool("keyup F5 keyup F8");
        pad_.reset();
        settle([] { return true; });
    }

    static bool xdotool(const std::string& arguments) {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

    // The game's poll of its controllers, on a thread of the game's.
    static void game_poll() { std::thread(tolvakinput::poll_inputs).join(); }

    // Runs the xdotool command, then handles SDL's events (as the main loop
    // does) and polls (as the game does, unless paused) until the condition
    // holds; false after 10 s without it.
    static bool settle(const std::function<bool()>& condition, const std::string& command = "") {
        if (!command.empty() && !xdotool(command)) {
            ADD_FAILURE() << "xdotool " << command << " failed";
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            SDL_JoystickUpdate();
            tolvakinput::handle_events();
            if (!game_paused_) {
                game_poll();
            }
            if (condition()) {
                return true;
            }
            SDL_WaitEventTimeout(nullptr, 50);
        }
        return false;
    }

    static bool pressed(const tolvakinput::InputField& field) { return tolvakinput::get_input_digital(0, field); }

    void act(const Act& a) {
        switch (a.kind) {
        case Act::KeyDown:
        case Act::KeyUp: {
            const bool want = a.kind == Act::KeyDown;
            const std::string name = SDL_GetScancodeName(static_cast<SDL_Scancode>(a.value));
            // While input is captured the key reads released: wait on SDL's
            // own key state then.
            ASSERT_TRUE(settle([&] { return (SDL_GetKeyboardState(nullptr)[a.value] != 0) == want; },
                               (want ? "keydown " : "keyup ") + name))
                << name;
            break;
        }
        case Act::ButtonDown:
        case Act::ButtonUp: {
            const bool want = a.kind == Act::ButtonDown;
            pad_->set_button(a.value, want);
            ASSERT_TRUE(settle([&] { return pressed(button(a.value)) == want; })) << "button " << a.value;
            break;
        }
        case Act::Menu: ui_.capturing_input = a.value != 0; break;
        case Act::Game: FakeSession::set_game_started(a.value != 0); break;
        case Act::Paused:
            game_paused_ = a.value != 0;
            if (!game_paused_) {
                game_poll();
            }
            break;
        case Act::Complete: service_.complete(); break;
        }
    }

    static std::unique_ptr<jorvo_test::XServer> server_;
    static std::unique_ptr<SdlSession> sdl_;
    static SDL_Window* window_;
    static std::string window_id_;
    static inline bool game_paused_ = false;

    RecordingUi ui_;
    FakeShortcutService service_;
    RecordingNoticeView notice_;
    std::unique_ptr<VirtualController> pad_;
    int keyboard_ = -1;
    int controller_ = -1;
};

std::unique_ptr<jorvo_test::XServer> ShortcutTriggers::server_;
std::unique_ptr<SdlSession> ShortcutTriggers::sdl_;
SDL_Window* ShortcutTriggers::window_ = nullptr;
std::string ShortcutTriggers::window_id_;

TEST_P(ShortcutTriggers, PassesRequestTheManualSlot) {
    const TriggerCase& row = GetParam();
    tolvakinput::profiles::set_input_binding(controller_, GameInput::SAVE_STATE, 0, button(row.save_button));
    service_.one_at_a_time = row.one_at_a_time;
    detail::Shortcuts shortcuts(service_, notice_);
    int pass = 0;
    for (const Step& step : row.steps) {
        ++pass;
        for (const Act& a : step.acts) {
            act(a);
        }
        shortcuts.update(step.edges);
        EXPECT_EQ(service_.saves, step.saves) << "after pass " << pass;
        EXPECT_EQ(service_.restores, step.restores) << "after pass " << pass;
        EXPECT_EQ(service_.refused, step.refused) << "after pass " << pass;
        EXPECT_EQ(notice_.shown ? notice_.text : "", step.notice) << "after pass " << pass;
    }
    for (const Slot slot : service_.slots) {
        EXPECT_EQ(slot, Slot::manual);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortcutTriggers, ::testing::ValuesIn(trigger_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ShortcutTriggers, ARefusedRequestShowsNoNotice) {
    tolvakinput::profiles::set_input_binding(controller_, GameInput::SAVE_STATE, 0, button(l5_button));
    service_.accept = false;
    detail::Shortcuts shortcuts(service_, notice_);
    act(down(SDL_SCANCODE_F5));
    shortcuts.update(no_grips);
    act(up(SDL_SCANCODE_F5));
    shortcuts.update(grips(false, false, true, true));
    EXPECT_EQ(service_.saves, 1);
    EXPECT_EQ(service_.restores, 1);
    EXPECT_FALSE(notice_.shown);
    EXPECT_EQ(notice_.text, "");
}

} // namespace
} // namespace jorvo::state
