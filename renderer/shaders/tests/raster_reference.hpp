// CPU reference of one raster pixel, written from the RDP rules the raster
// stages follow: texel fetch through the tile's addressing (decoded texture
// or TMEM), the colour combiner, alpha compare, coverage, the blender, and the
// fixed dual-source blend onto the target, texture LOD, decal depth, the
// nearest hardware taps of a native sampler, the second sample that
// supplies a texel's alpha, and replacement textures with mipmaps (levels
// read tap by tap, or filtered by the hardware's trilinear sampler). Covers
// draws without coordinate snapping (upscale flag set) and quads whose
// coordinate runs along x (u) and y (v) only, at `uvScale` per pixel.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "n64_reference.hpp"
#include "xelu/shaders/interop/gpu_tile.hpp"
#include "xelu/shaders/interop/rdp_params.hpp"
#include "xelu/shaders/interop/rdp_tile.hpp"
#include "xelu/shaders/shader_description.hpp"

namespace XELU::testing::raster {

using Vec4 = std::array<float, 4>;

// Needs first below 32 and count below 32, since a shift by 32 is undefined. For example
// bitsOf(0x00200000, 20, 2) gives 2, the value the code below treats as copy mode.
inline uint32_t bitsOf(uint32_t word, uint32_t first, uint32_t count) { return (word >> first) & ((1u << count) - 1u); }

// Rounds by the current floating-point mode, which by default sends ties to the even neighbour:
// 2.5 gives 2 and 3.5 gives 4. std::round would give 3 for the first.
inline float roundEven(float x) { return std::nearbyint(x); }

// An 8-bit RGBA image of a tile, texel (s, t) at index t * width + s.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The image and TMEM pointers are borrowed, so the caller must keep their targets alive while a
// pixel is shaded.
struct Tile {
    interop::RDPTile rdp;
    interop::GPUTile gpu;
    const Image* image = nullptr;
    const uint8_t* tmem = nullptr;     // 4,096 bytes
    const Image* alphaImage = nullptr; // at originalAlphaTextureIndex
    // The mipmap levels of a replacement texture, level 0 first (`image`);
    // empty for a texture of one level.
    std::vector<const Image*> levels;
};

// When LOD is enabled `tiles` must hold at least one entry, because levelOfDetail clamps its tile
// indices to size - 1.
struct PixelInputs {
    ShaderDescription desc;
    interop::RDPParams rdp;
    std::vector<Tile> tiles;
    Vec4 smooth{};
    Vec4 flat{};
    float u = 0.0f;
    float v = 0.0f;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t frameCount = 0;
    uint32_t instanceIndex = 0;
    float uvScale = 1.0f; // d u / d x and d v / d y
    float z = 0.5f;       // the fragment's depth
    float backgroundDepth = 0.5f;
    // Hardware taps as llvmpipe gives them for a dynamically indexed texture:
    // the named sampler is ignored and the tap reads with nearest filtering,
    // unnormalised coordinates and wrapping on both axes.
    bool tapsWithoutSampler = false;
    float resolutionScale = 1.0f;
};

// `factor` weighs `color` against the target: 1 replaces it and 0 leaves it as it was. The fourth
// component of `color` carries coverage, not opacity.
struct PixelOutput {
    Vec4 color{};
    float factor = 1.0f;
};

// The % operator keeps the sign of its left operand, so -1 % 4 is -1; adding n turns that into 3,
// the texel a wrapped coordinate needs. n must be positive.
inline int flooredMod(int a, int n) {
    const int r = a % n;
    return r < 0 ? r + n : r;
}

// Clamps first, then mirrors or wraps. `ul` and `lr` count quarter texels, so ul 0 and lr 124
// allow 0 to 31 at scale 1 and 0 to 63 at scale 2. `mask` is the repeat length in texels, not an
// exponent; when it is 0 the coordinate is not repeated at all.
inline int addressAxis(int a, uint32_t mode, int mask, float ul, float lr, float scale) {
    if (mode & 2) {
        const float top = 0.25f * (roundEven(scale * lr) - roundEven(scale * ul)) + roundEven(scale - 1.0f);
        a = int(std::clamp(float(a), 0.0f, top));
    }
    const int n = int(roundEven(float(mask) * scale));
    // Every second period runs backwards. With n = 4 and a = 5, the remainder by 8 is 5, so a
    // becomes 3 - 1 = 2.
    if ((mode & 1) && n > 0 && flooredMod(a, 2 * n) >= n) {
        a = n - 1 - flooredMod(a, n);
    } else if (n != 0) {
        a = flooredMod(a, n);
    }
    return a;
}

// One nearest hardware tap: the native sampler's modes (1 to 9: S wrap,
// mirror, clamp by thirds, T within) on the image's own size.
inline int hardwareAxis(int a, uint32_t mode, int size) {
    if (mode == 0)
        return flooredMod(a, size);
    if (mode == 1) {
        // The period is twice the size and its upper half is reflected: size 4 and a = 5 give 8 -
        // 1 - 5 = 2, and a = -1 gives 0, so the edge texel repeats.
        const int m = flooredMod(a, 2 * size);
        return m >= size ? 2 * size - 1 - m : m;
    }
    return std::clamp(a, 0, size - 1);
}

inline Vec4 texelOf(const Image& image, uint32_t s, uint32_t t) {
    // Reads outside the image give transparent black. This matters when the tile's
    // textureDimensions, which the taps are addressed on, are larger than the image supplied.
    if (s >= image.width || t >= image.height)
        return {0, 0, 0, 0};
    const uint8_t* p = &image.rgba[(size_t(t) * image.width + s) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

// Reads one texel by one of two routes. A native sampler addresses the texture by its own size and
// skips the tile's mask, clamp, texelMask and texelShift; otherwise these are applied in turn and
// the texel comes from TMEM or from `image`.
inline Vec4 fetch(const PixelInputs& in, const Tile& tile, const Image& image, int s, int t, uint32_t cms, uint32_t cmt,
                  float sx, float sy, uint32_t nativeSampler = 0) {
    // A tile read straight from TMEM ignores its native sampler, because that sampler works on a
    // decoded image. Both the draw's flag and the tile's flag must be set.
    const bool tmemOverflow = (in.desc.flags & (1u << 8)) && (tile.gpu.flags & 8);
    if (nativeSampler != 0 && !tmemOverflow) {
        const int w = int(tile.gpu.textureDimensions[0]), h = int(tile.gpu.textureDimensions[1]);
        if (in.tapsWithoutSampler) {
            // The shader's coordinate (tap + 0.5) / size taken as a texel position.
            const auto unnormalised = [](int a, int size) {
                // Dividing by the size before the floor folds a whole texture width onto one
                // texel: with size 32, taps 0 to 31 all read texel 0, tap 32 reads texel 1 and tap
                // -1 reads texel 31.
                return flooredMod(int(std::floor((float(a) + 0.5f) / float(size))), size);
            };
            return texelOf(*tile.image, uint32_t(unnormalised(s, w)), uint32_t(unnormalised(t, h)));
        }
        return texelOf(*tile.image, uint32_t(hardwareAxis(s, (nativeSampler - 1) / 3, w)),
                       uint32_t(hardwareAxis(t, (nativeSampler - 1) % 3, h)));
    }
    // `sx` and `sy` hold the tile's scale times the mipmap level's scale, so the clamp limits and
    // the repeat length follow the size of the level being read.
    s = addressAxis(s, cms, tile.rdp.masks, tile.rdp.uls, tile.rdp.lrs, sx);
    t = addressAxis(t, cmt, tile.rdp.maskt, tile.rdp.ult, tile.rdp.lrt, sy);
    // The mask must come before the shift, or it would cut the offset away. Masking the unsigned
    // value also handles a negative coordinate: -1 with a mask of 31 becomes 31.
    const uint32_t ts = (uint32_t(s) & tile.gpu.texelMask.x) + tile.gpu.texelShift.x;
    const uint32_t tt = (uint32_t(t) & tile.gpu.texelMask.y) + tile.gpu.texelShift.y;
    const bool tmemRead = (in.desc.flags & (1u << 8)) && (tile.gpu.flags & 8);
    reference::Color8 c{};
    if (tmemRead) {
        c = reference::decodeTMEM(tile.tmem, ts, tt, uint32_t(tile.rdp.fmt), uint32_t(tile.rdp.siz),
                                  uint32_t(tile.rdp.address), uint32_t(tile.rdp.stride), uint32_t(tile.rdp.palette),
                                  in.desc.omH & 0xC000u);
    } else if (ts < image.width && tt < image.height) {
        const uint8_t* p = &image.rgba[(size_t(tt) * image.width + ts) * 4];
        c = {p[0], p[1], p[2], p[3]};
    }
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

inline Vec4 lerp4(const Vec4& a, const Vec4& b, float f) {
    Vec4 r;
    for (int i = 0; i < 4; i++)
        r[i] = a[i] + (b[i] - a[i]) * f;
    return r;
}

// Texel `texelIndex` from tile `tileIndex` (one level), or with `alphaSample`
// the second sample that supplies its alpha.
inline Vec4 sampleTexel(const PixelInputs& in, uint32_t texelIndex, uint32_t tileIndex, bool alphaSample = false) {
    // A copy, because the alpha sample below rewrites its dimensions, scales, flags and image. A
    // bad index throws std::out_of_range instead of reading past the tiles.
    Tile tile = in.tiles.at(tileIndex);
    const uint32_t flags = in.desc.flags;
    const uint32_t cycle = bitsOf(in.desc.omH, 20, 2);
    uint32_t cms, cmt, nativeSampler;
    // With bit 7 set, the addressing modes come from the tile itself; otherwise they are packed in
    // the draw's flags, one set per texel. In one-cycle mode texel 1 uses the first set, matching
    // shadePixel, which reads it from the first tile.
    if (flags & (1u << 7)) {
        cms = uint32_t(tile.rdp.cms);
        cmt = uint32_t(tile.rdp.cmt);
        nativeSampler = tile.rdp.nativeSampler;
    } else if (texelIndex == 0 || cycle == 0) {
        cms = bitsOf(flags, 9, 2);
        cmt = bitsOf(flags, 11, 2);
        nativeSampler = bitsOf(flags, 19, 4);
    } else {
        cms = bitsOf(flags, 13, 2);
        cmt = bitsOf(flags, 15, 2);
        nativeSampler = bitsOf(flags, 23, 4);
    }
    // The alpha sample reads at the original size, so the replacement's scale is undone: a
    // 64-texel width at tcScale 2 becomes 32. Resetting the flags also drops the half-texel
    // offset, the framebuffer handling and the mipmaps, leaving only the choice between TMEM and
    // `alphaImage`.
    if (alphaSample) {
        tile.gpu.textureDimensions = {tile.gpu.textureDimensions[0] / tile.gpu.tcScale.x,
                                      tile.gpu.textureDimensions[1] / tile.gpu.tcScale.y, 1.0f};
        tile.gpu.tcScale = {1.0f, 1.0f};
        tile.gpu.ulScale = {1.0f, 1.0f};
        tile.gpu.flags = (tile.gpu.flags & 128) ? 8 : 0;
        tile.image = tile.alphaImage;
        tile.levels.clear();
    }
    float shiftS = tile.rdp.shifts, shiftT = tile.rdp.shiftt;
    // The coordinate is halved only if both bits are clear, so u = 10 with a shift factor of 1
    // becomes 5. The gradients further down use the same shift and are halved with it.
    if (!(in.desc.omH & (1u << 19)) && !(flags & 1u)) {
        shiftS *= 0.5f;
        shiftT *= 0.5f;
    }
    const bool fbTile = tile.gpu.flags & 2;
    float tcS = in.u * shiftS, tcT = in.v * shiftT;
    // Coordinates snap to 1/128 texel before scaling, so 1.003 becomes 1.0. Framebuffer tiles keep
    // full precision here.
    if (!fbTile) {
        tcS = roundEven(tcS * 128.0f) / 128.0f;
        tcT = roundEven(tcT * 128.0f) / 128.0f;
    }
    // Added before tcScale, so the offset is half an original texel: at tcScale 2 it moves the
    // lookup by one whole texel of the scaled texture.
    if (tile.gpu.flags & 32) {
        tcS += 0.5f;
        tcT += 0.5f;
    }
    // The tile origin is stored in quarter texels, hence the 0.25: uls = 8 with ulScale 1 moves
    // the coordinate back by 2 texels.
    tcS = tcS * tile.gpu.tcScale.x - tile.rdp.uls * tile.gpu.ulScale.x * 0.25f;
    tcT = tcT * tile.gpu.tcScale.y - tile.rdp.ult * tile.gpu.ulScale.y * 0.25f;
    const uint32_t filter = bitsOf(in.desc.omH, 12, 2);
    const bool copy = cycle == 2;
    const bool linear = flags & (1u << 4);
    // Point sampling takes the floor, so a coordinate just under a texel boundary would pick the
    // wrong neighbour. Snapping to eighths turns 2.99 into 3.0, which reads texel 3 rather than 2.
    if ((filter == 0 || copy) && !linear && fbTile) {
        tcS = roundEven(tcS * 8.0f) / 8.0f;
        tcT = roundEven(tcT * 8.0f) / 8.0f;
    }
    const bool filtered = (filter != 0 && !copy) || linear;
    // Mipmap level choice: the coordinate's derivatives are (uvScale, 0) and
    // (0, uvScale) before the shift and tcScale, so the larger squared length
    // is that of the larger axis; m = log2 of its length - 1/4.
    const bool mipmapped = tile.gpu.flags & 16;
    // Must be at least 1 even for a tile without mipmaps, because the level is clamped to
    // levelCount - 1 in either case and std::clamp needs an upper bound that is not below 0.
    const int levelCount = int(tile.gpu.textureDimensions[2]);
    const float gS = std::fabs(in.uvScale * shiftS * tile.gpu.tcScale.x);
    const float gT = std::fabs(in.uvScale * shiftT * tile.gpu.tcScale.y);
    // A step of 4 texels per pixel gives log2(4) - 0.25 = 1.75, so levels 1 and 2 are mixed with
    // weight 0.75 on level 2. The 1e-20 floor keeps a zero gradient out of the logarithm.
    const float m =
        std::clamp(0.5f * std::log2(std::max(std::max(gS * gS, gT * gT), 1e-20f)) - 0.25f, 0.0f, float(levelCount - 1));
    const int firstLevel = int(std::floor(m));
    // On the last level both indices are equal, so the mix returns that level instead of reaching
    // past the end.
    const int secondLevel = std::min(firstLevel + 1, levelCount - 1);
    auto levelImage = [&](int k) -> const Image& {
        return tile.levels.empty() ? *tile.image : *tile.levels.at(size_t(k));
    };
    Vec4 r;
    if (mipmapped && nativeSampler != 0) {
        // The hardware's trilinear filter at the same level choice (the
        // linear samplers' bias is -1/4): per level, bilinear between the
        // texels around tc / 2^k - 1/2, addressed on the level's own size.
        auto bilinear = [&](int k) {
            const Image& image = levelImage(k);
            // The half-texel offset centres the filter, unlike the tap route below, which takes
            // the floor of the coordinate directly. With tcS = 10 and k = 1, ps is 4.5, so texels
            // 4 and 5 count half each.
            const float ps = tcS / std::exp2(float(k)) - 0.5f, pt = tcT / std::exp2(float(k)) - 0.5f;
            const int s0 = int(std::floor(ps)), t0 = int(std::floor(pt));
            const float a = ps - std::floor(ps), b = pt - std::floor(pt);
            auto at = [&](int s, int t) {
                return texelOf(image, uint32_t(hardwareAxis(s, (nativeSampler - 1) / 3, int(image.width))),
                               uint32_t(hardwareAxis(t, (nativeSampler - 1) % 3, int(image.height))));
            };
            return lerp4(lerp4(at(s0, t0), at(s0 + 1, t0), a), lerp4(at(s0, t0 + 1), at(s0 + 1, t0 + 1), a), b);
        };
        r = lerp4(bilinear(firstLevel), bilinear(secondLevel), m - std::floor(m));
    } else {
        // Tap by tap, level by level (one level, 0, without mipmaps).
        auto levelResult = [&](int k) {
            // The same factor scales the coordinate and the addressing passed to fetch, so both
            // stay in the level's own texels: at level 2 a repeat length of 32 becomes 8.
            const float scale = std::exp2(-float(k));
            const float ls = tcS * scale, lt = tcT * scale;
            const int baseS = int(std::floor(ls)), baseT = int(std::floor(lt));
            const float fx = ls - std::floor(ls), fy = lt - std::floor(lt);
            const Image& image = levelImage(k);
            auto tap = [&](int ds, int dt) {
                return fetch(in, tile, image, baseS + ds, baseT + dt, cms, cmt, tile.gpu.tcScale.x * scale,
                             tile.gpu.tcScale.y * scale, nativeSampler);
            };
            Vec4 v;
            if (!filtered) {
                v = tap(0, 0);
            } else {
                // In these names the first digit is the step in s and the second the step in t, so
                // t10 is the right neighbour and t01 the one below.
                const Vec4 t00 = tap(0, 0), t01 = tap(0, 1), t10 = tap(1, 0), t11 = tap(1, 1);
                if (linear) {
                    v = lerp4(lerp4(t00, t10, fx), lerp4(t01, t11, fx), fy);
                } else if (filter == 3 && std::fabs(fx - 0.5f) <= 1.0f / 128.0f &&
                           std::fabs(fy - 0.5f) <= 1.0f / 128.0f) {
                    // Filter mode 3 averages all four texels, but only within 1/128 of the centre
                    // between them; elsewhere it falls through to the three-texel filter.
                    for (int i = 0; i < 4; i++)
                        v[i] = (t00[i] + t01[i] + t10[i] + t11[i]) * 0.25f;
                } else if (fx + fy < 1.0f) {
                    // The lower triangle leaves t11 out. At fx = fy = 0.25 the weights are 0.5 for
                    // t00 and 0.25 each for t10 and t01.
                    for (int i = 0; i < 4; i++)
                        v[i] = t00[i] + (t10[i] - t00[i]) * fx + (t01[i] - t00[i]) * fy;
                } else {
                    // The upper triangle starts from t11 and leaves t00 out. On the diagonal fx +
                    // fy = 1 both formulas reduce to t10 * fx + t01 * fy, so there is no seam
                    // between them.
                    for (int i = 0; i < 4; i++)
                        v[i] = t11[i] + (t01[i] - t11[i]) * (1.0f - fx) + (t10[i] - t11[i]) * (1.0f - fy);
                }
            }
            return v;
        };
        r = mipmapped ? lerp4(levelResult(firstLevel), levelResult(secondLevel), m - std::floor(m)) : levelResult(0);
    }
    if (alphaSample)
        return r;
    // Forced opacity takes precedence over the separate alpha sample, so with both bits set no
    // second read takes place.
    if (tile.gpu.flags & 256) {
        r[3] = 1.0f;
    } else if (tile.gpu.flags & 64) {
        r[3] = sampleTexel(in, texelIndex, tileIndex, true)[3];
    }
    return r;
}

// These defaults stand when LOD is off: texel 0 from tile 0, and in two-cycle mode texel 1 from
// tile 1, which must then exist if it is sampled.
struct Lod {
    float fraction = 1.0f;
    uint32_t tile0 = 0, tile1 = 1;
};

// Level of detail for a coordinate whose derivatives are (uvScale, 0) and
// (0, uvScale), with `tileCount` tiles.
inline Lod levelOfDetail(const PixelInputs& in, uint32_t tileCount) {
    Lod lod;
    const uint32_t omH = in.desc.omH;
    if (!(omH & (1u << 16)))
        return lod;
    const bool sharpen = omH & (1u << 17), detail = omH & (1u << 18);
    const int last = int(tileCount) - 1;
    const float scale = (in.desc.flags & (1u << 28)) ? 1.0f : in.resolutionScale;
    // `l` is the number of texels stepped per pixel, and bit 28 leaves the resolution scale out.
    // It must end up above zero, since log2(0) is minus infinity and cannot be converted to an
    // int.
    float l = std::fabs(in.uvScale) * scale;
    if (detail || sharpen)
        l = std::max(l, in.rdp.primLOD.y);
    int t = int(std::floor(std::log2(l)));
    // The fraction is how far l lies between two powers of two: l = 3 gives t = 1 and f = 3 / 2 -
    // 1 = 0.5, halfway between tiles 1 and 2. Under magnification the divisor stays 1, so l = 0.5
    // gives f = -0.5.
    float f = l / std::exp2(float(std::max(t, 0))) - 1.0f;
    if (sharpen && l < 1.0f)
        f = l - 1.0f;
    // In detail mode tile 0 holds the detail texture, so other tiles move up by one. l = 0.5 gives
    // f = 0.5 between tiles 0 and 1, and l = 3 gives f = 0.5 between tiles 2 and 3.
    if (detail) {
        if (f < 0.0f)
            f = l;
        t = t + 1;
    } else if (t >= last) {
        f = 1.0f;
    }
    // Sharpen without detail keeps its negative fraction, which lets the combiner extrapolate away
    // from the coarser tile. Plain LOD raises it to 0.
    if (detail || sharpen)
        t = std::max(t, 0);
    else
        f = std::max(f, 0.0f);
    lod.fraction = f;
    lod.tile0 = uint32_t(std::clamp(t, 0, last));
    lod.tile1 = uint32_t(std::clamp(t + 1, 0, last));
    return lod;
}

// Whether a decal fragment is discarded: its depth differs from the
// background's by more than the tolerance (per-pixel depth, flat quad).
inline bool decalDiscards(const PixelInputs& in) {
    const bool primitiveDepth = in.desc.omL & 4u;
    const float delta = primitiveDepth ? in.rdp.primDepth.y : 0.0f;
    const uint32_t d = uint32_t(std::nearbyint(in.backgroundDepth * 262143.0f)) & 0x3FFFFu;
    uint32_t e = 0;
    // Counts the leading one bits of the 18-bit depth, at most three, and halves the tolerance for
    // each. A background of 0.5 rounds to 131072, which has one leading one, so the tolerance is
    // 0.00025; at 0.25 there is none and it is 0.0005.
    while (e < 3 && ((d >> (17 - e)) & 1u))
        e++;
    const float tolerance = std::max(0.0005f / float(1u << e), delta);
    const float z = (in.desc.flags & 2u) ? std::max(in.z, 0.0f) : in.z;
    return std::fabs(z - in.backgroundDepth) > tolerance;
}

// `combined` stays zero unless shadePixel fills it for the second cycle, so a one-cycle draw that
// selects it reads 0.
struct Inputs {
    Vec4 combined{}, texel0{}, texel1{}, prim{}, shade{}, env{};
    std::array<float, 3> keyCenter{}, keyScale{};
    float lod = 1.0f, primLod = 0.0f, noise = 0.0f, k4 = 0.0f, k5 = 0.0f;
};

// Inputs 0 to 5 shared by the colour fields: combined, texel 0, texel 1,
// primitive, shade, environment.
inline const Vec4* common(uint32_t v, const Inputs& i) {
    // The null result for selectors above 5 tells colorInput to decode them by field, since their
    // meaning differs between A, B, C and D.
    const Vec4* table[6] = {&i.combined, &i.texel0, &i.texel1, &i.prim, &i.shade, &i.env};
    return v <= 5 ? table[v] : nullptr;
}

inline float colorInput(char which, uint32_t v, int ch, const Inputs& i) {
    if (const Vec4* c = common(v, i))
        return (*c)[ch];
    switch (which) {
    case 'A': return v == 6 ? 1.0f : v == 7 ? i.noise : 0.0f;
    case 'B': return v == 6 ? i.keyCenter[ch] : v == 7 ? i.k4 : 0.0f;
    case 'C':
        switch (v) {
        case 6: return i.keyScale[ch];
        case 7: return i.combined[3];
        case 8: return i.texel0[3];
        case 9: return i.texel1[3];
        case 10: return i.prim[3];
        case 11: return i.shade[3];
        case 12: return i.env[3];
        case 13: return i.lod;
        case 14: return i.primLod;
        case 15: return i.k5;
        default: return 0.0f;
        }
    default: return v == 6 ? 1.0f : 0.0f; // D
    }
}

inline float alphaInput(bool isC, uint32_t v, const Inputs& i) {
    // Only entries 0 and 6 depend on the field: C takes the LOD fraction and the primitive LOD
    // where A, B and D take the combined alpha and 1.
    const float table[8] = {isC ? i.lod : i.combined[3], i.texel0[3], i.texel1[3], i.prim[3], i.shade[3], i.env[3],
                            isC ? i.primLod : 1.0f,      0.0f};
    return table[v & 7];
}

// shadePixel fills this by position, so the order of the members must match its two initialiser
// lists.
struct CycleFields {
    uint32_t a, b, c, d, aa, ab, ac, ad;
};

// Computes (A - B) * C + D without limiting the result, which may leave 0 to 1; the callers wrap
// it. With A = 1, B = D = 0.25 and C = 0.5 it gives 0.625.
inline Vec4 combine(const CycleFields& f, const Inputs& i) {
    Vec4 r;
    for (int ch = 0; ch < 3; ch++) {
        r[ch] = (colorInput('A', f.a, ch, i) - colorInput('B', f.b, ch, i)) * colorInput('C', f.c, ch, i) +
                colorInput('D', f.d, ch, i);
    }
    r[3] = (alphaInput(false, f.aa, i) - alphaInput(false, f.ab, i)) * alphaInput(true, f.ac, i) +
           alphaInput(false, f.ad, i);
    return r;
}

// Imitates overflow of a nine-bit value: 300/255 is left alone and later clamps to 1, but 400/255
// wraps to -112/255 and clamps to 0. In the other direction -200/255 wraps to 312/255 and ends as
// 1.
inline float wrapA(float x) {
    if (x <= -128.5f / 255.0f)
        x += 512.0f / 255.0f;
    if (x >= 383.5f / 255.0f)
        x -= 512.0f / 255.0f;
    return x;
}

// A narrower, signed range for a value used as multiplier: 300/255, which wrapA would keep,
// becomes -212/255 here.
inline float wrapC(float x) {
    if (x <= -256.0f / 255.0f)
        x += 512.0f / 255.0f;
    if (x >= 256.0f / 255.0f)
        x -= 512.0f / 255.0f;
    return x;
}

inline float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// The blender's colour and factor; `memory` is the stage's stand-in (1, 1, 1).
inline PixelOutput blend(const PixelInputs& in, const Vec4& r, float shadeAlpha) {
    // The target cannot be read here, so its share is expressed through the factor. Wherever a
    // selector of 1 names memory, the other colour is returned together with its weight; a factor
    // of 0 keeps the target.
    const uint32_t omL = in.desc.omL;
    const uint32_t cycle = bitsOf(in.desc.omH, 20, 2);
    const bool force = omL & (1u << 14);
    const uint32_t mode = bitsOf(in.desc.flags, 5, 2);
    uint32_t P[2] = {bitsOf(omL, 30, 2), bitsOf(omL, 28, 2)};
    uint32_t A[2] = {bitsOf(omL, 26, 2), bitsOf(omL, 24, 2)};
    uint32_t M[2] = {bitsOf(omL, 22, 2), bitsOf(omL, 20, 2)};
    uint32_t B[2] = {bitsOf(omL, 18, 2), bitsOf(omL, 16, 2)};
    Vec4 blendC = {in.rdp.blendColor.x, in.rdp.blendColor.y, in.rdp.blendColor.z, in.rdp.blendColor.w};
    Vec4 fogC = {in.rdp.fogColor.x, in.rdp.fogColor.y, in.rdp.fogColor.z, in.rdp.fogColor.w};
    // The lambdas below capture this by reference. Overwriting it between the cycles is what makes
    // selector 0 mean the first cycle's colour in the second one.
    std::array<float, 3> input = {r[0], r[1], r[2]};
    auto colorSrc = [&](uint32_t v) -> std::array<float, 3> {
        switch (v) {
        case 0: return input;
        case 1: return {1.0f, 1.0f, 1.0f};
        case 2: return {blendC[0], blendC[1], blendC[2]};
        default: return {fogC[0], fogC[1], fogC[2]};
        }
    };
    auto aSrc = [&](uint32_t v) { return v == 0 ? r[3] : v == 1 ? fogC[3] : v == 2 ? shadeAlpha : 0.0f; };
    auto bSrc = [&](uint32_t v, float a) { return v == 0 ? 1.0f - a : v <= 2 ? 1.0f : 0.0f; };
    auto out = [](std::array<float, 3> c, float f) {
        PixelOutput o;
        o.color = {c[0], c[1], c[2], 0.0f};
        o.factor = f;
        return o;
    };
    auto compute = [&](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        const float av = aSrc(a), bv = bSrc(b, av);
        const auto pc = colorSrc(p), mc = colorSrc(m);
        std::array<float, 3> c;
        // The sum wraps before it is normalised: two white inputs with weights 1 and 1 give 2 mod
        // 1.0314 = 0.9686, then 0.4843 after dividing by 2. The 1/255 floor prevents a division by
        // zero when both weights are 0.
        for (int i = 0; i < 3; i++)
            c[i] = std::fmod(pc[i] * av + mc[i] * bv, 263.0f / 255.0f) / std::max(av + bv, 1.0f / 255.0f);
        return out(c, 1.0f);
    };
    // A cycle changes nothing if one side has zero weight, or if a colour is blended with itself
    // by a and 1 - a.
    auto noEffect = [](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        return a == 3 || b == 3 || (p == m && b == 0);
    };
    const std::array<float, 3> black = {0, 0, 0};

    if (mode == 1)
        return out(input, r[3] * r[3]);
    if (mode == 2)
        return out(colorSrc(P[0]), aSrc(A[0]) * aSrc(A[1]));
    if (mode == 3)
        return out(black, 0.0f);
    if (cycle == 3)
        return out(input, 1.0f);
    if (cycle == 0 && !force)
        return P[0] == 1 ? out(black, 0.0f) : out(colorSrc(P[0]), 1.0f);

    const bool two = cycle == 1;
    const bool n1 = noEffect(P[0], A[0], M[0], B[0]);
    const bool r1 = P[0] == 1 || M[0] == 1;
    // The colour that remains when the cycle has no effect: M if P's weight is the constant zero,
    // otherwise P.
    const uint32_t survivor = A[0] == 3 ? M[0] : P[0];
    bool passThrough = false;
    PixelOutput c1;
    if (n1 && two) {
        passThrough = true;
        c1 = out(black, 0.0f);
    } else if (n1) {
        c1 = r1 ? out(black, 0.0f) : out(colorSrc(survivor), 1.0f);
    } else if (!r1) {
        c1 = compute(P[0], A[0], M[0], B[0]);
    } else if (P[0] == 1) {
        // With memory in P, M's share is what P leaves over: a weight of 0.25 for P gives a factor
        // of 0.75. The B selector is not consulted in either of these memory cases.
        c1 = out(colorSrc(M[0]), 1.0f - aSrc(A[0]));
    } else {
        c1 = out(colorSrc(P[0]), aSrc(A[0]));
    }
    if (!two)
        return c1;

    const std::array<float, 3> c1Color = {c1.color[0], c1.color[1], c1.color[2]};
    if (!passThrough)
        input = c1Color;
    if (!force)
        return P[1] == 1 ? out(c1Color, 0.0f) : out(colorSrc(P[1]), 1.0f);
    // Must be evaluated on the original selectors, before the substitution below. With a survivor
    // of 2, P = 0, M = 2 and B = 0 would otherwise turn into two equal selectors and count as no
    // effect.
    const bool n2 = noEffect(P[1], A[1], M[1], B[1]);
    if (passThrough) {
        // The skipped first cycle left `input` as the combiner's colour, so a reference to its
        // result is redirected to the surviving source. Only one selector is replaced, P before M.
        if (P[1] == 0)
            P[1] = survivor;
        else if (M[1] == 0)
            M[1] = survivor;
    }
    // Taken after the substitution, because the survivor may itself be memory.
    const bool r2 = P[1] == 1 || M[1] == 1;
    if (n2)
        return r2 ? out(c1Color, 0.0f) : out(colorSrc(A[1] == 3 ? M[1] : P[1]), 1.0f);
    if (!r2)
        return compute(P[1], A[1], M[1], B[1]);
    if (P[1] == 1)
        return out(colorSrc(M[1]), 1.0f - aSrc(A[1]));
    if (M[1] == 1)
        return out(colorSrc(P[1]), aSrc(A[1]));
    return c1;
}

// A selector of 1 counts as a read only if its weight is not the constant zero. shadePixel uses
// this to force the factor to 1, which also overrides the factors of blend's special modes.
inline bool readsMemory(const ShaderDescription& d) {
    const uint32_t omL = d.omL, cycle = bitsOf(d.omH, 20, 2);
    auto cycleReads = [&](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        return (p == 1 && a != 3) || (m == 1 && b != 3);
    };
    const bool c1 = cycleReads(bitsOf(omL, 30, 2), bitsOf(omL, 26, 2), bitsOf(omL, 22, 2), bitsOf(omL, 18, 2));
    const bool c2 = cycleReads(bitsOf(omL, 28, 2), bitsOf(omL, 24, 2), bitsOf(omL, 20, 2), bitsOf(omL, 16, 2));
    const bool force = omL & (1u << 14);
    if (cycle == 0)
        return force ? c1 : bitsOf(omL, 30, 2) == 1;
    if (cycle == 1)
        return force ? (c2 || c1) : (bitsOf(omL, 28, 2) == 1 || c1);
    return false;
}

// The pixel's two outputs (colour, factor), or nothing when it is discarded.
inline std::optional<PixelOutput> shadePixel(const PixelInputs& in) {
    const ShaderDescription& d = in.desc;
    const uint32_t cycle = bitsOf(d.omH, 20, 2);
    const bool copy = cycle == 2;
    // Flat shading replaces only the colour; alpha still comes from the interpolated value.
    Vec4 shade = (d.flags & 8) ? in.smooth : Vec4{in.flat[0], in.flat[1], in.flat[2], in.smooth[3]};

    // The pixel position enters as a product, so pixels with x, y or instance index 0 share one
    // seed per frame. Two generator steps follow: the first value feeds the combiner, the second
    // the alpha compare. Keeping 24 bits makes each exact in a float and below 1.
    const uint32_t seed = reference::tea16(in.frameCount, in.instanceIndex * in.y * in.x);
    const uint32_t s1 = 1664525u * seed + 1013904223u;
    const uint32_t s2 = 1664525u * s1 + 1013904223u;
    const float noise1 = float(s1 & 0xFFFFFF) / 16777216.0f;
    const float noise2 = float(s2 & 0xFFFFFF) / 16777216.0f;

    if (bitsOf(d.omL, 10, 2) == 3 && decalDiscards(in))
        return std::nullopt;

    const Lod lod = levelOfDetail(in, uint32_t(in.tiles.size()));
    Inputs i;
    i.texel0 = {0, 0, 0, 1};
    i.texel1 = {0, 0, 0, 1};
    if (d.flags & (1u << 17))
        i.texel0 = sampleTexel(in, 0, lod.tile0);
    // One-cycle mode has no second tile, so texel 1 is read from the same tile as texel 0.
    if (d.flags & (1u << 18))
        i.texel1 = sampleTexel(in, 1, cycle == 0 ? lod.tile0 : lod.tile1);
    i.prim = {in.rdp.primColor.x, in.rdp.primColor.y, in.rdp.primColor.z, in.rdp.primColor.w};
    i.env = {in.rdp.envColor.x, in.rdp.envColor.y, in.rdp.envColor.z, in.rdp.envColor.w};
    i.shade = shade;
    i.keyCenter = {in.rdp.keyCenter.x, in.rdp.keyCenter.y, in.rdp.keyCenter.z};
    i.keyScale = {in.rdp.keyScale.x, in.rdp.keyScale.y, in.rdp.keyScale.z};
    i.lod = lod.fraction;
    i.primLod = in.rdp.primLOD.x;
    i.noise = noise1;
    i.k4 = float(in.rdp.convertK[4]) / 255.0f;
    i.k5 = float(in.rdp.convertK[5]) / 255.0f;

    const uint32_t ccL = d.ccL, ccH = d.ccH;
    const CycleFields first = {bitsOf(ccL, 20, 4), bitsOf(ccH, 28, 4), bitsOf(ccL, 15, 5), bitsOf(ccH, 15, 3),
                               bitsOf(ccL, 12, 3), bitsOf(ccH, 12, 3), bitsOf(ccL, 9, 3),  bitsOf(ccH, 9, 3)};
    const CycleFields second = {bitsOf(ccL, 5, 4),  bitsOf(ccH, 24, 4), bitsOf(ccL, 0, 5),  bitsOf(ccH, 6, 3),
                                bitsOf(ccH, 21, 3), bitsOf(ccH, 3, 3),  bitsOf(ccH, 18, 3), bitsOf(ccH, 0, 3)};
    Vec4 result, firstPass;
    if (copy) {
        result = firstPass = i.texel0;
    } else if (cycle == 1) {
        firstPass = combine(first, i);
        Inputs j = i;
        // The wrap depends on whether the second cycle multiplies by the combined colour, and then
        // applies to every use of that colour in the cycle. Alpha is wrapped by wrapA in both
        // cases.
        for (int ch = 0; ch < 3; ch++)
            j.combined[ch] = second.c == 0 ? wrapC(firstPass[ch]) : wrapA(firstPass[ch]);
        j.combined[3] = wrapA(firstPass[3]);
        // The second cycle sees the two texels exchanged, so its selector for texel 0 reads texel
        // 1.
        std::swap(j.texel0, j.texel1);
        result = combine(second, j);
    } else {
        // One-cycle mode takes the second cycle's fields, not the first's.
        result = firstPass = combine(second, i);
    }
    for (float& c : result)
        c = clamp01(wrapA(c));
    // The compare uses the first cycle's alpha even in two-cycle mode, where the final alpha may
    // differ. The tests below are strict, so an alpha equal to the threshold passes.
    const float compareAlpha = clamp01(wrapA(firstPass[3]));

    const uint32_t alphaCompare = d.omL & 3;
    if (alphaCompare == 1 && compareAlpha < in.rdp.blendColor.w)
        return std::nullopt;
    if (alphaCompare == 3 && compareAlpha < noise2)
        return std::nullopt;

    const float unit = (d.flags & (1u << 29)) ? 1.0f / 65535.0f : 1.0f / 255.0f;
    // Full coverage is 8 units. If alpha scales it, an alpha of 0.125 leaves exactly one unit and
    // is kept, while 0.1 leaves 0.8 and the pixel is discarded.
    float coverage = 8.0f * unit;
    if (d.omL & (1u << 12))
        coverage *= result[3];
    if (coverage < unit)
        return std::nullopt;

    PixelOutput o;
    if (copy) {
        o.color = result;
        o.factor = 1.0f;
    } else {
        o = blend(in, result, shade[3]);
        if (!readsMemory(d))
            o.factor = 1.0f;
    }
    // Replaces the fourth component in copy mode too. Mode 0 caps full coverage at 7 units but
    // leaves 4 units as 4; mode 1 lets 8 through, mode 2 writes 7 regardless, and the rest write
    // 0.
    switch (bitsOf(d.omL, 8, 2)) {
    case 0: o.color[3] = std::min(coverage, 7.0f * unit); break;
    case 1: o.color[3] = coverage; break;
    case 2: o.color[3] = 7.0f * unit; break;
    default: o.color[3] = 0.0f; break;
    }
    return o;
}

} // namespace XELU::testing::raster
