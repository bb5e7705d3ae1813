// The full module build of the demo cartridge with the program's own kit:
// unpacking the kit, both generators, every compile and the link. The tools
// are child processes, so the figure that counts is wall-clock time.
// Argument: 0 builds the game's functions as for a game mods can reach, 1 as
// for one no mod can reach (inlinable).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <kit/archive/kit_archive.hpp>

#include "jorvo/local_aot/build.hpp"
#include "jorvo/local_aot/kit.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "jorvo_test/temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> demo_rom() {
    std::ifstream file(JORVO_DEMO_ROM, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void DemoModuleBuild(benchmark::State& state) {
    const auto rom = demo_rom();
    const jorvo_test::TempFolder folder("jorvo-demo-build");
    const fs::path root = folder.path();
    std::size_t generated_files = 0;
    const auto functions =
        state.range(0) == 0 ? jorvo::local_aot::GameFunctions::replaceable : jorvo::local_aot::GameFunctions::inlinable;
    for (auto _ : state) {
        for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
            fs::remove_all(entry.path());
        }
        fs::create_directories(root / "tools");
        fs::create_directories(root / "pending");
        jorvo::local_aot::Progress progress;
        jorvo::local_aot::extract(root / "tools", progress);
        jorvo::local_aot::compile(root / "tools", root / "pending", rom, progress, functions);
        state.PauseTiming();
        generated_files = 0;
        for (const auto& entry : fs::directory_iterator(root / "pending" / "cpu")) {
            generated_files += entry.path().filename().string().starts_with("funcs_");
        }
        state.ResumeTiming();
    }
    state.counters["function_files"] = static_cast<double>(generated_files);
}

BENCHMARK(DemoModuleBuild)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
