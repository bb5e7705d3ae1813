/*
 * Maps, moves and unmaps the guest range; base_ is the only record of ownership, so a move or a
 * release also sets it to null.
 */
#include "tolvak/memory/guest_memory.hpp"

#include <sys/mman.h>

#include <utility>

namespace tolvak {

GuestMemory::~GuestMemory() { release(); }

GuestMemory::GuestMemory(GuestMemory&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}

GuestMemory& GuestMemory::operator=(GuestMemory&& other) noexcept {
    // Without this check a self-move would unmap the memory the object still needs.
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
    }
    return *this;
}

GuestMemory GuestMemory::reserve(std::uint64_t writable) {
    if (writable == 0 || writable > guest_reservation_size) {
        return GuestMemory{};
    }
    // Claims addresses only: MAP_NORESERVE keeps 4 GiB from being charged against swap.
    void* p = mmap(nullptr, guest_reservation_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        return GuestMemory{};
    }
    if (mprotect(p, writable, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, guest_reservation_size);
        return GuestMemory{};
    }
    return GuestMemory{static_cast<std::uint8_t*>(p)};
}

bool GuestMemory::release() {
    if (base_ == nullptr) {
        return true;
    }
    // Cleared before munmap, so the destructor does not try a failed unmap again.
    std::uint8_t* base = std::exchange(base_, nullptr);
    return munmap(base, guest_reservation_size) == 0;
}

} // namespace tolvak
