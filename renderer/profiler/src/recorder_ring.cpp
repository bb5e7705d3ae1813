#include "xelu/profiler/recorder_ring.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace XELU::RecorderStorage {
namespace {

// The busy flag of a slot; the slots are plain zero memory, so the flag is
// reached through atomic_ref.
std::atomic_ref<std::uint8_t> busy(RingSlot& slot) { return std::atomic_ref<std::uint8_t>(slot.busy); }

bool take(RingSlot& slot) { return busy(slot).exchange(1, std::memory_order_acquire) == 0; }

void release(RingSlot& slot) { busy(slot).store(0, std::memory_order_release); }

} // namespace

Ring::Ring(std::uint64_t capacity)
        : slots_(static_cast<RingSlot*>(std::calloc(capacity, sizeof(RingSlot)))), capacity_(capacity) {
    if (slots_ == nullptr || capacity == 0) {
        std::free(slots_);
        throw std::bad_alloc();
    }
}

Ring::~Ring() { std::free(slots_); }

void Ring::write(const Event& event) {
    const std::uint64_t ticket = ticket_.fetch_add(1, std::memory_order_acq_rel);
    RingSlot& slot = slots_[ticket % capacity_];
    if (!take(slot)) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (slot.sequence >= ticket + 1) {
        lost_.fetch_add(1, std::memory_order_relaxed); // a later writer was faster
    } else {
        slot.event = event;
        slot.sequence = ticket + 1;
    }
    release(slot);
}

std::vector<Event> Ring::snapshot(std::uint64_t& skipped) {
    const std::uint64_t tickets = ticket_.load(std::memory_order_acquire);
    std::vector<Event> events;
    events.reserve(static_cast<std::size_t>(std::min(capacity_, tickets)));
    // The live tickets are the last `capacity` ones, ticket t in slot
    // t mod capacity: read from the slot of the oldest onwards, the live
    // events come out in ascending ticket order.
    for (std::uint64_t k = 0; k < capacity_; ++k) {
        RingSlot& slot = slots_[(tickets + k) % capacity_];
        if (!take(slot)) {
            ++skipped;
            continue;
        }
        const std::uint64_t sequence = slot.sequence;
        if (sequence <= tickets && (tickets < capacity_ ? sequence > 0 : sequence > tickets - capacity_)) {
            events.push_back(slot.event);
        }
        release(slot);
    }
    return events;
}

} // namespace XELU::RecorderStorage
