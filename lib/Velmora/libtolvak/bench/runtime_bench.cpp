// Costs the game pays on its own threads: a guest-heap allocation and
// release, a ROM transfer into guest memory, and the function lookup behind
// every computed call of translated code.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/pi.hpp"

namespace {

tolvak::GuestMemory& memory() {
    static tolvak::GuestMemory reserved = tolvak::GuestMemory::reserve();
    return reserved;
}

void HeapAllocateAndFree(benchmark::State& state) {
    std::uint8_t* rdram = memory().rdram();
    tolvak::init_heap(rdram, 0x81000000u);
    std::vector<void*> held;
    for (int i = 0; i < 1000; i++) {
        held.push_back(tolvak::alloc(rdram, static_cast<std::size_t>(16 + i * 37 % 4000)));
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* block = tolvak::alloc(rdram, size);
        benchmark::DoNotOptimize(block);
        tolvak::free(rdram, block);
    }
}
BENCHMARK(HeapAllocateAndFree)->Arg(16)->Arg(4096)->Arg(1 << 20);

void RomRead(benchmark::State& state) {
    std::uint8_t* rdram = memory().rdram();
    tolvak::set_rom_contents(std::vector<std::uint8_t>(0x200000, 0x5A));
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        tolvak::do_rom_read(rdram, tolvak::sign_extend(0x80100000u), 0x10001000u, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(RomRead)->Arg(0x100)->Arg(0x100000);

void guest_function(std::uint8_t*, tolvak_context*) {}

// A game of 4,096 functions of 64 bytes each, loaded at 0x80100000, and one
// function that mod code added above the RDRAM.
void load_lookup_game() {
    static std::vector<FuncEntry> funcs = [] {
        std::vector<FuncEntry> entries(4096);
        for (std::size_t i = 0; i < entries.size(); i++) {
            entries[i] = {guest_function, static_cast<std::uint32_t>(i * 64), 64};
        }
        return entries;
    }();
    static std::array<SectionTableEntry, 1> sections{
        {{0x1000, 0x80100000, 4096 * 64, funcs.data(), funcs.size(), nullptr, 0, 0}}};
    static int overlay_table[] = {0};
    tolvak::overlays::register_overlays({sections.data(), sections.size(), sections.size()}, {overlay_table, 1});
    tolvak::overlays::init_overlays();
    load_overlays(0x1000, static_cast<std::int32_t>(0x80100000u), 4096 * 64);
    tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x81000000u), guest_function);
}

// Arg 0: one address again and again (a call site in a loop); arg 1: every
// function in turn; arg 2: the mod function above the RDRAM.
void FunctionLookup(benchmark::State& state) {
    load_lookup_game();
    std::uint32_t step = 0;
    std::uint32_t address = 0x80100040u;
    if (state.range(0) == 1) {
        step = 64 * 97; // 97 is odd: the walk visits all 4,096 functions
    } else if (state.range(0) == 2) {
        address = 0x81000000u;
    }
    for (auto _ : state) {
        tolvak_func_t found = get_function(static_cast<std::int32_t>(address));
        benchmark::DoNotOptimize(found);
        if (step != 0) {
            address = 0x80100000u + (address - 0x80100000u + step) % (4096 * 64);
        }
    }
}
BENCHMARK(FunctionLookup)->Arg(0)->Arg(1)->Arg(2);

} // namespace
