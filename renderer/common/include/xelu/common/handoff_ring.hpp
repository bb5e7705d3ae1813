#pragma once

// The hand-over between a producer thread and a consumer thread that the
// workload queue and the present queue share: a ring of four slots with its
// cursors, and the growing ids through which the consumer reports progress.
//
// The producer fills the slot at the write cursor and publishes it; slots
// from the read cursor up to, not including, the write cursor are published
// and not yet taken. The producer does not move onto the barrier cursor's
// slot, which the consumer moves on by one for each slot it finished: where
// the barrier starts decides how many entries may wait (the workload queue
// starts it on the last slot, so that the newest finished workload stays
// intact to be repeated and matched). Every wait ends once the owner's
// running flag is false: the owner clears it, then wakes the ring.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace XELU {

class SlotRing {
public:
    static constexpr int32_t SlotCount = 4;

    // What the consumer took: the slot, and whether newer published slots
    // wait behind it.
    struct Taken {
        int32_t slot = 0;
        bool newerWaiting = false;
    };

    // `running` is the owner's: while it is false no wait blocks.
    SlotRing(int32_t firstBarrier, const std::atomic<bool>& running)
            : firstBarrier(firstBarrier), running(running), barrier(firstBarrier) {}

    // Wakes every wait, so that each sees a cleared running flag.
    void wake() {
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }
    // All cursors back to their first positions.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        read = 0;
        write.store(0, std::memory_order_relaxed);
        barrier = firstBarrier;
    }

    // Producer side.
    // The slot being filled. Only the producer moves it; another thread may
    // read it too (an atomic, so that it needs no lock).
    int32_t writeSlot() const { return write.load(std::memory_order_relaxed); }
    int32_t previousWriteSlot() const { return (writeSlot() + SlotCount - 1) % SlotCount; }
    // Publishes the write slot, blocking while the next slot is the barrier;
    // false, the cursor unchanged, once not running. `published(slot)` runs under
    // the ring's lock just before the cursor moves.
    template <typename Published>
    bool publish(Published&& published) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            const int32_t next = (writeSlot() + 1) % SlotCount;
            changed.wait(lock, [&] { return (next != barrier) || !running; });
            if (!running) {
                return false;
            }
            published(writeSlot());
            write.store(next, std::memory_order_relaxed);
        }
        changed.notify_all();
        return true;
    }
    bool publish() {
        return publish([](int32_t) {});
    }
    // Makes the consumer take the last published slot again.
    void repeatLast() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            read = previousWriteSlot();
        }
        changed.notify_all();
    }

    // Consumer side.
    // Waits for a published slot and takes it; false once not running.
    bool take(Taken& taken) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return (read != writeSlot()) || !running; });
        if (!running) {
            return false;
        }
        taken.slot = read;
        read = (read + 1) % SlotCount;
        taken.newerWaiting = (read != writeSlot());
        return true;
    }
    // Whether published slots wait to be taken.
    bool waiting() const {
        std::lock_guard<std::mutex> lock(mutex);
        return read != writeSlot();
    }
    // The next slot to take, and the slot the producer may not enter.
    int32_t readSlot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return read;
    }
    int32_t barrierSlot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return barrier;
    }
    // The consumer finished one more slot: the barrier moves on.
    void advanceBarrier() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            barrier = (barrier + 1) % SlotCount;
        }
        changed.notify_all();
    }

private:
    const int32_t firstBarrier;
    const std::atomic<bool>& running;
    mutable std::mutex mutex;
    std::condition_variable changed;
    int32_t read = 0;
    // Stored under the lock.
    std::atomic<int32_t> write{0};
    int32_t barrier;
};

// An id one thread advances and others wait to reach.
class ProgressId {
public:
    // `running` is the owner's: while it is false no wait blocks.
    explicit ProgressId(const std::atomic<bool>& running) : running(running) {}

    // Wakes every wait, so that each sees a cleared running flag.
    void wake() {
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }
    uint64_t value() const {
        std::lock_guard<std::mutex> lock(mutex);
        return id;
    }
    // Sets the id (0 after a reset) and wakes the waits.
    void set(uint64_t value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            id = value;
        }
        changed.notify_all();
    }
    // Returns true once the id is `target` or more, false when the owner
    // stopped running first.
    bool waitFor(uint64_t target) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return (id >= target) || !running; });
        return id >= target;
    }
    // The same, but false also once `timeout` has passed.
    template <typename Rep, typename Period>
    bool waitFor(uint64_t target, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [&] { return (id >= target) || !running; });
        return id >= target;
    }

private:
    const std::atomic<bool>& running;
    mutable std::mutex mutex;
    std::condition_variable changed;
    uint64_t id = 0;
};

} // namespace XELU
