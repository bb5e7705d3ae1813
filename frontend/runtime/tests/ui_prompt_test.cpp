// The prompt in the headless UI runtime: what each kind shows (read from
// the UI tree dump), which callback each answer runs, replacement, the
// lock order between a worker opening and the UI answering, and the steam
// deck's physical face buttons with their mirrored SDL events.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime_support.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_launcher.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace tolvakui::test {
namespace {

// The texts a person can see now: text nodes of documents that are shown,
// under no element of display none and nothing hidden.
std::vector<std::string> visible_texts() {
    std::string dump;
    {
        // The update and the dump share one hold, so the dump shows the tree as just updated and
        // no other thread changes it in between. The text is parsed after the lock is released.
        const tolvakui::UiLock lock;
        tolvakui::ui_runtime().ui_state->context->Update();
        dump = detail::dump_ui_tree();
    }
    std::vector<std::string> texts;
    // Entry d tells whether the latest element seen at depth d is shown. This works because the
    // dump lists a parent before its children.
    std::vector<bool> visible_at_depth;
    std::size_t start = 0;
    while (start < dump.size()) {
        const std::size_t end = dump.find('\n', start);
        const std::string line = dump.substr(start, end - start);
        start = end + 1;
        const std::size_t after_label = line.find(' ');
        const std::size_t body = line.find_first_not_of(' ', after_label);
        // A line is a label, one space, two spaces for each level of depth, then the node. With a
        // label of 4 characters and the node at column 9, the depth is (9 - 4 - 1) / 2 = 2.
        const std::size_t depth = (body - after_label - 1) / 2;
        const std::string rest = line.substr(body);
        const bool parent_visible = depth == 0 || visible_at_depth[depth - 1];
        if (rest.starts_with("#text text=\"")) {
            if (parent_visible) {
                // The prefix up to the opening quote is 12 characters and the closing quote is one
                // more. For #text text="OK", 15 characters long, this takes 15 - 13 = 2 characters
                // from position 12.
                texts.push_back(rest.substr(12, rest.size() - 13));
            }
            continue;
        }
        // Cutting the list back to this depth forgets the deeper elements of the branch before, so
        // their state cannot leak into this one.
        visible_at_depth.resize(depth + 1);
        // A hidden parent hides the whole branch below it, whatever the styles of the children
        // say.
        visible_at_depth[depth] =
            parent_visible && rest.find(" display=none") == std::string::npos && !rest.ends_with(" hidden");
    }
    return texts;
}

// The whole text has to match, so the button "Quit" is not found in the title "Quit?".
bool shows(const std::string& text) {
    for (const std::string& seen : visible_texts()) {
        if (seen == text) {
            return true;
        }
    }
    return false;
}

// Counts each named callback's runs.
struct Runs {
    std::map<std::string, int> counts;
    // The returned function keeps a pointer to this object, so the object must outlive the prompt
    // it is given to. TearDown closes a prompt still open after the test's locals are gone, so a
    // test answers or closes such a prompt itself.
    std::function<void()> counter(const std::string& name) {
        return [this, name] { counts[name]++; };
    }
    // Reading a name that never ran adds it with a count of 0, which then shows up when the whole
    // map is compared.
    int operator[](const std::string& name) { return counts[name]; }
};

class UiPrompt : public UiRuntime {
protected:
    void TearDown() override {
        // The prompt is closed while the runtime is still up, so none is carried over into the
        // next test.
        close_prompt();
        UiRuntime::TearDown();
    }
    // The tag is added to each text and each counter name, so prompts opened one over another stay
    // distinct: tag "1" gives "Header1" and "confirm1". The last argument, false, puts the default
    // focus on the confirm button.
    void open_choice(Runs& runs, const std::string& tag = "") {
        open_choice_prompt("Header" + tag, "Body" + tag, "Yes" + tag, "No" + tag, runs.counter("confirm" + tag),
                           runs.counter("cancel" + tag), ButtonStyle::Success, ButtonStyle::Danger, false);
    }
    void open_info(Runs& runs, const std::string& tag = "") {
        open_info_prompt("Header" + tag, "Body" + tag, "OK" + tag, runs.counter("action" + tag),
                         ButtonStyle::Secondary);
    }
};

TEST_F(UiPrompt, EachKindShowsItsTextsAndButtons) {
    struct Case {
        const char* kind;
        std::function<void()> open;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    const Case cases[] = {
        {"choice",
         [] {
             open_choice_prompt(
                 "Quit?", "Progress is lost.", "Quit", "Stay", [] {}, [] {}, ButtonStyle::Danger, ButtonStyle::Tertiary,
                 true);
         },
         {"Quit?", "Progress is lost.", "Quit", "Stay"},
         {}},
        {"info",
         [] {
             open_info_prompt(
                 "Saved", "All done.", "OK", [] {}, ButtonStyle::Secondary);
         },
         {"Saved", "All done.", "OK"},
         {"Quit", "Stay"}},
        {"notification",
         [] { open_notification("Installing Mods", "Please Wait"); },
         {"Installing Mods", "Please Wait"},
         {"OK", "Quit", "Stay", "Saved"}},
    };
    for (const Case& c : cases) {
        // The prompt of the case before is still open here, so the texts in not_shown also check
        // that a replaced prompt leaves nothing behind.
        c.open();
        frame();
        EXPECT_TRUE(is_prompt_open()) << c.kind;
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(shows(text)) << c.kind << ": " << text;
        }
        for (const std::string& text : c.not_shown) {
            EXPECT_FALSE(shows(text)) << c.kind << ": " << text;
        }
    }
    close_prompt();
    frame();
    EXPECT_FALSE(shows("Installing Mods"));
    EXPECT_FALSE(is_prompt_open());
}

// The tree dump names each element's toolkit type and its enabled styles:
// the focused button carries the focus style, the other one none.
TEST_F(UiPrompt, TheTreeDumpNamesToolkitTypesAndEnabledStyles) {
    for (const bool focus_on_cancel : {false, true}) {
        open_choice_prompt(
            "Quit?", "Progress is lost.", "Quit", "Stay", [] {}, [] {}, ButtonStyle::Danger, ButtonStyle::Tertiary,
            focus_on_cancel);
        frame();
        // The prompt's lines carry its context's label.
        const std::vector<std::string> header = dump_lines_with({"#text text=\"Quit?\""});
        ASSERT_EQ(header.size(), 1u);
        // The space after the label is kept, so that a context whose label merely begins with the
        // same letters does not match.
        const std::string label = header[0].substr(0, header[0].find(' ') + 1);
        std::vector<std::string> buttons;
        // Buttons of other contexts, such as the launcher's, are in the same dump and are filtered
        // out by the label.
        for (const std::string& line : dump_lines_with({" button type=Button "})) {
            if (line.starts_with(label)) {
                buttons.push_back(line);
            }
        }
        ASSERT_EQ(buttons.size(), 2u) << focus_on_cancel;
        // The dump lists the confirm button first and the cancel button second, so focus_on_cancel
        // selects index 1.
        const std::string& focused = buttons[focus_on_cancel ? 1 : 0];
        const std::string& other = buttons[focus_on_cancel ? 0 : 1];
        EXPECT_TRUE(focused.ends_with(" focus=1 styles=focus")) << focused;
        // Ending right after the focus field means that the styles field is left out altogether
        // when no style is enabled.
        EXPECT_TRUE(other.ends_with(" focus=0")) << other;
        EXPECT_EQ(dump_lines_with({label, " body type=Document "}).size(), 1u);
        close_prompt();
        frame();
    }
}

TEST_F(UiPrompt, AnswersRunTheirCallbackOnceAndOnlyWhileAPromptIsUp) {
    enum class Kind {
        Choice,
        Info,
        Notification
    };
    struct Case {
        const char* label;
        Kind kind;
        std::function<bool()> answer; // returns whether it was consumed
        bool consumed;
        std::map<std::string, int> runs;
    };
    // The second argument, false, says that the answer does not come from the physical face
    // buttons, so no mirrored event is expected after it.
    const auto act = [](MenuAction action) { return [action] { return activate_prompt_action(action, false); }; };
    // Closing yields no answer to compare, so this wrapper reports it as consumed to fit the same
    // table as the menu actions.
    const auto close = [] {
        close_prompt();
        return true;
    };
    const Case cases[] = {
        {"accept on a choice confirms", Kind::Choice, act(MenuAction::Accept), true, {{"confirm", 1}}},
        {"back on a choice cancels", Kind::Choice, act(MenuAction::Back), true, {{"cancel", 1}}},
        {"close on a choice cancels", Kind::Choice, close, true, {{"cancel", 1}}},
        {"apply on a choice is not taken", Kind::Choice, act(MenuAction::Apply), false, {}},
        {"accept on an info runs its action", Kind::Info, act(MenuAction::Accept), true, {{"action", 1}}},
        {"close on an info runs its action", Kind::Info, close, true, {{"action", 1}}},
        {"back on an info is not taken", Kind::Info, act(MenuAction::Back), false, {}},
        {"accept on a notification is not taken", Kind::Notification, act(MenuAction::Accept), false, {}},
        {"back on a notification is not taken", Kind::Notification, act(MenuAction::Back), false, {}},
        {"close on a notification hides it", Kind::Notification, close, true, {}},
    };
    for (const Case& c : cases) {
        Runs runs;
        switch (c.kind) {
        case Kind::Choice: open_choice(runs); break;
        case Kind::Info: open_info(runs); break;
        case Kind::Notification: open_notification("Header", "Body"); break;
        }
        frame();
        const bool consumed = c.answer();
        EXPECT_EQ(consumed, c.consumed) << c.label;
        // An answer that is not taken must leave the prompt up, and one that is taken must close
        // it at once, before the next frame.
        EXPECT_EQ(is_prompt_open(), !consumed) << c.label;
        frame();
        EXPECT_EQ(shows("Header"), !consumed) << c.label;
        // Nothing more runs once it is answered.
        EXPECT_FALSE(consumed && activate_prompt_action(MenuAction::Accept, false)) << c.label;
        EXPECT_FALSE(consumed && activate_prompt_action(MenuAction::Back, false)) << c.label;
        // Closing again after an answer must not run a callback a second time. An unanswered
        // prompt is not closed yet, because that would run its cancel before the counts are
        // compared.
        if (consumed) {
            close_prompt();
        }
        // A callback that never ran has no entry at all, so an empty map means that none ran.
        EXPECT_EQ(runs.counts, c.runs) << c.label;
        // An unanswered prompt is closed here while the Runs object its callbacks point to is
        // still alive.
        close_prompt();
    }
}

// The quit prompt shows its texts; only "Quit" ends the session.
TEST_F(UiPrompt, TheQuitPromptEndsTheSessionOnlyWhenQuitIsChosen) {
    const struct {
        const char* label;
        MenuAction answer;
        int quits;
    } cases[] = {{"cancel", MenuAction::Back, 0}, {"quit", MenuAction::Accept, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The count belongs to the shared test world, so it is reset for each case.
        world().quits = 0;
        open_quit_game_prompt();
        frame();
        if (c.answer == MenuAction::Accept) {
            // The prompt opens on "Cancel"; the player moves to "Quit".
            queue_event(key_down(SDLK_LEFT));
            queue_event(key_up(SDLK_LEFT));
            frame();
        }
        for (const char* text :
             {"Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit", "Cancel"}) {
            EXPECT_TRUE(shows(text)) << text;
        }
        EXPECT_TRUE(activate_prompt_action(c.answer, false));
        frame();
        EXPECT_FALSE(is_prompt_open());
        EXPECT_EQ(world().quits, c.quits);
    }
}

// Accept presses the button the player sees focused; with no button
// focused it confirms; Escape always cancels. The three prompts that ask
// before something is lost open with the focus on their cancel button.
TEST_F(UiPrompt, AcceptPressesTheFocusedButtonAndConfirmsWithNoneFocused) {
    namespace profiles = tolvakinput::profiles;
    // The player's profile assignment outlives this test, so the old one is kept and put back at
    // the end.
    const int kept_pad = profiles::get_input_profile_for_player(0, tolvakinput::InputDevice::Controller);
    const int pad =
        profiles::add_input_profile("ui_prompt_test_pad", "Test pad", tolvakinput::InputDevice::Controller, true);
    // With all mappings cleared, the A button bound next is the only thing on this pad that can
    // accept.
    tolvakinput::clear_all_mappings(pad);
    profiles::set_input_binding(
        pad, tolvakinput::GameInput::ACCEPT_MENU, 0,
        tolvakinput::InputField{static_cast<std::uint32_t>(tolvakinput::InputKind::ControllerButton),
                                SDL_CONTROLLER_BUTTON_A});
    profiles::set_input_profile_for_player(0, pad, tolvakinput::InputDevice::Controller);
    constexpr int pad_id = 7;
    // The deck's id differs from the pad's, so the pad's A press is not taken for a mirror of the
    // deck's physical press and dropped.
    constexpr int deck_id = 9;
    hide_context(get_launcher_context_id());

    // One object serves all the combinations. Its counters look their name up at each run, so
    // clearing the map between combinations leaves them usable.
    Runs runs;
    const struct {
        const char* name;
        std::function<void()> open;
    } prompts[] = {
        {"quit", [] { open_quit_game_prompt(); }},
        {"reset campaign",
         [&] {
             open_choice_prompt("Reset Campaign Progress?", "This erases mission completion.", "Reset Campaign",
                                "Cancel", runs.counter("confirm"), runs.counter("cancel"), ButtonStyle::Danger,
                                ButtonStyle::Secondary, true);
         }},
        {"overwrite mods",
         [&] {
             open_choice_prompt("Overwrite Mods?", "mod.tkm", "Overwrite", "Cancel", runs.counter("confirm"),
                                runs.counter("cancel"), ButtonStyle::Success, ButtonStyle::Danger, true);
         }},
    };
    // The prompt's focused button: 0 cancel, 1 confirm, 2 none.
    enum class Focus {
        // The order matters: the values are cast to int and compared with the 0, 1 and 2 that
        // focused_button returns.
        Cancel,
        Confirm,
        None
    };
    // The header finds the prompt's context label, and the label finds its two buttons. The result
    // is -1 when the header is not found exactly once, when there are not two buttons, or when
    // both are focused; no Focus value equals that, so a failed search fails the test.
    const auto focused_button = [this](const std::string& header) {
        const std::vector<std::string> lines = dump_lines_with({"#text text=\"" + header + "\""});
        if (lines.size() != 1) {
            return -1;
        }
        const std::string label = lines[0].substr(0, lines[0].find(' ') + 1);
        std::vector<std::string> buttons;
        for (const std::string& line : dump_lines_with({" button type=Button "})) {
            if (line.starts_with(label)) {
                buttons.push_back(line);
            }
        }
        if (buttons.size() != 2) {
            return -1;
        }
        const bool confirm = buttons[0].find(" focus=1") != std::string::npos;
        const bool cancel = buttons[1].find(" focus=1") != std::string::npos;
        return cancel && !confirm ? 0 : confirm && !cancel ? 1 : !confirm && !cancel ? 2 : -1;
    };
    const struct {
        const char* name;
        Focus focus;
    } focuses[] = {
        {"focus on cancel", Focus::Cancel}, {"focus on confirm", Focus::Confirm}, {"nothing focused", Focus::None}};
    const struct {
        const char* name;
        std::function<void()> press;
        bool accept;
    } answers[] = {
        {"Enter",
         [&] {
             queue_event(key_down(SDLK_RETURN));
             queue_event(key_up(SDLK_RETURN));
             frame();
         },
         true},
        {"pad A",
         [&] {
             queue_event(button_down(SDL_CONTROLLER_BUTTON_A, pad_id));
             queue_event(button_up(SDL_CONTROLLER_BUTTON_A, pad_id));
             frame();
         },
         true},
        // The main thread answers the deck's physical A press.
        {"Deck A", [] { activate_prompt_action(MenuAction::Accept, true); }, true},
        {"Escape",
         [&] {
             queue_event(key_down(SDLK_ESCAPE));
             queue_event(key_up(SDLK_ESCAPE));
             frame();
         },
         false},
    };
    // While a prompt is up, the A and B events of this controller are left to its physical
    // buttons.
    set_prompt_physical_face_owner(deck_id);
    for (const auto& prompt : prompts) {
        for (const auto& focus : focuses) {
            // Three prompts, three focus states and four answers give 36 combinations, each with a
            // newly opened prompt and counts back at zero.
            for (const auto& answer : answers) {
                SCOPED_TRACE(std::string(prompt.name) + ", " + focus.name + ", " + answer.name);
                runs.counts.clear();
                world().quits = 0;
                // Keyboard mode first, so that the prompt's own focus is set.
                queue_event(key_down(SDLK_DOWN));
                queue_event(key_up(SDLK_DOWN));
                frame();
                prompt.open();
                frame();
                if (focus.focus == Focus::Confirm) {
                    // The prompts open on Cancel, which is the right-hand button, so one Left
                    // press reaches the confirm button.
                    queue_event(key_down(SDLK_LEFT));
                    queue_event(key_up(SDLK_LEFT));
                    frame();
                } else if (focus.focus == Focus::None) {
                    // Moving the mouse makes it the active input, and that takes the focus off the
                    // buttons.
                    queue_event(mouse_motion(5, 5));
                    queue_event(mouse_motion(400, 400));
                    frame();
                }
                // The focus is checked before the answer, so a setup that went wrong is not
                // mistaken for a wrong answer.
                EXPECT_EQ(focused_button(prompt.name == std::string("quit") ? "Are you sure you want to quit?"
                                         : prompt.name == std::string("reset campaign") ? "Reset Campaign Progress?"
                                                                                        : "Overwrite Mods?"),
                          static_cast<int>(focus.focus));
                answer.press();
                // The deck's answer runs no frame of its own, so this one lets the UI catch up in
                // that case as well.
                frame();
                EXPECT_FALSE(is_prompt_open());
                // An accepting answer presses Cancel only when Cancel has the focus; with Confirm
                // or nothing focused it confirms. Escape has accept false and so cancels under
                // each focus.
                const bool confirmed = answer.accept && focus.focus != Focus::Cancel;
                if (std::string(prompt.name) == "quit") {
                    // The quit prompt brings its own callbacks, so its outcome is read from the
                    // world instead of from the counters.
                    EXPECT_EQ(world().quits, confirmed ? 1 : 0);
                } else {
                    // Comparing the whole map with one entry of 1 also proves that the other
                    // callback did not run.
                    EXPECT_EQ(runs.counts, (std::map<std::string, int>{{confirmed ? "confirm" : "cancel", 1}}));
                }
                // If an expectation above failed with the prompt still up, this keeps it from
                // spilling into the next combination.
                close_prompt();
            }
        }
    }
    // With -1 no controller owns the face buttons any more.
    set_prompt_physical_face_owner(-1);
    profiles::set_input_profile_for_player(0, kept_pad, tolvakinput::InputDevice::Controller);
}

// A prompt opened while the mouse is the active input has no button
// focused; the first key that makes the keyboard the active input focuses
// the prompt's own default button, not the first one of the tab order.
TEST_F(UiPrompt, TheFirstKeyAfterTheMouseFocusesThePromptsDefaultButton) {
    // The check below looks for a focused button in the whole dump, so the launcher and its
    // buttons are taken away first.
    hide_context(get_launcher_context_id());
    // A click makes the mouse the active input whatever was before.
    queue_event(mouse_button_down(5, 5));
    queue_event(mouse_button_up(5, 5));
    frame();
    open_quit_game_prompt();
    frame();
    EXPECT_TRUE(dump_lines_with({" button type=Button ", " focus=1"}).empty());
    // This key only brings the focus back. Had it gone to the first button of the tab order, that
    // would be Quit, and the Return below would end the session.
    queue_event(key_down(SDLK_DOWN));
    queue_event(key_up(SDLK_DOWN));
    frame();
    queue_event(key_down(SDLK_RETURN));
    queue_event(key_up(SDLK_RETURN));
    frame();
    EXPECT_FALSE(is_prompt_open());
    EXPECT_EQ(world().quits, 0) << "Return pressed the focused Cancel";
}

TEST_F(UiPrompt, OpeningOverAnOpenPromptShowsTheNewOneThenRunsTheOldCancelOnce) {
    Runs runs;
    open_choice(runs, "1");
    frame();
    // The old cancel sees the new prompt already up.
    bool new_prompt_up_in_old_cancel = false;
    open_choice_prompt("Header2", "Body2", "Yes2", "No2", runs.counter("confirm2"), runs.counter("cancel2"),
                       ButtonStyle::Success, ButtonStyle::Danger, false);
    // No frame has run since the second prompt was opened, so the old cancel must have run inside
    // that call.
    EXPECT_EQ(runs["cancel1"], 1);
    // This read adds "confirm1" with 0 to the map, which is why the final comparison lists it
    // while "confirm2", never read, is absent.
    EXPECT_EQ(runs["confirm1"], 0);
    frame();
    EXPECT_TRUE(shows("Header2"));
    EXPECT_FALSE(shows("Header1"));

    open_info(runs, "3");
    EXPECT_EQ(runs["cancel2"], 1);
    // Replacing this info prompt runs its action, which notes whether a prompt is open at that
    // moment. The notification that replaces it must already count as open by then.
    open_info_prompt(
        "Header4", "Body4", "OK4", [&] { new_prompt_up_in_old_cancel = is_prompt_open(); }, ButtonStyle::Primary);
    EXPECT_EQ(runs["action3"], 1) << "an old info prompt's cancel is its button";
    open_notification("Header5", "Body5");
    EXPECT_TRUE(new_prompt_up_in_old_cancel);
    // The notification has no callback, so neither this answer nor the closing below may add to
    // the counts.
    EXPECT_FALSE(activate_prompt_action(MenuAction::Accept, false)) << "a notification takes no answer";
    close_prompt();
    EXPECT_EQ(runs.counts,
              (std::map<std::string, int>{{"cancel1", 1}, {"confirm1", 0}, {"cancel2", 1}, {"action3", 1}}));
}

// A file drop hides every context, then opens its notification over the
// prompt that may still be up (the error of the drop before), then closes it.
TEST_F(UiPrompt, APromptOpenedOverOneThatHidingEveryContextTookAwayIsShown) {
    Runs runs;
    open_info(runs, "1");
    frame();
    // This takes the prompt's context off the screen without going through the prompt, whose
    // callback must still run exactly once when the next prompt replaces it.
    hide_all_contexts();
    open_notification("Installing Mods", "Please Wait");
    EXPECT_EQ(runs["action1"], 1) << "the replaced prompt's button action";
    frame();
    EXPECT_TRUE(shows("Installing Mods"));
    EXPECT_FALSE(shows("Header1"));

    // Misuse of contexts is reported on standard output. The capture starts just before the close,
    // so only what the close itself prints is checked.
    testing::internal::CaptureStdout();
    close_prompt();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "closing reports no misuse";
    EXPECT_FALSE(is_prompt_open());
    frame();
    EXPECT_FALSE(shows("Installing Mods"));
}

TEST_F(UiPrompt, ACallbackMayOpenTheNextPrompt) {
    Runs runs;
    open_choice_prompt(
        "First", "Body", "Next", "No", [&] { open_info(runs, "2"); }, [] {}, ButtonStyle::Success, ButtonStyle::Danger,
        false);
    frame();
    ASSERT_TRUE(activate_prompt_action(MenuAction::Accept, false));
    // The callback opened its prompt while the first one was still being answered. Finishing that
    // answer must not close the new prompt, so this is checked before any frame runs.
    EXPECT_TRUE(is_prompt_open());
    frame();
    EXPECT_TRUE(shows("Header2"));
    EXPECT_FALSE(shows("First"));
    EXPECT_TRUE(activate_prompt_action(MenuAction::Accept, false));
    EXPECT_EQ(runs["action2"], 1);
}

// An answer wrapped to need the UI lock gets the hold it runs under when the
// UI answers (the draw hook's keys; a locked form: the caller's very hold),
// else a hold of its own that ends with it.
TEST_F(UiPrompt, AnAnswerWithHoldRunsWithTheAnsweringHoldOrItsOwn) {
    const UiLock* caller_hold = nullptr; // the locked form's caller's, while it lives
    struct Case {
        const char* label;
        std::function<void()> answer;
        bool callers_hold;
    };
    // The first two answers run with no hold of the caller's, so caller_hold stays null and cannot
    // equal the address of a real lock. Only the last case sets it.
    const Case cases[] = {
        {"a face from a thread without a hold", [] { ASSERT_TRUE(activate_prompt_action(MenuAction::Accept, false)); },
         false},
        {"Return through the draw hook",
         [this] {
             queue_event(key_down(SDLK_RETURN));
             frame();
             // The press alone answers the prompt; the release keeps Return from counting as held
             // in later input.
             queue_event(key_up(SDLK_RETURN));
             frame();
         },
         false},
        {"a locked form under the caller's hold",
         [&caller_hold] {
             const UiLock lock;
             caller_hold = &lock;
             // The caller already holds the lock, so it passes that hold on to the locked form,
             // and the wrapped answer must be given the same object and not a new one.
             EXPECT_TRUE(activate_prompt_action_locked(lock, MenuAction::Accept, false));
             // The pointer is reset while the lock still lives, so it never points to a hold that
             // has ended.
             caller_hold = nullptr;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int runs = 0;
        bool held = false;
        bool callers = false;
        open_choice_prompt(
            "Hold", "Body", "Yes", "No", answer_with_hold([&](const UiLock& lock) {
                ++runs;
                // held() is asked only once this thread is known to have a hold, and the address
                // shows that it is the one handed to the answer.
                held = UiLock::held_by_this_thread() && &UiLock::held() == &lock;
                callers = &lock == caller_hold;
            }),
            [] {}, ButtonStyle::Success, ButtonStyle::Danger, false);
        frame();
        c.answer();
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(held) << "the hold given is the thread's";
        EXPECT_EQ(callers, c.callers_hold);
        // A hold made for the answer must end with it. One left behind would make the thread look
        // like a lock holder in the next case.
        EXPECT_FALSE(UiLock::held_by_this_thread());
        EXPECT_FALSE(is_prompt_open());
    }
}

TEST_F(UiPrompt, UpdatingTheTextChangesOnlyAVisiblePrompt) {
    // With no prompt up the text is dropped, not kept for the next one to open. The last check of
    // this test would find it otherwise.
    update_prompt_text("Too early");
    open_notification("Working", "Step 1");
    frame();
    update_prompt_text("Step 2");
    frame();
    EXPECT_TRUE(shows("Step 2"));
    // Only the body text is replaced; the title given at opening stays.
    EXPECT_TRUE(shows("Working"));
    close_prompt();
    // The closed prompt is no target either, and the notification opened next has to show its own
    // text.
    update_prompt_text("Too late");
    open_notification("Working", "Step 3");
    frame();
    EXPECT_TRUE(shows("Step 3"));
    EXPECT_FALSE(shows("Too late"));
    EXPECT_FALSE(shows("Too early"));
}

TEST_F(UiPrompt, OpeningFromAThreadWithAContextOpenLeavesThatContextOpen) {
    ContextId context = show_test_context();
    // The prompt is built in a context of its own, so opening and updating it must each return
    // with this thread's current context as it was before.
    context.open();
    open_notification("Inside", "a callback");
    EXPECT_EQ(get_current_context(), context);
    update_prompt_text("still inside");
    EXPECT_EQ(get_current_context(), context);
    context.close();
    frame();
    EXPECT_TRUE(shows("still inside"));
}

TEST_F(UiPrompt, KeysAndButtonsAnswerThePromptThroughTheEventQueue) {
    struct Case {
        const char* label;
        bool choice;
        std::vector<SDL_Event> events;
        std::map<std::string, int> runs;
    };
    const Case cases[] = {
        {"Return confirms a choice", true, {key_down(SDLK_RETURN)}, {{"confirm", 1}}},
        {"Backspace cancels a choice", true, {key_down(SDLK_BACKSPACE)}, {{"cancel", 1}}},
        {"Escape closes a choice", true, {key_down(SDLK_ESCAPE)}, {{"cancel", 1}}},
        {"Return runs an info's action", false, {key_down(SDLK_RETURN)}, {{"action", 1}}},
        {"Escape closes an info with its action", false, {key_down(SDLK_ESCAPE)}, {{"action", 1}}},
        {"a held Return pressed again answers once",
         true,
         {key_down(SDLK_RETURN), key_down(SDLK_RETURN)},
         {{"confirm", 1}}},
    };
    for (const Case& c : cases) {
        Runs runs;
        if (c.choice) {
            open_choice(runs);
        } else {
            open_info(runs);
        }
        frame();
        for (const SDL_Event& event : c.events) {
            queue_event(event);
        }
        frame();
        EXPECT_FALSE(is_prompt_open()) << c.label;
        EXPECT_EQ(runs.counts, c.runs) << c.label;
        // The keys are released after the checks, so that the next case's press of the same key
        // counts as a new one.
        for (const SDL_Event& event : c.events) {
            if (event.type == SDL_KEYDOWN) {
                queue_event(key_up(event.key.keysym.sym));
            }
        }
        frame();
        // This closes a prompt that a failed case left open, while its Runs object is still alive.
        close_prompt();
    }
}

// The Back action is not taken by a notification, but Escape closes the prompt itself and so works
// on all three kinds.
TEST_F(UiPrompt, EscapeClosesANotification) {
    open_notification("Installing Mods", "Please Wait");
    frame();
    queue_event(key_down(SDLK_ESCAPE));
    queue_event(key_up(SDLK_ESCAPE));
    frame();
    EXPECT_FALSE(is_prompt_open());
    EXPECT_FALSE(shows("Installing Mods"));
}

// The physical press answers first or the SDL event arrives first; either
// way exactly one of the two acts.
TEST_F(UiPrompt, APhysicalFacePressAndItsMirroredEventAnswerOnce) {
    constexpr int owner = 7;
    set_prompt_physical_face_owner(owner);
    Runs runs;

    // Physical first: the owner's next A or B within 250 ms is dropped once.
    open_choice(runs, "1");
    ASSERT_TRUE(activate_prompt_action(MenuAction::Accept, true));
    // The physical press has already answered and left one expected event. This call reports the
    // mirrored A as owned, which means it is to be dropped, and uses that expectation up.
    EXPECT_TRUE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_A));
    EXPECT_FALSE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_A)) << "only once, and no prompt is up";

    // Past the window nothing is expected any more.
    open_choice(runs, "2");
    ASSERT_TRUE(activate_prompt_action(MenuAction::Back, true));
    // The test world's clock is moved by hand to one nanosecond past 250 ms, so the window ends
    // without any waiting.
    world().now_ns += 250'000'001;
    EXPECT_FALSE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_B));

    // The SDL event came first while the prompt was up: it is dropped, and
    // the physical press then sets no deadline.
    open_choice(runs, "3");
    // No physical press has come yet, but an open prompt is enough for the owner's B to be
    // claimed. Claiming it runs no callback; the answer is left to the physical press.
    EXPECT_TRUE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_B));
    ASSERT_TRUE(activate_prompt_action(MenuAction::Accept, true));
    EXPECT_FALSE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_A));

    // Other controllers and other buttons are never taken.
    open_choice(runs, "4");
    // The fourth prompt is up during these checks, so the refusals come from the controller id or
    // the button and not from a missing prompt.
    EXPECT_FALSE(prompt_physical_face_owns(owner + 1, SDL_CONTROLLER_BUTTON_A));
    EXPECT_FALSE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_X));
    EXPECT_FALSE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_DPAD_UP));
    set_prompt_physical_face_owner(-1);
    // The prompt is still up here, so only the removed owner can be the reason for the refusal.
    EXPECT_FALSE(prompt_physical_face_owns(owner, SDL_CONTROLLER_BUTTON_A));
    // The fourth prompt was never answered, so closing it runs its cancel, which is the "cancel4"
    // expected below.
    close_prompt();

    EXPECT_EQ(runs.counts,
              (std::map<std::string, int>{{"confirm1", 1}, {"cancel2", 1}, {"confirm3", 1}, {"cancel4", 1}}));
}

TEST_F(UiPrompt, TheOwnersButtonEventIsDroppedByTheUiWhileAPromptIsUp) {
    constexpr int owner = 7;
    set_prompt_physical_face_owner(owner);
    Runs runs;
    open_info(runs);
    frame();
    // These go through the UI's own event queue, unlike the direct ownership calls of the test
    // above, and so show that the UI asks before it lets a button act.
    queue_event(button_down(SDL_CONTROLLER_BUTTON_A, owner));
    queue_event(button_up(SDL_CONTROLLER_BUTTON_A, owner));
    frame();
    EXPECT_TRUE(is_prompt_open()) << "the owner's SDL event does not act";
    EXPECT_TRUE(activate_prompt_action(MenuAction::Accept, true));
    EXPECT_EQ(runs["action"], 1);
    set_prompt_physical_face_owner(-1);
}

// The text a person can see, without the empty ones.
std::vector<std::string> shown_texts() {
    std::vector<std::string> texts;
    for (const std::string& text : visible_texts()) {
        if (!text.empty()) {
            texts.push_back(text);
        }
    }
    return texts;
}

// Player 1's single-player bindings of the menu inputs (the keyboard's and
// the controller's, whichever input was used last) name the keys in the
// hints, by the keys' names: accept under the confirm button and back under
// the cancel button; an info prompt's one button is answered by accept. A
// binding in the second slot counts when the first is empty.
TEST_F(UiPrompt, TheHintsShowPlayerOnesMenuBindings) {
    namespace profiles = tolvakinput::profiles;
    using tolvakinput::GameInput;
    using tolvakinput::InputField;
    hide_context(get_launcher_context_id());
    // Either profile may supply the hints, depending on the input used last. Both get the same
    // bindings, so the expected names do not depend on earlier tests.
    const int sp_profiles[] = {profiles::get_sp_keyboard_profile_index(), profiles::get_sp_controller_profile_index()};
    const GameInput menu_inputs[] = {GameInput::ACCEPT_MENU, GameInput::BACK_MENU};
    std::vector<InputField> kept;
    for (const int profile : sp_profiles) {
        for (const GameInput input : menu_inputs) {
            for (std::size_t slot = 0; slot < 2; ++slot) {
                // Two profiles with two inputs and two slots give eight saved bindings. A
                // profile's four are read before the calls below overwrite them.
                kept.push_back(profiles::get_input_binding(profile, input, slot));
            }
        }
        profiles::set_input_binding(profile, GameInput::ACCEPT_MENU, 0, InputField::keyboard(SDL_SCANCODE_RETURN));
        profiles::set_input_binding(profile, GameInput::ACCEPT_MENU, 1, InputField{});
        // The first slot is left empty on purpose, so "Escape" can appear in the hints only if the
        // second slot is looked at.
        profiles::set_input_binding(profile, GameInput::BACK_MENU, 0, InputField{});
        profiles::set_input_binding(profile, GameInput::BACK_MENU, 1, InputField::keyboard(SDL_SCANCODE_ESCAPE));
    }
    // The bindings set above are those of the single-player profiles, so player 1 has to be in
    // that mode for the hints to use them.
    tolvakinput::players::set_single_player_mode(true);
    Runs runs;
    open_choice(runs);
    frame();
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"Header", "Body", "Yes", "Return", "No", "Escape"}));
    // This replaces the open choice prompt, so the list below also shows that the cancel button
    // and its "Escape" hint are gone.
    open_info(runs);
    frame();
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"Header", "Body", "OK", "Return"}));
    close_prompt();

    tolvakinput::players::set_single_player_mode(false);
    // The restoring loops run in the same order as the saving ones, since the list holds only the
    // values and not where they belong.
    auto field = kept.begin();
    for (const int profile : sp_profiles) {
        for (const GameInput input : menu_inputs) {
            for (std::size_t slot = 0; slot < 2; ++slot) {
                profiles::set_input_binding(profile, input, slot, *field++);
            }
        }
    }
}

TEST_F(UiPrompt, WithoutBindingsTheHintsAreEmptyAndThePromptStillWorks) {
    // The launcher's texts are not the prompt's.
    hide_context(get_launcher_context_id());
    Runs runs;
    open_choice(runs);
    frame();
    // Only the title, the body and the two buttons carry text.
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"Header", "Body", "Yes", "No"}));
    queue_event(key_down(SDLK_RETURN));
    queue_event(key_up(SDLK_RETURN));
    frame();
    // Return still confirms although no hint names it, so the key's effect does not depend on the
    // bindings the hints are read from.
    EXPECT_EQ(runs["confirm"], 1);
}

} // namespace
} // namespace tolvakui::test
