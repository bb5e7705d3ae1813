// HistogramAverageCS: the mean log luminance of the histogram, ignoring black
// pixels, adapted over time towards the previous value.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;

[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram;
[[vk::binding(2, 0)]] [[spv::format_r32f]] RWTexture2D<float> LuminanceOutput;

groupshared float weightedSums[64];

[numthreads(8, 8, 1)]
void CSMain(uint index : SV_GroupIndex) {
    float sum = 0.0;
    [unroll]
    for (uint k = 0u; k < 4u; k++) {
        uint bin = index * 4u + k;
        sum += float(bin) * float(LuminanceHistogram.Load(bin * 4u));
    }
    weightedSums[index] = sum;
    GroupMemoryBarrierWithGroupSync();
    for (uint stride = 32u; stride > 0u; stride >>= 1) {
        if (index < stride) {
            weightedSums[index] += weightedSums[index + stride];
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (index == 0u) {
        float black = float(LuminanceHistogram.Load(0u));
        float counted = max(float(gConstants.pixelCount) - black, 1.0);
        float meanBin = weightedSums[0] / counted;
        float logLuminance = (meanBin - 1.0) / 254.0 * gConstants.luminanceRange + gConstants.minLuminance;
        float luminance = exp2(logLuminance);
        float previous = LuminanceOutput[uint2(0, 0)];
        float adaptation = 1.0 - exp(-gConstants.timeDelta * gConstants.tau);
        LuminanceOutput[uint2(0, 0)] = previous + (luminance - previous) * adaptation;
    }
}
