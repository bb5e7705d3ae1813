// A stand-in for the module's table file: the section records with the
// layout of the module interface, the generated tables, and one exported
// accessor so that a test can walk them.
#include <cstddef>
#include <cstdint>

#include "funcs.h"

struct FuncEntry {
    tolvak_func_t func;
    std::uint32_t offset;
    std::uint32_t rom_size;
};

struct RelocEntry {
    std::uint32_t offset;
    std::uint32_t target_section_offset;
    std::uint16_t target_section;
    std::uint32_t type;
};

struct SectionTableEntry {
    std::uint32_t rom_addr;
    std::uint32_t ram_addr;
    std::uint32_t size;
    FuncEntry* funcs;
    std::size_t num_funcs;
    RelocEntry* relocs;
    std::size_t num_relocs;
    std::size_t index;
};
static_assert(sizeof(FuncEntry) == 16);
static_assert(sizeof(RelocEntry) == 16);
static_assert(sizeof(SectionTableEntry) == 0x38);

#include "tolvak_overlays.inl"

extern "C" __attribute__((visibility("default"))) const SectionTableEntry* test_sections(std::size_t* count,
                                                                                       const int** overlays,
                                                                                       std::size_t* overlay_count) {
    *count = num_sections;
    *overlays = overlay_sections_by_index;
    *overlay_count = num_overlays;
    return section_table;
}
