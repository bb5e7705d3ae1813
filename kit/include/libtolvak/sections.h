/* Code-section records of a game module: every code section of the game
 * with its functions and relocations. The host's overlay tables and the
 * module's generated tables share these layouts byte for byte. */
#ifndef LIBTOLVAK_SECTIONS_H
#define LIBTOLVAK_SECTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "tolvak.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One function of a section (16 bytes). */
typedef struct FuncEntry {
    tolvak_func_t func;
    uint32_t offset;   /* byte offset of the function inside its section */
    uint32_t rom_size; /* size of the function in bytes */
} FuncEntry;

typedef enum RelocEntryType {
    R_MIPS_NONE = 0,
    R_MIPS_16 = 1,
    R_MIPS_32 = 2,
    R_MIPS_REL32 = 3,
    R_MIPS_26 = 4,
    R_MIPS_HI16 = 5,
    R_MIPS_LO16 = 6,
    R_MIPS_GPREL16 = 7,
} RelocEntryType;

/* One relocated word of a section (16 bytes). */
typedef struct RelocEntry {
    uint32_t offset;                /* of the relocated word inside the section */
    uint32_t target_section_offset; /* addend from the target section's address */
    uint16_t target_section;        /* slot in the section address table */
    RelocEntryType type;
} RelocEntry;

/* One code section of the game (56 bytes). `index` is the section's slot in
 * the section address table and stays with the section however the table is
 * reordered. */
typedef struct SectionTableEntry {
    uint32_t rom_addr;
    uint32_t ram_addr;
    uint32_t size;
    FuncEntry* funcs;
    size_t num_funcs;
    RelocEntry* relocs;
    size_t num_relocs;
    size_t index;
} SectionTableEntry;

#define TOLVAK_SECTION_ENTRY_SIZE 0x38

#ifdef __cplusplus
#define LIBTOLVAK_SECTIONS_ASSERT(condition, text) static_assert(condition, text)
#else
#define LIBTOLVAK_SECTIONS_ASSERT(condition, text) _Static_assert(condition, text)
#endif
LIBTOLVAK_SECTIONS_ASSERT(sizeof(FuncEntry) == 16, "FuncEntry size");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(FuncEntry, offset) == 8, "FuncEntry offset");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(FuncEntry, rom_size) == 12, "FuncEntry rom_size");
LIBTOLVAK_SECTIONS_ASSERT(sizeof(RelocEntryType) == 4, "RelocEntryType size");
LIBTOLVAK_SECTIONS_ASSERT(sizeof(RelocEntry) == 16, "RelocEntry size");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(RelocEntry, target_section) == 8, "RelocEntry target_section");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(RelocEntry, type) == 12, "RelocEntry type");
LIBTOLVAK_SECTIONS_ASSERT(sizeof(SectionTableEntry) == TOLVAK_SECTION_ENTRY_SIZE, "SectionTableEntry size");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(SectionTableEntry, funcs) == 0x10, "SectionTableEntry funcs");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(SectionTableEntry, num_funcs) == 0x18, "SectionTableEntry num_funcs");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(SectionTableEntry, relocs) == 0x20, "SectionTableEntry relocs");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(SectionTableEntry, num_relocs) == 0x28, "SectionTableEntry num_relocs");
LIBTOLVAK_SECTIONS_ASSERT(offsetof(SectionTableEntry, index) == 0x30, "SectionTableEntry index");
#undef LIBTOLVAK_SECTIONS_ASSERT

#ifdef __cplusplus
}
#endif

#endif
