// TextureCopyPS, and TextureResolveSamples{2,4,8}XPS (SAMPLES=n): copies a
// texture with a scroll and scale, or resolves a multisampled one.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;

#ifdef SAMPLES
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

float4 PSMain(float4 position : SV_Position, float2 texCoord : TEXCOORD0) : SV_Target {
    int2 pixel = int2(gConstants.uvScroll + texCoord * gConstants.uvScale);
#ifdef SAMPLES
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll]
    for (int i = 0; i < SAMPLES; i++) {
        sum += gInput.Load(pixel, i);
    }
    return sum / float(SAMPLES);
#else
    return gInput.Load(int3(pixel, 0));
#endif
}
