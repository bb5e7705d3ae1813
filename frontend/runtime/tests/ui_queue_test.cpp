/*
 * Queues actions through queue_ui_action, from one thread or several, and runs them on the test's
 * own thread, which stands in for the UI thread. drain() takes them from
 * ui_runtime().ui_action_queue and returns how many ran. Each test takes out everything it queued,
 * so a leftover action does not upset the counts of the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace {

// Runs every queued action the way the draw hook does, one at a time, each
// under a hold of the UI lock.
int drain() {
    int ran = 0;
    std::function<void(const tolvakui::UiLock&)> action;
    while (tolvakui::ui_runtime().ui_action_queue.try_dequeue(action)) {
        // Scoped to the loop body, so the lock is released before the next dequeue.
        const tolvakui::UiLock lock;
        action(lock);
        ++ran;
    }
    return ran;
}

TEST(UiActionQueue, EachProducersActionsRunInTheOrderItQueuedThem) {
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    // Only the draining thread touches these vectors until the checks, so they need no lock. Order
    // is checked per producer, since actions of different producers may interleave.
    std::vector<std::vector<int>> seen(producers);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&seen, p] {
            for (int i = 0; i < per_producer; ++i) {
                tolvakui::queue_ui_action([&seen, p, i] { seen[p].push_back(i); });
            }
        });
    }
    // The UI thread drains while the producers are still queueing.
    int ran = 0;
    // drain() returns 0 when it overtakes the producers, so the loop counts up to 4 * 2000 = 8000
    // runs instead of stopping at an empty queue.
    while (ran < producers * per_producer) {
        ran += drain();
        std::this_thread::yield();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(per_producer)) << "producer " << p;
        for (int i = 0; i < per_producer; ++i) {
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
        }
    }
}

TEST(UiActionQueue, QueuedActionRunsOnlyWhenTheUiThreadDrains) {
    int runs = 0;
    tolvakui::queue_ui_action([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(drain(), 0);
}

TEST(UiActionQueue, ActionsOfBothFormsRunInQueueOrderAndTheHeldFormGetsTheRunnersHold) {
    std::vector<std::string> ran;
    tolvakui::queue_ui_action([&ran] { ran.emplace_back("plain"); });
    tolvakui::queue_ui_action([&ran](const tolvakui::UiLock& lock) {
        ran.emplace_back(lock.owns() && tolvakui::UiLock::held_by_this_thread() ? "held" : "held without the lock");
    });
    tolvakui::queue_ui_action([&ran] { ran.emplace_back("plain"); });
    EXPECT_EQ(drain(), 3);
    EXPECT_EQ(ran, (std::vector<std::string>{"plain", "held", "plain"}));
}

TEST(UiActionQueue, AnEmptyActionOfEitherFormThrowsWhenItRuns) {
    tolvakui::queue_ui_action(std::function<void()>{});
    tolvakui::queue_ui_action(std::function<void(const tolvakui::UiLock&)>{});
    // Dequeued by hand because a throw would leave drain() at the first action, with the second
    // still queued.
    for (int i = 0; i < 2; ++i) {
        std::function<void(const tolvakui::UiLock&)> action;
        ASSERT_TRUE(tolvakui::ui_runtime().ui_action_queue.try_dequeue(action)) << "action " << i;
        const tolvakui::UiLock lock;
        EXPECT_THROW(action(lock), std::bad_function_call) << "action " << i;
    }
}

} // namespace
