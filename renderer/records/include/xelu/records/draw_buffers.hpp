#pragma once

// The GPU buffers of a workload: the buffer pairs the draw data is uploaded
// into, and the buffers the RSP and world compute passes write.

#include <cstdint>
#include <memory>

#include "vondo/render_interface.hpp"
#include "xelu/gpu/buffer_pair.hpp"

namespace XELU {

class RenderWorker;

struct DrawBuffers {
    // The pairs by what they receive. Pairs 14 and 15 receive nothing.
    enum : uint32_t {
        VertexPositions = 0,
        VertexVelocities = 1,
        VertexTexcoords = 2,
        VertexTexcoordVelocities = 3,
        VertexNormalColors = 4,
        VertexViewProjIndices = 5,
        VertexWorldIndices = 6,
        VertexFogIndices = 7,
        VertexLightIndices = 8,
        VertexLightCounts = 9,
        VertexLookAtIndices = 10,
        FaceIndices = 11,
        ModifyPositions = 12,
        RdpParams = 13,
        RenderParams = 16,
        RdpTiles = 17,
        GpuTiles = 18,
        RspViewports = 19,
        RspFogs = 20,
        RspLights = 21,
        RspLookAts = 22,
        WorldTransforms = 23,
        ViewProjTransforms = 24,
        PrevWorldTransforms = 25,
        InvTWorldTransforms = 26,
        TriPositions = 27,
        TriTexcoords = 28,
        TriColors = 29,
        Count = 30,
    };

    BufferPair pairs[Count];
};

// A buffer the compute passes write.
struct ComputedBuffer {
    std::unique_ptr<vondo::RenderBuffer> buffer;
    uint64_t allocatedSize = 0;
    uint64_t computedCount = 0; // Bytes already written this frame.
};

struct OutputBuffers {
    enum : uint32_t {
        ScreenPositions = 0, // float4 per vertex.
        Texcoords = 1,       // float2 per vertex.
        Colors = 2,          // float4 per vertex.
        WorldPositions = 3,  // float4 per vertex.
        WorldNormals = 4,    // float4 per vertex.
        WorldVelocities = 5, // float4 per vertex.
        TestZIndices = 6,    // Face indices that passed the vertex depth test.
        Count = 7,
    };

    // The flag every output buffer is created with besides storage; the
    // Vulkan back end gives it no usage of its own.
    static constexpr vondo::RenderBufferFlags OutputFlag = 512;

    ComputedBuffer buffers[Count];
};

// Replaces the buffer by one of (size x 3 / 2 + 255) rounded down to 256
// bytes on the device-local heap, with flags plus storage and OutputFlag,
// and restarts its computed count. The old buffer is destroyed.
void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& buffer, uint64_t size, vondo::RenderBufferFlags flags);

} // namespace XELU
