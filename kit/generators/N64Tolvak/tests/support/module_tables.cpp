// A stand-in for the module's table file: the generated tables with the
// kit's section records, and one exported accessor so that a test can walk
// them.
#include <cstddef>
#include <cstdint>

#include <libtolvak/sections.h>

#include "funcs.h"

#include "tolvak_overlays.inl"

extern "C" __attribute__((visibility("default"))) const SectionTableEntry*
test_sections(std::size_t* count, const int** overlays, std::size_t* overlay_count) {
    *count = num_sections;
    *overlays = overlay_sections_by_index;
    *overlay_count = num_overlays;
    return section_table;
}
