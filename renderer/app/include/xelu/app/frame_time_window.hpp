#pragma once

// Frame-time statistics of the present thread, written to standard error
// when JORVO_PERF_TRACE is set: the intervals between successful presents,
// summarised every 120 samples, at a change of target rate and when the
// thread stops.

#include <array>
#include <cstdint>

namespace XELU {

class FrameTimeWindow {
public:
    static constexpr uint32_t SampleCount = 120;

    struct Summary {
        uint32_t sampleCount = 0;
        double p95Milliseconds = 0.0;
        double p99Milliseconds = 0.0;
        double maxMilliseconds = 0.0;
        uint64_t beginNanoseconds = 0;
        uint64_t endNanoseconds = 0;
        std::array<uint64_t, SampleCount> intervals = {};
    };

    bool initialized = false;
    bool enabled = false;
    std::array<uint64_t, SampleCount> samples = {};
    uint32_t count = 0;
    uint64_t lastTimestamp = 0;
    // The target rate the samples belong to.
    uint32_t targetRate = 0;
    bool firstPresentPending = false;

    // Reads JORVO_PERF_TRACE once.
    void initialize();
    void initialize(bool enabled);
    // At a successful present, at steady-clock time now (ns).
    void presented(uint64_t now, uint32_t currentTargetRate);
    // When the present thread stops.
    void finish();
    Summary summarize() const;
};

// Prints the "JORVO_FRAME_INTERVALS" and "JORVO_FRAME_TIMES" lines of a
// summary to standard error.
void logFrameTimeSummary(const FrameTimeWindow::Summary& summary, uint32_t targetRate);

} // namespace XELU
