#pragma once

// A ring of timing samples in milliseconds. One thread measures and logs;
// any thread may read the ring meanwhile without a lock: each sample and the
// index are relaxed atomics, so a reader may mix samples of neighbouring
// frames but never sees a torn one. The size changes only while no other
// thread uses the timer.

#include <atomic>
#include <cstdint>
#include <memory>

namespace XELU {

class ProfilingTimer {
public:
    ProfilingTimer();
    explicit ProfilingTimer(uint32_t count);
    void setCount(uint32_t count);
    void start();
    void end();
    void reset();
    void log();
    void log(double value);
    void logAndRestart();
    // The position of the next sample to be written: the oldest one.
    uint32_t index() const;
    uint32_t size() const;
    // The sample at ring position i (below size).
    double sample(uint32_t i) const;
    double average() const;
    void clear();

private:
    void record(double value);

    std::unique_ptr<std::atomic<double>[]> history;
    uint32_t historySize = 0;
    std::atomic<uint32_t> historyIndex{0};
    double accumulated = 0.0;
    uint64_t startTime = 0;
};

} // namespace XELU
