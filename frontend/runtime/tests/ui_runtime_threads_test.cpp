// A runtime of the test's own, installed as the program installs its own,
// used at once by a game thread (showing and hiding a context, asking about
// it, queueing actions and keys, switching the active input) and by the UI
// thread drawing frames: every answer the game thread gets agrees with what
// it did last, and every queued action runs once, in the order queued. A
// game thread with a context of its own open does the same.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "runtime_support.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace tolvakui::test {
namespace {

constexpr int rounds = 400;
// Frames the UI thread may still draw to run the actions left once the game
// thread is done: each frame runs one.
constexpr int drain_frames = rounds + 100;

class ProgramRuntime : public UiRuntime {
protected:
    void SetUp() override {
        install_ui_runtime(&runtime);
        UiRuntime::SetUp();
    }
    void TearDown() override {
        UiRuntime::TearDown();
        install_ui_runtime(nullptr);
    }

    tolvakui::UiRuntime runtime;
};

TEST_F(ProgramRuntime, TheGameThreadAndTheUiThreadUseTheRuntimeAtOnce) {
    ASSERT_EQ(&ui_runtime(), &runtime);
    const ContextId game_context = create_context();
    std::vector<int> ran; // by the UI thread only
    std::vector<std::string> wrong;
    std::atomic<bool> game_done{false};

    std::thread game([&] {
        for (int round = 0; round < rounds; ++round) {
            show_context(game_context, "");
            if (!is_context_shown(game_context) || !is_context_capturing_input() || !is_any_context_shown()) {
                wrong.push_back("round " + std::to_string(round) + ": the shown context is not seen");
            }
            queue_ui_action([&ran, round] { ran.push_back(round); });
            queue_event(key_down(round % 2 == 0 ? SDLK_DOWN : SDLK_UP));
            queue_event(key_up(round % 2 == 0 ? SDLK_DOWN : SDLK_UP));
            set_cont_active(round % 3 == 0);
            if (round % 5 == 0) {
                activate_mouse();
            }
            hide_context(game_context);
            if (is_context_shown(game_context)) {
                wrong.push_back("round " + std::to_string(round) + ": the hidden context is still seen");
            }
        }
        game_done.store(true);
    });

    while (!game_done.load()) {
        frame();
    }
    game.join();
    for (int left = drain_frames; left > 0 && ran.size() < static_cast<std::size_t>(rounds); --left) {
        frame();
    }

    EXPECT_TRUE(wrong.empty()) << wrong.front();
    std::vector<int> expected(rounds);
    for (int round = 0; round < rounds; ++round) {
        expected[round] = round;
    }
    EXPECT_EQ(ran, expected);
    EXPECT_FALSE(is_context_shown(game_context));
    destroy_context(game_context);
}

// The game thread keeps its own context open throughout, which every call
// closes meanwhile and opens again: it loads documents, makes empty ones,
// shows and hides a context and asks about it, opens a prompt and answers
// it, while the UI thread draws frames whose queued actions show, hide and
// ask about a context of their own with the draw hook's hold. Nothing waits
// on itself, the game thread's context is the one open after every call,
// every answer matches what its thread did last, and every prompt runs its
// cancel once.
TEST_F(ProgramRuntime, AGameThreadWithItsContextOpenUsesTheUiWhileFramesAreDrawn) {
    constexpr int game_rounds = 150;
    jorvo_test::TempFolder folder{"ui_runtime_threads"};
    const std::filesystem::path page = folder / "page.rml";
    std::ofstream(page) << "<rml><head></head><body><div id=\"line\">text</div></body></rml>";
    const ContextId own = create_context();
    const ContextId game_shown = create_context();
    const ContextId ui_shown = create_context();
    std::vector<std::string> wrong;    // by the game thread only
    std::vector<std::string> ui_wrong; // by the UI thread only
    std::atomic<int> cancels{0};
    std::atomic<bool> game_done{false};

    std::thread game([&] {
        const auto check = [&wrong](bool good, int round, const char* what) {
            if (!good) {
                wrong.push_back("round " + std::to_string(round) + ": " + what);
            }
        };
        ContextId mine = own;
        mine.open();
        for (int round = 0; round < game_rounds; ++round) {
            check(load_document(page) != nullptr, round, "the page did not load");
            check(create_empty_document() != nullptr, round, "no empty document was made");
            show_context(game_shown, "");
            check(is_context_shown(game_shown), round, "the shown context is not seen");
            open_choice_prompt(
                "Choice", std::to_string(round), "Yes", "No", [] {}, [&cancels] { cancels.fetch_add(1); },
                ButtonStyle::Success, ButtonStyle::Danger, true);
            check(is_prompt_open(), round, "the prompt is not open");
            close_prompt();
            check(!is_prompt_open(), round, "the closed prompt is still open");
            hide_context(game_shown);
            check(!is_context_shown(game_shown), round, "the hidden context is still seen");
            activate_mouse();
            check(has_current_context() && get_current_context() == own, round, "its context is no longer open");
        }
        mine.close();
        game_done.store(true);
    });

    int round = 0;
    while (!game_done.load()) {
        queue_ui_action([&ui_wrong, &ui_shown, round](const UiLock& lock) {
            show_context_locked(lock, ui_shown);
            if (!is_context_shown_locked(lock, ui_shown)) {
                ui_wrong.push_back("action " + std::to_string(round) + ": the shown context is not seen");
            }
            hide_context_locked(lock, ui_shown);
            if (is_context_shown_locked(lock, ui_shown)) {
                ui_wrong.push_back("action " + std::to_string(round) + ": the hidden context is still seen");
            }
        });
        frame();
        ++round;
    }
    game.join();
    // Each frame ran the action queued before it: none is left.

    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_TRUE(ui_wrong.empty()) << ui_wrong.front();
    EXPECT_EQ(cancels.load(), game_rounds);
    EXPECT_FALSE(has_current_context());
    for (ContextId context : {own, game_shown, ui_shown}) {
        destroy_context(context);
    }
}

} // namespace
} // namespace tolvakui::test
