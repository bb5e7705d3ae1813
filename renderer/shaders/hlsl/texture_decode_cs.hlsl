// TextureDecodeCS: decodes the texels held in TMEM into an 8-bit RGBA texture.
#include "fixed_shader_blocks.hlsli"
#include "tmem.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;

[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] [[spv::format_rgba8]] RWTexture2D<float4> RGBA32;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    if (any(coord >= gConstants.Resolution)) {
        return;
    }
    RGBA32[coord] = decodeTMEMTexel(TMEM, coord.x, coord.y, gConstants.fmt, gConstants.siz, gConstants.address,
                                    gConstants.stride, gConstants.palette, gConstants.tlut);
}
