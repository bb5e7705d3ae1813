/*
 * Defines plain records whose bytes the host writes and a shader then reads, so member order,
 * width and padding are themselves the interface. There is no code to run: the assertions at the
 * end stop the build when a checked size or offset moves. Sizes such as 36, 52 and 612 come out
 * only while the vector and matrix types need no more than 4-byte alignment. Scalars start at zero
 * except gamma and the grapple's sampleCount, which start at one; vectors and matrices have no
 * initializer here, so their starting value depends on the math types.
 */
#pragma once

// The push-constant blocks and constant buffers of the fixed shaders, as the
// host fills them. hlsl/fixed_shader_blocks.hlsli declares the same records;
// every offset below is part of that contract.

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

// Two 8-byte vectors followed by five 4-byte scalars give 8 + 8 + 20 = 36 bytes. Putting the
// vectors first keeps each of them inside one 16-byte row of the shader's constant layout.
struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    // A 32-bit word rather than a C++ bool, because an HLSL bool in a buffer takes four bytes,
    // while a one-byte bool would leave the other three as unset padding.
    uint32_t usesHDR = 0;
};

// Carries a format pair for the source and one for the destination. Here siz comes before fmt, the
// reverse of FbCommonCB and TextureDecodeCB, so the pairs cannot be copied across as raw bytes:
// siz is at 12 and fmt at 16 for the source, 20 and 24 for the destination.
struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale = 0.0f;
    uint32_t srcSiz = 0;
    uint32_t srcFmt = 0;
    uint32_t dstSiz = 0;
    uint32_t dstFmt = 0;
    uint32_t tlutFormat = 0;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    // Falls at byte 40 and so fits in the row from 32 to 47. One more scalar ahead of it would put
    // it at 44 in C++, whereas HLSL constant packing would push it to 48 rather than let it cross
    // the row.
    uint2 ditherOffset;
    uint32_t usesHDR = 0;
};

struct FbChangesDrawCommonCB {
    uint2 Resolution;
};

struct TextureDecodeCB {
    uint2 Resolution;
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t address = 0;
    uint32_t stride = 0;
    uint32_t tlut = 0;
    uint32_t palette = 0;
};

struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

struct RenderTargetCopyCB {
    uint32_t usesHDR = 0;
};

struct BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};

// Signed vectors, unlike the uint2 sizes in the other blocks. Mixing int and uint in HLSL converts
// to unsigned, so a negative intermediate value would become a huge positive one.
struct BoxFilterCB {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};

struct TextureCB {
    uint2 TextureSize;
    float2 TexelSize;
};

struct LuminanceHistogramCB {
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    float minLuminance = 0.0f;
    // A reciprocal, where HistogramAverageCB takes the range itself: a luminance range of 4 is
    // 0.25 here and 4 there. Storing it this way lets a shader multiply instead of divide.
    float oneOverLuminanceRange = 0.0f;
};

struct HistogramAverageCB {
    uint32_t pixelCount = 0;
    float minLuminance = 0.0f;
    float luminanceRange = 0.0f;
    float timeDelta = 0.0f;
    float tau = 0.0f;
};

struct HistogramSetCB {
    float luminanceValue = 0.0f;
};

struct GeometryDepthCB {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t samples = 0;
};

// The save state's texture read-back and restore (StateReadCS(MS),
// StateWritePS, StateWriteDepthPS): a band of rows of one sample.
struct StateCB {
    uint32_t width = 0;
    uint32_t rows = 0;
    uint32_t firstRow = 0;
    uint32_t sampleIndex = 0;
};

// The RSP passes (RSPProcessCS, RSPWorldCS, RSPModifyCS).
struct RSPProcessCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
};

// Has the same 16-byte layout as RSPProcessCB but is a separate type, so a change to one does not
// carry over to the other. Both frame weights start at zero and have to be filled in for either
// frame to count.
struct RSPWorldCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
};

struct RSPModifyCB {
    uint32_t modifyCount = 0;
};

struct RSPSmoothNormalCB {
    uint32_t indexStart = 0;
    uint32_t indexCount = 0;
};

struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint32_t vertexIndex = 0;
    uint32_t srcIndexStart = 0;
    uint32_t dstIndexStart = 0;
    uint32_t indexCount = 0;
};

struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    // Starts at one, the neutral value whether it is applied as an exponent or as its inverse.
    float gamma = 1.0f;
};

// Members are grouped into three 16-byte rows: the start point with its depth and the width, the
// end point with its depth and the sample count, then the color at 32. Moving a scalar between
// rows would shift the vectors after it.
struct ModernGrappleCB {
    float2 startPixel;
    float startDepth = 0.0f;
    float width = 0.0f;
    float2 endPixel;
    float endDepth = 0.0f;
    uint32_t sampleCount = 1;
    float4 color;
};

// At 612 bytes this is far above the 128 bytes of push constants that Vulkan guarantees, so it
// needs a buffer. The large members come first: six 64-byte matrices end at 384 and nine float4
// end at 528, leaving the float2 and the scalars to pack behind them.
struct RaytracingParams {
    float4x4 view;
    float4x4 viewI;
    float4x4 projection;
    float4x4 projectionI;
    float4x4 viewProj;
    float4x4 prevViewProj;
    float4 cameraU;
    float4 cameraV;
    float4 cameraW;
    float4 viewport;
    float4 resolution;
    float4 ambientBaseColor;
    float4 ambientNoGIColor;
    float4 eyeLightDiffuseColor;
    float4 eyeLightSpecularColor;
    float2 pixelJitter;
    float fovRadians = 0.0f;
    float nearDist = 0.0f;
    float farDist = 0.0f;
    float giDiffuseStrength = 0.0f;
    float giBackgroundStrength = 0.0f;
    float motionBlurStrength = 0.0f;
    float tonemapExposure = 0.0f;
    float tonemapWhite = 0.0f;
    float tonemapBlack = 0.0f;
    uint32_t diSamples = 0;
    uint32_t giSamples = 0;
    uint32_t diReproject = 0;
    uint32_t giReproject = 0;
    uint32_t binaryLockMask = 0;
    uint32_t maxLights = 0;
    uint32_t motionBlurSamples = 0;
    uint32_t lightsCount = 0;
    uint32_t interleavedRastersCount = 0;
    int32_t visualizationMode = 0;
};

// The assertions compare only the C++ side with fixed numbers. When a layout changes, update the
// HLSL declaration and these numbers together, since a passing build says nothing about the
// shader's copy.
static_assert(sizeof(FbCommonCB) == 36 && offsetof(FbCommonCB, resolution) == 8 && offsetof(FbCommonCB, fmt) == 16 &&
              offsetof(FbCommonCB, siz) == 20 && offsetof(FbCommonCB, ditherPattern) == 24 &&
              offsetof(FbCommonCB, ditherRandomSeed) == 28 && offsetof(FbCommonCB, usesHDR) == 32);
static_assert(sizeof(FbReinterpretCB) == 52 && offsetof(FbReinterpretCB, sampleScale) == 8 &&
              offsetof(FbReinterpretCB, srcSiz) == 12 && offsetof(FbReinterpretCB, srcFmt) == 16 &&
              offsetof(FbReinterpretCB, dstSiz) == 20 && offsetof(FbReinterpretCB, dstFmt) == 24 &&
              offsetof(FbReinterpretCB, tlutFormat) == 28 && offsetof(FbReinterpretCB, ditherPattern) == 32 &&
              offsetof(FbReinterpretCB, ditherRandomSeed) == 36 && offsetof(FbReinterpretCB, ditherOffset) == 40 &&
              offsetof(FbReinterpretCB, usesHDR) == 48);
static_assert(sizeof(FbChangesDrawCommonCB) == 8);
static_assert(sizeof(TextureDecodeCB) == 32 && offsetof(TextureDecodeCB, fmt) == 8 &&
              offsetof(TextureDecodeCB, siz) == 12 && offsetof(TextureDecodeCB, address) == 16 &&
              offsetof(TextureDecodeCB, stride) == 20 && offsetof(TextureDecodeCB, tlut) == 24 &&
              offsetof(TextureDecodeCB, palette) == 28);
static_assert(sizeof(TextureCopyCB) == 16 && offsetof(TextureCopyCB, uvScale) == 8);
static_assert(sizeof(RenderTargetCopyCB) == 4);
static_assert(sizeof(BicubicCB) == 16 && offsetof(BicubicCB, OutputResolution) == 8);
static_assert(sizeof(BoxFilterCB) == 24 && offsetof(BoxFilterCB, ResolutionScale) == 8 &&
              offsetof(BoxFilterCB, Misalignment) == 16);
static_assert(sizeof(TextureCB) == 16 && offsetof(TextureCB, TexelSize) == 8);
static_assert(sizeof(LuminanceHistogramCB) == 16 && offsetof(LuminanceHistogramCB, minLuminance) == 8 &&
              offsetof(LuminanceHistogramCB, oneOverLuminanceRange) == 12);
static_assert(sizeof(HistogramAverageCB) == 20 && offsetof(HistogramAverageCB, minLuminance) == 4 &&
              offsetof(HistogramAverageCB, luminanceRange) == 8 && offsetof(HistogramAverageCB, timeDelta) == 12 &&
              offsetof(HistogramAverageCB, tau) == 16);
static_assert(sizeof(HistogramSetCB) == 4);
static_assert(sizeof(GeometryDepthCB) == 12 && offsetof(GeometryDepthCB, samples) == 8);
static_assert(sizeof(RSPProcessCB) == 16 && offsetof(RSPProcessCB, vertexCount) == 4 &&
              offsetof(RSPProcessCB, prevFrameWeight) == 8 && offsetof(RSPProcessCB, curFrameWeight) == 12);
static_assert(sizeof(RSPWorldCB) == 16 && offsetof(RSPWorldCB, vertexCount) == 4 &&
              offsetof(RSPWorldCB, prevFrameWeight) == 8 && offsetof(RSPWorldCB, curFrameWeight) == 12);
static_assert(sizeof(RSPModifyCB) == 4);
static_assert(sizeof(RSPSmoothNormalCB) == 8 && offsetof(RSPSmoothNormalCB, indexCount) == 4);
static_assert(sizeof(RSPVertexTestZCB) == 24 && offsetof(RSPVertexTestZCB, vertexIndex) == 8 &&
              offsetof(RSPVertexTestZCB, srcIndexStart) == 12 && offsetof(RSPVertexTestZCB, dstIndexStart) == 16 &&
              offsetof(RSPVertexTestZCB, indexCount) == 20);
static_assert(sizeof(VideoInterfaceCB) == 20 && offsetof(VideoInterfaceCB, textureResolution) == 8 &&
              offsetof(VideoInterfaceCB, gamma) == 16);
static_assert(sizeof(ModernGrappleCB) == 48 && offsetof(ModernGrappleCB, startDepth) == 8 &&
              offsetof(ModernGrappleCB, width) == 12 && offsetof(ModernGrappleCB, endPixel) == 16 &&
              offsetof(ModernGrappleCB, endDepth) == 24 && offsetof(ModernGrappleCB, sampleCount) == 28 &&
              offsetof(ModernGrappleCB, color) == 32);
// Only selected offsets are pinned here, as anchors for the runs between them. Swapping two
// neighbours of equal size, such as nearDist and farDist, still compiles, so their order has to be
// kept by hand. The final size also shows that no tail padding is added: 608 + 4 = 612.
static_assert(offsetof(RaytracingParams, viewI) == 64 && offsetof(RaytracingParams, prevViewProj) == 320 &&
              offsetof(RaytracingParams, cameraU) == 384 && offsetof(RaytracingParams, eyeLightSpecularColor) == 512 &&
              offsetof(RaytracingParams, pixelJitter) == 528 && offsetof(RaytracingParams, fovRadians) == 536 &&
              offsetof(RaytracingParams, tonemapBlack) == 568 && offsetof(RaytracingParams, diSamples) == 572 &&
              offsetof(RaytracingParams, interleavedRastersCount) == 604 &&
              offsetof(RaytracingParams, visualizationMode) == 608 && sizeof(RaytracingParams) == 612);

} // namespace XELU::interop
