// The live back end's data operations: operands, arithmetic, loads and
// stores, multiply and divide, the coprocessor moves and the calls into
// runtime services.
//
// Every generated function keeps the same host registers:
//   r12  rdram (guest memory base)      rbx  the register context
//   r13  the floating-point condition   r14  hi      r15  lo
// (all callee-saved). Each operation reads its operands from the context,
// computes in scratch registers and writes its result back; only hi, lo and
// the condition live in host registers.
//
// Guest memory: the host address of a guest address is rdram plus its low
// 32 bits less 0x80000000, computed in 32 bits, so KSEG0 indexes RDRAM and
// any other address lands in the closed part of the guest reservation.
// Half-words are at the address XOR 2, bytes at XOR 3; a doubleword is one
// host doubleword with its halves exchanged.
#include <cstddef>

#include <N64Tolvak/conversions.hpp>

#include "live_emitter.hpp"

namespace N64Tolvak {

using namespace asmjit;
using x86::Gp;
using x86::Mem;

namespace {

using B = BinaryOpType;
using U = UnaryOpType;
using O = Operand;

// Floating-point registers are eight bytes apart in the context, like the general ones, so
// register 2 is 16 bytes after f0.
constexpr std::int32_t fpr_offset(int reg) { return static_cast<std::int32_t>(offsetof(tolvak_context, f0)) + reg * 8; }
constexpr std::int32_t f_odd_offset = static_cast<std::int32_t>(offsetof(tolvak_context, f_odd));
// Guest address less this is the host offset from rdram (in 32 bits).
constexpr std::uint32_t guest_base = 0x80000000u;

bool is_gpr(O o) { return o == O::Rd || o == O::Rs || o == O::Rt; }
bool is_high_word(O o) { return o == O::FdHighWord || o == O::FsHighWord || o == O::FtHighWord; }
bool is_single(O o) { return o == O::FdSingle || o == O::FsSingle || o == O::FtSingle; }
bool is_immediate(O o) {
    return o == O::ImmUnsigned16 || o == O::ImmSigned16 || o == O::ShiftAmount || o == O::ShiftAmountPlus32;
}

// Returns -1 for an operand that is no general register, so the callers ask is_gpr first.
int gpr_number(O o, const InstructionContext& ctx) {
    switch (o) {
    case O::Rd: return ctx.rd;
    case O::Rs: return ctx.rs;
    case O::Rt: return ctx.rt;
    default: return -1;
    }
}

// Whatever is not an Fd or Fs view is taken as Ft, even an operand with no floating-point
// register. Callers must have sorted those out before.
int fpr_number(O o, const InstructionContext& ctx) {
    switch (o) {
    case O::FdSingle:
    case O::FdDouble:
    case O::FdLowWord:
    case O::FdHighWord:
    case O::FdRaw64: return ctx.fd;
    case O::FsSingle:
    case O::FsDouble:
    case O::FsLowWord:
    case O::FsHighWord:
    case O::FsRaw64: return ctx.fs;
    default: return ctx.ft;
    }
}

// Depends on the order of the enumeration: the loads must stay together, from Ld to Lwr.
bool is_load(B type) { return type >= B::Ld && type <= B::Lwr; }

} // namespace

// Where an operand lives for one operation.
struct Place {
    // Kind tells which of the fields below counts. A default Place is the immediate 0, and that is
    // how guest register 0 and the Zero operand are represented.
    enum class Kind {
        Memory,
        Register,
        Immediate
    } kind = Kind::Immediate;
    Mem mem;
    Gp reg;
    std::int64_t imm = 0;
};

// Emits the code for one guest operation. It holds only references, so a new one can be made for
// each call, and what must last goes into the emitter. The scratch registers are rax, rcx, rdx,
// rsi, rdi, r8 to r10 and xmm0, and none of them carries a value from one guest operation to the
// next.
class LiveOps {
public:
    explicit LiveOps(LiveEmitter& e) : e_(e), a_(e.a) {}

    // These must agree with the registers that emit_function_start fills and that the epilogue
    // restores.
    static Gp rdram() { return x86::r12; }
    static Gp ctx() { return x86::rbx; }
    static Gp cond() { return x86::r13; }
    static Gp hi() { return x86::r14; }
    static Gp lo() { return x86::r15; }

    // An operand's place; an odd low word is reached through the context's
    // f_odd pointer, loaded into odd_scratch here.
    Place place(O operand, const InstructionContext& ic, const Gp& odd_scratch) {
        Place p;
        if (is_gpr(operand)) {
            const int reg = gpr_number(operand, ic);
            if (reg == 0) {
                return p; // the immediate 0
            }
            p.kind = Place::Kind::Memory;
            p.mem = x86::ptr(ctx(), gpr_offset(reg));
            return p;
        }
        switch (operand) {
        case O::FdLowWord:
        case O::FsLowWord:
        case O::FtLowWord: {
            const int reg = fpr_number(operand, ic);
            p.kind = Place::Kind::Memory;
            // An even register's low word is at the start of its own field. An odd one lies at
            // (reg - 1) * 8 from the f_odd pointer, so register 5 is at byte 32. The scratch
            // register must keep that pointer until the place is used; a host call in between may
            // destroy it.
            if (reg % 2 == 0) {
                p.mem = x86::ptr(ctx(), fpr_offset(reg));
            } else {
                a_.mov(odd_scratch, x86::ptr(ctx(), f_odd_offset));
                p.mem = x86::ptr(odd_scratch, (reg - 1) * 8);
            }
            return p;
        }
        case O::ImmUnsigned16: p.imm = ic.imm16; return p;
        // Sign-extended to 64 bits: 0xFFFC becomes -4, where ImmUnsigned16 would give 65532.
        case O::ImmSigned16: p.imm = static_cast<std::int16_t>(ic.imm16); return p;
        case O::ShiftAmount: p.imm = ic.sa; return p;
        // The doubleword shifts by 32 or more carry the count less 32, so a field of 4 means 36.
        case O::ShiftAmountPlus32: p.imm = ic.sa + 32; return p;
        case O::FpCondition:
            p.kind = Place::Kind::Register;
            p.reg = cond();
            return p;
        case O::Hi:
            p.kind = Place::Kind::Register;
            p.reg = hi();
            return p;
        case O::Lo:
            p.kind = Place::Kind::Register;
            p.reg = lo();
            return p;
        case O::Zero: return p;
        default: // the floating-point views of a register's field
            p.kind = Place::Kind::Memory;
            p.mem = x86::ptr(ctx(), fpr_offset(fpr_number(operand, ic)));
            return p;
        }
    }

    // dst (of its own width) = the operand's value.
    void load(const Gp& dst, const Place& p) {
        switch (p.kind) {
        // The width of dst sets the size of the access. A 4-byte load also clears the upper half
        // of the host register, as 32-bit writes do on x86-64.
        case Place::Kind::Memory: a_.mov(dst, sized(p.mem, dst.size())); break;
        case Place::Kind::Register: a_.mov(dst, dst.size() == 8 ? Gp(p.reg.r64()) : Gp(p.reg.r32())); break;
        case Place::Kind::Immediate: set(dst, p.imm); break;
        }
    }

    // The operand (of dst's width) = src.
    void store(const Place& p, const Gp& src) {
        // Only memory and host registers are written. A store to an immediate place emits nothing.
        if (p.kind == Place::Kind::Memory) {
            a_.mov(sized(p.mem, src.size()), src);
        } else if (p.kind == Place::Kind::Register) {
            // hi, lo and the condition hold whole doublewords.
            if (src.size() == 8) {
                a_.mov(p.reg.r64(), src);
            } else {
                a_.movsxd(p.reg.r64(), src);
            }
        }
    }

    // A second operand as an x86 operand of the given width.
    Operand_ source(const Place& p, std::uint32_t size) {
        // Memory operands go straight into the instruction, which saves a load. Immediates here
        // come from 16-bit fields or shift counts, so they fit the sign-extended 32-bit immediate
        // of the x86 instructions.
        switch (p.kind) {
        case Place::Kind::Memory: return sized(p.mem, size);
        case Place::Kind::Register: return size == 8 ? Operand_(p.reg.r64()) : Operand_(p.reg.r32());
        case Place::Kind::Immediate: break;
        }
        return Imm(p.imm);
    }

    // Picks a short encoding: xor for 0, a 32-bit move where zero extension gives the right value,
    // and the 64-bit form otherwise, as for -4 in a 64-bit register. The xor changes the flags, so
    // this cannot stand between a compare and its use.
    void set(const Gp& dst, std::int64_t value) {
        if (value == 0) {
            a_.xor_(dst.r32(), dst.r32());
        } else if (dst.size() == 4 || (value >= 0 && value <= 0xFFFFFFFFll)) {
            a_.mov(dst.r32(), Imm(static_cast<std::uint32_t>(value)));
        } else {
            a_.mov(dst, Imm(value));
        }
    }

    // Works on a copy, so the same Place can be read at different widths.
    static Mem sized(Mem mem, std::uint32_t size) {
        mem.setSize(size);
        return mem;
    }

    // A call to a host function by its absolute address.
    void call(const void* function) {
        a_.mov(x86::rax, Imm(reinterpret_cast<std::uintptr_t>(function)));
        a_.call(x86::rax);
    }
    void pass_rdram_and_context() {
        a_.mov(x86::rdi, rdram());
        a_.mov(x86::rsi, ctx());
    }

    // dst32 = the relocated address of the instruction (its section's
    // current address plus the target offset); false when the image has no
    // table for it.
    bool relocated_address(const Gp& dst, const InstructionContext& ic) {
        // The tag on the relocation chooses between the reference sections' table and the image's
        // own.
        const std::int32_t* table =
            ic.reloc_tag_as_reference ? e_.inputs.reference_section_addresses : e_.inputs.local_section_addresses;
        if (table == nullptr) {
            return false;
        }
        a_.mov(dst.r64(), Imm(reinterpret_cast<std::uintptr_t>(table + ic.reloc_section_index)));
        // The section's address is read when the code runs, not when it is generated, so a later
        // change in the table takes effect without new code.
        a_.mov(dst.r32(), x86::dword_ptr(dst.r64()));
        if (ic.reloc_target_section_offset != 0) {
            a_.add(dst.r32(), Imm(static_cast<std::int32_t>(ic.reloc_target_section_offset)));
        }
        return true;
    }

    // eax = the host offset of base + offset (32-bit arithmetic).
    void address(const Place& base, const Place& offset, bool relocated, const InstructionContext& ic) {
        // With a relocation the immediate is ignored: the low half of the relocated address takes
        // its place, and ecx is used as well as eax.
        if (relocated) {
            if (!relocated_address(x86::ecx, ic)) {
                e_.errored = true;
                return;
            }
            // Only the low 16 bits count, sign-extended, to pair with LoadUpper. For 0x80128004
            // the upper instruction gives 0x80130000, and this adds -0x7FFC to reach 0x80128004
            // again.
            a_.movsx(x86::ecx, x86::cx);
            load(x86::eax, base);
            a_.lea(x86::eax, x86::ptr(x86::rax, x86::rcx, 0, static_cast<std::int32_t>(0u - guest_base)));
            return;
        }
        // Folds the offset and the removal of guest_base into one constant. Offset 0x10 gives
        // 0x80000010; added to a base of 0x80001000 it wraps to 0x1010, the distance from rdram.
        const auto displacement = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset.imm) - guest_base);
        // Base register 0 makes the whole address a constant, worked out here with the same
        // wraparound.
        if (base.kind == Place::Kind::Immediate) {
            a_.mov(x86::eax, Imm(static_cast<std::uint32_t>(base.imm) + static_cast<std::uint32_t>(displacement)));
            return;
        }
        load(x86::eax, base);
        a_.add(x86::eax, Imm(displacement));
    }

    // Uses all of rax, so the last write to it must have been a 32-bit one that cleared the upper
    // half. The address code and the XORs for narrow accesses all work on eax for this reason.
    Mem guest(std::uint32_t size) { return x86::ptr(rdram(), x86::rax, 0, 0, size); }

    void unary(const UnaryOp& op, const InstructionContext& ic);
    void binary(const BinaryOp& op, const InstructionContext& ic);
    void partial_load(const BinaryOp& op, const Place& out, const InstructionContext& ic);
    void store_op(const StoreOp& op, const InstructionContext& ic);
    void muldiv(InstrId id, int rs, int rt);

    LiveEmitter& e_;
    x86::Assembler& a_;
};

void LiveOps::unary(const UnaryOp& op, const InstructionContext& ic) {
    // Writes to register 0 have no effect, so nothing is emitted, not even an error for an operand
    // form that is refused below.
    if (is_gpr(op.output) && gpr_number(op.output, ic) == 0) {
        return;
    }
    if (is_high_word(op.input) || is_high_word(op.output) || (is_low_word(op.input) && is_low_word(op.output))) {
        e_.errored = true;
        return;
    }
    // The one relocation accepted is the high half on a load-upper; others belong to instructions
    // handled elsewhere or have no translation.
    if (ic.reloc_type != 0 &&
        !(op.operation == U::LoadUpper && op.input == O::ImmUnsigned16 && ic.reloc_type == R_MIPS_HI16)) {
        e_.errored = true;
        return;
    }
    // The input is placed at once but the output only when it is stored. An odd output's pointer
    // is held in r10, which a host routine called in between may overwrite.
    const Place in = place(op.input, ic, x86::r9);
    const auto out = [&]() { return place(op.output, ic, x86::r10); };
    const auto float_place = [&](const Place& p, std::uint32_t size) { return sized(p.mem, size); };
    const bool double_in = op.input == O::FsDouble || op.input == O::FsRaw64;

    switch (op.operation) {
    case U::None:
        // Writes four bytes only, so the rest of the floating-point field keeps its contents.
        if (is_low_word(op.output) || is_single(op.output)) {
            load(x86::eax, in);
            store(out(), x86::eax);
        } else if (op.output == O::Hi || op.output == O::Lo) {
            // hi and lo are host registers, so the value is loaded into them without passing
            // through rax.
            load(op.output == O::Hi ? hi() : lo(), in);
        } else if (in.kind == Place::Kind::Register) {
            a_.mov(sized(out().mem, 8), in.reg);
        } else {
            load(x86::rax, in);
            store(out(), x86::rax);
        }
        return;
    case U::AsS32:
    case U::CastInt32:
        // Takes the low word and fills the upper half with its sign: 0x80000000 is stored as
        // 0xFFFFFFFF80000000.
        if (in.kind == Place::Kind::Memory) {
            a_.movsxd(x86::rax, sized(in.mem, 4));
        } else {
            load(x86::eax, in);
            a_.movsxd(x86::rax, x86::eax);
        }
        store(out(), x86::rax);
        return;
    case U::LoadUpper:
        if (op.input != O::ImmUnsigned16) {
            e_.errored = true;
            return;
        }
        if (ic.reloc_type == R_MIPS_HI16) {
            // The upper half, raised by one when the low half (which the
            // paired instruction adds sign-extended) is 0x8000 or more.
            if (!relocated_address(x86::eax, ic)) {
                e_.errored = true;
                return;
            }
            // For 0x80128004 ax is 0x8004, which sign-extends to -0x7FFC; subtracting it gives
            // 0x80130000. The low half ends as zero, and the movsxd makes the result a
            // sign-extended word.
            a_.movsx(x86::ecx, x86::ax);
            a_.sub(x86::eax, x86::ecx);
            a_.movsxd(x86::rax, x86::eax);
            store(out(), x86::rax);
            return;
        }
        set(x86::rax, static_cast<std::int32_t>(static_cast<std::uint32_t>(ic.imm16) << 16));
        // The immediate went into the upper half of a word and was sign-extended: 0x8012 gives
        // 0xFFFFFFFF80120000.
        store(out(), x86::rax);
        return;
    // These are refused as operations of their own; binary accepts them as views of its operands.
    case U::AsU32:
    case U::AsS64:
    case U::AsU64:
    case U::Mask31:
    case U::Mask63: e_.errored = true; return;
    // Changes only the sign bit, on the integer form, so zeros and NaNs keep their other bits:
    // negating +0 gives -0.
    case U::NegateSingle:
    case U::AbsSingle:
        load(x86::eax, in);
        if (op.operation == U::NegateSingle) {
            a_.xor_(x86::eax, Imm(0x80000000u));
        } else {
            a_.and_(x86::eax, Imm(0x7FFFFFFF));
        }
        store(out(), x86::eax);
        return;
    case U::NegateDouble:
    case U::AbsDouble:
        load(x86::rax, in);
        if (op.operation == U::NegateDouble) {
            // A 64-bit xor cannot take a 64-bit immediate, so the sign bit is flipped by its
            // number; btr below clears it in the same way.
            a_.btc(x86::rax, Imm(63));
        } else {
            a_.btr(x86::rax, Imm(63));
        }
        store(out(), x86::rax);
        return;
    case U::SqrtSingle:
        a_.sqrtss(x86::xmm0, float_place(in, 4));
        a_.movss(float_place(out(), 4), x86::xmm0);
        return;
    case U::SqrtDouble:
        a_.sqrtsd(x86::xmm0, float_place(in, 8));
        a_.movsd(float_place(out(), 8), x86::xmm0);
        return;
    case U::CvtSW:
    case U::CvtSL:
        // The integer conversions leave the upper part of xmm0 as it was. Clearing it first frees
        // the instruction from waiting on whatever last wrote the register.
        a_.xorps(x86::xmm0, x86::xmm0);
        // The size given to the memory operand decides whether a word or a doubleword integer is
        // converted.
        a_.cvtsi2ss(x86::xmm0, float_place(in, op.operation == U::CvtSW ? 4 : 8));
        a_.movss(float_place(out(), 4), x86::xmm0);
        return;
    case U::CvtDW:
    case U::CvtDL:
        a_.xorps(x86::xmm0, x86::xmm0);
        a_.cvtsi2sd(x86::xmm0, float_place(in, op.operation == U::CvtDW ? 4 : 8));
        a_.movsd(float_place(out(), 8), x86::xmm0);
        return;
    case U::CvtDS:
        a_.cvtss2sd(x86::xmm0, float_place(in, 4));
        a_.movsd(float_place(out(), 8), x86::xmm0);
        return;
    case U::CvtSD:
        a_.cvtsd2ss(x86::xmm0, float_place(in, 8));
        a_.movss(float_place(out(), 4), x86::xmm0);
        return;
    case U::TruncWS:
    case U::TruncLS:
    case U::TruncWD:
    case U::TruncLD: {
        // The cvtt forms round toward zero whatever the rounding mode is, so 2.9 gives 2 and -2.9
        // gives -2. A NaN or a value out of range gives the x86 result with only the top bit set.
        const bool to_long = op.operation == U::TruncLS || op.operation == U::TruncLD;
        const Gp dst = to_long ? Gp(x86::rax) : Gp(x86::eax);
        if (double_in) {
            a_.cvttsd2si(dst, float_place(in, 8));
        } else {
            a_.cvttss2si(dst, float_place(in, 4));
        }
        store(out(), dst);
        return;
    }
    default: break;
    }

    // The conversions that round in a fixed direction or by the rounding
    // mode: host routines, argument and result in registers.
    const void* routine = nullptr;
    // Tells which result register counts after the call: rax for a doubleword, eax for a word.
    bool to_long = false;
    switch (op.operation) {
    case U::CvtWS: routine = reinterpret_cast<const void*>(&do_cvt_w_s); break;
    case U::CvtWD: routine = reinterpret_cast<const void*>(&do_cvt_w_d); break;
    case U::CvtLS: routine = reinterpret_cast<const void*>(&do_cvt_l_s), to_long = true; break;
    case U::CvtLD: routine = reinterpret_cast<const void*>(&do_cvt_l_d), to_long = true; break;
    case U::RoundWS: routine = reinterpret_cast<const void*>(&do_round_w_s); break;
    case U::RoundWD: routine = reinterpret_cast<const void*>(&do_round_w_d); break;
    case U::RoundLS: routine = reinterpret_cast<const void*>(&do_round_l_s), to_long = true; break;
    case U::RoundLD: routine = reinterpret_cast<const void*>(&do_round_l_d), to_long = true; break;
    case U::CeilWS: routine = reinterpret_cast<const void*>(&do_ceil_w_s); break;
    case U::CeilWD: routine = reinterpret_cast<const void*>(&do_ceil_w_d); break;
    case U::CeilLS: routine = reinterpret_cast<const void*>(&do_ceil_l_s), to_long = true; break;
    case U::CeilLD: routine = reinterpret_cast<const void*>(&do_ceil_l_d), to_long = true; break;
    case U::FloorWS: routine = reinterpret_cast<const void*>(&do_floor_w_s); break;
    case U::FloorWD: routine = reinterpret_cast<const void*>(&do_floor_w_d); break;
    case U::FloorLS: routine = reinterpret_cast<const void*>(&do_floor_l_s), to_long = true; break;
    case U::FloorLD: routine = reinterpret_cast<const void*>(&do_floor_l_d), to_long = true; break;
    default: e_.errored = true; return;
    }
    // The argument goes in xmm0 at the width of the source view. It is read before the call, while
    // an input pointer in r9 is still good.
    if (double_in) {
        a_.movsd(x86::xmm0, float_place(in, 8));
    } else {
        a_.movss(x86::xmm0, float_place(in, 4));
    }
    call(routine);
    store(out(), to_long ? Gp(x86::rax) : Gp(x86::eax)); // the odd pointer is loaded after the call
}

void LiveOps::binary(const BinaryOp& op, const InstructionContext& ic) {
    const O first = op.operands.operands[0];
    const O second = op.operands.operands[1];
    const U first_op = op.operands.operand_operations[0];
    const U second_op = op.operands.operand_operations[1];
    // A result for register 0 is dropped before anything is emitted, and for a load that includes
    // the memory access. The helpers further on can thus rely on a real destination.
    if (is_gpr(op.output) && gpr_number(op.output, ic) == 0) {
        return;
    }
    // Part of this test depends on the enumeration's order: what comes after False is refused. A
    // low word may be the output of Lw alone, the load into a floating-point register.
    const bool unsupported =
        is_low_word(first) || is_low_word(second) || is_high_word(first) || is_high_word(second) ||
        is_high_word(op.output) || (is_low_word(op.output) && op.type != B::Lw) ||
        (first_op != U::None && first_op != U::AsU32 && first_op != U::AsS64 && first_op != U::AsU64) ||
        (second_op != U::None && second_op != U::AsS64 && second_op != U::AsU64 && second_op != U::Mask31 &&
         second_op != U::Mask63) ||
        op.type == B::True || op.type > B::False;
    const bool relocated = ic.reloc_type != 0;
    // A low-half relocation fits only where an immediate is added, which means the two adds and
    // the loads.
    const bool relocation_allowed = ic.reloc_type == R_MIPS_LO16 && is_immediate(second) &&
                                    (op.type == B::Add32 || op.type == B::Add64 || is_load(op.type));
    if (unsupported || (relocated && !relocation_allowed)) {
        e_.errored = true;
        return;
    }
    const bool is_signed = first_op == U::AsS64;

    const Place a = place(first, ic, x86::r8);
    Place b = place(second, ic, x86::r9);
    if (relocated && !is_load(op.type)) {
        // The relocated low half in place of the immediate.
        if (!relocated_address(x86::ecx, ic)) {
            e_.errored = true;
            return;
        }
        // The relocated low half becomes a register operand, so the add below needs no case of its
        // own. Nothing on the way to the add may overwrite rcx.
        a_.movsx(x86::rcx, x86::cx);
        b = Place{Place::Kind::Register, Mem(), x86::rcx, 0};
    }

    if (is_load(op.type)) {
        // The unaligned loads merge with the old register value, so they need the output place as
        // an input too.
        if (op.type == B::Ldl || op.type == B::Ldr || op.type == B::Lwl || op.type == B::Lwr) {
            const Place out = place(op.output, ic, x86::r10);
            address(a, b, relocated, ic);
            partial_load(op, out, ic);
            return;
        }
        const Place out = place(op.output, ic, x86::r10);
        address(a, b, relocated, ic);
        switch (op.type) {
        // The first guest word lies in the low half of the host doubleword. Guest words 0x11111111
        // and 0x22222222 are read as 0x2222222211111111, and the rotation gives
        // 0x1111111122222222.
        case B::Ld:
            a_.mov(x86::rax, guest(8));
            a_.rol(x86::rax, Imm(32));
            break;
        case B::Lw:
            // A load into a floating-point register stores just the four bytes; the sign extension
            // below is for general registers.
            if (is_low_word(op.output)) {
                a_.mov(x86::eax, guest(4));
                store(out, x86::eax);
                return;
            }
            a_.movsxd(x86::rax, guest(4));
            break;
        // The 32-bit move clears the upper half of rax, which is the zero extension lwu needs. The
        // unsigned half-word and byte loads use the same effect.
        case B::Lwu: a_.mov(x86::eax, guest(4)); break;
        // Each guest word is kept in host order, so its first half-word is the host word's upper
        // one: guest offset 0 is read at host offset 2, and 2 at 0.
        case B::Lh:
            a_.xor_(x86::eax, Imm(2));
            a_.movsx(x86::rax, guest(2));
            break;
        case B::Lhu:
            a_.xor_(x86::eax, Imm(2));
            a_.movzx(x86::eax, guest(2));
            break;
        // In the same way byte 0 of a guest word is at host byte 3, byte 1 at 2, byte 2 at 1 and
        // byte 3 at 0.
        case B::Lb:
            a_.xor_(x86::eax, Imm(3));
            a_.movsx(x86::rax, guest(1));
            break;
        default: // Lbu
            a_.xor_(x86::eax, Imm(3));
            a_.movzx(x86::eax, guest(1));
            break;
        }
        store(out, x86::rax);
        return;
    }

    const Place out = place(op.output, ic, x86::r10);
    // Results of 32-bit operations are kept as sign-extended doublewords, so each one passes
    // through here before it is stored.
    const auto finish_word = [&]() {
        a_.movsxd(x86::rax, x86::eax);
        store(out, x86::rax);
    };
    // rax takes the first operand and the result, and the second is used from where it lies, so an
    // output that is also an input is overwritten only at the end.
    const auto alu64 = [&](InstId id) {
        load(x86::rax, a);
        a_.emit(id, x86::rax, source(b, 8));
        store(out, x86::rax);
    };
    const auto shift = [&](InstId id, const Gp& value, int mask) {
        if (b.kind == Place::Kind::Immediate) {
            a_.emit(id, value, Imm(b.imm & mask));
        } else {
            load(x86::ecx, b);
            // x86 cuts a count in cl to 5 bits for 32-bit values and to 6 for 64-bit ones. Only
            // the word shift done in a 64-bit register needs its own mask: a count of 33 must
            // shift by 1.
            if (mask == 31 && value.size() == 8) {
                a_.and_(x86::ecx, Imm(31));
            }
            a_.emit(id, value, x86::cl);
        }
    };
    const auto float_op = [&](InstId single, InstId double_) {
        const bool is_double =
            op.type == B::AddDouble || op.type == B::SubDouble || op.type == B::MulDouble || op.type == B::DivDouble;
        const std::uint32_t size = is_double ? 8 : 4;
        if (is_double) {
            a_.movsd(x86::xmm0, sized(a.mem, size));
        } else {
            a_.movss(x86::xmm0, sized(a.mem, size));
        }
        // The first operand is in xmm0 and is the one subtracted from or divided, so the two
        // cannot change places.
        a_.emit(is_double ? double_ : single, x86::xmm0, sized(b.mem, size));
        if (is_double) {
            a_.movsd(sized(out.mem, size), x86::xmm0);
        } else {
            a_.movss(sized(out.mem, size), x86::xmm0);
        }
    };
    // Gives 1 or 0 as a doubleword. The setcc instruction writes only one byte, and movzx clears
    // the rest of rax before the store.
    const auto compare = [&](x86::CondCode unsigned_cc, x86::CondCode signed_cc) {
        load(x86::rax, a);
        a_.emit(x86::Inst::kIdCmp, x86::rax, source(b, 8));
        a_.set(is_signed ? signed_cc : unsigned_cc, x86::al);
        a_.movzx(x86::eax, x86::al);
        store(out, x86::rax);
    };
    // The condition is 1 only for an ordered comparison that holds: a NaN
    // operand gives 0.
    const auto float_compare = [&](bool is_double, B kind) {
        const std::uint32_t size = is_double ? 8 : 4;
        const InstId move = is_double ? x86::Inst::kIdMovsd : x86::Inst::kIdMovss;
        const InstId ucomi = is_double ? x86::Inst::kIdUcomisd : x86::Inst::kIdUcomiss;
        if (kind == B::EqualSingle) {
            a_.emit(move, x86::xmm0, sized(a.mem, size));
            a_.emit(ucomi, x86::xmm0, sized(b.mem, size));
            // An unordered compare sets the zero flag as equality does, and the parity flag
            // besides. Both are checked, so that a NaN does not count as equal.
            a_.sete(x86::al);
            a_.setnp(x86::cl);
            a_.and_(x86::al, x86::cl);
        } else {
            // b > a (above) and b >= a (above or equal) are false when
            // unordered.
            a_.emit(move, x86::xmm0, sized(b.mem, size));
            a_.emit(ucomi, x86::xmm0, sized(a.mem, size));
            // With a = 1 and b = 2, xmm0 holds 2 and is above 1, so Less gives 1. An unordered
            // compare sets the carry flag, which makes both conditions false.
            a_.set(kind == B::LessSingle ? x86::CondCode::kA : x86::CondCode::kAE, x86::al);
        }
        // Writing the 32-bit form clears the upper half too, so emit_branch_condition can compare
        // the whole register.
        a_.movzx(cond().r32(), x86::al);
    };

    switch (op.type) {
    case B::Add32:
    case B::Sub32:
        // Uses the low words and wraps without a trap: 0x7FFFFFFF plus 1 is stored as
        // 0xFFFFFFFF80000000.
        load(x86::eax, a);
        a_.emit(op.type == B::Add32 ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::eax, source(b, 4));
        finish_word();
        return;
    case B::Sll32:
    case B::Srl32:
        load(x86::eax, a);
        shift(op.type == B::Sll32 ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::eax, 31);
        finish_word();
        return;
    case B::Sra32:
        // The whole register shifts; its low word is the result.
        load(x86::rax, a);
        // Bits of the upper half move into the result: 0x0000000180000000 shifted by 4 gives
        // 0x18000000, where shifting the low word alone would give 0xF8000000.
        shift(x86::Inst::kIdSar, x86::rax, 31);
        finish_word();
        return;
    case B::Add64: alu64(x86::Inst::kIdAdd); return;
    case B::Sub64: alu64(x86::Inst::kIdSub); return;
    case B::And: alu64(x86::Inst::kIdAnd); return;
    case B::Or: alu64(x86::Inst::kIdOr); return;
    case B::Xor: alu64(x86::Inst::kIdXor); return;
    case B::Nor:
        load(x86::rax, a);
        a_.emit(x86::Inst::kIdOr, x86::rax, source(b, 8));
        a_.not_(x86::rax);
        store(out, x86::rax);
        return;
    case B::Sll64:
    case B::Srl64:
    case B::Sra64:
        load(x86::rax, a);
        // The mask of 63 leaves the counts from ShiftAmountPlus32 whole. The three shifts differ
        // only in the instruction.
        shift(op.type == B::Sll64   ? x86::Inst::kIdShl
              : op.type == B::Srl64 ? x86::Inst::kIdShr
                                    : x86::Inst::kIdSar,
              x86::rax, 63);
        store(out, x86::rax);
        return;
    case B::AddSingle:
    case B::AddDouble: float_op(x86::Inst::kIdAddss, x86::Inst::kIdAddsd); return;
    case B::SubSingle:
    case B::SubDouble: float_op(x86::Inst::kIdSubss, x86::Inst::kIdSubsd); return;
    case B::MulSingle:
    case B::MulDouble: float_op(x86::Inst::kIdMulss, x86::Inst::kIdMulsd); return;
    case B::DivSingle:
    case B::DivDouble: float_op(x86::Inst::kIdDivss, x86::Inst::kIdDivsd); return;
    // Signedness makes no difference to equality, so both conditions are the same here and for
    // NotEqual.
    case B::Equal: compare(x86::CondCode::kE, x86::CondCode::kE); return;
    case B::NotEqual: compare(x86::CondCode::kNE, x86::CondCode::kNE); return;
    case B::Less: compare(x86::CondCode::kB, x86::CondCode::kL); return;
    case B::LessEq: compare(x86::CondCode::kBE, x86::CondCode::kLE); return;
    case B::Greater: compare(x86::CondCode::kA, x86::CondCode::kG); return;
    case B::GreaterEq: compare(x86::CondCode::kAE, x86::CondCode::kGE); return;
    case B::EqualSingle: float_compare(false, B::EqualSingle); return;
    case B::LessSingle: float_compare(false, B::LessSingle); return;
    case B::LessEqSingle: float_compare(false, B::LessEqSingle); return;
    // The double forms pass the single kinds on purpose: the kind selects only the relation, and
    // the flag selects the width.
    case B::EqualDouble: float_compare(true, B::EqualSingle); return;
    case B::LessDouble: float_compare(true, B::LessSingle); return;
    case B::LessEqDouble: float_compare(true, B::LessEqSingle); return;
    case B::False:
        a_.xor_(x86::eax, x86::eax);
        store(out, x86::rax);
        return;
    default: e_.errored = true; return;
    }
}

// lwl, lwr, ldl, ldr: the loaded part replaces the register's bytes it
// covers, the others keep the register's old value. eax holds the address.
void LiveOps::partial_load(const BinaryOp& op, const Place& out, const InstructionContext&) {
    // For a word of 0xAABBCCDD at misalignment 1, lwl shifts left by 8 and puts 0xBBCCDD00 under
    // the mask 0xFFFFFF00. lwr shifts right by 16 and puts 0x0000AABB under 0x0000FFFF.
    const bool dw = op.type == B::Ldl || op.type == B::Ldr;
    const bool left = op.type == B::Ldl || op.type == B::Lwl;
    const std::uint32_t align = dw ? 7 : 3;
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, Imm(align));                             // misalignment
    a_.and_(x86::eax, Imm(static_cast<std::int32_t>(~align))); // the aligned address
    if (dw) {
        a_.mov(x86::rax, guest(8));
        a_.rol(x86::rax, Imm(32));
    } else {
        a_.movsxd(x86::rax, guest(4));
    }
    if (!left) {
        a_.xor_(x86::ecx, Imm(align)); // align - misalignment
    }
    // Turns the count of bytes into a count of bits; cl then serves the mask and the data alike.
    a_.shl(x86::ecx, Imm(3));
    // rdx = the mask of the loaded part, rax = the loaded part in place.
    if (dw) {
        a_.mov(x86::rdx, Imm(-1));
        a_.emit(left ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::rdx, x86::cl);
        a_.emit(left ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::rax, x86::cl);
    } else {
        a_.mov(x86::edx, Imm(0xFFFFFFFFu));
        a_.emit(left ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::edx, x86::cl);
        // The mask's sign decides about the register's upper half. lwl always has bit 31 set and
        // replaces that half with the sign. lwr does so only when it covers the whole word, and
        // otherwise keeps the old half.
        a_.movsxd(x86::rdx, x86::edx);
        a_.emit(left ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::rax, x86::cl);
        // The 64-bit shift may have pushed other bits into the upper half, so the word's own sign
        // is spread again. For lwr the mask removes the bits that do not belong.
        if (left) {
            a_.movsxd(x86::rax, x86::eax);
        }
    }
    a_.and_(x86::rax, x86::rdx);
    a_.not_(x86::rdx);
    // The shift count in rcx is used up by now, so the register can take the old value. Where the
    // inverted mask is set, the old bits stay.
    load(x86::rcx, out);
    a_.and_(x86::rdx, x86::rcx);
    a_.or_(x86::rax, x86::rdx);
    store(out, x86::rax);
}

void LiveOps::store_op(const StoreOp& op, const InstructionContext& ic) {
    // Of the relocations only the low half makes sense here, as the offset of the store's address.
    if (ic.reloc_type != 0 && ic.reloc_type != R_MIPS_LO16) {
        e_.errored = true;
        return;
    }
    if (is_high_word(op.value_input)) {
        e_.errored = true;
        return;
    }
    // The value first (rdx), then the address (eax); the base is read from
    // the context even when it is register 0. Word, half-word and byte
    // stores read the value's low word alone (a single just written to the
    // context is then forwarded to the load).
    const Place value = place(op.value_input, ic, x86::r8);
    const bool doubleword = op.type == StoreOpType::Sd || op.type == StoreOpType::Sdc1 || op.type == StoreOpType::Sdl ||
                            op.type == StoreOpType::Sdr;
    // The value goes to rdx because the address calculation uses eax, and with a relocation ecx as
    // well. Register 0 as the value stores zero.
    load(doubleword ? Gp(x86::rdx) : Gp(x86::edx), value);
    Place base;
    base.kind = Place::Kind::Memory;
    base.mem = x86::ptr(ctx(), gpr_offset(ic.rs));
    Place offset;
    offset.imm = static_cast<std::int16_t>(ic.imm16);
    address(base, offset, ic.reloc_type != 0, ic);

    switch (op.type) {
    case StoreOpType::Sd:
    case StoreOpType::Sdc1:
        // Exchanges the halves before writing, the reverse of what Ld does after reading.
        a_.rol(x86::rdx, Imm(32));
        a_.mov(guest(8), x86::rdx);
        return;
    case StoreOpType::Sw:
    case StoreOpType::Swc1: a_.mov(guest(4), x86::edx); return;
    case StoreOpType::Sh:
        // The same address changes as in the narrow loads, so a half-word or byte is read back
        // from where it was stored.
        a_.xor_(x86::eax, Imm(2));
        a_.mov(guest(2), x86::dx);
        return;
    case StoreOpType::Sb:
        a_.xor_(x86::eax, Imm(3));
        a_.mov(guest(1), x86::dl);
        return;
    default: break;
    }

    // swl, swr, sdl, sdr: only the bytes the instruction covers change.
    const bool dw = op.type == StoreOpType::Sdl || op.type == StoreOpType::Sdr;
    const bool left = op.type == StoreOpType::Sdl || op.type == StoreOpType::Swl;
    const std::uint32_t align = dw ? 7 : 3;
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, Imm(align));
    a_.and_(x86::eax, Imm(static_cast<std::int32_t>(~align)));
    if (!left) {
        a_.xor_(x86::ecx, Imm(align));
    }
    a_.shl(x86::ecx, Imm(3));
    // Opposite to the loads, as the value now moves from the register's position to memory's.
    // Storing 0xAABBCCDD at misalignment 1, swl writes 0x00AABBCC under the mask 0x00FFFFFF, and
    // swr writes 0xCCDD0000 under 0xFFFF0000.
    const InstId direction = left ? x86::Inst::kIdShr : x86::Inst::kIdShl;
    if (dw) {
        // The aligned doubleword is read, merged and written back whole, so the bytes outside the
        // mask are rewritten with the values just read. The rotation brings it into guest order,
        // where the mask applies.
        a_.mov(x86::rsi, guest(8));
        a_.rol(x86::rsi, Imm(32));
        a_.mov(x86::rdi, Imm(-1));
        a_.emit(direction, x86::rdi, x86::cl); // the covered bytes
        a_.emit(direction, x86::rdx, x86::cl); // the value's part in place
        a_.and_(x86::rdx, x86::rdi);
        a_.not_(x86::rdi);
        a_.and_(x86::rsi, x86::rdi);
        a_.or_(x86::rdx, x86::rsi);
        // Back to the exchanged halves that guest memory uses.
        a_.rol(x86::rdx, Imm(32));
        a_.mov(guest(8), x86::rdx);
    } else {
        // A word needs no rotation, since it already lies in host order; otherwise the merge is
        // the one above.
        a_.mov(x86::esi, guest(4));
        a_.mov(x86::edi, Imm(0xFFFFFFFFu));
        a_.emit(direction, x86::edi, x86::cl);
        a_.emit(direction, x86::edx, x86::cl);
        a_.and_(x86::edx, x86::edi);
        a_.not_(x86::edi);
        a_.and_(x86::esi, x86::edi);
        a_.or_(x86::edx, x86::esi);
        a_.mov(guest(4), x86::edx);
    }
}

// hi and lo as the VR4300 leaves them; no operation traps on the host.
void LiveOps::muldiv(InstrId id, int rs, int rt) {
    // A context with just the two register numbers, so that place applies its rule for register 0
    // here too.
    InstructionContext ic;
    ic.rs = rs;
    ic.rt = rt;
    const Place a = place(O::Rs, ic, x86::r8);
    const Place b = place(O::Rt, ic, x86::r8);
    // Gives the low word as a signed 64-bit value. The only other place that can come here is
    // register 0, which is 0.
    const auto word_signed = [&](const Gp& dst, const Place& p) {
        if (p.kind == Place::Kind::Memory) {
            a_.movsxd(dst, sized(p.mem, 4));
        } else {
            set(dst, 0);
        }
    };
    Label zero = a_.newLabel();
    Label done = a_.newLabel();
    switch (id) {
    case InstrId::mult:
    case InstrId::multu:
        // The operands are widened first, so the 64-bit product is exact and one imul serves both
        // forms. For 0xFFFFFFFF times 2, multu leaves 1 in hi and -2 in lo, while mult leaves -1
        // and -2.
        if (id == InstrId::mult) {
            word_signed(x86::rax, a);
            word_signed(x86::rcx, b);
        } else {
            load(x86::eax, a);
            load(x86::ecx, b);
        }
        a_.imul(x86::rax, x86::rcx);
        a_.mov(hi(), x86::rax);
        a_.sar(hi(), Imm(32));
        a_.movsxd(lo(), x86::eax);
        return;
    case InstrId::dmult:
    case InstrId::dmultu:
        load(x86::rax, a);
        load(x86::rcx, b);
        // The one-operand forms give all 128 bits, the upper half in rdx and the lower in rax.
        // Unlike the word case, the upper half depends on signedness.
        if (id == InstrId::dmult) {
            a_.imul(x86::rcx);
        } else {
            a_.mul(x86::rcx);
        }
        a_.mov(hi(), x86::rdx);
        a_.mov(lo(), x86::rax);
        return;
    case InstrId::div:
        // In 64 bits, so that the most negative word divided by -1 cannot
        // trap.
        word_signed(x86::rax, a);
        word_signed(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        a_.jz(zero);
        // Spreads the dividend's sign into rdx, as idiv divides rdx:rax. The remainder takes the
        // dividend's sign: -7 by 2 leaves -3 in lo and -1 in hi.
        a_.cqo();
        a_.idiv(x86::rcx);
        a_.movsxd(hi(), x86::edx);
        a_.movsxd(lo(), x86::eax);
        a_.jmp(done);
        a_.bind(zero);
        // hi takes the dividend, which is still in rax. The break leads to the common end of the
        // signed forms, where lo is worked out from the same register.
        a_.movsxd(hi(), x86::eax);
        break;
    case InstrId::divu:
        load(x86::eax, a);
        load(x86::ecx, b);
        a_.test(x86::ecx, x86::ecx);
        a_.jz(zero);
        // div takes edx:eax as its dividend. Anything left in edx could make the quotient too
        // large for eax, and the host would trap.
        a_.xor_(x86::edx, x86::edx);
        a_.div(x86::ecx);
        // Even unsigned results are stored as sign-extended words: 0x80000000 divided by 1 leaves
        // 0xFFFFFFFF80000000 in lo.
        a_.movsxd(hi(), x86::edx);
        a_.movsxd(lo(), x86::eax);
        a_.jmp(done);
        a_.bind(zero);
        a_.movsxd(hi(), x86::eax);
        // An unsigned division by zero leaves all ones whatever the dividend is, so it returns
        // here and does not use the signed ending.
        a_.mov(lo(), Imm(-1));
        a_.bind(done);
        return;
    case InstrId::ddiv:
        load(x86::rax, a);
        load(x86::rcx, b);
        // The most negative doubleword divided by -1: divide by 1 instead.
        a_.mov(x86::rdx, Imm(static_cast<std::int64_t>(0x8000000000000000ull)));
        // Together with the steps below, rdx becomes zero only if rax is the most negative
        // doubleword and rcx is -1. Dividing by 1 then gives the wrapped quotient, the dividend
        // itself, and a remainder of 0.
        a_.xor_(x86::rdx, x86::rax);
        a_.mov(x86::rsi, x86::rcx);
        a_.not_(x86::rsi);
        a_.or_(x86::rdx, x86::rsi);
        // Must be a mov, which leaves the flags of the or above for cmovz; clearing or adding here
        // would destroy them.
        a_.mov(x86::esi, Imm(1));
        a_.cmovz(x86::rcx, x86::rsi);
        a_.test(x86::rcx, x86::rcx);
        a_.jz(zero);
        a_.cqo();
        a_.idiv(x86::rcx);
        a_.mov(hi(), x86::rdx);
        a_.mov(lo(), x86::rax);
        a_.jmp(done);
        a_.bind(zero);
        a_.mov(hi(), x86::rax);
        break;
    case InstrId::ddivu:
        load(x86::rax, a);
        load(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        a_.jz(zero);
        // As in divu, the upper half of the dividend must be zero for the quotient to fit.
        a_.xor_(x86::edx, x86::edx);
        a_.div(x86::rcx);
        a_.mov(hi(), x86::rdx);
        a_.mov(lo(), x86::rax);
        a_.jmp(done);
        a_.bind(zero);
        a_.mov(hi(), x86::rax);
        a_.mov(lo(), Imm(-1));
        a_.bind(done);
        return;
    default: return;
    }
    // A signed division by zero: lo = -1 for a dividend of 0 or more, 1
    // for a negative one.
    a_.mov(lo(), x86::rax);
    a_.not_(lo());
    a_.sar(lo(), Imm(63));
    a_.or_(lo(), Imm(1));
    a_.bind(done);
}

// The operation may emit nothing or only set errored; the caller learns of a failure from finish,
// not from here.
void LiveGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const {
    LiveOps(*emitter_).unary(op, ctx);
}

void LiveGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const {
    LiveOps(*emitter_).binary(op, ctx);
}

void LiveGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) const {
    LiveOps(*emitter_).store_op(op, ctx);
}

void LiveGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) const {
    LiveOps(*emitter_).muldiv(instr_id, reg1, reg2);
}

// Register 0 drops the result, but a missing address table still marks the image as failed. The
// address is stored sign-extended, the form that later guest arithmetic expects.
void LiveGenerator::load_relocated_address(const InstructionContext& ctx, int reg) const {
    LiveOps ops(*emitter_);
    if (!ops.relocated_address(x86::eax, ctx)) {
        emitter_->errored = true;
        return;
    }
    if (reg != 0) {
        ops.a_.movsxd(x86::rax, x86::eax);
        ops.a_.mov(x86::ptr(LiveOps::ctx(), gpr_offset(reg)), x86::rax);
    }
}

// The service gets the context and returns the value in rax. For register 0 the call itself is
// left out, not just the store.
void LiveGenerator::emit_cop0_status_read(int reg) const {
    if (reg == 0) {
        return;
    }
    LiveOps ops(*emitter_);
    ops.a_.mov(x86::rdi, LiveOps::ctx());
    ops.call(reinterpret_cast<const void*>(emitter_->inputs.cop0_status_read));
    ops.a_.mov(x86::ptr(LiveOps::ctx(), gpr_offset(reg)), x86::rax);
}

void LiveGenerator::emit_cop0_status_write(int reg) const {
    LiveOps ops(*emitter_);
    InstructionContext ic;
    ic.rt = reg;
    // Unlike the read, register 0 is not skipped: it writes the value 0.
    ops.load(x86::esi, ops.place(O::Rt, ic, x86::r8)); // the low word, zero-extended
    ops.a_.mov(x86::rdi, LiveOps::ctx());
    ops.call(reinterpret_cast<const void*>(emitter_->inputs.cop0_status_write));
}

void LiveGenerator::emit_cop1_cs_read(int reg) const {
    if (reg == 0) {
        return;
    }
    LiveOps ops(*emitter_);
    ops.call(reinterpret_cast<const void*>(&get_cop1_cs));
    // The control word is stored as a sign-extended word, like other 32-bit results.
    ops.a_.movsxd(x86::rax, x86::eax);
    ops.a_.mov(x86::ptr(LiveOps::ctx(), gpr_offset(reg)), x86::rax);
}

void LiveGenerator::emit_cop1_cs_write(int reg) const {
    LiveOps ops(*emitter_);
    InstructionContext ic;
    ic.rt = reg;
    // The value goes straight into the argument register; this routine takes neither rdram nor the
    // context.
    ops.load(x86::edi, ops.place(O::Rt, ic, x86::r8));
    ops.call(reinterpret_cast<const void*>(&set_cop1_cs));
}

// Without a syscall handler (a mod's image) a syscall ends the program on
// the runtime's error path, as a break at its address does.
void LiveGenerator::emit_syscall(std::uint32_t instr_vram) const {
    LiveOps ops(*emitter_);
    // The choice is made while the code is generated, so a handler set later does not change an
    // image already built.
    if (emitter_->inputs.syscall_handler == nullptr) {
        ops.a_.mov(x86::edi, Imm(instr_vram));
        ops.call(reinterpret_cast<const void*>(emitter_->inputs.do_break));
        return;
    }
    ops.pass_rdram_and_context();
    ops.a_.mov(x86::edx, Imm(instr_vram));
    ops.call(reinterpret_cast<const void*>(emitter_->inputs.syscall_handler));
}

// The guest address of the instruction is the only argument, written into the code as a constant.
void LiveGenerator::emit_do_break(std::uint32_t instr_vram) const {
    LiveOps ops(*emitter_);
    ops.a_.mov(x86::edi, Imm(instr_vram));
    ops.call(reinterpret_cast<const void*>(emitter_->inputs.do_break));
}

void LiveGenerator::emit_pause_self() const {
    LiveOps ops(*emitter_);
    ops.a_.mov(x86::rdi, LiveOps::rdram());
    ops.call(reinterpret_cast<const void*>(emitter_->inputs.pause_self));
}

void LiveGenerator::emit_trigger_event(std::uint32_t event_index) const {
    LiveOps ops(*emitter_);
    ops.pass_rdram_and_context();
    // The event number is fixed at generation time: with a base of 10, event 2 of this image is
    // triggered as 12.
    ops.a_.mov(x86::edx, Imm(event_index + emitter_->inputs.base_event_index));
    ops.call(reinterpret_cast<const void*>(emitter_->inputs.trigger_event));
}

// These three emit no code, so the translation can call them without any effect on flags or
// registers.
void LiveGenerator::emit_check_fr(int) const {}
void LiveGenerator::emit_check_nan(int, bool) const {}
void LiveGenerator::emit_comment(const std::string&) const {}

} // namespace N64Tolvak
