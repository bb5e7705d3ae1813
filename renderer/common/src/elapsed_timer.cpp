/*
 * Measures the time since construction or the last reset; milliseconds and seconds are scaled from
 * the same microsecond count, so both resolve whole microseconds.
 */
#include "xelu/common/elapsed_timer.hpp"

#include "xelu/common/timer.hpp"

namespace XELU {

ElapsedTimer::ElapsedTimer() { reset(); }

void ElapsedTimer::reset() { start = Timer::current(); }

int64_t ElapsedTimer::elapsedMicroseconds() const { return Timer::deltaMicroseconds(start, Timer::current()); }

double ElapsedTimer::elapsedMilliseconds() const { return double(elapsedMicroseconds()) / 1000.0; }

double ElapsedTimer::elapsedSeconds() const { return double(elapsedMicroseconds()) / 1e6; }

} // namespace XELU
