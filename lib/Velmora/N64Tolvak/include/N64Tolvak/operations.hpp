// The operation model: most instructions are an abstract unary, binary,
// branch or store operation on operand kinds, looked up by identifier.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include <N64Tolvak/decoder.hpp>

namespace N64Tolvak {

enum class Operand {
    Rd,
    Rs,
    Rt,
    FdSingle,
    FsSingle,
    FtSingle,
    FdDouble,
    FsDouble,
    FtDouble,
    FdLowWord,
    FsLowWord,
    FtLowWord,
    FdHighWord,
    FsHighWord,
    FtHighWord,
    FdRaw64,
    FsRaw64,
    FtRaw64,
    ImmUnsigned16,
    ImmSigned16,
    ShiftAmount,
    ShiftAmountPlus32,
    FpCondition,
    Hi,
    Lo,
    Zero,
};

enum class UnaryOpType {
    None,
    AsS32,
    AsU32,
    AsS64,
    AsU64,
    LoadUpper,
    Mask31,
    Mask63,
    CastInt32,
    NegateSingle,
    NegateDouble,
    AbsSingle,
    AbsDouble,
    SqrtSingle,
    SqrtDouble,
    CvtSW,
    CvtWS,
    CvtDW,
    CvtWD,
    CvtDS,
    CvtSD,
    CvtDL,
    CvtLD,
    CvtSL,
    CvtLS,
    TruncWS,
    TruncWD,
    TruncLS,
    TruncLD,
    RoundWS,
    RoundWD,
    RoundLS,
    RoundLD,
    CeilWS,
    CeilWD,
    CeilLS,
    CeilLD,
    FloorWS,
    FloorWD,
    FloorLS,
    FloorLD,
};

enum class BinaryOpType {
    Add32,
    Sub32,
    Add64,
    Sub64,
    AddSingle,
    AddDouble,
    SubSingle,
    SubDouble,
    MulSingle,
    MulDouble,
    DivSingle,
    DivDouble,
    And,
    Or,
    Nor,
    Xor,
    Sll32,
    Sll64,
    Srl32,
    Srl64,
    Sra32,
    Sra64,
    Equal,
    NotEqual,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    EqualSingle,
    LessSingle,
    LessEqSingle,
    EqualDouble,
    LessDouble,
    LessEqDouble,
    Ld,
    Lw,
    Lwu,
    Lh,
    Lhu,
    Lb,
    Lbu,
    Ldl,
    Ldr,
    Lwl,
    Lwr,
    True,
    False,
};

enum class StoreOpType {
    Sd,
    Sdl,
    Sdr,
    Sw,
    Swl,
    Swr,
    Sh,
    Sb,
    Sdc1,
    Swc1,
};

struct UnaryOp {
    UnaryOpType operation;
    Operand output;
    Operand input;
    bool check_fr;
    bool check_nan;
};

struct BinaryOperands {
    std::array<UnaryOpType, 2> operand_operations;
    std::array<Operand, 2> operands;
};

struct BinaryOp {
    BinaryOpType type;
    Operand output;
    BinaryOperands operands;
    bool check_fr;
    bool check_nan;
};

struct ConditionalBranchOp {
    BinaryOpType comparison;
    BinaryOperands operands;
    bool link;
    bool likely;
};

struct StoreOp {
    StoreOpType type;
    Operand value_input;
};

struct InstructionContext {
    std::int32_t rd = 0;
    std::int32_t rs = 0;
    std::int32_t rt = 0;
    std::int32_t sa = 0;
    std::int32_t fd = 0;
    std::int32_t fs = 0;
    std::int32_t ft = 0;
    std::int32_t cop1_cs = 0;
    std::uint16_t imm16 = 0;
    bool reloc_tag_as_reference = false;
    std::uint8_t reloc_type = 0;
    std::uint32_t reloc_section_index = 0;
    std::uint32_t reloc_target_section_offset = 0;
};

extern const std::unordered_map<InstrId, UnaryOp> unary_ops;
extern const std::unordered_map<InstrId, BinaryOp> binary_ops;
extern const std::unordered_map<InstrId, ConditionalBranchOp> conditional_branch_ops;
extern const std::unordered_map<InstrId, StoreOp> store_ops;
// The trap instructions as the condition under which they fire (never
// linking, never likely). Only the game's C text translates them.
extern const std::unordered_map<InstrId, ConditionalBranchOp> trap_ops;

// The register number of a floating-point operand kind (fd, fs or ft of the
// instruction), or -1 for any other kind.
int fpr_of_operand(Operand operand, const InstructionContext& ctx);
bool is_float_operand(Operand operand); // single or double
bool is_double_operand(Operand operand);

} // namespace N64Tolvak
