#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "xelu/common/handoff_ring.hpp"

namespace {

using namespace XELU;
using namespace std::chrono_literals;

// How many slots the producer fills before it waits at the barrier: three
// with the barrier starting on slot 0 (the present queue), two with it on
// slot 3 (the workload queue).
TEST(SlotRing, TheProducerStopsBeforeTheBarrierSlot) {
    struct Case {
        int32_t firstBarrier;
        int published;
    };
    for (const Case c : {Case{0, 3}, Case{3, 2}}) {
        SCOPED_TRACE(c.firstBarrier);
        const std::atomic<bool> running{true};
        SlotRing ring(c.firstBarrier, running);
        for (int i = 0; i < c.published; i++) {
            EXPECT_TRUE(ring.publish());
        }
        std::future<bool> blocked = std::async(std::launch::async, [&] { return ring.publish(); });
        EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout) << "published into the barrier slot";
        SlotRing::Taken taken;
        ASSERT_TRUE(ring.take(taken));
        EXPECT_EQ(taken.slot, 0);
        EXPECT_EQ(taken.newerWaiting, c.published > 1);
        EXPECT_EQ(ring.readSlot(), 1);
        ring.advanceBarrier();
        EXPECT_EQ(ring.barrierSlot(), (c.firstBarrier + 1) % SlotRing::SlotCount);
        EXPECT_TRUE(blocked.get()) << "the barrier moved on";
        EXPECT_EQ(ring.writeSlot(), (c.published + 1) % SlotRing::SlotCount);
    }
}

// A producer and a consumer thread: every entry arrives once, in order, and
// the producer never writes a slot the consumer has not finished with.
TEST(SlotRing, EntriesArriveInOrderAndUntouchedUnderLoad) {
    constexpr uint64_t Entries = 20000;
    // While the consumer holds a slot it reads it this many times: time for a
    // producer that ran ahead to overwrite it. Read, not yielded: a yield on
    // a loaded machine gives the core away for a whole time slice, every
    // entry.
    constexpr int Rereads = 64;
    const std::atomic<bool> running{true};
    SlotRing ring(3, running);
    std::array<std::atomic<uint64_t>, SlotRing::SlotCount> slots{};
    std::thread producer([&] {
        for (uint64_t id = 1; id <= Entries; id++) {
            slots[size_t(ring.writeSlot())].store(id, std::memory_order_relaxed);
            ASSERT_TRUE(ring.publish());
        }
    });
    std::vector<uint64_t> seen;
    SlotRing::Taken taken;
    while ((seen.size() < Entries) && ring.take(taken)) {
        seen.push_back(slots[size_t(taken.slot)].load(std::memory_order_relaxed));
        // The slot is still the consumer's: the producer may not refill it yet.
        int overwritten = 0;
        for (int i = 0; i < Rereads; i++) {
            overwritten += slots[size_t(taken.slot)].load(std::memory_order_relaxed) != seen.back() ? 1 : 0;
        }
        EXPECT_EQ(overwritten, 0) << "entry " << seen.back();
        ring.advanceBarrier();
    }
    producer.join();
    ASSERT_EQ(seen.size(), Entries);
    for (uint64_t i = 0; i < Entries; i++) {
        ASSERT_EQ(seen[i], i + 1);
    }
}

TEST(SlotRing, RepeatLastHandsTheLastPublishedSlotOverAgain) {
    const std::atomic<bool> running{true};
    SlotRing ring(0, running);
    ASSERT_TRUE(ring.publish());
    ASSERT_TRUE(ring.publish());
    SlotRing::Taken taken;
    ASSERT_TRUE(ring.take(taken));
    ASSERT_TRUE(ring.take(taken));
    EXPECT_FALSE(ring.waiting());
    ring.repeatLast();
    EXPECT_TRUE(ring.waiting());
    ASSERT_TRUE(ring.take(taken));
    EXPECT_EQ(taken.slot, 1);
    EXPECT_FALSE(taken.newerWaiting);
}

TEST(SlotRing, StoppingEndsEveryWaitAndResetRestartsTheCursors) {
    std::atomic<bool> running{false};
    SlotRing ring(3, running);
    SlotRing::Taken taken;
    EXPECT_FALSE(ring.take(taken)) << "not running: no wait";
    running = true;
    std::future<bool> consumer = std::async(std::launch::async, [&] { return ring.take(taken); });
    ASSERT_TRUE(ring.publish());
    ASSERT_TRUE(ring.publish());
    ASSERT_TRUE(consumer.get());
    std::future<bool> producer = std::async(std::launch::async, [&] { return ring.publish(); });
    EXPECT_EQ(producer.wait_for(100ms), std::future_status::timeout);
    running = false;
    ring.wake();
    EXPECT_FALSE(producer.get());
    EXPECT_EQ(ring.writeSlot(), 2) << "a refused publish leaves the cursor";
    ring.reset();
    EXPECT_EQ(ring.writeSlot(), 0);
    EXPECT_FALSE(ring.waiting());
}

TEST(ProgressId, WaitsEndWhenTheIdIsReachedOrTheOwnerStops) {
    std::atomic<bool> running{false};
    ProgressId progress(running);
    EXPECT_FALSE(progress.waitFor(1)) << "not running: no wait";
    running = true;
    EXPECT_TRUE(progress.waitFor(0));
    std::future<bool> reached = std::async(std::launch::async, [&] { return progress.waitFor(5); });
    progress.set(4);
    EXPECT_EQ(reached.wait_for(100ms), std::future_status::timeout) << "4 is not 5";
    progress.set(7);
    EXPECT_TRUE(reached.get());
    EXPECT_EQ(progress.value(), 7u);

    EXPECT_FALSE(progress.waitFor(8, 50ms)) << "a bounded wait ends unreached";
    std::future<bool> bounded = std::async(std::launch::async, [&] { return progress.waitFor(8, 60s); });
    progress.set(8);
    EXPECT_TRUE(bounded.get());

    std::future<bool> abandoned = std::async(std::launch::async, [&] { return progress.waitFor(100); });
    EXPECT_EQ(abandoned.wait_for(100ms), std::future_status::timeout);
    running = false;
    progress.wake();
    EXPECT_FALSE(abandoned.get());
    progress.set(0);
    EXPECT_EQ(progress.value(), 0u);
}

} // namespace
