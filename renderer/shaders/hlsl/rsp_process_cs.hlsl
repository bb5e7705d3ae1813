// RSPProcessCS: the RSP's per-vertex work for one range of a workload's
// vertices: position through the world and view-projection matrices into
// screen space, fog into alpha, texture-coordinate generation from the
// look-at vectors, and directional, point and ambient lighting.
#include "fixed_shader_blocks.hlsli"
#include "rsp_records.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<float> srcTc;
[[vk::binding(4, 0)]] Buffer<float> srcTcVel;
[[vk::binding(5, 0)]] Buffer<uint> srcCol;
[[vk::binding(6, 0)]] Buffer<int> srcNorm;
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices;
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices;
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices;
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices;
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts;
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices;
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector;
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector;
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector;
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector;
[[vk::binding(17, 0)]] StructuredBuffer<float4x4> viewProjTransforms;
[[vk::binding(18, 0)]] StructuredBuffer<float4x4> worldTransforms;
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc;
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol;

// 1024 / pi as the nearest float.
static const float LinearTexgenScale = 325.94931;
// 1 + 2^-20.
static const float AttenuationWrap = 1.00000095367431640625;

float3 normalizedIfNonZero(float3 v) {
    float len = length(v);
    return (len > 0.0) ? (v / len) : v;
}

float3 position(uint v) { return float3(srcPos[3u * v], srcPos[3u * v + 1u], srcPos[3u * v + 2u]); }

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint i = id.x;
    if (i >= gConstants.vertexCount) {
        return;
    }

    uint v = gConstants.vertexStart + i;
    uint viewProjIndex = srcViewProjIndices[v];
    float4x4 W = worldTransforms[srcWorldIndices[v]];
    float4x4 M = mul(W, viewProjTransforms[viewProjIndex]);
    float3 n = float3(srcNorm[4u * v], srcNorm[4u * v + 1u], srcNorm[4u * v + 2u]) * (1.0 / 127.0);
    float curMissing = 1.0 - gConstants.curFrameWeight;

    float3 rawPos = position(v);
    float3 p = rawPos - float3(srcVel[3u * v], srcVel[3u * v + 1u], srcVel[3u * v + 2u]) * curMissing;
    float4 clip = mul(float4(p, 1.0), M);

    float alpha;
    uint fogIndex = srcFogIndices[v];
    if (fogIndex == 0u) {
        alpha = float(srcCol[4u * v + 3u]) / 255.0;
    } else {
        RSPFog fog = rspFogVector[fogIndex - 1u];
        float fogValue = (fog.mul == 0.0) ? fog.offset : (max(clip.z, 0.0) / clip.w * fog.mul + fog.offset);
        alpha = clamp(fogValue / 255.0, 0.0, 1.0);
    }

    float2 t = float2(srcTc[2u * v], srcTc[2u * v + 1u]);
    uint lookAtIndex = srcLookAtIndices[v];
    if ((lookAtIndex & 1u) == 0u) {
        t -= float2(srcTcVel[2u * v], srcTcVel[2u * v + 1u]) * curMissing;
    } else {
        RSPLookAt lookAt = rspLookAtVector[lookAtIndex >> 2];
        float3 x = normalizedIfNonZero(mul(W, float4(toFloat3(lookAt.x), 0.0)).xyz);
        float3 y = normalizedIfNonZero(mul(W, float4(toFloat3(lookAt.y), 0.0)).xyz);
        float2 s = clamp(float2(dot(n, x), dot(n, y)), -1.0, 1.0);
        if ((lookAtIndex & 2u) != 0u) {
            s = acos(-s) * LinearTexgenScale;
        } else {
            s = (s + 1.0) * 512.0;
        }
        t = t * (1.0 / 65536.0) * s;
    }

    float3 rgb;
    uint lightCount = srcLightCounts[v];
    if (lightCount == 0u) {
        rgb = float3(srcCol[4u * v], srcCol[4u * v + 1u], srcCol[4u * v + 2u]) / 255.0;
    } else {
        uint first = srcLightIndices[v];
        float3 acc = toFloat3(rspLightVector[first + lightCount - 1u].col);
        for (uint k = first; k + 1u < first + lightCount; k++) {
            RSPLight light = rspLightVector[k];
            float3 col = toFloat3(light.col);
            if (light.kc == 0u) {
                float3 d = normalizedIfNonZero(mul(W, float4(toFloat3(light.posDir), 0.0)).xyz);
                acc += col * max(dot(n, d), 0.0);
            } else {
                float3 wp = mul(float4(rawPos, 1.0), W).xyz;
                float3 e = toFloat3(light.posDir) - wp;
                float dist = sqrt(e.x * e.x + e.y * e.y + 2.0 * e.z * e.z);
                if (dist > 0.0) {
                    e /= dist;
                }
                float3 d = mul(W, float4(e, 0.0)).xyz;
                float intensity = clamp(4.0 * dot(n, d), 0.0, 1.0);
                float att = 1.0 / (0.5 + float(light.kc) / 16.0 + float(light.kl) * (1.0 / 32768.0) * dist +
                                   float(light.kq) * (1.0 / 524288.0) * dist * dist);
                att = fmod(att, AttenuationWrap);
                acc += col * intensity * att;
            }
        }
        rgb = min(acc, 1.0);
    }

    float w = (clip.w == 0.0) ? 1e-6 : clip.w;
    RSPViewport viewport = rspViewportVector[viewProjIndex];
    float3 screen;
    screen.x = clip.x / w * viewport.scale[0] + viewport.translate[0];
    screen.y = clip.y / (-w) * viewport.scale[1] + viewport.translate[1];
    screen.z = clip.z / w * viewport.scale[2] + viewport.translate[2];

    dstPos[v] = float4(screen, w);
    dstTc[v] = t;
    dstCol[v] = float4(rgb, alpha);
}
