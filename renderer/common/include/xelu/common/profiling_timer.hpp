#pragma once

// A ring of timing samples in milliseconds. No lock of its own.

#include <cstdint>
#include <vector>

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
    uint32_t index() const;
    uint32_t size() const;
    const double* data() const;
    double average() const;
    void clear();

private:
    void record(double value);

    std::vector<double> history;
    uint32_t historyIndex = 0;
    double accumulated = 0.0;
    uint64_t startTime = 0;
};

} // namespace XELU
