// Parsing and specialising a large HLSL pixel shader shaped like the
// renderer's raster module.
#include <morsk/morsk.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The words are loaded once, on the first call, and stay alive until the program ends, which a
// parsed Shader relies on because it points at them instead of copying. If loading throws, the
// static stays uninitialised and the next call tries again.
const std::vector<std::uint32_t>& largeModule() {
    static const std::vector<std::uint32_t> words = [] {
        const std::string path = std::string(MORSK_FIXTURE_DIR) + "/large_pixel.spv";
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A module is a whole number of 32-bit words, so a 10-byte file is refused here rather
        // than cut to 2 words. A file that cannot be opened reads as empty and ends here too.
        if (bytes.empty() || bytes.size() % 4 != 0) {
            throw std::runtime_error("cannot read " + path);
        }
        std::vector<std::uint32_t> result(bytes.size() / 4);
        std::memcpy(result.data(), bytes.data(), bytes.size());
        return result;
    }();
    return words;
}

std::vector<morsk::SpecConstant> materialConstants(std::uint32_t material) {
    std::vector<morsk::SpecConstant> constants;
    for (std::uint32_t specId = 0; specId < 5; specId++) {
        // The product wraps modulo 2^32 and each id shifts it by 3 more bits: material 1 gives
        // 0x9E3779B9 for id 0 and 0x13C6EF37 for id 1. Material 0 gives zero for all five.
        constants.push_back(morsk::SpecConstant{specId, {(material * 0x9E3779B9u) >> (specId * 3)}});
    }
    return constants;
}

void BM_ParseLargeModule(benchmark::State& state) {
    const std::vector<std::uint32_t>& words = largeModule();
    morsk::Shader shader;
    for (auto _ : state) {
        benchmark::DoNotOptimize(shader.parse(words.data(), words.size() * 4));
    }
    // Throughput is measured in input bytes, four per module word.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}
BENCHMARK(BM_ParseLargeModule)->Unit(benchmark::kMicrosecond);

// One material per iteration, cycling through 64 materials as a compilation
// thread does with the output buffer it keeps.
void BM_OptimizeLargeModule(benchmark::State& state) {
    const std::vector<std::uint32_t>& words = largeModule();
    morsk::Shader shader;
    if (!shader.parse(words.data(), words.size() * 4)) {
        state.SkipWithError("the large module did not parse");
        return;
    }
    // Built before the timed loop so that allocating the value vectors is not measured.
    std::vector<std::vector<morsk::SpecConstant>> materials;
    for (std::uint32_t material = 0; material < 64; material++) {
        materials.push_back(materialConstants(material));
    }
    std::vector<std::uint8_t> output;
    std::size_t next = 0;
    std::size_t outputBytes = 0;
    for (auto _ : state) {
        const std::vector<morsk::SpecConstant>& constants = materials[next++ % materials.size()];
        if (!morsk::Optimizer::run(shader, constants.data(), static_cast<std::uint32_t>(constants.size()), output,
                                   morsk::Options{})) {
            state.SkipWithError("optimisation failed");
            return;
        }
        outputBytes += output.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
    // The sum over all iterations is divided by their number, so this reports the mean output size
    // of one run.
    state.counters["output_bytes"] =
        benchmark::Counter(static_cast<double>(outputBytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OptimizeLargeModule)->Unit(benchmark::kMicrosecond);

} // namespace
