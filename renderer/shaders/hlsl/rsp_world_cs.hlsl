// RSPWorldCS: world-space positions, normals and motion velocities of one
// range of a workload's vertices.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<int> srcNorm;
[[vk::binding(4, 0)]] Buffer<uint> srcIndices;
[[vk::binding(5, 0)]] StructuredBuffer<float4x4> worldMats;
[[vk::binding(6, 0)]] StructuredBuffer<float4x4> invTWorldMats;
[[vk::binding(7, 0)]] StructuredBuffer<float4x4> prevWorldMats;
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm;
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint i = id.x;
    if (i >= gConstants.vertexCount) {
        return;
    }

    uint v = gConstants.vertexStart + i;
    uint k = srcIndices[v];
    float3 raw = float3(srcPos[3u * v], srcPos[3u * v + 1u], srcPos[3u * v + 2u]);
    float3 e = float3(srcVel[3u * v], srcVel[3u * v + 1u], srcVel[3u * v + 2u]);

    float3 p = raw - e * (1.0 - gConstants.curFrameWeight);
    float4 worldPos = mul(float4(p, 1.0), worldMats[k]);
    dstPos[v] = worldPos;

    float3 n = float3(srcNorm[4u * v], srcNorm[4u * v + 1u], srcNorm[4u * v + 2u]);
    if (all(n == float3(0.0, 0.0, 0.0))) {
        dstNorm[v] = float4(0.0, 0.0, 0.0, 1.0);
    } else {
        dstNorm[v] = float4(normalize(mul(float4(n, 0.0), invTWorldMats[k]).xyz), 1.0);
    }

    float3 q = raw - e * (1.0 - gConstants.prevFrameWeight);
    dstVel[v] = worldPos - mul(float4(q, 1.0), prevWorldMats[k]);
}
