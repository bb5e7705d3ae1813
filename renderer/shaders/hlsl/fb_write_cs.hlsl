// FbWriteColorCS, FbWriteDepthCS (DEPTH) and FbWriteDepthCSMS (DEPTH, MS): a
// render target back into RDRAM texels, one thread per pixel. The output
// buffer holds the guest's big-endian pixel words.
#include "fixed_shader_blocks.hlsli"
#include "n64_pixels.hlsli"
#include "tmem.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;

#ifdef DEPTH
[[vk::binding(1, 0)]] [[spv::format_r16ui]] RWBuffer<uint> gOutput;
#else
// Bound with a view of 8-, 16- or 32-bit texels by the framebuffer's pixel size.
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;
#endif
#ifdef MS
[[vk::binding(0, 1)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(0, 1)]] Texture2D<float4> gInput;
#endif

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if (any(coord >= gConstants.resolution)) {
        return;
    }
    uint2 p = gConstants.offset + coord;
    uint element = p.y * gConstants.resolution.x + p.x;
#ifdef MS
    float4 c = gInput.Load(int2(p), 0);
#else
    float4 c = gInput.Load(int3(p, 0));
#endif

#ifdef DEPTH
    gOutput[element] = swap16(encodeN64Depth(c.x));
#else
    uint d = ditherValue(gConstants.ditherPattern, p, gConstants.ditherRandomSeed, element);
    uint value = 0u;
    if (gConstants.siz == N64_SIZ_32) {
        if (gConstants.fmt == N64_FMT_RGBA) {
            uint4 c8 = uint4(round(clamp(c, 0.0, 1.0) * 255.0));
            value = swap32((c8.r << 24) | (c8.g << 16) | (c8.b << 8) | c8.a);
        }
    } else if (gConstants.siz == N64_SIZ_16) {
        if (gConstants.fmt == N64_FMT_RGBA) {
            value = swap16(encodeRGBA16(c, d, gConstants.usesHDR));
        }
    } else if (gConstants.siz == N64_SIZ_8) {
        if ((gConstants.fmt == N64_FMT_CI) || (gConstants.fmt == N64_FMT_I)) {
            value = encodeByte(c, p.x);
        }
    }
    gOutput[element] = value;
#endif
}
