// The host function table handed to every game module, built from the host
// function list of the kit header: entry i is the host function named in
// row i.
#include "jorvo/aot/local_aot.hpp"
#include "jorvo_tolvak.h"

// Guest cache write-back and the VI context swap need no work on the host:
// host memory is coherent and the host's VI has no context to swap.
extern "C" void __osViSwapContext_tolvak(std::uint8_t*, tolvak_context*) {}
extern "C" void kmcWritebackDCache(std::uint8_t*, tolvak_context*) {}

namespace jorvo::local_aot {

#define JORVO_HOST_TABLE_ENTRY(index, ret, name, params, args) reinterpret_cast<JorvoAotHostFunction>(name),
const JorvoAotHostFunction callbacks[JORVO_AOT_HOST_FUNCTION_COUNT] = {JORVO_HOST_FUNCTIONS(JORVO_HOST_TABLE_ENTRY)};
#undef JORVO_HOST_TABLE_ENTRY

} // namespace jorvo::local_aot
