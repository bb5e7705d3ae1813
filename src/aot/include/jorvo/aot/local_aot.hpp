// The host side of the game module: the host record and function table it
// hands to a module, loading and checking a module, and the loaded module
// through which every host call into game code goes.
#pragma once

#include <filesystem>

#include "local_aot_abi.h"

namespace jorvo::local_aot {

// The interface identity text shared with the kit's module.cpp.
extern const char kAbiIdentity[];

// The host function table: entry i is the host function that the module
// imports under entry i's name.
extern const JorvoAotHostFunction callbacks[JORVO_AOT_HOST_FUNCTION_COUNT];

// The accepted module; all zero until a module is loaded with keep set. A
// module counts as loaded exactly when its `functions` is not null. Written
// once before any game thread starts and only read afterwards.
extern JorvoAotModule loaded;

// The host record every module is initialised against.
JorvoAotHost host_api();

// Opens the module file, lets it initialise itself against the host record
// and checks what it reports. With keep set an accepted module becomes the
// loaded module and stays mapped for the life of the process; otherwise it
// is unmapped again. Throws std::runtime_error when the path is a symbolic
// link; any other refusal returns false.
bool load(const std::filesystem::path& path, bool keep);

// The loaded module; throws std::logic_error before a module is loaded.
JorvoAotModule* module();

// Hands the loaded module's section and overlay tables to the overlay
// loader; throws std::logic_error before a module is loaded.
void register_loaded_overlays();

} // namespace jorvo::local_aot
