/*
 * Decodes 32-bit MIPS words and prints them as assembly text, driven by a table of forms expanded
 * from an include list. The constructor finds the row that matches a word and keeps its id; the
 * flag queries and the disassembler go back to the row through that id. Operand text comes from
 * walking the row's operand string character by character. The lookup index over the table is
 * shared, built on first use and read-only afterwards.
 */
#include <N64Tolvak/decoder.hpp>

#include <array>
#include <vector>

#include <fmt/format.h>

namespace N64Tolvak {
namespace {

enum Flag : std::uint8_t {
    NONE = 0,
    WRD = 1 << 0,
    WRT = 1 << 1,
    BR = 1 << 2,
    JMP = 1 << 3,
    LIK = 1 << 4,
    LNK = 1 << 5,
};

// A word is an instance of a form when its bits under mask equal match. In operands, certain
// letters stand for fields of the word and other characters are printed as they are.
struct Form {
    InstrId id;
    std::string_view name;
    std::uint32_t match;
    std::uint32_t mask;
    std::string_view operands;
    std::uint8_t flags;
};

constexpr Form forms[] = {
#define N64TOLVAK_INSTRUCTION(id_, name_, match_, mask_, operands_, flags_)                                            \
    {InstrId::id_, name_, match_, mask_, operands_, static_cast<std::uint8_t>(flags_)},
#include <N64Tolvak/instruction_list.inc>
#undef N64TOLVAK_INSTRUCTION
};

constexpr std::size_t id_count = static_cast<std::size_t>(InstrId::count);

// Forms grouped by primary opcode, in table order, so a word is matched
// against the few rows that can apply to it.
struct FormIndex {
    std::array<std::vector<const Form*>, 64> by_opcode;
    std::array<const Form*, id_count> by_id{};

    FormIndex() {
        for (const Form& form : forms) {
            // Grouping looks only at the top six bits of match, so a row's mask must cover them;
            // otherwise words with another opcode would never reach it.
            by_opcode[form.match >> 26].push_back(&form);
            // An id with several rows keeps the last one; an id with none stays null.
            by_id[static_cast<std::size_t>(form.id)] = &form;
        }
    }
};

const FormIndex& form_index() {
    static const FormIndex index;
    return index;
}

// The index is unchecked, so id must be below InstrId::count. The result is null for an id without
// a row.
const Form* form_of(InstrId id) { return form_index().by_id[static_cast<std::size_t>(id)]; }

constexpr std::array<std::string_view, 32> gpr_names = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

} // namespace

std::string_view gpr_name(int reg) { return gpr_names[static_cast<std::size_t>(reg) & 31]; }

std::string_view instr_name(InstrId id) {
    const Form* form = id < InstrId::count ? form_of(id) : nullptr;
    return form != nullptr ? form->name : std::string_view("invalid");
}

Instruction::Instruction(std::uint32_t word, std::uint32_t vram) : word_(word), vram_(vram) {
    // The first matching row wins, so a narrow form has to stand in the table before a broader one
    // that also covers it. With no match, id_ keeps its initial value.
    for (const Form* form : form_index().by_opcode[word >> 26]) {
        if ((word & form->mask) == form->match) {
            id_ = form->id;
            return;
        }
    }
}

namespace {
bool has_flag(InstrId id, std::uint8_t flag) {
    const Form* form = form_of(id);
    return form != nullptr && (form->flags & flag) != 0;
}
} // namespace

bool Instruction::is_branch() const { return has_flag(id_, BR); }
bool Instruction::is_jump_with_address() const { return has_flag(id_, JMP); }
bool Instruction::is_likely() const { return has_flag(id_, LIK); }
bool Instruction::does_link() const { return has_flag(id_, LNK); }
bool Instruction::modifies_rd() const { return has_flag(id_, WRD); }
bool Instruction::modifies_rt() const { return has_flag(id_, WRT); }

std::uint32_t Instruction::target() const {
    if (is_jump_with_address()) {
        // The 26-bit field counts words within the 256 MB region of the delay slot: 0x0C000800 at
        // 0x80001000 gives 0x80002000.
        return ((vram_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2);
    }
    // The offset counts words from the delay slot, so an immediate of -1 targets the branch
    // itself. Shifting as unsigned lets negative offsets wrap modulo 2^32.
    return vram_ + 4 + (static_cast<std::uint32_t>(signed_immediate()) << 2);
}

std::string Instruction::disassemble(std::string_view target_text) const {
    std::string out;
    disassemble(out, target_text);
    return out;
}

// Reuses the caller's string and clears it first, so target_text must not view into out. A
// non-empty target_text replaces the numeric address of a branch or jump.
void Instruction::disassemble(std::string& out, std::string_view target_text) const {
    out.clear();
    const Form* form = form_of(id_);
    if (form == nullptr) {
        fmt::format_to(std::back_inserter(out), ".word\t0x{:x}", word_);
        return;
    }
    std::string_view mnemonic = form->name;
    std::string_view operands = form->operands;
    // The disassembler shows these forms under names of their own.
    switch (id_) {
    case InstrId::nop:
        mnemonic = "sll";
        operands = "d,t,<";
        break;
    case InstrId::b:
        mnemonic = "beq";
        operands = "s,t,p";
        break;
    case InstrId::sub:
        // Subtracting from register zero is a negation, so the first source is dropped; with any
        // other rs the table's own text stands.
        if (rs() == 0) {
            mnemonic = "neg";
            operands = "d,t";
        }
        break;
    case InstrId::dsub:
        if (rs() == 0) {
            mnemonic = "dneg";
            operands = "d,t";
        }
        break;
    case InstrId::dsubu:
        if (rs() == 0) {
            mnemonic = "dnegu";
            operands = "d,t";
        }
        break;
    case InstrId::c_df_d: mnemonic = "c.sf.d"; break;
    case InstrId::c_deq_d: mnemonic = "c.seq.d"; break;
    default: break;
    }
    out.append(mnemonic);
    const std::size_t operand_start = out.size() + 1;
    out.push_back('\t');
    auto it = std::back_inserter(out);
    for (char c : operands) {
        switch (c) {
        case 'd': out.append(gpr_name(rd())); break;
        case 's': out.append(gpr_name(rs())); break;
        case 't': out.append(gpr_name(rt())); break;
        case 'Z': out.append("zero"); break;
        case 'D': fmt::format_to(it, "$f{}", fd()); break;
        case 'S': fmt::format_to(it, "$f{}", fs()); break;
        case 'T':
        case 'E': fmt::format_to(it, "$f{}", ft()); break;
        case '<': fmt::format_to(it, "0x{:x}", sa()); break;
        case 'j': fmt::format_to(it, "{}", signed_immediate()); break;
        case 'i': fmt::format_to(it, "0x{:x}", immediate()); break;
        case 'o': fmt::format_to(it, "{}({})", signed_immediate(), gpr_name(rs())); break;
        case 'p':
        case 'a':
            if (target_text.empty()) {
                fmt::format_to(it, "0x{:x}", target());
            } else {
                out.append(target_text);
            }
            break;
        case 'R':
            // ra is the implied link register, so it is left out and just the source register is
            // printed.
            if (rd() != abi::ra) {
                fmt::format_to(it, "{},", gpr_name(rd()));
            }
            out.append(gpr_name(rs()));
            break;
        // Two ten-bit codes; a nonzero second one prints both, even if the first is zero.
        // 0x0007000D holds 7 and 0 and prints 0x7.
        case 'B': {
            const std::uint32_t code1 = (word_ >> 16) & 0x3FF;
            const std::uint32_t code2 = (word_ >> 6) & 0x3FF;
            if (code2 != 0) {
                fmt::format_to(it, "0x{:x},0x{:x}", code1, code2);
            } else if (code1 != 0) {
                fmt::format_to(it, "0x{:x}", code1);
            }
            break;
        }
        case 'C': {
            const std::uint32_t code = (word_ >> 6) & 0xFFFFF;
            if (code != 0) {
                fmt::format_to(it, "0x{:x}", code);
            }
            break;
        }
        // Brings its own comma, so a zero code leaves no trailing separator.
        case 'q': {
            const std::uint32_t code = (word_ >> 6) & 0x3FF;
            if (code != 0) {
                fmt::format_to(it, ",0x{:x}", code);
            }
            break;
        }
        case 'G': fmt::format_to(it, "${}", cop0_reg()); break;
        case 'g':
            if (cop1_cs() == abi::fpu_fcsr) {
                out.append("c1_fcsr");
            } else if (cop1_cs() == abi::fpu_fir) {
                out.append("c1_fir");
            } else {
                fmt::format_to(it, "${}", cop1_cs());
            }
            break;
        case 'k': fmt::format_to(it, "0x{:x}", rt()); break;
        default: out.push_back(c); break;
        }
    }
    if (out.size() == operand_start) {
        out.pop_back(); // no operands: no tab either
    }
}

} // namespace N64Tolvak
