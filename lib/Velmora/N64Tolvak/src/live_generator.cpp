// The live back end's frame and control flow: function entries and
// returns, labels and gotos, conditional blocks, jump tables, calls, and
// finish, which places the image in executable memory and hands out its
// entries and call sites.
#include <N64Tolvak/live_generator.hpp>

#include <cstddef>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include <N64Tolvak/vavureilation.hpp>

#include "live_emitter.hpp"

namespace N64Tolvak {

using namespace asmjit;
using x86::Gp;

namespace {

// The callee-saved registers every generated function keeps (rdram, the
// context, the condition, hi, lo), in push order. Five pushes after the
// return address leave the stack 16-byte aligned for the calls it makes.
const Gp saved_registers[] = {x86::rbx, x86::r12, x86::r13, x86::r14, x86::r15};
const Gp rdram = x86::r12;
const Gp context_register = x86::rbx;

// Placeholder targets of call sites not linked yet (calling one faults).
constexpr std::uint64_t unlinked_import = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t unlinked_reference = 0xFFFFFFFFFFFFFFFEull;

// Pops in the reverse of the push order, then returns. It changes no generator state, so a
// function may hold several of these, one for each return and one at its end.
void epilogue(x86::Assembler& a) {
    for (int i = 4; i >= 0; i--) {
        a.pop(saved_registers[i]);
    }
    a.ret();
}

// First and second argument registers of the System V calling convention. Host and generated
// functions may overwrite both, so they are loaded again before each call that needs them.
void pass_rdram_and_context(x86::Assembler& a) {
    a.mov(x86::rdi, rdram);
    a.mov(x86::rsi, context_register);
}

// Goes through rax because a direct call reaches only 2 GiB either way, and the image may lie
// further than that from the host function. The old value of rax is lost.
void call_absolute(x86::Assembler& a, const void* function) {
    a.mov(x86::rax, Imm(reinterpret_cast<std::uintptr_t>(function)));
    a.call(x86::rax);
}

void call_hook(x86::Assembler& a, const LiveGeneratorInputs& inputs, std::size_t slot) {
    pass_rdram_and_context(a);
    a.mov(x86::rdx, Imm(static_cast<std::uint64_t>(slot)));
    call_absolute(a, reinterpret_cast<const void*>(inputs.run_hook));
}

// x86 condition that skips a block whose comparison fails.
bool skip_condition(BinaryOpType comparison, bool is_signed, x86::CondCode& cc) {
    using C = x86::CondCode;
    // Each case gives the opposite of the comparison, since the jump is taken when the block must
    // not run: a signed Less skips on greater-or-equal. The unsigned forms use the above and below
    // conditions.
    switch (comparison) {
    case BinaryOpType::Equal: cc = C::kNE; return true;
    case BinaryOpType::NotEqual: cc = C::kE; return true;
    case BinaryOpType::Less: cc = is_signed ? C::kGE : C::kAE; return true;
    case BinaryOpType::LessEq: cc = is_signed ? C::kG : C::kA; return true;
    case BinaryOpType::Greater: cc = is_signed ? C::kLE : C::kBE; return true;
    case BinaryOpType::GreaterEq: cc = is_signed ? C::kL : C::kB; return true;
    default: return false;
    }
}

// Call-frame information for the image's code: every function keeps the
// same frame (the five registers pushed after the return address), and the
// code calls out only from inside that frame, so one description covers the
// whole code. Host functions the code calls may then throw through it.
std::vector<std::uint8_t> frame_information(std::uintptr_t begin, std::size_t size) {
    std::vector<std::uint8_t> out;
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; i++) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    const auto close = [&](std::size_t start) { // pads with DW_CFA_nop and sets the length
        while ((out.size() - start) % 8 != 0) {
            out.push_back(0);
        }
        // The length leaves out its own four bytes. The CIE below takes 22 bytes, is padded to 24
        // and stores 20; the FDE takes 37, is padded to 40 and stores 36.
        const auto length = static_cast<std::uint32_t>(out.size() - start - 4);
        for (int i = 0; i < 4; i++) {
            out[start + i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
    };
    constexpr std::uint8_t def_cfa = 0x0C, def_cfa_offset = 0x0E, offset = 0x80;
    // These are DWARF register numbers, which differ from the x86 instruction encoding; 16 stands
    // for the return address.
    constexpr std::uint8_t rsp = 7, rbx = 3, r12 = 12, r13 = 13, r14 = 14, r15 = 15, rip = 16;
    // CIE: augmentation "zR" with absolute addresses, code alignment 1, data
    // alignment -8; at a function's entry the return address is at the CFA
    // less 8.
    const std::size_t cie = out.size();
    put(0, 4);
    put(0, 4);
    out.insert(out.end(), {1, 'z', 'R', 0, 1, 0x78, rip, 1, 0});
    out.insert(out.end(), {def_cfa, rsp, 8, static_cast<std::uint8_t>(offset | rip), 1});
    close(cie);
    // FDE: after the pushes the CFA is 48 above the stack pointer, with rbx,
    // r12, r13, r14 and r15 saved at 16 to 48 below it.
    const std::size_t fde = out.size();
    put(0, 4);
    // The distance from this field back to the CIE. With the CIE at 0 and the FDE at 24, the field
    // is at 28 and holds 28.
    put(fde + 4 - cie, 4);
    put(begin, 8);
    put(size, 8);
    out.push_back(0);
    out.insert(out.end(), {def_cfa_offset, 48});
    std::uint8_t slot = 2; // in units of 8 below the CFA
    for (const std::uint8_t reg : {rbx, r12, r13, r14, r15}) {
        out.insert(out.end(), {static_cast<std::uint8_t>(offset | reg), slot++});
    }
    close(fde);
    // A zero length ends the list; the unwinder reads entries until it meets one.
    put(0, 4);
    return out;
}

} // namespace

LiveEmitter::LiveEmitter(std::size_t num_funcs, const LiveGeneratorInputs& given) : inputs(given) {
    code.init(Environment::host());
    code.setErrorHandler(&errors);
    code.attach(&a);
    // Call-site slots start on a page of their own: it stays writable while
    // the code pages become executable.
    code.newSection(&slots, ".slots", SIZE_MAX, SectionFlags::kNone, ExecutableBlock::page_size);
    // The labels exist before any function is generated, so a call can name a function that starts
    // later in the image.
    context.func_labels.reserve(num_funcs);
    for (std::size_t i = 0; i < num_funcs; i++) {
        context.func_labels.push_back(a.newLabel());
    }
    context.func_started.assign(num_funcs, false);
}

LiveGenerator::LiveGenerator(std::size_t num_funcs, const LiveGeneratorInputs& inputs)
        : emitter_(std::make_unique<LiveEmitter>(num_funcs, inputs)) {}

LiveGenerator::~LiveGenerator() = default;

// Opens a function: binds its label, saves the host registers and moves the two arguments into the
// registers that the rest of the body relies on. An index that is out of range or was already
// started marks the image as failed, because a label can be bound only once.
void LiveGenerator::emit_function_start(const std::string& function_name, std::size_t func_index) const {
    LiveEmitter& e = *emitter_;
    LiveGeneratorContext& c = e.context;
    c.function_name = function_name;
    if (func_index >= c.func_labels.size() || c.func_started[func_index]) {
        e.errored = true;
        return;
    }
    e.a.align(AlignMode::kCode, 16);
    e.a.bind(c.func_labels[func_index]);
    c.func_started[func_index] = true;
    for (const Gp& reg : saved_registers) {
        e.a.push(reg);
    }
    e.a.mov(rdram, x86::rdi);
    e.a.mov(context_register, x86::rsi);
    // hi, lo and the condition start at 0.
    e.a.xor_(x86::r13d, x86::r13d);
    e.a.xor_(x86::r14d, x86::r14d);
    e.a.xor_(x86::r15d, x86::r15d);
    // The hook runs after the registers are set up, since call_hook takes its arguments from rdram
    // and context_register, not from the incoming rdi and rsi.
    if (const auto hook = e.inputs.entry_func_hooks.find(func_index); hook != e.inputs.entry_func_hooks.end()) {
        call_hook(e.a, e.inputs, hook->second);
    }
}

// Code that runs off the end of a function leaves it as a return does.
void LiveGenerator::emit_function_end() const {
    LiveEmitter& e = *emitter_;
    LiveGeneratorContext& c = e.context;
    epilogue(e.a);
    // A pending jump left here names a label the function never defined, and an open condition has
    // no place to skip to. Either one makes the image unusable.
    if (!c.pending_jumps.empty() || c.cur_branch_jump) {
        e.errored = true;
    }
    bool missing = false;
    // Tables wait until the end of the function because their case labels may be defined after the
    // switch. Entry t of pending_jump_tables belongs to entry t of jump_table_memory; emit_switch
    // pushes to both to keep them in step.
    for (std::size_t t = 0; t < c.pending_jump_tables.size(); t++) {
        LiveGeneratorContext::ResolvedJumpTable table;
        for (const std::string& name : c.pending_jump_tables[t]) {
            const auto label = c.labels.find(name);
            if (label == c.labels.end()) {
                missing = true;
                break;
            }
            table.entries.push_back(label->second);
        }
        table.memory = std::move(c.jump_table_memory[t]);
        c.resolved_jump_tables.push_back(std::move(table));
    }
    // Label names are local to a function, so the maps are emptied even after an error. The label
    // handles live on in resolved_jump_tables, where finish turns them into addresses.
    c.pending_jump_tables.clear();
    c.jump_table_memory.clear();
    c.labels.clear();
    c.pending_jumps.clear();
    c.cur_branch_jump.reset();
    if (missing) {
        e.errored = true;
    }
}

void LiveGenerator::emit_label(const std::string& label_name) const {
    LiveGeneratorContext& c = emitter_->context;
    if (c.labels.contains(label_name)) {
        return; // the first definition stays
    }
    Label label;
    // A goto has already made a label for this name; binding that same label is what makes the
    // earlier jumps land here. It then moves from the pending map to the defined one.
    if (const auto pending = c.pending_jumps.find(label_name); pending != c.pending_jumps.end()) {
        label = pending->second;
        c.pending_jumps.erase(pending);
    } else {
        label = emitter_->a.newLabel();
    }
    emitter_->a.bind(label);
    c.labels.emplace(label_name, label);
}

// A backward jump uses the bound label. A forward jump creates one label for the name on first
// use, and later gotos to the same name share it until emit_label binds it.
void LiveGenerator::emit_goto(const std::string& target) const {
    LiveGeneratorContext& c = emitter_->context;
    if (const auto defined = c.labels.find(target); defined != c.labels.end()) {
        emitter_->a.jmp(defined->second);
        return;
    }
    auto [pending, inserted] = c.pending_jumps.try_emplace(target);
    if (inserted) {
        pending->second = emitter_->a.newLabel();
    }
    emitter_->a.jmp(pending->second);
}

// Emits a compare and a jump over the block that follows; emit_branch_close binds the jump's
// target. There is room for one open condition, so a second one before the close is an error, not
// a nested block.
void LiveGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const {
    LiveEmitter& e = *emitter_;
    if (e.context.cur_branch_jump) {
        e.errored = true;
        return;
    }
    const UnaryOpType first_op = op.operands.operand_operations[0];
    x86::CondCode cc{};
    // The first operand's view alone decides between signed and unsigned comparison. Other views,
    // floating-point low words and relocated instructions are refused.
    const bool supported = (first_op == UnaryOpType::None || first_op == UnaryOpType::AsS64) &&
                           op.operands.operand_operations[1] == UnaryOpType::None &&
                           !is_low_word(op.operands.operands[0]) && !is_low_word(op.operands.operands[1]) &&
                           skip_condition(op.comparison, first_op == UnaryOpType::AsS64, cc) && ctx.reloc_type == 0;
    if (!supported) {
        e.errored = true;
        return;
    }
    // The operands: general registers from the context (register 0 and Zero
    // are 0), the condition from its host register.
    const auto value = [&](Operand o) -> std::optional<asmjit::Operand> {
        int reg = -1;
        switch (o) {
        case Operand::Rd: reg = ctx.rd; break;
        case Operand::Rs: reg = ctx.rs; break;
        case Operand::Rt: reg = ctx.rt; break;
        case Operand::Zero: return Imm(0);
        case Operand::FpCondition: return x86::r13;
        default: return std::nullopt;
        }
        // Guest register 0 reads as zero, so its field in the context is not consulted.
        if (reg == 0) {
            return Imm(0);
        }
        return x86::qword_ptr(context_register, gpr_offset(reg));
    };
    const std::optional<asmjit::Operand> a = value(op.operands.operands[0]);
    const std::optional<asmjit::Operand> b = value(op.operands.operands[1]);
    if (!a || !b) {
        e.errored = true;
        return;
    }
    if (a->isReg()) {
        e.a.mov(x86::rax, a->as<Gp>());
    } else if (a->isImm()) {
        e.a.xor_(x86::eax, x86::eax);
    } else {
        e.a.mov(x86::rax, a->as<x86::Mem>());
    }
    if (b->isImm()) {
        // Testing a value against itself sets the flags as a compare with 0 does, with carry and
        // overflow clear. An unsigned Less against 0 therefore always skips, as nothing is below
        // 0.
        e.a.test(x86::rax, x86::rax); // the only immediate is 0
    } else {
        e.a.emit(x86::Inst::kIdCmp, x86::rax, *b);
    }
    const Label skip = e.a.newLabel();
    e.a.j(cc, skip);
    e.context.cur_branch_jump = skip;
}

void LiveGenerator::emit_branch_close() const {
    LiveEmitter& e = *emitter_;
    if (!e.context.cur_branch_jump) {
        e.errored = true;
        return;
    }
    e.a.bind(*e.context.cur_branch_jump);
    e.context.cur_branch_jump.reset();
}

// The register holds the address of the selected entry: its distance from
// the table's current address, checked against the table's size, selects
// the slot of the entry's host address.
void LiveGenerator::emit_switch(const Context& context, const JumpTable& jtbl, int reg) const {
    // The names must match those given to emit_label: an entry of 0x80001234 becomes L_80001234.
    LiveEmitter& e = *emitter_;
    LiveGeneratorContext& c = e.context;
    std::vector<std::string> names;
    names.reserve(jtbl.entries.size());
    for (const std::uint32_t entry : jtbl.entries) {
        names.push_back(fmt::format("L_{:08X}", entry));
    }
    c.pending_jump_tables.push_back(std::move(names));
    LiveGeneratorContext::JumpTableMemory memory;
    memory.size = jtbl.entries.size();
    // The array's address is written into the code as a constant. Moving the owning pointer from
    // list to list, and at last into the output, leaves the array itself in place. An empty table
    // still gets one slot.
    memory.slots = std::make_unique<std::uint64_t[]>(memory.size == 0 ? 1 : memory.size);
    const std::uint64_t* table_address = memory.slots.get();
    c.jump_table_memory.push_back(std::move(memory));

    if (reg == 0) {
        e.a.xor_(x86::eax, x86::eax);
    } else {
        // The whole doubleword is used: guest addresses are held sign-extended, and both forms of
        // the table address below are sign-extended to match.
        e.a.mov(x86::rax, x86::qword_ptr(context_register, gpr_offset(reg)));
    }
    const bool relocatable =
        jtbl.section_index < context.sections.size() && context.sections[jtbl.section_index].relocatable;
    // A relocatable section's address is read from memory each time the switch runs, so the table
    // is found again after the section moves. A fixed section's address becomes part of the
    // instruction.
    if (relocatable) {
        std::size_t row = jtbl.section_index;
        if (!e.inputs.runtime_section_indices.empty()) {
            if (jtbl.section_index >= e.inputs.runtime_section_indices.size()) {
                e.errored = true;
                return;
            }
            row = e.inputs.runtime_section_indices[jtbl.section_index] & 0xFFFF;
        }
        if (e.inputs.local_section_addresses == nullptr) {
            e.errored = true;
            return;
        }
        e.a.mov(x86::rcx, Imm(reinterpret_cast<std::uintptr_t>(e.inputs.local_section_addresses + row)));
        e.a.movsxd(x86::rcx, x86::dword_ptr(x86::rcx));
        const std::uint32_t ram_addr = context.sections[jtbl.section_index].ram_addr;
        if (jtbl.vram != ram_addr) {
            // Adds the table's offset within its section: a table at 0x80100040 in a section
            // linked at 0x80100000 adds 0x40 to the current section address.
            e.a.add(x86::rcx, Imm(static_cast<std::int32_t>(jtbl.vram - ram_addr)));
        }
        e.a.sub(x86::rax, x86::rcx);
    } else {
        e.a.sub(x86::rax, Imm(static_cast<std::int32_t>(jtbl.vram)));
    }
    LiveGeneratorContext::SwitchError error{jtbl.jr_vram, jtbl.vram, c.function_name, e.a.newLabel()};
    // One unsigned compare covers both ends, because an address below the table wraps to a huge
    // distance. A table of three entries lets 0 to 11 through.
    e.a.cmp(x86::rax, Imm(static_cast<std::int64_t>(4 * jtbl.entries.size())));
    e.a.jae(error.target);
    c.switch_error_jumps.push_back(std::move(error));
    // The distance already counts four bytes per entry, so doubling it is enough: entry 2 is at
    // distance 8 and its slot at byte 16.
    e.a.mov(x86::rcx, Imm(reinterpret_cast<std::uintptr_t>(table_address)));
    e.a.jmp(x86::qword_ptr(x86::rcx, x86::rax, 1)); // 4 bytes of guest table, 8 of slots
}

// emit_switch builds the whole dispatch, and finish the bounds failure.
void LiveGenerator::emit_case(int, const std::string&) const {}
void LiveGenerator::emit_switch_error(std::uint32_t, std::uint32_t) const {}
void LiveGenerator::emit_switch_close() const {}
void LiveGenerator::emit_jtbl_addend_declaration(const JumpTable&, int) const {}

// The callee need not have been generated yet. Its index is recorded so that finish can refuse the
// image if the function was never started.
void LiveGenerator::emit_function_call(const Context&, std::size_t function_index) const {
    LiveEmitter& e = *emitter_;
    if (function_index >= e.context.func_labels.size()) {
        e.errored = true;
        return;
    }
    pass_rdram_and_context(e.a);
    e.a.call(e.context.func_labels[function_index]);
    e.context.internal_func_calls.push_back(function_index);
}

// The lookup returns the host function in rax. The arguments are set only afterwards, because the
// lookup may overwrite rdi and rsi; setting them leaves rax alone.
void LiveGenerator::emit_function_call_lookup(std::uint32_t addr) const {
    LiveEmitter& e = *emitter_;
    e.a.mov(x86::edi, Imm(addr));
    call_absolute(e.a, reinterpret_cast<const void*>(e.inputs.get_function));
    pass_rdram_and_context(e.a);
    e.a.call(x86::rax);
}

// The lookup takes the low 32 bits of the register as the guest address, and register 0 asks for
// address 0. The argument order follows emit_function_call_lookup.
void LiveGenerator::emit_function_call_by_register(int reg) const {
    LiveEmitter& e = *emitter_;
    if (reg == 0) {
        e.a.xor_(x86::edi, x86::edi);
    } else {
        e.a.mov(x86::edi, x86::dword_ptr(context_register, gpr_offset(reg)));
    }
    call_absolute(e.a, reinterpret_cast<const void*>(e.inputs.get_function));
    pass_rdram_and_context(e.a);
    e.a.call(x86::rax);
}

void LiveGenerator::emit_function_call_reference_symbol(const Context&, std::uint16_t section_index,
                                                        std::size_t symbol_index,
                                                        std::uint32_t target_section_offset) const {
    // The call reads its target from a slot in the writable section, so linking changes eight
    // bytes of data and leaves the executable pages untouched. finish creates the slot itself.
    LiveEmitter& e = *emitter_;
    const Label slot = e.a.newLabel();
    pass_rdram_and_context(e.a);
    e.a.call(x86::qword_ptr(slot));
    if (section_index == import_section) {
        e.context.import_jumps_by_index.push_back({symbol_index, slot});
    } else {
        e.context.reference_symbol_jumps.push_back({{section_index, target_section_offset}, slot});
    }
}

// Calls by name have no function behind them in a live image.
void LiveGenerator::emit_named_function_call(const std::string&) const { emitter_->errored = true; }

// The return hook runs while the frame still stands, since it needs the saved-register copies of
// rdram and the context. More code may follow, as a function can return from several places.
void LiveGenerator::emit_return(const Context&, std::size_t func_index) const {
    LiveEmitter& e = *emitter_;
    if (const auto hook = e.inputs.return_func_hooks.find(func_index); hook != e.inputs.return_func_hooks.end()) {
        call_hook(e.a, e.inputs, hook->second);
    }
    epilogue(e.a);
}

// Works once for each generator. An early return gives an output on which good was not set here;
// that happens only after every entry, slot and table has its final address.
LiveGeneratorOutput LiveGenerator::finish() {
    LiveEmitter& e = *emitter_;
    LiveGeneratorContext& c = e.context;
    LiveGeneratorOutput output;
    if (e.finished || e.errored) {
        return output;
    }
    e.finished = true;
    // A callee that was never started has an unbound label, so calls to it would have no target.
    for (const std::size_t callee : c.internal_func_calls) {
        if (!c.func_started[callee]) {
            return output;
        }
    }

    // Bounds failures of jump tables: report, then leave the function that
    // holds the table (every function has the same frame).
    std::vector<std::unique_ptr<char[]>> strings;
    if (!c.switch_error_jumps.empty()) {
        const Label exit = e.a.newLabel();
        for (const LiveGeneratorContext::SwitchError& error : c.switch_error_jumps) {
            // The emitted code passes this copy by address. The output takes ownership of the
            // copies, and they must last as long as the code can run.
            auto name = std::make_unique<char[]>(error.function_name.size() + 1);
            std::memcpy(name.get(), error.function_name.c_str(), error.function_name.size() + 1);
            e.a.bind(error.target);
            e.a.mov(x86::rdi, Imm(reinterpret_cast<std::uintptr_t>(name.get())));
            e.a.mov(x86::esi, Imm(error.jr_vram));
            e.a.mov(x86::edx, Imm(error.table_vram));
            call_absolute(e.a, reinterpret_cast<const void*>(e.inputs.switch_error));
            // If the handler returns, control goes to one shared epilogue, which suits every
            // function because they all push the same registers.
            e.a.jmp(exit);
            strings.push_back(std::move(name));
        }
        e.a.bind(exit);
        epilogue(e.a);
        c.switch_error_jumps.clear();
    }

    // One slot per call site that leaves the image.
    e.a.section(e.slots);
    for (const auto& site : c.import_jumps_by_index) {
        e.a.bind(site.slot);
        e.a.embedUInt64(unlinked_import);
    }
    for (const auto& site : c.reference_symbol_jumps) {
        e.a.bind(site.slot);
        e.a.embedUInt64(unlinked_reference);
    }
    // Back to the code section, as the slots were the last thing to emit. The check after it
    // catches errors raised while the failure paths and slots were written.
    e.a.section(e.code.textSection());
    if (e.errored) {
        return output;
    }

    ExecutableBlock block = place_code(e.code);
    if (!block) {
        return output;
    }
    // Must follow placement, because the unwind data holds absolute addresses. It covers the code
    // section and leaves out the slots.
    block.register_frames(
        frame_information(reinterpret_cast<std::uintptr_t>(block.data()), e.code.textSection()->realSize()));
    const auto address_of = [&](const Label& label) { return block.data() + e.code.labelOffsetFromBase(label); };
    // Keeps the generator's numbering: a function that was never started stays null at its index.
    output.functions.resize(c.func_labels.size(), nullptr);
    for (std::size_t i = 0; i < c.func_labels.size(); i++) {
        if (c.func_started[i]) {
            output.functions[i] = reinterpret_cast<tolvak_func_t>(address_of(c.func_labels[i]));
        }
    }
    // The order in which the calls were emitted becomes the index that set_reference_symbol_jump
    // takes.
    for (const auto& site : c.reference_symbol_jumps) {
        output.reference_symbol_jumps.emplace_back(site.details,
                                                   reinterpret_cast<std::uint64_t*>(address_of(site.slot)));
    }
    for (const auto& site : c.import_jumps_by_index) {
        output.import_jumps_by_index.emplace(site.import_index,
                                             reinterpret_cast<std::uint64_t*>(address_of(site.slot)));
    }
    // The host addresses of the case labels are known only now. Filling the slots in place
    // completes the tables whose addresses are already in the code.
    for (LiveGeneratorContext::ResolvedJumpTable& table : c.resolved_jump_tables) {
        for (std::size_t k = 0; k < table.entries.size(); k++) {
            table.memory.slots[k] = reinterpret_cast<std::uintptr_t>(address_of(table.entries[k]));
        }
        output.jump_tables.push_back(std::move(table.memory.slots));
    }
    c.resolved_jump_tables.clear();
    output.code_size = e.code.codeSize();
    // Moving the block hands over its base pointer without moving the memory, so the addresses
    // gathered above stay right.
    output.code = std::move(block);
    output.string_literals = std::move(strings);
    output.good = true;
    return output;
}

// The slot is one aligned doubleword and is written atomically, so a thread calling through it
// sees either the old target or the new one. The release order publishes what was written before
// the link.
void LiveGeneratorOutput::set_reference_symbol_jump(std::size_t index, tolvak_func_t target) {
    __atomic_store_n(reference_symbol_jumps[index].second, reinterpret_cast<std::uint64_t>(target), __ATOMIC_RELEASE);
}

void LiveGeneratorOutput::populate_import_symbol_jumps(std::size_t import_index, tolvak_func_t target) {
    // An import may be called from many places, and each call has its own slot; all of them get
    // the target. An import without calls changes nothing.
    const auto [first, last] = import_jumps_by_index.equal_range(import_index);
    for (auto site = first; site != last; ++site) {
        __atomic_store_n(site->second, reinterpret_cast<std::uint64_t>(target), __ATOMIC_RELEASE);
    }
}

bool vavureile_function_live(const LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                             bool tag_reference_relocs) {
    return vavureile_function_custom(generator, context, function_index, output_file, static_funcs_out,
                                     tag_reference_relocs);
}

void live_vavureiler_init() {}

} // namespace N64Tolvak
