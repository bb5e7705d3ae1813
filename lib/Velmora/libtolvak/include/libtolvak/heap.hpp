// The guest heap: blocks inside guest memory, from the end of the mods'
// memory up to 0xA0000000, that host code and mods allocate and translated
// code addresses directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvak {

// Builds an empty heap from the guest address start (rounded up to 16) to
// 0xA0000000 and forgets every earlier block.
void init_heap(std::uint8_t* rdram, std::uint32_t heap_start);
// A block of at least size bytes, 16-byte aligned; null when the heap cannot
// serve the request.
void* alloc(std::uint8_t* rdram, std::size_t size);
// Null, and an address that is no live block, are ignored.
void free(std::uint8_t* rdram, void* block);
// "tolvak_alloc" and "tolvak_free" for mods.
void register_heap_exports();

namespace state {

struct HeapAllocation {
    std::uint32_t address; // guest address of the block
    std::uint64_t size;    // the size its owner asked for
};

// Throws std::runtime_error unless the heap is sound and its live blocks are
// exactly the given ones (ascending addresses).
void validate_native_heap(std::uint8_t* rdram, std::span<const HeapAllocation> expected);

} // namespace state
} // namespace tolvak

// The allocator over one heap area, whose whole state lives inside the area
// and refers to fragments by 32-bit offsets from its base.
extern "C" {
struct gheapDiagnostics {
    std::uint32_t capacity;
    std::uint32_t allocated;
    std::uint32_t peak_allocated;
    std::uint32_t peak_request;
    std::uint64_t out_of_memory_count;
};

void* gheapInit(void* base, std::uint32_t size);
void* gheapAllocate(void* base, std::uint32_t amount);
void gheapFree(void* base, void* block);
bool gheapDoInvariantsHold(const void* base);
gheapDiagnostics gheapGetDiagnostics(const void* base);
}
