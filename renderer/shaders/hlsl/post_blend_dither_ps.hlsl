// PostBlendDitherNoiseAddPS (ADD), PostBlendDitherNoiseSubPS (SUB) and
// PostBlendDitherNoiseSubNegativePS (SUB_NEGATIVE): the noise that the dither
// pipelines add to or subtract from a blended colour.
#include "raster.hlsli"

float4 PSMain(in float4 fragmentPosition : SV_Position) : SV_Target0 {
    uint2 pixel = uint2(floor(fragmentPosition.xy));
    uint s = teaFirstWord(FrParams.frameCount, gConstants.renderIndex * (pixel.y * 65536u + pixel.x));
    float3 noise;
    [unroll]
    for (int c = 0; c < 3; c++) {
        s = 1664525u * s + 1013904223u;
        noise[c] = float(s & 0xFFFFFFu) / 16777216.0;
    }
    float strength = FrParams.ditherNoiseStrength * 7.0 / 255.0;
#if defined(ADD)
    float3 value = max((noise - 0.5) * strength, 0.0);
#elif defined(SUB)
    float3 value = max(-(noise - 0.5) * strength, 0.0);
#else
    float3 value = max((1.0 - noise) * strength, 0.0);
#endif
    return float4(value, 0.0);
}
