// The vavureilation driver: turns one function of a context into calls on a
// generator (any back end), and the C-text entry built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include <N64Tolvak/cgenerator.hpp>
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/generator.hpp>

namespace N64Tolvak {

enum class JalResolution {
    NotFound = 0,
    Found = 1,
    NewStatic = 2,
    Ambiguous = 3,
};

// Runs the driver for one function with any generator. static_funcs_out holds
// one list per section for calls into the middle of a section that no known
// function covers; a call that needs a list the span does not hold fails the
// function. True means the generator received a complete function.
bool vavureile_function_custom(const Generator& generator, const Context& context, std::size_t function_index,
                               std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                               bool tag_reference_relocs);

// What the game's C text may do beyond the mod code's: the form of the text
// and the translation of trap instructions (a trap that fires calls
// do_break with its address, as a break does).
struct CTextOptions {
    CTextForm form = CTextForm::Context;
    bool translate_traps = false;
};

// The same with the C-text back end writing to output_file.
bool vavureile_function(const Context& context, std::size_t function_index, std::ostream& output_file,
                        std::span<std::vector<std::uint32_t>> static_funcs_out, bool tag_reference_relocs,
                        const CTextOptions& options = {});

// How a direct call to target from code of section_index is resolved.
JalResolution resolve_jal(const Context& context, std::size_t section_index, std::uint32_t target,
                          std::size_t& matched_function_index);

} // namespace N64Tolvak
