// Function analysis: finds the jump tables behind a function's indirect jumps.
#pragma once

#include <cstdint>
#include <vector>

#include <N64Tolvak/context.hpp>
#include <N64Tolvak/decoder.hpp>

namespace N64Tolvak {

struct JumpTable {
    std::uint32_t vram = 0;
    std::uint32_t addend_reg = 0;
    std::uint32_t rom = 0;
    std::uint32_t lw_vram = 0;
    std::uint32_t addu_vram = 0;
    std::uint32_t jr_vram = 0;
    std::uint16_t section_index = 0;
    std::uint32_t got_offset = 0;
    bool got = false;
    std::vector<std::uint32_t> entries;
};

struct FunctionStats {
    std::vector<JumpTable> jump_tables;
};

// One linear pass over the decoded instructions of func; true when every
// instruction was accepted and every recognised table has an entry.
bool analyze_function(const Context& context, const Function& func, const std::vector<Instruction>& instructions,
                      FunctionStats& stats);

} // namespace N64Tolvak
