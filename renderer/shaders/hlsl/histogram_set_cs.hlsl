// HistogramSetCS: sets the adapted luminance value.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;

[[vk::binding(1, 0)]] [[spv::format_r32f]] RWTexture2D<float> LuminanceOutput;

[numthreads(1, 1, 1)]
void CSMain() {
    LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue;
}
