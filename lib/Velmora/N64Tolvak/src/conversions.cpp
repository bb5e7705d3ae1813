#include <N64Tolvak/conversions.hpp>

#include <cfenv>
#include <cmath>
#include <limits>

namespace N64Tolvak {

namespace {

// An integral value (a result of ceil or floor) as Int, the way the
// truncating conversion of x86-64 gives it: out of range or NaN gives the
// most negative value (the host's integer-indefinite), without the undefined
// behaviour of a C++ cast.
template <typename Int, typename Float>
Int truncate(Float integral) {
    constexpr Float limit = -static_cast<Float>(std::numeric_limits<Int>::min()); // 2^31 or 2^63, exact
    return integral >= -limit && integral < limit ? static_cast<Int>(integral) : std::numeric_limits<Int>::min();
}

std::int32_t low_word(long value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

constexpr int host_modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

} // namespace

std::int32_t do_round_w_s(float value) { return low_word(std::lroundf(value)); }
std::int32_t do_round_w_d(double value) { return low_word(std::lround(value)); }
std::int64_t do_round_l_s(float value) { return std::llroundf(value); }
std::int64_t do_round_l_d(double value) { return std::llround(value); }

std::int32_t do_ceil_w_s(float value) { return truncate<std::int32_t>(std::ceil(value)); }
std::int32_t do_ceil_w_d(double value) { return truncate<std::int32_t>(std::ceil(value)); }
std::int64_t do_ceil_l_s(float value) { return truncate<std::int64_t>(std::ceil(value)); }
std::int64_t do_ceil_l_d(double value) { return truncate<std::int64_t>(std::ceil(value)); }
std::int32_t do_floor_w_s(float value) { return truncate<std::int32_t>(std::floor(value)); }
std::int32_t do_floor_w_d(double value) { return truncate<std::int32_t>(std::floor(value)); }
std::int64_t do_floor_l_s(float value) { return truncate<std::int64_t>(std::floor(value)); }
std::int64_t do_floor_l_d(double value) { return truncate<std::int64_t>(std::floor(value)); }

std::int32_t do_cvt_w_s(float value) { return low_word(std::lrintf(value)); }
std::int32_t do_cvt_w_d(double value) { return low_word(std::lrint(value)); }
std::int64_t do_cvt_l_s(float value) { return std::llrintf(value); }
std::int64_t do_cvt_l_d(double value) { return std::llrint(value); }

std::uint32_t get_cop1_cs() {
    const int mode = std::fegetround();
    for (std::uint32_t code = 0; code < 4; code++) {
        if (host_modes[code] == mode) {
            return code;
        }
    }
    return 0;
}

void set_cop1_cs(std::uint32_t value) { std::fesetround(host_modes[value & 3]); }

} // namespace N64Tolvak
