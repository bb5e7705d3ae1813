// Moving one 320x240 16-bit framebuffer between word-swapped RDRAM, the
// staging bytes and the workload's snapshot storage: the CPU side of every
// upload and write-back.
#include <benchmark/benchmark.h>

#include <vector>

#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"

namespace {

constexpr uint32_t FrameBytes = 320 * 240 * 2;

void GuestRead(benchmark::State& state) {
    std::vector<uint8_t> host(FrameBytes + 8, 0x5A);
    std::vector<uint8_t> out(FrameBytes);
    const XELU::WordSwappedMemory memory(host.data(), host.size());
    const uint32_t start = uint32_t(state.range(0));
    for (auto _ : state) {
        memory.read(start, out.data(), FrameBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FrameBytes);
}
BENCHMARK(GuestRead)->Arg(0)->Arg(2);

void GuestWrite(benchmark::State& state) {
    std::vector<uint8_t> host(FrameBytes + 8);
    const std::vector<uint8_t> in(FrameBytes, 0xA5);
    const XELU::WritableWordSwappedMemory memory(host.data(), host.size());
    for (auto _ : state) {
        memory.write(0, in.data(), FrameBytes);
        benchmark::DoNotOptimize(host.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FrameBytes);
}
BENCHMARK(GuestWrite);

// A steady frame: four overlapping stores, then a read of the whole image.
void SnapshotStoreAndRead(benchmark::State& state) {
    std::vector<uint8_t> host(FrameBytes, 0x11);
    std::vector<uint8_t> out(FrameBytes);
    const XELU::WordSwappedMemory memory(host.data(), host.size());
    XELU::FramebufferStorage storage;
    for (auto _ : state) {
        storage.reset();
        for (uint32_t id = 0; id < 4; id++) {
            storage.store(id, id * 1024, memory, FrameBytes - id * 1024);
        }
        benchmark::DoNotOptimize(storage.read(3, 0, out.data(), FrameBytes));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FrameBytes * 5);
}
BENCHMARK(SnapshotStoreAndRead);

} // namespace
