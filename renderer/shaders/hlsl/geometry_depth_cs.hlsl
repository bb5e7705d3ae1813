// GeometryDepthCS, GeometryDepthCSMS (MS): the depth extremes of each pixel of
// a depth target, for the geometry-coverage profiler.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<GeometryDepthCB> gConstants;

#ifdef MS
[[vk::binding(0, 0)]] Texture2DMS<float4> sourceDepth;
#else
[[vk::binding(0, 0)]] Texture2D<float4> sourceDepth;
#endif
[[vk::binding(2, 0)]] RWStructuredBuffer<float2> depthExtrema;

#ifdef MS
// The smaller and larger of two values; a NaN operand is ignored when the
// other one is a number (the plain min and max leave NaN undefined).
float numberMin(float a, float b) {
    return isnan(a) ? b : (isnan(b) ? a : min(a, b));
}
float numberMax(float a, float b) {
    return isnan(a) ? b : (isnan(b) ? a : max(a, b));
}
#endif

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if ((coord.x >= gConstants.width) || (coord.y >= gConstants.height)) {
        return;
    }
#ifdef MS
    float lowest = sourceDepth.Load(int2(coord), 0).x;
    float highest = lowest;
    for (uint i = 1u; i < gConstants.samples; i++) {
        float depth = sourceDepth.Load(int2(coord), int(i)).x;
        lowest = numberMin(lowest, depth);
        highest = numberMax(highest, depth);
    }
    depthExtrema[coord.y * gConstants.width + coord.x] = float2(lowest, highest);
#else
    float depth = sourceDepth.Load(int3(coord, 0)).x;
    depthExtrema[coord.y * gConstants.width + coord.x] = float2(depth, depth);
#endif
}
