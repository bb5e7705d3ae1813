#pragma once

// The RDRAM snapshot that travels with a recorded workload. The producer
// stores framebuffer bytes under snapshot ids (the workload's framebuffer-pair
// indices) while it interprets the frame; the render thread later reads back
// the bytes that were current for a pair: every store with an id up to the
// pair's, the newest store winning where stores overlap.

#include <cstdint>
#include <optional>
#include <vector>

#include "xelu/common/word_swapped_memory.hpp"

namespace XELU {

class FramebufferStorage {
public:
    struct Handle {
        uint32_t id = 0;
        uint32_t address = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
    };

    // Bytes of `bytes` in use; every handle lies below it.
    uint32_t usedBytes = 0;
    // Stored guest bytes, in guest order, back to back; may be longer than
    // usedBytes and never shrinks.
    std::vector<uint8_t> bytes;
    // One per store, in store order.
    std::vector<Handle> handles;

    FramebufferStorage() = default;

    // Empties the storage in constant time; the byte vector keeps its length.
    void reset();

    // Appends a copy of guest bytes [address, address + size).
    void store(uint32_t id, uint32_t address, const WordSwappedMemory& memory, uint32_t size);

    // The newest handle with an id up to `id` at exactly `address`.
    std::optional<Handle> get(uint32_t id, uint32_t address) const;

    WordSwappedMemory::Bytes getNativeBytes(const Handle& handle) const;

    // Fills destination with [address, address + size) as snapshot `id` saw
    // it; false (destination untouched) when no complete snapshot exists.
    bool read(uint32_t id, uint32_t address, uint8_t* destination, uint32_t size) const;

private:
    void checkActive(const Handle& handle) const;
};

} // namespace XELU
