// The save-state hotkeys' notice in the real UI runtime, built without a
// renderer (its frames run the updates but draw nothing): its text read back
// through the toolkit's elements, its shown state over a clock the test
// moves, and the context the main thread had open. The save-state service
// is a fake that posts notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fake_shortcut_service.hpp"
#include "jorvo/state/game/save_state_shortcuts.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "shown_text.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/live_input.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace jorvo::state {
namespace {

using jorvo::deck_grips::Edges;
using test::FakeShortcutService;
using tolvakinput::testing::FakeSession;
using tolvakui::test::shown_text;

const Edges no_grips{};

// The UI runtime built without a renderer around every test; draw_ui with
// no target runs a frame's updates without drawing.
class ShortcutNotice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FakeSession::install();
        // The settings modal the UI builds reads the settings, once per
        // program, from an application folder of the program's own.
        static const jorvo_test::TempFolder folder;
        static const bool settings_read = [] {
            setenv("APP_FOLDER_PATH", folder.path().c_str(), 1);
            tolvakui::programconfig::set_program_name("JORVO test");
            tolvakui::config::finalize();
            return true;
        }();
        (void)settings_read;
    }
    void SetUp() override {
        // The test has no font files: the notice's text is read from its
        // elements, never drawn.
        tolvakui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        tolvakui::init_ui(nullptr, nullptr);
        tolvakui::draw_ui(nullptr);
    }
    void TearDown() override { tolvakui::deinit_ui(); }

    // A pass with no input, then a UI frame; the notice's text.
    std::string pass() {
        shortcuts.update(no_grips);
        tolvakui::draw_ui(nullptr);
        return view.notice_label() != nullptr ? shown_text(view.notice_label()->get_base(), "\n") : "";
    }
    bool shown() { return tolvakui::is_context_shown(view.notice_context()); }
    // F5 and F8 as the lower back grips L5 and R5 bound to them, whose
    // presses the tests hand over in the grip record.
    static void bind_the_grips() {
        const int profile =
            tolvakinput::profiles::get_input_profile_for_player(0, tolvakinput::InputDevice::Controller);
        ASSERT_GE(profile, 0);
        const auto button = static_cast<std::uint32_t>(tolvakinput::InputKind::ControllerButton);
        tolvakinput::profiles::set_input_binding(profile, tolvakinput::GameInput::SAVE_STATE, 0, {button, 19});
        tolvakinput::profiles::set_input_binding(profile, tolvakinput::GameInput::RESTORE_STATE, 0, {button, 18});
    }

    FakeShortcutService service;
    detail::UiNoticeView view;
    detail::Shortcuts shortcuts{service, view};
};

TEST_F(ShortcutNotice, ShowsEachResultOnALineOfItsOwnForFourSeconds) {
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(view.notice_context().slot_id, tolvakui::no_slot_id) << "created on the first notice";

    service.notifications.emplace_back("State saved", "Manual state \u2014 persistent across game restarts.");
    EXPECT_EQ(pass(), "State saved: Manual state \u2014 persistent across game restarts.");
    EXPECT_TRUE(shown());
    tolvakui::ContextId notice = view.notice_context();
    EXPECT_FALSE(notice.captures_input());
    EXPECT_FALSE(notice.captures_mouse());

    service.clock += std::chrono::milliseconds(3999);
    pass();
    EXPECT_TRUE(shown()) << "hidden before four seconds";
    service.clock += std::chrono::milliseconds(1);
    pass();
    EXPECT_FALSE(shown()) << "still shown after four seconds";

    // A second result within the four seconds of the first goes under it,
    // and each line goes after four seconds of its own.
    service.notifications.emplace_back("State restored", "Manual state \u2014 persistent across game restarts.");
    EXPECT_EQ(pass(), "State restored: Manual state \u2014 persistent across game restarts.");
    EXPECT_TRUE(shown());
    service.clock += std::chrono::seconds(3);
    service.notifications.emplace_back("State not restored", "Cannot open save state");
    EXPECT_EQ(pass(), "State restored: Manual state \u2014 persistent across game restarts.\n"
                      "State not restored: Cannot open save state");
    EXPECT_TRUE(view.notice_context() == notice) << "one context for every notice";
    service.clock += std::chrono::seconds(1);
    EXPECT_EQ(pass(), "State not restored: Cannot open save state");
    EXPECT_TRUE(shown());
    // The same line again moves to the end with its time restarted.
    service.clock += std::chrono::seconds(1);
    service.notifications.emplace_back("State saved", "Manual state \u2014 persistent across game restarts.");
    pass();
    service.clock += std::chrono::seconds(1);
    service.notifications.emplace_back("State not restored", "Cannot open save state");
    EXPECT_EQ(pass(), "State saved: Manual state \u2014 persistent across game restarts.\n"
                      "State not restored: Cannot open save state");
    service.clock += std::chrono::seconds(3);
    EXPECT_EQ(pass(), "State not restored: Cannot open save state") << "the saved line's four seconds are over";
    service.clock += std::chrono::seconds(1);
    pass();
    EXPECT_FALSE(shown());
}

// F5 or F8 (here the grips bound to them) while an operation runs is
// refused, and the notice says why; a refusal for another reason (no game,
// say) shows nothing.
TEST_F(ShortcutNotice, ARequestRefusedWhileAnOperationRunsSaysSo) {
    ASSERT_NO_FATAL_FAILURE(bind_the_grips());
    FakeSession::set_game_started(true);
    service.accept = false;
    const struct {
        const char* label;
        bool restore; // F8 (the right grip), else F5 (the left grip)
        Action running;
        const char* notice; // empty: none
    } rows[] = {
        {"F5 during a save", false, Action::save, "State not saved: a save is in progress"},
        {"F8 during a save", true, Action::save, "State not restored: a save is in progress"},
        {"F5 during a restore", false, Action::restore, "State not saved: a restore is in progress"},
        {"F8 during a restore", true, Action::restore, "State not restored: a restore is in progress"},
        {"F5 refused with nothing running", false, Action::none, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        service.in_flight = row.running;
        service.clock += std::chrono::seconds(10); // the previous notice is gone
        pass();
        ASSERT_FALSE(shown());
        Edges press;
        press.lower_grips_known = true;
        press.l5_pressed = !row.restore;
        press.r5_pressed = row.restore;
        shortcuts.update(press);
        tolvakui::draw_ui(nullptr);
        Edges release;
        release.lower_grips_known = true;
        shortcuts.update(release);
        tolvakui::draw_ui(nullptr);
        const std::string text = view.notice_label() != nullptr ? shown_text(view.notice_label()->get_base()) : "";
        if (row.notice[0] == '\0') {
            EXPECT_FALSE(shown());
        } else {
            EXPECT_TRUE(shown());
            EXPECT_EQ(text, row.notice);
        }
    }
    EXPECT_EQ(service.saves, 3);
    EXPECT_EQ(service.restores, 2);
    FakeSession::set_game_started(false);
}

// F5 pressed again while the save it asked for runs: the refusal, then the
// save's result under it; the refusal shows for its four seconds although
// the save ends a moment after it.
TEST_F(ShortcutNotice, ARefusalDuringASaveStaysBesideTheSavesResult) {
    ASSERT_NO_FATAL_FAILURE(bind_the_grips());
    FakeSession::set_game_started(true);
    service.one_at_a_time = true;
    Edges press;
    press.lower_grips_known = true;
    press.l5_pressed = true;
    Edges release;
    release.lower_grips_known = true;
    for (int presses = 0; presses < 2; ++presses) {
        shortcuts.update(press);
        tolvakui::draw_ui(nullptr);
        shortcuts.update(release);
        tolvakui::draw_ui(nullptr);
        service.clock += std::chrono::milliseconds(200);
    }
    EXPECT_EQ(service.saves, 2);
    EXPECT_EQ(service.refused, 1);
    EXPECT_EQ(pass(), "State not saved: a save is in progress");
    service.complete();
    EXPECT_EQ(pass(), "State not saved: a save is in progress\n"
                      "State saved: Manual state \u2014 persistent across game restarts.");
    service.clock += std::chrono::milliseconds(3800);
    EXPECT_EQ(pass(), "State saved: Manual state \u2014 persistent across game restarts.");
    service.clock += std::chrono::milliseconds(200);
    pass();
    EXPECT_FALSE(shown());
    FakeSession::set_game_started(false);
}

TEST_F(ShortcutNotice, TheMainThreadsOpenContextIsOpenAgainAfterwards) {
    tolvakui::ContextId menu = tolvakui::create_context();
    for (int notice = 0; notice < 2; ++notice) {
        // The first notice creates the context, the second reopens it.
        menu.open();
        service.notifications.emplace_back("State not saved", "Save-media writer is not running");
        shortcuts.update(no_grips);
        EXPECT_TRUE(tolvakui::get_current_context() == menu) << "notice " << notice;
        menu.close();
    }
    tolvakui::draw_ui(nullptr);
    EXPECT_EQ(shown_text(view.notice_label()->get_base()), "State not saved: Save-media writer is not running");
    tolvakui::destroy_context(menu);
}

} // namespace
} // namespace jorvo::state
