// Overlay registration: the loaded module's section tables go to the overlay
// loader, and each level's code section is announced to it just before the
// game copies the section into its shared overlay slot with an ordinary DMA,
// which the loader could not recognise as code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo_tolvak.h"
#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

namespace {

constexpr std::uint32_t overlay_slot_size = 0x40000;
// Game variables named in the level log line.
constexpr std::uint32_t overlay_id_address = 0x80117386u;   // s16
constexpr std::uint32_t mission_text_address = 0x800BFF0Cu; // u16

} // namespace

namespace jorvo::local_aot {

void register_loaded_overlays() {
    JorvoAotModule* loaded_module = module();
    tolvak::overlays::register_overlays(
        {loaded_module->sections, loaded_module->section_count, loaded_module->total_sections},
        {loaded_module->overlays, loaded_module->overlay_count});
}

} // namespace jorvo::local_aot

// a0: guest address the section will be copied to; a1, a2: its ROM range
// (end exclusive).
extern "C" void jorvo_register_overlay(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto ram = static_cast<std::uint32_t>(ctx->r4);
    const auto start = static_cast<std::uint32_t>(ctx->r5);
    const auto end = static_cast<std::uint32_t>(ctx->r6);
    if (start >= end || end - start > overlay_slot_size) {
        char text[64];
        std::snprintf(text, sizeof text, "Invalid overlay ROM range: 0x%08X-0x%08X", start, end);
        kavrun::error_handling::fatal(text);
    }
    std::fprintf(stderr, "JORVO_LEVEL overlay_id=%d mission_text=%u rom=0x%08X-0x%08X\n",
                 static_cast<int>(static_cast<std::int16_t>(tolvak::read_u16(rdram, overlay_id_address))),
                 static_cast<unsigned>(tolvak::read_u16(rdram, mission_text_address)), start, end);
    unload_overlays(ram, overlay_slot_size);
    jorvo_cut_render_tags();
    load_overlays(start, static_cast<std::int32_t>(ram), end - start);
}
