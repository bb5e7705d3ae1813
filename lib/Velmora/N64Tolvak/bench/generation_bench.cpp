// Generation speed of the C-text back end in functions per second, over a
// large synthetic image: functions of straight-line arithmetic, loads and
// stores, forward branches with delay slots, calls to other functions and a
// return.
#include <benchmark/benchmark.h>

#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

#include <N64Tolvak/vavureilation.hpp>

namespace {

using N64Tolvak::Context;

// A stream that throws its text away, so that the measure is generation.
class NullBuffer : public std::streambuf {
protected:
    // Handing the character back reports success. An end-of-file value here would put the stream
    // into its bad state, and later output would be dropped before being formatted.
    int_type overflow(int_type c) override { return c; }
    // Claims that all n characters were written, for the same reason.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Function f starts at 0x80000400 + f * words_per_function * 4, without gaps, and its ROM offset
// is that address less 0x80000000, so the first lies at 0x400 like the section.
Context synthetic_image(std::size_t function_count, std::size_t words_per_function) {
    // A fixed seed makes the image the same in each run, so that timings can be compared.
    std::mt19937 rng(7);
    Context context;
    N64Tolvak::Section section;
    section.ram_addr = 0x80000400;
    section.rom_addr = 0x400;
    section.size = static_cast<std::uint32_t>(function_count * words_per_function * 4);
    context.sections.push_back(section);
    // Registers 2 to 23 only, which leaves out zero, the stack pointer (29) and the return address
    // (31).
    const auto reg = [&] { return static_cast<std::uint32_t>(2 + rng() % 22); };
    for (std::size_t f = 0; f < function_count; f++) {
        N64Tolvak::Function func;
        func.vram = static_cast<std::uint32_t>(0x80000400 + f * words_per_function * 4);
        func.rom = func.vram - 0x80000000;
        func.name = "func_" + std::to_string(f);
        std::vector<std::uint32_t> words;
        // A case adds at most two words, so the body ends with at least three words to spare;
        // padding then leaves exactly two for the return and its delay slot.
        while (words.size() + 4 < words_per_function) {
            const std::size_t remaining = words_per_function - 2 - words.size();
            switch (rng() % 8) {
            case 0: words.push_back(0x24000000 | reg() << 21 | reg() << 16 | (rng() & 0xFFFF)); break; // addiu
            case 1: words.push_back(reg() << 21 | reg() << 16 | reg() << 11 | 0x21); break;            // addu
            case 2: words.push_back(0x8C000000 | 29u << 21 | reg() << 16 | (rng() & 0x7C)); break;     // lw
            case 3: words.push_back(0xAC000000 | 29u << 21 | reg() << 16 | (rng() & 0x7C)); break;     // sw
            case 4: words.push_back(reg() << 16 | reg() << 11 | (rng() & 31) << 6); break;             // sll
            case 5: {                                                                                  // bne
                // The target is the word after the branch plus the offset. With 10 words so far
                // out of 64, remaining is 52 and the offset 1 to 51, so targets are words 12 to
                // 62: past the delay slot and no further than the return.
                const std::uint32_t offset = 1 + rng() % static_cast<std::uint32_t>(remaining - 1);
                words.push_back(0x14000000 | reg() << 21 | reg() << 16 | offset);
                words.push_back(0);
                break;
            }
            case 6: { // jal
                const std::uint32_t target =
                    static_cast<std::uint32_t>(0x80000400 + (rng() % function_count) * words_per_function * 4);
                // A jump holds the word address in 26 bits: 0x80000400 becomes 0x100.
                words.push_back(0x0C000000 | ((target >> 2) & 0x03FFFFFF));
                words.push_back(0);
                break;
            }
            default: words.push_back(0x46000000 | 4u << 16 | 2u << 11 | 0u << 6 | 2); break; // mul.s
            }
        }
        while (words.size() + 2 < words_per_function) {
            words.push_back(0);
        }
        words.push_back(0x03E00008); // jr ra
        words.push_back(0);
        for (std::uint32_t w : words) {
            // The words are built as host values and swapped into the byte order of a ROM image.
            func.words.push_back(__builtin_bswap32(w));
        }
        // The index recorded here must be the function's place in context.functions, so both are
        // filled in step.
        context.function_indices_by_vram[func.vram].push_back(f);
        context.functions.push_back(std::move(func));
    }
    return context;
}

void BM_GenerateCText(benchmark::State& state) {
    const Context context = synthetic_image(2000, static_cast<std::size_t>(state.range(0)));
    NullBuffer buffer;
    std::ostream out(&buffer);
    std::vector<std::vector<std::uint32_t>> statics(1);
    std::size_t index = 0;
    for (auto _ : state) {
        if (!N64Tolvak::vavureile_function(context, index, out, statics, false)) {
            state.SkipWithError("a synthetic function failed");
            break;
        }
        // Walks through all the functions in turn, so the figure is an average over the image and
        // one iteration is one function.
        index = (index + 1) % context.functions.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel("items = functions");
}
BENCHMARK(BM_GenerateCText)->Arg(64)->Arg(256);

} // namespace
