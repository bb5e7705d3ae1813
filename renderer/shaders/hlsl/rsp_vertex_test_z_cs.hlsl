// RSPVertexTestZCS, RSPVertexTestZCSMS (MS): tests one vertex against the
// background depth; a hidden vertex turns the faces of its range into
// degenerate ones, a visible one copies them.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;

[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;
#ifdef MS
[[vk::binding(2, 1)]] Texture2DMS<float4> gBackgroundDepth;
#else
[[vk::binding(2, 1)]] Texture2D<float4> gBackgroundDepth;
#endif

[numthreads(1, 1, 1)]
void CSMain() {
    float4 v = screenPos[gConstants.vertexIndex];
    int2 pixel = int2(v.xy * gConstants.resolutionScale);
#ifdef MS
    float background = gBackgroundDepth.Load(pixel, 0).x;
#else
    float background = gBackgroundDepth.Load(int3(pixel, 0)).x;
#endif
    bool hidden = background <= v.z;
    for (uint i = 0u; i < gConstants.indexCount; i++) {
        dstFaceIndices[gConstants.dstIndexStart + i] =
            hidden ? gConstants.vertexIndex : srcFaceIndices[gConstants.srcIndexStart + i];
    }
}
