// PostProcessPS: motion blur along the flow, exposure from the average
// luminance, and tone mapping of a ray-traced image.
#include "fixed_shader_blocks.hlsli"

[[vk::binding(0, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] Texture2D<float4> gFlow;
[[vk::binding(3, 0)]] Texture2D<float4> gLumaAvg;
[[vk::binding(4, 0)]] SamplerState gSampler;

float4 PSMain(float4 position : SV_Position, float2 texCoord : TEXCOORD0) : SV_Target {
    float2 flow = gFlow.SampleLevel(gSampler, texCoord, 0.0).xy * RtParams.motionBlurStrength;
    uint samples = max(RtParams.motionBlurSamples, 1u);
    float4 color = float4(0.0, 0.0, 0.0, 0.0);
    for (uint i = 0u; i < samples; i++) {
        float offset = (samples > 1u) ? (float(i) / float(samples - 1u) - 0.5) : 0.0;
        color += gInput.SampleLevel(gSampler, texCoord + flow * offset / RtParams.resolution.xy, 0.0);
    }
    color /= float(samples);

    float averageLuminance = max(gLumaAvg.Load(int3(0, 0, 0)).x, 1e-4);
    float3 exposed = color.rgb * RtParams.tonemapExposure / averageLuminance;
    float white = max(RtParams.tonemapWhite, 1e-4);
    float3 mapped = exposed * (1.0 + exposed / (white * white)) / (1.0 + exposed);
    mapped = max(mapped - RtParams.tonemapBlack, 0.0) / max(1.0 - RtParams.tonemapBlack, 1e-4);
    return float4(mapped, color.a);
}
