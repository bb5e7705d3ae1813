// The vector unit's operations against hand-worked values, a separate
// per-element model, and arithmetic oracles (32-bit comparisons, floating
// point reciprocals), plus the byte layout of the vector loads and stores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "kit_ops.hpp"
#include "libtolvak/rsp_vu_impl.hpp"
#include "reference_model.hpp"
#include "rsp_memory.hpp"

namespace vu = tolvak::rsp::vu;
using rsptest::Op;

namespace {

// Both tables hold 512 sixteen-bit fractions that sit below an implied leading one. reciprocals[1]
// is 0xFF00, so it reads as 1 + 65280/65536 = 1.9961, which is 1024/513. The inverse roots
// alternate between two ranges: entry 0 reads as 1.4142 (the root of 2) and entry 1 as almost 2,
// so neighbours are not close in value and an index off by one gives a wrong range.
TEST(RspLookupTables, MatchThePublishedEndpoints) {
    const auto reciprocals = rsptest::published_reciprocals();
    const auto roots = rsptest::published_inverse_roots();
    EXPECT_EQ(reciprocals[0], 0xFFFF);
    EXPECT_EQ(reciprocals[1], 0xFF00);
    EXPECT_EQ(reciprocals[2], 0xFE01);
    EXPECT_EQ(reciprocals[3], 0xFD04);
    EXPECT_EQ(reciprocals[511], 0x0040);
    EXPECT_EQ(roots[0], 0x6A09);
    EXPECT_EQ(roots[1], 0xFFFF);
    EXPECT_EQ(roots[511], 0x6A64);
}

// Lane 0 of v1 (vs) and v2 (vt) hold the operands, every other lane zero;
// the element field is 0 (whole vector).
struct HandCase {
    const char* label;
    Op op;
    std::uint16_t vs;
    std::uint16_t vt;
    // The accumulator lane is a 48-bit value kept sign-extended in 64 bits, so negative contents
    // are written as negative numbers, not as 48-bit patterns.
    std::int64_t acc_before;
    // Lane 0 owns bits 0 and 8 of this register: bit 0 is the carry or borrow, bit 8 the not-equal
    // flag, so 0x0101 sets both.
    std::uint16_t vco_before;
    std::uint16_t vcc_before;
    std::uint16_t vd;
    // An empty optional leaves that result unchecked; it does not mean zero is expected. Zero must
    // be written out, as in the vadd case with VCO 0x0000.
    std::optional<std::int64_t> acc;
    std::optional<std::uint16_t> vco;
    std::optional<std::uint16_t> vcc;
    std::optional<std::uint8_t> vce;
};

// The multiply rows can be redone by hand. For 0x4000 squared, vmulf doubles 0x10000000 and adds
// the rounding 0x8000, giving 0x20008000, and vd is the slice from bit 16 up, 0x2000. For 0x8000
// squared that slice is 32768, one too many, so vd clamps to 0x7FFF while the accumulator keeps
// 0x80008000. Expected VCC values also cover the seven zero lanes: in the veq row lanes 1 to 7
// compare equal and give 0x00FE, and in the vch rows 0 >= 0 sets their upper bits, giving 0xFF00
// or 0xFF01.
const HandCase kHandCases[] = {
    {"vmulf: -1.0 squared saturates", Op::Vmulf, 0x8000, 0x8000, 0, 0, 0, 0x7FFF, 0x80008000, {}, {}, {}},
    {"vmulf: 0.5 squared with rounding", Op::Vmulf, 0x4000, 0x4000, 0, 0, 0, 0x2000, 0x20008000, {}, {}, {}},
    {"vmulf: negative product rounds toward minus",
     Op::Vmulf,
     0x8000,
     0x4000,
     0,
     0,
     0,
     0xC000,
     -0x3FFF8000,
     {},
     {},
     {}},
    {"vmulu: negative product clamps to 0", Op::Vmulu, 0x8000, 0x4000, 0, 0, 0, 0x0000, {}, {}, {}, {}},
    {"vmulu: -1.0 squared clamps to 0xFFFF", Op::Vmulu, 0x8000, 0x8000, 0, 0, 0, 0xFFFF, {}, {}, {}, {}},
    {"vmudh: integer product saturates", Op::Vmudh, 0x7FFF, 0x7FFF, 0, 0, 0, 0x7FFF, 0x3FFF00010000, {}, {}, {}},
    {"vmudn: unsigned by signed keeps the low half", Op::Vmudn, 0xFFFF, 0x0002, 0, 0, 0, 0xFFFE, 0x1FFFE, {}, {}, {}},
    {"vmudl: high half of the unsigned product", Op::Vmudl, 0xFFFF, 0xFFFF, 0, 0, 0, 0xFFFE, 0xFFFE, {}, {}, {}},
    {"vmudm: signed by unsigned, middle slice", Op::Vmudm, 0xFFFF, 0x8000, 0, 0, 0, 0xFFFF, -0x8000, {}, {}, {}},
    {"vmadh: accumulates past the 16-bit range", Op::Vmadh, 1, 1, 0x7FFF0000, 0, 0, 0x7FFF, 0x80000000, {}, {}, {}},
    {"vmacf: the accumulator wraps at 48 bits",
     Op::Vmacf,
     1,
     1,
     0x7FFFFFFFFFFF,
     0,
     0,
     0x8000,
     -0x7FFFFFFFFFFF,
     {},
     {},
     {}},
    {"vmadn: low slice clamps high", Op::Vmadn, 0, 0, 0x100000000, 0, 0, 0xFFFF, 0x100000000, {}, {}, {}},
    {"vmadn: low slice clamps low", Op::Vmadn, 0, 0, -0x100000000, 0, 0, 0x0000, -0x100000000, {}, {}, {}},
    {"vmadl: low slice within range", Op::Vmadl, 0x8000, 0x8000, 0x12340000, 0, 0, 0x4000, 0x12344000, {}, {}, {}},
    {"vadd: carry in, saturates high", Op::Vadd, 0x7FFF, 0x0000, 0, 0x0001, 0, 0x7FFF, 0x8000, 0x0000, {}, {}},
    {"vsub: saturates low, accumulator wraps", Op::Vsub, 0x8000, 0x0001, 0, 0, 0, 0x8000, 0x7FFF, 0x0000, {}, {}},
    {"vabs: of -32768 saturates, accumulator wraps", Op::Vabs, 0xFFFF, 0x8000, 0, 0, 0, 0x7FFF, 0x8000, {}, {}, {}},
    {"vaddc: carry out", Op::Vaddc, 0xFFFF, 0x0002, 0, 0, 0, 0x0001, 0x0001, 0x0001, {}, {}},
    {"vsubc: borrow and not-equal", Op::Vsubc, 0x0001, 0x0002, 0, 0, 0, 0xFFFF, 0xFFFF, 0x0101, {}, {}},
    {"vlt: equal counts as less with carry and not-equal", Op::Vlt, 5, 5, 0, 0x0101, 0, 5, {}, 0x0000, 0x0001, {}},
    {"veq: not-equal flag vetoes", Op::Veq, 5, 5, 0, 0x0100, 0, 5, {}, 0x0000, 0x00FE, {}},
    {"vge: equal fails with carry and not-equal", Op::Vge, 5, 5, 0, 0x0101, 0, 5, {}, 0x0000, 0x00FE, {}},
    {"vne: different values", Op::Vne, 5, 6, 0, 0, 0, 5, {}, 0x0000, 0x0001, {}},
    {"vch: signs differ, sum zero", Op::Vch, 3, 0xFFFD, 0, 0, 0, 3, {}, 0x0001, 0xFF01, 0x00},
    {"vch: signs differ, sum -1 sets VCE", Op::Vch, 2, 0xFFFD, 0, 0, 0, 3, {}, 0x0001, 0xFF01, 0x01},
    {"vch: same signs, above the bound", Op::Vch, 9, 4, 0, 0, 0, 4, {}, 0x0100, 0xFF00, 0x00},
    {"vcr: one's-complement bound", Op::Vcr, 3, 0xFFFC, 0, 0, 0, 3, {}, 0x0000, 0xFF01, 0x00},
    {"vmrg: compare flag selects vs", Op::Vmrg, 1, 2, 0, 0x0101, 0x0001, 1, {}, 0x0000, 0x0001, {}},
    {"vnxor", Op::Vnxor, 0x0F0F, 0x00FF, 0, 0, 0, 0xF00F, 0xF00F, {}, {}, {}},
};

TEST(RspVectorUnit, HandWorkedCases) {
    for (const HandCase& c : kHandCases) {
        SCOPED_TRACE(c.label);
        vu::RspState s{};
        s.v[1].e[0] = c.vs;
        s.v[2].e[0] = c.vt;
        s.acc[0] = c.acc_before;
        s.vco = c.vco_before;
        s.vcc = c.vcc_before;
        // The arguments after the state are vd, vs, vt and the element field. Register 3 differs
        // from both sources, so aliasing is not exercised here; the randomized comparison with the
        // model covers it.
        rsptest::kit_op(c.op)(s, 3, 1, 2, 0);
        EXPECT_EQ(s.v[3].e[0], c.vd);
        if (c.acc) {
            EXPECT_EQ(s.acc[0], *c.acc);
        }
        if (c.vco) {
            EXPECT_EQ(s.vco, *c.vco);
        }
        if (c.vcc) {
            EXPECT_EQ(s.vcc, *c.vcc);
        }
        if (c.vce) {
            EXPECT_EQ(s.vce, *c.vce);
        }
    }
}

// The element field picks which lanes of vt feed the operation. Value 0 takes them as they are, 2
// and 3 repeat one lane of each pair, 4 to 7 one lane of each group of four, and 8 to 15 a single
// lane everywhere. With e = 7, lanes 0 to 3 read lane 3 (value 13) and lanes 4 to 7 read lane 7
// (value 17).
TEST(RspVectorUnit, ElementFieldSelectsLanes) {
    vu::RspState s{};
    for (unsigned i = 0; i < 8; ++i) {
        s.v[1].e[i] = 0;
        // Each lane holds 10 plus its own index, and vs is zero, so the OR returns the selected
        // lane unchanged and its value tells where it came from.
        s.v[2].e[i] = static_cast<std::uint16_t>(10 + i);
    }
    const struct {
        unsigned e;
        std::uint16_t lanes[8];
    } cases[] = {
        {0, {10, 11, 12, 13, 14, 15, 16, 17}}, {2, {10, 10, 12, 12, 14, 14, 16, 16}},
        {3, {11, 11, 13, 13, 15, 15, 17, 17}}, {4, {10, 10, 10, 10, 14, 14, 14, 14}},
        {7, {13, 13, 13, 13, 17, 17, 17, 17}}, {13, {15, 15, 15, 15, 15, 15, 15, 15}},
    };
    for (const auto& c : cases) {
        vu::vor(s, 3, 1, 2, c.e);
        for (unsigned i = 0; i < 8; ++i) {
            EXPECT_EQ(s.v[3].e[i], c.lanes[i]) << "e=" << c.e << " lane " << i;
        }
    }
}

// Uniform 16-bit values would seldom hit the saturation and sign limits, so about one draw in
// three comes from the edge list instead.
std::uint16_t interesting(std::mt19937& random) {
    static constexpr std::uint16_t kEdges[] = {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000,
                                               0x7FFE, 0x8001, 0x4000, 0xC000, 0x0100};
    if (random() % 3 == 0) {
        return kEdges[random() % std::size(kEdges)];
    }
    return static_cast<std::uint16_t>(random());
}

vu::RspState random_state(std::mt19937& random) {
    vu::RspState s{};
    for (auto& v : s.v) {
        for (auto& element : v.e) {
            element = interesting(random);
        }
    }
    for (auto& acc : s.acc) {
        const std::int64_t raw =
            static_cast<std::int64_t>((std::uint64_t{random()} << 32 | random()) & 0xFFFFFFFFFFFFull);
        // Sign-extends the 48-bit draw: 0xFFFFFFFFFFFF becomes -1. The accumulator must stay in
        // this form, because expect_same compares the full 64-bit values.
        acc = raw >= (std::int64_t{1} << 47) ? raw - (std::int64_t{1} << 48) : raw;
        // A quarter of the lanes get a 16-bit value shifted up by 16, such as 0x7FFF0000 or
        // -0x80000000. These sit right at the clamping limits, which a random 48-bit value hardly
        // ever approaches.
        if (random() % 4 == 0) {
            acc = static_cast<std::int16_t>(interesting(random)) * std::int64_t{0x10000};
        }
    }
    s.vco = static_cast<std::uint16_t>(random());
    s.vcc = static_cast<std::uint16_t>(random());
    s.vce = static_cast<std::uint8_t>(random());
    s.div_in = interesting(random);
    s.div_out = interesting(random);
    s.div_dp = random() % 2 == 0;
    return s;
}

// Compares all 32 registers and the remaining vector state, not just vd, so a stray write to
// another register or flag is caught too. A failed ASSERT returns from this helper only; the
// caller goes on with its next round.
void expect_same(const vu::RspState& kit, const vu::RspState& model, const std::string& what) {
    for (unsigned n = 0; n < 32; ++n) {
        for (unsigned i = 0; i < 8; ++i) {
            ASSERT_EQ(kit.v[n].e[i], model.v[n].e[i]) << what << " v" << n << " lane " << i;
        }
    }
    for (unsigned i = 0; i < 8; ++i) {
        ASSERT_EQ(kit.acc[i], model.acc[i]) << what << " accumulator lane " << i;
    }
    ASSERT_EQ(kit.vco, model.vco) << what << " VCO";
    ASSERT_EQ(kit.vcc, model.vcc) << what << " VCC";
    ASSERT_EQ(kit.vce, model.vce) << what << " VCE";
    ASSERT_EQ(kit.div_out, model.div_out) << what << " divider output";
    ASSERT_EQ(kit.div_in, model.div_in) << what << " divider input";
    ASSERT_EQ(kit.div_dp, model.div_dp) << what << " divider precision";
}

TEST(RspVectorUnit, EveryOperationAgreesWithThePerElementModel) {
    rsptest::RspMemory memory;
    // The fixed seed makes failures repeatable. One stream serves all operations, so adding or
    // moving an entry in kOps changes the inputs of every entry after it.
    std::mt19937 random(1234);
    for (const auto& info : rsptest::kOps) {
        for (int round = 0; round < 400; ++round) {
            const vu::RspState before = random_state(random);
            // Registers are drawn from just four, so vd equals vs or vt in about 7 of 16 rounds.
            // This catches an operation that overwrites a source lane before it has finished
            // reading it.
            const unsigned vd = random() % 4;
            const unsigned vs = random() % 4;
            const unsigned vt = random() % 4;
            const unsigned e = random() % 16;
            vu::RspState kit = before;
            rsptest::kit_op(info.op)(kit, vd, vs, vt, e);
            rsptest::RefState reference = rsptest::to_reference(before);
            rsptest::execute(reference, info.op, vd, vs, vt, e, memory.reciprocals.data(), memory.inverse_roots.data());
            // The model result starts as a copy of the input state, so anything from_reference
            // leaves alone must also be unchanged in the kit's state.
            vu::RspState model = before;
            rsptest::from_reference(reference, model);
            expect_same(kit, model,
                        std::string(info.name) + " vd=" + std::to_string(vd) + " vs=" + std::to_string(vs) +
                            " vt=" + std::to_string(vt) + " e=" + std::to_string(e));
        }
    }
}

// VCH on the high halves and VCL on the low halves clip 32-bit values: the
// flags and the low result must be those of the 32-bit comparison.
TEST(RspVectorUnit, HighAndLowClipCompareWholeWords) {
    std::mt19937 random(99);
    static constexpr std::int32_t kEdges[] = {0,        1,        -1,         0xFFFF,    0x10000,
                                              -0x10000, -0x10001, 0x7FFFFFFF, INT32_MIN, 0x8000};
    for (int round = 0; round < 4000; ++round) {
        vu::RspState s{};
        std::int32_t x[8];
        std::int32_t y[8];
        for (unsigned i = 0; i < 8; ++i) {
            x[i] = random() % 4 == 0 ? kEdges[random() % std::size(kEdges)] : static_cast<std::int32_t>(random());
            y[i] = random() % 4 == 0 ? kEdges[random() % std::size(kEdges)] : static_cast<std::int32_t>(random());
            if (random() % 3 == 0) {
                // Same high half, or high halves that sum to 0 or -1.
                const std::uint32_t choice = random() % 3;
                const std::uint32_t low = random() & 0xFFFF;
                const auto high = static_cast<std::uint32_t>(x[i]) >> 16;
                // These are the pairs whose high halves alone do not settle the comparison. For
                // high = 0x1234, choice 1 gives 0xEDCC, which sums to 0 in 16 bits, and choice 2
                // gives 0xEDCB, which sums to 0xFFFF, or -1. Random words would almost never
                // produce them.
                const std::uint32_t y_high = choice == 0 ? high : choice == 1 ? (0u - high) & 0xFFFF : (~high) & 0xFFFF;
                y[i] = static_cast<std::int32_t>((y_high << 16) | low);
            }
            // Registers 1 and 2 take the high halves of x and y, registers 4 and 5 the low halves,
            // matching the operands of the two calls below.
            s.v[1].e[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(x[i]) >> 16);
            s.v[2].e[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(y[i]) >> 16);
            s.v[4].e[i] = static_cast<std::uint16_t>(x[i]);
            s.v[5].e[i] = static_cast<std::uint16_t>(y[i]);
        }
        // The order matters: VCH leaves the sign, not-equal and VCE information in the flags, and
        // VCL reads it to finish the comparison on the low halves.
        vu::vch(s, 3, 1, 2, 0);
        vu::vcl(s, 6, 4, 5, 0);
        for (unsigned i = 0; i < 8; ++i) {
            // Widened to 64 bits so that a + b and the negation of INT32_MIN cannot overflow.
            const std::int64_t a = x[i];
            const std::int64_t b = y[i];
            const bool sign = (a < 0) != (b < 0);
            // For a positive y this clips x to the range -y to y. With x = -9 and y = 4 the signs
            // differ and the sum is -5, so le is set and the result is -4. With x = 9 and y = 4
            // the signs match, ge is set and the result is 4. When the signs match, le only
            // reports a negative y; when they differ, ge does.
            const bool le = sign ? a + b <= 0 : b < 0;
            const bool ge = sign ? b < 0 : a >= b;
            const std::int64_t result = sign ? (le ? -b : a) : (ge ? b : a);
            SCOPED_TRACE("x=" + std::to_string(a) + " y=" + std::to_string(b));
            EXPECT_EQ((s.vcc >> i) & 1u, le ? 1u : 0u);
            EXPECT_EQ((s.vcc >> (8 + i)) & 1u, ge ? 1u : 0u);
            EXPECT_EQ(s.v[6].e[i], static_cast<std::uint16_t>(result));
        }
        // VCL consumes the flags that VCH left, so both registers must be zero again after the
        // pair.
        EXPECT_EQ(s.vco, 0);
        EXPECT_EQ(s.vce, 0);
    }
}

// The reciprocal is about 2^31 / x and the inverse square root about
// 2^31 / sqrt(x), both within the tables' precision.
TEST(RspVectorUnit, ReciprocalsFollowFloatingPoint) {
    rsptest::RspMemory memory;
    const auto check = [](std::uint32_t got, double expected, const std::string& what) {
        // The tolerance is one part in 256 plus one unit; the extra unit covers truncation to an
        // integer when the expected value is small.
        EXPECT_NEAR(static_cast<double>(got), expected, std::fabs(expected) / 256.0 + 1.0) << what;
    };
    for (std::int32_t x = 1; x < 32768; x += 7) {
        check(vu::reciprocal(x), 2147483648.0 / x, "rcp " + std::to_string(x));
        check(vu::inverse_square_root(x), 2147483648.0 / std::sqrt(x), "rsq " + std::to_string(x));
        // Negative inputs give the one's complement of the positive result.
        EXPECT_EQ(vu::reciprocal(-x), ~vu::reciprocal(x)) << x;
    }
    EXPECT_EQ(vu::reciprocal(0), 0x7FFFFFFFu);
    // -32768 lies outside the loop above, whose largest x is 32761, and has its own result:
    // exactly -65536, that is 2^31 / -32768, with no complement error of one.
    EXPECT_EQ(vu::reciprocal(-32768), 0xFFFF0000u);
    // The table's 0xFFFF below the leading one makes 0x1FFFF, and shifted left by 14 that is
    // 0x7FFFC000, slightly short of 2^31. The value for 4 below is the same pattern shifted by 13,
    // slightly short of 2^30.
    EXPECT_EQ(vu::reciprocal(1), 0x7FFFC000u);
    EXPECT_EQ(vu::inverse_square_root(4), 0x3FFFE000u);

    // Double precision through the instructions: VRCPH with the high half,
    // VRCPL with the low half; the result's halves come from VRCPH and VRCPL.
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        // The remainder plus one lies in 1 to 0x7FFFFFFF, so the division never sees zero and the
        // square root never a negative number.
        const std::int32_t x = static_cast<std::int32_t>(random() % 0x7FFFFFFF) + 1;
        for (const bool root : {false, true}) {
            // A fresh state for each pass keeps a half-loaded divider from the previous pass out
            // of this one.
            vu::RspState s{};
            // Lane 0 holds the high half and lane 1 the low half, picked by elements 8 and 9. The
            // first high instruction only latches its operand, and what it writes to lane 0 is
            // overwritten later. The low instruction combines both halves, computes, and writes
            // the low result to lane 1. The repeated high instruction then fetches the high result
            // into lane 0.
            s.v[1].e[0] = static_cast<std::uint16_t>(x >> 16);
            s.v[1].e[1] = static_cast<std::uint16_t>(x);
            (root ? vu::vrsqh : vu::vrcph)(s, 2, 0, 1, 8);
            (root ? vu::vrsql : vu::vrcpl)(s, 2, 1, 1, 9);
            (root ? vu::vrsqh : vu::vrcph)(s, 2, 0, 1, 8);
            const std::uint32_t got = (std::uint32_t{s.v[2].e[0]} << 16) | s.v[2].e[1];
            const double expected = root ? 2147483648.0 / std::sqrt(static_cast<double>(x)) : 2147483648.0 / x;
            check(got, expected, (root ? "rsq " : "rcp ") + std::to_string(x));
        }
    }
}

// Vector loads and stores: byte layout and wrapping.
class RspVectorMemory : public ::testing::Test {
protected:
    // Multiplying by the odd number 7 gives any 256 consecutive addresses distinct bytes, so a
    // load shifted by a few bytes shows up. GoogleTest builds a new fixture for each test, so
    // stores made by one test do not reach another.
    void SetUp() override {
        for (std::uint32_t a = 0; a < 0x1000; ++a) {
            memory.set_dmem_u8(a, static_cast<std::uint8_t>(a * 7 + 3));
        }
    }
    // Gives the byte SetUp wrote at an address. The mask wraps addresses past 0xFFF, as a vector
    // crossing the end of the 4 KB data memory needs.
    std::uint8_t pattern(std::uint32_t a) const { return static_cast<std::uint8_t>((a & 0xFFF) * 7 + 3); }

    rsptest::RspMemory memory;
    vu::RspState s{};
};

TEST_F(RspVectorMemory, QuadAndRestLoadAnUnalignedVector) {
    // LQV fills the register up to the next 16-byte boundary and LRV supplies the remainder. From
    // 0x105 the first loads bytes 0 to 10 and the second, at 0x115, bytes 11 to 15. From 0x100 LQV
    // does it all and LRV adds nothing. From 0xFF9 seven bytes come from the end of memory and
    // nine from its start.
    for (std::uint32_t address : {0x100u, 0x105u, 0x10Fu, 0xFF9u}) {
        vu::lqv(s, 1, 0, address);
        vu::lrv(s, 1, 0, address + 16);
        for (unsigned b = 0; b < 16; ++b) {
            EXPECT_EQ(vu::vector_byte(s.v[1], b), pattern(address + b)) << std::hex << address << " byte " << b;
        }
    }
}

TEST_F(RspVectorMemory, QuadAndRestStoreAnUnalignedVector) {
    for (unsigned b = 0; b < 16; ++b) {
        vu::set_vector_byte(s.v[1], b, static_cast<std::uint8_t>(0xA0 + b));
    }
    for (std::uint32_t address : {0x200u, 0x243u, 0x28Fu}) {
        vu::sqv(s, 1, 0, address);
        vu::srv(s, 1, 0, address + 16);
        for (unsigned b = 0; b < 16; ++b) {
            EXPECT_EQ(memory.dmem_u8(address + b), 0xA0 + b) << std::hex << address << " byte " << b;
        }
        // The bytes on either side must still hold SetUp's pattern. The three address ranges are
        // kept apart, so no earlier round has touched these neighbours.
        EXPECT_EQ(memory.dmem_u8(address - 1), pattern(address - 1));
        EXPECT_EQ(memory.dmem_u8(address + 16), pattern(address + 16));
    }
}

TEST_F(RspVectorMemory, ShortLoadsStopAtTheRegisterEndAndStoresWrap) {
    vu::ldv(s, 1, 12, 0x300); // only bytes 12..15 are written
    for (unsigned b = 0; b < 12; ++b) {
        EXPECT_EQ(vu::vector_byte(s.v[1], b), 0);
    }
    for (unsigned b = 12; b < 16; ++b) {
        EXPECT_EQ(vu::vector_byte(s.v[1], b), pattern(0x300 + b - 12));
    }
    // An odd address is allowed, and the byte at the lower address becomes the high half: 0x0A at
    // 0x401 and 0x11 at 0x402 give 0x0A11. Byte 6 of the register is the start of lane 3.
    vu::lsv(s, 2, 6, 0x401);
    EXPECT_EQ(s.v[2].e[3], (pattern(0x401) << 8) | pattern(0x402));
    vu::sdv(s, 1, 12, 0x500); // bytes 12..15 then 0..3
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(memory.dmem_u8(0x500 + i), vu::vector_byte(s.v[1], (12 + i) & 15));
    }
    // Bytes 6 to 9 go to 0xFFE, 0xFFF, 0x000 and 0x001.
    vu::slv(s, 2, 6, 0xFFE); // wraps in data memory
    EXPECT_EQ(memory.dmem_u8(0xFFE), vu::vector_byte(s.v[2], 6));
    EXPECT_EQ(memory.dmem_u8(0x000), vu::vector_byte(s.v[2], 8));
}

TEST_F(RspVectorMemory, PackedLoadsAndStores) {
    vu::lpv(s, 1, 0, 0x600);
    vu::luv(s, 2, 0, 0x600);
    vu::lhv(s, 3, 0, 0x610);
    for (unsigned i = 0; i < 8; ++i) {
        // LPV puts the byte in the top eight bits, while LUV and LHV shift by only 7 and leave the
        // sign bit clear. A byte of 0x03 becomes 0x0300 or 0x0180. LHV also reads every second
        // byte rather than consecutive ones.
        EXPECT_EQ(s.v[1].e[i], pattern(0x600 + i) << 8);
        EXPECT_EQ(s.v[2].e[i], pattern(0x600 + i) << 7);
        EXPECT_EQ(s.v[3].e[i], pattern(0x610 + 2 * i) << 7);
    }
    vu::spv(s, 1, 0, 0x700);
    vu::suv(s, 2, 0, 0x708);
    vu::shv(s, 3, 0, 0x720);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(memory.dmem_u8(0x700 + i), pattern(0x600 + i));
        EXPECT_EQ(memory.dmem_u8(0x708 + i), pattern(0x600 + i));
        EXPECT_EQ(memory.dmem_u8(0x720 + 2 * i), pattern(0x610 + 2 * i));
    }
    // LFV and SFV handle every fourth byte and half a register per call: element 0 covers lanes 0
    // to 3 and element 8 covers lanes 4 to 7, so two calls are needed for a whole register.
    vu::lfv(s, 4, 0, 0x630);
    vu::lfv(s, 4, 8, 0x640);
    vu::sfv(s, 4, 0, 0x740);
    vu::sfv(s, 4, 8, 0x750);
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(s.v[4].e[k], pattern(0x630 + 4 * k) << 7);
        EXPECT_EQ(s.v[4].e[4 + k], pattern(0x640 + 4 * k) << 7);
        EXPECT_EQ(memory.dmem_u8(0x740 + 4 * k), pattern(0x630 + 4 * k));
        EXPECT_EQ(memory.dmem_u8(0x750 + 4 * k), pattern(0x640 + 4 * k));
    }
}

TEST_F(RspVectorMemory, TransposeStoreUndoesTransposeLoad) {
    // The transposed forms spread one 16-byte row over a group of eight registers, here 16 to 23,
    // with one halfword in each. The store must use the same group and element to gather the row
    // again.
    vu::ltv(s, 16, 0, 0x800);
    vu::stv(s, 16, 0, 0x900);
    for (unsigned b = 0; b < 16; ++b) {
        EXPECT_EQ(memory.dmem_u8(0x900 + b), pattern(0x800 + b)) << "byte " << b;
    }
    // With element 0 register 8 + i receives halfword i in element i.
    vu::ltv(s, 8, 0, 0x800);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(s.v[8 + i].e[i], (pattern(0x800 + 2 * i) << 8) | pattern(0x801 + 2 * i));
    }
    // SWV stores all sixteen bytes rotated by the element.
    vu::swv(s, 8, 2, 0xA00);
    for (unsigned b = 0; b < 16; ++b) {
        EXPECT_EQ(memory.dmem_u8(0xA00 + b), vu::vector_byte(s.v[8], 2 + b));
    }
}

TEST(RspVectorMoves, ScalarMovesAddressBytes) {
    vu::RspState s{};
    vu::mtc2(s, 1, 0, 0x1234);
    // Byte 3 is the low byte of lane 1 and byte 4 the high byte of lane 2, hence 0x00AB and 0xCD00
    // below.
    vu::mtc2(s, 1, 3, 0xABCD);  // straddles elements 1 and 2
    vu::mtc2(s, 1, 15, 0x5566); // only the high byte fits
    EXPECT_EQ(s.v[1].e[0], 0x1234);
    EXPECT_EQ(s.v[1].e[1], 0x00AB);
    EXPECT_EQ(s.v[1].e[2], 0xCD00);
    EXPECT_EQ(s.v[1].e[7], 0x0055);
    // The 16-bit value is sign-extended to 32 bits: 0xABCD has its top bit set, while 0x5512 in
    // the next read does not.
    EXPECT_EQ(vu::mfc2(s, 1, 3), 0xFFFFABCDu);
    EXPECT_EQ(vu::mfc2(s, 1, 15), 0x5512u); // wraps to byte 0
    // Control registers 0, 1 and 2 are VCO, VCC and VCE. The first two keep 16 bits and read back
    // sign-extended, so 0x18001 returns 0xFFFF8001. VCE keeps 8 bits and reads back zero-extended,
    // so 0x1FF returns 0xFF.
    vu::ctc2(s, 0, 0x18001);
    vu::ctc2(s, 1, 0x0102);
    vu::ctc2(s, 2, 0x1FF);
    EXPECT_EQ(vu::cfc2(s, 0), 0xFFFF8001u);
    EXPECT_EQ(vu::cfc2(s, 1), 0x0102u);
    EXPECT_EQ(vu::cfc2(s, 2), 0xFFu);
}

} // namespace

namespace {

// DMA between RDRAM and data memory through the coprocessor 0 registers.
TEST(RspCoprocessor0, DmaRowsSkipAndRounding) {
    rsptest::RspMemory memory;
    vu::RspState s{};
    for (std::uint32_t i = 0; i < 64; ++i) {
        memory.set_dmem_u8(0x200 + i, static_cast<std::uint8_t>(0x40 + i));
    }
    // To RDRAM: two rows of 16 bytes, 8 bytes apart, from a KSEG0 address.
    ASSERT_EQ(vu::write_cop0(memory.rdram.data(), s, 0, 0x200), RspExitReason::Invalid);
    ASSERT_EQ(vu::write_cop0(memory.rdram.data(), s, 1, 0x80100000), RspExitReason::Invalid);
    // Writing the length register starts the transfer, so both addresses must be set first. The
    // fields hold the skip of 8 bytes, the row count less one, and the row length less one: 1
    // means two rows and 15 means 16 bytes. Invalid is the value returned when the microcode can
    // simply carry on.
    ASSERT_EQ(vu::write_cop0(memory.rdram.data(), s, 3, (8u << 20) | (1u << 12) | 15u), RspExitReason::Invalid);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // RDRAM is stored as 32-bit words in host byte order, so a byte address is XORed with 3 to
        // find its index: 0x100000 is at index 0x100003.
        EXPECT_EQ(memory.rdram[(0x100000 + i) ^ 3], 0x40 + i);
        // The second row lands 16 + 8 = 24 bytes on in RDRAM, but its source follows the first
        // without a gap, at 0x210, where the values start at 0x50.
        EXPECT_EQ(memory.rdram[(0x100000 + 24 + i) ^ 3], 0x50 + i);
    }
    for (std::uint32_t i = 16; i < 24; ++i) {
        EXPECT_EQ(memory.rdram[(0x100000 + i) ^ 3], 0) << "the skipped gap stays untouched";
    }
    // The address registers advance past what was moved.
    EXPECT_EQ(vu::read_cop0(s, 0), 0x220u);
    // Data memory advances by two rows of 16 bytes, RDRAM by two rows of 24: the skip is counted
    // after the last row as well.
    EXPECT_EQ(vu::read_cop0(s, 1), 0x100000u + 48);
    // Back into data memory: a length of 5 moves a whole doubleword.
    ASSERT_EQ(vu::write_cop0(memory.rdram.data(), s, 0, 0x300), RspExitReason::Invalid);
    // 0x100018 is where the second row was stored, so bytes from 0x50 on are expected back.
    ASSERT_EQ(vu::write_cop0(memory.rdram.data(), s, 1, 0x100018), RspExitReason::Invalid);
    ASSERT_EQ(vu::write_cop0(memory.rdram.data(), s, 2, 4), RspExitReason::Invalid);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(memory.dmem_u8(0x300 + i), 0x50 + i);
    }
    // Eight bytes were moved, no more: the next one is still zero.
    EXPECT_EQ(memory.dmem_u8(0x308), 0);
    // The busy and full flags read clear at once.
    EXPECT_EQ(vu::read_cop0(s, 5), 0u);
    EXPECT_EQ(vu::read_cop0(s, 6), 0u);
}

TEST(RspCoprocessor0, WhatTheHostCannotDoStopsTheMicrocode) {
    rsptest::RspMemory memory;
    vu::RspState s{};
    // Bit 12 of the address selects instruction memory, and both transfers below depend on it.
    // Loading code there asks the host to swap overlays, while copying instruction memory out to
    // RDRAM is refused as unsupported.
    vu::write_cop0(memory.rdram.data(), s, 0, 0x1000); // instruction memory
    EXPECT_EQ(vu::write_cop0(memory.rdram.data(), s, 2, 7), RspExitReason::SwapOverlay);
    EXPECT_EQ(vu::write_cop0(memory.rdram.data(), s, 3, 7), RspExitReason::Unsupported);
    EXPECT_EQ(vu::write_cop0(memory.rdram.data(), s, 9, 0x1000), RspExitReason::Unsupported);
}

TEST(RspCoprocessor0, StatusSignalsSetAndClear) {
    rsptest::RspMemory memory;
    vu::RspState s{};
    // In a write, signal n is cleared by bit 9 + 2n and set by bit 10 + 2n; in a read it appears
    // at bit 7 + n. Signal 7 is therefore set with bit 24 and read at bit 14.
    vu::write_cop0(memory.rdram.data(), s, 4, (1u << 10) | (1u << 24)); // set signals 0 and 7
    EXPECT_EQ(vu::read_cop0(s, 4), (1u << 7) | (1u << 14));
    vu::write_cop0(memory.rdram.data(), s, 4, 1u << 9); // clear signal 0
    // Signal 7 must survive, since a write changes only the signals whose set or clear bit is
    // given.
    EXPECT_EQ(vu::read_cop0(s, 4), 1u << 14);
}

} // namespace
