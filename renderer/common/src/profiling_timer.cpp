#include "xelu/common/profiling_timer.hpp"

#include "xelu/common/timer.hpp"

namespace XELU {

ProfilingTimer::ProfilingTimer() = default;

ProfilingTimer::ProfilingTimer(uint32_t count) : history(count, 0.0) {}

void ProfilingTimer::setCount(uint32_t count) { history.assign(count, 0.0); }

void ProfilingTimer::start() { startTime = Timer::current(); }

void ProfilingTimer::end() {
    // An end without a start measures nothing (the start time 0 would
    // otherwise count the whole clock).
    if (startTime != 0) {
        accumulated += double(Timer::deltaMicroseconds(startTime, Timer::current())) / 1000.0;
    }
    startTime = 0;
}

void ProfilingTimer::reset() { accumulated = 0.0; }

void ProfilingTimer::log() { record(accumulated); }

void ProfilingTimer::log(double value) { record(value); }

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

uint32_t ProfilingTimer::index() const { return historyIndex; }

uint32_t ProfilingTimer::size() const { return uint32_t(history.size()); }

const double* ProfilingTimer::data() const { return history.data(); }

double ProfilingTimer::average() const {
    if (history.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (double sample : history) {
        sum += sample;
    }
    return sum / double(history.size());
}

void ProfilingTimer::clear() {
    history.assign(history.size(), 0.0);
    historyIndex = 0;
    accumulated = 0.0;
}

void ProfilingTimer::record(double value) {
    // An empty history records nothing; an index left beyond a shrunken
    // history starts again at the first sample.
    if (history.empty()) {
        return;
    }
    if (historyIndex >= history.size()) {
        historyIndex = 0;
    }
    history[historyIndex] = value;
    historyIndex = uint32_t((historyIndex + 1) % history.size());
}

} // namespace XELU
