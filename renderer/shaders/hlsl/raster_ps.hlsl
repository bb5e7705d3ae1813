// RasterPSDynamic(MS) (DYNAMIC), RasterPSSpecConstant(Flat)(MS): texels,
// colour combiner, alpha compare, coverage and blender of one raster pixel.
// SV_Target1 becomes the second source (location 0, index 1) of the dual-source
// blend in the build step.
#include "raster.hlsli"

// The sampling loops stay loops in the generic module, so that each image
// access exists once in its code; the specialised modules unroll them.
#ifdef DYNAMIC
#define SAMPLING_LOOP [loop]
#else
#define SAMPLING_LOOP [unroll]
#endif

float4 sampleLinear(uint nativeSampler, uint textureIndex, float2 uv, float2 gradX, float2 gradY) {
    switch (nativeSampler) {
    case 1u: return gTextures[textureIndex].SampleGrad(gLinearWrapWrapSampler, uv, gradX, gradY);
    case 2u: return gTextures[textureIndex].SampleGrad(gLinearWrapMirrorSampler, uv, gradX, gradY);
    case 3u: return gTextures[textureIndex].SampleGrad(gLinearWrapClampSampler, uv, gradX, gradY);
    case 4u: return gTextures[textureIndex].SampleGrad(gLinearMirrorWrapSampler, uv, gradX, gradY);
    case 5u: return gTextures[textureIndex].SampleGrad(gLinearMirrorMirrorSampler, uv, gradX, gradY);
    case 6u: return gTextures[textureIndex].SampleGrad(gLinearMirrorClampSampler, uv, gradX, gradY);
    case 7u: return gTextures[textureIndex].SampleGrad(gLinearClampWrapSampler, uv, gradX, gradY);
    case 8u: return gTextures[textureIndex].SampleGrad(gLinearClampMirrorSampler, uv, gradX, gradY);
    default: return gTextures[textureIndex].SampleGrad(gLinearClampClampSampler, uv, gradX, gradY);
    }
}

float4 sampleNearest(uint nativeSampler, uint textureIndex, float2 uv) {
    switch (nativeSampler) {
    case 1u: return gTextures[textureIndex].SampleLevel(gNearestWrapWrapSampler, uv, 0.0);
    case 2u: return gTextures[textureIndex].SampleLevel(gNearestWrapMirrorSampler, uv, 0.0);
    case 3u: return gTextures[textureIndex].SampleLevel(gNearestWrapClampSampler, uv, 0.0);
    case 4u: return gTextures[textureIndex].SampleLevel(gNearestMirrorWrapSampler, uv, 0.0);
    case 5u: return gTextures[textureIndex].SampleLevel(gNearestMirrorMirrorSampler, uv, 0.0);
    case 6u: return gTextures[textureIndex].SampleLevel(gNearestMirrorClampSampler, uv, 0.0);
    case 7u: return gTextures[textureIndex].SampleLevel(gNearestClampWrapSampler, uv, 0.0);
    case 8u: return gTextures[textureIndex].SampleLevel(gNearestClampMirrorSampler, uv, 0.0);
    default: return gTextures[textureIndex].SampleLevel(gNearestClampClampSampler, uv, 0.0);
    }
}

int flooredMod(int a, int n) {
    int r = a % n;
    return (r < 0) ? (r + n) : r;
}

// Clamp, mirror and mask of one texel coordinate of a tile.
int addressAxis(int a, uint mode, int mask, float ul, float lr, float scale) {
    if ((mode & 2u) != 0u) {
        float top = 0.25 * (roundEven1(scale * lr) - roundEven1(scale * ul)) + roundEven1(scale - 1.0);
        a = int(clamp(float(a), 0.0, top));
    }
    int n = int(roundEven1(float(mask) * scale));
    if (((mode & 1u) != 0u) && (n > 0) && (flooredMod(a, 2 * n) >= n)) {
        a = n - 1 - flooredMod(a, n);
    } else if (n != 0) {
        a = flooredMod(a, n);
    }
    return a;
}

struct TileSampling {
    uint textureIndex;
    float2 tcScale;
    float2 ulScale;
    float3 dimensions;
    uint gpuFlags;
    uint cms;
    uint cmt;
    uint nativeSampler;
    uint2 texelMask;
    uint2 texelShift;
};

// One texel of a tile, sub-steps 2 to 6 (alpha rules excepted).
float4 sampleTile(RenderParams rp, RDPTile tile, TileSampling ts, float2 uvCorrected, float2 uvRaw, float2 uvDx,
                  float2 uvDy) {
    uint cycle = cycleType(rp);
    bool fbTile = (ts.gpuFlags & 2u) != 0u;
    float2 u = fbTile ? uvRaw : uvCorrected;
    float2 shift = float2(tile.shifts, tile.shiftt);
    if (((rp.omH & (1u << 19)) == 0u) && ((rp.flags & RF_RECTANGLE) == 0u)) {
        shift *= 0.5;
    }
    float2 tc = u * shift;
    float2 dx = uvDx * shift;
    float2 dy = uvDy * shift;
    if (!fbTile) {
        tc = roundEven2(tc * 128.0) / 128.0;
    }
    if ((ts.gpuFlags & 32u) != 0u) {
        tc += 0.5;
    }
    tc = tc * ts.tcScale - float2(tile.uls, tile.ult) * ts.ulScale * 0.25;
    uint filterMode = (rp.omH >> 12) & 3u;
    bool copy = cycle == CYCLE_COPY;
    bool linearFilter = (rp.flags & RF_LINEAR) != 0u;
    if (((filterMode == 0u) || copy) && !linearFilter && fbTile) {
        tc = roundEven2(tc * 8.0) / 8.0;
    }
    bool filtered = ((filterMode != 0u) && !copy) || linearFilter;
    float2 size = ts.dimensions.xy;

    // Path A: a replacement texture with mipmaps, through the hardware.
    if (((ts.gpuFlags & 16u) != 0u) && (ts.nativeSampler != 0u)) {
        return sampleLinear(ts.nativeSampler, ts.textureIndex, tc / size, dx * ts.tcScale / size,
                            dy * ts.tcScale / size);
    }

    // Path B, level by level.
    bool mipmapped = (ts.gpuFlags & 16u) != 0u;
    float m = 0.0;
    int levelCount = 1;
    if (mipmapped) {
        float L = ts.dimensions.z;
        float2 gx = dx * ts.tcScale;
        float2 gy = dy * ts.tcScale;
        float g = max(dot(gx, gx), dot(gy, gy));
        m = (isinf(g) || isnan(g)) ? (L - 1.0) : clamp(0.5 * log2(max(g, 1e-20)) - 0.25, 0.0, L - 1.0);
        levelCount = 2;
    }
    int firstLevel = int(floor(m));
    int lastLevel = int(ts.dimensions.z) - 1;
    bool tmemRead = ((rp.flags & RF_TMEM_OVERFLOW) != 0u) && ((ts.gpuFlags & 8u) != 0u);
    bool hardwareTaps = (ts.nativeSampler != 0u) && !tmemRead;
    uint tlut = rp.omH & 0xC000u;
    float4 levels[2];
    SAMPLING_LOOP
    for (int l = 0; l < 2; l++) {
        levels[l] = float4(0.0, 0.0, 0.0, 0.0);
        if (l < levelCount) {
            int k = (l == 0) ? firstLevel : min(firstLevel + 1, lastLevel);
            float levelScale = exp2(-float(k));
            float2 tcL = tc * levelScale;
            float2 sL = ts.tcScale * levelScale;
            float2 baseF = floor(tcL);
            int2 base = int2(baseF);
            float2 f = tcL - baseF;
            float4 taps[4];
            SAMPLING_LOOP
            for (int i = 0; i < 4; i++) {
                taps[i] = float4(0.0, 0.0, 0.0, 0.0);
                if ((i == 0) || filtered) {
                    int2 tap = base + int2(i >> 1, i & 1);
                    if (hardwareTaps) {
                        taps[i] = sampleNearest(ts.nativeSampler, ts.textureIndex, (float2(tap) + 0.5) / size);
                    } else {
                        int s = addressAxis(tap.x, ts.cms, tile.masks, tile.uls, tile.lrs, sL.x);
                        int t = addressAxis(tap.y, ts.cmt, tile.maskt, tile.ult, tile.lrt, sL.y);
                        uint2 texel = (uint2(s, t) & ts.texelMask) + ts.texelShift;
                        if (tmemRead) {
                            taps[i] = decodeTMEMTexel(gTMEM[ts.textureIndex], texel.x, texel.y, uint(tile.fmt),
                                                      uint(tile.siz), uint(tile.address), uint(tile.stride),
                                                      uint(tile.palette), tlut);
                        } else {
                            taps[i] = gTextures[ts.textureIndex].Load(int3(int2(texel), k));
                        }
                    }
                }
            }
            float4 t00 = taps[0];
            float4 t01 = taps[1];
            float4 t10 = taps[2];
            float4 t11 = taps[3];
            float4 r;
            if (!filtered) {
                r = t00;
            } else if (linearFilter) {
                r = lerp(lerp(t00, t10, f.x), lerp(t01, t11, f.x), f.y);
            } else if ((filterMode == 3u) && (abs(f.x - 0.5) <= (1.0 / 128.0)) && (abs(f.y - 0.5) <= (1.0 / 128.0))) {
                r = (t00 + t01 + t10 + t11) * 0.25;
            } else if ((f.x + f.y) < 1.0) {
                r = t00 + (t10 - t00) * f.x + (t01 - t00) * f.y;
            } else {
                r = t11 + (t01 - t11) * (1.0 - f.x) + (t10 - t11) * (1.0 - f.y);
            }
            levels[l] = r;
        }
    }
    float4 result = (levelCount == 2) ? lerp(levels[0], levels[1], frac(m)) : levels[0];
    if ((ts.gpuFlags & 1u) != 0u) {
        float scale = ((rp.flags & RF_HDR) != 0u) ? 65535.0 : 255.0;
        uint coverage = uint(roundEven1(result.a * scale)) % 8u;
        result.a = ((coverage & 4u) != 0u) ? 1.0 : 0.0;
    }
    return result;
}

// The tile sampling of texel `texelIndex` (0 or 1) from tile `tile` of the
// call, or of the second sample that supplies its alpha (`alphaSample`).
TileSampling tileSampling(RenderParams rp, RenderIndices indices, uint texelIndex, int tile, bool alphaSample) {
    uint slot = indices.rdpTileIndex + uint(tile);
    RDPTile rdpTile = RDPTiles[slot];
    GPUTile gpuTile = GPUTiles[slot];
    TileSampling ts;
    ts.textureIndex = gpuTile.textureIndex;
    ts.tcScale = gpuTile.tcScale;
    ts.ulScale = gpuTile.ulScale;
    ts.dimensions = float3(gpuTile.textureDimensions[0], gpuTile.textureDimensions[1], gpuTile.textureDimensions[2]);
    ts.gpuFlags = gpuTile.flags;
    ts.texelMask = gpuTile.texelMask;
    ts.texelShift = gpuTile.texelShift;
    if ((rp.flags & RF_MIPMAP_TILES_DIFFER) != 0u) {
        ts.cms = uint(rdpTile.cms);
        ts.cmt = uint(rdpTile.cmt);
        ts.nativeSampler = rdpTile.nativeSampler;
    } else if ((texelIndex == 0u) || (cycleType(rp) == CYCLE_1)) {
        ts.cms = (rp.flags >> 9) & 3u;
        ts.cmt = (rp.flags >> 11) & 3u;
        ts.nativeSampler = (rp.flags >> 19) & 15u;
    } else {
        ts.cms = (rp.flags >> 13) & 3u;
        ts.cmt = (rp.flags >> 15) & 3u;
        ts.nativeSampler = (rp.flags >> 23) & 15u;
    }
    if (alphaSample) {
        ts.textureIndex = gpuTile.originalAlphaTextureIndex;
        ts.dimensions = float3(ts.dimensions.xy / ts.tcScale, 1.0);
        ts.tcScale = float2(1.0, 1.0);
        ts.ulScale = float2(1.0, 1.0);
        ts.gpuFlags = ((gpuTile.flags & 128u) != 0u) ? 8u : 0u;
    }
    return ts;
}

struct CombinerInputs {
    float4 combined;
    float4 texel0;
    float4 texel1;
    float4 prim;
    float4 shade;
    float4 env;
    float3 keyCenter;
    float3 keyScale;
    float lodFraction;
    float primLodFraction;
    float noise;
    float k4;
    float k5;
};

float3 combinerCommon(uint v, CombinerInputs i) {
    switch (v) {
    case 0u: return i.combined.rgb;
    case 1u: return i.texel0.rgb;
    case 2u: return i.texel1.rgb;
    case 3u: return i.prim.rgb;
    case 4u: return i.shade.rgb;
    default: return i.env.rgb;
    }
}

float3 colorA(uint v, CombinerInputs i) {
    if (v <= 5u) return combinerCommon(v, i);
    if (v == 6u) return float3(1.0, 1.0, 1.0);
    if (v == 7u) return float3(i.noise, i.noise, i.noise);
    return float3(0.0, 0.0, 0.0);
}

float3 colorB(uint v, CombinerInputs i) {
    if (v <= 5u) return combinerCommon(v, i);
    if (v == 6u) return i.keyCenter;
    if (v == 7u) return float3(i.k4, i.k4, i.k4);
    return float3(0.0, 0.0, 0.0);
}

float3 colorC(uint v, CombinerInputs i) {
    if (v <= 5u) return combinerCommon(v, i);
    float s = 0.0;
    switch (v) {
    case 6u: return i.keyScale;
    case 7u: s = i.combined.a; break;
    case 8u: s = i.texel0.a; break;
    case 9u: s = i.texel1.a; break;
    case 10u: s = i.prim.a; break;
    case 11u: s = i.shade.a; break;
    case 12u: s = i.env.a; break;
    case 13u: s = i.lodFraction; break;
    case 14u: s = i.primLodFraction; break;
    case 15u: s = i.k5; break;
    default: s = 0.0; break;
    }
    return float3(s, s, s);
}

float3 colorD(uint v, CombinerInputs i) {
    if (v <= 5u) return combinerCommon(v, i);
    if (v == 6u) return float3(1.0, 1.0, 1.0);
    return float3(0.0, 0.0, 0.0);
}

float alphaCommon(uint v, CombinerInputs i) {
    switch (v) {
    case 1u: return i.texel0.a;
    case 2u: return i.texel1.a;
    case 3u: return i.prim.a;
    case 4u: return i.shade.a;
    case 5u: return i.env.a;
    default: return 0.0;
    }
}

float alphaABD(uint v, CombinerInputs i) {
    if (v == 0u) return i.combined.a;
    if (v == 6u) return 1.0;
    return alphaCommon(v, i);
}

float alphaC(uint v, CombinerInputs i) {
    if (v == 0u) return i.lodFraction;
    if (v == 6u) return i.primLodFraction;
    return alphaCommon(v, i);
}

// (A - B) x C + D with the fields of one cycle.
float4 combinerPass(uint a, uint b, uint c, uint d, uint aa, uint ab, uint ac, uint ad, CombinerInputs i) {
    float3 color = (colorA(a, i) - colorB(b, i)) * colorC(c, i) + colorD(d, i);
    float alpha = (alphaABD(aa, i) - alphaABD(ab, i)) * alphaC(ac, i) + alphaABD(ad, i);
    return float4(color, alpha);
}

float wrapA(float x) {
    if (x <= (-128.5 / 255.0)) x += 512.0 / 255.0;
    if (x >= (383.5 / 255.0)) x -= 512.0 / 255.0;
    return x;
}

float wrapC(float x) {
    if (x <= (-256.0 / 255.0)) x += 512.0 / 255.0;
    if (x >= (256.0 / 255.0)) x -= 512.0 / 255.0;
    return x;
}

float4 wrapA4(float4 v) {
    return float4(wrapA(v.x), wrapA(v.y), wrapA(v.z), wrapA(v.w));
}

struct BlenderSources {
    float3 input;
    float3 blend;
    float3 fog;
    float combinedAlpha;
    float fogAlpha;
    float shadeAlpha;
};

float3 blenderColor(uint v, BlenderSources s) {
    switch (v) {
    case 0u: return s.input;
    case 1u: return float3(1.0, 1.0, 1.0);
    case 2u: return s.blend;
    default: return s.fog;
    }
}

float blenderA(uint v, BlenderSources s) {
    switch (v) {
    case 0u: return s.combinedAlpha;
    case 1u: return s.fogAlpha;
    case 2u: return s.shadeAlpha;
    default: return 0.0;
    }
}

float blenderB(uint v, float aValue) {
    switch (v) {
    case 0u: return 1.0 - aValue;
    case 1u: return 1.0;
    case 2u: return 1.0;
    default: return 0.0;
    }
}

float3 blenderCompute(uint p, uint a, uint m, uint b, BlenderSources s) {
    float av = blenderA(a, s);
    float bv = blenderB(b, av);
    float3 sum = blenderColor(p, s) * av + blenderColor(m, s) * bv;
    return fmod(sum, 263.0 / 255.0) / max(av + bv, 1.0 / 255.0);
}

bool blenderNoEffect(uint p, uint a, uint m, uint b) {
    return (a == 3u) || (b == 3u) || ((p == m) && (b == 0u));
}

// The blender's colour and factor alpha.
float4 blend(RenderParams rp, float4 combined, float4 blendColorIn, float4 fogColor, float shadeAlpha) {
    uint cycle = cycleType(rp);
    uint omL = rp.omL;
    bool force = (omL & (1u << 14)) != 0u;
    uint mode = (rp.flags >> 5) & 3u;
    uint p1 = (omL >> 30) & 3u, p2 = (omL >> 28) & 3u;
    uint a1 = (omL >> 26) & 3u, a2 = (omL >> 24) & 3u;
    uint m1 = (omL >> 22) & 3u, m2 = (omL >> 20) & 3u;
    uint b1 = (omL >> 18) & 3u, b2 = (omL >> 16) & 3u;
    BlenderSources s;
    s.input = combined.rgb;
    s.blend = blendColorIn.rgb;
    s.fog = fogColor.rgb;
    s.combinedAlpha = combined.a;
    s.fogAlpha = fogColor.a;
    s.shadeAlpha = shadeAlpha;
    if (mode == 1u) {
        return float4(combined.rgb, combined.a * combined.a);
    }
    if (mode == 2u) {
        return float4(blenderColor(p1, s), blenderA(a1, s) * blenderA(a2, s));
    }
    if (mode == 3u) {
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    if (cycle == CYCLE_FILL) {
        return float4(combined.rgb, 1.0);
    }
    if ((cycle == CYCLE_1) && !force) {
        return (p1 == 1u) ? float4(0.0, 0.0, 0.0, 0.0) : float4(blenderColor(p1, s), 1.0);
    }

    // Cycle 1.
    bool two = cycle == CYCLE_2;
    bool n1 = blenderNoEffect(p1, a1, m1, b1);
    bool r1 = (p1 == 1u) || (m1 == 1u);
    bool passThrough = false;
    uint survivor1 = (a1 == 3u) ? m1 : p1;
    float4 out1;
    if (n1 && two) {
        passThrough = true;
        out1 = float4(0.0, 0.0, 0.0, 0.0);
    } else if (n1) {
        out1 = r1 ? float4(0.0, 0.0, 0.0, 0.0) : float4(blenderColor(survivor1, s), 1.0);
    } else if (!r1) {
        out1 = float4(blenderCompute(p1, a1, m1, b1, s), 1.0);
    } else if (p1 == 1u) {
        out1 = float4(blenderColor(m1, s), 1.0 - blenderA(a1, s));
    } else {
        out1 = float4(blenderColor(p1, s), blenderA(a1, s));
    }
    if (!two) {
        return out1;
    }

    // Cycle 2.
    s.input = passThrough ? combined.rgb : out1.rgb;
    if (!force) {
        return (p2 == 1u) ? float4(out1.rgb, 0.0) : float4(blenderColor(p2, s), 1.0);
    }
    bool n2 = blenderNoEffect(p2, a2, m2, b2);
    if (passThrough) {
        if (p2 == 0u) {
            p2 = survivor1;
        } else if (m2 == 0u) {
            m2 = survivor1;
        }
    }
    bool r2 = (p2 == 1u) || (m2 == 1u);
    if (n2) {
        uint survivor2 = (a2 == 3u) ? m2 : p2;
        return r2 ? float4(out1.rgb, 0.0) : float4(blenderColor(survivor2, s), 1.0);
    }
    if (!r2) {
        return float4(blenderCompute(p2, a2, m2, b2, s), 1.0);
    }
    if (p2 == 1u) {
        return float4(blenderColor(m2, s), 1.0 - blenderA(a2, s));
    }
    if (m2 == 1u) {
        return float4(blenderColor(p2, s), blenderA(a2, s));
    }
    return out1;
}

void PSMain(in float4 vertexPosition : SV_Position,
            [[vk::location(0)]] in float2 vertexUV : TEXCOORD0,
            [[vk::location(1)]] in float4 vertexSmoothColor : COLOR0,
#ifdef FLAT
            [[vk::location(2)]] nointerpolation in float4 vertexFlatColor : COLOR1,
#endif
#ifdef DYNAMIC
            in bool isFrontFace : SV_IsFrontFace,
#endif
            [[vk::location(0)]] out float4 pixelColor : SV_Target0,
            [[vk::location(1)]] out float4 pixelAlpha : SV_Target1) {
#ifndef FLAT
    float4 vertexFlatColor = vertexSmoothColor;
#endif
    // Derivatives first, while every pixel of the quad still runs.
    float2 uvDx = ddx(vertexUV);
    float2 uvDy = ddy(vertexUV);
    float zSlope = abs(ddx(vertexPosition.z)) + abs(ddy(vertexPosition.z));

    RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RenderParams rp = loadRenderParams(indices.instanceIndex);
    RDPParams rdp = instanceRDPParams[indices.instanceIndex];
    uint cycle = cycleType(rp);
    bool copy = cycle == CYCLE_COPY;

#ifdef DYNAMIC
    if (!copy && ((rp.flags & RF_CULLING) != 0u) && isFrontFace) {
        discard;
    }
#endif

    float4 shade = ((rp.flags & RF_SMOOTH) != 0u) ? vertexSmoothColor : float4(vertexFlatColor.rgb, vertexSmoothColor.a);

    uint2 pixel = uint2(floor(vertexPosition.xy));
    uint seed = teaFirstWord(FrParams.frameCount, indices.instanceIndex * pixel.y * pixel.x);
    uint s1 = 1664525u * seed + 1013904223u;
    uint s2 = 1664525u * s1 + 1013904223u;
    float noise1 = float(s1 & 0xFFFFFFu) / 16777216.0;
    float noise2 = float(s2 & 0xFFFFFFu) / 16777216.0;

    bool primitiveDepth = (rp.omL & 4u) != 0u;
    bool noNearClip = (rp.flags & RF_NO_NEAR_CLIP) != 0u;
    float z = vertexPosition.z;
    float maxDepth = (((rp.flags & RF_RECTANGLE) == 0u) && !primitiveDepth) ? 0.998046875 : 1.0;
    if (noNearClip) {
        if (z > maxDepth) discard;
    } else if ((z < 0.0) || (z > maxDepth)) {
        discard;
    }

    if (((rp.omL >> 10) & 3u) == 3u) {
#ifdef MS
        uint sampleCount = 1u << (rp.flags >> 30);
        float b = 0.0;
        [unroll]
        for (uint i = 0u; i < 8u; i++) {
            if (i < sampleCount) {
                b += gBackgroundDepth.Load(int2(pixel), int(i));
            }
        }
        b /= float(sampleCount);
#else
        float b = gBackgroundDepth.Load(int3(int2(pixel), 0));
#endif
        float delta = primitiveDepth ? rdp.primDepth.y : zSlope * FbParams.resolutionScale.y;
        uint d = uint(roundEven1(b * 262143.0)) & 0x3FFFFu;
        uint e = 0u;
        [unroll]
        for (uint bit = 0u; bit < 3u; bit++) {
            if ((e == bit) && (((d >> (17u - bit)) & 1u) != 0u)) {
                e++;
            }
        }
        float tolerance = max(0.0005 / float(1u << e), delta);
        float zd = noNearClip ? max(z, 0.0) : z;
        if (abs(zd - b) > tolerance) discard;
    }

    float2 uvCorrected = vertexUV;
    if ((rp.flags & RF_UPSCALE) == 0u) {
        float scale = FbParams.resolutionScale.y;
        float2 position = float2(pixel) + float2(FbParams.horizontalMisalignment, 0.0);
        uvCorrected = vertexUV - fmod(position, float2(scale, scale)) * float2(uvDx.x, uvDy.y);
    }

    float lodFraction = 1.0;
    int tile0 = 0;
    int tile1 = 1;
    if ((rp.omH & (1u << 16)) != 0u) {
        bool sharpen = (rp.omH & (1u << 17)) != 0u;
        bool detail = (rp.omH & (1u << 18)) != 0u;
        int last = int(indices.rdpTileCount) - 1;
        float lodScale = ((rp.flags & RF_SCALE_LOD) != 0u) ? 1.0 : FbParams.resolutionScale.y;
        float l = max(max(abs(uvDx.x), abs(uvDx.y)), max(abs(uvDy.x), abs(uvDy.y))) * lodScale;
        if (detail || sharpen) l = max(l, rdp.primLOD.y);
        int t = int(floor(log2(l)));
        float f = l / exp2(float(max(t, 0))) - 1.0;
        if (sharpen && (l < 1.0)) f = l - 1.0;
        if (detail) {
            if (f < 0.0) f = l;
            t = t + 1;
        } else if (t >= last) {
            f = 1.0;
        }
        if (detail || sharpen) {
            t = max(t, 0);
        } else {
            f = max(f, 0.0);
        }
        lodFraction = f;
        tile0 = clamp(t, 0, last);
        tile1 = clamp(t + 1, 0, last);
    }

    // Up to four samples, in one loop so that the sampling code exists once:
    // texel 0, the alpha of texel 0, texel 1, the alpha of texel 1.
    float4 texels[2];
    texels[0] = float4(0.0, 0.0, 0.0, 1.0);
    texels[1] = float4(0.0, 0.0, 0.0, 1.0);
    SAMPLING_LOOP
    for (uint job = 0u; job < 4u; job++) {
        uint texelIndex = job >> 1;
        bool alphaSample = (job & 1u) != 0u;
        bool wanted = (rp.flags & ((texelIndex == 0u) ? RF_TEXEL0 : RF_TEXEL1)) != 0u;
        int tile = (texelIndex == 0u) ? tile0 : ((cycle == CYCLE_1) ? tile0 : tile1);
        uint gpuFlags = GPUTiles[indices.rdpTileIndex + uint(tile)].flags;
        if (alphaSample) {
            wanted = wanted && ((gpuFlags & 256u) == 0u) && ((gpuFlags & 64u) != 0u);
        }
        if (wanted) {
            TileSampling ts = tileSampling(rp, indices, texelIndex, tile, alphaSample);
            RDPTile rdpTile = RDPTiles[indices.rdpTileIndex + uint(tile)];
            float4 sampled = sampleTile(rp, rdpTile, ts, uvCorrected, vertexUV, uvDx, uvDy);
            if (alphaSample) {
                texels[texelIndex].a = sampled.a;
            } else {
                texels[texelIndex] = sampled;
                if ((gpuFlags & 256u) != 0u) {
                    texels[texelIndex].a = 1.0;
                }
            }
        }
    }
    CombinerInputs inputs;
    inputs.texel0 = texels[0];
    inputs.texel1 = texels[1];
    inputs.combined = float4(0.0, 0.0, 0.0, 0.0);
    inputs.prim = rdp.primColor;
    inputs.shade = shade;
    inputs.env = rdp.envColor;
    inputs.keyCenter = float3(rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
    inputs.keyScale = float3(rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
    inputs.lodFraction = lodFraction;
    inputs.primLodFraction = rdp.primLOD.x;
    inputs.noise = noise1;
    inputs.k4 = float(rdp.convertK[4]) / 255.0;
    inputs.k5 = float(rdp.convertK[5]) / 255.0;

    uint ccL = rp.ccL;
    uint ccH = rp.ccH;
    float4 result;
    float4 firstPass;
    if (copy) {
        result = inputs.texel0;
        firstPass = inputs.texel0;
    } else if (cycle == CYCLE_2) {
        firstPass = combinerPass((ccL >> 20) & 15u, (ccH >> 28) & 15u, (ccL >> 15) & 31u, (ccH >> 15) & 7u,
                                 (ccL >> 12) & 7u, (ccH >> 12) & 7u, (ccL >> 9) & 7u, (ccH >> 9) & 7u, inputs);
        uint secondC = ccL & 31u;
        float4 wrapped;
        wrapped.r = (secondC == 0u) ? wrapC(firstPass.r) : wrapA(firstPass.r);
        wrapped.g = (secondC == 0u) ? wrapC(firstPass.g) : wrapA(firstPass.g);
        wrapped.b = (secondC == 0u) ? wrapC(firstPass.b) : wrapA(firstPass.b);
        wrapped.a = wrapA(firstPass.a);
        CombinerInputs second = inputs;
        second.combined = wrapped;
        second.texel0 = inputs.texel1;
        second.texel1 = inputs.texel0;
        result = combinerPass((ccL >> 5) & 15u, (ccH >> 24) & 15u, ccL & 31u, (ccH >> 6) & 7u, (ccH >> 21) & 7u,
                              (ccH >> 3) & 7u, (ccH >> 18) & 7u, ccH & 7u, second);
    } else {
        result = combinerPass((ccL >> 5) & 15u, (ccH >> 24) & 15u, ccL & 31u, (ccH >> 6) & 7u, (ccH >> 21) & 7u,
                              (ccH >> 3) & 7u, (ccH >> 18) & 7u, ccH & 7u, inputs);
        firstPass = result;
    }
    result = saturate(wrapA4(result));
    float compareAlpha = saturate(wrapA(firstPass.a));

    uint alphaCompare = rp.omL & 3u;
    if ((alphaCompare == 1u) && (compareAlpha < rdp.blendColor.a)) discard;
    if ((alphaCompare == 3u) && (compareAlpha < noise2)) discard;

    float unit = ((rp.flags & RF_HDR) != 0u) ? (1.0 / 65535.0) : (1.0 / 255.0);
    float coverage = 8.0 * unit;
    if ((rp.omL & (1u << 12)) != 0u) coverage *= result.a;
    if (coverage < unit) discard;

    float4 blended = copy ? float4(result.rgb, 1.0) : blend(rp, result, rdp.blendColor, rdp.fogColor, shade.a);
    float factor = (!copy && blenderReadsMemory(rp)) ? blended.a : 1.0;
    float4 color;
    color.rgb = blended.rgb;
    uint coverageDestination = (rp.omL >> 8) & 3u;
    if (coverageDestination == 0u) color.a = min(coverage, 7.0 * unit);
    else if (coverageDestination == 1u) color.a = coverage;
    else if (coverageDestination == 2u) color.a = 7.0 * unit;
    else color.a = 0.0;

    if (indices.highlightColor != 0u) {
        uint h = indices.highlightColor;
        float4 highlight = float4(float((h >> 24) & 255u), float((h >> 16) & 255u), float((h >> 8) & 255u),
                                  float(h & 255u)) / 255.0;
        color = lerp(color, highlight, highlight.a);
    }
#ifdef DYNAMIC
    if (FrParams.viewUbershaders != 0u) {
        color.rgb = lerp(color.rgb, float3(1.0, 0.0, 0.0), 0.5);
    }
#endif
    pixelColor = color;
    pixelAlpha = float4(1.0, 1.0, 1.0, factor);
}
