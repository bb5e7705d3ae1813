// The workload ring between a producer and a render thread: back-pressure at
// the barrier, repeats, ids and stop. The render side here is a test thread
// that takes workloads and moves the barrier as the render loop does; the
// queue's own threads are not started (no device), so the tests mark the
// queue running themselves.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wait_until.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {
namespace {

using testing::waitUntil;

class WorkloadQueueTest : public ::testing::Test {
protected:
    WorkloadQueueTest() { queue.threadsRunning = true; }

    WorkloadQueue queue;
};

TEST_F(WorkloadQueueTest, StartsAtSlotZeroWithTheBarrierBehind) {
    EXPECT_EQ(queue.ring.readSlot(), 0);
    EXPECT_EQ(queue.ring.writeSlot(), 0);
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
    EXPECT_EQ(queue.lastWorkloadId.value(), 0u);
    EXPECT_EQ(queue.previousFrameIndex, 1);
    EXPECT_EQ(queue.currentFrameIndex, 0);
}

TEST_F(WorkloadQueueTest, PreviousWriteSlotWrapsBelowZero) {
    const struct {
        int32_t write;
        int32_t previous;
    } cases[] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}, {0, 3}};
    uint64_t id = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(queue.ring.writeSlot(), c.write);
        EXPECT_EQ(queue.ring.previousWriteSlot(), c.previous) << c.write;
        // One workload published, taken and finished moves the slot on by one.
        queue.advanceToNextWorkload(++id);
        int32_t slot = -1;
        ASSERT_TRUE(queue.threadTakeWorkload(slot));
        queue.threadAdvanceBarrier();
    }
}

TEST_F(WorkloadQueueTest, TheThirdAdvanceWaitsUntilTheFirstWorkloadIsFinished) {
    std::atomic<int> advances{0};
    std::thread producer([&] {
        for (int i = 1; i <= 3; i++) {
            queue.advanceToNextWorkload(uint64_t(i));
            advances = i;
        }
    });

    ASSERT_TRUE(waitUntil([&] { return advances == 2; }));
    EXPECT_EQ(queue.ring.writeSlot(), 2);
    // The render thread takes slot 0; until it finishes it, slot 3 stays closed.
    int32_t slot = -1;
    ASSERT_TRUE(queue.threadTakeWorkload(slot));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(advances, 2);
    EXPECT_EQ(queue.ring.writeSlot(), 2);

    queue.threadAdvanceBarrier();
    ASSERT_TRUE(waitUntil([&] { return advances == 3; }));
    producer.join();
    EXPECT_EQ(queue.ring.writeSlot(), 3);
    EXPECT_EQ(queue.ring.barrierSlot(), 0);
}

TEST_F(WorkloadQueueTest, StopReturnsABlockedProducerWithoutMovingTheCursor) {
    queue.advanceToNextWorkload(1);
    queue.advanceToNextWorkload(2);
    std::thread producer([&] { queue.advanceToNextWorkload(3); });
    queue.stop();
    producer.join();
    EXPECT_EQ(queue.ring.writeSlot(), 2);
    EXPECT_FALSE(queue.threadsRunning);

    // Stopped for good: nothing moves any more.
    queue.advanceToNextWorkload(4);
    EXPECT_EQ(queue.ring.writeSlot(), 2);
    int32_t slot = -1;
    EXPECT_FALSE(queue.threadTakeWorkload(slot));
}

TEST_F(WorkloadQueueTest, WorkloadIdWaitsEndOnTheIdOrOnStop) {
    EXPECT_TRUE(queue.waitForWorkloadId(0));

    std::atomic<bool> reached{false};
    std::thread waiter([&] { reached = queue.waitForWorkloadId(5); });
    queue.threadAdvanceWorkloadId(4);
    queue.threadAdvanceWorkloadId(5);
    waiter.join();
    EXPECT_TRUE(reached);

    // A wait that the stop ends says so: its workload was never drawn.
    std::atomic<bool> stoppedReached{true};
    std::thread stopped([&] { stoppedReached = queue.waitForWorkloadId(100); });
    queue.stop();
    stopped.join();
    EXPECT_FALSE(stoppedReached);
    EXPECT_EQ(queue.lastWorkloadId.value(), 5u);
    EXPECT_TRUE(queue.waitForWorkloadId(5)) << "an id already reached still counts after the stop";
}

TEST_F(WorkloadQueueTest, RepeatingTheLastWorkloadTakesItsSlotOnceMore) {
    std::vector<int32_t> taken;
    auto take = [&] {
        int32_t slot = -1;
        EXPECT_TRUE(queue.threadTakeWorkload(slot));
        taken.push_back(slot);
    };

    queue.advanceToNextWorkload(1);
    queue.advanceToNextWorkload(2);
    take();
    queue.threadAdvanceBarrier();
    take();
    queue.threadAdvanceBarrier();
    queue.advanceToNextWorkload(3); // Slot 2 to slot 3.
    take();
    queue.threadAdvanceBarrier();
    EXPECT_EQ(taken, (std::vector<int32_t>{0, 1, 2}));

    queue.repeatLastWorkload();
    EXPECT_EQ(queue.ring.readSlot(), 2);
    take();
    EXPECT_EQ(taken.back(), 2);
    EXPECT_EQ(queue.ring.barrierSlot(), 2);

    // Nothing else is published: the render thread waits until stopped.
    std::atomic<bool> tookMore{true};
    std::thread render([&] {
        int32_t slot = -1;
        tookMore = queue.threadTakeWorkload(slot);
    });
    queue.stop();
    render.join();
    EXPECT_FALSE(tookMore);
}

// A producer and a render thread stream workloads through the ring: every
// workload arrives once, in order, with what the producer wrote into it, and
// the producer never writes into a slot the render thread still reads.
TEST_F(WorkloadQueueTest, TwoThreadsStreamWorkloadsInOrder) {
    constexpr uint64_t Count = 300;
    std::vector<uint64_t> seen;
    std::thread render([&] {
        int32_t slot = -1;
        while (queue.threadTakeWorkload(slot)) {
            const Workload& workload = queue.workloads[size_t(slot)];
            seen.push_back(workload.submittedId);
            EXPECT_EQ(workload.gameRate, uint32_t(workload.submittedId * 3));
            queue.threadAdvanceWorkloadId(workload.submittedId);
            queue.threadAdvanceBarrier();
        }
    });

    for (uint64_t id = 1; id <= Count; id++) {
        Workload& workload = queue.workloads[size_t(queue.ring.writeSlot())];
        workload.submittedId = id;
        workload.gameRate = uint32_t(id * 3);
        queue.advanceToNextWorkload(id + 1);
    }

    queue.waitForWorkloadId(Count);
    queue.stop();
    render.join();
    ASSERT_EQ(seen.size(), Count);
    for (uint64_t i = 0; i < Count; i++) {
        EXPECT_EQ(seen[i], i + 1);
    }
}

TEST_F(WorkloadQueueTest, WaitForIdleReturnsOnceTheWorkloadIsDone) {
    std::unique_lock<std::mutex> rendering(queue.renderMutex);
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
        queue.waitForIdle();
        idle = true;
    });
    EXPECT_FALSE(idle);
    rendering.unlock();
    waiter.join();
    EXPECT_TRUE(idle);
}

TEST_F(WorkloadQueueTest, ResetReturnsTheRingToItsStart) {
    queue.advanceToNextWorkload(1);
    queue.threadAdvanceWorkloadId(7);
    queue.workloads[0].submittedId = 9;
    queue.reset();
    EXPECT_EQ(queue.ring.writeSlot(), 0);
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
    EXPECT_EQ(queue.lastWorkloadId.value(), 0u);
}

} // namespace
} // namespace XELU
