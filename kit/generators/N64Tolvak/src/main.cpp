// N64Tolvak: translates the game's MIPS code into C for the native game
// module. Its only argument is the path of its configuration file ("cpu.toml");
// paths in the file are relative to the file's folder. Exit status 0 on
// success, 1 with a message on standard error otherwise.
//
// What the configuration's hook text may rely on: it is placed verbatim
// before the translation of the instruction at before_vram (before_vram equal
// to the function's address puts it at the function's entry), it sees
// rdram and ctx, and every branch target of the function carries the label
// L_ followed by its address as eight upper-case hexadecimal digits, so the
// text may leave or restart a loop with goto. A label row ([[patches.label]]:
// func, vram) gives any other instruction of the function such a label, but
// none in a delay slot.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "config.hpp"
#include "game_image.hpp"
#include "output.hpp"

namespace {

std::vector<std::uint8_t> read_rom(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw N64Tolvak::cli::InputError(fmt::format("cannot open the ROM {}", path.string()));
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw N64Tolvak::cli::InputError(fmt::format("cannot read the ROM {}", path.string()));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "Usage: {} <cpu.toml>\n", argc > 0 ? argv[0] : "N64Tolvak");
        return 1;
    }
    try {
        using namespace N64Tolvak::cli;
        const GeneratorConfig config = read_generator_config(argv[1]);
        const std::vector<SymbolSection> sections = read_symbol_table(config.symbols_file_path);
        const std::vector<std::uint8_t> rom = read_rom(config.rom_file_path);
        const GameImage image = build_game_image(rom, sections, config);
        write_generated_code(image, config);
    } catch (const std::exception& error) {
        fmt::print(stderr, "N64Tolvak: {}\n", error.what());
        return 1;
    }
    return 0;
}
