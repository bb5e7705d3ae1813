// Speed of microcode identification (one streamed digest per segment over
// every row) and of the raw triangle decoder (no allocation once grown).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <xxhash.h>

#include "gbi_bench.hpp"

namespace XELU::testing {
namespace {

// Family None matches no case in setupFamily, so the table holds just the RDP commands and the
// benchmarks get RDRAM, a workload and drawing state without a 3D command set.
class Bench : public GBIBench {
public:
    Bench() : GBIBench(MicrocodeFamily::None) {}
};

void IdentifyMicrocode(benchmark::State& run) {
    Bench b;
    std::mt19937 random(5);
    // The fixed seed gives the same bytes on each run. The two 0x3000-byte areas end at 0xB000 and
    // 0xF000, so they do not overlap.
    for (uint32_t i = 0; i < 0x3000; i++) {
        b.memory.data()[0x8000u + i] = uint8_t(random());
        b.memory.data()[0xC000u + i] = uint8_t(random());
    }

    // Rows of many sizes, as a full table has; one build matches.
    const GBIInstance* build = findMicrocodeBuild("F3DEX2.fifo 2.08");
    // This adds 144 rows, from 0x1000 to 0x18F0 bytes, with random digests. One has size 0x1390,
    // like the real row below, so size alone cannot pick the match.
    for (uint32_t size = 0x1000; size < 0x1900; size += 0x10) {
        registerMicrocodeSegment(GBISegmentKind::Text, size, random(), build);
    }

    // These digests are taken over the bytes just written, so the memory must not change after
    // this point.
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1390, XXH3_64bits(b.memory.data() + 0x8000u, 0x1390), build);
    registerMicrocodeSegment(GBISegmentKind::Data, 0x420, XXH3_64bits(b.memory.data() + 0xC000u, 0x420), build);
    GBIManager manager;
    for (auto _ : run) {
        benchmark::DoNotOptimize(manager.getGBIForUCode(b.memory.data(), 0x8000u, 0xC000u, b.memory.size()));
    }

    run.SetBytesProcessed(int64_t(run.iterations()) * int64_t(textSegments().back().size + dataSegments().back().size));
}

void DecodeRawTriangle(benchmark::State& run) {
    Bench b;
    b.rdp().setGBI();
    std::vector<DisplayList> command(22);
    command[0] = {0x0F000000 | 0x24, 0x00100004};
    command[1] = {0x00280000, 0x00010000};
    command[2] = {0x000A0000, 0x00020000};
    for (auto _ : run) {
        benchmark::DoNotOptimize(GBI_RDP::decodeTriangles(&b.state, command.data(), 256));
        // Emptying the vectors bounds memory while clear() keeps their capacity. The triangle
        // count describes the same data, so it returns to zero with them.
        if (b.state.drawing.drawCall.triangleCount >= 4096) {
            DrawData& d = b.workload().drawData;
            d.triPositions.clear();
            d.triTexcoords.clear();
            d.triColors.clear();
            b.state.drawing.drawCall.triangleCount = 0;
        }
    }

    run.SetItemsProcessed(int64_t(run.iterations()));
}

BENCHMARK(IdentifyMicrocode);
BENCHMARK(DecodeRawTriangle);

} // namespace
} // namespace XELU::testing
