// The live back end: the time to generate an image (every function through
// the driver and the live generator, then finish) per KB of MIPS code, and
// the benchmark kernels run as live code against their native build and
// against the C text's context form (the form the live code mirrors)
// compiled with the game module's flags. Times are this thread's processor
// time; on a shared machine pin the program to one quiet core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <N64Tolvak/live_generator.hpp>

#include "bench_module.h"
#include "bench_timing.hpp"
#include "elf_context.hpp"
#include "tolvak/memory/guest_memory.hpp"

extern "C" {
using u32 = std::uint32_t;
#define NATIVE_KERNEL(name, argument)                                                                                  \
    u32 name##_setup(u32);                                                                                             \
    u32 name##_run(u32);
N64TOLVAK_BENCH_KERNELS(NATIVE_KERNEL)
#undef NATIVE_KERNEL

// The kernels' C text (context form), and where its calls through a
// register look their function up.
struct fixture_function {
    std::uint32_t vram;
    const char* name;
    tolvak_func_t func;
};
extern const fixture_function context_fixture_functions[];
void n64tolvak_live_bench_text_lookup(tolvak_func_t (*lookup)(std::int32_t vram));
}

namespace {

using n64tolvak_bench::thread_us;

[[noreturn]] void unexpected_service(std::uint32_t) {
    std::fputs("the benchmark code reached a runtime service\n", stderr);
    std::abort();
}

// Generates the image of every function the driver accepts (functions it
// refuses, the trap fixture, are left out as the C text's tests leave them
// out). Returns the output; bytes receives the MIPS code's size.
struct Image {
    N64Tolvak::Context context;
    std::vector<std::size_t> accepted;
    std::size_t bytes = 0;
};

Image load_image(const char* elf_path) {
    Image image;
    image.context = n64tolvak_test::context_from_elf(n64tolvak_test::read_elf(elf_path));
    for (std::size_t i = 0; i < image.context.functions.size(); i++) {
        std::ostringstream discarded;
        N64Tolvak::LiveGenerator single(image.context.functions.size(), {});
        if (N64Tolvak::vavureile_function_live(single, image.context, i, discarded, {}, false)) {
            image.accepted.push_back(i);
            image.bytes += image.context.functions[i].words.size() * 4;
        }
    }
    return image;
}

tolvak_func_t (*live_lookup_target)(std::int32_t) = nullptr;
tolvak_func_t live_lookup(std::int32_t vram) { return live_lookup_target(vram); }

N64Tolvak::LiveGeneratorOutput generate(const Image& image) {
    N64Tolvak::LiveGeneratorInputs inputs;
    inputs.get_function = live_lookup;
    inputs.do_break = unexpected_service;
    N64Tolvak::LiveGenerator generator(image.context.functions.size(), inputs);
    std::ostringstream discarded;
    for (const std::size_t i : image.accepted) {
        if (!N64Tolvak::vavureile_function_live(generator, image.context, i, discarded, {}, false)) {
            break;
        }
        discarded.str({});
    }
    return generator.finish();
}

void BM_Load(benchmark::State& state, const char* elf_path) {
    const Image image = load_image(elf_path);
    double total_ms = 0;
    std::size_t code = 0;
    for (auto _ : state) {
        const double start = thread_us();
        N64Tolvak::LiveGeneratorOutput output = generate(image);
        total_ms += (thread_us() - start) / 1000.0;
        if (!output.good) {
            state.SkipWithError("the image was not generated");
            return;
        }
        code = output.code_size;
    }
    const double kb = static_cast<double>(image.bytes) / 1024.0;
    state.counters["mips_kb"] = kb;
    state.counters["functions"] = static_cast<double>(image.accepted.size());
    state.counters["host_code_kb"] = static_cast<double>(code) / 1024.0;
    state.counters["ms_per_kb"] = total_ms / static_cast<double>(state.iterations()) / kb;
}

BENCHMARK_CAPTURE(BM_Load, fixtures, FIXTURE_ELF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, kernels, KERNELS_ELF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, large_mod, LARGE_MOD_ELF)->Unit(benchmark::kMillisecond);

// The kernels' program in guest memory, as live code and as C text, each
// with a function lookup over its own functions.

std::unordered_map<std::uint32_t, tolvak_func_t> live_functions;
std::unordered_map<std::uint32_t, tolvak_func_t> text_functions;
tolvak_func_t find_live(std::int32_t vram) { return live_functions.at(static_cast<std::uint32_t>(vram)); }
tolvak_func_t find_text(std::int32_t vram) { return text_functions.at(static_cast<std::uint32_t>(vram)); }

struct Guest {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    tolvak_context ctx{};
    Image image = load_image(KERNELS_ELF);
    N64Tolvak::LiveGeneratorOutput output;
    std::unordered_map<std::string, tolvak_func_t> live_by_name;
    std::unordered_map<std::string, tolvak_func_t> text_by_name;

    Guest() {
        if (!memory) {
            std::fputs("guest memory reservation failed\n", stderr);
            std::abort();
        }
        const std::vector<std::uint8_t>& bytes = image.context.code_image;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const std::uint32_t word = std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                                       std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
            std::memcpy(rdram + i, &word, 4);
        }
        live_lookup_target = find_live;
        output = generate(image);
        if (!output.good) {
            std::fputs("the kernels' image was not generated\n", stderr);
            std::abort();
        }
        for (const std::size_t i : image.accepted) {
            const N64Tolvak::Function& func = image.context.functions[i];
            live_functions[func.vram] = output.functions[i];
            live_by_name[func.name] = output.functions[i];
        }
        write_perf_map();
        for (const fixture_function* f = context_fixture_functions; f->name != nullptr; f++) {
            text_functions[f->vram] = f->func;
            text_by_name[f->name] = f->func;
        }
        n64tolvak_live_bench_text_lookup(find_text);
        ctx.f_odd = &ctx.f0.u32h;
    }

    // With N64TOLVAK_PERF_MAP set, perf names the live functions (its map
    // file of generated code: start, size and name per line), and the code
    // is written beside it (its address on the first line).
    void write_perf_map() const {
        if (std::getenv("N64TOLVAK_PERF_MAP") == nullptr) {
            return;
        }
        std::vector<std::pair<std::uintptr_t, std::string>> starts;
        for (const std::size_t i : image.accepted) {
            starts.emplace_back(reinterpret_cast<std::uintptr_t>(output.functions[i]), image.context.functions[i].name);
        }
        std::sort(starts.begin(), starts.end());
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(output.code.data()) + output.code_size;
        std::FILE* map = std::fopen(("/tmp/perf-" + std::to_string(getpid()) + ".map").c_str(), "w");
        for (std::size_t k = 0; map != nullptr && k < starts.size(); k++) {
            const std::uintptr_t next = k + 1 < starts.size() ? starts[k + 1].first : end;
            std::fprintf(map, "%zx %zx live_%s\n", starts[k].first, next - starts[k].first, starts[k].second.c_str());
        }
        if (map != nullptr) {
            std::fclose(map);
        }
        // And the code itself, for a disassembly of the hot spots.
        std::FILE* code = std::fopen(("/tmp/perf-" + std::to_string(getpid()) + ".code").c_str(), "wb");
        if (code != nullptr) {
            std::fprintf(code, "%zx\n", reinterpret_cast<std::uintptr_t>(output.code.data()));
            std::fwrite(output.code.data(), 1, output.code_size, code);
            std::fclose(code);
        }
    }

    std::uint32_t call(tolvak_func_t function, std::uint32_t argument) {
        return n64tolvak_bench::call_guest(function, rdram, ctx, argument);
    }
};

Guest& guest() {
    static Guest g;
    return g;
}

struct Kernel {
    const char* name;
    u32 (*native_setup)(u32);
    u32 (*native_run)(u32);
    u32 argument;
};
#define KERNEL(name, argument) {#name, name##_setup, name##_run, argument},
const Kernel kernels[] = {N64TOLVAK_BENCH_KERNELS(KERNEL)};
#undef KERNEL

// Native, live and C-text runs alternate in batches of about a millisecond
// each, so that all three meet the same load.
void BM_Run(benchmark::State& state, const Kernel& kernel) {
    Guest& g = guest();
    const tolvak_func_t live_setup = g.live_by_name.at(std::string(kernel.name) + "_setup");
    const tolvak_func_t live_run = g.live_by_name.at(std::string(kernel.name) + "_run");
    const tolvak_func_t text_setup = g.text_by_name.at(std::string(kernel.name) + "_setup");
    const tolvak_func_t text_run = g.text_by_name.at(std::string(kernel.name) + "_run");
    const u32 seed = 12345;
    kernel.native_setup(seed);
    const u32 native_result = kernel.native_run(kernel.argument);
    g.call(live_setup, seed);
    const u32 live_result = g.call(live_run, kernel.argument);
    g.call(text_setup, seed);
    const u32 text_result = g.call(text_run, kernel.argument);
    if (live_result != native_result || text_result != native_result) {
        state.SkipWithError("a vavureiled kernel computes another result than the native one");
        return;
    }
    const std::size_t batch =
        n64tolvak_bench::millisecond_batch([&] { benchmark::DoNotOptimize(kernel.native_run(kernel.argument)); });
    double native_total = 0;
    double live_total = 0;
    double text_total = 0;
    using n64tolvak_bench::batch_us;
    for (auto _ : state) {
        native_total += batch_us(batch, [&] { benchmark::DoNotOptimize(kernel.native_run(kernel.argument)); });
        live_total += batch_us(batch, [&] { benchmark::DoNotOptimize(g.call(live_run, kernel.argument)); });
        text_total += batch_us(batch, [&] { benchmark::DoNotOptimize(g.call(text_run, kernel.argument)); });
    }
    const double runs = static_cast<double>(state.iterations() * batch);
    state.counters["native_us"] = native_total / runs;
    state.counters["live_us"] = live_total / runs;
    state.counters["text_us"] = text_total / runs;
    state.counters["live_ratio"] = live_total / native_total;
    state.counters["text_ratio"] = text_total / native_total;
}

const bool kernels_registered = [] {
    for (const Kernel& kernel : kernels) {
        benchmark::RegisterBenchmark((std::string("Live/") + kernel.name).c_str(), BM_Run, kernel)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
