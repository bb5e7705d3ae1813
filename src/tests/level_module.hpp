// The demo level's module: the demo cartridge's game module, translated and
// compiled as the program does it (src/aot's tests build it), loaded into
// this process with the real host function table, over 8 MiB of RDRAM that
// holds the ROM's boot image as the game starts, with the ROM's metadata read
// as the program reads it once the ROM is valid. Any routine of the level
// runs by its guest address on a register context of its own, with its
// stack in RDRAM, as long as it makes no operating-system call: the hooks at
// its sites run as in the game, on the program's game services.
//
// A test that needs a routine of the level runs it by the address its name
// gives (func_XXXXXXXX) or by the builder's demo_routines.h
// (DEMO_ROUTINE_<NAME> for demo_level_<name>); demo_level_start lays the
// level's records.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "jorvo_tolvak.h"

namespace jorvo::test {

class LevelModule {
public:
    // The module and the guest memory, set up once per process; the RDRAM
    // as the boot image leaves it: the main section copied, the rest zero.
    static LevelModule& fresh();

    std::uint8_t* rdram() const { return rdram_; }

    // Runs the routine at vram with up to four word arguments (a0 to a3) on
    // a new register context whose stack ends below 8 MiB; returns the
    // context as the routine left it.
    tolvak_context run(std::uint32_t vram, std::initializer_list<std::uint32_t> arguments = {});

    // Copies the overlay at [rom_start, rom_end) of the ROM into the overlay
    // slot and makes its routines the ones at their addresses, as the
    // level loader does (demo_routines.h names each overlay's range).
    void load_overlay(std::uint32_t rom_start, std::uint32_t rom_end);

    // The stack's top; the bytes above it up to 8 MiB are the caller's, for
    // records a test hands a routine.
    static constexpr std::uint32_t stack_top = 0x807FF000;
    static constexpr std::uint32_t scratch = 0x807FF000;

private:
    LevelModule();
    void reset();
    std::uint8_t* rdram_ = nullptr;
};

} // namespace jorvo::test
