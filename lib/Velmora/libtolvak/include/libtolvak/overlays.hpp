// The game module's code sections: where each one is loaded in guest memory,
// the function map behind every computed call of translated code, and the
// name tables through which mod code imports host functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "libtolvak/sections.h"
#include "tolvak.h"

namespace tolvak::overlays {

// A host function that also receives the index of the calling mod.
using tolvak_func_ext_t = void (*)(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index);

struct overlay_section_table_data_t {
    SectionTableEntry* code_sections;
    std::size_t num_code_sections;
    std::size_t total_num_sections;
};

struct overlays_by_index_t {
    int* table; // overlay number to section position
    std::size_t len;
};

struct ManualPatchSymbol {
    std::uint32_t ram_addr;
    tolvak_func_t func;
};

struct FunctionExport {
    const char* name;
    std::uint32_t ram_addr;
};

struct BasePatchedFunction {
    std::size_t patch_section;
    std::size_t function_index;
};

// Registration and set-up. The section table is kept (not copied) and is
// sorted in place by ROM offset when the game starts.
void register_overlays(const overlay_section_table_data_t& sections, const overlays_by_index_t& overlays);
void init_overlays();
void read_patch_data(std::uint8_t* rdram, std::uint64_t patch_data_address);
void register_base_export(const std::string& name, tolvak_func_t func);
void register_ext_base_export(const std::string& name, tolvak_func_ext_t func);
void register_patches(const char* patch_data, std::size_t patch_size, SectionTableEntry* code_sections,
                      std::size_t num_sections);
void register_base_events(char const* const* event_names);
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);
bool is_manual_patch_symbol(std::uint32_t vram);
void register_base_exports(const FunctionExport* exports);

// Replaces whatever the function map held at vram.
void add_loaded_function(std::int32_t vram, tolvak_func_t func);

// Lookups for the mod manager; none changes state and none fails.
tolvak_func_t get_base_export(const std::string& name);
tolvak_func_ext_t get_ext_base_export(const std::string& name);
std::size_t get_base_event_index(const std::string& name);
std::size_t num_base_events();
const std::unordered_map<std::uint32_t, std::uint16_t>& get_vrom_to_section_map();
const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_vrom_to_section_map();
std::uint32_t get_section_ram_addr(std::uint16_t code_section_index);
std::span<const RelocEntry> get_section_relocs(std::uint16_t code_section_index);
bool get_func_entry_by_section_index_function_offset(std::uint16_t code_section_index, std::uint32_t function_offset,
                                                     FuncEntry& func_out);
tolvak_func_t get_func_by_section_index_function_offset(std::uint16_t code_section_index,
                                                        std::uint32_t function_offset);
tolvak_func_t get_func_by_section_rom_function_vram(std::uint32_t section_rom, std::uint32_t function_vram);
std::uint32_t get_patch_section_ram_addr(std::uint16_t patch_code_section_index);
std::uint32_t get_patch_section_rom_addr(std::uint16_t patch_code_section_index);
const FuncEntry* get_patch_function_entry(std::uint16_t patch_code_section_index, std::size_t function_index);
bool get_patch_func_entry_by_section_index_function_offset(std::uint16_t patch_code_section_index,
                                                           std::uint32_t function_offset, FuncEntry& func_out);
std::span<const RelocEntry> get_patch_section_relocs(std::uint16_t patch_code_section_index);
std::span<const std::uint8_t> get_patch_binary();
std::unordered_map<tolvak_func_t, BasePatchedFunction> get_base_patched_funcs();

// One loaded section in a save state.
struct SectionBinding {
    std::uint32_t rom_addr;
    std::uint32_t ram_addr;
    std::uint32_t size;

    bool operator==(const SectionBinding&) const = default;
};

// A fully built replacement of the loaded-section state, installed by
// commit(). Move-only; a moved-from handle is empty.
class PreparedState {
public:
    PreparedState();
    ~PreparedState();
    PreparedState(PreparedState&& other) noexcept;
    PreparedState& operator=(PreparedState&& other) noexcept;
    PreparedState(const PreparedState&) = delete;
    PreparedState& operator=(const PreparedState&) = delete;

    // Once per handle, only on a handle that prepare_state returned.
    void commit();

    struct Impl;

private:
    friend PreparedState prepare_state(std::span<const SectionBinding> bindings, std::uint32_t rdram_size);
    friend std::vector<SectionBinding> capture_state(std::uint32_t rdram_size);
    std::unique_ptr<Impl> impl_;
};

// Throws std::runtime_error when the live dispatch cannot be described by
// section bindings (or the bindings do not rebuild it).
std::vector<SectionBinding> capture_state(std::uint32_t rdram_size);
// Throws std::runtime_error and leaves the live state untouched on any
// inconsistency with the game's section table.
PreparedState prepare_state(std::span<const SectionBinding> bindings, std::uint32_t rdram_size);

} // namespace tolvak::overlays

extern "C" {
// Current guest address of each section, by its index; read by translated
// code through the module's pointer to this variable.
extern std::int32_t* section_addresses;

// The game copied ROM [rom, rom + size) to ram: every section wholly inside
// is loaded there.
void load_overlays(std::uint32_t rom, std::int32_t ram_addr, std::uint32_t size);
// Unloads every loaded section inside [ram, ram + size); a section cut in two
// ends the process.
void unload_overlays(std::uint32_t ram_addr, std::uint32_t size);
void load_overlay_by_id(std::uint32_t id, std::uint32_t ram_addr);
void unload_overlay_by_id(std::uint32_t id);
// The host function at a guest address; ends the process when none is mapped.
tolvak_func_t get_function(std::int32_t vram);
}
