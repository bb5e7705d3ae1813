// The game's code as the vavureiler sees it: the ROM's sections and
// functions with the configuration's patches applied and its hook text in
// place, and which functions become C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <N64Tolvak/context.hpp>

#include "config.hpp"

namespace N64Tolvak::cli {

struct GameImage {
    Context context;
    // Per function of the context: whether it is written as C. Routines the
    // host provides (its services and the ignored names) are only called.
    std::vector<bool> emitted;
    // Per section of the context, its name in the symbol table.
    std::vector<std::string> section_names;
};

// Builds the image from the ROM bytes (big-endian), the symbol table and the
// configuration; throws InputError when they do not agree.
GameImage build_game_image(std::span<const std::uint8_t> rom, const std::vector<SymbolSection>& sections,
                           const GeneratorConfig& config);

} // namespace N64Tolvak::cli
