/*
 * Checks the heap that lives inside guest memory from three sides: the allocator called directly,
 * the exports that take guest addresses, and the save-state validation. The fixture reserves guest
 * memory once for the suite and sets the heap up anew before each test. walk and expect_tiling
 * read the raw links and sizes, so the allocator's own diagnostics are compared with a second
 * reading of the same bytes. Tests that need a small or unusable area place it 4 MiB into guest
 * memory, below the main heap at 16 MiB.
 */
#include "libtolvak/heap.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

namespace {

using tolvak::state::HeapAllocation;

// The guest address of the heap. The offset below is the same place counted from rdram():
// 0x81000000 - 0x80000000.
constexpr std::uint32_t heap_start = 0x81000000u;
constexpr std::uint32_t heap_base_offset = 0x01000000u;
// Bin heads of four bytes lie from offset 0, the mask of filled bins at 128, and the first
// fragment begins at 160.
constexpr std::uint32_t control_block_size = 160;

class GuestHeap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { memory = new tolvak::GuestMemory(tolvak::GuestMemory::reserve()); }
    static void TearDownTestSuite() {
        delete memory;
        memory = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test touches guest memory that could
        // not be reserved.
        ASSERT_TRUE(*memory);
        // The line goes to the debug log (standard error), never to the
        // console.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tolvak::init_heap(rdram(), heap_start);
        init_line = testing::internal::GetCapturedStderr();
        init_stdout = testing::internal::GetCapturedStdout();
    }

    static std::uint8_t* rdram() { return memory->rdram(); }
    static const void* base() { return rdram() + heap_base_offset; }
    static std::uint32_t address_of(const void* block) { return tolvak::guest_address(rdram(), block); }

    std::string init_line;
    std::string init_stdout;
    static tolvak::GuestMemory* memory;
};

tolvak::GuestMemory* GuestHeap::memory = nullptr;

// Reads the fragment list the way the layout describes it, independently of
// the allocator: fragments tile the capacity, free ones never touch.
struct Fragment {
    std::uint32_t offset;
    std::uint32_t size;
    bool used;
};

// A fragment starts with the next link at +0, the previous link at +4, its size at +8 and a used
// byte at +12. Links are offsets from base, and 0 ends the list because the control block lies
// there.
std::vector<Fragment> walk(const void* base) {
    const auto* bytes = static_cast<const std::uint8_t*>(base);
    auto word = [&](std::uint32_t at) {
        std::uint32_t value;
        std::memcpy(&value, bytes + at, 4);
        return value;
    };
    std::vector<Fragment> fragments;
    std::uint32_t previous = 0;
    for (std::uint32_t at = control_block_size; at != 0; at = word(at)) {
        EXPECT_EQ(word(at + 4), previous) << "prev link of fragment " << at;
        fragments.push_back({at, word(at + 8), bytes[at + 12] != 0});
        previous = at;
    }
    return fragments;
}

// Adds up the sizes from offset 160, so a gap, an overlap or a lost tail shows as a wrong offset
// or a wrong final sum. A failing ASSERT leaves this helper and not the calling test.
void expect_tiling(const void* base) {
    const std::vector<Fragment> fragments = walk(base);
    const std::uint32_t capacity = gheapGetDiagnostics(base).capacity;
    std::uint64_t expected_offset = control_block_size;
    bool previous_free = false;
    for (const Fragment& fragment : fragments) {
        ASSERT_EQ(fragment.offset, expected_offset);
        ASSERT_GE(fragment.size, 32u);
        ASSERT_EQ(fragment.size % 32, 0u);
        ASSERT_FALSE(previous_free && !fragment.used) << "adjacent free fragments at " << fragment.offset;
        previous_free = !fragment.used;
        expected_offset += fragment.size;
    }
    EXPECT_EQ(expected_offset, control_block_size + std::uint64_t{capacity});
}

// The expected fragment size: the request plus a 16-byte header, rounded up to a power of two of
// at least 32. A request of 100 needs 116 and gets 128; 16 gets 32, while 17 needs 33 and gets 64.
// The 64-bit sum keeps a request near the 32-bit limit from wrapping to a small number.
std::uint32_t fragment_for(std::uint32_t amount) {
    std::uint32_t f = 32;
    while (f < std::uint64_t{amount} + 16) {
        f *= 2;
    }
    return f;
}

TEST_F(GuestHeap, FreshHeapHasTheDocumentedGeometry) {
    EXPECT_EQ(init_line, "Initializing tolvak heap at offset 0x01000000 with size 0x1F000000\n");
    EXPECT_EQ(init_stdout, "");
    const gheapDiagnostics d = gheapGetDiagnostics(base());
    // The size 0x1F000000 is 520,093,696 bytes; less the 160-byte control block this remains.
    EXPECT_EQ(d.capacity, 520'093'536u);
    EXPECT_EQ(d.allocated, 0u);
    // Bin n takes free fragments from 32 << n up to just below twice that. The capacity lies
    // between 2^28 and 2^29, and 32 << 23 is 2^28, so the single free fragment heads bin 23 and
    // the mask has that bit alone.
    std::uint32_t bin23_head;
    std::memcpy(&bin23_head, static_cast<const std::uint8_t*>(base()) + 23 * 4, 4);
    EXPECT_EQ(bin23_head, control_block_size);
    std::uint32_t mask;
    std::memcpy(&mask, static_cast<const std::uint8_t*>(base()) + 128, 4);
    EXPECT_EQ(mask, 1u << 23);
    EXPECT_TRUE(gheapDoInvariantsHold(base()));

    void* first = tolvak::alloc(rdram(), 1);
    // The heap start plus 160 bytes of control block and 16 bytes of fragment header: 176 is 0xB0.
    EXPECT_EQ(address_of(first), 0x810000B0u);
}

TEST_F(GuestHeap, StartIsRoundedUpToSixteenBytes) {
    testing::internal::CaptureStderr();
    // 0x81000001 moves up to 0x81000010. The end of the heap stays fixed, so the size shrinks by
    // the same 16 bytes.
    tolvak::init_heap(rdram(), heap_start + 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Initializing tolvak heap at offset 0x01000010 with size 0x1EFFFFF0\n");
}

TEST_F(GuestHeap, RequestSizesMapToPowerOfTwoFragments) {
    struct Case {
        const char* label;
        std::uint64_t size;
        bool succeeds;
        std::uint32_t fragment;
    };
    // 268,435,440 plus the header is exactly 2^28. One byte more would need a fragment of 2^29,
    // which exceeds the capacity. The last request has 1 in its low 32 bits, so cutting it to 32
    // bits would wrongly succeed with a 32-byte fragment.
    const Case cases[] = {
        {"zero", 0, false, 0},
        {"one byte", 1, true, 32},
        {"sixteen bytes", 16, true, 32},
        {"seventeen bytes", 17, true, 64},
        {"largest that fits", 268'435'440, true, 0x10000000},
        {"one byte more", 268'435'441, false, 0},
        {"beyond the capacity", 520'093'536, false, 0},
        {"beyond 32 bits, low bits small", 0x100000001ull, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        // A fresh heap for each case, so the counters below describe this one request.
        tolvak::init_heap(rdram(), heap_start);
        testing::internal::GetCapturedStderr();
        void* block = tolvak::alloc(rdram(), c.size);
        const gheapDiagnostics d = gheapGetDiagnostics(base());
        EXPECT_EQ(block != nullptr, c.succeeds);
        EXPECT_EQ(d.allocated, c.fragment);
        // A request for zero bytes returns null but counts neither as a request nor as a failure.
        if (c.size == 0) {
            EXPECT_EQ(d.peak_request, 0u);
            EXPECT_EQ(d.out_of_memory_count, 0u);
        } else if (!c.succeeds) {
            EXPECT_EQ(d.out_of_memory_count, 1u);
            // The peak is a 32-bit counter, so for a request beyond that range its largest value
            // is expected.
            EXPECT_GE(d.peak_request, c.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : c.size);
        }
        EXPECT_TRUE(gheapDoInvariantsHold(base()));
    }
}

TEST_F(GuestHeap, FreeingInAnyOrderMergesBackToOneFragment) {
    void* a = tolvak::alloc(rdram(), 100);
    void* b = tolvak::alloc(rdram(), 5000);
    void* c = tolvak::alloc(rdram(), 40);
    // The fragments are 128, 8192 and 64 bytes, 8384 together. Releasing blocks must leave this
    // peak as it is.
    const std::uint32_t peak = gheapGetDiagnostics(base()).peak_allocated;
    // The middle block goes first, while both neighbours are in use; the later releases then have
    // to merge with free space beside them.
    tolvak::free(rdram(), b);
    tolvak::free(rdram(), a);
    tolvak::free(rdram(), c);
    const std::vector<Fragment> fragments = walk(base());
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].size, 520'093'536u);
    EXPECT_FALSE(fragments[0].used);
    EXPECT_EQ(gheapGetDiagnostics(base()).allocated, 0u);
    EXPECT_EQ(gheapGetDiagnostics(base()).peak_allocated, peak);
    tolvak::free(rdram(), nullptr);
    EXPECT_TRUE(gheapDoInvariantsHold(base()));
}

// Random allocations and releases against a model of the live blocks: blocks
// stay aligned, inside the heap, disjoint and intact; the counters match the
// model; a failure happens only when no free fragment is large enough.
TEST_F(GuestHeap, RandomOperationsAgreeWithAModel) {
    // A small heap so that it fills up and failures occur.
    constexpr std::uint32_t small_size = 1u << 20;
    // This separate heap ends at 5 MiB, well below the fixture's heap, so the two do not overlap.
    ASSERT_NE(gheapInit(rdram() + 0x400000, small_size), nullptr);
    void* const small = rdram() + 0x400000;

    struct Live {
        // The size as requested, not the rounded fragment; fragment_for gives the latter when the
        // counters are compared.
        std::uint32_t size;
        std::uint8_t fill;
    };
    std::map<std::uint8_t*, Live> live;
    std::mt19937 engine(1234);
    std::uint64_t model_allocated = 0;
    std::uint64_t failures = 0;
    for (int step = 0; step < 20000; step++) {
        // Slightly more allocations than releases, so the heap tends to fill. With no live block a
        // release is impossible, and the step allocates.
        const bool allocate = live.empty() || engine() % 100 < 55;
        if (allocate) {
            // About one request in four may reach 200,000 bytes, the others stay within 2000; the
            // mix leaves free gaps of very different sizes.
            const std::uint32_t amount = engine() % 4 == 0 ? engine() % 200'000 + 1 : engine() % 2000 + 1;
            auto* block = static_cast<std::uint8_t*>(gheapAllocate(small, amount));
            if (block == nullptr) {
                failures++;
                for (const Fragment& fragment : walk(small)) {
                    ASSERT_TRUE(fragment.used || fragment.size < fragment_for(amount))
                        << "request of " << amount << " refused with a free fragment of " << fragment.size;
                }
                continue;
            }
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
            // The lowest possible block follows the control block and one fragment header.
            ASSERT_GE(block, static_cast<std::uint8_t*>(small) + control_block_size + 16);
            ASSERT_LE(block + amount, static_cast<std::uint8_t*>(small) + small_size);
            const auto fill = static_cast<std::uint8_t>(engine());
            std::memset(block, fill, amount);
            live[block] = {amount, fill};
            // The allocator counts whole fragments, so the model adds the rounded size.
            model_allocated += fragment_for(amount);
        } else {
            auto it = live.begin();
            std::advance(it, engine() % live.size());
            const std::vector<std::uint8_t> expected(it->second.size, it->second.fill);
            // The pattern is checked when the block is released, so damage done by any step since
            // its allocation shows here.
            ASSERT_EQ(std::memcmp(it->first, expected.data(), expected.size()), 0) << "block overwritten";
            gheapFree(small, it->first);
            model_allocated -= fragment_for(it->second.size);
            live.erase(it);
        }
        ASSERT_EQ(gheapGetDiagnostics(small).allocated, model_allocated);
        // The counter is compared after successful steps; the full walk runs at every 500th step,
        // unless that step was a refused request.
        if (step % 500 == 0) {
            expect_tiling(small);
            ASSERT_TRUE(gheapDoInvariantsHold(small));
        }
    }
    // Without a single refusal, the check on refused requests above would have tested nothing.
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(gheapGetDiagnostics(small).out_of_memory_count, failures);
    for (const auto& [block, info] : live) {
        gheapFree(small, block);
    }
    const std::vector<Fragment> fragments = walk(small);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_FALSE(fragments[0].used);
    EXPECT_TRUE(gheapDoInvariantsHold(small));
}

TEST_F(GuestHeap, InitRefusesUnusableAreas) {
    // Null, an address aligned to 8 bytes instead of 16, and an area one byte short are refused.
    // The minimum is 192: the 160-byte control block and one 32-byte fragment.
    EXPECT_EQ(gheapInit(nullptr, 4096), nullptr);
    EXPECT_EQ(gheapInit(rdram() + 0x400008, 4096), nullptr);
    EXPECT_EQ(gheapInit(rdram() + 0x400000, 191), nullptr);
    EXPECT_NE(gheapInit(rdram() + 0x400000, 192), nullptr);
}

TEST_F(GuestHeap, ModExportsUseGuestAddresses) {
    tolvak::register_heap_exports();
    tolvak_func_t alloc_export = tolvak::overlays::get_base_export("tolvak_alloc");
    tolvak_func_t free_export = tolvak::overlays::get_base_export("tolvak_free");
    ASSERT_NE(alloc_export, nullptr);
    ASSERT_NE(free_export, nullptr);

    // The exports take their argument in r4 and answer in r2. A guest address with its top bit set
    // is sign-extended to 64 bits, hence the leading 0xFFFFFFFF.
    tolvak_context ctx{};
    ctx.r4 = 16;
    alloc_export(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF810000B0ull);

    ctx.r4 = 0;
    free_export(rdram(), &ctx); // address 0: nothing
    // The block of 16 bytes is still live, and with its header it counts as 32.
    EXPECT_EQ(gheapGetDiagnostics(base()).allocated, 32u);
    ctx.r4 = 0xFFFFFFFF810000B0ull;
    free_export(rdram(), &ctx);
    EXPECT_EQ(gheapGetDiagnostics(base()).allocated, 0u);

    // An exhausted heap answers with guest address 0.
    ctx.r2 = 0x1234;
    // 512 MiB is more than the whole capacity. r2 was set to another value first, so the 0 must
    // come from the export.
    ctx.r4 = 0x20000000;
    alloc_export(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(GuestHeap, ValidationComparesLiveBlocksWithTheirOwners) {
    void* a = tolvak::alloc(rdram(), 100);
    void* b = tolvak::alloc(rdram(), 7);
    const HeapAllocation ascending[] = {{address_of(a), 100}, {address_of(b), 7}};
    EXPECT_NO_THROW(tolvak::state::validate_native_heap(rdram(), ascending));

    struct Case {
        const char* label;
        std::vector<HeapAllocation> expected;
        const char* message;
    };
    // The owners must be listed by ascending address with the exact requested sizes: 101 bytes
    // would take the same 128-byte fragment as 100 and is refused all the same.
    const Case cases[] = {
        {"no owners", {}, "An extended allocation has no save-state owner"},
        {"descending",
         {{address_of(b), 7}, {address_of(a), 100}},
         "Save-state extended allocation layout differs from this process"},
        {"wrong size",
         {{address_of(a), 101}, {address_of(b), 7}},
         "Save-state extended allocation layout differs from this process"},
        {"unknown block",
         {{address_of(a), 100}, {address_of(b) + 16, 7}},
         "Save-state extended allocation layout differs from this process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            tolvak::state::validate_native_heap(rdram(), c.expected);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // A heap below mod memory, or a damaged control block, is refused.
    std::uint32_t saved_mask;
    auto* mask = rdram() + heap_base_offset + 128;
    std::memcpy(&saved_mask, mask, 4);
    // Flipping bit 0 makes the mask disagree with bin 0, whichever state that bin is in.
    const std::uint32_t damaged = saved_mask ^ 1u;
    std::memcpy(mask, &damaged, 4);
    // The inner handler checks the message and throws again, so that EXPECT_THROW can check the
    // type.
    EXPECT_THROW(
        {
            try {
                tolvak::state::validate_native_heap(rdram(), ascending);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid native heap at save-state boundary");
                throw;
            }
        },
        std::runtime_error);
    std::memcpy(mask, &saved_mask, 4);

    testing::internal::CaptureStderr();
    // This heap is intact and empty, and the owner list is empty too, so its low address is what
    // causes the refusal.
    tolvak::init_heap(rdram(), 0x80900000u);
    testing::internal::GetCapturedStderr();
    EXPECT_THROW(tolvak::state::validate_native_heap(rdram(), {}), std::runtime_error);
}

} // namespace
