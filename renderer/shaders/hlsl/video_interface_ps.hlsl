// VideoInterfacePSRegular, VideoInterfacePSPixel (PIXEL_FILTER): the
// video-interface output pass onto the swap chain, with gamma. The pixel
// filter keeps each source pixel sharp and blends only across its edges, one
// screen pixel wide.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;

[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] SamplerState gSampler;

float4 PSMain(float4 position : SV_Position, float2 texCoord : TEXCOORD0) : SV_Target {
    float2 videoSize = gConstants.videoResolution;
    float2 textureSize = gConstants.textureResolution;
#ifdef PIXEL_FILTER
    float2 p = texCoord * videoSize;
    float2 c = floor(p + 0.5);
    float2 w = fwidth(p);
    float2 q = clamp((p - c) / w + c, c - 0.5, c + 0.5);
    float2 tc = q / textureSize;
#else
    float2 tc = texCoord * videoSize / textureSize;
#endif
    float2 edge = videoSize / textureSize;
    float2 halfTexel = 0.5 / textureSize;
    float4 color = gInput.SampleLevel(gSampler, clamp(tc, halfTexel, edge - halfTexel), 0.0);
    color = pow(color, gConstants.gamma);
    if (any(tc >= edge)) {
        color.rgb = float3(0.0, 0.0, 0.0);
    }
    color.a = 1.0;
    return color;
}
