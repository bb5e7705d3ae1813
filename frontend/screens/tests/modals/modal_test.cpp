// Modals and tabbed modals in the UI runtime (its draw hook without a
// render interface, real SDL events through its queue): the footer of
// prompts built from the single-player profiles' bindings, its rebuild when
// the active input changes, the bound menu actions reached by keys, the
// vetoes of the current tab, lazy tab content, and the tab row.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "runtime_support.hpp"
#include "shown_text.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_modal.hpp"
#include "tolvakui/widgets/ui_tabs.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "uiengine/element.hpp"

namespace tolvakui::test {
namespace {

using tolvakinput::GameInput;
using tolvakinput::InputField;
using tolvakinput::InputKind;

// Bindings are stored by scancode, while press() takes SDL keycodes, so a test that binds
// SDL_SCANCODE_F sends SDLK_f.
InputField key(SDL_Scancode scancode) { return InputField::keyboard(scancode); }
InputField button(SDL_GameControllerButton b) {
    return InputField{static_cast<std::uint32_t>(InputKind::ControllerButton), static_cast<std::int32_t>(b)};
}

// One prompt: its label and its glyphs.
using Prompt = std::pair<std::string, std::vector<std::string>>;

// Each child of the footer is one prompt. Within it the first non-empty text becomes the label and
// later texts become glyphs, in element order. A modal with no footer and one with an empty footer
// both give an empty list, so a test that cares which it is must look at get_footer() itself.
std::vector<Prompt> footer_prompts(const Modal* modal) {
    std::vector<Prompt> prompts;
    if (modal->get_footer() == nullptr) {
        return prompts;
    }
    for (const Element* span : modal->get_footer()->get_children()) {
        Prompt prompt;
        for (const Element* label : span->get_children()) {
            const std::string text = shown_text(label->get_base());
            if (prompt.first.empty()) {
                prompt.first = text;
            } else {
                prompt.second.push_back(text);
            }
        }
        prompts.push_back(prompt);
    }
    return prompts;
}

// Fixture with known bindings in both single-player profiles and the keyboard as the active input.
// Tests make modals through make_modal() and must open a modal's context, through in_context(),
// around calls that touch its elements.
class Modals : public UiRuntime {
protected:
    void SetUp() override {
        UiRuntime::SetUp();
        namespace profiles = tolvakinput::profiles;
        // The mode is set before the bindings are initialised, and the profile indices are read
        // after that. Both profiles are then cleared, so the only bindings a test sees are those
        // in the table below.
        tolvakinput::players::set_single_player_mode(true);
        profiles::initialize_input_bindings();
        keyboard = profiles::get_sp_keyboard_profile_index();
        controller = profiles::get_sp_controller_profile_index();
        tolvakinput::clear_all_mappings(keyboard);
        tolvakinput::clear_all_mappings(controller);
        // Each row fills both slots of one input in both profiles, and a `{}` entry writes a
        // default InputField into its slot. F15 to F17 sit beside real keys for back, tab left and
        // tab right, so the tests can check that they work as keys without appearing as prompts.
        const struct {
            GameInput input;
            InputField keys[2];
            InputField buttons[2];
        } bindings[] = {
            {GameInput::TOGGLE_MENU, {key(SDL_SCANCODE_ESCAPE), {}}, {button(SDL_CONTROLLER_BUTTON_START), {}}},
            {GameInput::ACCEPT_MENU, {key(SDL_SCANCODE_RETURN), {}}, {button(SDL_CONTROLLER_BUTTON_A), {}}},
            {GameInput::BACK_MENU,
             {key(SDL_SCANCODE_BACKSPACE), key(SDL_SCANCODE_F15)},
             {button(SDL_CONTROLLER_BUTTON_B), {}}},
            {GameInput::APPLY_MENU, {key(SDL_SCANCODE_F), {}}, {button(SDL_CONTROLLER_BUTTON_X), {}}},
            {GameInput::TAB_LEFT_MENU,
             {key(SDL_SCANCODE_PAGEUP), key(SDL_SCANCODE_F16)},
             {button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), {}}},
            {GameInput::TAB_RIGHT_MENU,
             {key(SDL_SCANCODE_PAGEDOWN), key(SDL_SCANCODE_F17)},
             {button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), button(SDL_CONTROLLER_BUTTON_Y)}},
        };
        for (const auto& row : bindings) {
            for (int slot = 0; slot < 2; slot++) {
                profiles::set_input_binding(keyboard, row.input, slot, row.keys[slot]);
                profiles::set_input_binding(controller, row.input, slot, row.buttons[slot]);
            }
        }
        // The footer is built for the input that is active when the modal is made, so this has to
        // be settled before any make_modal() call. A test that wants controller prompts sets it
        // again first.
        set_cont_active(false);
    }
    // The mode belongs to the process rather than to this fixture, so it is put back before the
    // base class tears the runtime down. Otherwise a later test would start in single-player mode.
    void TearDown() override {
        set_cont_active(false);
        tolvakinput::players::set_single_player_mode(false);
        UiRuntime::TearDown();
    }

    // A modal in a new context that captures input, like the menus make.
    template <class T>
    T* make_modal() {
        T* modal = T::create_modal(ModalType::Default);
        modal->get_context().set_captures_input(true);
        return modal;
    }
    // Runs `body` with the modal's context open on this thread.
    template <class F>
    void in_context(Modal* modal, F body) {
        // The id is taken once, so open() and close() act on the same context whatever the body
        // does to the modal. A failing ASSERT inside a lambda body returns only from that lambda,
        // so close() still runs and the test goes on after this call.
        ContextId context = modal->get_context();
        context.open();
        body();
        context.close();
    }
    // The footer's prompts after the context's next update pass (which
    // applies the labels' texts).
    std::vector<Prompt> prompts(Modal* modal) {
        std::vector<Prompt> result;
        in_context(modal, [&] {
            modal->get_context().process_updates();
            result = footer_prompts(modal);
        });
        return result;
    }
    // All events are queued before a single frame, so a key's down and up are handled together.
    // Effects that wait for the next update, such as a rebuilt footer or new tab content, need
    // another frame() from the test.
    void send(const std::vector<SDL_Event>& events) {
        for (const SDL_Event& event : events) {
            queue_event(event);
        }
        frame();
    }
    void press(SDL_Keycode k) { send({key_down(k), key_up(k)}); }
    // Expected controller glyphs are computed from the field instead of written out, so the tests
    // check which buttons are shown and not which characters stand for them.
    static std::string glyph(const InputField& field) { return field.to_string(); }

    // Profile indices, valid only after SetUp(). Tests use them to rebind an input in one profile.
    int keyboard = -1;
    int controller = -1;
};

TEST_F(Modals, TheFooterShowsTheBoundActionsWithTheGlyphsOfTheActiveProfile) {
    // Keys by their names, in a key's outline; buttons by their glyphs.
    const std::string esc = "Escape", backspace = "Backspace", page_up = "PageUp", page_down = "PageDown";
    const std::string start = glyph(button(SDL_CONTROLLER_BUTTON_START)), b = glyph(button(SDL_CONTROLLER_BUTTON_B)),
                      lb = glyph(button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)),
                      rb = glyph(button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)),
                      y = glyph(button(SDL_CONTROLLER_BUTTON_Y));
    // If both glyphs were the same, the keyboard and controller cases could not be told apart and
    // would pass with the wrong profile.
    ASSERT_NE(esc, start);
    // Prompts and glyphs are compared in order. The plain modal shows only Close although accept,
    // back and apply are bound in the profile too: a binding alone makes no prompt, the modal must
    // also have that action. For tab right, the keyboard's slots hold PageDown and F17 and give
    // one glyph, while the controller's hold the right shoulder and Y and give two.
    const struct {
        const char* label;
        bool tabbed;
        bool controller;
        std::vector<Prompt> expected;
    } cases[] = {
        {"plain, keyboard", false, false, {{"Close:", {esc}}}},
        {"plain, controller", false, true, {{"Close:", {start}}}},
        {"tabbed, keyboard (F15-F17 never shown)",
         true,
         false,
         {{"Back:", {backspace}}, {"Close:", {esc}}, {"Previous Tab:", {page_up}}, {"Next Tab:", {page_down}}}},
        {"tabbed, controller (both slots in order)",
         true,
         true,
         {{"Back:", {b}}, {"Close:", {start}}, {"Previous Tab:", {lb}}, {"Next Tab:", {rb, y}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        set_cont_active(c.controller);
        Modal* modal = c.tabbed ? make_modal<TabbedModal>() : make_modal<Modal>();
        EXPECT_EQ(prompts(modal), c.expected) << "built with the modal";
    }
}

TEST_F(Modals, ActionsWithoutALabelOrWithOnlyFedInKeysHaveNoPrompt) {
    Modal* modal = make_modal<Modal>();
    int accepted = 0, applied = 0;
    // Only F15 and F16 bound to apply: keys the UI feeds in itself.
    tolvakinput::profiles::set_input_binding(keyboard, GameInput::APPLY_MENU, 0, key(SDL_SCANCODE_F16));
    // Together with slot 0 above, this overwrites the F key from SetUp(), so no key that could be
    // shown is left for apply.
    tolvakinput::profiles::set_input_binding(keyboard, GameInput::APPLY_MENU, 1, key(SDL_SCANCODE_F15));
    in_context(modal, [&] {
        modal->set_menu_action_callback(
            MenuAction::Accept, [&] { accepted++; }, "");
        modal->set_menu_action_callback(
            MenuAction::Apply, [&] { applied++; }, "Apply");
    });
    // Accept is missing because its label is empty, apply because both of its keys are filtered
    // out. The footer therefore equals that of an untouched modal.
    const std::vector<Prompt> close_only{{"Close:", {"Escape"}}};
    EXPECT_EQ(prompts(modal), close_only);
    modal->open();
    frame();
    // Focus is put inside the modal first, so that the key press starts from one of its elements.
    in_context(modal, [&] { modal->get_overlay()->focus(); });
    press(SDLK_RETURN);
    EXPECT_EQ(accepted, 1) << "bound without a prompt, still run";
    // Rebinding apply to a real key shows it, removing it takes it away.
    tolvakinput::profiles::set_input_binding(keyboard, GameInput::APPLY_MENU, 1, key(SDL_SCANCODE_F));
    // The footer is asked to rebuild explicitly after the profile changed. Slot 0 still holds F16
    // and only slot 1 has a key to show, which is enough for a prompt: Close and Apply make two.
    in_context(modal, [&] { modal->render_menu_actions(); });
    EXPECT_EQ(prompts(modal).size(), 2u);
    in_context(modal, [&] { modal->remove_menu_action_callback(MenuAction::Apply); });
    EXPECT_EQ(prompts(modal), close_only);
    // F is still bound to apply in the profile; only the modal's callback is gone. The press must
    // therefore find nothing to run.
    press(SDLK_f);
    EXPECT_EQ(applied, 0) << "no longer bound";
}

TEST_F(Modals, SwitchingTheActiveInputRebuildsTheFooterAtTheNextUpdate) {
    Modal* modal = make_modal<Modal>();
    modal->open();
    frame();
    const std::string esc = "Escape", start = glyph(button(SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(prompts(modal), (std::vector<Prompt>{{"Close:", {esc}}}));
    // A controller button makes the controller the active input.
    send({button_down(SDL_CONTROLLER_BUTTON_DPAD_DOWN), button_up(SDL_CONTROLLER_BUTTON_DPAD_DOWN)});
    // D-pad down is in none of the fixture's bindings, so it switches the active input without
    // triggering a bound menu action such as close.
    ASSERT_TRUE(get_cont_active());
    // The frame inside send() handled the event that switched the input; this one gives the modal
    // an update in which to rebuild its footer.
    frame();
    EXPECT_EQ(prompts(modal), (std::vector<Prompt>{{"Close:", {start}}}));
    send({key_down(SDLK_DOWN), key_up(SDLK_DOWN)});
    ASSERT_FALSE(get_cont_active());
    frame();
    EXPECT_EQ(prompts(modal), (std::vector<Prompt>{{"Close:", {esc}}}));
}

TEST_F(Modals, WithoutADeviceForPlayerZeroTheFooterIsEmptyInMultiPlayer) {
    // This must come before the modal is made, because the footer is filled at creation.
    tolvakinput::players::set_single_player_mode(false);
    // Any other value is taken to mean that player 0 has a device. The premise of the test then
    // fails, so it is skipped instead of reported as broken.
    if (tolvakinput::players::get_player_input_device(0, false) != static_cast<tolvakinput::InputDevice>(2)) {
        GTEST_SKIP() << "player 0 has a device in this process";
    }
    Modal* modal = make_modal<Modal>();
    EXPECT_TRUE(prompts(modal).empty());
    // footer_prompts() also returns an empty list for a null footer, so the check above cannot
    // tell the two apart.
    ASSERT_NE(modal->get_footer(), nullptr) << "the footer exists, empty";
}

TEST_F(Modals, EscapeClosesAndCloseRunsTheCloseCallbackShownOrNot) {
    Modal* modal = make_modal<Modal>();
    int closed = 0;
    modal->set_on_close_callback([&] { closed++; });
    // close() does not depend on the modal being open: it succeeds and runs the callback. The
    // count is thus 1 here and 2 after Escape closes the shown modal.
    EXPECT_TRUE(modal->close()) << "never shown";
    EXPECT_EQ(closed, 1);
    modal->open();
    EXPECT_TRUE(is_context_shown(modal->get_context()));
    EXPECT_TRUE(modal->get_is_open());
    frame();
    in_context(modal, [&] { modal->get_overlay()->focus(); });
    press(SDLK_ESCAPE);
    EXPECT_FALSE(is_context_shown(modal->get_context()));
    EXPECT_FALSE(modal->get_is_open());
    EXPECT_EQ(closed, 2);
}

// A tabbed modal with three tabs whose content is a label naming the tab;
// each tab's renders, vetoes and closes are logged.
class TabbedModals : public Modals {
protected:
    void SetUp() override {
        Modals::SetUp();
        modal = make_modal<TabbedModal>();
        // The modal's own close goes into the same log as the tab callbacks, so a test can check
        // their relative order.
        modal->set_on_close_callback([this] { log.push_back("modal closed"); });
        ContextId context = modal->get_context();
        context.open();
        for (const char* name : {"one", "two", "three"}) {
            // The callbacks run long after this loop has ended, so each captures its own copy of
            // the id.
            const std::string id = name;
            modal->add_tab(
                std::string("Tab ") + name, id,
                [this, id](ContextId, Element* parent) {
                    log.push_back("render " + id);
                    make_element<Label>(parent, id, LabelStyle::Normal);
                },
                [this, id](TabCloseContext why) {
                    log.push_back("ask " + id + (why == TabCloseContext::TabChange ? " change" : " close"));
                    // Returning true lets the tab go. The question is logged before the answer, so
                    // a refused change or close still leaves its "ask" line, with no "leave" line
                    // after it.
                    return vetoing != id;
                },
                [this, id](TabCloseContext why) {
                    log.push_back("leave " + id + (why == TabCloseContext::TabChange ? " change" : " close"));
                });
        }
        context.close();
    }
    // Empties the log as it returns it, so each expectation covers only what happened since the
    // previous call.
    std::vector<std::string> take_log() { return std::exchange(log, {}); }
    // Reads the body as it stands and runs no update, so a test must call frame() after a tab
    // change to see the new content.
    std::string body_text() {
        std::string text;
        in_context(modal, [&] { text = shown_text(modal->get_body()->get_base()); });
        return text;
    }
    // The tab row's own index. The modal keeps its selection separately in get_selected_tab(), and
    // several tests compare both to show that they stay in step.
    std::int32_t active_tab() { return modal->get_tab_set()->get_active_tab(); }

    TabbedModal* modal = nullptr;
    // Id of the tab that refuses to be left, for both a tab change and a close.
    std::string vetoing;
    std::vector<std::string> log;
};

TEST_F(TabbedModals, OpenRendersTheFirstTabAtTheNextUpdateAndOnlyTheTabSelectedThen) {
    frame();
    EXPECT_EQ(take_log(), std::vector<std::string>{}) << "nothing renders before open";
    EXPECT_EQ(modal->get_selected_tab(), -1);
    modal->open();
    EXPECT_EQ(modal->get_selected_tab(), 0);
    frame();
    EXPECT_EQ(take_log(), std::vector<std::string>{"render one"});
    EXPECT_EQ(body_text(), "one");
    // Two changes between updates: only the last tab is built.
    in_context(modal, [&] {
        modal->set_selected_tab(1);
        modal->set_selected_tab("three");
    });
    frame();
    // Tab two is asked and left although it was never rendered, since the ask and leave callbacks
    // follow the selection while rendering waits for the update. A tab's callbacks must not assume
    // that its content was built.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"ask one change", "leave one change", "ask two change",
                                                    "leave two change", "render three"}));
    EXPECT_EQ(body_text(), "three");
    // Selecting the active tab again announces nothing; unknown ids do nothing.
    in_context(modal, [&] {
        modal->set_selected_tab(2);
        modal->set_selected_tab("four");
        modal->set_tab_visible("four", false);
    });
    frame();
    EXPECT_EQ(take_log(), std::vector<std::string>{});
}

TEST_F(TabbedModals, AVetoedTabChangeKeepsTheTabAndTheBody) {
    modal->open();
    frame();
    take_log();
    vetoing = "one";
    in_context(modal, [&] { modal->set_selected_tab(1); });
    frame();
    EXPECT_EQ(take_log(), std::vector<std::string>{"ask one change"});
    EXPECT_EQ(active_tab(), 0) << "the TabSet shows the old tab again";
    EXPECT_EQ(modal->get_selected_tab(), 0);
    EXPECT_EQ(body_text(), "one");
    in_context(modal, [&] {
        // The tab elements carry their own selected state, so it is checked besides the two
        // indices.
        EXPECT_TRUE(modal->get_tab_set()->get_tabs()[0]->is_selected());
        EXPECT_FALSE(modal->get_tab_set()->get_tabs()[1]->is_selected());
    });
}

TEST_F(TabbedModals, AVetoedCloseKeepsTheModalShownWithoutTheCloseCallback) {
    modal->open();
    frame();
    take_log();
    vetoing = "one";
    press(SDLK_ESCAPE);
    EXPECT_EQ(take_log(), std::vector<std::string>{"ask one close"});
    EXPECT_TRUE(is_context_shown(modal->get_context()));
    EXPECT_TRUE(modal->get_is_open());
    EXPECT_FALSE(modal->close());
    // Drops the "ask" line left by the direct close() call, so the next expectation starts from an
    // empty log.
    take_log();
    vetoing.clear();
    press(SDLK_ESCAPE);
    // The order is fixed: the tab is asked, then told it is being left, and only then does the
    // modal's own callback run.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"ask one close", "leave one close", "modal closed"}));
    EXPECT_FALSE(is_context_shown(modal->get_context()));
}

TEST_F(TabbedModals, TabKeysAndButtonsWrapAndSkipHiddenTabs) {
    modal->open();
    frame();
    // The steps build on one another, each starting from the tab the previous one reached: 0, 1,
    // 2, 0, 2, 1, 0. Reordering or removing a row changes what the later rows should expect.
    const struct {
        const char* label;
        std::vector<SDL_Event> events;
        std::int32_t tab;
    } steps[] = {
        {"Page Down", {key_down(SDLK_PAGEDOWN), key_up(SDLK_PAGEDOWN)}, 1},
        {"right shoulder, fed in as F17",
         {button_down(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), button_up(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)},
         2},
        {"Y, tab right's second binding, wraps",
         {button_down(SDL_CONTROLLER_BUTTON_Y), button_up(SDL_CONTROLLER_BUTTON_Y)},
         0},
        {"Page Up wraps back", {key_down(SDLK_PAGEUP), key_up(SDLK_PAGEUP)}, 2},
        {"left shoulder, fed in as F16",
         {button_down(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), button_up(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)},
         1},
        {"Page Up", {key_down(SDLK_PAGEUP), key_up(SDLK_PAGEUP)}, 0},
    };
    for (const auto& step : steps) {
        send(step.events);
        // The selection is checked right after the event's frame. The body is read only after the
        // extra frame() below, because content is built at an update.
        EXPECT_EQ(active_tab(), step.tab) << step.label;
        EXPECT_EQ(modal->get_selected_tab(), step.tab) << step.label;
    }
    frame();
    EXPECT_EQ(body_text(), "one");
    // The middle tab hidden: right from the first skips it.
    in_context(modal, [&] { modal->set_tab_visible("two", false); });
    press(SDLK_PAGEDOWN);
    // The hidden tab keeps its index, so the step from 0 goes to 2 and not to 1.
    EXPECT_EQ(active_tab(), 2);
    press(SDLK_PAGEUP);
    EXPECT_EQ(active_tab(), 0);
    // The focus follows the tab row.
    in_context(modal,
               [&] { EXPECT_EQ(modal->get_context().get_focused_element(), modal->get_tab_set()->get_tabs()[0]); });
}

TEST_F(TabbedModals, HidingTheActiveTabSelectsTheNextVisibleOne) {
    modal->open();
    frame();
    take_log();
    in_context(modal, [&] { modal->set_tab_visible("one", false); });
    // Both indices move at once, without a frame; only the body text has to wait for the next
    // update.
    EXPECT_EQ(active_tab(), 1);
    EXPECT_EQ(modal->get_selected_tab(), 1);
    frame();
    EXPECT_EQ(body_text(), "two");
    in_context(modal, [&] {
        // A hidden tab stays in get_tabs(), so the positions of the others do not shift and it can
        // be shown again.
        const Tab* hidden = modal->get_tab_set()->get_tabs()[0];
        EXPECT_EQ(hidden->get_base()->GetComputedValues().display, uiengine::Style::Display::None);
        EXPECT_EQ(hidden->is_focusable(), 2);
        modal->set_tab_visible("one", true);
        EXPECT_TRUE(hidden->is_enabled());
    });
}

// A clock that stands still. The pulse colour depends on time, so the expected colour and the one
// applied during a frame match only if both see the same instant. 375 ms is half of the 750 passed
// to get_pulse_color().
std::chrono::nanoseconds pulse_phase_clock() { return std::chrono::milliseconds(375); }

TEST_F(TabbedModals, TheFocusedTabPulsesItsTextAndTheActiveTabsUnderline) {
    // Set before the modal is opened, so every frame of the test runs at the fixed time.
    detail::set_clock(pulse_phase_clock);
    modal->open();
    frame();
    const Color pulse = get_pulse_color(750);
    const uiengine::Colourb pulse_colour{pulse.r, pulse.g, pulse.b, pulse.a};
    in_context(modal, [&] {
        Tab* active = modal->get_tab_set()->get_tabs()[0];
        EXPECT_TRUE(active->is_style_enabled(focus_state));
        EXPECT_EQ(active->get_base()->GetLocalProperty(uiengine::PropertyId::Color)->Get<uiengine::Colourb>(),
                  pulse_colour);
        EXPECT_EQ(active->get_indicator()
                      ->get_base()
                      ->GetLocalProperty(uiengine::PropertyId::BackgroundColor)
                      ->Get<uiengine::Colourb>(),
                  pulse_colour);
        // Focus on an unselected tab: its text pulses, its underline stays clear.
        modal->get_tab_set()->get_tabs()[1]->focus();
    });
    frame();
    in_context(modal, [&] {
        Tab* other = modal->get_tab_set()->get_tabs()[1];
        EXPECT_EQ(other->get_base()->GetLocalProperty(uiengine::PropertyId::Color)->Get<uiengine::Colourb>(),
                  pulse_colour);
        EXPECT_EQ(other->get_indicator()
                      ->get_base()
                      ->GetLocalProperty(uiengine::PropertyId::BackgroundColor)
                      ->Get<uiengine::Colourb>()
                      .alpha,
                  0);
        EXPECT_FALSE(modal->get_tab_set()->get_tabs()[0]->is_style_enabled(focus_state));
    });
    // The clock is set through a namespace function and outlives the fixture, so the default has
    // to be restored for later tests.
    detail::set_clock(nullptr);
}

// The tab row alone: a table of walks by direction over visible and hidden
// tabs, and the owner told of changes.
class TabRow : public Modals {};

TEST_F(TabRow, NextTabsWrapSkipHiddenTabsAndComeBackToTheStart) {
    // The start is given explicitly, and -1 stands for no tab both as start and as result. With
    // only tab 1 visible, a walk by +1 passes 2 and 0 and comes back to 1; with none visible it
    // ends in -1. From -1 by +1 the first candidate is 0, and if that is hidden the answer is 1.
    const struct {
        const char* label;
        std::vector<bool> visible;
        std::int32_t from, direction, expected;
    } cases[] = {
        {"+1 from the last wraps to 0", {true, true, true}, 2, +1, 0},
        {"-1 from 0 wraps to the last", {true, true, true}, 0, -1, 2},
        {"+1 skips a hidden tab", {true, false, true}, 0, +1, 2},
        {"-1 skips it too, wrapping", {true, false, true}, 0, -1, 2},
        {"only the start visible: itself (+1)", {false, true, false}, 1, +1, 1},
        {"only the start visible: itself (-1)", {false, true, false}, 1, -1, 1},
        {"nothing visible", {false, false, false}, 1, +1, -1},
        {"from no tab, the first visible", {false, true, true}, -1, +1, 1},
        {"from no tab, none visible", {false, false}, -1, +1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Modal* holder = make_modal<Modal>();
        in_context(holder, [&] {
            auto* set = make_element<TabSet>(holder->get_body());
            for (std::size_t i = 0; i < c.visible.size(); i++) {
                set->add_tab("T" + std::to_string(i));
            }
            for (std::size_t i = 0; i < c.visible.size(); i++) {
                // The tab is hidden directly and not through the set's set_tab_visible(), which
                // would also pick a new active tab and tell the owner.
                set->get_tabs()[i]->set_visible(c.visible[i]);
            }
            EXPECT_EQ(set->get_next_tab_in_direction(c.from, c.direction), c.expected);
        });
    }
}

TEST_F(TabRow, TheOwnerIsToldOfChangesButNotOfTheActiveTabAgain) {
    Modal* holder = make_modal<Modal>();
    in_context(holder, [&] {
        auto* set = make_element<TabSet>(holder->get_body());
        std::vector<std::int32_t> told;
        set->set_change_tab_callback([&](std::int32_t index) { told.push_back(index); });
        for (const char* name : {"a", "b", "c"}) {
            set->add_tab(name);
        }
        EXPECT_EQ(set->get_active_tab(), 0) << "the first tab added";
        set->set_active_tab(0, true);
        // With three tabs the valid indices are 0 to 2, so 3 is ignored. The next call does change
        // the tab, but its false argument keeps the owner from being told.
        set->set_active_tab(3, true);
        set->set_active_tab(1, false);
        EXPECT_TRUE(told.empty());
        // Tab 1 is active after the silent change, so hiding it moves on to 2 and is reported.
        // Hiding tab 0 next reports nothing because it is not active, and hiding 2 leaves no
        // visible tab, reported as -1.
        set->set_tab_visible(1, false);
        EXPECT_EQ(told, std::vector<std::int32_t>{2}) << "hiding the active tab";
        set->set_tab_visible(0, false);
        set->set_tab_visible(2, false);
        EXPECT_EQ(told, (std::vector<std::int32_t>{2, -1})) << "the last visible one hidden";
        for (const Tab* tab : set->get_tabs()) {
            EXPECT_FALSE(tab->is_selected());
        }
        // Shown again: enabled, with the underline of an enabled tab.
        set->set_tab_visible(1, true);
        const uiengine::Property* underline =
            set->get_tabs()[1]->get_indicator()->get_base()->GetLocalProperty(uiengine::PropertyId::BackgroundColor);
        ASSERT_NE(underline, nullptr);
        const Color solid = theme::get_theme_color(theme::color::BorderSolid);
        EXPECT_EQ(underline->Get<uiengine::Colourb>(), (uiengine::Colourb{solid.r, solid.g, solid.b, solid.a}));
    });
}

} // namespace
} // namespace tolvakui::test
