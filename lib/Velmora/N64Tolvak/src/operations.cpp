/*
 * Describes MIPS instructions as data, so that code generation needs no separate case for each
 * arithmetic, load, store, branch or trap instruction. Each table maps an instruction id to a row
 * naming the operation, the operands it reads or writes and, where needed, a transform for each
 * input or a request for floating-point checks. Driver::process_instruction looks the id up in one
 * table after another and hands the row to the generator with the instruction's decoded fields.
 * The maps are filled during static initialisation, so code in another file that runs before main
 * cannot count on them. The operand helpers at the end depend on the order of the Operand enum.
 */
#include <N64Tolvak/operations.hpp>

namespace N64Tolvak {

namespace {
using I = InstrId;
using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;
using S = StoreOpType;

// Inputs that need no conversion use this form, which fills both transform slots with None. The
// four-argument form pairs each transform with the operand after it, but the result stores the two
// transforms first and then the two operands: ops(U::None, O::Rt, U::Mask31, O::Rs) becomes
// {{None, Mask31}, {Rt, Rs}}.
constexpr BinaryOperands ops(O a, O b) { return {{U::None, U::None}, {a, b}}; }
constexpr BinaryOperands ops(U ua, O a, U ub, O b) { return {{ua, ub}, {a, b}}; }

// Both flags default to false, so integer rows leave them out. With fr set, the driver emits a
// register-mode check for the output and the input when they name FPU registers; with nan set, it
// emits a NaN check for the input alone.
constexpr UnaryOp un(U op, O out, O in, bool fr = false, bool nan = false) { return {op, out, in, fr, nan}; }
// The flags work as they do in un, except that there are two inputs to check. The floating-point
// compare rows pass fr alone, so no NaN check is emitted ahead of a compare.
constexpr BinaryOp bin(B type, O out, BinaryOperands operands, bool fr = false, bool nan = false) {
    return {type, out, operands, fr, nan};
}
} // namespace

// Single-input operations, including the plain moves to and from HI, LO and the FPU registers,
// which use U::None. mfc1 needs a cast because MIPS sign-extends the 32-bit word into the 64-bit
// general register: 0x80000000 arrives as 0xFFFFFFFF80000000. The conversions from integers, such
// as cvt_s_w and cvt_d_l, ask for the register check but not the NaN check, since an integer
// source cannot hold a NaN.
const std::unordered_map<InstrId, UnaryOp> unary_ops = {
    {I::lui, un(U::LoadUpper, O::Rt, O::ImmUnsigned16)},
    {I::mthi, un(U::None, O::Hi, O::Rs)},
    {I::mtlo, un(U::None, O::Lo, O::Rs)},
    {I::mfhi, un(U::None, O::Rd, O::Hi)},
    {I::mflo, un(U::None, O::Rd, O::Lo)},
    {I::mtc1, un(U::None, O::FsLowWord, O::Rt)},
    {I::mfc1, un(U::CastInt32, O::Rt, O::FsLowWord)},
    {I::dmtc1, un(U::None, O::FsRaw64, O::Rt)},
    {I::dmfc1, un(U::None, O::Rt, O::FsRaw64)},
    {I::mov_s, un(U::None, O::FdSingle, O::FsSingle, true, false)},
    {I::mov_d, un(U::None, O::FdDouble, O::FsDouble, true, false)},
    {I::neg_s, un(U::NegateSingle, O::FdSingle, O::FsSingle, true, true)},
    {I::neg_d, un(U::NegateDouble, O::FdDouble, O::FsDouble, true, true)},
    {I::abs_s, un(U::AbsSingle, O::FdSingle, O::FsSingle, true, true)},
    {I::abs_d, un(U::AbsDouble, O::FdDouble, O::FsDouble, true, true)},
    {I::sqrt_s, un(U::SqrtSingle, O::FdSingle, O::FsSingle, true, true)},
    {I::sqrt_d, un(U::SqrtDouble, O::FdDouble, O::FsDouble, true, true)},
    {I::cvt_s_w, un(U::CvtSW, O::FdSingle, O::FsLowWord, true, false)},
    {I::cvt_w_s, un(U::CvtWS, O::FdLowWord, O::FsSingle, true, false)},
    {I::cvt_d_w, un(U::CvtDW, O::FdDouble, O::FsLowWord, true, false)},
    {I::cvt_w_d, un(U::CvtWD, O::FdLowWord, O::FsDouble, true, false)},
    {I::cvt_d_s, un(U::CvtDS, O::FdDouble, O::FsSingle, true, true)},
    {I::cvt_s_d, un(U::CvtSD, O::FdSingle, O::FsDouble, true, true)},
    {I::cvt_d_l, un(U::CvtDL, O::FdDouble, O::FsRaw64, true, false)},
    {I::cvt_l_d, un(U::CvtLD, O::FdRaw64, O::FsDouble, true, true)},
    {I::cvt_s_l, un(U::CvtSL, O::FdSingle, O::FsRaw64, true, false)},
    {I::cvt_l_s, un(U::CvtLS, O::FdRaw64, O::FsSingle, true, true)},
    {I::trunc_w_s, un(U::TruncWS, O::FdLowWord, O::FsSingle, true, false)},
    {I::trunc_w_d, un(U::TruncWD, O::FdLowWord, O::FsDouble, true, false)},
    {I::round_w_s, un(U::RoundWS, O::FdLowWord, O::FsSingle, true, false)},
    {I::round_w_d, un(U::RoundWD, O::FdLowWord, O::FsDouble, true, false)},
    {I::ceil_w_s, un(U::CeilWS, O::FdLowWord, O::FsSingle, true, false)},
    {I::ceil_w_d, un(U::CeilWD, O::FdLowWord, O::FsDouble, true, false)},
    {I::floor_w_s, un(U::FloorWS, O::FdLowWord, O::FsSingle, true, false)},
    {I::floor_w_d, un(U::FloorWD, O::FdLowWord, O::FsDouble, true, false)},
};

// Variable shifts take the value from rt and the count from rs, masked to 5 or 6 bits: a count of
// 33 shifts by 1 in sllv and by 33 in dsllv. negu reads rs like subu, because its encoding has the
// zero register there. sltiu keeps the sign-extended immediate although it compares unsigned, as
// MIPS requires. Loads sit here because base and offset are two inputs. The lw and addiu rows must
// keep the same operands, since the driver looks up a jump table's lw as addiu. Compares write
// FpCondition, which the bc1 branches test.
const std::unordered_map<InstrId, BinaryOp> binary_ops = {
    {I::addu, bin(B::Add32, O::Rd, ops(O::Rs, O::Rt))},
    {I::add, bin(B::Add32, O::Rd, ops(O::Rs, O::Rt))},
    {I::negu, bin(B::Sub32, O::Rd, ops(O::Rs, O::Rt))},
    {I::subu, bin(B::Sub32, O::Rd, ops(O::Rs, O::Rt))},
    {I::sub, bin(B::Sub32, O::Rd, ops(O::Rs, O::Rt))},
    {I::daddu, bin(B::Add64, O::Rd, ops(O::Rs, O::Rt))},
    {I::dadd, bin(B::Add64, O::Rd, ops(O::Rs, O::Rt))},
    {I::dsubu, bin(B::Sub64, O::Rd, ops(O::Rs, O::Rt))},
    {I::dsub, bin(B::Sub64, O::Rd, ops(O::Rs, O::Rt))},
    {I::addi, bin(B::Add32, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::addiu, bin(B::Add32, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::daddi, bin(B::Add64, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::daddiu, bin(B::Add64, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::and_, bin(B::And, O::Rd, ops(O::Rs, O::Rt))},
    {I::or_, bin(B::Or, O::Rd, ops(O::Rs, O::Rt))},
    {I::nor, bin(B::Nor, O::Rd, ops(O::Rs, O::Rt))},
    {I::xor_, bin(B::Xor, O::Rd, ops(O::Rs, O::Rt))},
    {I::andi, bin(B::And, O::Rt, ops(O::Rs, O::ImmUnsigned16))},
    {I::ori, bin(B::Or, O::Rt, ops(O::Rs, O::ImmUnsigned16))},
    {I::xori, bin(B::Xor, O::Rt, ops(O::Rs, O::ImmUnsigned16))},
    {I::sllv, bin(B::Sll32, O::Rd, ops(U::None, O::Rt, U::Mask31, O::Rs))},
    {I::dsllv, bin(B::Sll64, O::Rd, ops(U::None, O::Rt, U::Mask63, O::Rs))},
    {I::srlv, bin(B::Srl32, O::Rd, ops(U::AsU32, O::Rt, U::Mask31, O::Rs))},
    {I::dsrlv, bin(B::Srl64, O::Rd, ops(U::AsU64, O::Rt, U::Mask63, O::Rs))},
    {I::srav, bin(B::Sra32, O::Rd, ops(U::AsS64, O::Rt, U::Mask31, O::Rs))},
    {I::dsrav, bin(B::Sra64, O::Rd, ops(U::AsS64, O::Rt, U::Mask63, O::Rs))},
    {I::sll, bin(B::Sll32, O::Rd, ops(O::Rt, O::ShiftAmount))},
    {I::dsll, bin(B::Sll64, O::Rd, ops(O::Rt, O::ShiftAmount))},
    {I::dsll32, bin(B::Sll64, O::Rd, ops(O::Rt, O::ShiftAmountPlus32))},
    {I::srl, bin(B::Srl32, O::Rd, ops(U::AsU32, O::Rt, U::None, O::ShiftAmount))},
    {I::dsrl, bin(B::Srl64, O::Rd, ops(U::AsU64, O::Rt, U::None, O::ShiftAmount))},
    {I::dsrl32, bin(B::Srl64, O::Rd, ops(U::AsU64, O::Rt, U::None, O::ShiftAmountPlus32))},
    {I::sra, bin(B::Sra32, O::Rd, ops(U::AsS64, O::Rt, U::None, O::ShiftAmount))},
    {I::dsra, bin(B::Sra64, O::Rd, ops(U::AsS64, O::Rt, U::None, O::ShiftAmount))},
    {I::dsra32, bin(B::Sra64, O::Rd, ops(U::AsS64, O::Rt, U::None, O::ShiftAmountPlus32))},
    {I::slt, bin(B::Less, O::Rd, ops(U::AsS64, O::Rs, U::AsS64, O::Rt))},
    {I::sltu, bin(B::Less, O::Rd, ops(U::AsU64, O::Rs, U::AsU64, O::Rt))},
    {I::slti, bin(B::Less, O::Rt, ops(U::AsS64, O::Rs, U::None, O::ImmSigned16))},
    {I::sltiu, bin(B::Less, O::Rt, ops(U::AsU64, O::Rs, U::None, O::ImmSigned16))},
    {I::add_s, bin(B::AddSingle, O::FdSingle, ops(O::FsSingle, O::FtSingle), true, true)},
    {I::add_d, bin(B::AddDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::sub_s, bin(B::SubSingle, O::FdSingle, ops(O::FsSingle, O::FtSingle), true, true)},
    {I::sub_d, bin(B::SubDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::mul_s, bin(B::MulSingle, O::FdSingle, ops(O::FsSingle, O::FtSingle), true, true)},
    {I::mul_d, bin(B::MulDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::div_s, bin(B::DivSingle, O::FdSingle, ops(O::FsSingle, O::FtSingle), true, true)},
    {I::div_d, bin(B::DivDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), true, true)},
    {I::c_f_s, bin(B::False, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_sf_s, bin(B::False, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_un_s, bin(B::False, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ngle_s, bin(B::False, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_eq_s, bin(B::EqualSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_seq_s, bin(B::EqualSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ueq_s, bin(B::EqualSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ngl_s, bin(B::EqualSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_olt_s, bin(B::LessSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_lt_s, bin(B::LessSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ult_s, bin(B::LessSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_nge_s, bin(B::LessSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ole_s, bin(B::LessEqSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_le_s, bin(B::LessEqSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ule_s, bin(B::LessEqSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_ngt_s, bin(B::LessEqSingle, O::FpCondition, ops(O::FsSingle, O::FtSingle), true)},
    {I::c_f_d, bin(B::False, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_df_d, bin(B::False, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_un_d, bin(B::False, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ngle_d, bin(B::False, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_eq_d, bin(B::EqualDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_deq_d, bin(B::EqualDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ueq_d, bin(B::EqualDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ngl_d, bin(B::EqualDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_olt_d, bin(B::LessDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_lt_d, bin(B::LessDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ult_d, bin(B::LessDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_nge_d, bin(B::LessDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ole_d, bin(B::LessEqDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_le_d, bin(B::LessEqDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ule_d, bin(B::LessEqDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::c_ngt_d, bin(B::LessEqDouble, O::FpCondition, ops(O::FsDouble, O::FtDouble), true)},
    {I::ld, bin(B::Ld, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lw, bin(B::Lw, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lwu, bin(B::Lwu, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lh, bin(B::Lh, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lhu, bin(B::Lhu, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lb, bin(B::Lb, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lbu, bin(B::Lbu, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::ldl, bin(B::Ldl, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::ldr, bin(B::Ldr, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lwl, bin(B::Lwl, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lwr, bin(B::Lwr, O::Rt, ops(O::Rs, O::ImmSigned16))},
    {I::lwc1, bin(B::Lw, O::FtLowWord, ops(O::Rs, O::ImmSigned16))},
    {I::ldc1, bin(B::Ld, O::FtRaw64, ops(O::Rs, O::ImmSigned16), true)},
};

// The two flags at the end of a row are link and likely, in that order: bgezal is true, false and
// beql is false, true. Comparisons with zero read rs as signed 64-bit, because an unsigned value
// would pass every bgez and fail every bltz. Equality does not depend on the sign, so beq and bne
// leave their inputs as they are. bc1f and bc1t compare the stored floating-point condition with
// zero, so bc1f is taken when the condition is zero.
const std::unordered_map<InstrId, ConditionalBranchOp> conditional_branch_ops = {
    {I::beq, {B::Equal, ops(O::Rs, O::Rt), false, false}},
    {I::beql, {B::Equal, ops(O::Rs, O::Rt), false, true}},
    {I::bne, {B::NotEqual, ops(O::Rs, O::Rt), false, false}},
    {I::bnel, {B::NotEqual, ops(O::Rs, O::Rt), false, true}},
    {I::bgez, {B::GreaterEq, ops(U::AsS64, O::Rs, U::None, O::Zero), false, false}},
    {I::bgezl, {B::GreaterEq, ops(U::AsS64, O::Rs, U::None, O::Zero), false, true}},
    {I::bgtz, {B::Greater, ops(U::AsS64, O::Rs, U::None, O::Zero), false, false}},
    {I::bgtzl, {B::Greater, ops(U::AsS64, O::Rs, U::None, O::Zero), false, true}},
    {I::blez, {B::LessEq, ops(U::AsS64, O::Rs, U::None, O::Zero), false, false}},
    {I::blezl, {B::LessEq, ops(U::AsS64, O::Rs, U::None, O::Zero), false, true}},
    {I::bltz, {B::Less, ops(U::AsS64, O::Rs, U::None, O::Zero), false, false}},
    {I::bltzl, {B::Less, ops(U::AsS64, O::Rs, U::None, O::Zero), false, true}},
    {I::bgezal, {B::GreaterEq, ops(U::AsS64, O::Rs, U::None, O::Zero), true, false}},
    {I::bgezall, {B::GreaterEq, ops(U::AsS64, O::Rs, U::None, O::Zero), true, true}},
    {I::bltzal, {B::Less, ops(U::AsS64, O::Rs, U::None, O::Zero), true, false}},
    {I::bltzall, {B::Less, ops(U::AsS64, O::Rs, U::None, O::Zero), true, true}},
    {I::bc1f, {B::Equal, ops(O::FpCondition, O::Zero), false, false}},
    {I::bc1fl, {B::Equal, ops(O::FpCondition, O::Zero), false, true}},
    {I::bc1t, {B::NotEqual, ops(O::FpCondition, O::Zero), false, false}},
    {I::bc1tl, {B::NotEqual, ops(O::FpCondition, O::Zero), false, true}},
};

// A row names just the value to store, since every MIPS store forms its address from rs plus the
// signed 16-bit immediate, and both fields travel in the InstructionContext. The rows carry no
// register-check flag either, so the driver tests for Sdc1 by type and emits that check itself. A
// new store of a whole 64-bit FPU register would need the same treatment there.
const std::unordered_map<InstrId, StoreOp> store_ops = {
    {I::sd, {S::Sd, O::Rt}},          {I::sdl, {S::Sdl, O::Rt}},
    {I::sdr, {S::Sdr, O::Rt}},        {I::sw, {S::Sw, O::Rt}},
    {I::swl, {S::Swl, O::Rt}},        {I::swr, {S::Swr, O::Rt}},
    {I::sh, {S::Sh, O::Rt}},          {I::sb, {S::Sb, O::Rt}},
    {I::sdc1, {S::Sdc1, O::FtRaw64}}, {I::swc1, {S::Swc1, O::FtLowWord}},
};

// Traps reuse the branch row because the driver wraps them in the same condition text, with a
// break as the body. They have no target or return address, so link and likely stay false. The
// table is consulted when DriverExtras asks for traps to be translated; otherwise these ids are
// reported as unhandled. tgeiu and tltiu sign-extend the immediate first and then read it as
// unsigned, so an immediate of -1 compares as the largest 64-bit value.
const std::unordered_map<InstrId, ConditionalBranchOp> trap_ops = {
    {I::teq, {B::Equal, ops(O::Rs, O::Rt), false, false}},
    {I::tne, {B::NotEqual, ops(O::Rs, O::Rt), false, false}},
    {I::tge, {B::GreaterEq, ops(U::AsS64, O::Rs, U::AsS64, O::Rt), false, false}},
    {I::tgeu, {B::GreaterEq, ops(U::AsU64, O::Rs, U::AsU64, O::Rt), false, false}},
    {I::tlt, {B::Less, ops(U::AsS64, O::Rs, U::AsS64, O::Rt), false, false}},
    {I::tltu, {B::Less, ops(U::AsU64, O::Rs, U::AsU64, O::Rt), false, false}},
    {I::teqi, {B::Equal, ops(U::AsS64, O::Rs, U::None, O::ImmSigned16), false, false}},
    {I::tnei, {B::NotEqual, ops(U::AsS64, O::Rs, U::None, O::ImmSigned16), false, false}},
    {I::tgei, {B::GreaterEq, ops(U::AsS64, O::Rs, U::None, O::ImmSigned16), false, false}},
    {I::tgeiu, {B::GreaterEq, ops(U::AsU64, O::Rs, U::AsU64, O::ImmSigned16), false, false}},
    {I::tlti, {B::Less, ops(U::AsS64, O::Rs, U::None, O::ImmSigned16), false, false}},
    {I::tltiu, {B::Less, ops(U::AsU64, O::Rs, U::AsU64, O::ImmSigned16), false, false}},
};

// Gives the number of the FPU register an operand refers to, taken from the matching instruction
// field, or -1 when the operand is a general register, an immediate or anything else outside the
// FPU range. The driver's check_fr relies on -1 to skip such operands, for example the base
// register of ldc1.
int fpr_of_operand(Operand operand, const InstructionContext& ctx) {
    const int value = static_cast<int>(operand);
    // The enum must keep its FPU operands in one unbroken run from FdSingle to FtRaw64. An
    // unrelated operand inserted in that run would be taken for a register.
    if (value < static_cast<int>(O::FdSingle) || value > static_cast<int>(O::FtRaw64)) {
        return -1;
    }
    // Within the run the operands repeat as fd, fs, ft for each format, so the remainder picks the
    // field whatever the format is. An operand 4 places after FdSingle gives 4 % 3 = 1, hence fs;
    // one 8 places after gives 2, hence ft.
    switch ((value - static_cast<int>(O::FdSingle)) % 3) {
    case 0: return ctx.fd;
    case 1: return ctx.fs;
    default: return ctx.ft;
    }
}

// This too is a range test on the enum order. The driver's check_nan uses it to leave out operands
// that hold no floating-point value, so moving FtDouble would change which inputs get a NaN check.
bool is_float_operand(Operand operand) { return operand >= O::FdSingle && operand <= O::FtDouble; }

// check_nan passes this result on to tell the generator whether to test the register as a double
// or as a single.
bool is_double_operand(Operand operand) { return operand >= O::FdDouble && operand <= O::FtDouble; }

} // namespace N64Tolvak
