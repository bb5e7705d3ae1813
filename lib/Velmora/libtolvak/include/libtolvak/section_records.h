/* The code-section records the game module hands to the overlay tables. Their
 * layout is shared with separately compiled modules byte for byte. */
#ifndef LIBTOLVAK_SECTION_RECORDS_H
#define LIBTOLVAK_SECTION_RECORDS_H

#if __has_include("libtolvak/sections.h")
#include "libtolvak/sections.h"
#else

#include "tolvak.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    tolvak_func_t func;
    uint32_t offset;   /* byte offset of the function inside its section */
    uint32_t rom_size; /* the function's size in bytes */
} FuncEntry;

typedef enum {
    R_MIPS_NONE = 0,
    R_MIPS_16 = 1,
    R_MIPS_32 = 2,
    R_MIPS_REL32 = 3,
    R_MIPS_26 = 4,
    R_MIPS_HI16 = 5,
    R_MIPS_LO16 = 6,
    R_MIPS_GPREL16 = 7,
} RelocEntryType;

typedef struct {
    uint32_t offset;                /* the relocated word inside the section */
    uint32_t target_section_offset; /* addend from the target section's address */
    uint16_t target_section;        /* slot in the section address table */
    RelocEntryType type;
} RelocEntry;

typedef struct {
    uint32_t rom_addr;
    uint32_t ram_addr; /* the address the section was linked for */
    uint32_t size;
    FuncEntry* funcs;
    size_t num_funcs;
    RelocEntry* relocs;
    size_t num_relocs;
    size_t index; /* slot in the section address table */
} SectionTableEntry;

#ifdef __cplusplus
static_assert(sizeof(FuncEntry) == 16, "FuncEntry size");
static_assert(sizeof(RelocEntry) == 16 && offsetof(RelocEntry, type) == 12, "RelocEntry layout");
static_assert(sizeof(SectionTableEntry) == 0x38 && offsetof(SectionTableEntry, funcs) == 0x10 &&
                  offsetof(SectionTableEntry, index) == 0x30,
              "SectionTableEntry layout");
}
#endif

#endif
#endif
