#pragma once

// The CPU-side draw data of one workload: growing arrays that the display-list
// side appends to and the render side reads, and the ranges that say which
// part of each uploaded array is new since its last upload. Vertex arrays hold
// one entry group per loaded vertex; arrays "per view-projection index" hold
// one entry per projection set-up and are indexed by a projection's
// transformIndex; arrays "per world transform" are indexed like
// worldTransforms. Index 0 of the transform, viewport and group arrays is
// always a valid default (see Workload::resetDrawData).

#include <cstdint>
#include <vector>

#include "xelu/common/math.hpp"
#include "xelu/gpu/draw_data_range.hpp"
#include "xelu/records/draw_call_tile.hpp"
#include "xelu/records/load_types.hpp"
#include "xelu/records/transform_group.hpp"
#include "xelu/shaders/interop/extra_params.hpp"
#include "xelu/shaders/interop/gpu_tile.hpp"
#include "xelu/shaders/interop/rdp_params.hpp"
#include "xelu/shaders/interop/rdp_tile.hpp"
#include "xelu/shaders/interop/render_params.hpp"
#include "xelu/shaders/interop/rsp_fog.hpp"
#include "xelu/shaders/interop/rsp_light.hpp"
#include "xelu/shaders/interop/rsp_look_at.hpp"
#include "xelu/shaders/interop/rsp_viewport.hpp"

namespace XELU {

// The draw-data ranges, by the array each one covers. A range counts elements
// of its array (bytes for byte arrays).
struct DrawRange {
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
        ExtraParams = 14,
        RenderParams = 15,
        ViewProjTransforms = 16,
        WorldTransforms = 17,
        RdpTiles = 18,
        GpuTiles = 19,
        CallTiles = 20,
        RspViewports = 21,
        RspFogs = 22,
        RspLights = 23,
        RspLookAts = 24,
        LoadOperations = 25,
        TriPositions = 26,
        TriTexcoords = 27,
        TriColors = 28,
        Count = 29,
    };
};

// Moves one range on: everything up to its end counts as uploaded.
inline void nextDrawDataRange(DrawDataRange& range) { range.first = range.end; }

struct DrawData {
    // The previous frame's rectangle of a draw call, by its callIndex.
    struct RectangleMatch {
        FixedRect rect;
        bool matched = false;
    };

    // Counted by frame matching while a profiling capture runs.
    uint32_t interpolationCounters[7] = {};

    std::vector<RectangleMatch> rectangleMatches;
    std::vector<float> vertexPositions;          // x, y, z per vertex.
    std::vector<float> vertexVelocities;         // x, y, z per vertex; 0 when loaded.
    std::vector<float> vertexTexcoords;          // s, t per vertex.
    std::vector<float> vertexTexcoordVelocities; // s, t per vertex; 0 when loaded.
    std::vector<uint8_t> vertexNormalColors;     // r, g, b, a or a signed normal, N64 order.
    std::vector<uint16_t> vertexViewProjIndices; // Into viewProjTransforms.
    std::vector<uint16_t> vertexWorldIndices;    // Into worldTransforms; its length is the vertex count.
    std::vector<uint16_t> vertexFogIndices;      // Into rspFogs.
    std::vector<uint16_t> vertexLightIndices;    // The vertex's first entry in rspLights.
    std::vector<uint8_t> vertexLightCounts;
    std::vector<uint16_t> vertexLookAtIndices; // Into rspLookAts.
    std::vector<uint32_t> vertexSlotIndices;   // Per vertex, the RDRAM offset it was loaded from.
    std::vector<uint32_t> faceIndices;         // Three vertex indices per triangle.
    std::vector<uint32_t> modifyPositions;     // (screen vertex << 1 | depth flag, value) pairs.
    std::vector<interop::float4> vertexTransformedPositions;
    std::vector<interop::float4> vertexScreenPositions;
    std::vector<interop::RDPParams> rdpParams;       // Per draw call.
    std::vector<interop::ExtraParams> extraParams;   // Per draw call.
    std::vector<interop::RenderParams> renderParams; // Per draw call.
    // Per view-projection index: the estimated view and projection parts and
    // the merged projection as the RSP has it.
    std::vector<interop::float4x4> viewTransforms;
    std::vector<interop::float4x4> projTransforms;
    std::vector<interop::float4x4> viewProjTransforms;
    // Per view-projection index, for the displayed instant and the previous one.
    std::vector<interop::float4x4> curViewTransforms;
    std::vector<interop::float4x4> curProjTransforms;
    std::vector<interop::float4x4> curViewProjTransforms;
    std::vector<interop::float4x4> prevViewTransforms;
    std::vector<interop::float4x4> prevProjTransforms;
    std::vector<interop::float4x4> prevViewProjTransforms;
    std::vector<interop::float4x4> worldTransforms;
    std::vector<interop::float4x4> prevWorldTransforms;
    std::vector<interop::float4x4> invTWorldTransforms; // Inverse transposes for the displayed instant.
    std::vector<interop::float4x4> interpolatedWorldTransforms;
    bool worldInterpolated = false; // The world matrices came from a matched workload.
    std::vector<interop::RDPTile> rdpTiles;
    std::vector<interop::RDPTile> processedRdpTiles; // Uploaded in place of rdpTiles for interpolated frames.
    std::vector<interop::GPUTile> gpuTiles;          // One per entry of callTiles.
    std::vector<DrawCallTile> callTiles;
    std::vector<interop::RSPViewport> rspViewports; // Per view-projection index.
    std::vector<int16_t> viewportClipRatios;        // Four per view-projection index.
    std::vector<uint16_t> viewportOrigins;          // Per view-projection index; 0x800: none.
    std::vector<interop::RSPFog> rspFogs;
    std::vector<interop::RSPLight> rspLights;
    std::vector<interop::RSPLookAt> rspLookAts;
    std::vector<interop::RSPLookAt> processedLookAts; // Uploaded in place of rspLookAts for interpolated frames.
    std::vector<LoadOperation> loadOperations;
    std::vector<float> triPositions; // x, y, z, w per vertex of CPU-built triangles.
    std::vector<float> triTexcoords; // s, t per vertex.
    std::vector<float> triColors;    // r, g, b, a per vertex.
    std::vector<TransformGroup> transformGroups;
    std::vector<uint32_t> worldTransformGroupIndices;       // Per world transform.
    std::vector<uint32_t> viewProjTransformGroupIndices;    // Per view-projection index.
    std::vector<uint32_t> worldTransformSegmentedAddresses; // Per world transform.
    std::vector<uint32_t> worldTransformPhysicalAddresses;  // Per world transform.
    std::vector<uint32_t> worldTransformVertexStarts;       // Per world transform: its first vertex.
};

} // namespace XELU
