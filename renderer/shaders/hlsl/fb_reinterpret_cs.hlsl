// FbReinterpretCS: a framebuffer drawn in one N64 format and pixel size, read
// as another (for tiles that sample it under a different format).
#include "fixed_shader_blocks.hlsli"
#include "n64_pixels.hlsli"
#include "tmem.hlsli"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;

[[vk::binding(1, 0)]] Texture2D<float4> gInputColor;
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT;
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if (any(coord >= gConstants.resolution)) {
        return;
    }
    uint2 source = uint2(uint(floor(float(coord.x) * gConstants.sampleScale)), coord.y);
    float4 c = gInputColor.Load(int3(source, 0));
    float4 result = c;
    bool sourceRGBA16 = (gConstants.srcSiz == N64_SIZ_16) && (gConstants.srcFmt == N64_FMT_RGBA);
    bool source8 = gConstants.srcSiz == N64_SIZ_8;
    bool destination8 = gConstants.dstSiz == N64_SIZ_8;
    if (sourceRGBA16 && destination8 && (gConstants.tlutFormat > 0u)) {
        uint2 p = source + gConstants.ditherOffset;
        uint element = p.y * gConstants.resolution.x + p.x;
        uint d = ditherValue(gConstants.ditherPattern, p, gConstants.ditherRandomSeed, element);
        uint value = encodeRGBA16(c, d, gConstants.usesHDR);
        uint index = ((coord.x & 1u) == 0u) ? (value >> 8) : (value & 0xFFu);
        result = decodeTLUTEntry(gInputTLUT, 2048u + index * 8u, gConstants.tlutFormat - 1u);
    } else if (source8 && ((gConstants.srcFmt == N64_FMT_CI) || (gConstants.srcFmt == N64_FMT_I)) && destination8) {
        float b = float(encodeByte(c, source.x)) / 255.0;
        result = float4(b, b, b, b);
    } else if (source8 && (gConstants.srcFmt == N64_FMT_IA) && destination8) {
        result = decodeIA8(encodeByte(c, source.x));
    } else if (sourceRGBA16 && (gConstants.dstSiz == N64_SIZ_16) && (gConstants.dstFmt == N64_FMT_IA)) {
        uint4 c10 = uint4(round(clamp(c * 1023.0, 0.0, 1023.0)));
        uint w = (c10.r << 22) | (c10.g << 12) | (c10.b << 2) | ((c10.a > 0u) ? 3u : 0u);
        float high = float(w >> 16) / 65535.0;
        result = float4(high, high, high, float(w & 0xFFFFu) / 65535.0);
    }
    gOutput[coord] = result;
}
