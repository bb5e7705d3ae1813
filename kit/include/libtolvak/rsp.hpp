// The signal processor's microcode entry shared by the host and the game
// module: why a translated microcode stopped, and the type of its entry.
#ifndef LIBTOLVAK_RSP_HPP
#define LIBTOLVAK_RSP_HPP

#include <cstdint>

// A microcode that ends normally (its break instruction) returns Broke; every
// other value means the translation could not follow the microcode further.
enum class RspExitReason {
    Invalid = 0,
    Broke = 1,
    // Execution ran past the end of the translated text.
    ImemOverrun = 2,
    // A jump to an address that is not an instruction of the translated text.
    UnhandledJumpTarget = 3,
    // An instruction or register access the host cannot carry out.
    Unsupported = 4,
    // The microcode loaded new code into its instruction memory.
    SwapOverlay = 5,
    UnhandledResumeTarget = 6,
};

// A translated microcode: runs one task to its end against the RSP data
// memory `dmem`, with the guest address of the microcode's text.
using RspUcodeFunc = RspExitReason(std::uint8_t* rdram, std::uint32_t ucode_addr);

#endif
