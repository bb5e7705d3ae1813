// The conversion routines and the FPU control/status moves that live code
// calls, in every rounding mode, and the rounding mode as part of each
// thread's own floating-point environment.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <limits>
#include <string>
#include <future>
#include <thread>

#include <N64Tolvak/conversions.hpp>

namespace {

using namespace N64Tolvak;

// Restores the test thread's rounding mode whatever a case leaves.
class Conversions : public ::testing::Test {
protected:
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

struct Case {
    const char* routine;
    double argument;
    std::int64_t by_mode[4]; // the result with RM = 0 (nearest), 1 (zero), 2 (up), 3 (down)
};

std::int64_t run(const std::string& routine, double x) {
    const auto f = static_cast<float>(x);
    if (routine == "round.w.s")
        return do_round_w_s(f);
    if (routine == "round.w.d")
        return do_round_w_d(x);
    if (routine == "round.l.s")
        return do_round_l_s(f);
    if (routine == "round.l.d")
        return do_round_l_d(x);
    if (routine == "ceil.w.s")
        return do_ceil_w_s(f);
    if (routine == "ceil.w.d")
        return do_ceil_w_d(x);
    if (routine == "ceil.l.s")
        return do_ceil_l_s(f);
    if (routine == "ceil.l.d")
        return do_ceil_l_d(x);
    if (routine == "floor.w.s")
        return do_floor_w_s(f);
    if (routine == "floor.w.d")
        return do_floor_w_d(x);
    if (routine == "floor.l.s")
        return do_floor_l_s(f);
    if (routine == "floor.l.d")
        return do_floor_l_d(x);
    if (routine == "cvt.w.s")
        return do_cvt_w_s(f);
    if (routine == "cvt.w.d")
        return do_cvt_w_d(x);
    if (routine == "cvt.l.s")
        return do_cvt_l_s(f);
    if (routine == "cvt.l.d")
        return do_cvt_l_d(x);
    ADD_FAILURE() << "no routine " << routine;
    return 0;
}

// Expected values follow the MIPS definitions of each conversion: round
// (halfway away from zero, independent of RM, as the generated C text
// rounds), ceil and floor (independent of RM), cvt (by RM); out of range
// gives the most negative integer.
TEST_F(Conversions, EachRoutineInEveryRoundingMode) {
    constexpr std::int64_t min_w = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t min_l = std::numeric_limits<std::int64_t>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"round.w.s", 2.5, {3, 3, 3, 3}},
        {"round.w.s", -2.5, {-3, -3, -3, -3}},
        {"round.w.s", 1.25, {1, 1, 1, 1}},
        {"round.w.d", -7.5, {-8, -8, -8, -8}},
        {"round.w.d", 0.49999999999999994, {0, 0, 0, 0}},
        {"round.l.s", 2.5, {3, 3, 3, 3}},
        {"round.l.d", -12345678901.5, {-12345678902, -12345678902, -12345678902, -12345678902}},
        {"ceil.w.s", -0.5, {0, 0, 0, 0}},
        {"ceil.w.s", 1.25, {2, 2, 2, 2}},
        {"ceil.w.d", -1.5, {-1, -1, -1, -1}},
        {"ceil.w.d", 3e10, {min_w, min_w, min_w, min_w}},
        {"ceil.w.d", 2147483646.5, {2147483647, 2147483647, 2147483647, 2147483647}},
        {"ceil.w.d", 2147483647.5, {min_w, min_w, min_w, min_w}},
        {"ceil.w.s", nan, {min_w, min_w, min_w, min_w}},
        {"ceil.l.s", 1e19, {min_l, min_l, min_l, min_l}},
        {"ceil.l.d", -12345678901.5, {-12345678901, -12345678901, -12345678901, -12345678901}},
        {"floor.w.d", -0.5, {-1, -1, -1, -1}},
        {"floor.w.s", 2.75, {2, 2, 2, 2}},
        {"floor.w.d", -2147483648.5, {min_w, min_w, min_w, min_w}},
        {"floor.w.d", -2147483647.5, {min_w, min_w, min_w, min_w}},
        {"floor.l.s", -2.5, {-3, -3, -3, -3}},
        {"floor.l.d", 12345678901.5, {12345678901, 12345678901, 12345678901, 12345678901}},
        {"cvt.w.s", 2.5, {2, 2, 3, 2}},
        {"cvt.w.s", -2.5, {-2, -2, -2, -3}},
        {"cvt.w.s", 3.5, {4, 3, 4, 3}},
        {"cvt.w.d", -2.7, {-3, -2, -2, -3}},
        {"cvt.l.s", 2.5, {2, 2, 3, 2}},
        {"cvt.l.d", -12345678901.5, {-12345678902, -12345678901, -12345678901, -12345678902}},
    };
    for (std::uint32_t mode = 0; mode < 4; mode++) {
        set_cop1_cs(mode);
        for (const Case& c : cases) {
            EXPECT_EQ(run(c.routine, c.argument), c.by_mode[mode])
                << c.routine << "(" << c.argument << ") mode " << mode;
        }
    }
}

// Only the low two bits of a written value count; reads give the mode and
// nothing else, and the host's environment follows.
TEST_F(Conversions, ControlStatusKeepsTheRoundingModeAlone) {
    struct Write {
        std::uint32_t value;
        std::uint32_t read;
        int host_mode;
    };
    const Write writes[] = {
        {0, 0, FE_TONEAREST},
        {1, 1, FE_TOWARDZERO},
        {2, 2, FE_UPWARD},
        {3, 3, FE_DOWNWARD},
        {7, 3, FE_DOWNWARD},
        {0x01000004u, 0, FE_TONEAREST},
        {0xFFFFFFFDu, 1, FE_TOWARDZERO},
    };
    for (const Write& w : writes) {
        set_cop1_cs(w.value);
        EXPECT_EQ(get_cop1_cs(), w.read) << w.value;
        EXPECT_EQ(std::fegetround(), w.host_mode) << w.value;
    }
}

// A thread started from one in round-to-nearest reads 0, and a thread's mode
// is its own: each side changes its mode while the other runs.
TEST_F(Conversions, RoundingModeBelongsToTheThread) {
    std::promise<void> main_set;
    std::promise<void> other_set;
    std::uint32_t other_before = 99;
    std::uint32_t other_after = 99;
    std::int32_t other_cvt = 0;
    std::thread other([&] {
        main_set.get_future().wait();
        other_before = get_cop1_cs();
        set_cop1_cs(3);
        other_after = get_cop1_cs();
        other_cvt = do_cvt_w_s(2.5f);
        other_set.set_value();
    });
    set_cop1_cs(2);
    main_set.set_value();
    other_set.get_future().wait();
    EXPECT_EQ(get_cop1_cs(), 2u); // the other thread's write left this one alone
    EXPECT_EQ(do_cvt_w_s(2.5f), 3);
    other.join();
    EXPECT_EQ(other_before, 0u); // and this one's left the other alone
    EXPECT_EQ(other_after, 3u);
    EXPECT_EQ(other_cvt, 2);
}

} // namespace
