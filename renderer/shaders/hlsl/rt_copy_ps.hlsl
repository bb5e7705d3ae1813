// RtCopyColorToDepth{,2X,4X,8X}PS (COLOR_TO_DEPTH) and
// RtCopyDepthToColor{,2X,4X,8X}PS: copies between colour and depth targets
// through the N64's 16-bit encodings. SAMPLES=n reads a multisampled source
// and keeps the smallest depth over its samples.
#include "fixed_shader_blocks.hlsli"
#include "n64_pixels.hlsli"

#ifdef SAMPLES
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

#ifdef COLOR_TO_DEPTH
[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;

float colorDepth(float4 c) {
    return decodeN64Depth(encodeRGBA16(c, 0u, gConstants.usesHDR));
}

float4 PSMain(float4 position : SV_Position, out float depth : SV_Depth) : SV_Target {
    int2 pixel = int2(position.xy);
#ifdef SAMPLES
    depth = 1.0;
    [unroll]
    for (int i = 0; i < SAMPLES; i++) {
        depth = min(depth, colorDepth(gInput.Load(pixel, i)));
    }
#else
    depth = colorDepth(gInput.Load(int3(pixel, 0)));
#endif
    return float4(0.0, 0.0, 0.0, 0.0);
}
#else
float4 PSMain(float4 position : SV_Position) : SV_Target {
    int2 pixel = int2(position.xy);
#ifdef SAMPLES
    float depth = 1.0;
    [unroll]
    for (int i = 0; i < SAMPLES; i++) {
        depth = min(depth, gInput.Load(pixel, i).x);
    }
#else
    float depth = gInput.Load(int3(pixel, 0)).x;
#endif
    return decodeRGBA16(encodeN64Depth(depth));
}
#endif
