// Profiler and render-task services that are not built yet. Each says so
// once on standard error; a render task is never reported as found. Weak, so
// that the real ones replace them.
#include <atomic>
#include <cstdio>

#include "xelu/host_services.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

namespace XELU {
// Profiling was not asked for: the profiler's environment is not read yet.
__attribute__((weak)) bool PerformanceProfiler::enabled() {
    NOT_BUILT("XELU::PerformanceProfiler::enabled");
    return false;
}
__attribute__((weak)) void PerformanceProfiler::finish() { NOT_BUILT("XELU::PerformanceProfiler::finish"); }
__attribute__((weak)) void PerformanceProfiler::setMetadata(const std::string&, const std::string&) {
    NOT_BUILT("XELU::PerformanceProfiler::setMetadata");
}
__attribute__((weak)) void PerformanceProfiler::recordCriticalInstant(PerformanceCategory, const char*, std::uint64_t,
                                                                      std::uint64_t, std::uint64_t) {
    NOT_BUILT("XELU::PerformanceProfiler::recordCriticalInstant");
}
__attribute__((weak)) void submitModernRenderTask(std::uint64_t, std::uint32_t) {
    NOT_BUILT("XELU::submitModernRenderTask");
}
__attribute__((weak)) bool beginModernRenderTask(std::uint64_t, std::uint32_t) {
    NOT_BUILT("XELU::beginModernRenderTask");
    return false;
}
__attribute__((weak)) void endModernRenderTask() { NOT_BUILT("XELU::endModernRenderTask"); }
__attribute__((weak)) void resetModernRenderTasks() { NOT_BUILT("XELU::resetModernRenderTasks"); }
} // namespace XELU

extern "C" {
__attribute__((weak)) void xelu_profile_vi_tick() { NOT_BUILT("xelu_profile_vi_tick"); }
__attribute__((weak)) void xelu_profile_graphics_task_submitted(std::uint64_t, std::uint32_t) {
    NOT_BUILT("xelu_profile_graphics_task_submitted");
}
__attribute__((weak)) void xelu_profile_graphics_task_started(std::uint64_t, std::uint32_t) {
    NOT_BUILT("xelu_profile_graphics_task_started");
}
__attribute__((weak)) void xelu_profile_graphics_task_completed(std::uint64_t, std::uint32_t) {
    NOT_BUILT("xelu_profile_graphics_task_completed");
}
}
