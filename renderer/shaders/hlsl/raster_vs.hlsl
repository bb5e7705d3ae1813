// RasterVSDynamic (DYNAMIC), RasterVSSpecConstant and RasterVSSpecConstantFlat
// (FLAT): places the vertex of a raster draw.
#include "raster.hlsli"

void VSMain([[vk::location(0)]] in float4 iPosition : POSITION, [[vk::location(1)]] in float2 iUV : TEXCOORD,
            [[vk::location(2)]] in float4 iColor : COLOR,
            out float4 oPosition : SV_Position,
            [[vk::location(0)]] out float2 oUV : TEXCOORD0,
            [[vk::location(1)]] out float4 oSmoothColor : COLOR0
#ifdef FLAT
            , [[vk::location(2)]] out float4 oFlatColor : COLOR1
#endif
) {
    RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RenderParams rp = loadRenderParams(indices.instanceIndex);
    float4 position = iPosition;
    if ((rp.flags & RF_RECTANGLE) == 0u) {
        float2 center = FbParams.resolution * 0.5;
        position.x = (position.x - center.x) / center.x;
        position.y = (position.y - center.y) / -center.y;
        // x, y and the depth are screen values: scaled by w here so that the
        // divide by w gives them back, and the depth stays linear across the
        // screen as the RDP interpolates it.
        position.xyz *= position.w;
    }
    position.xy = position.xy * gConstants.screenScale + gConstants.screenOffset * position.w;
    if ((cycleType(rp) != CYCLE_COPY) && ((rp.omL & 4u) != 0u)) {
        position.z = instanceRDPParams[indices.instanceIndex].primDepth.x * position.w;
    }
    position.y = -position.y;
    oPosition = position;
    oUV = iUV;
    oSmoothColor = iColor;
#ifdef FLAT
    oFlatColor = iColor;
#endif
}
