// The raster stages: what the RDP does per pixel, in one vertex and one pixel
// stage. Forms, through defines:
//   DYNAMIC        the material's five words come from DynamicRenderParams at
//                  draw time (the generic pipelines); otherwise they are
//                  specialisation constants 0 to 4.
//   FLAT           a second, non-interpolated colour (the dynamic form always
//                  has it).
//   MS             the background depth image is multisampled.
// In every form, specialisation constant 5 is the length of the texture and
// TMEM arrays, which the pipelines set to the count their layout holds.
#ifndef XELU_RASTER_HLSLI
#define XELU_RASTER_HLSLI

#pragma pack_matrix(row_major)

#include "tmem.hlsli"

#if defined(DYNAMIC) && !defined(FLAT)
#define FLAT
#endif

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    float2 ulScale;
    float2 tcScale;
    uint2 texelShift;
    uint2 texelMask;
    uint textureIndex;
    float textureDimensions[3];
    uint flags;
    uint originalAlphaTextureIndex;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

struct RasterParams {
    uint renderIndex;
    uint modernSceneIndex;
    uint modernFlags;
    uint padding;
    float2 screenScale;
    float2 screenOffset;
};

[[vk::binding(1, 0)]] ConstantBuffer<FrameParams> FrParams;
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams;
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles;
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles;
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices;
#ifdef DYNAMIC
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams;
#endif
[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler;
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler;
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler;
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler;
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler;
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler;
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler;
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler;
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler;
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler;
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler;
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler;
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler;
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler;
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler;
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler;
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler;
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler;
[[vk::constant_id(5)]] const uint rasterTextureCount = 16u;
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[rasterTextureCount];
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[rasterTextureCount];
[[vk::binding(0, 3)]] ConstantBuffer<FramebufferParams> FbParams;
#ifdef MS
[[vk::binding(2, 3)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 3)]] Texture2D<float> gBackgroundDepth;
#endif
[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

#ifndef DYNAMIC
[[vk::constant_id(0)]] const uint rpOtherModeL = 0u;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0u;
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0u;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0u;
[[vk::constant_id(4)]] const uint rpFlagsValue = 0u;
#endif

RenderParams loadRenderParams(uint instanceIndex) {
#ifdef DYNAMIC
    return DynamicRenderParams[instanceIndex];
#else
    RenderParams rp;
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.flags = rpFlagsValue;
    return rp;
#endif
}

#define RF_RECTANGLE (1u << 0)
#define RF_NO_NEAR_CLIP (1u << 1)
#define RF_CULLING (1u << 2)
#define RF_SMOOTH (1u << 3)
#define RF_LINEAR (1u << 4)
#define RF_MIPMAP_TILES_DIFFER (1u << 7)
#define RF_TMEM_OVERFLOW (1u << 8)
#define RF_TEXEL0 (1u << 17)
#define RF_TEXEL1 (1u << 18)
#define RF_UPSCALE (1u << 27)
#define RF_SCALE_LOD (1u << 28)
#define RF_HDR (1u << 29)

#define CYCLE_1 0u
#define CYCLE_2 1u
#define CYCLE_COPY 2u
#define CYCLE_FILL 3u

uint cycleType(RenderParams rp) {
    return (rp.omH >> 20) & 3u;
}

// Nearest to x, ties to even.
float roundEven1(float x) {
    float r = floor(x + 0.5);
    if (((r - x) == 0.5) && (fmod(r, 2.0) != 0.0)) {
        r -= 1.0;
    }
    return r;
}

float2 roundEven2(float2 v) {
    return float2(roundEven1(v.x), roundEven1(v.y));
}

// Whether the blender reads the framebuffer (the pipelines blend then).
bool blenderCycleReadsMemory(uint p, uint a, uint m, uint b) {
    return ((p == 1u) && (a != 3u)) || ((m == 1u) && (b != 3u));
}

bool blenderReadsMemory(RenderParams rp) {
    uint cycle = cycleType(rp);
    uint omL = rp.omL;
    bool force = (omL & (1u << 14)) != 0u;
    uint p1 = (omL >> 30) & 3u, p2 = (omL >> 28) & 3u;
    uint a1 = (omL >> 26) & 3u, a2 = (omL >> 24) & 3u;
    uint m1 = (omL >> 22) & 3u, m2 = (omL >> 20) & 3u;
    uint b1 = (omL >> 18) & 3u, b2 = (omL >> 16) & 3u;
    bool cycle1 = blenderCycleReadsMemory(p1, a1, m1, b1);
    bool cycle2 = blenderCycleReadsMemory(p2, a2, m2, b2);
    if (cycle == CYCLE_1) {
        return force ? cycle1 : (p1 == 1u);
    }
    if (cycle == CYCLE_2) {
        return force ? (cycle2 || cycle1) : ((p2 == 1u) || cycle1);
    }
    return false;
}

#endif
