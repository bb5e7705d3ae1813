// RSPModifyCS: the game's later edits of single screen vertices. Each edit is
// a pair of words: (screen vertex << 1 | depth flag, value). A depth edit
// sets z to value / 65536; otherwise the value holds x and y as signed 16-bit
// quarter pixels (x in the high half).
#include "fixed_shader_blocks.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;

[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint i = id.x;
    if (i >= gConstants.modifyCount) {
        return;
    }

    uint a = srcModifyPos[2u * i];
    uint b = srcModifyPos[2u * i + 1u];
    uint j = a >> 1;
    if ((a & 1u) != 0u) {
        screenPos[j].z = float(b) * (1.0 / 65536.0);
    } else {
        screenPos[j].x = float(int(b) >> 16) * 0.25;
        screenPos[j].y = float(int(b << 16) >> 16) * 0.25;
    }
}
