// The profiler is not built yet: profiling is never active, and every
// recording call says once that it is missing.
#include "jorvo/unbuilt.hpp"
#include "xelu/profiler/geometry_profiler.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

bool PerformanceProfiler::enabled() {
    jorvo::not_built_yet("XELU::PerformanceProfiler::enabled");
    return false;
}
bool PerformanceProfiler::captureEnabled() {
    jorvo::not_built_yet("XELU::PerformanceProfiler::captureEnabled");
    return false;
}
bool PerformanceProfiler::gpuInstrumentationEnabled() {
    jorvo::not_built_yet("XELU::PerformanceProfiler::gpuInstrumentationEnabled");
    return false;
}
std::uint32_t PerformanceProfiler::gpuFrameSampleInterval() {
    jorvo::not_built_yet("XELU::PerformanceProfiler::gpuFrameSampleInterval");
    return 1;
}
void PerformanceProfiler::finish() { jorvo::not_built_yet("XELU::PerformanceProfiler::finish"); }
void PerformanceProfiler::setMetadata(const std::string&, const std::string&) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::setMetadata");
}
void PerformanceProfiler::recordCriticalInstant(PerformanceCategory, const char*, std::uint64_t, std::uint64_t,
                                                std::uint64_t) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::recordCriticalInstant");
}
void PerformanceProfiler::recordCounter(const char*, double, std::uint64_t, std::uint64_t, std::uint64_t) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::recordCounter");
}
std::uint64_t PerformanceProfiler::nowNanoseconds() {
    jorvo::not_built_yet("XELU::PerformanceProfiler::nowNanoseconds");
    return 0;
}
void PerformanceProfiler::recordDuration(PerformanceCategory, const char*, std::uint64_t, std::uint64_t, std::uint64_t,
                                         std::uint64_t, std::uint64_t) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::recordDuration");
}
void PerformanceProfiler::recordInstant(PerformanceCategory, const char*, std::uint64_t, std::uint64_t, std::uint64_t) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::recordInstant");
}
void PerformanceProfiler::setThreadName(const char*) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::setThreadName");
}
void PerformanceProfiler::noteDisplaySubmission() {
    jorvo::not_built_yet("XELU::PerformanceProfiler::noteDisplaySubmission");
}
void PerformanceProfiler::registerRenderWorker(std::uint64_t, const std::string&, std::uint64_t, std::uint64_t,
                                               std::uint32_t) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::registerRenderWorker");
}
void PerformanceProfiler::sealAttachmentGroup(std::uint64_t, bool) {
    jorvo::not_built_yet("XELU::PerformanceProfiler::sealAttachmentGroup");
}

// Nothing is captured: no geometry is measured on the GPU and no workload is
// ever captured, so nothing is read back.
bool geometryGPUEnabled() {
    jorvo::not_built_yet("XELU::geometryGPUEnabled");
    return false;
}
bool profileGeometry(const Workload&, const GameFrameMap&, std::uint32_t, std::uint64_t, float, bool, bool,
                     AttachmentGroupLease&) {
    jorvo::not_built_yet("XELU::profileGeometry");
    return false;
}
void recordGeometryReadback(RenderWorker*, const Workload&, GeometryReadback&) {
    jorvo::not_built_yet("XELU::recordGeometryReadback");
}
void recordGeometryDepth(RenderWorker*, RenderTarget*, const ShaderLibrary*, std::uint32_t, GeometryReadback&,
                         vondo::RenderTextureLayout) {
    jorvo::not_built_yet("XELU::recordGeometryDepth");
}
void finishGeometryReadback(GeometryReadback&) { jorvo::not_built_yet("XELU::finishGeometryReadback"); }

// No span is ever open.
PerformanceScope::PerformanceScope(PerformanceCategory category, const char* name, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t c)
        : category(category), name(name), values{a, b, c} {
    jorvo::not_built_yet("XELU::PerformanceScope");
}
PerformanceScope::~PerformanceScope() { end(); }
void PerformanceScope::end() { open = false; }

void AudioProfile::start(std::uint64_t, std::uint32_t, std::uint32_t) {
    jorvo::not_built_yet("XELU::AudioProfile::start");
}
void AudioProfile::stop(std::uint64_t) { jorvo::not_built_yet("XELU::AudioProfile::stop"); }
void AudioProfile::phase(std::uint64_t, Phase) { jorvo::not_built_yet("XELU::AudioProfile::phase"); }
void AudioProfile::produced(std::uint64_t, std::uint64_t, std::uint64_t) {
    jorvo::not_built_yet("XELU::AudioProfile::produced");
}
void AudioProfile::callbackBegin(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
    jorvo::not_built_yet("XELU::AudioProfile::callbackBegin");
}
void AudioProfile::callbackEnd(std::uint64_t, std::uint64_t, std::uint64_t) {
    jorvo::not_built_yet("XELU::AudioProfile::callbackEnd");
}

} // namespace XELU

extern "C" {
void xelu_profile_vi_tick() { jorvo::not_built_yet("xelu_profile_vi_tick"); }
void xelu_profile_graphics_task_submitted(std::uint64_t, std::uint32_t) {
    jorvo::not_built_yet("xelu_profile_graphics_task_submitted");
}
void xelu_profile_graphics_task_started(std::uint64_t, std::uint32_t) {
    jorvo::not_built_yet("xelu_profile_graphics_task_started");
}
void xelu_profile_graphics_task_completed(std::uint64_t, std::uint32_t) {
    jorvo::not_built_yet("xelu_profile_graphics_task_completed");
}
}
