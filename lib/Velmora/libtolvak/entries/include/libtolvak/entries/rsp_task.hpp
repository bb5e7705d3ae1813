// Non-graphics RSP tasks on the host: the translated microcode runs against
// the host's RSP data memory (`dmem`) and lookup tables (`rspReciprocals`,
// `rspInverseSquareRoots`, declared by the kit's libtolvak/rsp_vu.hpp), which
// this library owns.
#pragma once

#include <cstdint>

#include "kavrun/ultra.hpp"
#include "libtolvak/rsp.hpp"

namespace tolvak::rsp {

struct callbacks_t {
    // The microcode for a task, or null when none matches.
    RspUcodeFunc* (*get_rsp_microcode)(const OSTask* task) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);

// Fills the reciprocal and inverse-square-root tables.
void constants_init();

// Runs one task to its end: the task record to data memory 0xFC0, the
// microcode's data to data memory 0, then the microcode. false (with a
// message on standard error) when no microcode matches or it stopped for any
// reason but its break.
bool run_task(std::uint8_t* rdram, const OSTask* task);

} // namespace tolvak::rsp
