#pragma once

// The descriptor sets of the RSP compute passes: set 0 of RSPProcessCS,
// RSPModifyCS and RSPWorldCS. Each member holds the descriptor index of its
// binding; bindings start at 1. Built without a device, a set only describes
// the layout (the shader library builds its pipeline layouts that way).

#include <cstdint>

#include "vondo/render_descriptor_set.hpp"

namespace XELU {

class RSPProcessDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit RSPProcessDescriptorSet(vondo::RenderDevice* device);

    uint32_t srcPos = 0;             // 1
    uint32_t srcVel = 0;             // 2
    uint32_t srcTc = 0;              // 3
    uint32_t srcTcVel = 0;           // 4
    uint32_t srcCol = 0;             // 5: unsigned bytes
    uint32_t srcNorm = 0;            // 6: signed bytes
    uint32_t srcViewProjIndices = 0; // 7
    uint32_t srcWorldIndices = 0;    // 8
    uint32_t srcFogIndices = 0;      // 9
    uint32_t srcLightIndices = 0;    // 10
    uint32_t srcLightCounts = 0;     // 11
    uint32_t srcLookAtIndices = 0;   // 12
    uint32_t rspViewportVector = 0;  // 13: stride 24
    uint32_t rspFogVector = 0;       // 14: stride 8
    uint32_t rspLightVector = 0;     // 15: stride 48
    uint32_t rspLookAtVector = 0;    // 16: stride 24
    uint32_t viewProjTransforms = 0; // 17: stride 64
    uint32_t worldTransforms = 0;    // 18: stride 64
    uint32_t dstPos = 0;             // 19: float4
    uint32_t dstTc = 0;              // 20: float2
    uint32_t dstCol = 0;             // 21: float4
};

class RSPModifyDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit RSPModifyDescriptorSet(vondo::RenderDevice* device);

    uint32_t srcModifyPos = 0; // 1
    uint32_t screenPos = 0;    // 2: float4
};

class RSPWorldDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit RSPWorldDescriptorSet(vondo::RenderDevice* device);

    uint32_t srcPos = 0;        // 1
    uint32_t srcVel = 0;        // 2
    uint32_t srcNorm = 0;       // 3
    uint32_t srcIndices = 0;    // 4
    uint32_t worldMats = 0;     // 5: stride 64
    uint32_t invTWorldMats = 0; // 6: stride 64
    uint32_t prevWorldMats = 0; // 7: stride 64
    uint32_t dstPos = 0;        // 8: float4
    uint32_t dstNorm = 0;       // 9: float4
    uint32_t dstVel = 0;        // 10: float4
};

} // namespace XELU
