// LuminanceHistogramCS: a 256-bin histogram of the log luminance of an HDR
// image. Bin 0 holds black pixels; bins 1 to 255 span the luminance range.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;

[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture;
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if ((coord.x >= gConstants.inputWidth) || (coord.y >= gConstants.inputHeight)) {
        return;
    }
    float3 color = HDRTexture.Load(int3(coord, 0)).rgb;
    float luminance = dot(color, float3(0.2126, 0.7152, 0.0722));
    uint bin = 0u;
    if (luminance >= 1e-5) {
        float position = saturate((log2(luminance) - gConstants.minLuminance) * gConstants.oneOverLuminanceRange);
        bin = uint(position * 254.0 + 1.0);
    }
    LuminanceHistogram.InterlockedAdd(bin * 4u, 1u);
}
