// The generator's inputs: the configuration file and the symbol table of the
// ROM's code sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace N64Tolvak::cli {

// Every input error: the message names the file and what is wrong with it.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HookRow {
    std::string func;
    std::uint32_t before_vram = 0;
    std::string text;
};

// A label of translated code (L_ and the address) placed before the
// instruction at vram, for hook text to go to.
struct LabelRow {
    std::string func;
    std::uint32_t vram = 0;
};

struct InstructionPatch {
    std::string func;
    std::uint32_t vram = 0;
    std::uint32_t value = 0;
};

struct GeneratorConfig {
    std::uint32_t entrypoint = 0;
    std::filesystem::path output_func_path;
    std::filesystem::path rom_file_path;
    std::filesystem::path symbols_file_path;
    std::size_t functions_per_output_file = 50;
    std::string tolvak_include;
    std::vector<std::string> ignored;
    std::vector<HookRow> hooks;
    std::vector<InstructionPatch> instruction_patches;
    std::vector<LabelRow> labels;
};

struct SymbolFunction {
    std::string name;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;
};

struct SymbolSection {
    std::string name;
    std::uint32_t rom = 0;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;
    std::vector<SymbolFunction> functions;
};

// Reads the configuration; relative paths in it are resolved against the
// folder that holds the file.
GeneratorConfig read_generator_config(const std::filesystem::path& path);

std::vector<SymbolSection> read_symbol_table(const std::filesystem::path& path);

} // namespace N64Tolvak::cli
