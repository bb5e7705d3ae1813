/*
 * Describes one tile as a tightly packed record that the host fills and shaders read, with
 * assertions fixing every member's offset.
 */
#pragma once

// How the raster shaders reach the texture of one draw-call tile (56 bytes).

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct GPUTile {
    float2 ulScale;
    float2 tcScale;
    uint2 texelShift;
    uint2 texelMask;
    uint32_t textureIndex = 0;
    // Occupies bytes 36 to 47, ending exactly on a 16-byte boundary. A scalar added before it
    // would make it cross that boundary, which HLSL constant packing does not allow.
    float3 textureDimensions;
    uint32_t flags = 0;
    uint32_t originalAlphaTextureIndex = 0;
};

static_assert(sizeof(GPUTile) == 56);
static_assert(offsetof(GPUTile, ulScale) == 0);
static_assert(offsetof(GPUTile, tcScale) == 8);
static_assert(offsetof(GPUTile, texelShift) == 16);
static_assert(offsetof(GPUTile, texelMask) == 24);
static_assert(offsetof(GPUTile, textureIndex) == 32);
static_assert(offsetof(GPUTile, textureDimensions) == 36);
static_assert(offsetof(GPUTile, flags) == 48);
static_assert(offsetof(GPUTile, originalAlphaTextureIndex) == 52);

} // namespace XELU::interop
