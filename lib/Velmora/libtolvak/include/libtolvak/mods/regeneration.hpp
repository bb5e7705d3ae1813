#pragma once

// The game functions that mods hook without replacing them, regenerated from
// the game's code image with their hook calls: the list of what to
// regenerate, the vavureiler context made from it, and its compilation with
// the redirection of the native functions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/mods/loading.hpp"
#include "libtolvak/overlays.hpp"

namespace N64Tolvak {
struct Context;
}

namespace tolvak::mods {

struct RegeneratedSection {
    std::uint32_t rom_addr = 0;
    std::uint32_t ram_addr = 0;
    std::uint16_t section_index = 0;
    std::size_t functions_start = 0;
    std::size_t relocs_start = 0;
    bool relocatable = false;
};

struct RegeneratedFunction {
    std::uint32_t offset = 0; // from the section's RAM address
    std::uint32_t size = 0;   // in bytes
};

struct RegeneratedReloc {
    std::uint32_t offset = 0; // of the relocated word in its section
    std::uint32_t target_section = 0;
    std::uint32_t target_section_offset = 0;
    std::uint32_t type = 0;
};

// Grouped by section: a section's functions and relocations run from its
// start indices to the next section's.
struct RegeneratedList {
    std::vector<RegeneratedSection> sections;
    std::vector<RegeneratedFunction> functions;
    std::vector<RegeneratedReloc> relocs;
    // The native function each regenerated one stands in for.
    std::vector<tolvak_func_t> replaced_functions;
    // Hook slots by position in functions.
    std::unordered_map<std::size_t, std::size_t> entry_func_hooks;
    std::unordered_map<std::size_t, std::size_t> return_func_hooks;
};

// The hooks sorted by section ROM address, then function address. Empty on
// success; otherwise the one error that stopped the list.
std::vector<ModLoadErrorDetails>
build_regen_list(const std::vector<std::pair<HookDefinition, std::size_t>>& sorted_hooks,
                 const std::unordered_map<std::uint32_t, std::uint16_t>& section_map,
                 const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction>& base_patched_funcs,
                 RegeneratedList& list);

// The context reads the ROM in place: rom must outlive it unchanged.
N64Tolvak::Context context_from_regenerated_list(const RegeneratedList& list, std::span<const std::uint8_t> rom);

// Compiles the list (its hook maps are moved out), binds its calls into the
// game and redirects each native function to its regenerated code, adding
// every redirection with the bytes it overwrote to redirected. Null when a
// function does not compile, a call finds no game function or a native
// function cannot be written.
std::unique_ptr<LiveVavureilerCodeHandle> apply_regenlist(RegeneratedList& list, std::span<const std::uint8_t> rom,
                                                          std::vector<std::pair<tolvak_func_t, PatchData>>& redirected);

} // namespace tolvak::mods
