// The vavureiler's MIPS decoder: VR4300 instruction words to identifiers,
// fields and disassembly text (in the form of the binutils disassembler with
// aliases off, so that the text can be checked against it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace N64Tolvak {

enum class InstrId : std::uint16_t {
    invalid,
#define N64TOLVAK_INSTRUCTION(id, name, match, mask, operands, flags) id,
#include <N64Tolvak/instruction_list.inc>
#undef N64TOLVAK_INSTRUCTION
    count
};

// The mnemonic of an identifier ("addiu", "c.ole.s"; "invalid" for words
// outside the instruction set).
std::string_view instr_name(InstrId id);

class Instruction {
public:
    Instruction() = default;
    // Decodes a word given in MIPS (big-endian) order as a host value, placed
    // at the guest address vram.
    Instruction(std::uint32_t word, std::uint32_t vram);

    InstrId id() const { return id_; }
    std::uint32_t word() const { return word_; }
    std::uint32_t vram() const { return vram_; }
    bool is_valid() const { return id_ != InstrId::invalid; }
    std::string_view name() const { return instr_name(id_); }

    int rs() const { return static_cast<int>((word_ >> 21) & 31); }
    int rt() const { return static_cast<int>((word_ >> 16) & 31); }
    int rd() const { return static_cast<int>((word_ >> 11) & 31); }
    int sa() const { return static_cast<int>((word_ >> 6) & 31); }
    int fs() const { return rd(); }
    int ft() const { return rt(); }
    int fd() const { return sa(); }
    int cop1_cs() const { return rd(); }
    int cop0_reg() const { return rd(); }
    std::uint16_t immediate() const { return static_cast<std::uint16_t>(word_ & 0xFFFF); }
    std::int32_t signed_immediate() const { return static_cast<std::int16_t>(word_ & 0xFFFF); }

    // Conditional branches (b and the branch-and-link forms included).
    bool is_branch() const;
    // j and jal.
    bool is_jump_with_address() const;
    bool is_likely() const;
    bool does_link() const;
    bool modifies_rd() const;
    bool modifies_rt() const;
    // The destination of a branch or of j/jal.
    std::uint32_t target() const;

    // Disassembly "mnemonic\toperands". target_text, when not empty,
    // replaces the rendered branch or jump target.
    std::string disassemble(std::string_view target_text = {}) const;
    void disassemble(std::string& out, std::string_view target_text = {}) const;

private:
    std::uint32_t word_ = 0;
    std::uint32_t vram_ = 0;
    InstrId id_ = InstrId::invalid;
};

// The general register names of the o32 ABI ("zero", "at", ... "ra").
std::string_view gpr_name(int reg);

// Register numbers with a role in the o32 ABI and the coprocessor registers
// the translation handles.
namespace abi {
inline constexpr int zero = 0;
inline constexpr int v0 = 2;
inline constexpr int a0 = 4;
inline constexpr int gp = 28;
inline constexpr int sp = 29;
inline constexpr int ra = 31;
inline constexpr int cop0_status = 12;
inline constexpr int fpu_fir = 0;
inline constexpr int fpu_fcsr = 31;
} // namespace abi

} // namespace N64Tolvak
