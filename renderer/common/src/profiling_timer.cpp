/*
 * Sums the milliseconds between start() and end() pairs and keeps logged totals in a ring of fixed
 * size. The samples and the ring position are relaxed atomics, so another thread may read them
 * during recording, but they order no other data. The start time and the running sum belong to the
 * timing thread, and setCount() replaces the ring, so it must not overlap with use.
 */
#include "xelu/common/profiling_timer.hpp"

#include "xelu/common/timer.hpp"

namespace XELU {

ProfilingTimer::ProfilingTimer() = default;

ProfilingTimer::ProfilingTimer(uint32_t count) { setCount(count); }

void ProfilingTimer::setCount(uint32_t count) {
    history = std::make_unique<std::atomic<double>[]>(count);
    historySize = count;
    // clear() loops over historySize, so the new size has to be set first.
    clear();
}

void ProfilingTimer::start() { startTime = Timer::current(); }

void ProfilingTimer::end() {
    // An end without a start measures nothing (the start time 0 would
    // otherwise count the whole clock).
    if (startTime != 0) {
        accumulated += double(Timer::deltaMicroseconds(startTime, Timer::current())) / 1000.0;
    }
    startTime = 0;
}

// A running interval is not stopped; its time is added at the next end().
void ProfilingTimer::reset() { accumulated = 0.0; }

// Keeps the sum, so reset() must follow where the next sample is to start from zero.
void ProfilingTimer::log() { record(accumulated); }

void ProfilingTimer::log(double value) { record(value); }

// The first call only starts the clock and records a sample near 0. Later ones use one reading as
// both the end and the new start, so no time falls between samples.
void ProfilingTimer::logAndRestart() {
    if (startTime == 0) {
        accumulated = 0.0;
        startTime = Timer::current();
    }
    const uint64_t now = Timer::current();
    record(double(Timer::deltaMicroseconds(startTime, now)) / 1000.0 + accumulated);
    accumulated = 0.0;
    startTime = now;
}

uint32_t ProfilingTimer::index() const { return historyIndex.load(std::memory_order_relaxed); }

uint32_t ProfilingTimer::size() const { return historySize; }

double ProfilingTimer::sample(uint32_t i) const { return history[i].load(std::memory_order_relaxed); }

// Divides by the full size, so slots not yet written count as 0: a single 8 ms sample in four
// slots averages 2.
double ProfilingTimer::average() const {
    if (historySize == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (uint32_t i = 0; i < historySize; i++) {
        sum += sample(i);
    }
    return sum / double(historySize);
}

void ProfilingTimer::clear() {
    for (uint32_t i = 0; i < historySize; i++) {
        history[i].store(0.0, std::memory_order_relaxed);
    }
    historyIndex.store(0, std::memory_order_relaxed);
    accumulated = 0.0;
}

void ProfilingTimer::record(double value) {
    // An empty history records nothing.
    if (historySize == 0) {
        return;
    }
    // The position is the next slot to write, which is the oldest sample once the ring is full.
    // Load and store are separate steps, so only one thread may record.
    const uint32_t position = historyIndex.load(std::memory_order_relaxed);
    history[position].store(value, std::memory_order_relaxed);
    historyIndex.store((position + 1) % historySize, std::memory_order_relaxed);
}

} // namespace XELU
