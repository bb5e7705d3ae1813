// The part of the profiler not built yet: the geometry profiler. Like the real
// ones they do nothing while profiling is off; otherwise each says once
// that it is missing (through a flag of its own, so that later calls cost
// one check).
#include "xelu/profiler/geometry_profiler.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include <atomic>

#include "jorvo/unbuilt.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace XELU {
namespace {

// Says once that `name` is missing.
void missing(std::atomic<bool>& said, const char* name) {
    if (!said.load(std::memory_order_relaxed) && !said.exchange(true, std::memory_order_relaxed)) {
        jorvo::not_built_yet(name);
    }
}

std::atomic<bool> geometryGPUSaid{false};
std::atomic<bool> profileGeometrySaid{false};
std::atomic<bool> readbackSaid{false};
std::atomic<bool> depthSaid{false};
std::atomic<bool> finishReadbackSaid{false};

bool recording() { return ProfilerDetail::recording(state()); }

} // namespace

// Nothing is captured: no geometry is measured on the GPU and no workload is
// ever captured, so nothing is read back.
bool geometryGPUEnabled() {
    if (recording()) {
        missing(geometryGPUSaid, "XELU::geometryGPUEnabled");
    }
    return false;
}

bool profileGeometry(const Workload&, const GameFrameMap&, std::uint32_t, std::uint64_t, float, bool, bool,
                     AttachmentGroupLease&) {
    if (recording()) {
        missing(profileGeometrySaid, "XELU::profileGeometry");
    }
    return false;
}

void recordGeometryReadback(RenderWorker*, const Workload&, GeometryReadback&) {
    if (recording()) {
        missing(readbackSaid, "XELU::recordGeometryReadback");
    }
}

void recordGeometryDepth(RenderWorker*, RenderTarget*, const ShaderLibrary*, std::uint32_t, GeometryReadback&,
                         vondo::RenderTextureLayout) {
    if (recording()) {
        missing(depthSaid, "XELU::recordGeometryDepth");
    }
}

void finishGeometryReadback(GeometryReadback&) {
    if (recording()) {
        missing(finishReadbackSaid, "XELU::finishGeometryReadback");
    }
}

} // namespace XELU

#endif
