// What loading mods live costs at game start, before the first frame: each
// fixture mod's functions vavureiled into host code (its symbol file and
// binary as the mod tests build them), reported per 1,000 guest
// instructions; and one regeneration of ten functions of the demo
// cartridge's main section from its ROM, with an entry and a return hook
// each, their native stand-ins redirected and given back.
#include <benchmark/benchmark.h>

#include <N64Tolvak/context.hpp>
#include <N64Tolvak/mod_symbols.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/regeneration.hpp"

namespace {

namespace fs = std::filesystem;
namespace mods = tolvak::mods;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The game sections the fixture mods name, by ROM address.
const std::unordered_map<std::uint32_t, std::uint16_t> game_sections = {{0x1000, 0}, {0x1060, 1}, {0x108750, 2}};

void LoadFixtureModLive(benchmark::State& state, const char* id) {
    const fs::path dir = fs::path(JORVO_MIPS_MODS) / id;
    N64Tolvak::Context context;
    if (N64Tolvak::parse_mod_symbols(read_bytes(dir / "mod_syms.bin"), read_bytes(dir / "mod_binary.bin"),
                                     game_sections, context) != N64Tolvak::ModSymbolsResult::Ok) {
        state.SkipWithError("the fixture mod's symbol file does not parse");
        return;
    }
    context.relocatable_references = true;
    context.code_image = read_bytes(dir / "mod_binary.bin");
    std::size_t instructions = 0;
    for (const N64Tolvak::Function& function : context.functions) {
        instructions += function.words.size();
    }
    for (auto _ : state) {
        mods::LiveVavureilerCodeHandle handle(context, mods::runtime_code_inputs(), {}, {}, {}, false);
        if (!handle.good()) {
            state.SkipWithError("the fixture mod does not vavureile");
            return;
        }
    }
    state.counters["instructions"] = static_cast<double>(instructions);
    // Seconds per 1,000 guest instructions.
    state.counters["s_per_1000"] =
        benchmark::Counter(static_cast<double>(instructions) / 1000.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(LoadFixtureModLive, a, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadFixtureModLive, b, "b")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadFixtureModLive, hooks, "hooks")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadFixtureModLive, demo_mod, "demo_mod")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadFixtureModLive, demo_hooks, "demo_hooks")->Unit(benchmark::kMillisecond);

// Functions of the demo's main section from the kit's symbol list: the ten
// largest below 1 KiB, so that the sample is neither trivial nor dominated
// by one routine.
struct DemoFunction {
    std::uint32_t vram;
    std::uint32_t size;
};

std::vector<DemoFunction> ten_demo_functions() {
    std::ifstream in(fs::path(JORVO_DEMO_KIT_DATA_DIR) / "symbols.toml");
    const std::regex line(R"(\{ name = "[^"]*", vram = 0x([0-9A-Fa-f]+), size = 0x([0-9A-Fa-f]+) \})");
    std::vector<DemoFunction> functions;
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, line)) {
            const auto vram = static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16));
            const auto size = static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
            if (vram >= 0x80000460u && vram < 0x80000460u + 0xD6BF0u && size < 0x400) {
                functions.push_back({vram, size});
            }
        }
    }
    std::sort(functions.begin(), functions.end(), [](const DemoFunction& a, const DemoFunction& b) {
        return a.size != b.size ? a.size > b.size : a.vram < b.vram;
    });
    functions.resize(std::min<std::size_t>(functions.size(), 10));
    std::sort(functions.begin(), functions.end(),
              [](const DemoFunction& a, const DemoFunction& b) { return a.vram < b.vram; });
    return functions;
}

void RegenerateTenDemoFunctions(benchmark::State& state) {
    const std::vector<std::uint8_t> rom = read_bytes(JORVO_DEMO_ROM_PATH);
    const std::vector<DemoFunction> functions = ten_demo_functions();
    if (functions.size() != 10 || rom.empty()) {
        state.SkipWithError("the demo cartridge or its symbol list is missing");
        return;
    }
    // Stand-ins for the native functions, 16 bytes apart on a page of their
    // own: the redirection writes and restores them as it would the game's.
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        state.SkipWithError("no page for the stand-ins");
        return;
    }
    std::size_t instructions = 0;
    for (const DemoFunction& function : functions) {
        instructions += function.size / 4;
    }
    for (auto _ : state) {
        mods::RegeneratedList list;
        list.sections.push_back({0x1060, 0x80000460, 1, 0, 0, false});
        for (std::size_t i = 0; i < functions.size(); ++i) {
            list.functions.push_back({functions[i].vram - 0x80000460u, functions[i].size});
            list.replaced_functions.push_back(
                reinterpret_cast<tolvak_func_t>(static_cast<std::uint8_t*>(page) + 16 * i));
            list.entry_func_hooks[i] = 2 * i;
            list.return_func_hooks[i] = 2 * i + 1;
        }
        std::vector<std::pair<tolvak_func_t, mods::PatchData>> redirected;
        const auto handle = mods::apply_regenlist(list, rom, redirected);
        if (handle == nullptr) {
            state.SkipWithError("the demo functions do not regenerate");
            break;
        }
        for (auto it = redirected.rbegin(); it != redirected.rend(); ++it) {
            mods::unpatch_func(reinterpret_cast<void*>(it->first), it->second);
        }
    }
    ::munmap(page, 4096);
    state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(RegenerateTenDemoFunctions)->Unit(benchmark::kMillisecond);

} // namespace
