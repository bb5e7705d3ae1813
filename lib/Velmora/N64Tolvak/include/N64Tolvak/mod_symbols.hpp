// The mod symbol file ("mod_syms.bin"): where a mod's sections and functions
// lie in its binary, how its code is relocated, and what it imports,
// exports, declares and hooks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <N64Tolvak/context.hpp>

namespace N64Tolvak {

enum class ModSymbolsResult {
    Ok = 0,
    NotSymbolFile = 1,
    UnknownVersion = 2,
    Corrupt = 3,
    FunctionOutsideBinary = 4,
};

// Fills context from the symbol file and the mod binary. Whatever the result,
// the context holds either the complete parse (Ok) or a default context.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> data, std::span<const std::uint8_t> binary,
                                   const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom,
                                   Context& context_out);

// The symbol file of a context; empty when the context cannot be written.
std::vector<std::uint8_t> symbols_to_bin_v1(const Context& context);

} // namespace N64Tolvak
