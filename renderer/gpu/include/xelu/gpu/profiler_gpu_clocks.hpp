#pragma once

// The GPU clock placed on the profiler's time line: for a sampled GPU frame,
// a calibration pair of the worker's queue (a GPU timestamp and the
// monotonic clock read together) turned into profiler time, with its
// uncertainty, as instants the reports use to align GPU times.

#include <cstdint>

namespace XELU {

class RenderWorker;

struct ProfilerGpuClocks {
    // Records "GPU.FrameQueue" and the clock pair of the worker's queue for
    // the GPU work `correlation` of game frame `frame`, or why there is
    // none; nothing without a worker with a queue or while GPU
    // instrumentation is off.
    static void recordFrame(RenderWorker* worker, std::uint64_t correlation, std::uint64_t frame);
};

} // namespace XELU
