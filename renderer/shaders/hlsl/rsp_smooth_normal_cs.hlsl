// RSPSmoothNormalCS: per-vertex world normals of a range of faces. Each vertex
// takes the normalised sum of the normals of every face corner of the range
// that lies within distance 1 of it and carries the same colour word.
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;

[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcCol;
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm;

float3 faceNormal(uint face) {
    uint first = gConstants.indexStart + face * 3u;
    float3 p0 = srcWorldPos[srcFaceIndices[first]].xyz;
    float3 p1 = srcWorldPos[srcFaceIndices[first + 1u]].xyz;
    float3 p2 = srcWorldPos[srcFaceIndices[first + 2u]].xyz;
    return normalize(cross(p1 - p0, p2 - p0));
}

[numthreads(64, 1, 1)]
void CSMain(uint face : SV_DispatchThreadID) {
    uint faceCount = gConstants.indexCount / 3u;
    bool active = face < faceCount;
    uint vertices[3] = { 0u, 0u, 0u };
    float3 normals[3] = { float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0) };
    if (active) {
        [unroll]
        for (uint corner = 0u; corner < 3u; corner++) {
            uint vertex = srcFaceIndices[gConstants.indexStart + face * 3u + corner];
            float3 position = srcWorldPos[vertex].xyz;
            uint color = srcCol[vertex];
            float3 sum = float3(0.0, 0.0, 0.0);
            for (uint other = 0u; other < faceCount; other++) {
                float3 normal = faceNormal(other);
                for (uint otherCorner = 0u; otherCorner < 3u; otherCorner++) {
                    uint otherVertex = srcFaceIndices[gConstants.indexStart + other * 3u + otherCorner];
                    float3 offset = srcWorldPos[otherVertex].xyz - position;
                    if ((dot(offset, offset) <= 1.0) && (srcCol[otherVertex] == color)) {
                        sum += normal;
                    }
                }
            }
            vertices[corner] = vertex;
            normals[corner] = normalize(sum);
        }
    }
    GroupMemoryBarrierWithGroupSync();
    if (active) {
        [unroll]
        for (uint corner = 0u; corner < 3u; corner++) {
            dstWorldNorm[vertices[corner]] = float4(normals[corner], 1.0);
        }
    }
}
