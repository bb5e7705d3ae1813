// BoxFilterCS: downsamples a target by its resolution scale, each output pixel
// the mean of the input block it covers.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;

[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    uint width, height;
    gOutput.GetDimensions(width, height);
    if ((coord.x >= width) || (coord.y >= height)) {
        return;
    }
    int2 scale = gConstants.ResolutionScale;
    int2 origin = int2(coord) * scale + gConstants.Misalignment;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int j = 0; j < scale.y; j++) {
        for (int i = 0; i < scale.x; i++) {
            int2 texel = clamp(origin + int2(i, j), int2(0, 0), gConstants.Resolution - 1);
            sum += gInput.Load(int3(texel, 0));
        }
    }
    gOutput[coord] = sum / float(max(scale.x * scale.y, 1));
}
