// The driver's choices beyond the mod code's rules, for the C writer's game
// form: inside the library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <N64Tolvak/context.hpp>
#include <N64Tolvak/generator.hpp>

namespace N64Tolvak {

struct LoopIdiom;

struct DriverExtras {
    // teq, tne, tge, tgeu, tlt, tltu and their immediate forms become a
    // condition around emit_do_break instead of failing the function.
    bool translate_traps = false;
    // Writes a function's inserted text in place of the driver's verbatim
    // line; empty: the verbatim line.
    std::function<void(std::ostream&, const std::string&)> inserted_text;
    // Writes the text that runs a recognised byte loop at its head; empty:
    // loops are translated as they are.
    std::function<void(const LoopIdiom&)> loop_idiom;
};

bool run_driver(const Generator& generator, const Context& context, std::size_t function_index,
                std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                bool tag_reference_relocs, const DriverExtras& extras);

} // namespace N64Tolvak
