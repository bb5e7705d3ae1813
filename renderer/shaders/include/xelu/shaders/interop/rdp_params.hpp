#pragma once

// Per draw call RDP colours and constants, as the raster shaders read them
// from their structured buffer (tightly packed, 128 bytes).

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct RDPParams {
    float4 primColor;
    float2 primLOD;   // LOD fraction, minimum level.
    float2 primDepth; // Z, delta Z.
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float3 keyCenter;
    float3 keyScale;
    int32_t convertK[6] = {};
};

static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, primColor) == 0);
static_assert(offsetof(RDPParams, primLOD) == 16);
static_assert(offsetof(RDPParams, primDepth) == 24);
static_assert(offsetof(RDPParams, envColor) == 32);
static_assert(offsetof(RDPParams, fogColor) == 48);
static_assert(offsetof(RDPParams, blendColor) == 64);
static_assert(offsetof(RDPParams, keyCenter) == 80);
static_assert(offsetof(RDPParams, keyScale) == 92);
static_assert(offsetof(RDPParams, convertK) == 104);

} // namespace XELU::interop
