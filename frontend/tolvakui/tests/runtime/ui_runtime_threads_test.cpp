// A runtime of the test's own, installed as the program installs its own,
// used at once by a game thread (showing and hiding a context, asking about
// it, queueing actions and keys, switching the active input) and by the UI
// thread drawing frames: every answer the game thread gets agrees with what
// it did last, and every queued action runs once, in the order queued.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime_support.hpp"
#include "tolvakui/ui_queues.hpp"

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

} // namespace
} // namespace tolvakui::test
