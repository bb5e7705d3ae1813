// The vector unit's operations, its loads and stores, the moves between the
// scalar and vector units, and coprocessor 0 with its DMA engine, as inline
// functions on an RspState. Register numbers and element fields are the raw
// instruction fields.
#ifndef LIBTOLVAK_RSP_VU_IMPL_HPP
#define LIBTOLVAK_RSP_VU_IMPL_HPP

#include <cstdint>

#include "libtolvak/rsp.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace tolvak::rsp::vu {

// Which element of vt feeds each lane, by the instruction's element field:
// the whole vector, pairs, quarters or one element broadcast.
inline constexpr std::uint8_t kElementLanes[16][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

inline Vector select(const Vector& v, unsigned e) {
    Vector out;
    for (unsigned i = 0; i < 8; ++i) {
        out.e[i] = v.e[kElementLanes[e & 15u][i]];
    }
    return out;
}

namespace detail {

inline std::int32_t s16(std::uint16_t x) { return static_cast<std::int16_t>(x); }

// The accumulator is 48 bits wide and wraps.
inline std::int64_t wrap48(std::int64_t x) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << 16) >> 16;
}

// Bits 47..16 of the accumulator, signed.
inline std::int32_t upper(std::int64_t acc) { return static_cast<std::int32_t>(acc >> 16); }

inline std::uint16_t clamp16(std::int64_t x) {
    if (x < -32768) {
        return 0x8000;
    }
    if (x > 32767) {
        return 0x7FFF;
    }
    return static_cast<std::uint16_t>(x);
}

// The middle slice, saturated to a signed 16-bit value.
inline std::uint16_t clamp_mid_signed(std::int64_t acc) { return clamp16(upper(acc)); }

// The middle slice, saturated to 0 below and to 0xFFFF above 0x7FFF.
inline std::uint16_t clamp_mid_unsigned(std::int64_t acc) {
    const std::int32_t value = upper(acc);
    if (value < 0) {
        return 0;
    }
    if (value > 32767) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(value);
}

// The low slice, when the upper 32 bits are the sign extension of a 16-bit
// value; otherwise 0 for a negative and 0xFFFF for a positive accumulator.
inline std::uint16_t clamp_low(std::int64_t acc) {
    const std::int32_t value = upper(acc);
    if (value < -32768) {
        return 0;
    }
    if (value > 32767) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(acc);
}

inline void set_acc_low(std::int64_t& acc, std::uint16_t low) { acc = (acc & ~std::int64_t{0xFFFF}) | low; }

inline bool bit(unsigned value, unsigned index) { return ((value >> index) & 1u) != 0; }

// Runs f(lane, vs element, selected vt element) for every lane and writes
// the results to vd after all lanes are read (vd may be vs or vt).
template <typename F>
inline void each_lane(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, F&& f) {
    const Vector a = s.v[vs & 31u];
    const Vector b = select(s.v[vt & 31u], e);
    Vector out;
    for (unsigned i = 0; i < 8; ++i) {
        out.e[i] = f(i, a.e[i], b.e[i]);
    }
    s.v[vd & 31u] = out;
}

} // namespace detail

// ---------------------------------------------------------------------------
// Multiply and multiply-accumulate.
// ---------------------------------------------------------------------------
inline void vmulf(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = std::int64_t{detail::s16(a)} * detail::s16(b) * 2 + 0x8000;
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

inline void vmulu(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = std::int64_t{detail::s16(a)} * detail::s16(b) * 2 + 0x8000;
        return detail::clamp_mid_unsigned(s.acc[i]);
    });
}

// VRNDP/VRNDN read no vs register: bit 0 of the vs field selects whether
// the rounding value is added at bit 16 instead of bit 0.
inline void vrnd(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, bool when_negative) {
    const bool high = (vs & 1u) != 0;
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t, std::uint16_t b) {
        std::int64_t value = detail::s16(b);
        if (high) {
            value *= 0x10000;
        }
        if ((s.acc[i] < 0) == when_negative) {
            s.acc[i] = detail::wrap48(s.acc[i] + value);
        }
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

inline void vrndp(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { vrnd(s, vd, vs, vt, e, false); }
inline void vrndn(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { vrnd(s, vd, vs, vt, e, true); }

inline void vmulq(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        std::int32_t product = detail::s16(a) * detail::s16(b);
        if (product < 0) {
            product += 31;
        }
        s.acc[i] = std::int64_t{product} * 0x10000;
        return static_cast<std::uint16_t>(detail::clamp16(product >> 1) & 0xFFF0u);
    });
}

inline void vmacq(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t, std::uint16_t) {
        std::int32_t value = detail::upper(s.acc[i]);
        if (value < 0 && (value & 0x20) == 0) {
            value += 0x20;
        } else if (value >= 0x20 && (value & 0x20) == 0) {
            value -= 0x20;
        }
        s.acc[i] = std::int64_t{value} * 0x10000 + (s.acc[i] & 0xFFFF);
        return static_cast<std::uint16_t>(detail::clamp16(value >> 1) & 0xFFF0u);
    });
}

inline void vmudl(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = (std::uint32_t{a} * b) >> 16;
        return detail::clamp_low(s.acc[i]);
    });
}

inline void vmudm(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = std::int64_t{detail::s16(a)} * b;
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

inline void vmudn(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = std::int64_t{a} * detail::s16(b);
        return detail::clamp_low(s.acc[i]);
    });
}

inline void vmudh(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = std::int64_t{detail::s16(a)} * detail::s16(b) * 0x10000;
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

inline void vmacf(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = detail::wrap48(s.acc[i] + std::int64_t{detail::s16(a)} * detail::s16(b) * 2);
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

inline void vmacu(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = detail::wrap48(s.acc[i] + std::int64_t{detail::s16(a)} * detail::s16(b) * 2);
        return detail::clamp_mid_unsigned(s.acc[i]);
    });
}

inline void vmadl(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = detail::wrap48(s.acc[i] + ((std::uint32_t{a} * b) >> 16));
        return detail::clamp_low(s.acc[i]);
    });
}

inline void vmadm(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = detail::wrap48(s.acc[i] + std::int64_t{detail::s16(a)} * b);
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

inline void vmadn(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = detail::wrap48(s.acc[i] + std::int64_t{a} * detail::s16(b));
        return detail::clamp_low(s.acc[i]);
    });
}

inline void vmadh(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        s.acc[i] = detail::wrap48(s.acc[i] + std::int64_t{detail::s16(a)} * detail::s16(b) * 0x10000);
        return detail::clamp_mid_signed(s.acc[i]);
    });
}

// ---------------------------------------------------------------------------
// Add, subtract, absolute value, accumulator read.
// ---------------------------------------------------------------------------
inline void vadd(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::int32_t sum = detail::s16(a) + detail::s16(b) + (detail::bit(s.vco, i) ? 1 : 0);
        detail::set_acc_low(s.acc[i], static_cast<std::uint16_t>(sum));
        return detail::clamp16(sum);
    });
    s.vco = 0;
}

inline void vsub(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::int32_t difference = detail::s16(a) - detail::s16(b) - (detail::bit(s.vco, i) ? 1 : 0);
        detail::set_acc_low(s.acc[i], static_cast<std::uint16_t>(difference));
        return detail::clamp16(difference);
    });
    s.vco = 0;
}

// The accumulator keeps the wrapped negation of -32768; the register gets
// it saturated.
inline void vabs(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::int32_t sign = detail::s16(a);
        std::int32_t value = 0;
        if (sign < 0) {
            value = -detail::s16(b);
        } else if (sign > 0) {
            value = detail::s16(b);
        }
        detail::set_acc_low(s.acc[i], static_cast<std::uint16_t>(value));
        return detail::clamp16(value);
    });
}

inline void vaddc(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    std::uint16_t carries = 0;
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::uint32_t sum = std::uint32_t{a} + b;
        if (sum > 0xFFFF) {
            carries = static_cast<std::uint16_t>(carries | (1u << i));
        }
        detail::set_acc_low(s.acc[i], static_cast<std::uint16_t>(sum));
        return static_cast<std::uint16_t>(sum);
    });
    s.vco = carries;
}

inline void vsubc(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    std::uint16_t flags = 0;
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::int32_t difference = std::int32_t{a} - std::int32_t{b};
        if (difference < 0) {
            flags = static_cast<std::uint16_t>(flags | (1u << i));
        }
        if (difference != 0) {
            flags = static_cast<std::uint16_t>(flags | (0x100u << i));
        }
        detail::set_acc_low(s.acc[i], static_cast<std::uint16_t>(difference));
        return static_cast<std::uint16_t>(difference);
    });
    s.vco = flags;
}

// Reads one slice of the accumulator: element 8 the high, 9 the middle and
// 10 the low slice; other elements read zero.
inline void vsar(RspState& s, unsigned vd, unsigned /*vs*/, unsigned /*vt*/, unsigned e) {
    Vector out;
    for (unsigned i = 0; i < 8; ++i) {
        switch (e & 15u) {
        case 8: out.e[i] = static_cast<std::uint16_t>(s.acc[i] >> 32); break;
        case 9: out.e[i] = static_cast<std::uint16_t>(s.acc[i] >> 16); break;
        case 10: out.e[i] = static_cast<std::uint16_t>(s.acc[i]); break;
        default: out.e[i] = 0; break;
        }
    }
    s.v[vd & 31u] = out;
}

// The reserved arithmetic encodings: the low accumulator slice gets the
// wrapped sum and the register zero.
inline void vzero(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        detail::set_acc_low(s.acc[i], static_cast<std::uint16_t>(a + b));
        return std::uint16_t{0};
    });
}

// ---------------------------------------------------------------------------
// Compares, clips and merge.
// ---------------------------------------------------------------------------
namespace detail {

template <typename Condition>
inline void compare(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, Condition&& condition) {
    std::uint16_t vcc = 0;
    each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const bool carry = bit(s.vco, i);
        const bool not_equal = bit(s.vco, i + 8);
        const bool result = condition(s16(a), s16(b), carry, not_equal);
        if (result) {
            vcc = static_cast<std::uint16_t>(vcc | (1u << i));
        }
        const std::uint16_t chosen = result ? a : b;
        set_acc_low(s.acc[i], chosen);
        return chosen;
    });
    s.vcc = vcc;
    s.vco = 0;
}

} // namespace detail

inline void vlt(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::compare(s, vd, vs, vt, e, [](std::int32_t a, std::int32_t b, bool carry, bool not_equal) {
        return a < b || (a == b && carry && not_equal);
    });
}

inline void veq(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::compare(s, vd, vs, vt, e,
                    [](std::int32_t a, std::int32_t b, bool, bool not_equal) { return a == b && !not_equal; });
}

inline void vne(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::compare(s, vd, vs, vt, e,
                    [](std::int32_t a, std::int32_t b, bool, bool not_equal) { return a != b || not_equal; });
}

inline void vge(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::compare(s, vd, vs, vt, e, [](std::int32_t a, std::int32_t b, bool carry, bool not_equal) {
        return a > b || (a == b && !(carry && not_equal));
    });
}

// Clip test on the high halves of 32-bit values (or on single 16-bit
// values). Sets carry when the signs differ, not-equal when the high halves
// alone decide the comparison, VCE when the sum of the high halves is -1,
// compare (vs <= -vt, or vt < 0) and clip (vt < 0, or vs >= vt).
inline void vch(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    std::uint16_t vco = 0;
    std::uint16_t vcc = 0;
    std::uint8_t vce = 0;
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::int32_t sa = detail::s16(a);
        const std::int32_t sb = detail::s16(b);
        const bool sign = (sa ^ sb) < 0;
        bool le;
        bool ge;
        bool not_equal;
        std::uint16_t result;
        if (sign) {
            const std::int32_t sum = sa + sb;
            le = sum <= 0;
            ge = sb < 0;
            not_equal = sum != 0 && sum != -1;
            if (sum == -1) {
                vce = static_cast<std::uint8_t>(vce | (1u << i));
            }
            result = le ? static_cast<std::uint16_t>(-sb) : a;
        } else {
            const std::int32_t difference = sa - sb;
            le = sb < 0;
            ge = difference >= 0;
            not_equal = difference != 0;
            result = ge ? b : a;
        }
        vco = static_cast<std::uint16_t>(vco | (sign ? 1u << i : 0u) | (not_equal ? 0x100u << i : 0u));
        vcc = static_cast<std::uint16_t>(vcc | (le ? 1u << i : 0u) | (ge ? 0x100u << i : 0u));
        detail::set_acc_low(s.acc[i], result);
        return result;
    });
    s.vco = vco;
    s.vcc = vcc;
    s.vce = vce;
}

// Clip test on the low halves, completing a VCH: where the high halves did
// not decide, compares the unsigned low halves.
inline void vcl(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    std::uint16_t vcc = s.vcc;
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const bool sign = detail::bit(s.vco, i);
        const bool not_equal = detail::bit(s.vco, i + 8);
        bool le = detail::bit(vcc, i);
        bool ge = detail::bit(vcc, i + 8);
        std::uint16_t result;
        if (sign) {
            if (!not_equal) {
                const std::uint32_t sum = std::uint32_t{a} + b;
                const bool carry = sum > 0xFFFF;
                const bool zero = (sum & 0xFFFF) == 0;
                le = detail::bit(s.vce, i) ? (zero || !carry) : (zero && !carry);
            }
            result = le ? static_cast<std::uint16_t>(-b) : a;
        } else {
            if (!not_equal) {
                ge = a >= b;
            }
            result = ge ? b : a;
        }
        vcc = static_cast<std::uint16_t>((vcc & ~((1u << i) | (0x100u << i))) | (le ? 1u << i : 0u) |
                                         (ge ? 0x100u << i : 0u));
        detail::set_acc_low(s.acc[i], result);
        return result;
    });
    s.vcc = vcc;
    s.vco = 0;
    s.vce = 0;
}

// Clip test against a one's-complement bound.
inline void vcr(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    std::uint16_t vcc = 0;
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::int32_t sa = detail::s16(a);
        const std::int32_t sb = detail::s16(b);
        bool le;
        bool ge;
        std::uint16_t result;
        if ((sa ^ sb) < 0) {
            le = sa + sb + 1 <= 0;
            ge = sb < 0;
            result = le ? static_cast<std::uint16_t>(~b) : a;
        } else {
            le = sb < 0;
            ge = sa - sb >= 0;
            result = ge ? b : a;
        }
        vcc = static_cast<std::uint16_t>(vcc | (le ? 1u << i : 0u) | (ge ? 0x100u << i : 0u));
        detail::set_acc_low(s.acc[i], result);
        return result;
    });
    s.vcc = vcc;
    s.vco = 0;
    s.vce = 0;
}

inline void vmrg(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const std::uint16_t result = detail::bit(s.vcc, i) ? a : b;
        detail::set_acc_low(s.acc[i], result);
        return result;
    });
    s.vco = 0;
}

// ---------------------------------------------------------------------------
// Logic.
// ---------------------------------------------------------------------------
namespace detail {

template <typename Op>
inline void logic(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, Op&& op) {
    each_lane(s, vd, vs, vt, e, [&](unsigned i, std::uint16_t a, std::uint16_t b) {
        const auto result = static_cast<std::uint16_t>(op(a, b));
        set_acc_low(s.acc[i], result);
        return result;
    });
}

} // namespace detail

inline void vand(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::logic(s, vd, vs, vt, e, [](unsigned a, unsigned b) { return a & b; });
}
inline void vnand(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::logic(s, vd, vs, vt, e, [](unsigned a, unsigned b) { return ~(a & b); });
}
inline void vor(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::logic(s, vd, vs, vt, e, [](unsigned a, unsigned b) { return a | b; });
}
inline void vnor(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::logic(s, vd, vs, vt, e, [](unsigned a, unsigned b) { return ~(a | b); });
}
inline void vxor(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::logic(s, vd, vs, vt, e, [](unsigned a, unsigned b) { return a ^ b; });
}
inline void vnxor(RspState& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    detail::logic(s, vd, vs, vt, e, [](unsigned a, unsigned b) { return ~(a ^ b); });
}

// ---------------------------------------------------------------------------
// Single-element operations: move, reciprocal and inverse square root. `de`
// is the destination element (the vs field); the low accumulator slice gets
// the selected vt vector.
// ---------------------------------------------------------------------------
inline void vmov(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    const Vector b = select(s.v[vt & 31u], e);
    for (unsigned i = 0; i < 8; ++i) {
        detail::set_acc_low(s.acc[i], b.e[i]);
    }
    s.v[vd & 31u].e[de & 7u] = b.e[de & 7u];
}

// The 32-bit reciprocal (about 2^31 / input) from the 512-entry table.
inline std::uint32_t reciprocal(std::int32_t input) {
    const std::int32_t mask = input >> 31;
    std::int32_t data = input ^ mask;
    if (input > -32768) {
        data -= mask;
    }
    if (data == 0) {
        return 0x7FFFFFFF;
    }
    if (input == -32768) {
        return 0xFFFF0000;
    }
    const unsigned shift = static_cast<unsigned>(__builtin_clz(static_cast<std::uint32_t>(data)));
    const unsigned index =
        static_cast<unsigned>(((std::uint64_t{static_cast<std::uint32_t>(data)} << shift) & 0x7FC00000u) >> 22);
    const std::uint32_t result = (0x10000u | rspReciprocals[index]) << 14;
    return (result >> (31 - shift)) ^ static_cast<std::uint32_t>(mask);
}

// The 32-bit inverse square root (about 2^31 / sqrt(input)); the table's
// odd entries serve inputs with an odd number of leading zeros.
inline std::uint32_t inverse_square_root(std::int32_t input) {
    const std::int32_t mask = input >> 31;
    std::int32_t data = input ^ mask;
    if (input > -32768) {
        data -= mask;
    }
    if (data == 0) {
        return 0x7FFFFFFF;
    }
    if (input == -32768) {
        return 0xFFFF0000;
    }
    const unsigned shift = static_cast<unsigned>(__builtin_clz(static_cast<std::uint32_t>(data)));
    unsigned index =
        static_cast<unsigned>(((std::uint64_t{static_cast<std::uint32_t>(data)} << shift) & 0x7FC00000u) >> 22);
    index = (index & 0x1FEu) | (shift & 1u);
    const std::uint32_t result = (0x10000u | rspInverseSquareRoots[index]) << 14;
    return (result >> ((31 - shift) >> 1)) ^ static_cast<std::uint32_t>(mask);
}

namespace detail {

enum class DivideStep {
    Single,
    Low,
    High
};

template <std::uint32_t (*Function)(std::int32_t)>
inline void divide(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e, DivideStep step) {
    const Vector b = select(s.v[vt & 31u], e);
    const std::uint16_t source = s.v[vt & 31u].e[e & 7u];
    std::uint16_t result;
    if (step == DivideStep::High) {
        s.div_in = source;
        s.div_dp = true;
        result = s.div_out;
    } else {
        std::int32_t input;
        if (step == DivideStep::Low && s.div_dp) {
            input = static_cast<std::int32_t>((std::uint32_t{s.div_in} << 16) | source);
        } else {
            input = s16(source);
        }
        const std::uint32_t value = Function(input);
        s.div_out = static_cast<std::uint16_t>(value >> 16);
        s.div_dp = false;
        result = static_cast<std::uint16_t>(value);
    }
    for (unsigned i = 0; i < 8; ++i) {
        set_acc_low(s.acc[i], b.e[i]);
    }
    s.v[vd & 31u].e[de & 7u] = result;
}

} // namespace detail

inline void vrcp(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    detail::divide<reciprocal>(s, vd, de, vt, e, detail::DivideStep::Single);
}
inline void vrcpl(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    detail::divide<reciprocal>(s, vd, de, vt, e, detail::DivideStep::Low);
}
inline void vrcph(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    detail::divide<reciprocal>(s, vd, de, vt, e, detail::DivideStep::High);
}
inline void vrsq(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    detail::divide<inverse_square_root>(s, vd, de, vt, e, detail::DivideStep::Single);
}
inline void vrsql(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    detail::divide<inverse_square_root>(s, vd, de, vt, e, detail::DivideStep::Low);
}
inline void vrsqh(RspState& s, unsigned vd, unsigned de, unsigned vt, unsigned e) {
    detail::divide<inverse_square_root>(s, vd, de, vt, e, detail::DivideStep::High);
}

// ---------------------------------------------------------------------------
// Moves between the scalar unit and the vector unit.
// ---------------------------------------------------------------------------
// The element field addresses a byte; the halfword read wraps in the register.
inline std::uint32_t mfc2(const RspState& s, unsigned vs, unsigned e) {
    const Vector& v = s.v[vs & 31u];
    const auto value = static_cast<std::int16_t>((vector_byte(v, e) << 8) | vector_byte(v, e + 1));
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// A write at byte 15 stores only the high byte.
inline void mtc2(RspState& s, unsigned vt, unsigned e, std::uint32_t value) {
    Vector& v = s.v[vt & 31u];
    e &= 15u;
    set_vector_byte(v, e, static_cast<std::uint8_t>(value >> 8));
    if (e < 15) {
        set_vector_byte(v, e + 1, static_cast<std::uint8_t>(value));
    }
}

// Control registers 0 (VCO) and 1 (VCC) read sign-extended; 2 and 3 read VCE.
inline std::uint32_t cfc2(const RspState& s, unsigned reg) {
    switch (reg & 3u) {
    case 0: return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(s.vco)));
    case 1: return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(s.vcc)));
    default: return s.vce;
    }
}

inline void ctc2(RspState& s, unsigned reg, std::uint32_t value) {
    switch (reg & 3u) {
    case 0: s.vco = static_cast<std::uint16_t>(value); break;
    case 1: s.vcc = static_cast<std::uint16_t>(value); break;
    default: s.vce = static_cast<std::uint8_t>(value); break;
    }
}

// ---------------------------------------------------------------------------
// Vector loads and stores. `address` is base + scaled offset; every access
// wraps within the data memory.
// ---------------------------------------------------------------------------
namespace detail {

// Loads never write past byte 15 of the register.
inline void load_bytes(RspState& s, unsigned vt, unsigned e, std::uint32_t address, unsigned count) {
    Vector& v = s.v[vt & 31u];
    e &= 15u;
    for (unsigned i = 0; i < count && e + i < 16; ++i) {
        set_vector_byte(v, e + i, dmem_u8(address + i));
    }
}

// Stores read the register circularly.
inline void store_bytes(const RspState& s, unsigned vt, unsigned e, std::uint32_t address, unsigned count) {
    const Vector& v = s.v[vt & 31u];
    for (unsigned i = 0; i < count; ++i) {
        dmem_set_u8(address + i, vector_byte(v, e + i));
    }
}

} // namespace detail

inline void lbv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::load_bytes(s, vt, e, a, 1); }
inline void lsv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::load_bytes(s, vt, e, a, 2); }
inline void llv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::load_bytes(s, vt, e, a, 4); }
inline void ldv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::load_bytes(s, vt, e, a, 8); }
inline void sbv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::store_bytes(s, vt, e, a, 1); }
inline void ssv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::store_bytes(s, vt, e, a, 2); }
inline void slv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::store_bytes(s, vt, e, a, 4); }
inline void sdv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) { detail::store_bytes(s, vt, e, a, 8); }

// From the address up to the end of its 16-byte line.
inline void lqv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    detail::load_bytes(s, vt, e, a, 16 - (a & 15u));
}
inline void sqv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    detail::store_bytes(s, vt, e, a, 16 - (a & 15u));
}

// From the start of the address's line up to the address, into the end of
// the register: with LQV at a and LRV at a + 16 an unaligned 16-byte load.
inline void lrv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    Vector& v = s.v[vt & 31u];
    const std::uint32_t line = a & ~15u;
    const unsigned start = 16 - (a & 15u) + (e & 15u);
    for (unsigned b = start; b < 16; ++b) {
        set_vector_byte(v, b, dmem_u8(line + (b - start)));
    }
}
inline void srv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const Vector& v = s.v[vt & 31u];
    const std::uint32_t line = a & ~15u;
    const unsigned count = a & 15u;
    for (unsigned i = 0; i < count; ++i) {
        dmem_set_u8(line + i, vector_byte(v, 16 - count + e + i));
    }
}

// Packed loads: eight bytes into the upper bits of the elements (LPV signed,
// LUV unsigned 8.7), read circularly from a 16-byte window at the address
// rounded down to 8.
inline void lpv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    for (unsigned i = 0; i < 8; ++i) {
        v.e[i] = static_cast<std::uint16_t>(dmem_u8(base + (((a & 7u) + i - e) & 15u)) << 8);
    }
}
inline void luv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    for (unsigned i = 0; i < 8; ++i) {
        v.e[i] = static_cast<std::uint16_t>(dmem_u8(base + (((a & 7u) + i - e) & 15u)) << 7);
    }
}
// Every second byte.
inline void lhv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    for (unsigned i = 0; i < 8; ++i) {
        v.e[i] = static_cast<std::uint16_t>(dmem_u8(base + (((a & 7u) - e + 2 * i) & 15u)) << 7);
    }
}
// Every fourth byte, into four elements starting at element e / 2.
inline void lfv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    const unsigned offset = (a & 7u) - e;
    Vector bytes;
    for (unsigned k = 0; k < 4; ++k) {
        bytes.e[k] = static_cast<std::uint16_t>(dmem_u8(base + ((offset + 4 * k) & 15u)) << 7);
        bytes.e[k + 4] = static_cast<std::uint16_t>(dmem_u8(base + ((offset + 4 * k + 8) & 15u)) << 7);
    }
    for (unsigned b = e & 15u; b < (e & 15u) + 8 && b < 16; ++b) {
        set_vector_byte(v, b, vector_byte(bytes, b));
    }
}

inline void spv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const Vector& v = s.v[vt & 31u];
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned index = (e + i) & 15u;
        const std::uint16_t element = v.e[index & 7u];
        dmem_set_u8(a + i, static_cast<std::uint8_t>(index < 8 ? element >> 8 : element >> 7));
    }
}
inline void suv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const Vector& v = s.v[vt & 31u];
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned index = (e + i) & 15u;
        const std::uint16_t element = v.e[index & 7u];
        dmem_set_u8(a + i, static_cast<std::uint8_t>(index < 8 ? element >> 7 : element >> 8));
    }
}
inline void shv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned b = e + 2 * i;
        const auto value = static_cast<std::uint8_t>((vector_byte(v, b) << 1) | (vector_byte(v, b + 1) >> 7));
        dmem_set_u8(base + (((a & 7u) + 2 * i) & 15u), value);
    }
}
// Four elements to every fourth byte; which elements depends on e, and the
// element fields without a defined order store zeros.
inline void sfv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    static constexpr std::int8_t kOrder[16][4] = {
        {0, 1, 2, 3},     {6, 7, 4, 5},     {-1, -1, -1, -1}, {-1, -1, -1, -1}, {1, 2, 3, 0},     {7, 4, 5, 6},
        {-1, -1, -1, -1}, {-1, -1, -1, -1}, {4, 5, 6, 7},     {-1, -1, -1, -1}, {-1, -1, -1, -1}, {3, 0, 1, 2},
        {5, 6, 7, 4},     {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, 2, 3},
    };
    const Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    for (unsigned k = 0; k < 4; ++k) {
        const int element = kOrder[e & 15u][k];
        const auto value = element < 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(v.e[element] >> 7);
        dmem_set_u8(base + (((a & 7u) + 4 * k) & 15u), value);
    }
}
// All sixteen bytes, wrapping within the line.
inline void swv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const Vector& v = s.v[vt & 31u];
    const std::uint32_t base = a & ~7u;
    for (unsigned i = 0; i < 16; ++i) {
        dmem_set_u8(base + (((a & 7u) + i) & 15u), vector_byte(v, e + i));
    }
}

// Transposing load and store over the group of eight registers holding vt:
// register group + ((e / 2 + i) & 7) exchanges its element i with halfword i
// of the line.
inline void ltv(RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const unsigned group = vt & 24u;
    const std::uint32_t base = a & ~7u;
    const unsigned start = (e + (a & 8u)) & 15u;
    for (unsigned i = 0; i < 8; ++i) {
        Vector& v = s.v[group + ((e / 2 + i) & 7u)];
        set_vector_byte(v, 2 * i, dmem_u8(base + ((start + 2 * i) & 15u)));
        set_vector_byte(v, 2 * i + 1, dmem_u8(base + ((start + 2 * i + 1) & 15u)));
    }
}
inline void stv(const RspState& s, unsigned vt, unsigned e, std::uint32_t a) {
    const unsigned group = vt & 24u;
    const std::uint32_t base = a & ~7u;
    const unsigned even = e & 14u;
    for (unsigned k = 0; k < 8; ++k) {
        const Vector& v = s.v[group + k];
        const unsigned byte = 16 - even + 2 * k;
        const unsigned offset = (a & 7u) - even + 2 * k;
        dmem_set_u8(base + (offset & 15u), vector_byte(v, byte));
        dmem_set_u8(base + ((offset + 1) & 15u), vector_byte(v, byte + 1));
    }
}

// ---------------------------------------------------------------------------
// Coprocessor 0: DMA, status signals, semaphore. DMA completes at once, so
// the busy and full flags always read clear.
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t kImemSelect = 0x1000;

// One transfer as written to the read-length (to the RSP) or write-length
// register: bits 0-11 the row length minus one, 12-19 the row count minus
// one, 20-31 the gap between rows in RDRAM. Rows are whole doublewords.
inline RspExitReason dma(std::uint8_t* rdram, RspState& s, std::uint32_t length_register, bool to_rsp) {
    if (s.mem_addr & kImemSelect) {
        return to_rsp ? RspExitReason::SwapOverlay : RspExitReason::Unsupported;
    }
    const std::uint32_t length = ((length_register & 0xFFFu) | 7u) + 1;
    const std::uint32_t count = ((length_register >> 12) & 0xFFu) + 1;
    const std::uint32_t skip = (length_register >> 20) & 0xFF8u;
    std::uint32_t mem = s.mem_addr & 0xFF8u;
    std::uint32_t dram = s.dram_addr & kDramDmaMask;
    for (std::uint32_t row = 0; row < count; ++row) {
        // Both memories keep 32-bit words in host order, so aligned words
        // copy as they are.
        for (std::uint32_t i = 0; i < length; i += 4) {
            std::uint8_t* sp_word = dmem + ((mem + i) & 0xFFCu);
            std::uint8_t* dram_word = rdram + ((dram + i) & kDramMask);
            if (to_rsp) {
                std::memcpy(sp_word, dram_word, 4);
            } else {
                std::memcpy(dram_word, sp_word, 4);
            }
        }
        mem = (mem + length) & kDmemMask;
        dram = (dram + length + skip) & kDramDmaMask;
    }
    s.mem_addr = mem;
    s.dram_addr = dram;
    return RspExitReason::Invalid;
}

inline std::uint32_t read_cop0(RspState& s, unsigned reg) {
    switch (reg & 15u) {
    case 0: return s.mem_addr;
    case 1: return s.dram_addr;
    case 4: return s.signals;
    case 7: {
        const std::uint32_t value = s.semaphore;
        s.semaphore = 1;
        return value;
    }
    default: return 0;
    }
}

// Returns Invalid to go on, or the reason to stop: a DMA into the
// instruction memory, or a command list handed to the RDP.
inline RspExitReason write_cop0(std::uint8_t* rdram, RspState& s, unsigned reg, std::uint32_t value) {
    switch (reg & 15u) {
    case 0: s.mem_addr = value & 0x1FF8u; break;
    case 1: s.dram_addr = value & kDramDmaMask; break;
    case 2: return dma(rdram, s, value, true);
    case 3: return dma(rdram, s, value, false);
    case 4:
        // Bits 9 + 2n clear and 10 + 2n set signal n.
        for (unsigned n = 0; n < 8; ++n) {
            if (value & (1u << (9 + 2 * n))) {
                s.signals &= ~(kStatusSignal0 << n);
            }
            if (value & (1u << (10 + 2 * n))) {
                s.signals |= kStatusSignal0 << n;
            }
        }
        break;
    case 7: s.semaphore = 0; break;
    case 8:
    case 9: return RspExitReason::Unsupported;
    default: break;
    }
    return RspExitReason::Invalid;
}

} // namespace tolvak::rsp::vu

#endif
