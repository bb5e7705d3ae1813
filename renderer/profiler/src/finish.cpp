// The end of profiling: the observers and the recording stopped in order.
// The reports that follow are not built yet.
#include "xelu/profiler/performance_profiler.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include "jorvo/unbuilt.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace XELU {

void PerformanceProfiler::finish() {
    if (!ProfilerDetail::stopForFinish(state())) {
        return;
    }
    jorvo::not_built_yet("XELU::PerformanceProfiler::finish reports");
}

bool PerformanceProfiler::startDisplayObservation(void*, std::uint32_t) {
    return ProfilerDetail::configured(state());
}

} // namespace XELU

#endif
