/*
 * Interprets one vector instruction at a time on eight 16-bit lanes, using plain 64-bit
 * arithmetic. to_reference splits the kit's state into slices and booleans, execute changes that
 * state in place, and from_reference packs it again. Inside execute the operands are copied first;
 * divider operations and moves then finish early, while the others run lane by lane, reading the
 * accumulator through get_acc and storing it through put_acc. Accumulator, flags and divider
 * values persist between calls, so instructions must be executed in program order.
 */
#include "reference_model.hpp"

#include <algorithm>

namespace rsptest {
namespace {

// The accumulator is kept modulo this value and read as signed, from -2^47 to 2^47 - 1.
constexpr std::int64_t kTwo48 = std::int64_t{1} << 48;

// Picks the lane of vt that feeds lane i. Elements 0 and 1 use the register as it is, 2 and 3
// repeat one lane of each pair, 4 to 7 one lane of each group of four, and 8 to 15 a single lane
// everywhere.
unsigned source_lane(unsigned e, unsigned i) {
    if (e < 2) {
        return i;
    }
    if (e < 4) {
        // With e = 3 and i = 4 this gives 4 | 1 = lane 5, the odd lane of the pair.
        return (i & 6u) | (e & 1u);
    }
    if (e < 8) {
        // With e = 6 and i = 5 this gives 4 | 2 = lane 6, the third lane of the upper four.
        return (i & 4u) | (e & 3u);
    }
    return e & 7u;
}

// Joins the slices as an unsigned 48-bit number, then moves the upper half of the range below
// zero. Three slices of 0xFFFF give 2^48 - 1 and so read as -1.
std::int64_t get_acc(const RefState& s, unsigned i) {
    std::int64_t raw = (std::int64_t{s.acc_high[i]} << 32) | (std::int64_t{s.acc_mid[i]} << 16) | s.acc_low[i];
    if (raw >= kTwo48 / 2) {
        raw -= kTwo48;
    }
    return raw;
}

// Wraps instead of saturating: 2^47 is stored as 0x8000, 0, 0 and reads back as -2^47.
void put_acc(RefState& s, unsigned i, std::int64_t value) {
    std::int64_t raw = value % kTwo48;
    // The remainder of a negative number is negative in C++, so it is moved into 0 to 2^48 - 1
    // before slicing; -1 becomes three slices of 0xFFFF.
    if (raw < 0) {
        raw += kTwo48;
    }
    s.acc_high[i] = static_cast<std::uint16_t>(raw >> 32);
    s.acc_mid[i] = static_cast<std::uint16_t>(raw >> 16);
    s.acc_low[i] = static_cast<std::uint16_t>(raw);
}

// Floor division by 2^16 of the accumulator.
std::int64_t upper(std::int64_t acc) { return acc >= 0 ? acc / 65536 : -((-acc + 65535) / 65536); }

// Returns the clamped number as its 16-bit pattern, so -40000 becomes 0x8000.
std::uint16_t saturate(std::int64_t x) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(x, -32768, 32767));
}

std::uint16_t mid_signed(std::int64_t acc) { return saturate(upper(acc)); }

std::uint16_t mid_unsigned(std::int64_t acc) {
    const std::int64_t value = upper(acc);
    if (value < 0) {
        return 0;
    }
    // The limit is the signed maximum although the result is unsigned: 32767 stays 0x7FFF, but
    // 32768 already gives 0xFFFF.
    return value > 32767 ? 0xFFFF : static_cast<std::uint16_t>(value);
}

// Returns the low slice, but decides on clamping from the part above it. An accumulator of 0x12345
// has upper part 1 and gives 0x2345, while 0x80000000 has upper part 32768 and gives 0xFFFF.
std::uint16_t low_clamped(std::int64_t acc) {
    const std::int64_t value = upper(acc);
    if (value < -32768) {
        return 0;
    }
    if (value > 32767) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(acc & 0xFFFF);
}

// Halves towards minus infinity, so -3 gives -2 where plain division would give -1.
std::int64_t half(std::int64_t x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

// Computes a reciprocal or inverse square root from a 512-entry table: the magnitude is shifted
// until its top bit is set, the next nine bits select the entry, and the result is shifted back by
// the input's size. Input 2 has 30 leading zeros, hence index 0 and shift 1; with a first
// reciprocal entry of 0xFFFF the result is 0x3FFFE000.
std::uint32_t lookup(std::int32_t input, const std::uint16_t* table, bool root) {
    // Zero has no set bit, so without this exit the normalising loop below would not end.
    if (input == 0) {
        return 0x7FFFFFFF;
    }
    if (input == -32768) {
        return 0xFFFF0000;
    }
    const bool negative = input < 0;
    // Large negative inputs are complemented rather than negated.
    std::uint32_t magnitude = static_cast<std::uint32_t>(input);
    if (negative) {
        // -5 becomes 5, but -32769 becomes 32768, one less than its true magnitude.
        magnitude = input > -32768 ? 0u - magnitude : ~magnitude;
    }
    unsigned zeros = 0;
    std::uint32_t normal = magnitude;
    while ((normal & 0x80000000u) == 0) {
        normal <<= 1;
        ++zeros;
    }
    // The shift leaves ten bits and the mask removes the leading one, which is set in every
    // normalised value.
    unsigned index = (normal >> 22) & 0x1FFu;
    unsigned shift = 31 - zeros;
    // A square root halves the exponent, so odd and even exponents need different entries. The
    // lowest index bit gives way to the parity of the zero count, and the shift is halved: input 4
    // has 29 zeros, hence index 1 and shift 1.
    if (root) {
        index = (index & ~1u) | (zeros % 2);
        shift /= 2;
    }
    // The table omits the leading one of its 17-bit values, so 0x10000 restores it. Shifted left
    // by 14 the value still fits in 31 bits.
    const std::uint32_t result = ((0x10000u | table[index]) << 14) >> shift;
    // Negative results are complemented, which is one less than the negated value.
    return negative ? ~result : result;
}

} // namespace

// In vco the low byte holds carry and the high byte not_equal; in vcc they hold compare and clip.
// Bit i of a byte belongs to lane i. Accumulator bits above the 48th are dropped by put_acc.
RefState to_reference(const tolvak::rsp::vu::RspState& s) {
    RefState r{};
    for (unsigned n = 0; n < 32; ++n) {
        for (unsigned i = 0; i < 8; ++i) {
            r.v[n][i] = s.v[n].e[i];
        }
    }
    for (unsigned i = 0; i < 8; ++i) {
        put_acc(r, i, s.acc[i]);
        r.carry[i] = (s.vco >> i) & 1u;
        r.not_equal[i] = (s.vco >> (8 + i)) & 1u;
        r.compare[i] = (s.vcc >> i) & 1u;
        r.clip[i] = (s.vcc >> (8 + i)) & 1u;
        r.extension[i] = (s.vce >> i) & 1u;
    }
    r.div_in = s.div_in;
    r.div_out = s.div_out;
    r.div_dp = s.div_dp;
    return r;
}

void from_reference(const RefState& r, tolvak::rsp::vu::RspState& s) {
    // The loop below only ORs bits in, so flags left over from the old state would survive without
    // this reset. Fields of s not assigned in this function keep their values.
    s.vco = s.vcc = 0;
    s.vce = 0;
    for (unsigned n = 0; n < 32; ++n) {
        for (unsigned i = 0; i < 8; ++i) {
            s.v[n].e[i] = r.v[n][i];
        }
    }
    for (unsigned i = 0; i < 8; ++i) {
        s.acc[i] = get_acc(r, i);
        s.vco = static_cast<std::uint16_t>(s.vco | (r.carry[i] << i) | (r.not_equal[i] << (8 + i)));
        s.vcc = static_cast<std::uint16_t>(s.vcc | (r.compare[i] << i) | (r.clip[i] << (8 + i)));
        s.vce = static_cast<std::uint8_t>(s.vce | (r.extension[i] << i));
    }
    s.div_in = r.div_in;
    s.div_out = r.div_out;
    s.div_dp = r.div_dp;
}

// Register numbers must be below 32, e below 16, and both tables need 512 entries. vd may equal vs
// or vt, because the operands are copied before anything is written.
void execute(RefState& s, Op op, unsigned vd, unsigned vs, unsigned vt, unsigned e, const std::uint16_t* reciprocals,
             const std::uint16_t* inverse_roots) {
    std::uint16_t a[8];
    std::uint16_t b[8];
    for (unsigned i = 0; i < 8; ++i) {
        a[i] = s.v[vs][i];
        b[i] = s.v[vt][source_lane(e, i)];
    }

    switch (op) {
    case Op::Vrcp:
    case Op::Vrcpl:
    case Op::Vrsq:
    case Op::Vrsql:
    case Op::Vrcph:
    case Op::Vrsqh:
    case Op::Vmov: {
        // The divider operations take the lane straight from the low three bits of e, without
        // source_lane's repeating patterns: e = 3 means lane 3.
        const std::uint16_t source = s.v[vt][e & 7u];
        std::uint16_t result;
        if (op == Op::Vmov) {
            result = b[vs & 7u];
        } else if (op == Op::Vrcph || op == Op::Vrsqh) {
            // The high-half operations compute nothing. They keep the upper input half for a
            // following low operation and return the upper half of the previous result, so a
            // 32-bit division runs high, low, high.
            s.div_in = source;
            s.div_dp = true;
            result = s.div_out;
        } else {
            const bool low = op == Op::Vrcpl || op == Op::Vrsql;
            // Only a low operation directly prepared by a high one joins two halves: div_in 0x0001
            // with source 0x0000 gives 65536. Otherwise the source is sign-extended from 16 bits.
            const std::int32_t input = (low && s.div_dp)
                                           ? static_cast<std::int32_t>((std::uint32_t{s.div_in} << 16) | source)
                                           : std::int32_t{static_cast<std::int16_t>(source)};
            const bool root = op == Op::Vrsq || op == Op::Vrsql;
            const std::uint32_t value = lookup(input, root ? inverse_roots : reciprocals, root);
            s.div_out = static_cast<std::uint16_t>(value >> 16);
            // The stored half serves one operation only; the next low operation without a new high
            // half is a 16-bit one.
            s.div_dp = false;
            result = static_cast<std::uint16_t>(value);
        }
        // The low slice receives the whole selected operand, although just one lane of vd changes.
        // The other slices stay.
        for (unsigned i = 0; i < 8; ++i) {
            s.acc_low[i] = b[i];
        }
        s.v[vd][vs & 7u] = result;
        return;
    }
    case Op::Vnop: return;
    default: break;
    }

    std::uint16_t out[8];
    bool any_vco_change = false;
    for (unsigned i = 0; i < 8; ++i) {
        // The same bits are kept as signed and as unsigned numbers, since the multiplies mix both
        // readings. At 64 bits no product of two lanes overflows.
        const std::int64_t sa = static_cast<std::int16_t>(a[i]);
        const std::int64_t sb = static_cast<std::int16_t>(b[i]);
        const std::int64_t ua = a[i];
        const std::int64_t ub = b[i];
        std::int64_t acc = get_acc(s, i);
        std::uint16_t result = 0;
        switch (op) {
        case Op::Vmulf:
            // 32768 rounds at bit 16. With both operands -32768 the sum is 2^31 + 32768, whose
            // upper part 32768 saturates to 32767 here and to 0xFFFF in Vmulu.
            acc = 2 * sa * sb + 32768;
            result = mid_signed(acc);
            break;
        case Op::Vmulu:
            acc = 2 * sa * sb + 32768;
            result = mid_unsigned(acc);
            break;
        case Op::Vrndp:
        case Op::Vrndn: {
            // Here vs is a field and not a register: its lowest bit decides whether the operand is
            // added at the middle or at the low slice.
            const std::int64_t add = (vs & 1u) ? sb * 65536 : sb;
            if ((op == Op::Vrndp && acc >= 0) || (op == Op::Vrndn && acc < 0)) {
                acc += add;
            }
            // Storing and reloading wraps the sum to 48 bits before it is clamped.
            put_acc(s, i, acc);
            acc = get_acc(s, i);
            result = mid_signed(acc);
            break;
        }
        case Op::Vmulq: {
            std::int64_t p = sa * sb;
            // Lifts negative products so that small ones come out as zero: -1 becomes 30, halves
            // to 15, and masking the low four bits leaves 0.
            if (p < 0) {
                p += 31;
            }
            acc = p * 65536;
            result = static_cast<std::uint16_t>(saturate(half(p)) & 0xFFF0);
            break;
        }
        case Op::Vmacq: {
            // The operands play no part; the accumulator is moved by 32 towards zero when bit 5 of
            // its upper part is clear. 64 becomes 32, -64 becomes -32, and 100 has the bit set and
            // stays, as do 0 to 31.
            std::int64_t value = upper(acc);
            if (value < 0 && (value & 32) == 0) {
                value += 32;
            } else if (value >= 32 && (value & 32) == 0) {
                value -= 32;
            }
            acc = value * 65536 + (acc & 0xFFFF);
            result = static_cast<std::uint16_t>(saturate(half(value)) & 0xFFF0);
            break;
        }
        case Op::Vmudl:
            // The upper half of an unsigned product is at most 0xFFFE, so the clamp cannot take
            // effect here.
            acc = (ua * ub) / 65536;
            result = low_clamped(acc);
            break;
        case Op::Vmudm:
            acc = sa * ub;
            result = mid_signed(acc);
            break;
        case Op::Vmudn:
            acc = ua * sb;
            result = low_clamped(acc);
            break;
        case Op::Vmudh:
            acc = sa * sb * 65536;
            result = mid_signed(acc);
            break;
        case Op::Vmacf:
        case Op::Vmacu:
        case Op::Vmadl:
        case Op::Vmadm:
        case Op::Vmadn:
        // These add the product to the old accumulator. Vmacf and Vmacu leave out the rounding
        // constant that Vmulf and Vmulu include.
        case Op::Vmadh: {
            std::int64_t product = 0;
            switch (op) {
            case Op::Vmacf:
            case Op::Vmacu: product = 2 * sa * sb; break;
            case Op::Vmadl: product = (ua * ub) / 65536; break;
            case Op::Vmadm: product = sa * ub; break;
            case Op::Vmadn: product = ua * sb; break;
            default: product = sa * sb * 65536; break;
            }
            // The sum must wrap before clamping: 2^47 - 1 plus 1 turns into -2^47, and the result
            // is then -32768 and not 32767.
            put_acc(s, i, acc + product);
            acc = get_acc(s, i);
            if (op == Op::Vmacu) {
                result = mid_unsigned(acc);
            } else if (op == Op::Vmadl || op == Op::Vmadn) {
                result = low_clamped(acc);
            } else {
                result = mid_signed(acc);
            }
            break;
        }
        case Op::Vadd:
        case Op::Vsub: {
            const std::int64_t c = s.carry[i] ? 1 : 0;
            // The low slice keeps the wrapped sum and the register the saturated one: 32767 + 1
            // stores 0x8000 and returns 0x7FFF. The carry acts as a borrow for Vsub.
            const std::int64_t value = op == Op::Vadd ? sa + sb + c : sa - sb - c;
            s.acc_low[i] = static_cast<std::uint16_t>(value);
            // The local copy must be refreshed after a slice is written directly, or put_acc at
            // the end of the loop would restore the old low slice.
            acc = get_acc(s, i);
            result = saturate(value);
            s.carry[i] = s.not_equal[i] = false;
            break;
        }
        case Op::Vabs: {
            // Applies the sign of a to b. For b = -32768 the negation gives 32768, so the low
            // slice is 0x8000 and the result 0x7FFF.
            const std::int64_t value = sa < 0 ? -sb : (sa == 0 ? 0 : sb);
            s.acc_low[i] = static_cast<std::uint16_t>(value);
            acc = get_acc(s, i);
            result = saturate(value);
            break;
        }
        case Op::Vaddc: {
            const std::int64_t value = ua + ub;
            s.acc_low[i] = result = static_cast<std::uint16_t>(value);
            acc = get_acc(s, i);
            // Keeps the seventeenth bit for a following Vadd: 0xFFFF + 2 stores 1 and sets carry.
            s.carry[i] = value > 0xFFFF;
            s.not_equal[i] = false;
            break;
        }
        case Op::Vsubc: {
            const std::int64_t value = ua - ub;
            s.acc_low[i] = result = static_cast<std::uint16_t>(value);
            acc = get_acc(s, i);
            s.carry[i] = value < 0;
            // Together with the borrow, this lets a compare of the high halves take the low halves
            // into account.
            s.not_equal[i] = value != 0;
            break;
        }
        case Op::Vsar: result = e == 8 ? s.acc_high[i] : e == 9 ? s.acc_mid[i] : e == 10 ? s.acc_low[i] : 0; break;
        case Op::Vlt:
        case Op::Veq:
        case Op::Vne:
        case Op::Vge: {
            bool take;
            // Both flags set means that the low halves compared as less. For 0x00010000 and
            // 0x00010005, Vsubc on 0 and 5 sets both, and Vlt on the equal high halves then counts
            // as true.
            const bool both = s.carry[i] && s.not_equal[i];
            if (op == Op::Vlt) {
                take = sa < sb || (sa == sb && both);
            } else if (op == Op::Veq) {
                take = sa == sb && !s.not_equal[i];
            } else if (op == Op::Vne) {
                take = sa != sb || s.not_equal[i];
            } else {
                take = sa > sb || (sa == sb && !both);
            }
            result = take ? a[i] : b[i];
            s.acc_low[i] = result;
            acc = get_acc(s, i);
            s.compare[i] = take;
            s.clip[i] = false;
            s.carry[i] = s.not_equal[i] = false;
            break;
        }
        case Op::Vch: {
            // Limits a to the range from -b to b. With b = 5, a = -7 gives sum -2 and result -5, a
            // = -3 is kept, and a = 7 takes the equal-sign branch and gives 5.
            const bool sign = (sa < 0) != (sb < 0);
            if (sign) {
                const std::int64_t sum = sa + sb;
                s.compare[i] = sum <= 0;
                s.clip[i] = sb < 0;
                s.extension[i] = sum == -1;
                // Left false where the high halves do not settle the question, so that a following
                // Vcl decides on the low halves.
                s.not_equal[i] = sum != 0 && sum != -1;
                result = s.compare[i] ? static_cast<std::uint16_t>(-sb) : a[i];
            } else {
                s.compare[i] = sb < 0;
                s.clip[i] = sa >= sb;
                s.extension[i] = false;
                s.not_equal[i] = sa != sb;
                result = s.clip[i] ? b[i] : a[i];
            }
            s.carry[i] = sign;
            s.acc_low[i] = result;
            acc = get_acc(s, i);
            break;
        }
        case Op::Vcl: {
            // Finishes on the low halves what Vch began: carry selects the lower or the upper
            // bound, and a set not_equal keeps the compare or clip bit already found.
            if (s.carry[i]) {
                if (!s.not_equal[i]) {
                    const std::int64_t sum = ua + ub;
                    const bool zero = (sum & 0xFFFF) == 0;
                    const bool over = sum > 0xFFFF;
                    // With extension set, a zero sum or one without carry-out selects the bound.
                    // Without it the sum must be exactly 0; 0x10000 does not count.
                    s.compare[i] = s.extension[i] ? (zero || !over) : (zero && !over);
                }
                result = s.compare[i] ? static_cast<std::uint16_t>(-ub) : a[i];
            } else {
                if (!s.not_equal[i]) {
                    s.clip[i] = ua >= ub;
                }
                result = s.clip[i] ? b[i] : a[i];
            }
            s.acc_low[i] = result;
            acc = get_acc(s, i);
            any_vco_change = true;
            break;
        }
        case Op::Vcr: {
            if ((sa < 0) != (sb < 0)) {
                s.compare[i] = sa + sb < 0;
                s.clip[i] = sb < 0;
                // The lower bound is the complement of b, which is -b - 1: for b = 5 it is -6.
                result = s.compare[i] ? static_cast<std::uint16_t>(~b[i]) : a[i];
            } else {
                s.compare[i] = sb < 0;
                s.clip[i] = sa >= sb;
                result = s.clip[i] ? b[i] : a[i];
            }
            s.carry[i] = s.not_equal[i] = s.extension[i] = false;
            s.acc_low[i] = result;
            acc = get_acc(s, i);
            break;
        }
        case Op::Vmrg:
            result = s.compare[i] ? a[i] : b[i];
            s.acc_low[i] = result;
            acc = get_acc(s, i);
            s.carry[i] = s.not_equal[i] = false;
            break;
        case Op::Vand: result = static_cast<std::uint16_t>(a[i] & b[i]); break;
        case Op::Vnand: result = static_cast<std::uint16_t>(~(a[i] & b[i])); break;
        case Op::Vor: result = static_cast<std::uint16_t>(a[i] | b[i]); break;
        case Op::Vnor: result = static_cast<std::uint16_t>(~(a[i] | b[i])); break;
        case Op::Vxor: result = static_cast<std::uint16_t>(a[i] ^ b[i]); break;
        case Op::Vnxor: result = static_cast<std::uint16_t>(~(a[i] ^ b[i])); break;
        default: break;
        }
        // Relies on the six logical operations being neighbours in Op, from Vand to Vnxor.
        if (op >= Op::Vand && op <= Op::Vnxor) {
            s.acc_low[i] = result;
            acc = get_acc(s, i);
        }
        put_acc(s, i, acc);
        out[i] = result;
    }
    // Set by Vcl alone, whose lanes read these flags before they are cleared.
    if (any_vco_change) {
        for (unsigned i = 0; i < 8; ++i) {
            s.carry[i] = s.not_equal[i] = s.extension[i] = false;
        }
    }
    for (unsigned i = 0; i < 8; ++i) {
        s.v[vd][i] = out[i];
    }
}

} // namespace rsptest
