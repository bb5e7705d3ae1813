#pragma once

// The records the raster stages read besides the per-call RDP parameters:
// the draw's indices, the frame's and the framebuffer's constants and the
// per-draw push constants.

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

// 20 bytes a draw, read by the raster shaders.
struct RenderIndices {
    uint32_t instanceIndex = 0; // The game call's index into the per-call draw data.
    uint32_t faceIndicesStart = 0;
    uint32_t rdpTileIndex = 0; // The call's tiles in the workload's tile list.
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0; // RGBA32 the debugger paints the draw with; 0: none.
};

static_assert(sizeof(RenderIndices) == 20);

// Constant buffer of set 0, binding 1.
struct FrameParams {
    uint32_t frameCount = 0;      // Seeds the noise; changes every frame.
    uint32_t viewUbershaders = 0; // Non-zero tints draws of the generic pipelines.
    float ditherNoiseStrength = 0.0f;
};

static_assert(sizeof(FrameParams) == 12);

// Constant buffer of set 3, binding 0.
struct FramebufferParams {
    float2 resolution;      // Native pixels.
    float2 resolutionScale; // Render pixels per native pixel.
    float horizontalMisalignment = 0.0f;
};

static_assert(sizeof(FramebufferParams) == 20);
static_assert(offsetof(FramebufferParams, resolutionScale) == 8);
static_assert(offsetof(FramebufferParams, horizontalMisalignment) == 16);

// The raster pipelines' push constants (32 bytes, vertex and pixel stages).
struct RasterParams {
    uint32_t renderIndex = 0;
    uint32_t modernSceneIndex = 0;
    uint32_t modernFlags = 0;
    uint32_t padding = 0;
    float2 screenScale;
    float2 screenOffset;
};

static_assert(sizeof(RasterParams) == 32);
static_assert(offsetof(RasterParams, screenScale) == 16);
static_assert(offsetof(RasterParams, screenOffset) == 24);

} // namespace XELU::interop
