// FbReadAny{Changes,Full}CS{,RGBA16,RGBA32}{,HDR} and FbReadAny{Changes,Full}CSDepth:
// RDRAM texels of a framebuffer into a native target, one thread per pixel.
// Defines: CHANGES (compare with the current texels and count the changes),
// PIXEL_8, PIXEL_16, PIXEL_32 or DEPTH (what the texels hold), HDR (16-bit
// output channels).
#include "fixed_shader_blocks.hlsli"
#include "n64_pixels.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;

[[vk::binding(1, 0)]] Buffer<uint> gNewInput;
#ifdef CHANGES
[[vk::binding(2, 0)]] Buffer<uint> gCurInput;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount;
#endif

#if defined(DEPTH)
[[vk::binding(0, 1)]] [[spv::format_r32f]] RWTexture2D<float> gOutputChangePixels;
#elif defined(HDR)
[[vk::binding(0, 1)]] [[spv::format_rgba16]] RWTexture2D<float4> gOutputChangePixels;
#else
[[vk::binding(0, 1)]] [[spv::format_rgba8]] RWTexture2D<float4> gOutputChangePixels;
#endif
[[vk::binding(2, 1)]] [[spv::format_r8ui]] RWTexture2D<uint> gOutputChangeBoolean;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if (any(coord >= gConstants.resolution)) {
        return;
    }
    uint element = coord.y * gConstants.resolution.x + coord.x;
    uint2 pixel = gConstants.offset + coord;
    uint texel = gNewInput[element];
#ifdef CHANGES
    if (texel == gCurInput[element]) {
        gOutputChangeBoolean[pixel] = 0u;
        return;
    }
#endif

#if defined(DEPTH)
    gOutputChangePixels[pixel] = decodeN64Depth(swap16(texel));
#elif defined(PIXEL_16)
    gOutputChangePixels[pixel] = decodeRGBA16(swap16(texel));
#elif defined(PIXEL_32)
    uint value = swap32(texel);
    gOutputChangePixels[pixel] = float4(float(value >> 24), float((value >> 16) & 0xFFu), float((value >> 8) & 0xFFu),
                                        float(value & 0xFFu)) / 255.0;
#else
    float v = float(texel & 0xFFu) / 255.0;
    gOutputChangePixels[pixel] = float4(v, v, v, v);
#endif
    gOutputChangeBoolean[pixel] = 1u;
#ifdef CHANGES
    InterlockedAdd(gOutputCount[0], 1u);
#endif
}
