#pragma once

// The GPU side of a geometry capture with read-back on: recorded into the
// workload's command list, a copy of the screen positions the GPU vertex
// pass computed and, with coverage on, one compute pass per framebuffer pair
// that reduces its depth target to each pixel's minimum and maximum depth;
// once the list has run and its fence was waited for, the copies become the
// records file ".geometry-gpu-W-O.bin" and the depth files
// ".depth-W-O-P.f32" of the capture's group, which is then sealed.
//
// The read-back memory is bounded: the positions buffer and both buffers of
// every depth entry count against 64 MiB.

#include <cstdint>
#include <memory>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct Workload;

// One depth pass of a capture; entries stay for reuse.
struct GeometryDepthReadback {
    std::unique_ptr<vondo::RenderBuffer> storageBuffer;
    std::unique_ptr<vondo::RenderBuffer> readbackBuffer;
    std::unique_ptr<vondo::RenderDescriptorSet> descriptorSet;
    uint32_t index = 0; // The framebuffer pair's number in the workload.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t samples = 0;
    uint64_t capacity = 0; // Of each of the two buffers, in bytes.
};

// One per workload queue, reused for every capture. A group still held when
// it is destroyed is sealed as failed.
struct GeometryReadback {
    static constexpr uint64_t MemoryBudget = 67'108'864;
    static constexpr uint64_t MaximumDepthPasses = 8;
    static constexpr uint64_t MaximumDepthPixels = 4'194'304;

    uint64_t group = 0;
    bool good = false;
    std::unique_ptr<vondo::RenderBuffer> positionsBuffer;
    uint64_t positionsCapacity = 0;
    uint64_t workloadId = 0;
    uint64_t output = 0;
    uint32_t vertexCount = 0;
    bool armed = false;
    std::vector<GeometryDepthReadback> depthEntries;
    uint64_t depthCount = 0;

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

    // The bytes held against the budget: the positions buffer and twice
    // every depth entry's capacity.
    uint64_t heldBytes() const;
};

// Records the copy of the workload's screen positions (four floats per
// vertex) into the read-back's positions buffer.
void recordGeometryReadback(RenderWorker* worker, const Workload& workload, GeometryReadback& readback);

// Records a coverage pass over `target`, the depth target of pair `index`,
// leaving the depth texture in `layout`. Does nothing with coverage off.
void recordGeometryDepth(RenderWorker* worker, RenderTarget* target, const ShaderLibrary* shaderLibrary, uint32_t index,
                         GeometryReadback& readback, vondo::RenderTextureLayout layout);

// After the recorded work has run and its fence was waited for: the GPU
// records file, the depth files, "Geometry.GPUEnd", and the group sealed.
void finishGeometryReadback(GeometryReadback& readback);

// The depth files of the capture's passes (called by the above).
void finishGeometryDepth(GeometryReadback& readback);

} // namespace XELU
