// FbChangesDrawColorPS, FbChangesDrawDepthPS (DEPTH): draws the pixels that a
// framebuffer read marked as changed over a render target.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;

#ifdef DEPTH
[[vk::binding(2, 0)]] Texture2D<float4> gDepth;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor;
#endif
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean;

#ifdef DEPTH
float4 PSMain(float4 position : SV_Position, float2 texCoord : TEXCOORD0, out float depth : SV_Depth) : SV_Target {
#else
float4 PSMain(float4 position : SV_Position, float2 texCoord : TEXCOORD0) : SV_Target {
#endif
    int3 pixel = int3(uint2(texCoord * float2(gConstants.Resolution)), 0);
    if (gBoolean.Load(pixel) == 0u) {
        discard;
    }
#ifdef DEPTH
    depth = gDepth.Load(pixel).x;
    return float4(0.0, 0.0, 0.0, 0.0);
#else
    return gColor.Load(pixel);
#endif
}
