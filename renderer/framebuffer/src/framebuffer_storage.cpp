/*
 * Keeps snapshots of memory ranges packed back to back in one growing byte buffer, with a handle
 * for each store giving its id, address and place in the buffer. Handles stay in store order and
 * both lookups rely on it, as a later store takes precedence over an earlier one. They hold
 * offsets rather than pointers, since growing the buffer can move it. A reset drops the handles
 * but keeps the allocation for reuse.
 */
#include "xelu/framebuffer/framebuffer_storage.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace XELU {

void FramebufferStorage::reset() {
    usedBytes = 0;
    handles.clear();
}

void FramebufferStorage::store(uint32_t id, uint32_t address, const WordSwappedMemory& memory, uint32_t size) {
    memory.checkRange(address, size);
    const uint64_t newUsed = uint64_t(usedBytes) + size;
    if (size != 0 && newUsed > UINT32_MAX) {
        throw std::overflow_error("Framebuffer snapshot storage exceeds its address range");
    }
    if (bytes.size() < newUsed) {
        // Grows to one and a half times the need, so 4096 bytes make 6144; once that would reach
        // 2^32 the size is held at UINT32_MAX, the limit of the 32-bit offsets.
        const uint64_t grown = (3 * newUsed >= (uint64_t(1) << 33)) ? uint64_t(UINT32_MAX) : (newUsed * 3) / 2;
        bytes.resize(grown, 0);
    }
    memory.read(address, bytes.data() + usedBytes, size);
    handles.push_back({id, address, usedBytes, size});
    usedBytes = uint32_t(newUsed);
}

std::optional<FramebufferStorage::Handle> FramebufferStorage::get(uint32_t id, uint32_t address) const {
    std::optional<Handle> found;
    for (const Handle& handle : handles) {
        // There is no early exit: the last match in store order wins, even if an earlier one has a
        // higher id.
        if (handle.id <= id && handle.address == address) {
            found = handle;
        }
    }
    return found;
}

void FramebufferStorage::checkActive(const Handle& handle) const {
    if (usedBytes < handle.offset || usedBytes - handle.offset < handle.size || bytes.size() < usedBytes) {
        throw std::out_of_range("Framebuffer snapshot handle outside active storage");
    }
}

WordSwappedMemory::Bytes FramebufferStorage::getNativeBytes(const Handle& handle) const {
    checkActive(handle);
    return {bytes.empty() ? nullptr : bytes.data() + handle.offset, handle.size};
}

bool FramebufferStorage::read(uint32_t id, uint32_t address, uint8_t* destination, uint32_t size) const {
    if (uint64_t(address) + size > (uint64_t(1) << 32) || (destination == nullptr && size != 0)) {
        throw std::out_of_range("Framebuffer snapshot restore destination is invalid");
    }
    if (size == 0) {
        return true;
    }

    // Walks the pieces of the range: at each position the newest store that
    // covers it, cut short where a newer store begins.
    const uint64_t end = uint64_t(address) + size;
    auto walk = [&](bool copying) -> bool {
        uint64_t p = address;
        while (p < end) {
            uint64_t limit = end;
            const Handle* source = nullptr;
            for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
                const Handle& handle = *it;
                if (handle.id > id || handle.size == 0) {
                    continue;
                }
                // A newer store that starts further on ends this piece. With 0x100 to 0x140 stored
                // first and 0x120 to 0x130 later, the pieces are 0x100 to 0x120 from the old,
                // 0x120 to 0x130 from the new, then the old again.
                if (handle.address > p) {
                    limit = std::min<uint64_t>(limit, handle.address);
                    continue;
                }
                if (p < uint64_t(handle.address) + handle.size) {
                    source = &handle;
                    break;
                }
            }
            if (source == nullptr) {
                return false;
            }
            checkActive(*source);
            const uint64_t pieceEnd = std::min<uint64_t>(uint64_t(source->address) + source->size, limit);
            if (copying) {
                std::memcpy(destination + (p - address), bytes.data() + source->offset + (p - source->address),
                            pieceEnd - p);
            }
            p = pieceEnd;
        }
        return true;
    };
    // The dry pass looks for gaps first, so a false result leaves the destination untouched.
    if (!walk(false)) {
        return false;
    }
    walk(true);
    return true;
}

} // namespace XELU
