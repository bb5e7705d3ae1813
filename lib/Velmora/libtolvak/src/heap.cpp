/*
 * Provides a heap that lives inside guest memory, together with the host and guest entry points to
 * it. The gheap functions keep all their state in the memory they manage and take no lock. The
 * tolvak layer adds a mutex and a map of live blocks keyed by guest address; the map lets free
 * ignore addresses it did not hand out and lets a save state be compared with the running process.
 * Guest calls read their argument from a register and go through the same alloc and free.
 * init_heap has to run before any of them.
 */
#include "libtolvak/heap.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

namespace {

// Control block at the heap's base (offsets in bytes; words in host order):
//   0   32 x u32 bin heads (offset of the first free fragment, 0 for none)
//   128 u32 non-empty mask, bit i set exactly when bin i has a fragment
//   136 u32 capacity, 140 allocated, 144 peak allocated, 148 peak request
//   152 u64 out-of-memory count
// Fragments follow from offset 160 and tile the capacity without gaps. Each
// has a 16-byte header (next, prev in address order; size including the
// header, a multiple of 32; used flag); a free one keeps its bin links (next
// free, prev free) in the 8 bytes after the header. Bin i holds free
// fragments of 32 * 2^i up to 32 * 2^(i+1) - 32 bytes. Offset 0 is the
// control block, so 0 can mean "no fragment".
constexpr std::uint32_t bin_count = 32;
constexpr std::uint32_t mask_at = 128;
constexpr std::uint32_t capacity_at = 136;
constexpr std::uint32_t allocated_at = 140;
constexpr std::uint32_t peak_allocated_at = 144;
constexpr std::uint32_t peak_request_at = 148;
constexpr std::uint32_t oom_count_at = 152;
// A multiple of 32, as fragment sizes are, so with a 16-byte aligned base each block handed out is
// 16-byte aligned too.
constexpr std::uint32_t first_fragment = 160;
constexpr std::uint32_t header_size = 16;
constexpr std::uint32_t min_fragment = 32;

constexpr std::uint32_t next_at = 0;
constexpr std::uint32_t prev_at = 4;
constexpr std::uint32_t size_at = 8;
constexpr std::uint32_t used_at = 12;
// These links overlap the first bytes of the user's block, so they mean something only while the
// fragment is free.
constexpr std::uint32_t next_free_at = 16;
constexpr std::uint32_t prev_free_at = 20;

// A view that owns nothing. Fragments are named by their offset from base, never by pointer.
struct Heap {
    std::uint8_t* base;

    // memcpy reads the word without alignment or aliasing assumptions about guest memory.
    std::uint32_t get(std::uint32_t at) const {
        std::uint32_t value;
        std::memcpy(&value, base + at, sizeof(value));
        return value;
    }
    void set(std::uint32_t at, std::uint32_t value) { std::memcpy(base + at, &value, sizeof(value)); }
    std::uint64_t get64(std::uint32_t at) const {
        std::uint64_t value;
        std::memcpy(&value, base + at, sizeof(value));
        return value;
    }
    void set64(std::uint32_t at, std::uint64_t value) { std::memcpy(base + at, &value, sizeof(value)); }

    std::uint32_t head(std::uint32_t bin) const { return get(bin * 4); }
    std::uint32_t mask() const { return get(mask_at); }

    std::uint32_t next(std::uint32_t f) const { return get(f + next_at); }
    std::uint32_t prev(std::uint32_t f) const { return get(f + prev_at); }
    std::uint32_t size(std::uint32_t f) const { return get(f + size_at); }
    bool used(std::uint32_t f) const { return base[f + used_at] != 0; }
    void set_used(std::uint32_t f, bool used) { base[f + used_at] = used ? 1 : 0; }

    // Floor of log2(size / 32): 32 gives bin 0, 96 gives 1, 128 gives 2. The size must be at least
    // 32, or bit_width returns 0 and the subtraction wraps.
    static std::uint32_t bin_of(std::uint32_t size) {
        return static_cast<std::uint32_t>(std::bit_width(size / min_fragment)) - 1;
    }

    // Puts f at the front of its bin. The size must already be final, since it selects the bin;
    // the used flag and the address links are not touched.
    void push_free(std::uint32_t f) {
        const std::uint32_t bin = bin_of(size(f));
        const std::uint32_t old_head = head(bin);
        set(f + next_free_at, old_head);
        set(f + prev_free_at, 0);
        if (old_head != 0) {
            set(old_head + prev_free_at, f);
        }
        set(bin * 4, f);
        set(mask_at, mask() | (1u << bin));
    }

    // Finds the bin from the current size, so it has to run before that size is changed; otherwise
    // the wrong head and mask bit would be updated.
    void unlink_free(std::uint32_t f) {
        const std::uint32_t bin = bin_of(size(f));
        const std::uint32_t next_free = get(f + next_free_at);
        const std::uint32_t prev_free = get(f + prev_free_at);
        // No predecessor means f is the head of its bin, so the head moves on instead.
        if (prev_free != 0) {
            set(prev_free + next_free_at, next_free);
        } else {
            set(bin * 4, next_free);
        }
        if (next_free != 0) {
            set(next_free + prev_free_at, prev_free);
        }
        if (head(bin) == 0) {
            set(mask_at, mask() & ~(1u << bin));
        }
    }

    // Links f after its address-order neighbour p and before n.
    void link(std::uint32_t p, std::uint32_t f, std::uint32_t n) {
        set(f + prev_at, p);
        set(f + next_at, n);
        // 0 marks an end of the address chain. Without these two tests the writes would land on
        // the heads of bins 0 and 1 in the control block.
        if (p != 0) {
            set(p + next_at, f);
        }
        if (n != 0) {
            set(n + prev_at, f);
        }
    }
};

// The cast lets the read-only queries share this type; they hold it as const Heap, which leaves
// them only the getters.
Heap heap_at(const void* base) { return Heap{static_cast<std::uint8_t*>(const_cast<void*>(base))}; }

} // namespace

extern "C" void* gheapInit(void* base, std::uint32_t size) {
    // The smallest accepted size is 160 + 32 = 192 bytes: the control block and one minimal
    // fragment.
    if (base == nullptr || reinterpret_cast<std::uintptr_t>(base) % 16 != 0 || size < first_fragment + min_fragment) {
        return nullptr;
    }
    Heap heap = heap_at(base);
    std::memset(heap.base, 0, first_fragment);
    // The cap keeps the largest fragment in bin 26, and the next line rounds down to whole units:
    // a size of 1000 leaves 840, which becomes 832.
    std::uint32_t capacity = std::min<std::uint32_t>(size - first_fragment, 0x80000000u);
    capacity -= capacity % min_fragment;
    const std::uint32_t f = first_fragment;
    // Zero links and a clear used flag make this the only fragment, with no neighbours and free.
    std::memset(heap.base + f, 0, header_size + 8);
    heap.set(f + size_at, capacity);
    heap.push_free(f);
    heap.set(capacity_at, capacity);
    return base;
}

// Takes constant time, as no list is searched. A zero amount returns null and is not counted as
// out of memory. The block's contents are not cleared.
extern "C" void* gheapAllocate(void* base, std::uint32_t amount) {
    if (amount == 0) {
        return nullptr;
    }
    Heap heap = heap_at(base);
    const std::uint32_t capacity = heap.get(capacity_at);
    void* result = nullptr;
    // Leaves room for the header and also bounds the rounding below: amount + 16 is at most 2^31,
    // so the power of two still fits 32 bits.
    if (amount <= capacity - header_size) {
        // Header included, the size is rounded up to a power of two: 100 becomes 116 and then 128,
        // while 17 becomes 33 and then 64.
        const std::uint64_t fragment_size =
            std::max<std::uint64_t>(std::bit_ceil(std::uint64_t{amount} + header_size), min_fragment);
        // Every fragment of bin ceil(log2(f / 32)) and above is at least f.
        const auto first_bin = static_cast<std::uint32_t>(std::countr_zero(fragment_size / min_fragment));
        // Clears the bins below first_bin; for 128 bytes that is bin 2 and the mask is 0xFFFFFFFC.
        // The guard avoids a shift by 32 or more, which is undefined.
        const std::uint32_t candidates = first_bin >= bin_count ? 0 : ~((1u << first_bin) - 1u);
        const std::uint32_t usable = heap.mask() & candidates;
        if (usable != 0) {
            // The lowest usable bin is the tightest one whose fragments all fit. Bins below
            // first_bin are skipped even if they hold a large enough fragment: a request for 600
            // needs 1024, so a lone free fragment of 832 is not used.
            const auto bin = static_cast<std::uint32_t>(std::countr_zero(usable));
            const std::uint32_t f = heap.head(bin);
            const auto f_size = static_cast<std::uint32_t>(fragment_size);
            heap.unlink_free(f);
            // Both sizes are multiples of 32, so the leftover is either 0 or enough for a fragment
            // of its own: taking 128 out of 832 leaves 704.
            const std::uint32_t leftover = heap.size(f) - f_size;
            heap.set(f + size_at, f_size);
            if (leftover >= min_fragment) {
                const std::uint32_t rest = f + f_size;
                std::memset(heap.base + rest, 0, header_size);
                heap.link(f, rest, heap.next(f));
                // Needed before push_free, which picks the bin from it.
                heap.set(rest + size_at, leftover);
                heap.push_free(rest);
            } else {
                heap.set(f + size_at, f_size + leftover);
            }
            // Counts whole fragments, not requested bytes: a request for 100 adds 128.
            const std::uint32_t allocated = heap.get(allocated_at) + heap.size(f);
            heap.set(allocated_at, allocated);
            if (allocated > heap.get(peak_allocated_at)) {
                heap.set(peak_allocated_at, allocated);
            }
            heap.set_used(f, true);
            result = heap.base + f + header_size;
        }
    }
    if (result == nullptr) {
        heap.set64(oom_count_at, heap.get64(oom_count_at) + 1);
    }
    // Records the raw amount, including requests that failed; gheapDoInvariantsHold relies on
    // that.
    if (amount > heap.get(peak_request_at)) {
        heap.set(peak_request_at, amount);
    }
    return result;
}

// The block must come from gheapAllocate on the same base and still be in use; tolvak::free
// establishes this through its map. Merging at once means two free fragments are never adjacent,
// so looking one step each way is enough.
extern "C" void gheapFree(void* base, void* block) {
    if (block == nullptr) {
        return;
    }
    Heap heap = heap_at(base);
    std::uint32_t f = static_cast<std::uint32_t>(static_cast<std::uint8_t*>(block) - heap.base) - header_size;
    heap.set_used(f, false);
    // Must come before any merge, while the size is still the one that was added on allocation.
    heap.set(allocated_at, heap.get(allocated_at) - heap.size(f));

    const std::uint32_t prev = heap.prev(f);
    const std::uint32_t next = heap.next(f);
    const bool merge_prev = prev != 0 && !heap.used(prev);
    const bool merge_next = next != 0 && !heap.used(next);
    if (merge_prev && merge_next) {
        // Both neighbours leave their bins while their old sizes still lead to the right ones. The
        // merged fragment keeps the lowest header: 64 + 128 + 704 becomes one of 896 at prev.
        heap.unlink_free(prev);
        heap.unlink_free(next);
        heap.set(prev + size_at, heap.size(prev) + heap.size(f) + heap.size(next));
        heap.set(f + size_at, 0);
        const std::uint32_t after = heap.next(next);
        heap.set(next + size_at, 0);
        heap.set(prev + next_at, after);
        if (after != 0) {
            heap.set(after + prev_at, prev);
        }
        heap.push_free(prev);
    } else if (merge_prev) {
        heap.unlink_free(prev);
        heap.set(prev + size_at, heap.size(prev) + heap.size(f));
        heap.set(f + size_at, 0);
        heap.set(prev + next_at, next);
        if (next != 0) {
            heap.set(next + prev_at, prev);
        }
        heap.push_free(prev);
    } else if (merge_next) {
        heap.unlink_free(next);
        heap.set(f + size_at, heap.size(f) + heap.size(next));
        // Read from the absorbed neighbour so that the chain can skip over it.
        const std::uint32_t after = heap.next(next);
        heap.set(next + size_at, 0);
        heap.set(f + next_at, after);
        if (after != 0) {
            heap.set(after + prev_at, f);
        }
        heap.push_free(f);
    } else {
        heap.push_free(f);
    }
}

// Checks the control block only and does not walk the fragments.
extern "C" bool gheapDoInvariantsHold(const void* base) {
    const Heap heap = heap_at(base);
    for (std::uint32_t bin = 0; bin < bin_count; bin++) {
        if (((heap.mask() >> bin) & 1u) != (heap.head(bin) != 0 ? 1u : 0u)) {
            return false;
        }
    }
    const std::uint32_t capacity = heap.get(capacity_at);
    const std::uint32_t allocated = heap.get(allocated_at);
    const std::uint32_t peak_allocated = heap.get(peak_allocated_at);
    const std::uint32_t peak_request = heap.get(peak_request_at);
    const std::uint64_t oom = heap.get64(oom_count_at);
    if (capacity < min_fragment || capacity > 0x80000000u || capacity % min_fragment != 0) {
        return false;
    }
    if (allocated > capacity || allocated % min_fragment != 0) {
        return false;
    }
    if (peak_allocated < allocated || peak_allocated > capacity || peak_allocated % min_fragment != 0) {
        return false;
    }
    // A request as large as the capacity leaves no room for its header, so it must have been
    // counted as a failure.
    if (peak_request >= capacity && oom == 0) {
        return false;
    }
    // Any non-zero request raises the peak, so 0 means nothing was ever asked for and the other
    // counters must be zero too.
    if (peak_request == 0) {
        return allocated == 0 && peak_allocated == 0 && oom == 0;
    }
    // The largest request either succeeded, and then its bytes and header are within the
    // allocation peak, or it failed and was counted.
    return std::uint64_t{peak_request} + header_size <= peak_allocated || oom != 0;
}

// Takes no lock, and the values have to follow the field order of gheapDiagnostics.
extern "C" gheapDiagnostics gheapGetDiagnostics(const void* base) {
    const Heap heap = heap_at(base);
    return {heap.get(capacity_at), heap.get(allocated_at), heap.get(peak_allocated_at), heap.get(peak_request_at),
            heap.get64(oom_count_at)};
}

namespace tolvak {
namespace {

// Guards the offset, the map and the heap's own bytes in guest memory.
std::mutex allocation_mutex;
std::uint32_t heap_offset = 0;
// Live blocks by guest address, with the size as requested, not as rounded by the allocator.
std::map<std::uint32_t, std::uint64_t> allocations;

constexpr std::uint32_t guest_memory_end_offset = static_cast<std::uint32_t>(tolvak::guest_writable_size);

void* heap_base(std::uint8_t* rdram) { return rdram + heap_offset; }

void tolvak_alloc(std::uint8_t* rdram, tolvak_context* ctx) {
    void* block = alloc(rdram, ctx->r4);
    // An exhausted heap answers with guest address 0, never with an address
    // derived from the null pointer.
    ctx->r2 = block == nullptr ? 0 : sign_extend(guest_address(rdram, block));
}

// Address 0 is what tolvak_alloc answers on failure, so freeing it does nothing. Other values are
// passed on and checked against the live blocks.
void tolvak_free(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    if (address != 0) {
        free(rdram, rdram + guest_offset(address));
    }
}

} // namespace

void init_heap(std::uint8_t* rdram, std::uint32_t heap_start) {
    std::lock_guard lock(allocation_mutex);
    // Blocks of an earlier heap are forgotten here, so freeing one afterwards is ignored unless
    // its address has been handed out again.
    allocations.clear();
    // Rounds up to the 16-byte alignment gheapInit asks for, so a start ending in 0x1234 moves to
    // 0x1240. The heap then takes all writable guest memory from there on.
    heap_offset = ((heap_start + 15u) & ~15u) - guest_base_address;
    const std::uint32_t size = guest_memory_end_offset - heap_offset;
    std::fprintf(stderr, "Initializing tolvak heap at offset 0x%08X with size 0x%08X\n", heap_offset, size);
    gheapInit(heap_base(rdram), size);
}

// Returns null for a size of 0 or when no fragment fits. An oversized request is clamped to
// 0xFFFFFFFF, which exceeds any capacity and is therefore refused and counted.
void* alloc(std::uint8_t* rdram, std::size_t size) {
    std::lock_guard lock(allocation_mutex);
    // A size beyond 32 bits is a request no heap can serve; it must not reach
    // the allocator cut down to its low bits.
    const std::uint32_t amount = size > std::numeric_limits<std::uint32_t>::max()
                                     ? std::numeric_limits<std::uint32_t>::max()
                                     : static_cast<std::uint32_t>(size);
    void* block = gheapAllocate(heap_base(rdram), amount);
    if (block != nullptr) {
        try {
            allocations.try_emplace(guest_address(rdram, block), std::uint64_t{size});
        } catch (...) {
            // If the map cannot record the block, it goes back to the heap; free would not
            // recognise it later.
            gheapFree(heap_base(rdram), block);
            throw;
        }
    }
    return block;
}

// Erasing the record is also the check: a second free of the same block, or a pointer into the
// middle of one, finds no entry and is ignored.
void free(std::uint8_t* rdram, void* block) {
    std::lock_guard lock(allocation_mutex);
    // Mods pass any address: only a live block goes back to the allocator,
    // whose bookkeeping would otherwise be written wherever it points.
    if (block == nullptr || allocations.erase(guest_address(rdram, block)) == 0) {
        return;
    }
    gheapFree(heap_base(rdram), block);
}

void register_heap_exports() {
    overlays::register_base_export("tolvak_alloc", tolvak_alloc);
    overlays::register_base_export("tolvak_free", tolvak_free);
}

// Passes only if the expected list matches the live blocks exactly, in address and requested size;
// it throws otherwise and changes nothing.
void state::validate_native_heap(std::uint8_t* rdram, std::span<const HeapAllocation> expected) {
    std::lock_guard lock(allocation_mutex);
    // The lower bound also catches an offset still at 0 before init_heap, and it is tested before
    // the heap's memory is read.
    if (heap_offset < 0x1000000u || heap_offset >= guest_writable_size || !gheapDoInvariantsHold(heap_base(rdram))) {
        throw std::runtime_error("Invalid native heap at save-state boundary");
    }
    if (expected.size() != allocations.size()) {
        throw std::runtime_error("An extended allocation has no save-state owner");
    }
    std::uint32_t previous = 0;
    for (const HeapAllocation& entry : expected) {
        const auto found = allocations.find(entry.address);
        // Addresses must rise strictly, which rules out 0 and duplicates. With equal counts,
        // finding each distinct address proves that no live block is left over.
        if (entry.address <= previous || found == allocations.end() || found->second != entry.size) {
            throw std::runtime_error("Save-state extended allocation layout differs from this process");
        }
        previous = entry.address;
    }
}

} // namespace tolvak
