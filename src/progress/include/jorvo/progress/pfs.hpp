#pragma once

// The controller-pak runtime: one ControllerPak per controller channel, the
// folder of their image files, and the host functions that answer the game's
// controller-pak calls. The image of channel c is "controller-<c + 1>.mpk"
// in the "paks" folder of the configuration folder.
//
// The host functions take their arguments from a0-a3 and, from the fifth on,
// from the guest stack at sp + 16, 20 and 24, and leave the pak file
// system's result number in register 2. Each holds the pak lock for its whole
// run, file writes included. Guest records must lie wholly in RDRAM at their
// alignment; a call with any other pointer returns 5 and writes nothing.

#include <cstdint>
#include <filesystem>

#include "tolvak.h"

namespace jorvo::pfs_runtime {

// Sets the pak folder ("paks" in the configuration folder); a folder other
// than the current one drops the loaded paks, whose changes are all on disk.
void initialize(const std::filesystem::path& config_folder);

} // namespace jorvo::pfs_runtime

extern "C" {
// Not in the host function table: the game's consistency check, served like
// the others.
void osPfsChecker_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
}
