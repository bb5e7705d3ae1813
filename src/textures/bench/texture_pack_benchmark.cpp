// The generated archive's cost: one tile's material enlargement and DDS
// packing at 16 x 16, 32 x 32 and 64 x 64 on one core, and the whole demo
// archive written with its four reconstruction tasks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo/textures/texture_pack.hpp"
#include "jorvo/textures/texture_reconstruction.hpp"
#include "jorvo_test/temp_folder.hpp"

namespace {

void TileMaterialAndDds(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    jorvo::textures::Image image{side, side, {}};
    // The side is the seed, so a size gets the same noise on every run and its timings stay
    // comparable.
    std::mt19937 random(side);
    // Four bytes per pixel: a side of 64 gives 16384 bytes.
    image.pixels.resize(std::size_t{side} * side * 4);
    for (auto& b : image.pixels) {
        b = static_cast<std::uint8_t>(random());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(jorvo::textures::make_dds(jorvo::textures::reconstruct_material(image)));
    }
}
BENCHMARK(TileMaterialAndDds)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void DemoArchive(benchmark::State& state) {
    // The module is loaded and the ROM read before the timed loop, so neither counts. Marking the
    // run as skipped does not leave the function, hence the return.
    if (!jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true)) {
        state.SkipWithError("cannot load the demo module");
        return;
    }
    const jorvo_test::Bytes rom = jorvo_test::read_bytes(DEMO_ROM_PATH);
    const jorvo_test::TempFolder folder("jorvo_texture_pack_bench");
    for (auto _ : state) {
        // Each iteration truncates and rewrites the same file. Opening and closing it are timed
        // too, so the flush of buffered output counts.
        std::FILE* out = std::fopen((folder / "archive.xpk").c_str(), "w+b");
        jorvo::textures::write_pack(rom, out, {}, {});
        std::fclose(out);
    }
    // The count comes from the release identity, not from the archive just written.
    state.counters["textures"] = static_cast<double>(jorvo::textures::release_identity().texture_count);
}
BENCHMARK(DemoArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
