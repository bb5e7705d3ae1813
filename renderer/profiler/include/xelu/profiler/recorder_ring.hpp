#pragma once

// The profiler's bounded event ring: many writers, never blocking, never
// allocating, the oldest events overwritten. The detailed mode keeps one for
// incident snapshots (the most recent events of every thread); the passive
// and gpu modes keep every event in one.

#include <atomic>
#include <cstdint>
#include <vector>

#include "xelu/profiler/event.hpp"

namespace XELU::RecorderStorage {

// One slot: 200 bytes. `busy` is taken by whoever copies the event in or
// out; `sequence` is the writer's ticket + 1 (0: never written).
struct RingSlot {
    std::uint8_t busy;
    std::uint64_t sequence;
    Event event;
};

static_assert(sizeof(RingSlot) == 200, "the reports count 200 bytes a ring slot");

class Ring {
public:
    // Throws std::bad_alloc when the slots cannot be had. The slots are
    // zero memory the kernel maps as they are first written.
    explicit Ring(std::uint64_t capacity);
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Copies the event into the slot of the next ticket; a slot held by
    // another thread, or already holding a later ticket, loses the event
    // (counted in lost()).
    void write(const Event& event);

    // The live events in ascending ticket order. Slots another thread held
    // at that moment are skipped and added to `skipped`.
    std::vector<Event> snapshot(std::uint64_t& skipped);

    std::uint64_t capacity() const noexcept { return capacity_; }
    // Events ever handed to write().
    std::uint64_t submitted() const noexcept { return ticket_.load(std::memory_order_acquire); }
    std::uint64_t lost() const noexcept { return lost_.load(std::memory_order_relaxed); }

    // The slot a ticket lands in (for whoever must inspect or hold one).
    RingSlot& slot(std::uint64_t ticket) noexcept { return slots_[ticket % capacity_]; }

private:
    RingSlot* slots_;
    std::uint64_t capacity_;
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<std::uint64_t> lost_{0};
};

} // namespace XELU::RecorderStorage
