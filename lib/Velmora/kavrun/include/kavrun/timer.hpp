// The guest's clocks and libultra timers.
#pragma once

#include <chrono>
#include <cstdint>

#include "kavrun/ultra.hpp"

namespace kavrun {

// The guest count runs at 46,875,000 ticks per second of the monotonic clock
// since the program started: a step of the system clock moves neither the
// count nor any timer.
using clock = std::chrono::steady_clock;
inline constexpr std::uint64_t count_rate = 46'875'000;
inline constexpr std::uint64_t counts_per_ms = 46'875;

std::uint32_t get_speed_multiplier();
clock::time_point get_start();
std::chrono::nanoseconds time_since_start();
void sleep_milliseconds(std::uint32_t ms);
void sleep_until(const clock::time_point& t);

void init_timers(std::uint8_t* rdram);
void join_timer_thread();

} // namespace kavrun

extern "C" {
std::uint32_t osGetCount();
void osSetCount(std::uint32_t count);
std::uint64_t osGetTime();
void osSetTime(std::uint64_t time);
std::int32_t osSetTimer(std::uint8_t* rdram, kavrun::PTR timer, std::uint64_t countdown, std::uint64_t interval,
                        kavrun::PTR mq, kavrun::OSMesg msg);
std::int32_t osStopTimer(std::uint8_t* rdram, kavrun::PTR timer);
}
