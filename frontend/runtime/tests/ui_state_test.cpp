// The UI state, its hooks and the shown contexts, driven headless: the
// init hook's body without a render interface, frames into a target that
// draws nothing, the session's game state set by the test.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo_test/fresh_process.hpp"
#include "runtime_support.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/font.hpp"
#include "uiengine/log.hpp"

namespace tolvakui::test {
namespace {

// Asks the engine's document, not the UI state's list of shown contexts. The two can disagree,
// which the tests below provoke, so they check both.
bool document_visible(ContextId context) { return context.get_document()->IsVisible(); }

TEST_F(UiRuntime, ShowingTwiceReportsOnceListsTwiceAndOneHideRemovesBoth) {
    ContextId context = show_test_context();
    testing::internal::CaptureStdout();
    show_context(context, "");
    const std::string reported = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reported, "[ERROR] Attemped to show the same context twice\n");
    std::size_t entries = 0;
    // Counted by hand because is_context_shown only answers yes or no and could not tell one entry
    // from two. The second show is reported but still adds its entry.
    for (const auto& entry : tolvakui::ui_runtime().ui_state->shown_contexts) {
        entries += entry.first == context ? 1 : 0;
    }
    EXPECT_EQ(entries, 2u);

    testing::internal::CaptureStdout();
    hide_context(context);
    // Empty output means the hide found the context in the list. A leftover duplicate would show
    // up in the is_context_shown check that follows.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(is_context_shown(context));
    EXPECT_FALSE(document_visible(context));
}

TEST_F(UiRuntime, HidingAContextThatIsNotShownReportsAndStillHidesItsDocument) {
    ContextId context = create_context();
    {
        // The engine delivers the showing's events under the UI lock.
        const UiLock lock;
        // Goes past show_context, so the document is visible while the list of shown contexts has
        // no entry for it. The inner scope gives the lock back before hide_context is called.
        context.get_document()->Show();
    }
    testing::internal::CaptureStdout();
    hide_context(context);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Attemped to hide a context that isn't shown\n");
    EXPECT_FALSE(document_visible(context));
}

TEST_F(UiRuntime, ShowAndHideLeaveTheCallersOpenContextOpen) {
    ContextId shown = create_context();
    ContextId caller = create_context();
    // Stays open on this thread across both calls. Comparing with get_current_context after each
    // one catches a show or hide that leaves its own context open or closes the caller's.
    caller.open();
    show_context(shown, "");
    EXPECT_EQ(get_current_context(), caller);
    hide_context(shown);
    EXPECT_EQ(get_current_context(), caller);
    caller.close();
}

// A context whose one element takes the focus and is its autofocus element.
ContextId context_with_autofocus(std::string& element_id) {
    ContextId context = create_context();
    context.open();
    // The order matters: the element's constructor needs the id, and the context takes ownership
    // under that same id afterwards.
    const ResourceId id = context.create_resource_impl(true);
    auto element = std::make_unique<Element>(id, context.get_root_element(), 0, "div", false);
    // Taken before the move below, which leaves the unique_ptr null. The context owns the element
    // from then on, and this pointer is only borrowed.
    Element* raw = element.get();
    context.add_resource_impl(id, std::move(element));
    raw->enable_focus();
    context.set_autofocus_element(raw);
    // Handed out through the parameter because the tests recognise the element by its id in the
    // tree dump; the return value is already taken by the context.
    element_id = raw->get_id();
    context.close();
    return context;
}

TEST_F(UiRuntime, HidingTheTopMouseContextRefocusesTheNextAndHidingOneBelowChangesNothing) {
    std::string below_id;
    ContextId below = context_with_autofocus(below_id);
    show_context(below, "");
    frame();
    EXPECT_EQ(dump_lines_with({"id=" + below_id, "focus=1"}).size(), 1u) << "shown with its autofocus element";

    ContextId top = show_test_context(R"(<input type="text" id="top_field" autofocus/>)");
    frame();
    ASSERT_EQ(dump_lines_with({"id=top_field", "focus=1"}).size(), 1u);
    hide_context(top);
    // No frame runs between the hide and this check, so hide_context itself has to move the focus
    // to the context below.
    EXPECT_EQ(dump_lines_with({"id=" + below_id, "focus=1"}).size(), 1u) << "the next context's autofocus element";

    // Shown again, top is the last context shown, so hiding the other one now removes an entry
    // that is not the topmost.
    show_context(top, "");
    frame();
    ASSERT_EQ(dump_lines_with({"id=top_field", "focus=1"}).size(), 1u);
    hide_context(below);
    // Here a frame does run before the check, so a focus change that only takes effect during an
    // update would be noticed too.
    frame();
    EXPECT_EQ(dump_lines_with({"id=top_field", "focus=1"}).size(), 1u) << "a context below the top";
}

// A destroyed context's document stays loaded in the engine but names no
// context: the tree dump goes on past it and events on it find none.
TEST_F(UiRuntime, TheTreeDumpAfterAContextWasDestroyedKeepsTheOthersAndNamesNoDeadOne) {
    ContextId kept = show_test_context(R"(<div id="kept_div"/>)");
    ContextId gone = show_test_context(R"(<div id="gone_div"/>)");
    frame();
    // The trailing space ends the number: without it, the label for slot 1 would also match the
    // lines of slot 10.
    const std::string kept_label = "ctx=" + std::to_string(kept.slot_id) + " ";
    const std::string gone_label = "ctx=" + std::to_string(gone.slot_id) + " ";
    ASSERT_EQ(dump_lines_with({gone_label, "id=gone_div"}).size(), 1u);
    // Fetched while the context still exists, since the id can no longer be asked for its document
    // once it is destroyed.
    uiengine::ElementDocument* gone_document = gone.get_document();

    hide_context(gone);
    destroy_context(gone);
    frame();
    // A default ContextId stands for no context, so the lookup has to fail quietly for a document
    // whose context is gone.
    EXPECT_EQ(get_context_from_document(gone_document), ContextId{});
    EXPECT_EQ(dump_lines_with({gone_label}), std::vector<std::string>{});
    EXPECT_EQ(dump_lines_with({kept_label, "body type=Document"}).size(), 1u);
    EXPECT_EQ(dump_lines_with({kept_label, "id=kept_div"}).size(), 1u);
    EXPECT_EQ(dump_lines_with({"ctx=" + std::to_string(get_launcher_context_id().slot_id) + " ", "body"}).size(), 1u);
}

TEST_F(UiRuntime, TheLauncherComesBackBeforeAGameAndNeverOnceOneIsActive) {
    const ContextId launcher = get_launcher_context_id();
    ASSERT_TRUE(is_context_shown(launcher)) << "the first frame shows the launcher";

    // A capturing context over it (the settings a drop opened), the launcher
    // hidden: while it is shown nothing comes back.
    hide_all_contexts();
    ContextId settings = show_test_context();
    frame();
    EXPECT_FALSE(is_context_shown(launcher));
    // Hiding the last capturing context does not bring the launcher back by itself; the next frame
    // does.
    hide_context(settings);
    frame();
    EXPECT_TRUE(is_context_shown(launcher)) << "no context captures input and no game is active";

    // The active flag alone must keep the launcher away, so it is tried with the started flag both
    // down and up.
    const struct {
        bool active;
        bool started;
    } games[] = {{true, false}, {true, true}};
    for (const auto& game : games) {
        hide_all_contexts();
        world().game_active = game.active;
        world().game_started = game.started;
        frame();
        EXPECT_FALSE(is_any_context_shown()) << "started " << game.started;
    }
}

TEST_F(UiRuntime, StartingWhileAGameIsActiveHidesNothing) {
    world().game_active = true;
    start_game(u8"jorvo.n64.us.1.0", "");
    EXPECT_TRUE(is_context_shown(get_launcher_context_id()));
    // With the flag down the same function does hide every shown context, the launcher included,
    // even for the id passed here.
    world().game_active = false;
    start_game(u8"not.registered", "");
    EXPECT_FALSE(is_any_context_shown());
}

TEST_F(UiRuntime, CaptureQueriesAskTheShownContextsInOrder) {
    hide_all_contexts();
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    ContextId passive = create_context();
    // Both flags are cleared by hand because a new context captures input and mouse by default;
    // the second context below relies on that default for the mouse.
    passive.set_captures_input(false);
    passive.set_captures_mouse(false);
    show_context(passive, "");
    EXPECT_TRUE(is_any_context_shown());
    EXPECT_FALSE(is_context_capturing_input());
    ContextId mouse_only = create_context();
    mouse_only.set_captures_input(false);
    show_context(mouse_only, "");
    EXPECT_FALSE(is_context_capturing_input());
    // The first shown context says no and the second says yes, so the query must go on past the
    // first one.
    EXPECT_TRUE(is_context_capturing_mouse());
}

TEST_F(UiRuntime, TheFramebufferSizeSetsThePixelRatioAndTheContextSize) {
    const struct {
        int width, height;
        float ratio;
    } sizes[] = {{1920, 1080, 1.0f}, {3840, 2160, 2.0f}, {1280, 720, 720.0f / 1080.0f}};
    for (const auto& size : sizes) {
        // A new target in each round starts its count from zero, so the check for one start covers
        // this round's frame alone.
        target = NullTarget{size.width, size.height};
        frame();
        EXPECT_FLOAT_EQ(tolvakui::ui_runtime().ui_state->context->GetDensityIndependentPixelRatio(), size.ratio);
        EXPECT_EQ(tolvakui::ui_runtime().ui_state->context->GetDimensions().x, size.width);
        EXPECT_EQ(tolvakui::ui_runtime().ui_state->context->GetDimensions().y, size.height);
        EXPECT_EQ(target.starts, 1);
    }
}

TEST_F(UiRuntime, NothingIsDrawnWhileNoContextIsShown) {
    // Set before the frame, which would otherwise bring the launcher back and draw it.
    world().game_active = true;
    hide_all_contexts();
    target.starts = 0;
    frame();
    EXPECT_EQ(target.starts, 0);
}

TEST_F(UiRuntime, ActionsRunOnePerFrameInOrderAndTheDeinitDropsTheRest) {
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) {
        queue_ui_action([&ran, i] { ran.push_back(i); });
    }
    // Each frame takes one action: the first runs 0, the second runs 1. Action 2 is still queued
    // at the deinit, where running it would append a 2 to the list.
    frame();
    EXPECT_EQ(ran, (std::vector<int>{0}));
    frame();
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));

    struct Witness {
        bool* destroyed;
        ~Witness() { *destroyed = true; }
    };
    bool destroyed = false;
    auto witness = std::make_shared<Witness>(Witness{&destroyed});
    queue_ui_action([witness] {});
    witness.reset();
    deinit_ui();
    EXPECT_TRUE(destroyed) << "the deinit destroys the queued actions";
    EXPECT_EQ(ran, (std::vector<int>{0, 1})) << "and runs none of them";
    // Brings the UI up again, so the test ends with it running as it began.
    init_ui(nullptr, nullptr);
}

TEST_F(UiRuntime, TheInitWithoutAPrimaryFontThrowsAfterTheOtherFacesAndASecondInitWorks) {
    deinit_ui();
    register_primary_font("", "LatoLatin");
    std::vector<std::string> lines;
    // The handler writes into a local vector, so the previous one must be restored before the
    // vector goes away. That happens right after the catch, ahead of the first ASSERT that could
    // leave the test early.
    uiengine::LogHandler previous =
        uiengine::SetLogHandler([&lines](std::string_view line) { lines.emplace_back(line); });
    try {
        init_ui(nullptr, nullptr);
        ADD_FAILURE() << "the init went through";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No primary font was registered with tolvakui::register_primary_font");
    }
    uiengine::SetLogHandler(previous);
    // A failed init leaves no half-built state behind, which is what lets the second init below
    // start afresh.
    EXPECT_EQ(tolvakui::ui_runtime().ui_state, nullptr);
    ASSERT_EQ(lines.size(), 2u) << "the emoji and prompt faces were tried first";
    EXPECT_NE(lines[0].find("NotoEmoji-Regular.ttf"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("promptfont/promptfont.ttf"), std::string::npos) << lines[1];

    register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    init_ui(nullptr, nullptr);
    ASSERT_NE(tolvakui::ui_runtime().ui_state, nullptr);
    frame();
    EXPECT_TRUE(is_context_shown(get_launcher_context_id()));
}

// Extra faces registered before the init are loaded after the primary one
// (a missing one is reported and skipped). In a fresh process: the
// registration lasts for the program.
TEST_F(UiRuntime, TheInitLoadsTheRegisteredExtraFacesAfterThePrimaryOne) {
    const auto body = [] {
        deinit_ui();
        register_extra_font("/usr/share/fonts/truetype/lato/Lato-Bold.ttf");
        register_extra_font("ExtraFace-Missing.ttf");
        // Checked before the init, so that finding the bold face afterwards proves the init loaded
        // it.
        EXPECT_EQ(uiengine::FontDatabase::FindFace("Lato", uiengine::Style::FontStyle::Normal, 700), nullptr);
        std::vector<std::string> lines;
        uiengine::LogHandler previous =
            uiengine::SetLogHandler([&lines](std::string_view line) { lines.emplace_back(line); });
        init_ui(nullptr, nullptr);
        uiengine::SetLogHandler(previous);
        const uiengine::FontFace* bold =
            uiengine::FontDatabase::FindFace("Lato", uiengine::Style::FontStyle::Normal, 700);
        EXPECT_NE(bold, nullptr) << "the extra face from Debian's fonts-lato";
        // The emoji, prompt and primary faces are not in the test's assets.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(lines[2].find("LatoLatin-Regular.ttf"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find("ExtraFace-Missing.ttf"), std::string::npos) << lines[3];
        deinit_ui();
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST_F(UiRuntime, TheCursorFlagAndTheWindowSizeWithoutAWindow) {
    set_cursor_visible(false);
    EXPECT_FALSE(get_cursor_visible());
    set_cursor_visible(true);
    EXPECT_TRUE(get_cursor_visible());
    // Starts at -1 so that the zeros below can only have been written by the call.
    int width = -1;
    int height = -1;
    get_window_size(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

// The UI's scale: by the height, as laid out for 1080 pixels, but not below
// half size in a short window whose width holds the 1920 dp layout at half
// size (text of 20 dp stays 10 pixels high there, not 7).
TEST(DpRatio, FollowsTheHeightWithAFloorForShortWideWindows) {
    // The rows fit the larger of height / 1080 and a floor, which is the smaller of 0.5 and width
    // / 1920. At 1280 x 360 the height gives 0.33 and the floor 0.5 wins. At 800 x 360 the floor
    // drops to 800 / 1920, about 0.42, and still wins. At 640 x 360 both come to a third.
    const struct {
        int width, height;
        float ratio;
    } rows[] = {
        {1920, 1080, 1.0f},
        {1280, 720, 720.0f / 1080.0f},
        {1280, 800, 800.0f / 1080.0f},
        {800, 600, 600.0f / 1080.0f},
        {1280, 360, 0.5f},
        {1920, 360, 0.5f},
        {800, 360, 800.0f / 1920.0f},
        {640, 360, 360.0f / 1080.0f},
        {3840, 2160, 2.0f},
    };
    for (const auto& row : rows) {
        EXPECT_FLOAT_EQ(dp_ratio(row.width, row.height), row.ratio) << row.width << " x " << row.height;
    }
}

} // namespace
} // namespace tolvakui::test
