// The translated game code against native code: compute kernels written in
// C, built for the VR4300 with the demo cartridge's flags, translated by
// N64Tolvak and compiled with the game module's flags, and the same source
// built natively. Per kernel: the time of one run of each build and their
// ratio (translated / native). Then the time N64Tolvak and the module's C
// compiler take per 1,000 guest instructions, on the kernels and on the demo
// cartridge. n64tolvak_translation_bench runs the kernels' module built as
// for a game mods can reach (every function whole and on its own);
// n64tolvak_translation_bench_inlined, built only when asked for, the one
// built as for a game no mod can reach (TOLVAK_NO_MODS: functions the
// compiler may inline into each other), and compiles with that definition.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_module.h"
#include "bench_timing.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

extern "C" {
using u32 = std::uint32_t;
#define NATIVE_KERNEL(name, argument)                                                                                  \
    u32 name##_setup(u32);                                                                                             \
    u32 name##_run(u32);
N64TOLVAK_BENCH_KERNELS(NATIVE_KERNEL)
#undef NATIVE_KERNEL
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tolvak::rdram_size;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Anything else translated code could call: the kernels call nothing but
// their own functions.
void unexpected_host_call() {
    std::fputs("the benchmark kernels called a host service\n", stderr);
    std::abort();
}

#define JORVO_BENCH_COUNT_HOST_FUNCTION(index, ret, name, params, args) +1
constexpr std::size_t host_function_count = 0 JORVO_HOST_FUNCTIONS(JORVO_BENCH_COUNT_HOST_FUNCTION);
#undef JORVO_BENCH_COUNT_HOST_FUNCTION
#define JORVO_BENCH_GET_FUNCTION_INDEX(index, ret, name, params, args)                                                 \
    (std::string_view(#name) == "get_function" ? std::size_t{index} : 0) +
constexpr std::size_t get_function_index = JORVO_HOST_FUNCTIONS(JORVO_BENCH_GET_FUNCTION_INDEX) 0;
#undef JORVO_BENCH_GET_FUNCTION_INDEX

// Guest memory (the runtime's reservation) with the kernels' program loaded
// as the host loads a game's code (words in host order), the kernels'
// section registered with the runtime's overlay tables, and the host record
// the module's import wrappers call through: a call through a register goes
// from the generated code through the module's get_function wrapper and the
// host table to the runtime's function lookup, as in the game.
struct Guest {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    tolvak_context ctx{};
    std::array<JorvoAotHostFunction, host_function_count> host_functions{};
    JorvoAotHost host{};
    N64TolvakBenchModule module{};

    Guest() {
        if (!memory) {
            std::fputs("guest memory reservation failed\n", stderr);
            std::abort();
        }
        const std::vector<std::uint8_t> rom = read_bytes(fs::path(KERNELS_KIT) / "kernels.rom");
        for (std::size_t i = 0; i + 4 <= rom.size() && i + 4 <= rdram_size; i += 4) {
            const std::uint32_t word = std::uint32_t{rom[i]} << 24 | std::uint32_t{rom[i + 1]} << 16 |
                                       std::uint32_t{rom[i + 2]} << 8 | rom[i + 3];
            std::memcpy(rdram + i, &word, 4);
        }
        host_functions.fill(&unexpected_host_call);
        host_functions[get_function_index] = reinterpret_cast<JorvoAotHostFunction>(&::get_function);
        host.functions = host_functions.data();
        host.function_count = host_functions.size();
        host.section_addresses_owner = &::section_addresses;
        n64tolvak_bench_module_attach(&host, &module);
        tolvak::overlays::register_overlays({module.sections, module.section_count, module.section_count},
                                            {module.overlays, module.overlay_count});
        tolvak::overlays::init_overlays();
        // The game's boot copies its code from the ROM, which loads the
        // sections there.
        for (std::size_t i = 0; i < module.section_count; i++) {
            const SectionTableEntry& section = module.sections[i];
            load_overlays(section.rom_addr, static_cast<std::int32_t>(section.ram_addr), section.size);
        }
        ctx.f_odd = &ctx.f0.u32h;
    }

    std::uint32_t call(tolvak_func_t function, std::uint32_t argument) {
        return n64tolvak_bench::call_guest(function, rdram, ctx, argument);
    }
};

Guest& guest() {
    static Guest g;
    return g;
}

// A kernel's native build, and its position in the module's list of
// translated kernels.
struct Kernel {
    const char* name;
    u32 (*native_setup)(u32);
    u32 (*native_run)(u32);
    std::size_t position;
    u32 argument;
};

#define KERNEL_POSITION(name, argument) kernel_position_##name,
enum KernelPosition : std::size_t {
    N64TOLVAK_BENCH_KERNELS(KERNEL_POSITION)
};
#undef KERNEL_POSITION
#define KERNEL(name, argument) {#name, name##_setup, name##_run, kernel_position_##name, argument},
const Kernel kernels[] = {N64TOLVAK_BENCH_KERNELS(KERNEL)};
#undef KERNEL

void BM_Kernel(benchmark::State& state, const Kernel& kernel) {
    Guest& g = guest();
    const tolvak_func_t guest_setup = g.module.kernels[kernel.position].setup;
    const tolvak_func_t guest_run = g.module.kernels[kernel.position].run;
    const u32 seed = 12345;
    kernel.native_setup(seed);
    g.call(guest_setup, seed);
    const u32 native_result = kernel.native_run(kernel.argument);
    const u32 guest_result = g.call(guest_run, kernel.argument);
    if (native_result != guest_result) {
        state.SkipWithError("the translated kernel computes another result than the native one");
        return;
    }

    // Native and translated runs alternate in batches of about a millisecond
    // each, so that both builds meet the same load on a shared machine; the
    // times are this thread's processor time.
    const std::size_t batch =
        n64tolvak_bench::millisecond_batch([&] { benchmark::DoNotOptimize(kernel.native_run(kernel.argument)); });
    double native_total = 0;
    double translated_total = 0;
    using n64tolvak_bench::batch_us;
    for (auto _ : state) {
        native_total += batch_us(batch, [&] { benchmark::DoNotOptimize(kernel.native_run(kernel.argument)); });
        translated_total += batch_us(batch, [&] { benchmark::DoNotOptimize(g.call(guest_run, kernel.argument)); });
    }
    const double runs = static_cast<double>(state.iterations() * batch);
    const double native_us = native_total / runs;
    const double translated_us = translated_total / runs;
    state.counters["native_us"] = native_us;
    state.counters["translated_us"] = translated_us;
    state.counters["ratio"] = translated_us / native_us;
}

const bool kernels_registered = [] {
    for (const Kernel& kernel : kernels) {
        benchmark::RegisterBenchmark((std::string("Translated/") + kernel.name).c_str(), BM_Kernel, kernel)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

// Runs a program by path with the compiler's search path; its output goes to
// the log. The exit status, or -1.
int run(const std::vector<std::string>& arguments, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The guest instructions of a symbol table: the sizes of its functions.
std::uint64_t instruction_count(const fs::path& symbols) {
    std::ifstream in(symbols);
    const std::regex function(R"(\{ *name = .*size = (0x[0-9A-Fa-f]+))");
    std::uint64_t words = 0;
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, function)) {
            words += std::stoull(match[1], nullptr, 16) / 4;
        }
    }
    return words;
}

// N64Tolvak on a game's data, then the module's C compiler on every file it
// wrote, one after the other: milliseconds per 1,000 guest instructions.
void BM_GenerateAndCompile(benchmark::State& state, const std::string& data_dir, const std::string& rom,
                           const std::string& rom_name) {
    const jorvo_test::TempFolder folder("n64tolvak_bench");
    const fs::path& staging = folder.path();
    for (const char* file : {"cpu.toml", "symbols.toml"}) {
        fs::copy_file(fs::path(data_dir) / file, staging / file);
    }
    fs::copy_file(rom, staging / rom_name);
    const double thousands = static_cast<double>(instruction_count(staging / "symbols.toml")) / 1000.0;
    std::istringstream flag_text(MODULE_FLAGS);
    std::vector<std::string> flags{std::istream_iterator<std::string>(flag_text), {}};

    double generate_ms = 0;
    double compile_ms = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        if (run({GENERATOR_PATH, (staging / "cpu.toml").string()}, staging / "generator.log") != 0) {
            state.SkipWithError("N64Tolvak failed");
            break;
        }
        generate_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        start = Clock::now();
        for (const fs::directory_entry& entry : fs::directory_iterator(staging / "cpu")) {
            if (entry.path().extension() != ".c") {
                continue;
            }
            std::vector<std::string> arguments = {
                HOST_CC,    "-I", KIT_INCLUDE_DIR,       "-I", (staging / "cpu").string(),
                "-std=c17", "-c", entry.path().string(), "-o", (staging / "part.o").string()};
            arguments.insert(arguments.end(), flags.begin(), flags.end());
            if (run(arguments, staging / "compile.log") != 0) {
                state.SkipWithError("the module's compiler failed");
                break;
            }
        }
        compile_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["guest_instructions"] = thousands * 1000.0;
    state.counters["generate_ms_per_1k"] = generate_ms / runs / thousands;
    state.counters["compile_ms_per_1k"] = compile_ms / runs / thousands;
}

BENCHMARK_CAPTURE(BM_GenerateAndCompile, kernels, std::string(KERNELS_KIT), std::string(KERNELS_KIT) + "/kernels.rom",
                  std::string("kernels.rom"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateAndCompile, demo_cartridge, std::string(DEMO_KIT_DATA_DIR), std::string(DEMO_ROM_PATH),
                  std::string("input.z64"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
