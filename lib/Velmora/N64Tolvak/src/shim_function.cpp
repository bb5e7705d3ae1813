/*
 * Builds a small x86-64 stub that loads a fixed value into the third argument register and passes
 * control to the target, so a function that needs an extra argument can be called without it.
 */
#include <N64Tolvak/shim_function.hpp>

#include <asmjit/x86.h>

#include "code_placement.hpp"

namespace N64Tolvak {

ShimFunction::ShimFunction(tolvak_func_ext_t target, std::uintptr_t value) {
    using namespace asmjit;
    bool failed = false;
    RecordingErrorHandler errors(&failed);
    CodeHolder holder;
    holder.init(Environment::host());
    holder.setErrorHandler(&errors);
    x86::Assembler a(&holder);
    // rdram and the context stay in the first two argument registers.
    a.mov(x86::rdx, imm(value));
    a.mov(x86::rax, imm(reinterpret_cast<std::uintptr_t>(target)));
    // A jump rather than a call, so the target returns straight to the stub's caller.
    a.jmp(x86::rax);
    if (failed) {
        return;
    }
    code = place_code(holder);
    if (code) {
        func = reinterpret_cast<tolvak_func_t>(code.data());
    }
}

} // namespace N64Tolvak
