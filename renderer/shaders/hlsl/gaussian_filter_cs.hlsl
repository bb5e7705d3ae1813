// GaussianFilterRGB3x3CS: a 3x3 Gaussian blur of the red, green and blue
// channels; alpha is kept.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCB> gConstants;

[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if (any(coord >= gConstants.TextureSize)) {
        return;
    }
    const float weights[3] = { 0.25, 0.5, 0.25 };
    float2 center = (float2(coord) + 0.5) * gConstants.TexelSize;
    float3 sum = float3(0.0, 0.0, 0.0);
    [unroll]
    for (int j = 0; j < 3; j++) {
        [unroll]
        for (int i = 0; i < 3; i++) {
            float2 uv = center + float2(i - 1, j - 1) * gConstants.TexelSize;
            sum += gInput.SampleLevel(gSampler, uv, 0.0).rgb * weights[i] * weights[j];
        }
    }
    gOutput[coord] = float4(sum, gInput.SampleLevel(gSampler, center, 0.0).a);
}
