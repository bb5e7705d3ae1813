// The live back end: turns the functions of one code image (a mod's code)
// into x86-64 machine code while the image loads, one executable block for
// the whole image, and the linking of its calls that leave the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolvak.h"

#include <N64Tolvak/executable_block.hpp>
#include <N64Tolvak/generator.hpp>

namespace N64Tolvak {

// What the caller (the mod manager) gives a generator. Every function is
// called by its address as it is when the code is generated, and both
// address tables are read by the generated code through their addresses
// whenever it runs: all of them must stay in place, and the tables must hold
// the current section addresses, for as long as the code may run.
struct LiveGeneratorInputs {
    // Added to every event index the code raises.
    std::uint32_t base_event_index = 0;
    // The status register of coprocessor 0 (the written value's low word).
    void (*cop0_status_write)(tolvak_context* ctx, gpr value) = nullptr;
    gpr (*cop0_status_read)(tolvak_context* ctx) = nullptr;
    // An index outside a jump table: the function's name, the jump's and the
    // table's guest addresses.
    void (*switch_error)(const char* func, std::uint32_t vram, std::uint32_t jtbl) = nullptr;
    // A break at that guest address; also the end of a syscall when there is
    // no syscall handler. Expected not to return.
    void (*do_break)(std::uint32_t vram) = nullptr;
    // The function at a guest address, for calls by address and by register.
    tolvak_func_t (*get_function)(std::int32_t vram) = nullptr;
    // A syscall at that guest address; null when the image may not make one.
    void (*syscall_handler)(std::uint8_t* rdram, tolvak_context* ctx, std::int32_t instruction_vram) = nullptr;
    // A jump to itself (an idle loop): suspends the guest thread.
    void (*pause_self)(std::uint8_t* rdram) = nullptr;
    void (*trigger_event)(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t event_index) = nullptr;
    // Guest addresses of the reference (game) sections and of the image's
    // own sections, one signed 32-bit row each.
    std::int32_t* reference_section_addresses = nullptr;
    std::int32_t* local_section_addresses = nullptr;
    void (*run_hook)(std::uint8_t* rdram, tolvak_context* ctx, std::size_t hook_slot) = nullptr;
    // Hook slots by function index: run at the function's entry, and before
    // each of its returns.
    std::unordered_map<std::size_t, std::size_t> entry_func_hooks;
    std::unordered_map<std::size_t, std::size_t> return_func_hooks;
    // The row of local_section_addresses of each section of the image, for
    // jump tables; empty: a section's index is its row.
    std::vector<std::size_t> runtime_section_indices;
};

struct ReferenceJumpDetails {
    std::uint16_t section = 0;
    std::uint32_t section_offset = 0;

    bool operator==(const ReferenceJumpDetails&) const = default;
};

// The generated image. Calls that leave the image go through 8-byte slots
// beside the code (each call site has its own); linking writes the slots,
// never the code. The output owns the code, the slots, the jump tables and
// the texts the code passes by address: it must outlive every run of the
// code.
class LiveGeneratorOutput {
public:
    LiveGeneratorOutput() = default;
    LiveGeneratorOutput(LiveGeneratorOutput&&) noexcept = default;
    LiveGeneratorOutput& operator=(LiveGeneratorOutput&&) noexcept = default;
    LiveGeneratorOutput(const LiveGeneratorOutput&) = delete;
    LiveGeneratorOutput& operator=(const LiveGeneratorOutput&) = delete;

    std::size_t num_reference_symbol_jumps() const { return reference_symbol_jumps.size(); }
    ReferenceJumpDetails get_reference_symbol_jump_details(std::size_t index) const {
        return reference_symbol_jumps[index].first;
    }
    // Points that call site at target; a site may be pointed again later.
    void set_reference_symbol_jump(std::size_t index, tolvak_func_t target);
    // Points every call site of that import at target (none: nothing).
    void populate_import_symbol_jumps(std::size_t import_index, tolvak_func_t target);

    // True when the whole image was generated; otherwise nothing below holds
    // anything.
    bool good = false;
    std::vector<std::unique_ptr<char[]>> string_literals;
    std::vector<std::unique_ptr<std::uint64_t[]>> jump_tables;
    ExecutableBlock code;
    std::size_t code_size = 0;
    // The entry of each function of the image by index; null for a function
    // that was never started.
    std::vector<tolvak_func_t> functions;
    // Reference-symbol call sites in emission order: the target's section
    // and offset, and the site's slot.
    std::vector<std::pair<ReferenceJumpDetails, std::uint64_t*>> reference_symbol_jumps;
    // Import call sites: their slots by import index.
    std::unordered_multimap<std::size_t, std::uint64_t*> import_jumps_by_index;
};

class LiveEmitter;

class LiveGenerator final : public Generator {
public:
    LiveGenerator(std::size_t num_funcs, const LiveGeneratorInputs& inputs);
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    // Called once, after the last function; nothing can be emitted after it.
    // A generator that met anything it cannot express, a call to a function
    // of the image that was never started, or code that cannot be laid out
    // or placed in executable memory gives an output that is not good and
    // holds no code.
    LiveGeneratorOutput finish();

    void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const override;
    void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const override;
    void process_store_op(const StoreOp& op, const InstructionContext& ctx) const override;
    void emit_function_start(const std::string& function_name, std::size_t func_index) const override;
    void emit_function_end() const override;
    void emit_function_call_lookup(std::uint32_t addr) const override;
    void emit_function_call_by_register(int reg) const override;
    void emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                             std::size_t symbol_index,
                                             std::uint32_t target_section_offset) const override;
    void emit_function_call(const Context& context, std::size_t function_index) const override;
    void emit_named_function_call(const std::string& function_name) const override;
    void emit_goto(const std::string& target) const override;
    void emit_label(const std::string& label_name) const override;
    void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const override;
    void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const override;
    void emit_branch_close() const override;
    void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const override;
    void emit_case(int case_index, const std::string& target_label) const override;
    void emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const override;
    void emit_switch_close() const override;
    void emit_return(const Context& context, std::size_t func_index) const override;
    void emit_check_fr(int fpr) const override;
    void emit_check_nan(int fpr, bool is_double) const override;
    void emit_cop0_status_read(int reg) const override;
    void emit_cop0_status_write(int reg) const override;
    void emit_cop1_cs_read(int reg) const override;
    void emit_cop1_cs_write(int reg) const override;
    void emit_muldiv(InstrId instr_id, int reg1, int reg2) const override;
    void emit_syscall(std::uint32_t instr_vram) const override;
    void emit_do_break(std::uint32_t instr_vram) const override;
    void emit_pause_self() const override;
    void emit_trigger_event(std::uint32_t event_index) const override;
    void emit_comment(const std::string& comment) const override;

    // Loads the relocated address of an instruction (its section's current
    // address plus the target offset) into a guest register.
    void load_relocated_address(const InstructionContext& ctx, int reg) const;

private:
    std::unique_ptr<LiveEmitter> emitter_;
};

// Vavureiles one function of the context into the generator; the arguments
// after the generator are the driver's. False when the driver gave up on the
// function (the image is then unusable).
bool vavureile_function_live(const LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                             bool tag_reference_relocs);

// Once, before any mod code is vavureiled. The decoder always gives beq,
// bne, or, nor and bgezal with register 0 as themselves (never as the
// pseudo-instructions beqz, bnez, move, not and bal) and keeps b and negu,
// as the live back end expects, so there is nothing to switch.
void live_vavureiler_init();

} // namespace N64Tolvak
