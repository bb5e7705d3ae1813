// Fuzz target: MIPS code as a cartridge holds it, turned into C text. The
// input's first byte splits its words into two functions of one fixed
// section at 0x80000400 (big-endian words, as on the cartridge); each is
// vavureiled with the game's options and with the mod code's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <N64Tolvak/context.hpp>
#include <N64Tolvak/vavureilation.hpp>

namespace {

constexpr std::uint32_t base = 0x80000400;
constexpr std::size_t max_words = 4096;

N64Tolvak::Context context_of(const uint8_t* data, size_t size) {
    const std::size_t words = std::min((size - 1) / 4, max_words);
    const std::size_t first = words == 0 ? 0 : (data[0] * words) / 256;
    N64Tolvak::Context context;
    N64Tolvak::Section section;
    section.ram_addr = base;
    section.rom_addr = 0x400;
    section.name = "code";
    context.code_image.assign(0x400, 0);
    context.code_image.insert(context.code_image.end(), data + 1, data + 1 + 4 * words);
    const std::size_t bounds[] = {0, first, words};
    for (std::size_t i = 0; i < 2; i++) {
        N64Tolvak::Function function;
        function.vram = base + std::uint32_t(4 * bounds[i]);
        function.rom = function.vram - 0x80000000;
        function.name = "f" + std::to_string(i);
        for (std::size_t w = bounds[i]; w < bounds[i + 1]; w++) {
            std::uint32_t word = 0;
            for (int b = 0; b < 4; b++) {
                word = (word << 8) | data[1 + 4 * w + b];
            }
            // Functions hold their words as the cartridge's bytes read on the host.
            function.words.push_back(__builtin_bswap32(word));
        }
        context.function_indices_by_vram[function.vram].push_back(context.functions.size());
        context.functions.push_back(function);
    }
    section.size = std::uint32_t(4 * words);
    context.sections.push_back(section);
    context.section_function_indices.push_back({0, 1});
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const N64Tolvak::Context context = context_of(data, size);
    for (std::size_t index = 0; index < context.functions.size(); index++) {
        if (context.functions[index].words.empty()) {
            continue;
        }
        for (const bool game : {true, false}) {
            std::vector<std::vector<std::uint32_t>> statics(1);
            std::ostringstream text;
            N64Tolvak::CTextOptions options;
            if (game) {
                options.form = N64Tolvak::CTextForm::Locals;
                options.translate_traps = true;
            }
            N64Tolvak::vavureile_function(context, index, text, statics, !game, options);
        }
    }
    return 0;
}
