// BicubicScalingCS: Catmull-Rom scaling from the input to the output resolution.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;

[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

float4 catmullRomWeights(float t) {
    float t2 = t * t;
    float t3 = t2 * t;
    return float4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if (any(coord >= gConstants.OutputResolution)) {
        return;
    }
    float2 inputSize = float2(gConstants.InputResolution);
    float2 position = (float2(coord) + 0.5) * inputSize / float2(gConstants.OutputResolution) - 0.5;
    float2 base = floor(position);
    float2 f = position - base;
    float4 wx = catmullRomWeights(f.x);
    float4 wy = catmullRomWeights(f.y);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll]
    for (int j = 0; j < 4; j++) {
        [unroll]
        for (int i = 0; i < 4; i++) {
            float2 uv = (base + float2(i - 1, j - 1) + 0.5) / inputSize;
            sum += gInput.SampleLevel(gSampler, uv, 0.0) * wx[i] * wy[j];
        }
    }
    gOutput[coord] = sum;
}
