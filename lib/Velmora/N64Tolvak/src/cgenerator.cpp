#include <N64Tolvak/cgenerator.hpp>

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <N64Tolvak/vavureilation.hpp>

namespace N64Tolvak {

namespace {

using B = BinaryOpType;

const std::vector<BinaryOpFields> c_op_fields = [] {
    std::vector<BinaryOpFields> fields(static_cast<std::size_t>(B::False) + 1);
    const auto set = [&](B type, std::string func, std::string infix) {
        fields[static_cast<std::size_t>(type)] = {std::move(func), std::move(infix)};
    };
    set(B::Add32, "ADD32", "");
    set(B::Sub32, "SUB32", "");
    set(B::Add64, "", "+");
    set(B::Sub64, "", "-");
    set(B::AddSingle, "", "+");
    set(B::AddDouble, "", "+");
    set(B::SubSingle, "", "-");
    set(B::SubDouble, "", "-");
    set(B::MulSingle, "MUL_S", "");
    set(B::MulDouble, "MUL_D", "");
    set(B::DivSingle, "DIV_S", "");
    set(B::DivDouble, "DIV_D", "");
    set(B::And, "", "&");
    set(B::Or, "", "|");
    set(B::Nor, "~", "|");
    set(B::Xor, "", "^");
    set(B::Sll32, "S32", "<<");
    set(B::Sll64, "", "<<");
    set(B::Srl32, "S32", ">>");
    set(B::Srl64, "", ">>");
    set(B::Sra32, "S32", ">>");
    set(B::Sra64, "", ">>");
    set(B::Equal, "", "==");
    set(B::NotEqual, "", "!=");
    set(B::Less, "", "<");
    set(B::LessEq, "", "<=");
    set(B::Greater, "", ">");
    set(B::GreaterEq, "", ">=");
    set(B::EqualSingle, "", "==");
    set(B::LessSingle, "", "<");
    set(B::LessEqSingle, "", "<=");
    set(B::EqualDouble, "", "==");
    set(B::LessDouble, "", "<");
    set(B::LessEqDouble, "", "<=");
    set(B::Ld, "LD", "");
    set(B::Lw, "MEM_W", "");
    set(B::Lwu, "MEM_WU", "");
    set(B::Lh, "MEM_H", "");
    set(B::Lhu, "MEM_HU", "");
    set(B::Lb, "MEM_B", "");
    set(B::Lbu, "MEM_BU", "");
    set(B::Ldl, "do_ldl", "");
    set(B::Ldr, "do_ldr", "");
    set(B::Lwl, "do_lwl", "");
    set(B::Lwr, "do_lwr", "");
    set(B::True, "", "");
    set(B::False, "", "");
    return fields;
}();

std::string gpr_to_string(int reg) {
    if (reg == 0) {
        return "0";
    }
    return fmt::format("ctx->r{}", reg);
}

void unsigned_reloc(const InstructionContext& ctx, std::string& out) {
    const char* prefix = ctx.reloc_tag_as_reference ? "REF_" : "";
    switch (ctx.reloc_type) {
    case R_MIPS_HI16:
        fmt::format_to(std::back_inserter(out), "{}RELOC_HI16({}, {:#X})", prefix, ctx.reloc_section_index,
                       ctx.reloc_target_section_offset);
        break;
    case R_MIPS_LO16:
        fmt::format_to(std::back_inserter(out), "{}RELOC_LO16({}, {:#X})", prefix, ctx.reloc_section_index,
                       ctx.reloc_target_section_offset);
        break;
    default:
        throw std::runtime_error(fmt::format("Unexpected reloc type {}\n", ctx.reloc_type));
    }
}

// A general register as the destination: register 0 discards what is
// written to it, and "0 = ..." would not be C.
bool is_discarded_output(Operand operand, const InstructionContext& ctx) {
    return (operand == Operand::Rd && ctx.rd == 0) || (operand == Operand::Rt && ctx.rt == 0) ||
           (operand == Operand::Rs && ctx.rs == 0);
}

} // namespace

void CGenerator::get_operand_string(Operand operand, UnaryOpType operation, const InstructionContext& context,
                                    std::string& operand_string) const {
    operand_string.clear();
    auto it = std::back_inserter(operand_string);
    switch (operand) {
    case Operand::Rd: operand_string = gpr_to_string(context.rd); break;
    case Operand::Rs: operand_string = gpr_to_string(context.rs); break;
    case Operand::Rt: operand_string = gpr_to_string(context.rt); break;
    case Operand::FdSingle: fmt::format_to(it, "ctx->f{}.fl", context.fd); break;
    case Operand::FsSingle: fmt::format_to(it, "ctx->f{}.fl", context.fs); break;
    case Operand::FtSingle: fmt::format_to(it, "ctx->f{}.fl", context.ft); break;
    case Operand::FdDouble: fmt::format_to(it, "ctx->f{}.d", context.fd); break;
    case Operand::FsDouble: fmt::format_to(it, "ctx->f{}.d", context.fs); break;
    case Operand::FtDouble: fmt::format_to(it, "ctx->f{}.d", context.ft); break;
    case Operand::FdLowWord:
    case Operand::FsLowWord:
    case Operand::FtLowWord: {
        const int reg = operand == Operand::FdLowWord ? context.fd
                        : operand == Operand::FsLowWord ? context.fs
                                                        : context.ft;
        if (reg % 2 == 0) {
            fmt::format_to(it, "ctx->f{}.u32l", reg);
        } else {
            fmt::format_to(it, "ctx->f_odd[({} - 1) * 2]", reg);
        }
        break;
    }
    case Operand::FdHighWord:
    case Operand::FsHighWord:
    case Operand::FtHighWord: break;
    case Operand::FdRaw64: fmt::format_to(it, "ctx->f{}.u64", context.fd); break;
    case Operand::FsRaw64: fmt::format_to(it, "ctx->f{}.u64", context.fs); break;
    case Operand::FtRaw64: fmt::format_to(it, "ctx->f{}.u64", context.ft); break;
    case Operand::ImmUnsigned16:
        if (context.reloc_type != 0) {
            unsigned_reloc(context, operand_string);
        } else {
            fmt::format_to(it, "{:#X}", context.imm16);
        }
        break;
    case Operand::ImmSigned16:
        if (context.reloc_type != 0) {
            operand_string = "(int16_t)";
            unsigned_reloc(context, operand_string);
        } else {
            fmt::format_to(it, "{:#X}", static_cast<std::int16_t>(context.imm16));
        }
        break;
    case Operand::ShiftAmount: fmt::format_to(it, "{}", context.sa); break;
    case Operand::ShiftAmountPlus32: fmt::format_to(it, "({} + 32)", context.sa); break;
    case Operand::FpCondition: operand_string = "c1cs"; break;
    case Operand::Hi: operand_string = "hi"; break;
    case Operand::Lo: operand_string = "lo"; break;
    case Operand::Zero: operand_string = "0"; break;
    }

    const auto wrap = [&](std::string_view before, std::string_view after) {
        operand_string.insert(0, before);
        operand_string.append(after);
    };
    switch (operation) {
    case UnaryOpType::None: break;
    case UnaryOpType::AsS32: wrap("S32(", ")"); break;
    case UnaryOpType::AsU32: wrap("U32(", ")"); break;
    case UnaryOpType::AsS64: wrap("SIGNED(", ")"); break;
    case UnaryOpType::AsU64: break;
    case UnaryOpType::LoadUpper: wrap("S32(", " << 16)"); break;
    case UnaryOpType::Mask31: wrap("(", " & 31)"); break;
    case UnaryOpType::Mask63: wrap("(", " & 63)"); break;
    case UnaryOpType::CastInt32: wrap("(int32_t)", ""); break;
    case UnaryOpType::NegateSingle:
    case UnaryOpType::NegateDouble: wrap("-", ""); break;
    case UnaryOpType::AbsSingle: wrap("fabsf(", ")"); break;
    case UnaryOpType::AbsDouble: wrap("fabs(", ")"); break;
    case UnaryOpType::SqrtSingle: wrap("sqrtf(", ")"); break;
    case UnaryOpType::SqrtDouble: wrap("sqrt(", ")"); break;
    case UnaryOpType::CvtSW: wrap("CVT_S_W(", ")"); break;
    case UnaryOpType::CvtWS: wrap("CVT_W_S(", ")"); break;
    case UnaryOpType::CvtDW: wrap("CVT_D_W(", ")"); break;
    case UnaryOpType::CvtWD: wrap("CVT_W_D(", ")"); break;
    case UnaryOpType::CvtDS: wrap("CVT_D_S(", ")"); break;
    case UnaryOpType::CvtSD: wrap("CVT_S_D(", ")"); break;
    case UnaryOpType::CvtDL: wrap("CVT_D_L(", ")"); break;
    case UnaryOpType::CvtLD: wrap("CVT_L_D(", ")"); break;
    case UnaryOpType::CvtSL: wrap("CVT_S_L(", ")"); break;
    case UnaryOpType::CvtLS: wrap("CVT_L_S(", ")"); break;
    case UnaryOpType::TruncWS: wrap("TRUNC_W_S(", ")"); break;
    case UnaryOpType::TruncWD: wrap("TRUNC_W_D(", ")"); break;
    case UnaryOpType::TruncLS: wrap("TRUNC_L_S(", ")"); break;
    case UnaryOpType::TruncLD: wrap("TRUNC_L_D(", ")"); break;
    case UnaryOpType::RoundWS: wrap("lroundf(", ")"); break;
    case UnaryOpType::RoundWD: wrap("lround(", ")"); break;
    case UnaryOpType::RoundLS: wrap("llroundf(", ")"); break;
    case UnaryOpType::RoundLD: wrap("llround(", ")"); break;
    case UnaryOpType::CeilWS: wrap("S32(ceilf(", "))"); break;
    case UnaryOpType::CeilWD: wrap("S32(ceil(", "))"); break;
    case UnaryOpType::CeilLS: wrap("S64(ceilf(", "))"); break;
    case UnaryOpType::CeilLD: wrap("S64(ceil(", "))"); break;
    case UnaryOpType::FloorWS: wrap("S32(floorf(", "))"); break;
    case UnaryOpType::FloorWD: wrap("S32(floor(", "))"); break;
    case UnaryOpType::FloorLS: wrap("S64(floorf(", "))"); break;
    case UnaryOpType::FloorLD: wrap("S64(floor(", "))"); break;
    }
}

void CGenerator::get_notation(BinaryOpType op_type, std::string& func_string, std::string& infix_string) const {
    const BinaryOpFields& fields = c_op_fields[static_cast<std::size_t>(op_type)];
    func_string = fields.func_string;
    infix_string = fields.infix_string;
}

void CGenerator::get_binary_expr_string(BinaryOpType type, const BinaryOperands& operands,
                                        const InstructionContext& ctx, const std::string& output,
                                        std::string& expr_string) const {
    thread_local std::string input_a;
    thread_local std::string input_b;
    thread_local std::string func_string;
    thread_local std::string infix_string;

    get_operand_string(operands.operands[0], operands.operand_operations[0], ctx, input_a);
    get_operand_string(operands.operands[1], operands.operand_operations[1], ctx, input_b);
    const BinaryOpFields& fields = c_op_fields[static_cast<std::size_t>(type)];
    func_string = fields.func_string;
    infix_string = fields.infix_string;

    expr_string.clear();
    auto it = std::back_inserter(expr_string);
    const bool second_is_zero =
        operands.operands[1] == Operand::Zero && operands.operand_operations[1] == UnaryOpType::None;
    const Operand first = operands.operands[0];

    if (type == B::Less && !second_is_zero && first != Operand::FsSingle && first != Operand::FsDouble) {
        fmt::format_to(it, "{} {} {} ? 1 : 0", input_a, infix_string, input_b);
    } else if (type == B::Equal && second_is_zero) {
        fmt::format_to(it, "!{}", input_a);
    } else if (type == B::NotEqual && second_is_zero) {
        expr_string = input_a;
    } else if (type == B::Ldl || type == B::Ldr || type == B::Lwl || type == B::Lwr) {
        fmt::format_to(it, "{}(rdram, {}, {}, {})", func_string, output, input_a, input_b);
    } else if (!func_string.empty() && !infix_string.empty()) {
        fmt::format_to(it, "{}({} {} {})", func_string, input_a, infix_string, input_b);
    } else if (!func_string.empty()) {
        fmt::format_to(it, "{}({}, {})", func_string, input_a, input_b);
    } else if (!infix_string.empty()) {
        fmt::format_to(it, "{} {} {}", input_a, infix_string, input_b);
    } else {
        expr_string = type == B::True ? "1" : "0";
    }
}

void CGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const {
    thread_local std::string output;
    thread_local std::string expression;
    get_operand_string(op.output, UnaryOpType::None, ctx, output);
    get_binary_expr_string(op.type, op.operands, ctx, output, expression);
    if (is_discarded_output(op.output, ctx)) {
        output_file << ";\n";
        return;
    }
    output_file << fmt::format("{} = {};\n", output, expression);
}

void CGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const {
    thread_local std::string output;
    thread_local std::string input;
    get_operand_string(op.output, UnaryOpType::None, ctx, output);
    get_operand_string(op.input, op.operation, ctx, input);
    if (is_discarded_output(op.output, ctx)) {
        output_file << ";\n";
        return;
    }
    output_file << fmt::format("{} = {};\n", output, input);
}

void CGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) const {
    thread_local std::string base_str;
    thread_local std::string imm_str;
    thread_local std::string value_input;
    if (static_cast<int>(op.type) < 0 || op.type > StoreOpType::Swc1) {
        throw std::runtime_error("Unhandled store op");
    }
    get_operand_string(Operand::Rs, UnaryOpType::None, ctx, base_str);
    get_operand_string(Operand::ImmSigned16, UnaryOpType::None, ctx, imm_str);
    get_operand_string(op.value_input, UnaryOpType::None, ctx, value_input);
    std::string text;
    switch (op.type) {
    case StoreOpType::Sd:
    case StoreOpType::Sdc1: text = fmt::format("{}({}, {}, {});\n", "SD", value_input, imm_str, base_str); break;
    case StoreOpType::Sdl: text = fmt::format("{}(rdram, {}, {}, {});\n", "do_sdl", imm_str, base_str, value_input); break;
    case StoreOpType::Sdr: text = fmt::format("{}(rdram, {}, {}, {});\n", "do_sdr", imm_str, base_str, value_input); break;
    case StoreOpType::Swl: text = fmt::format("{}(rdram, {}, {}, {});\n", "do_swl", imm_str, base_str, value_input); break;
    case StoreOpType::Swr: text = fmt::format("{}(rdram, {}, {}, {});\n", "do_swr", imm_str, base_str, value_input); break;
    case StoreOpType::Sw:
    case StoreOpType::Swc1: text = fmt::format("{}({}, {}) = {};\n", "MEM_W", imm_str, base_str, value_input); break;
    case StoreOpType::Sh: text = fmt::format("{}({}, {}) = {};\n", "MEM_H", imm_str, base_str, value_input); break;
    case StoreOpType::Sb: text = fmt::format("{}({}, {}) = {};\n", "MEM_B", imm_str, base_str, value_input); break;
    }
    output_file << text;
}

void CGenerator::emit_function_start(const std::string& function_name, std::size_t) const {
    output_file << fmt::format("TOLVAK_FUNC void {}(uint8_t* rdram, tolvak_context* ctx) {{\n"
                               "    uint64_t hi = 0, lo = 0, result = 0;\n"
                               "    int c1cs = 0;\n",
                               function_name);
}

void CGenerator::emit_function_end() const { output_file << ";}\n"; }

void CGenerator::emit_function_call_lookup(std::uint32_t addr) const {
    output_file << fmt::format("LOOKUP_FUNC(0x{:08X})(rdram, ctx);\n", addr);
}

void CGenerator::emit_function_call_by_register(int reg) const {
    output_file << fmt::format("LOOKUP_FUNC({})(rdram, ctx);\n", gpr_to_string(reg));
}

void CGenerator::emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                                     std::size_t symbol_index, std::uint32_t) const {
    const std::string* name = nullptr;
    if (section_index == import_section) {
        if (symbol_index < context.import_symbols.size()) {
            name = &context.import_symbols[symbol_index].base.name;
        }
    } else if (section_index == event_section) {
        if (symbol_index < context.event_symbols.size()) {
            name = &context.event_symbols[symbol_index].base.name;
        }
    } else if (symbol_index < context.reference_symbols.size()) {
        name = &context.reference_symbols[symbol_index].name;
    }
    if (name == nullptr) {
        throw std::runtime_error(fmt::format("Reference symbol {} of section {} does not exist\n", symbol_index,
                                             section_index));
    }
    output_file << fmt::format("{}(rdram, ctx);\n", *name);
}

void CGenerator::emit_function_call(const Context& context, std::size_t function_index) const {
    output_file << fmt::format("{}(rdram, ctx);\n", context.functions[function_index].name);
}

void CGenerator::emit_named_function_call(const std::string& function_name) const {
    output_file << fmt::format("{}(rdram, ctx);\n", function_name);
}

void CGenerator::emit_goto(const std::string& target) const { output_file << fmt::format("    goto {};\n", target); }

void CGenerator::emit_label(const std::string& label_name) const { output_file << fmt::format("{}:\n", label_name); }

void CGenerator::emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const {
    output_file << fmt::format("gpr jr_addend_{:08X} = {};\n", jtbl.jr_vram, gpr_to_string(reg));
}

void CGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const {
    thread_local std::string expr_string;
    get_binary_expr_string(op.comparison, op.operands, ctx, "", expr_string);
    output_file << fmt::format("if ({}) {{\n", expr_string);
}

void CGenerator::emit_branch_close() const { output_file << "}\n"; }

void CGenerator::emit_switch(const Context&, const JumpTable& jtbl, int) const {
    output_file << fmt::format("switch (jr_addend_{:08X} >> 2) {{\n", jtbl.jr_vram);
}

void CGenerator::emit_case(int case_index, const std::string& target_label) const {
    output_file << fmt::format("case {}: goto {}; break;\n", case_index, target_label);
}

void CGenerator::emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const {
    output_file << fmt::format("default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n", instr_vram, jtbl_vram);
}

void CGenerator::emit_switch_close() const { output_file << "}\n"; }

void CGenerator::emit_return(const Context& context, std::size_t) const {
    if (context.tracing) {
        output_file << "TRACE_RETURN()\n    ";
    }
    output_file << "return;\n";
}

void CGenerator::emit_check_fr(int fpr) const { output_file << fmt::format("CHECK_FR(ctx, {});\n    ", fpr); }

void CGenerator::emit_check_nan(int fpr, bool is_double) const {
    output_file << fmt::format("NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl");
}

void CGenerator::emit_cop0_status_read(int reg) const {
    if (reg == 0) {
        output_file << ";\n";
        return;
    }
    output_file << fmt::format("{} = cop0_status_read(ctx);\n", gpr_to_string(reg));
}

void CGenerator::emit_cop0_status_write(int reg) const {
    output_file << fmt::format("cop0_status_write(ctx, {});", gpr_to_string(reg));
}

void CGenerator::emit_cop1_cs_read(int reg) const {
    if (reg == 0) {
        output_file << ";\n";
        return;
    }
    output_file << fmt::format("{} = get_cop1_cs();\n", gpr_to_string(reg));
}

void CGenerator::emit_cop1_cs_write(int reg) const {
    output_file << fmt::format("set_cop1_cs({});\n", gpr_to_string(reg));
}

void CGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) const {
    const std::string a = gpr_to_string(reg1);
    const std::string b = gpr_to_string(reg2);
    switch (instr_id) {
    case InstrId::div:
        // A zero divisor leaves the dividend in hi and -1 (1 for a negative
        // dividend) in lo; the 64-bit division keeps 0x80000000 / -1 exact.
        output_file << fmt::format(
            "if (S32({1}) == 0) {{ lo = S32({0}) >= 0 ? -1 : 1; hi = S32({0}); }} "
            "else {{ lo = S32(S64(S32({0})) / S64(S32({1}))); hi = S32(S64(S32({0})) % S64(S32({1}))); }}\n",
            a, b);
        break;
    case InstrId::divu:
        output_file << fmt::format("if (U32({1}) == 0) {{ lo = S32(0xFFFFFFFF); hi = S32({0}); }} "
                                   "else {{ lo = S32(U32({0}) / U32({1})); hi = S32(U32({0}) % U32({1})); }}\n",
                                   a, b);
        break;
    case InstrId::ddiv: output_file << fmt::format("DDIV(S64({}), S64({}), &lo, &hi);\n", a, b); break;
    case InstrId::ddivu: output_file << fmt::format("DDIVU(U64({}), U64({}), &lo, &hi);\n", a, b); break;
    case InstrId::mult:
        output_file << fmt::format(
            "result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::multu:
        output_file << fmt::format(
            "result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::dmult: output_file << fmt::format("DMULT(S64({}), S64({}), &lo, &hi);\n", a, b); break;
    case InstrId::dmultu: output_file << fmt::format("DMULTU(U64({}), U64({}), &lo, &hi);\n", a, b); break;
    default: break;
    }
}

void CGenerator::emit_syscall(std::uint32_t instr_vram) const {
    output_file << fmt::format("tolvak_syscall_handler(rdram, ctx, 0x{:08X});\n", instr_vram);
}

void CGenerator::emit_do_break(std::uint32_t instr_vram) const {
    output_file << fmt::format("do_break({});\n", instr_vram);
}

void CGenerator::emit_pause_self() const { output_file << "pause_self(rdram);\n"; }

void CGenerator::emit_trigger_event(std::uint32_t event_index) const {
    output_file << fmt::format("tolvak_trigger_event(rdram, ctx, base_event_index + {});\n", event_index);
}

void CGenerator::emit_comment(const std::string& comment) const { output_file << fmt::format("// {}\n", comment); }

bool vavureile_function(const Context& context, std::size_t function_index, std::ostream& output_file,
                        std::span<std::vector<std::uint32_t>> static_funcs_out, bool tag_reference_relocs) {
    const CGenerator generator(output_file);
    return vavureile_function_custom(generator, context, function_index, output_file, static_funcs_out,
                                     tag_reference_relocs);
}

} // namespace N64Tolvak
