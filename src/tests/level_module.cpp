/*
 * Sets up one process-wide copy of the demo module and runs its routines on guest RDRAM. The
 * constructor does the one-time work: it reserves memory, loads the module and registers its
 * functions. Each call to fresh then rebuilds RDRAM from the cached ROM, so a test starts from the
 * boot image whatever ran before. Writes made by one run stay visible to the next until fresh is
 * called again.
 */
#include "level_module.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/app/game_services.hpp"
#include "jorvo/aot/local_aot.hpp"
#include "jorvo/game_records/rom_metadata.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

namespace jorvo::test {
namespace {

// The boot image: 1 MiB of ROM from 0x1000 at the entry address.
constexpr std::uint32_t boot_rom = 0x1000;
constexpr std::uint32_t boot_vram = 0x80000400;
constexpr std::uint32_t boot_size = 0x100000;
// The overlay slot and the most an overlay occupies there.
constexpr std::uint32_t overlay_slot = 0x80117740;
constexpr std::uint32_t overlay_slot_size = 0x40000;

std::vector<std::uint8_t> read_rom() {
    std::ifstream in(DEMO_ROM_PATH, std::ios::binary);
    std::vector<std::uint8_t> rom{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that fails to open yields an empty vector, so this one check covers both a missing
    // and a truncated ROM.
    if (rom.size() < boot_rom + boot_size) {
        throw std::runtime_error(std::string("cannot read the demo ROM ") + DEMO_ROM_PATH);
    }
    return rom;
}

// The demo ROM, read once.
const std::vector<std::uint8_t>& rom() {
    static const std::vector<std::uint8_t> bytes = read_rom();
    return bytes;
}

} // namespace

LevelModule::LevelModule() {
    // Static because rdram_ is a raw pointer into this reservation; if a later step throws, the
    // next attempt reuses it.
    static tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    if (!memory) {
        throw std::runtime_error("cannot reserve guest memory");
    }
    if (!jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true)) {
        throw std::runtime_error(std::string("cannot load the demo module ") + JORVO_TEST_DEMO_MODULE);
    }
    rdram_ = memory.rdram();
    // The ROM's values the hooks tune from, as the program reads them once
    // the ROM is valid.
    jorvo::rom::initialize(rom());
    jorvo::local_aot::register_loaded_overlays();
    tolvak::overlays::init_overlays();
    load_overlays(boot_rom, static_cast<std::int32_t>(boot_vram), boot_size);
    jorvo::connect_input_to_game();
}

LevelModule& LevelModule::fresh() {
    static LevelModule module;
    module.reset();
    return module;
}

void LevelModule::reset() {
    // Drops the previous test's overlay routines, whose code and data the memset below wipes.
    unload_overlays(overlay_slot, overlay_slot_size);
    const std::vector<std::uint8_t>& bytes = rom();
    std::memset(rdram_, 0, tolvak::rdram_size);
    // Guest words in host order: byte a of the guest at a ^ 3.
    for (std::uint32_t i = 0; i < boot_size; ++i) {
        // For example, ROM bytes 11 22 33 44 at a word boundary are stored as 44 33 22 11, which a
        // little-endian host loads as 0x11223344.
        rdram_[(boot_vram - tolvak::guest_base_address + i) ^ 3] = bytes[boot_rom + i];
    }
}

void LevelModule::load_overlay(std::uint32_t rom_start, std::uint32_t rom_end) {
    const std::vector<std::uint8_t>& bytes = rom();
    // The order test comes first so that the unsigned subtraction after it cannot wrap.
    if (rom_end <= rom_start || rom_end - rom_start > overlay_slot_size || rom_end > bytes.size()) {
        throw std::invalid_argument("not an overlay's ROM range");
    }
    // Clears the whole slot, not just the new length, since the overlay before may have been
    // longer.
    unload_overlays(overlay_slot, overlay_slot_size);
    for (std::uint32_t i = 0; i < rom_end - rom_start; ++i) {
        rdram_[(overlay_slot - tolvak::guest_base_address + i) ^ 3] = bytes[rom_start + i];
    }
    load_overlays(rom_start, static_cast<std::int32_t>(overlay_slot), rom_end - rom_start);
}

tolvak_context LevelModule::run(std::uint32_t vram, std::initializer_list<std::uint32_t> arguments) {
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    // The 0x40 bytes left above the initial stack pointer keep a callee's stores to its caller's
    // argument area out of the scratch records at stack_top.
    ctx.r29 = tolvak::sign_extend(stack_top - 0x40);
    gpr tolvak_context::*const registers[] = {&tolvak_context::r4, &tolvak_context::r5, &tolvak_context::r6,
                                              &tolvak_context::r7};
    if (arguments.size() > std::size(registers)) {
        throw std::invalid_argument("a routine takes at most four word arguments here");
    }
    gpr tolvak_context::*const* member = registers;
    for (const std::uint32_t value : arguments) {
        ctx.*(*member++) = tolvak::sign_extend(value);
    }
    get_function(static_cast<std::int32_t>(vram))(rdram_, &ctx);
    return ctx;
}

} // namespace jorvo::test
