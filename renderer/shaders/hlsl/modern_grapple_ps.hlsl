// ModernGrapplePS, ModernGrapplePSMS (MS): the grapple beam from a start to an
// end pixel, hidden where the scene depth lies in front of it.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<ModernGrappleCB> gConstants;

#ifdef MS
[[vk::binding(2, 0)]] Texture2DMS<float4> gDepth;
#else
[[vk::binding(2, 0)]] Texture2D<float4> gDepth;
#endif

float4 PSMain(float4 position : SV_Position) : SV_Target {
    float2 f = position.xy;
    float2 e = gConstants.endPixel - gConstants.startPixel;
    float lengthSquared = dot(e, e);
    float t = (lengthSquared > 0.0) ? clamp(dot(f - gConstants.startPixel, e) / lengthSquared, 0.0, 1.0) : 0.0;
    float d = distance(f, gConstants.startPixel + e * t);
    float alpha = 0.0;
    if ((gConstants.color.a > 0.0) && (d <= gConstants.width)) {
        int2 pixel = int2(f);
#ifdef MS
        float sceneDepth = 1.0;
        for (uint i = 0u; i < gConstants.sampleCount; i++) {
            sceneDepth = min(sceneDepth, gDepth.Load(pixel, int(i)).x);
        }
#else
        float sceneDepth = gDepth.Load(int3(pixel, 0)).x;
#endif
        if (sceneDepth >= lerp(gConstants.startDepth, gConstants.endDepth, t)) {
            alpha = gConstants.color.a * clamp(gConstants.width - d, 0.0, 1.0);
        }
    }
    if (!(alpha > 0.0)) {
        discard;
    }
    return float4(gConstants.color.rgb, alpha);
}
