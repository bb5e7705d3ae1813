#pragma once

// The geometry profiler's calls from the render thread: a capture of a
// workload's geometry on the CPU, and, when geometry is measured on the GPU,
// the read-back of its screen positions and of every pair's depth coverage.

#include <cstdint>

#include "xelu/profiler/performance_profiler.hpp"

namespace vondo {
enum class RenderTextureLayout : uint32_t;
}

namespace XELU {

class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct GameFrameMap;
struct Workload;

// The attachment group a capture opened; 0 = none. The caller zeroes it
// before each capture and seals a group still held when it is done.
struct AttachmentGroupLease {
    uint64_t group = 0;
};

// The render-side record of the GPU read-back of one capture; one per
// workload queue, reused from capture to capture. A group still held when it
// is destroyed is sealed as failed.
struct GeometryReadback {
    uint64_t group = 0;
    bool good = false;
    uint64_t workloadId = 0;
    uint64_t output = 0;
    uint32_t vertexCount = 0;
    bool armed = false;

    GeometryReadback() = default;
    GeometryReadback(const GeometryReadback&) = delete;
    GeometryReadback& operator=(const GeometryReadback&) = delete;
    ~GeometryReadback() {
        if (group != 0) {
            const uint64_t sealed = group;
            group = 0;
            PerformanceProfiler::sealAttachmentGroup(sealed, false);
        }
    }
};

// Whether geometry coverage is measured on the GPU.
XELU_PROFILER_INLINE bool geometryGPUEnabled() XELU_PROFILER_CALL(false);

// Captures one workload of a rendered frame; workloadIndex selects its entry
// in the frame map, output numbers the rendered frame. Answers whether the
// workload was captured.
XELU_PROFILER_INLINE bool profileGeometry(const Workload& workload, const GameFrameMap& frameMap,
                                          uint32_t workloadIndex, uint64_t output, float weight,
                                          bool interpolatedTransforms, bool interpolatedProjections,
                                          AttachmentGroupLease& lease) XELU_PROFILER_CALL(false);

// Records the copy of the workload's screen positions into the read-back.
XELU_PROFILER_INLINE void recordGeometryReadback(RenderWorker* worker, const Workload& workload,
                                                 GeometryReadback& readback) XELU_PROFILER_CALL();

// Records a coverage pass over the depth target of pair `index`, leaving the
// depth texture in `layout`.
XELU_PROFILER_INLINE void recordGeometryDepth(RenderWorker* worker, RenderTarget* target,
                                              const ShaderLibrary* shaderLibrary, uint32_t index,
                                              GeometryReadback& readback, vondo::RenderTextureLayout layout)
    XELU_PROFILER_CALL();

// After the recorded work has run: reads back what the capture recorded.
XELU_PROFILER_INLINE void finishGeometryReadback(GeometryReadback& readback) XELU_PROFILER_CALL();

} // namespace XELU
