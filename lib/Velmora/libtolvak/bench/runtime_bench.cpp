// Costs the game pays on its own threads: a guest-heap allocation and
// release, and a ROM transfer into guest memory.
#include <benchmark/benchmark.h>

#include <vector>

#include "libtolvak/guest_memory.hpp"
#include "libtolvak/heap.hpp"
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

} // namespace
