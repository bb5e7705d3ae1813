/*
 * Measures the time between presented frames and writes it to stderr in groups, each with its raw
 * intervals and its 95th, 99th percentile and maximum. Timestamps arrive through presented, which
 * closes a group when it is full or the target rate changes; finish writes the partial last group.
 * Tracing is off unless an environment variable is set or initialize is told to enable it. Nothing
 * here locks, so calls must not overlap.
 */
#include "xelu/app/frame_time_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace XELU {

// Only the variable's presence counts, so even the value 0 turns tracing on.
void FrameTimeWindow::initialize() { initialize(getenv("JORVO_PERF_TRACE") != nullptr); }

void FrameTimeWindow::initialize(bool enable) {
    initialized = true;
    enabled = enable;
    samples = {};
    count = 0;
    lastTimestamp = 0;
    targetRate = 0;
    firstPresentPending = true;
}

void FrameTimeWindow::presented(uint64_t now, uint32_t currentTargetRate) {
    if (!initialized) {
        initialize();
    }
    if (!enabled) {
        return;
    }
    if (firstPresentPending) {
        fprintf(stderr, "JORVO_FRAME_TIMES first_present=1\n");
        fflush(stderr);
        firstPresentPending = false;
    }
    // Closes the group so that no summary mixes two rates. The timestamp is kept, so the interval
    // that spans the change counts towards the new rate.
    if (targetRate != currentTargetRate) {
        if (count > 0) {
            logFrameTimeSummary(summarize(), targetRate);
        }
        count = 0;
        targetRate = currentTargetRate;
    }
    if (lastTimestamp != 0 && lastTimestamp < now) {
        samples[count++] = now - lastTimestamp;
        // Must move on before summarize runs, which takes the group's end from it.
        lastTimestamp = now;
        if (count == SampleCount) {
            logFrameTimeSummary(summarize(), targetRate);
            count = 0;
        }
    } else {
        // The first present, or a clock that did not advance, restarts the measurement. For times
        // 100, 116, 110 the sample of 16 is dropped unlogged and counting resumes from 110.
        lastTimestamp = now;
        count = 0;
    }
}

// Writes the completion line even if no samples were left, but only when tracing is enabled.
void FrameTimeWindow::finish() {
    if (!initialized) {
        initialize();
    }
    if (!enabled) {
        return;
    }
    if (count > 0) {
        logFrameTimeSummary(summarize(), targetRate);
        count = 0;
    }
    fprintf(stderr, "JORVO_FRAME_INTERVALS status=complete\n");
    fflush(stderr);
}

FrameTimeWindow::Summary FrameTimeWindow::summarize() const {
    Summary summary;
    summary.sampleCount = count;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        summary.intervals[i] = samples[i];
        total += samples[i];
    }
    summary.endNanoseconds = lastTimestamp;
    // The samples are consecutive, so the start is the end minus their sum: an end of 150 with
    // samples 20 and 30 began at 100.
    summary.beginNanoseconds = lastTimestamp - total;
    if (count == 0) {
        return summary;
    }
    // Sorts a copy, as the logged intervals must stay in the order they were presented.
    std::array<uint64_t, SampleCount> sorted = samples;
    std::sort(sorted.begin(), sorted.begin() + count);
    // Ranks ceil(0.95 n) and ceil(0.99 n), in integers.
    const uint32_t rank95 = (95 * count + 99) / 100;
    // For 120 samples the ranks are 11499 / 100 = 114 and 11979 / 100 = 119. For one sample both
    // are 1, so the index below never drops under 0.
    const uint32_t rank99 = (99 * count + 99) / 100;
    summary.p95Milliseconds = double(sorted[rank95 - 1]) / 1e6;
    summary.p99Milliseconds = double(sorted[rank99 - 1]) / 1e6;
    summary.maxMilliseconds = double(sorted[count - 1]) / 1e6;
    return summary;
}

void logFrameTimeSummary(const FrameTimeWindow::Summary& summary, uint32_t targetRate) {
    // 120 samples of up to 20 digits and their separators fit.
    char buffer[4096];
    int length = snprintf(buffer, sizeof(buffer),
                          "JORVO_FRAME_INTERVALS begin_ns=%llu end_ns=%llu target_hz=%u samples=%u intervals_ns=",
                          (unsigned long long)summary.beginNanoseconds, (unsigned long long)summary.endNanoseconds,
                          targetRate, summary.sampleCount);
    // snprintf returns the length it wanted to write, which can exceed the buffer. The size test
    // stops the loop before the remaining space would wrap below zero.
    for (uint32_t i = 0; i < summary.sampleCount && length > 0 && size_t(length) < sizeof(buffer); i++) {
        length += snprintf(buffer + length, sizeof(buffer) - size_t(length), "%s%llu", i == 0 ? "" : ",",
                           (unsigned long long)summary.intervals[i]);
    }
    fprintf(stderr, "%s\nJORVO_FRAME_TIMES samples=%u p95_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", buffer,
            summary.sampleCount, summary.p95Milliseconds, summary.p99Milliseconds, summary.maxMilliseconds);
}

} // namespace XELU
