// The back-end interface of the vavureiler: the driver walks a function and
// asks the generator for every piece of output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <N64Tolvak/analysis.hpp>
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/operations.hpp>

namespace N64Tolvak {

// Receives one function as a sequence of calls, each adding one piece of output, so the order of
// the calls is the order of the code. Some calls bracket others: function start and end, branch
// condition and close, switch and its close around the cases. The methods are const, so a back end
// that gathers output keeps its state behind a pointer, as LiveGenerator does with its emitter.
class Generator {
public:
    virtual void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const = 0;
    virtual void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const = 0;
    virtual void process_store_op(const StoreOp& op, const InstructionContext& ctx) const = 0;
    virtual void emit_function_start(const std::string& function_name, std::size_t func_index) const = 0;
    virtual void emit_function_end() const = 0;
    virtual void emit_function_call_lookup(std::uint32_t addr) const = 0;
    virtual void emit_function_call_by_register(int reg) const = 0;
    // The live back end gives each such call site its own slot, filled at linking, so the target's
    // host address isn't needed here.
    virtual void emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                                     std::size_t symbol_index,
                                                     std::uint32_t target_section_offset) const = 0;
    // In the live back end, a callee that is never started makes the whole output not good, not
    // just this call.
    virtual void emit_function_call(const Context& context, std::size_t function_index) const = 0;
    virtual void emit_named_function_call(const std::string& function_name) const = 0;
    virtual void emit_goto(const std::string& target) const = 0;
    virtual void emit_label(const std::string& label_name) const = 0;
    virtual void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const = 0;
    virtual void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const = 0;
    virtual void emit_branch_close() const = 0;
    virtual void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const = 0;
    virtual void emit_case(int case_index, const std::string& target_label) const = 0;
    virtual void emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const = 0;
    virtual void emit_switch_close() const = 0;
    // func_index lets the live back end find the hook that must run before each return of that
    // function.
    virtual void emit_return(const Context& context, std::size_t func_index) const = 0;
    virtual void emit_check_fr(int fpr) const = 0;
    virtual void emit_check_nan(int fpr, bool is_double) const = 0;
    virtual void emit_cop0_status_read(int reg) const = 0;
    virtual void emit_cop0_status_write(int reg) const = 0;
    virtual void emit_cop1_cs_read(int reg) const = 0;
    // Only the rounding mode counts: writing 0x01000003 reads back as 3.
    virtual void emit_cop1_cs_write(int reg) const = 0;
    // There is no destination register because MIPS multiplies and divides leave their results in
    // HI and LO.
    virtual void emit_muldiv(InstrId instr_id, int reg1, int reg2) const = 0;
    // Without a syscall handler, live code ends the syscall in do_break.
    virtual void emit_syscall(std::uint32_t instr_vram) const = 0;
    virtual void emit_do_break(std::uint32_t instr_vram) const = 0;
    virtual void emit_pause_self() const = 0;
    // The index counts within the image; live code adds base_event_index, so event 2 with base 10
    // raises 12.
    virtual void emit_trigger_event(std::uint32_t event_index) const = 0;
    virtual void emit_comment(const std::string& comment) const = 0;

protected:
    // Back ends are never destroyed through this interface.
    ~Generator() = default;
};

} // namespace N64Tolvak
