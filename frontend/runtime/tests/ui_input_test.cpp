// Input translation in the draw hook, with real SDL events through
// queue_event, player 1's controller profile set by the test and the steady
// clock in the test's hands. Every test releases what it pressed: the
// held-key record lives as long as the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_support.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakui/runtime/menu_action_mapping.hpp"
#include "ui_state_internal.hpp"

namespace tolvakui::test {
namespace {

using tolvakinput::GameInput;
using namespace uiengine::Input;

// One millisecond in the nanoseconds that the clock counts in.
constexpr std::int64_t ms = 1'000'000;

// Gives player 1 a controller profile with no bindings and shows a context whose key presses are
// recorded. A test sends events, draws frames and then takes the recorded keys to compare them.
class UiInput : public UiRuntime {
protected:
    void SetUp() override {
        UiRuntime::SetUp();
        namespace profiles = tolvakinput::profiles;
        pad = profiles::add_input_profile("ui_input_test_pad", "Test pad", tolvakinput::InputDevice::Controller, true);
        // The profile starts empty, so a button means only what the test itself binds; the d-pad
        // tests rely on that.
        tolvakinput::clear_all_mappings(pad);
        profiles::set_input_profile_for_player(0, pad, tolvakinput::InputDevice::Controller);
        // The autofocus element is the second one on purpose: focus on it cannot come from merely
        // picking the first field.
        show_test_context(R"(<input type="text" id="first"/><input type="text" id="second" autofocus/>)");
        frame();
        recorder.keys.clear();
    }
    // Slots tell apart several bindings of one input; the tests use 0 and 1.
    void bind(GameInput input, int slot, SDL_GameControllerButton button) {
        tolvakinput::profiles::set_input_binding(
            pad, input, slot,
            tolvakinput::InputField{static_cast<std::uint32_t>(tolvakinput::InputKind::ControllerButton), button});
    }
    // All the events are queued before the single frame, so they are handled together at the same
    // clock time.
    void send(const std::vector<SDL_Event>& events, std::int64_t advance_ns = 16'666'667) {
        for (const SDL_Event& event : events) {
            queue_event(event);
        }
        frame(advance_ns);
    }
    // Hands the keys over and leaves the list empty, so the next check sees only what came after
    // this one.
    std::vector<int> take_keys() { return std::exchange(recorder.keys, {}); }

    int pad = -1;
};

// Checks the lookups directly, without the UI. A key with no menu meaning, such as Space or an
// arrow, gives None, and None in turn gives COUNT, which stands for no input.
TEST(MenuActionMapping, TheTableAndItsLookups) {
    namespace map = menu_action_mapping;
    const struct {
        KeyIdentifier key;
        MenuAction action;
    } keys[] = {{KI_NEXT, MenuAction::TabRight}, {KI_PRIOR, MenuAction::TabLeft}, {KI_F17, MenuAction::TabRight},
                {KI_F16, MenuAction::TabLeft},   {KI_ESCAPE, MenuAction::Toggle}, {KI_BACK, MenuAction::Back},
                {KI_F15, MenuAction::Back},      {KI_F, MenuAction::Apply},       {KI_RETURN, MenuAction::Accept},
                {KI_SPACE, MenuAction::None},    {KI_UP, MenuAction::None}};
    for (const auto& row : keys) {
        EXPECT_EQ(map::menu_action_from_rml_key(row.key), row.action) << "key " << row.key;
    }
    const struct {
        MenuAction action;
        GameInput input;
    } inputs[] = {{MenuAction::None, GameInput::COUNT},
                  {MenuAction::Accept, GameInput::ACCEPT_MENU},
                  {MenuAction::Apply, GameInput::APPLY_MENU},
                  {MenuAction::Back, GameInput::BACK_MENU},
                  {MenuAction::Toggle, GameInput::TOGGLE_MENU},
                  {MenuAction::TabLeft, GameInput::TAB_LEFT_MENU},
                  {MenuAction::TabRight, GameInput::TAB_RIGHT_MENU}};
    for (const auto& row : inputs) {
        EXPECT_EQ(map::game_input_from_menu_action(row.action), row.input) << static_cast<int>(row.action);
    }
    // Goes past both ends of the range, so 105 and 109 must come out false while 106, 107 and 108
    // come out true.
    for (int scancode = 100; scancode < 112; ++scancode) {
        EXPECT_EQ(map::is_sdl_input_fake_mapped(scancode), scancode >= 106 && scancode <= 108) << scancode;
    }
    // Covers F15 to F24. Adding n to both sides works because the function keys are consecutive in
    // both enumerations.
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(convert_sdl_to_rml(SDLK_F15 + n), KI_F15 + n) << "F" << 15 + n;
    }
    EXPECT_EQ(convert_sdl_to_rml(SDLK_RETURN), KI_RETURN);
}

// Return has two sources here, the key and a button bound to accept. The engine sees a press when
// the first source goes down, and a new one only after both have let go.
TEST_F(UiInput, AKeyHeldFromAnySourceReachesTheEngineOnce) {
    bind(GameInput::ACCEPT_MENU, 0, SDL_CONTROLLER_BUTTON_A);
    send({key_down(SDLK_RETURN)});
    EXPECT_EQ(take_keys(), (std::vector<int>{KI_RETURN}));
    send({button_down(SDL_CONTROLLER_BUTTON_A)});
    EXPECT_EQ(take_keys(), std::vector<int>{}) << "Enter is held";
    // Letting go of the key does not release Return while the button is down, so pressing the key
    // again is still no new press.
    send({key_up(SDLK_RETURN), key_down(SDLK_RETURN)});
    EXPECT_EQ(take_keys(), std::vector<int>{}) << "the button still holds Return";
    // The order of the two releases does not matter; once both are in, the next press counts as
    // fresh.
    send({button_up(SDL_CONTROLLER_BUTTON_A), key_up(SDLK_RETURN)});
    send({key_down(SDLK_RETURN), key_up(SDLK_RETURN)});
    EXPECT_EQ(take_keys(), (std::vector<int>{KI_RETURN})) << "released by both, a new press";
}

// Each row puts all its bindings on one button and presses it. Where two menu inputs share a
// button, priority decides and not the slot or the order of binding: tab right sits in slot 1,
// after accept in slot 0, and still wins.
TEST_F(UiInput, ControllerButtonsBecomeTheKeysOfTheirMenuBindingsByPriority) {
    const struct {
        const char* label;
        std::vector<std::pair<GameInput, int>> bindings; // input, slot
        SDL_GameControllerButton button;
        int key;
    } cases[] = {
        {"tab right wins over accept",
         {{GameInput::ACCEPT_MENU, 0}, {GameInput::TAB_RIGHT_MENU, 1}},
         SDL_CONTROLLER_BUTTON_X,
         KI_F17},
        {"back in the second slot", {{GameInput::BACK_MENU, 1}}, SDL_CONTROLLER_BUTTON_X, KI_F15},
        {"unbound d-pad up is an arrow", {}, SDL_CONTROLLER_BUTTON_DPAD_UP, KI_UP},
        {"unbound d-pad down", {}, SDL_CONTROLLER_BUTTON_DPAD_DOWN, KI_DOWN},
        {"unbound d-pad left", {}, SDL_CONTROLLER_BUTTON_DPAD_LEFT, KI_LEFT},
        {"unbound d-pad right", {}, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, KI_RIGHT},
        {"a bound d-pad button takes its binding",
         {{GameInput::TAB_LEFT_MENU, 0}},
         SDL_CONTROLLER_BUTTON_DPAD_UP,
         KI_F16},
        {"an unbound face button is no key", {}, SDL_CONTROLLER_BUTTON_Y, 0},
    };
    for (const auto& c : cases) {
        // Bindings of the previous row would otherwise stay on the shared X button or on the
        // d-pad.
        tolvakinput::clear_all_mappings(pad);
        for (const auto& [input, slot] : c.bindings) {
            bind(input, slot, c.button);
        }
        // Press and release fall into one frame, so no repeat can add a second key.
        send({button_down(c.button), button_up(c.button)});
        // A key of 0 in the table means that no key at all is expected.
        const std::vector<int> expected = c.key == 0 ? std::vector<int>{} : std::vector<int>{c.key};
        EXPECT_EQ(take_keys(), expected) << c.label;
    }
}

// Frames at a fixed rate while the d-pad is held for one second: the first
// press, a repeat 500 ms later, then every 50 ms, at most one per frame.
TEST_F(UiInput, AHeldButtonOrStickRepeatsAfterHalfASecondThenEveryFiftyMilliseconds) {
    // Both sources must give the same presses, since the stick and the d-pad are expected to share
    // one repeat timing.
    const struct {
        const char* label;
        SDL_Event press, release;
    } sources[] = {
        {"the d-pad", button_down(SDL_CONTROLLER_BUTTON_DPAD_DOWN), button_up(SDL_CONTROLLER_BUTTON_DPAD_DOWN)},
        {"the stick", axis(SDL_CONTROLLER_AXIS_LEFTY, 0.9f), axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0f)},
    };
    // The frame count includes the frame of the press, so 60 frames end at 59 steps, about 983 ms,
    // after the repeat at 950 and before the one at 1000. The step is rounded up to 16'666'667 ns
    // on purpose: 30 steps make 500'000'010 ns, just past the delay, while rounding down would
    // miss 500 ms and shift the repeat by a frame.
    const struct {
        const char* label;
        std::int64_t frame_ns;
        int frames;
        int presses;
    } rates[] = {
        {"60 frames per second", 16'666'667, 60, 1 + 10}, // repeats at 500, 550, ..., 950 ms
        {"20 frames per second", 50 * ms, 20, 1 + 10},    // one repeat on every frame from 500 ms
        {"10 frames per second", 100 * ms, 10, 1 + 5},    // behind: one per frame at 500 .. 900 ms
    };
    for (const auto& source : sources) {
        for (const auto& rate : rates) {
            SCOPED_TRACE(std::string(source.label) + " at " + rate.label);
            // No time passes in the frame of the press, so the delay counts from 0.
            send({source.press}, 0);
            for (int i = 1; i < rate.frames; ++i) {
                frame(rate.frame_ns);
            }
            EXPECT_EQ(take_keys(), std::vector<int>(static_cast<std::size_t>(rate.presses), KI_DOWN));
            // At 60 frames per second this frame lands at 1000 ms, exactly when another repeat
            // would be due. The release has to win, as no key is expected.
            send({source.release});
            for (int i = 0; i < 30; ++i) {
                frame(rate.frame_ns);
            }
            EXPECT_EQ(take_keys(), std::vector<int>{}) << "the release stops the repeat";
        }
    }
}

// Only a fresh press answers a prompt, opens or closes a page: a held key's
// repeats do not, and a held controller button bound to a menu action is
// not repeated. The arrow keys and the d-pad still repeat (above).
TEST_F(UiInput, AHeldKeyOrButtonActsOnceWhereAFreshPressWouldCloseOrOpen) {
    // Back and accept are bound for the second half of the test, where the buttons themselves are
    // held.
    bind(GameInput::BACK_MENU, 0, SDL_CONTROLLER_BUTTON_B);
    bind(GameInput::ACCEPT_MENU, 0, SDL_CONTROLLER_BUTTON_A);
    const struct {
        const char* label;
        std::vector<SDL_Event> fresh; // answers the first prompt
        std::vector<SDL_Event> held;  // comes while the second is up
    } cases[] = {
        {"Return", {key_down(SDLK_RETURN)}, {key_down(SDLK_RETURN, true), key_down(SDLK_RETURN, true)}},
        {"Backspace", {key_down(SDLK_BACKSPACE)}, {key_down(SDLK_BACKSPACE, true)}},
        {"Escape", {key_down(SDLK_ESCAPE)}, {key_down(SDLK_ESCAPE, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The held key answers the first prompt; its answer opens the next,
        // under the draw hook's hold that it runs under.
        int answers = 0;
        // Counts the answer to the first prompt, then opens a second whose answers count too. One
        // fresh press must leave the count at 1; a repeat that got through would make it 2.
        const auto next = [&] {
            answers++;
            open_choice_prompt_locked(
                UiLock::held(), "Next", "Body", "Yes", "No", [&] { answers++; }, [&] { answers++; },
                ButtonStyle::Success, ButtonStyle::Danger, false);
        };
        // Both answers lead to the same function, so it does not matter whether the key accepts or
        // cancels.
        open_choice_prompt("First", "Body", "Yes", "No", next, next, ButtonStyle::Success, ButtonStyle::Danger, false);
        // No release follows, so the key is still down when the second prompt appears and the
        // repeats arrive.
        send(c.fresh);
        send(c.held);
        // 30 frames of 50 ms make 1.5 s, well past the half second after which an arrow key from
        // the d-pad would repeat.
        for (int i = 0; i < 30; ++i) {
            frame(50 * ms);
        }
        EXPECT_EQ(answers, 1);
        EXPECT_TRUE(is_prompt_open());
        close_prompt();
        // Releases all three keys, whichever the row pressed, so that the next row starts with a
        // fresh press.
        send({key_up(SDLK_RETURN), key_up(SDLK_BACKSPACE), key_up(SDLK_ESCAPE)});
    }

    // A held button bound to back or accept presses its key once.
    take_keys();
    // The same 1.5 s of holding, now with the keys recorded: a button bound to a menu action gives
    // one key, where a held d-pad would give many.
    for (const auto& [button, key] :
         {std::pair{SDL_CONTROLLER_BUTTON_B, KI_F15}, std::pair{SDL_CONTROLLER_BUTTON_A, KI_RETURN}}) {
        send({button_down(button)});
        for (int i = 0; i < 30; ++i) {
            frame(50 * ms);
        }
        send({button_up(button)});
        EXPECT_EQ(take_keys(), std::vector<int>{key}) << key;
    }

    // During play a held Escape's repeats do not open the settings.
    hide_all_contexts();
    world().game_started = true;
    world().game_active = true;
    // The event is marked as a repeat although no press came before it, so the repeat flag alone
    // must keep the settings closed.
    send({key_down(SDLK_ESCAPE, true)});
    EXPECT_FALSE(is_context_shown(config::get_config_context_id()));
    take_keys();
}

TEST_F(UiInput, TheStickPressesPastHalfAndReleasesBelowFifteenPercent) {
    const struct {
        float value;
        std::vector<int> keys;
    } steps[] = {
        {0.3f, {}},          {0.51f, {KI_RIGHT}}, {0.9f, {}},         {0.3f, {}},   {0.2f, {}}, {0.1f, {}},
        {0.51f, {KI_RIGHT}}, {0.0f, {}},          {-0.6f, {KI_LEFT}}, {-0.16f, {}}, {0.0f, {}},
    };
    for (const auto& step : steps) {
        // The clock stands still through all the steps, so a held direction cannot add repeats to
        // the expected keys.
        send({axis(SDL_CONTROLLER_AXIS_LEFTX, step.value)}, 0);
        EXPECT_EQ(take_keys(), step.keys) << "x " << step.value;
    }
}

// A stick that snaps back can jump from 0.9 to -0.1 without ever reporting a small positive value.
// That must still release the down direction: the 2 s of frames that follow would otherwise be
// full of repeats.
TEST_F(UiInput, AStickReleaseOnTheOtherSideOfZeroStillStopsTheRepeat) {
    send({axis(SDL_CONTROLLER_AXIS_LEFTY, 0.9f)}, 0);
    send({axis(SDL_CONTROLLER_AXIS_LEFTY, -0.1f)}, 100 * ms);
    for (int i = 0; i < 20; ++i) {
        frame(100 * ms);
    }
    EXPECT_EQ(take_keys(), (std::vector<int>{KI_DOWN}));
}

TEST_F(UiInput, TheUserEventOfABoundStickKeepsItsMovementFromNavigating) {
    SDL_Event bound{};
    bound.type = SDL_USEREVENT;
    bound.user.code = 0;
    // The user event comes ahead of the movement in the same frame, so it is already known when
    // the stick passes half.
    send({bound, axis(SDL_CONTROLLER_AXIS_LEFTX, 0.9f)});
    EXPECT_EQ(take_keys(), std::vector<int>{});
    // Brings the stick back to the centre, so no held direction is left for the next test.
    send({axis(SDL_CONTROLLER_AXIS_LEFTX, 0.0f)});
}

// The steps build on each other: each starts in the mode that the one before it left, so they
// cannot be reordered or run alone.
TEST_F(UiInput, TheActiveInputFollowsTheKindsOfInput) {
    // The two mouse rows after the keyboard row measure from the click at 1000, 900. The first
    // move ends 60 across and 50 down, which is too little. The second ends 60 across and 100
    // down, yet it is only 50 from the previous position, so small moves add up instead of
    // starting the count again.
    const struct {
        const char* label;
        std::vector<SDL_Event> events;
        bool cont_active, mouse_active, cursor;
    } steps[] = {
        {"a click enters mouse mode", {mouse_button_down(1000, 900)}, false, true, true},
        {"Escape is not keyboard input", {key_down(SDLK_ESCAPE), key_up(SDLK_ESCAPE)}, false, true, true},
        {"a key enters keyboard mode", {key_down(SDLK_a), key_up(SDLK_a)}, false, false, false},
        {"a small move keeps it", {mouse_motion(1060, 950)}, false, false, false},
        {"a move of 100 pixels ends it", {mouse_motion(1060, 1000)}, false, true, true},
        {"a button enters controller mode",
         {button_down(SDL_CONTROLLER_BUTTON_Y), button_up(SDL_CONTROLLER_BUTTON_Y)},
         true,
         false,
         false},
        {"no move enters mouse mode then", {mouse_motion(0, 0), mouse_motion(1900, 1000)}, true, false, false},
        {"a key ends controller mode, not for the mouse", {key_down(SDLK_a), key_up(SDLK_a)}, false, false, false},
        {"a stick past half is controller input", {axis(SDL_CONTROLLER_AXIS_LEFTY, 0.7f)}, true, false, false},
        {"a frame without input changes nothing", {axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0f)}, true, false, false},
    };
    // The recorded position starts at the origin: move there first.
    send({mouse_motion(1000, 900)});
    for (const auto& step : steps) {
        send(step.events);
        // Three separate answers: a controller is in use, the mouse is in use, the cursor shows.
        // After a plain key all three are false, which is how keyboard mode looks here.
        EXPECT_EQ(get_cont_active(), step.cont_active) << step.label;
        EXPECT_EQ(tolvakui::ui_runtime().ui_state->mouse_active, step.mouse_active) << step.label;
        EXPECT_EQ(get_cursor_visible(), step.cursor) << step.label;
    }
    take_keys();
}

// Reads the focus from the tree dump, where the focused element's line carries focus=1.
TEST_F(UiInput, SwitchingToTheKeyboardFocusesTheAutofocusElementAndTheMouseRemovesTheFocus) {
    EXPECT_EQ(dump_lines_with({"id=second", "focus=1"}).size(), 1u) << "shown with its autofocus element";
    send({mouse_button_down(1900, 1000)});
    EXPECT_TRUE(dump_lines_with({"focus=1"}).empty()) << "the click removed the focus";
    send({key_down(SDLK_a), key_up(SDLK_a)});
    EXPECT_EQ(dump_lines_with({"id=second", "focus=1"}).size(), 1u);
    // Together with the line above, this shows that the autofocus element is the only one with the
    // focus.
    EXPECT_EQ(dump_lines_with({"focus=1"}).size(), 1u);
    take_keys();
}

// The attribute is looked for on the element whose id is "window" inside the shown document: it is
// there in mouse mode and gone after a plain key.
TEST_F(UiInput, TheMouseActiveAttributeFollowsTheMouseMode) {
    ContextId windowed = show_test_context(R"(<div id="window"/>)");
    send({mouse_button_down(10, 10)});
    EXPECT_EQ(dump_lines_with({"id=window"}).size(), 1u);
    EXPECT_TRUE(windowed.get_document()->GetElementById("window")->HasAttribute("mouse-active"));
    send({key_down(SDLK_a), key_up(SDLK_a)});
    EXPECT_FALSE(windowed.get_document()->GetElementById("window")->HasAttribute("mouse-active"));
    take_keys();
}

TEST_F(UiInput, KeysAndButtonsPassOnlyToAContextThatCapturesInput) {
    // With no context shown, nothing captures input. The recorder still listens on the hidden
    // document, so a key that slipped through would be seen.
    hide_all_contexts();
    world().game_active = true;
    send({key_down(SDLK_DOWN), key_up(SDLK_DOWN), button_down(SDL_CONTROLLER_BUTTON_DPAD_UP),
          button_up(SDL_CONTROLLER_BUTTON_DPAD_UP)});
    // 2 s of frames also rule out a repeat started by the d-pad press.
    for (int i = 0; i < 40; ++i) {
        frame(50 * ms);
    }
    EXPECT_EQ(take_keys(), std::vector<int>{});
}

// Sends nothing itself, as the first frame was drawn in set-up. The value "0" tells SDL to drop
// joystick events while the program is in the background.
TEST_F(UiInput, TheBackgroundInputHintIsSetOnTheFirstFrame) {
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "0");
}

// Escape opens the settings only during play, never when it answered a
// prompt.
TEST_F(UiInput, EscapeOpensTheSettingsOnlyDuringPlayAndNotWhenItClosedAPrompt) {
    const struct {
        const char* label;
        bool game_started;
        bool prompt;
        bool opens;
    } cases[] = {
        {"during play", true, false, true},
        {"before a game started", false, false, false},
        {"closing a prompt during play", true, true, false},
    };
    for (const auto& c : cases) {
        // The first row leaves the settings open, so each row starts again with nothing shown.
        hide_all_contexts();
        world().game_started = c.game_started;
        world().game_active = c.game_started;
        if (c.prompt) {
            open_notification("Installing Mods", "Please Wait");
        }
        // The prompt and the new game state get a frame of their own before Escape arrives.
        frame();
        send({key_down(SDLK_ESCAPE), key_up(SDLK_ESCAPE)});
        // In the last row Escape has two possible uses and may serve only one: the prompt closes
        // and the settings stay shut.
        EXPECT_EQ(is_context_shown(config::get_config_context_id()), c.opens) << c.label;
        EXPECT_FALSE(is_prompt_open()) << c.label;
    }
}

// A controller opens the settings during play with a button its player's
// controller profile binds to the menu toggle: in single-player mode that
// is the single-player controller profile; in multiplayer mode a
// controller that no player holds opens nothing.
TEST_F(UiInput, AControllerOpensTheSettingsDuringPlayWithItsMenuToggleButton) {
    namespace profiles = tolvakinput::profiles;
    profiles::initialize_input_bindings();
    const int sp_pad = profiles::get_sp_controller_profile_index();
    // The first and last rows press the same button during play and differ only in the mode, so
    // the closed settings in the last one come from the controller having no player.
    const struct {
        const char* label;
        bool single_player;
        bool game_started;
        SDL_GameControllerButton pressed;
        bool opens;
    } cases[] = {
        {"the bound button during play", true, true, SDL_CONTROLLER_BUTTON_START, true},
        {"another button during play", true, true, SDL_CONTROLLER_BUTTON_BACK, false},
        {"the bound button before a game started", true, false, SDL_CONTROLLER_BUTTON_START, false},
        {"a controller no player holds", false, true, SDL_CONTROLLER_BUTTON_START, false},
    };
    for (const auto& c : cases) {
        tolvakinput::players::set_single_player_mode(c.single_player);
        // After this, Start is the profile's only binding, so the Back button of the second row
        // has no meaning that could open the settings.
        tolvakinput::clear_all_mappings(sp_pad);
        profiles::set_input_binding(
            sp_pad, GameInput::TOGGLE_MENU, 0,
            tolvakinput::InputField{static_cast<std::uint32_t>(tolvakinput::InputKind::ControllerButton),
                                    SDL_CONTROLLER_BUTTON_START});
        hide_all_contexts();
        world().game_started = c.game_started;
        world().game_active = c.game_started;
        frame();
        send({button_down(c.pressed), button_up(c.pressed)});
        EXPECT_EQ(is_context_shown(config::get_config_context_id()), c.opens) << c.label;
    }
    // The mode and the profile's bindings live outside the fixture, so the test clears them
    // itself.
    tolvakinput::players::set_single_player_mode(false);
    tolvakinput::clear_all_mappings(sp_pad);
}

// With debug mode off (the general settings' default), F8 is a key like
// any other: keyboard input, no tree dump.
TEST_F(UiInput, F8WithoutDebugModeWritesNoTreeDump) {
    // Enters mouse mode first, so that leaving it below proves that F8 counted as keyboard input.
    send({mouse_button_down(10, 10)});
    testing::internal::CaptureStderr();
    send({key_down(SDLK_F8), key_up(SDLK_F8)});
    const std::string said = testing::internal::GetCapturedStderr();
    // A tree dump has a line for the body of each document, so its absence is enough to show that
    // none was written. Other log output is allowed.
    EXPECT_EQ(said.find(" body "), std::string::npos) << said;
    EXPECT_FALSE(tolvakui::ui_runtime().ui_state->mouse_active);
    take_keys();
}

} // namespace
} // namespace tolvakui::test
