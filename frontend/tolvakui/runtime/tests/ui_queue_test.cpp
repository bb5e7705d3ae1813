/*
 * Checks the UI action queue with the test's own thread standing in for the UI thread. Actions go
 * in through queue_ui_action and come out only in drain, which runs them on the calling thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "tolvakui/core/ui_state.hpp"
#include "tolvakui/ui_queues.hpp"

namespace {

// Runs every queued action the way the draw hook does, one at a time.
int drain() {
    int ran = 0;
    std::function<void()> action;
    // An empty queue ends the loop at once, so drain may return 0 while producers are still
    // queueing.
    while (tolvakui::ui_runtime().ui_action_queue.try_dequeue(action)) {
        action();
        ++ran;
    }
    return ran;
}

TEST(UiActionQueue, EachProducersActionsRunInTheOrderItQueuedThem) {
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    std::vector<std::vector<int>> seen(producers);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&seen, p] {
            for (int i = 0; i < per_producer; ++i) {
                // Every action runs on the draining thread, so seen needs no lock.
                tolvakui::queue_ui_action([&seen, p, i] { seen[p].push_back(i); });
            }
        });
    }
    // The UI thread drains while the producers are still queueing.
    int ran = 0;
    // The loop waits for all 4 * 2000 = 8000 actions; a dropped one would keep it from ending.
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

} // namespace
