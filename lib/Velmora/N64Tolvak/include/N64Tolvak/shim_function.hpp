// A generated trampoline through which a host function that takes one
// extra argument is called like translated code.
#pragma once

#include <cstdint>

#include "tolvak.h"

#include <N64Tolvak/executable_block.hpp>

namespace N64Tolvak {

// A host function that takes one argument more than translated code passes
// (the calling mod's index, for one). The mod manager's overlay tables name
// the same type.
using tolvak_func_ext_t = void (*)(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t value);

class ShimFunction {
public:
    // func calls target with (rdram, context, value) as a tail call: all 64
    // bits of value arrive, and target returns straight to func's caller.
    // func is null when no executable memory could be had.
    ShimFunction(tolvak_func_ext_t target, std::uintptr_t value);

    ExecutableBlock code;
    tolvak_func_t func = nullptr;
};

} // namespace N64Tolvak
