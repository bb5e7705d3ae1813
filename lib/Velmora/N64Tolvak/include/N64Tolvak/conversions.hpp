// The floating-point conversions and FPU control/status moves that live
// code calls as host routines, by their addresses. Each depends only on its
// argument and the calling thread's floating-point environment, which holds
// the guest thread's rounding mode.
#pragma once

#include <cstdint>

namespace N64Tolvak {

// Nearest, halfway cases away from zero, whatever the rounding mode; a "w"
// result is the low 32 bits of the host's long result.
std::int32_t do_round_w_s(float value);
std::int32_t do_round_w_d(double value);
std::int64_t do_round_l_s(float value);
std::int64_t do_round_l_d(double value);

// Toward plus and minus infinity. A result outside the integer's range (or
// NaN) gives its most negative value, as the host's truncating conversion
// does.
std::int32_t do_ceil_w_s(float value);
std::int32_t do_ceil_w_d(double value);
std::int64_t do_ceil_l_s(float value);
std::int64_t do_ceil_l_d(double value);
std::int32_t do_floor_w_s(float value);
std::int32_t do_floor_w_d(double value);
std::int64_t do_floor_l_s(float value);
std::int64_t do_floor_l_d(double value);

// In the current rounding mode.
std::int32_t do_cvt_w_s(float value);
std::int32_t do_cvt_w_d(double value);
std::int64_t do_cvt_l_s(float value);
std::int64_t do_cvt_l_d(double value);

// The FPU control/status register holds the rounding mode alone (RM: 0
// nearest, 1 toward zero, 2 up, 3 down); its other bits read as 0 and are
// ignored when written.
std::uint32_t get_cop1_cs();
void set_cop1_cs(std::uint32_t value);

} // namespace N64Tolvak
