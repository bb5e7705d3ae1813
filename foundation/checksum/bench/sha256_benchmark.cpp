// Run by hand: SHA-256 of a cartridge-sized buffer (32 MiB), as the native
// module's preparation checks the chosen ROM, with the portable rounds and
// with the processor's SHA instructions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "jorvo/checksum/sha256.hpp"

namespace {

void Sha256Of32MiB(benchmark::State& state) {
    const bool instructions = state.range(0) != 0;
    if (instructions && !jorvo::detail::has_sha_instructions()) {
        state.SkipWithError("this processor has no SHA instructions");
        return;
    }
    jorvo::detail::use_sha_instructions(instructions);
    std::vector<std::uint8_t> rom(std::size_t{32} << 20);
    std::uint32_t value = 1;
    for (std::uint8_t& byte : rom) {
        value = value * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(value >> 24);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(jorvo::Sha256::digest(rom));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rom.size()));
    jorvo::detail::use_sha_instructions(true);
}
BENCHMARK(Sha256Of32MiB)->Arg(0)->Arg(1)->ArgName("sha_instructions")->Unit(benchmark::kMillisecond);

} // namespace
