// The live back end's state while an image is generated (inside the
// library): the assembler and the bookkeeping of labels, jumps, calls and
// tables that can only be completed later in the function or at finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asmjit/x86.h>

#include <N64Tolvak/live_generator.hpp>

#include "code_placement.hpp"

namespace N64Tolvak {

struct LiveGeneratorContext {
    struct JumpTableMemory {
        std::unique_ptr<std::uint64_t[]> slots;
        std::size_t size = 0;
    };
    struct ResolvedJumpTable {
        std::vector<asmjit::Label> entries;
        JumpTableMemory memory;
    };
    struct ReferenceSite {
        ReferenceJumpDetails details;
        asmjit::Label slot;
    };
    struct ImportSite {
        std::size_t import_index;
        asmjit::Label slot;
    };
    struct SwitchError {
        std::uint32_t jr_vram;
        std::uint32_t table_vram;
        std::string function_name;
        asmjit::Label target;
    };

    std::string function_name;
    // The current function's labels by name: those defined, and those that
    // gotos jumped to before their definition.
    std::unordered_map<std::string, asmjit::Label> labels;
    std::unordered_map<std::string, asmjit::Label> pending_jumps;
    // One entry label per function of the image, bound when the function
    // starts; calls between functions jump to them.
    std::vector<asmjit::Label> func_labels;
    std::vector<bool> func_started;
    std::vector<std::size_t> internal_func_calls; // the callees, by index
    std::vector<std::vector<std::string>> pending_jump_tables;
    std::vector<ResolvedJumpTable> resolved_jump_tables;
    std::vector<JumpTableMemory> jump_table_memory;
    std::vector<ReferenceSite> reference_symbol_jumps;
    std::vector<ImportSite> import_jumps_by_index;
    std::vector<SwitchError> switch_error_jumps;
    std::optional<asmjit::Label> cur_branch_jump;
};

class LiveEmitter {
public:
    LiveEmitter(std::size_t num_funcs, const LiveGeneratorInputs& inputs);

    LiveGeneratorInputs inputs;
    LiveGeneratorContext context;
    // Set by anything that cannot be expressed; never cleared.
    bool errored = false;
    RecordingErrorHandler errors{&errored};
    asmjit::CodeHolder code;
    asmjit::x86::Assembler a;
    asmjit::Section* slots = nullptr; // the writable section of call-site slots
    bool finished = false;
};

// The offset of a general-purpose register in the guest context.
constexpr std::int32_t gpr_offset(int reg) { return static_cast<std::int32_t>(offsetof(tolvak_context, r0)) + reg * 8; }

// Whether the operand is the low word of a floating-point register.
inline bool is_low_word(Operand o) {
    return o == Operand::FdLowWord || o == Operand::FsLowWord || o == Operand::FtLowWord;
}

} // namespace N64Tolvak
