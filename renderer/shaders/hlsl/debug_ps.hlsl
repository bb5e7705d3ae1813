// DebugPS: shows one buffer of the ray-tracing G-buffer, chosen by
// visualizationMode (0 and values without a buffer show nothing).
#include "fixed_shader_blocks.hlsli"

[[vk::binding(25, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(46, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gShadingPosition;
[[vk::binding(47, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gShadingNormal;
[[vk::binding(48, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gShadingSpecular;
[[vk::binding(49, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gDiffuse;
[[vk::binding(50, 0)]] [[spv::format_r32i]] RWTexture2D<int> gInstanceId;
[[vk::binding(51, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gDirectLightAccum;
[[vk::binding(52, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gIndirectLightAccum;
[[vk::binding(53, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gReflection;
[[vk::binding(54, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gRefraction;
[[vk::binding(55, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gTransparent;
[[vk::binding(56, 0)]] [[spv::format_rg32f]] RWTexture2D<float2> gFlow;
[[vk::binding(57, 0)]] [[spv::format_r32f]] RWTexture2D<float> gReactiveMask;
[[vk::binding(58, 0)]] [[spv::format_r32f]] RWTexture2D<float> gLockMask;
[[vk::binding(60, 0)]] [[spv::format_r32f]] RWTexture2D<float> gDepth;
[[vk::binding(65, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gFilteredDirectLight;
[[vk::binding(66, 0)]] [[spv::format_rgba32f]] RWTexture2D<float4> gFilteredIndirectLight;

float4 PSMain(float4 position : SV_Position) : SV_Target {
    uint2 pixel = uint2(position.xy);
    float3 color = float3(0.0, 0.0, 0.0);
    switch (RtParams.visualizationMode) {
    case 1: color = gShadingPosition[pixel].rgb; break;
    case 2: color = gShadingNormal[pixel].rgb * 0.5 + 0.5; break;
    case 3: color = gShadingSpecular[pixel].rgb; break;
    case 4: color = gDiffuse[pixel].rgb; break;
    case 5: {
        uint id = uint(gInstanceId[pixel]);
        color = float3(float(id & 0xFFu), float((id >> 8) & 0xFFu), float((id >> 16) & 0xFFu)) / 255.0;
        break;
    }
    case 6: color = gDirectLightAccum[pixel].rgb; break;
    case 7: color = gIndirectLightAccum[pixel].rgb; break;
    case 8: color = gReflection[pixel].rgb; break;
    case 9: color = gRefraction[pixel].rgb; break;
    case 10: color = gTransparent[pixel].rgb; break;
    case 11: color = float3(abs(gFlow[pixel]), 0.0); break;
    case 12: color = gReactiveMask[pixel].xxx; break;
    case 13: color = gLockMask[pixel].xxx; break;
    case 14: color = gDepth[pixel].xxx; break;
    case 15: color = gFilteredDirectLight[pixel].rgb; break;
    case 16: color = gFilteredIndirectLight[pixel].rgb; break;
    default: break;
    }
    return float4(color, 1.0);
}
