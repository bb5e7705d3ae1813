#pragma once

// Section 4: the guest clock and the active timers. Payload (24 + 4N bytes):
// schema 1, the count and the OS time (u64 each), N, then the N timer
// addresses in the timer thread's order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kavrun/timer.hpp"

namespace jorvo::state {

// The OS layer's record of its clock and timers.
using kavrun::state::TimerState;

inline constexpr std::uint32_t timers_schema = 1;
inline constexpr std::size_t max_saved_timers = 0x200000;

std::vector<std::uint8_t> encode_timers(const TimerState& state);

// Throws std::runtime_error on a damaged or foreign payload.
TimerState decode_timers(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
