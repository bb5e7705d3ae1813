// Turning assembled code into an executable block (inside the library).
#pragma once

#include <asmjit/core.h>

#include <N64Tolvak/executable_block.hpp>

namespace N64Tolvak {

// An assembler's code holder set up for the host. A recorded error (an
// operand the encoder refuses, memory it could not get) sets *failed.
class RecordingErrorHandler : public asmjit::ErrorHandler {
public:
    explicit RecordingErrorHandler(bool* failed) : failed_(failed) {}
    void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { *failed_ = true; }

private:
    bool* failed_;
};

// The sections of code laid out one after another in one block, with every
// link and absolute address resolved for the block's address: the text
// section executable, the sections after it (which start on a page of
// their own) writable. An empty block when asmjit cannot lay the code out
// or no executable memory can be had.
ExecutableBlock place_code(asmjit::CodeHolder& code);

} // namespace N64Tolvak
