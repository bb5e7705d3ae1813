// Workers open, update and close prompts while the draw hook answers them
// from queued keys and a "main thread" answers through the physical face
// buttons: nothing deadlocks, and every choice or info prompt that was
// opened runs exactly one of its callbacks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime_support.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace tolvakui::test {
namespace {

constexpr int workers = 4;
constexpr int rounds = 1500;

TEST_F(UiRuntime, WorkersOpeningPromptsWhileTheUiAnswersThemNeverDeadlockAndRunEachCallbackOnce) {
    // One counter per opening of a choice or info prompt.
    std::vector<std::unique_ptr<std::atomic<int>>> runs;
    for (int i = 0; i < workers * rounds; ++i) {
        runs.push_back(std::make_unique<std::atomic<int>>(0));
    }
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                std::atomic<int>& counter = *runs[w * rounds + r];
                const auto once = [&counter] { counter.fetch_add(1); };
                switch ((r + w) % 4) {
                case 0:
                    open_choice_prompt("Choice", std::to_string(r), "Yes", "No", once, once, ButtonStyle::Success,
                                       ButtonStyle::Danger, r % 2 == 0);
                    break;
                case 1: open_info_prompt("Info", std::to_string(r), "OK", once, ButtonStyle::Primary); break;
                case 2:
                    counter.store(1); // a notification has no callback
                    open_notification("Notice", std::to_string(r));
                    break;
                default:
                    open_choice_prompt("Choice", std::to_string(r), "Yes", "No", once, once, ButtonStyle::Success,
                                       ButtonStyle::Danger, false);
                    update_prompt_text("updated " + std::to_string(r));
                    close_prompt();
                    break;
                }
                if (r % 7 == 0) {
                    update_prompt_text("progress " + std::to_string(r));
                }
            }
            done.fetch_add(1);
        });
    }
    // The main thread's physical face buttons.
    std::atomic<bool> stop_physical{false};
    std::thread physical([&] {
        int n = 0;
        while (!stop_physical.load()) {
            activate_prompt_action(++n % 2 == 0 ? MenuAction::Accept : MenuAction::Back, true);
            std::this_thread::yield();
        }
    });
    // The present thread: keys through the queue, and queued closings.
    const SDL_Keycode keys[] = {SDLK_RETURN, SDLK_BACKSPACE, SDLK_ESCAPE};
    int frames = 0;
    while (done.load() < workers) {
        const SDL_Keycode key = keys[frames % 3];
        queue_event(key_down(key));
        queue_event(key_up(key));
        if (frames % 5 == 0) {
            queue_ui_action([](const UiLock& lock) { close_prompt_locked(lock); });
        }
        draw_ui(&target);
        ++frames;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    stop_physical.store(true);
    physical.join();
    // A Backspace that reached the launcher while no prompt was up queued
    // its quit prompt, which opens one queued action per frame: every action
    // queued so far runs before the last prompt is closed.
    bool drained = false;
    queue_ui_action([&drained](const UiLock&) { drained = true; });
    while (!drained) {
        draw_ui(&target);
    }
    close_prompt();
    draw_ui(&target);

    EXPECT_FALSE(is_prompt_open());
    int wrong = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i]->load() != 1) {
            ADD_FAILURE() << "opening " << i << " ran " << runs[i]->load() << " callbacks";
            if (++wrong == 10) {
                break;
            }
        }
    }
}

} // namespace
} // namespace tolvakui::test
