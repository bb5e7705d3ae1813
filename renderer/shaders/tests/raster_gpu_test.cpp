// The raster stages on lavapipe: each material of a table, 8 x 8 quads
// drawn through a material pipeline with native specialisation constants,
// through one specialised by morsk and through the generic pipeline of the
// material's depth and coverage state (one test each), equals the CPU
// reference within one step of the 8-bit target, drawn with the generic
// pipelines' layout. The device, the library, the generic pipelines and the
// scene's buffers and textures are built once for the program. Each image
// specialised by morsk is kept as a PNG. Taps through the hardware samplers
// are held to the samplers' behaviour; a case the device cannot draw that way
// is skipped with its reason. The two textures carry four mipmap levels,
// which replacement-texture cases read.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "raster_reference.hpp"
#include "shader_gpu_fixture.hpp"
#include "validation_capture.hpp"
#include "xelu/shaders/interop/raster_params.hpp"
#include "xelu/shaders/raster_descriptor_sets.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"

#include "jorvo_test/picture.hpp"

namespace XELU {
namespace {

using namespace vondo;
namespace ref = testing::raster;

// The edge length of the textures, the target and the quad. Other literals are written for this
// value: the corners at 8, the division by 4 that maps pixels to clip space, the tiles' last texel
// 7 and the number of mipmap levels. Change them together.
constexpr uint32_t Size = 8;
constexpr uint32_t Pixels = Size * Size;
// Mipmap levels of the two textures: 8 x 8 to 1 x 1.
constexpr uint32_t LevelCount = 4;

// Combiner words from the fields of both cycles (colour a, b, c, d; alpha a, b, c, d).
struct Cycle {
    // Aggregate initialisers depend on this order: four colour selectors, then four alpha
    // selectors. Each group feeds (a - b) x c + d. The selectors go into the combiner words
    // unmasked, so a value wider than its field would spill into its neighbour.
    uint32_t a, b, c, d, aa, ab, ac, ad;
};

// Packs the low combiner word: the first cycle's a and c for colour and alpha, then the second
// cycle's colour a and c. The second cycle's alpha a and c sit in the high word. Pass(7, 7)
// followed by Pass(4, 4) gives 0x8FFE00 for the first cycle, 0x11F for the second, together
// 0x8FFF1F.
uint32_t combineL(const Cycle& c0, const Cycle& c1) {
    return (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
}

// Packs the b and d selectors of both cycles, and the second cycle's alpha a and c, which the low
// word has no room for. Pass(7, 7) followed by Pass(4, 4) gives 0x88FFFF3C. Both words must be
// built from the same pair of cycles, in the same order.
uint32_t combineH(const Cycle& c0, const Cycle& c1) {
    return (c0.b << 28) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) |
           (c1.d << 6) | (c1.ab << 3) | c1.ad;
}

// Colour and alpha that pass one input through as D.
constexpr Cycle Pass(uint32_t colorD, uint32_t alphaD) { return {8, 8, 31, colorD, 7, 7, 7, alphaD}; }

// Cycle types for bits 20 and 21 of the high mode word (omH). A case uses one of them, since they
// are values of one two-bit field and not independent flags.
constexpr uint32_t Cycle1 = 0u << 20, Cycle2 = 1u << 20, CycleCopy = 2u << 20, CycleFill = 3u << 20;
// Bits of the description's flags, a word apart from omL and omH. Further fields of it are set by
// literals in the table: the texture address modes from bit 9 up and the native samplers from bit
// 19 up.
constexpr uint32_t Rect = 1u << 0, Smooth = 1u << 3, Linear = 1u << 4, TmemOverflow = 1u << 8, Texel0 = 1u << 17,
                   Texel1 = 1u << 18, Upscale = 1u << 27;
constexpr uint32_t Base = Rect | Upscale;

// Packs the blender selectors, two bits each, into the upper half of the low mode word. The fields
// of the two cycles alternate, so p1 and p2 are neighbours although they are passed four arguments
// apart. The lower 16 bits stay zero for the coverage, depth and alpha compare settings that the
// cases OR in.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2,
                 uint32_t b2) {
    return (p1 << 30) | (p2 << 28) | (a1 << 26) | (a2 << 24) | (m1 << 22) | (m2 << 20) | (b1 << 18) | (b2 << 16);
}

// A compact form of one tile, which load() expands into an RDPTile, a GPUTile and the reference's
// tile input. The defaults describe texture 0 read at one texel per coordinate unit, from the
// origin, with neither mask, mirror nor clamp. Shift, upper-left corner and texture scale are
// single numbers used for both axes.
struct TileSetup {
    int fmt = 0, siz = 2, stride = 16, address = 0, palette = 0, masks = 0, maskt = 0;
    float shift = 1.0f;
    float ul = 0.0f; // uls and ult, 10.2
    int cms = 0, cmt = 0;
    uint32_t gpuFlags = 0;
    uint32_t textureIndex = 0;
    uint32_t alphaTextureIndex = 0;
    float tcScale = 1.0f;
    int levels = 1; // textureDimensions z: more than 1 for a mipmapped replacement texture
};

// One row of the table. The name becomes part of the test's name once punctuation and spaces are
// dropped, so two names must differ in their letters or digits, not just in punctuation.
struct Case {
    const char* name;
    ShaderDescription desc;
    TileSetup tiles[2];
    float uvScale = 1.0f; // texture coordinate units per pixel
};

// The description's words are given in the order ccL, ccH, omL, omH, flags. A tile left out takes
// the defaults; load() fills both tiles whether or not the material reads the second.
Case makeCase(const char* name, uint32_t ccL, uint32_t ccH, uint32_t omL, uint32_t omH, uint32_t flags,
              TileSetup t0 = {}, TileSetup t1 = {}) {
    Case c{name, {ccL, ccH, omL, omH, flags}, {t0, t1}};
    return c;
}

// Works on a copy, so it can wrap a makeCase() call inside the table's initialiser. A larger scale
// lets the quad cover more texels: at 2.5 its 8 pixels span 20 coordinate units, which drives the
// LOD and the mipmap choice.
Case withUVScale(Case c, float uvScale) {
    c.uvScale = uvScale;
    return c;
}

// The materials: combiner words through both cycles, blender settings,
// texture formats through TMEM, alpha compare, fog, coverage, LOD, hardware
// taps and replacement textures with mipmaps.
const std::vector<Case>& materialCases() {
    // A function-local static, built at the first call. The suite's instantiation asks for its
    // size and the names before any test runs, so the table must not depend on the order in which
    // globals are initialised. Tests refer to a case by its index and the PNG names carry it:
    // inserting a row in the middle renumbers the images after it.
    static const std::vector<Case> table = [] {
        // a and b pick zero, so the product vanishes and D alone comes through, here the shade in
        // colour and alpha.
        const Cycle shadeOnly = Pass(4, 4);
        const Cycle texelTimesShade = {1, 8, 4, 7, 1, 7, 4, 7};
        // Colour is noise x LOD fraction + primitive, alpha is primitive x primitive LOD fraction
        // + shade. The noise depends on the frame count and the instance index, which is why the
        // reference is given both.
        const Cycle primPlusNoise = {7, 8, 13, 3, 3, 7, 6, 4};
        // Selector 0 is the result of the previous cycle, so this belongs in the second cycle.
        // Colour is (combined - environment) x texel 0 + environment, and alpha is combined x
        // texel 0.
        const Cycle combinedMinusEnvTimesTexel0 = {0, 5, 1, 5, 0, 7, 1, 7};
        const Cycle keyed = {1, 6, 6, 7, 1, 5, 3, 7};
        const TileSetup plain;
        // Half shift: pixel centres 0.5, 1.5, 2.5 become 0.25, 0.75, 1.25, so neighbouring pixels
        // fall at different places within a texel and the filters get fractions to weigh. It reads
        // texture 1, so a mix-up with the plain tile shows in the colours.
        TileSetup shifted;
        shifted.shift = 0.5f;
        shifted.textureIndex = 1;
        // A mask of n bits repeats the tile after 2^n texels: maskt = 2 repeats T after four rows,
        // so it wraps inside the 8-row quad. The address mode is stated twice, here in cms and in
        // the case's flags (mirrorS), and a case has to set both.
        TileSetup masked;
        masked.masks = 4;
        masked.maskt = 2;
        masked.cms = 1;
        // Clamps both axes. The matching case also puts the clamp modes into the description's
        // flags, S at bit 9 and T at bit 11.
        TileSetup clamped;
        clamped.cms = 2;
        clamped.cmt = 2;
        // A tile whose texels are decoded from the TMEM bytes instead of one of the two textures.
        // The cases that use it also set TmemOverflow in their flags. The address is not zero, so
        // a decoder that ignored it would read other bytes and fail.
        auto tmemTile = [](int fmt, int siz, int stride, int palette = 0) {
            TileSetup t;
            t.fmt = fmt;
            t.siz = siz;
            t.stride = stride;
            t.palette = palette;
            t.gpuFlags = 8;
            t.address = 96;
            return t;
        };
        // The low mode word's part for fog: blender(3, 2, 0, 0, ...) is 0xC8000000, and with bit
        // 14 it becomes 0xC8004000. One-cycle cases fill the first cycle's selectors;
        // fogThenTransparent fills the second cycle's as well.
        const uint32_t fog1 = blender(3, 2, 0, 0, 0, 0, 0, 0) | (1u << 14);
        const uint32_t transparent1 = blender(0, 0, 1, 0, 0, 0, 0, 0) | (1u << 14);
        const uint32_t fogThenTransparent = blender(3, 2, 0, 0, 0, 0, 1, 0) | (1u << 14);
        // Coverage modes are values of the two-bit field at bits 8 and 9 of the low mode word, so
        // a case takes one of them.
        const uint32_t cvgClamp = 0, cvgWrap = 1u << 8, cvgFull = 2u << 8, cvgSave = 3u << 8;
        const uint32_t cvgTimesAlpha = 1u << 12;
        // These belong in the description's flags, not in the low mode word. The types don't guard
        // against a mix-up: mirrorS has the same value as cvgFull, 0x200.
        const uint32_t clampS = 2u << 9, mirrorS = 1u << 9;
        const uint32_t decal = 3u << 10, primitiveDepth = 1u << 2;
        // LOD settings for the high mode word, next to the cycle type. Sharpen and detail have the
        // same values as the flags Texel0 and Texel1, so the argument position in makeCase()
        // decides what they mean.
        const uint32_t lod = 1u << 16, sharpen = 1u << 17, detail = 1u << 18;
        // (texel 0 - texel 1) x LOD fraction + texel 1, then passed on.
        const Cycle lodBlend = {1, 2, 13, 2, 1, 2, 0, 2};
        // Colour = texel 0's alpha, alpha = texel 0's alpha.
        const Cycle texelAlpha = {6, 8, 8, 7, 7, 7, 7, 1};
        // The two tiles of the LOD cases: texture 0 at full size and texture 1 at half shift, as
        // the next coarser level. The masks of 3 bits wrap after 8 texels, needed because a scale
        // of 2.5 takes the coordinates up to 20.
        TileSetup wrapped0;
        wrapped0.masks = 3;
        wrapped0.maskt = 3;
        TileSetup wrapped1 = wrapped0;
        wrapped1.shift = 0.5f;
        wrapped1.textureIndex = 1;
        // Colour comes from texture 0 and alpha from texture 1. The cases combine it with
        // texelAlpha, which writes texel 0's alpha into colour and alpha, so an alpha taken from
        // the wrong source shows in all four channels.
        TileSetup alphaFromTexture1;
        alphaFromTexture1.gpuFlags = 64;
        alphaFromTexture1.alphaTextureIndex = 1;
        // The format, stride and address describe the TMEM texels that supply the alpha. The flags
        // assigned here replace the ones tmemTile() set, so the colour comes from texture 1 rather
        // than from TMEM.
        TileSetup alphaFromTMEM = tmemTile(3, 1, 8);
        alphaFromTMEM.gpuFlags = 64 | 128;
        alphaFromTMEM.textureIndex = 1;

        // Hardware taps (native sampler 1-9 for texel 0 in bits 19-22), with
        // coordinates from two texels before the 8 x 8 texture to past its end.
        auto nativeSampler0 = [](uint32_t sampler) { return sampler << 19; };
        // 8 in 10.2 fixed point is two texels, which are subtracted from the coordinates. At 1.75
        // units per pixel the first pixel centre lands at 0.875 - 2 = -1.125 and the last at
        // 13.125 - 2 = 11.125, so the taps leave the 8-texel texture on both sides and the address
        // modes decide the result.
        TileSetup before;
        before.ul = 8.0f;

        // Replacement textures with mipmaps (GPU tile flag 16, all four levels).
        // Without a native sampler the levels are read tap by tap; the level
        // choice m = log2(coordinate units per pixel) - 1/4 lands between levels
        // 0 and 1 at 1.75 units, 1 and 2 at 2.5, and past the last level at 12.
        TileSetup mipmapped;
        // In numbers, m is 0.56 at 1.75 units, 1.07 at 2.5 and 3.33 at 12, the last of which is
        // beyond level 3. Flag 16 and a level count above 1 go together: load() hands the
        // reference its list of levels by the count, and the test recognises mipmapped cases by
        // the flag.
        mipmapped.gpuFlags = 16;
        mipmapped.levels = int(LevelCount);
        TileSetup mipmappedMasked = mipmapped;
        mipmappedMasked.masks = 3;
        mipmappedMasked.maskt = 3;
        mipmappedMasked.cms = 1;
        // Two texture texels per tile texel. The masks are 2 bits because they count tile texels:
        // 4 of them cover the 8 texels of the texture.
        TileSetup mipmappedDouble = mipmapped; // twice the tile's resolution
        mipmappedDouble.tcScale = 2.0f;
        mipmappedDouble.masks = 2;
        mipmappedDouble.maskt = 2;
        mipmappedDouble.textureIndex = 1;
        TileSetup mipmappedBefore = mipmapped;
        mipmappedBefore.ul = 8.0f;

        // One-cycle cases put their material in the second cycle's slot, the one the hardware uses
        // in that mode, and a zero output (Pass(7, 7)) in the first; a shader reading the wrong
        // slot would draw black. Two-cycle cases fill both, and Pass(0, 0) in the second hands on
        // the first cycle's result.
        return std::vector<Case>{
            makeCase("one-cycle shade", combineL(Pass(7, 7), shadeOnly), combineH(Pass(7, 7), shadeOnly), cvgFull,
                     Cycle1, Base | Smooth),
            makeCase("one-cycle flat shade", combineL(Pass(7, 7), shadeOnly), combineH(Pass(7, 7), shadeOnly), cvgClamp,
                     Cycle1, Base),
            makeCase("one-cycle texel times shade", combineL(Pass(7, 7), texelTimesShade),
                     combineH(Pass(7, 7), texelTimesShade), cvgWrap, Cycle1, Base | Smooth | Texel0),
            makeCase("one-cycle primitive with noise", combineL(Pass(7, 7), primPlusNoise),
                     combineH(Pass(7, 7), primPlusNoise), cvgFull, Cycle1, Base | Smooth),
            makeCase("one-cycle key", combineL(Pass(7, 7), keyed), combineH(Pass(7, 7), keyed), cvgFull, Cycle1,
                     Base | Smooth | Texel0),
            makeCase("two-cycle exchanges the texels", combineL(texelTimesShade, combinedMinusEnvTimesTexel0),
                     combineH(texelTimesShade, combinedMinusEnvTimesTexel0), cvgFull, Cycle2,
                     Base | Smooth | Texel0 | Texel1, plain, shifted),
            makeCase("fill", combineL(Pass(7, 7), Pass(3, 3)), combineH(Pass(7, 7), Pass(3, 3)), cvgFull, CycleFill,
                     Base | Smooth),
            makeCase("copy", 0, 0, cvgFull, CycleCopy, Base | Smooth | Texel0),
            makeCase("alpha compare against blend alpha", combineL(Pass(7, 7), Pass(1, 1)),
                     combineH(Pass(7, 7), Pass(1, 1)), cvgFull | 1u, Cycle1, Base | Smooth | Texel0),
            makeCase("dithered alpha compare", combineL(Pass(7, 7), Pass(4, 4)), combineH(Pass(7, 7), Pass(4, 4)),
                     cvgFull | 3u, Cycle1, Base | Smooth),
            makeCase("fog in the blender", combineL(Pass(7, 7), texelTimesShade), combineH(Pass(7, 7), texelTimesShade),
                     cvgFull | fog1, Cycle1, Base | Smooth | Texel0),
            makeCase("transparency reads memory", combineL(Pass(7, 7), texelTimesShade),
                     combineH(Pass(7, 7), texelTimesShade), cvgClamp | transparent1, Cycle1, Base | Smooth | Texel0),
            makeCase("two-cycle fog then transparency", combineL(texelTimesShade, Pass(0, 0)),
                     combineH(texelTimesShade, Pass(0, 0)), cvgWrap | cvgTimesAlpha | fogThenTransparent, Cycle2,
                     Base | Smooth | Texel0),
            makeCase("coverage times alpha discards", combineL(Pass(7, 7), Pass(1, 1)),
                     combineH(Pass(7, 7), Pass(1, 1)), cvgSave | cvgTimesAlpha, Cycle1, Base | Smooth | Texel0),
            makeCase("blender mode 1", combineL(Pass(7, 7), texelTimesShade), combineH(Pass(7, 7), texelTimesShade),
                     cvgFull | transparent1, Cycle1, Base | Smooth | Texel0 | (1u << 5)),
            makeCase("three-point filter, half shift", combineL(Pass(7, 7), Pass(1, 1)),
                     combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | (2u << 12), Base | Smooth | Texel0, shifted),
            makeCase("bilinear filter", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull,
                     Cycle1 | (2u << 12), Base | Smooth | Texel0 | Linear, shifted),
            makeCase("mirror and mask", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull,
                     Cycle1, Base | Smooth | Texel0 | mirrorS, masked),
            makeCase("clamp", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                     Base | Smooth | Texel0 | clampS | (2u << 11), clamped),
            makeCase("TMEM RGBA16", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                     Base | Smooth | Texel0 | TmemOverflow, tmemTile(0, 2, 16)),
            makeCase("TMEM RGBA32", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                     Base | Smooth | Texel0 | TmemOverflow, tmemTile(0, 3, 16)),
            makeCase("TMEM IA8", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                     Base | Smooth | Texel0 | TmemOverflow, tmemTile(3, 1, 8)),
            makeCase("TMEM I4", combineL(Pass(7, 7), Pass(1, 1)), combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                     Base | Smooth | Texel0 | TmemOverflow, tmemTile(4, 0, 8)),
            makeCase("TMEM CI4 through an RGBA16 palette", combineL(Pass(7, 7), Pass(1, 1)),
                     combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | 0x8000u, Base | Smooth | Texel0 | TmemOverflow,
                     tmemTile(2, 0, 8, 3)),
            makeCase("TMEM CI8 through an IA16 palette", combineL(Pass(7, 7), Pass(1, 1)),
                     combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | 0xC000u, Base | Smooth | Texel0 | TmemOverflow,
                     tmemTile(2, 1, 8)),
            makeCase("decal depth", combineL(Pass(7, 7), shadeOnly), combineH(Pass(7, 7), shadeOnly), cvgFull | decal,
                     Cycle1, Base | Smooth),
            makeCase("decal depth with the primitive's delta", combineL(Pass(7, 7), shadeOnly),
                     combineH(Pass(7, 7), shadeOnly), cvgFull | decal | primitiveDepth, Cycle1, Base | Smooth),
            withUVScale(makeCase("LOD past the last tile", combineL(lodBlend, Pass(0, 0)),
                                 combineH(lodBlend, Pass(0, 0)), cvgFull, Cycle2 | lod, Base | Smooth | Texel0 | Texel1,
                                 wrapped0, wrapped1),
                        2.5f),
            withUVScale(makeCase("LOD with detail", combineL(lodBlend, Pass(0, 0)), combineH(lodBlend, Pass(0, 0)),
                                 cvgFull, Cycle2 | lod | detail, Base | Smooth | Texel0 | Texel1, wrapped0, wrapped1),
                        2.5f),
            withUVScale(makeCase("LOD with sharpen below one", combineL(lodBlend, Pass(0, 0)),
                                 combineH(lodBlend, Pass(0, 0)), cvgFull, Cycle2 | lod | sharpen,
                                 Base | Smooth | Texel0 | Texel1, wrapped0, wrapped1),
                        0.75f),
            makeCase("alpha from a second texture", combineL(Pass(7, 7), texelAlpha), combineH(Pass(7, 7), texelAlpha),
                     cvgFull, Cycle1, Base | Smooth | Texel0, alphaFromTexture1),
            makeCase("alpha from TMEM", combineL(Pass(7, 7), texelAlpha), combineH(Pass(7, 7), texelAlpha), cvgFull,
                     Cycle1, Base | Smooth | Texel0 | TmemOverflow, alphaFromTMEM),
            withUVScale(makeCase("hardware taps, wrap and wrap, three-point", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | (2u << 12),
                                 Base | Smooth | Texel0 | nativeSampler0(1), before),
                        1.75f),
            withUVScale(makeCase("hardware taps, mirror and clamp, unfiltered", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                                 Base | Smooth | Texel0 | nativeSampler0(6), before),
                        1.75f),
            withUVScale(makeCase("hardware taps, clamp and mirror, bilinear", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | (2u << 12),
                                 Base | Smooth | Texel0 | Linear | nativeSampler0(8), before),
                        1.75f),
            withUVScale(makeCase("mipmaps, unfiltered, levels 0 and 1", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1, Base | Smooth | Texel0, mipmapped),
                        1.75f),
            withUVScale(makeCase("mipmaps, bilinear, levels 1 and 2, mirrored mask", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                                 Base | Smooth | Texel0 | Linear | mirrorS, mipmappedMasked),
                        2.5f),
            withUVScale(makeCase("mipmaps, three-point, past the last level", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | (2u << 12), Base | Smooth | Texel0,
                                 mipmapped),
                        12.0f),
            makeCase("mipmaps at twice the tile's resolution", combineL(Pass(7, 7), Pass(1, 1)),
                     combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | (2u << 12), Base | Smooth | Texel0,
                     mipmappedDouble, mipmappedDouble),
            withUVScale(makeCase("mipmaps through the hardware, wrap and wrap", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1,
                                 Base | Smooth | Texel0 | nativeSampler0(1), mipmapped),
                        2.0f),
            withUVScale(makeCase("mipmaps through the hardware, mirror and clamp", combineL(Pass(7, 7), Pass(1, 1)),
                                 combineH(Pass(7, 7), Pass(1, 1)), cvgFull, Cycle1 | (2u << 12),
                                 Base | Smooth | Texel0 | nativeSampler0(6), mipmappedBefore),
                        4.0f),
        };
    }();
    return table;
}

// The scene every case draws in, built once for the program: the device
// with the library and the generic pipelines, two textures and a TMEM image,
// the quad's vertices, the frame's buffers and descriptor sets, and an 8 x 8
// colour target over a background depth.
class RasterScene : public testing::ShaderGpuFixture {
public:
    // The scene borrows a test fixture for its device and helpers but is created with new rather
    // than run by the framework, so the pure virtual TestBody() needs a body. SetUp() and
    // TearDown() are made public for the suite to call.
    void TestBody() override {}
    void SetUp() override { ShaderGpuFixture::SetUp(); }
    void TearDown() override { ShaderGpuFixture::TearDown(); }

    // The descriptor set and the generic pipelines were made from the device and the library, so
    // they go first, before the base class releases its own objects.
    void releaseObjects() override {
        commonSet.reset();
        uber.reset();
        ShaderGpuFixture::releaseObjects();
    }

    // Must run after SetUp(). A failed assertion returns from here at once and leaves ready false,
    // which then fails each test in its SetUp() instead of letting it draw with a half-built
    // scene.
    void build() {
        setUpLibrary(false);
        uber = std::make_unique<RasterShaderUber>(device.get(), RenderShaderFormat::SPIRV, one, library.get(), 2);
        // The tests fetch generic pipelines without waiting, so creation has to be finished here.
        uber->waitForPipelineCreation();
        // The parsed shaders are what the specialising path of RasterShader works from. Checking
        // them here reports a parse failure once, rather than as a failure of each material.
        optimizerCache.initialize();
        ASSERT_TRUE(optimizerCache.rasterVSParsed);
        ASSERT_TRUE(optimizerCache.rasterPSFlatParsed);
        // Selects how the test treats hardware taps: held strictly to the reference, or skipped or
        // allowed the result of the ignored sampler.
        samplerIgnoredWithDynamicTexture = !device->getCapabilities().dynamicTextureSampling;

        // Two 8 x 8 textures and a TMEM image.
        uint32_t state = 0x1234567u;
        // A linear congruential generator with a fixed seed, so the bytes are the same in every
        // run. The top byte is taken because the low bits of such a generator repeat after a short
        // period. One state runs through the textures, TMEM and the mipmap levels, so adding or
        // reordering a fill changes the contents that follow.
        for (ref::Image& image : images) {
            image.width = Size;
            image.height = Size;
            image.rgba.resize(Pixels * 4);
            for (uint8_t& b : image.rgba) {
                state = state * 1664525u + 1013904223u;
                b = uint8_t(state >> 24);
            }
        }
        tmem.resize(4096);
        for (uint8_t& b : tmem) {
            state = state * 1664525u + 1013904223u;
            b = uint8_t(state >> 24);
        }
        // Mipmap levels 1 to 3 (4 x 4 to 1 x 1) of both textures, with texels
        // of their own so that a wrong level or weight shows.
        for (int i = 0; i < 2; i++) {
            // Level 0 is a copy of the base image, so the levels read by the mipmapped cases and
            // the image read by the others agree. The image has to be complete before this point.
            levels[i][0] = images[i];
            for (uint32_t k = 1; k < LevelCount; k++) {
                ref::Image& level = levels[i][k];
                level.width = Size >> k;
                level.height = Size >> k;
                level.rgba.resize(size_t(level.width) * level.height * 4);
                for (uint8_t& b : level.rgba) {
                    state = state * 1664525u + 1013904223u;
                    b = uint8_t(state >> 24);
                }
            }
        }

        // Vertices of the quad, in pixel units: two triangles that both start
        // at the top-left corner (the flat colour's vertex).
        const float corners[6][2] = {{0, 0}, {8, 0}, {8, 8}, {0, 0}, {8, 8}, {0, 8}};
        float positions[6][4], colors[6][4];
        for (int i = 0; i < 6; i++) {
            const float px = corners[i][0], py = corners[i][1];
            // Maps 0..8 pixels to -1..1 in clip space: 0 gives -1, 4 gives 0 and 8 gives 1. With w
            // = 1 the attributes interpolate linearly on screen, which the reference relies on.
            positions[i][0] = px / 4.0f - 1.0f;
            positions[i][1] = 1.0f - py / 4.0f; // the vertex stage negates y
            // Equal to the centre of the background depths from backgroundAt(), so that the decal
            // cases have columns on both sides of the tolerance.
            positions[i][2] = 0.5f;
            positions[i][3] = 1.0f;
            // Kept in a member, unscaled, since load() derives the coordinates of each case from
            // them.
            uvs[i][0] = px;
            uvs[i][1] = py;
            const ref::Vec4 color = smoothAt(px, py);
            for (int ch = 0; ch < 4; ch++) {
                colors[i][ch] = color[ch];
            }
        }

        positionBuffer = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
        uvBuffer = uploadBuffer(uvs, sizeof(uvs), RenderBufferFlag::VERTEX);
        colorBuffer = uploadBuffer(colors, sizeof(colors), RenderBufferFlag::VERTEX);

        // The alignment also rounds the struct's size up to a multiple of 256, so the 256 bytes
        // uploaded lie within the object. The framebuffer parameters below are laid out the same
        // way.
        struct alignas(256) {
            interop::FrameParams frame;
        } frameBlock;
        frameBlock.frame.frameCount = FrameCount;
        RenderBuffer* frameBuffer = uploadBuffer(&frameBlock, 256, RenderBufferFlag::CONSTANT);
        struct alignas(256) {
            interop::FramebufferParams params;
        } fbBlock;
        fbBlock.params.resolution = {float(Size), float(Size)};
        fbBlock.params.resolutionScale = {1.0f, 1.0f};
        RenderBuffer* fbParamsBuffer = uploadBuffer(&fbBlock, 256, RenderBufferFlag::CONSTANT);
        // The single entry that the push constant's renderIndex 0 selects. It points at instance 1
        // and at tiles 0 and 1, which is why the buffers below have two elements and why load()
        // fills element 1 of the RDP and render parameters.
        interop::RenderIndices indices;
        indices.instanceIndex = InstanceIndex; // a non-zero noise seed
        indices.rdpTileIndex = 0;
        indices.rdpTileCount = 2;
        RenderBuffer* indicesBuffer = uploadBuffer(&indices, sizeof(indices), RenderBufferFlag::STORAGE);
        // In the upload heap, because load() maps and rewrites these four for each case. The
        // descriptor sets keep pointing at the same buffers, so they are written once.
        rdpBuffer = buffer(2 * sizeof(interop::RDPParams), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
        rdpTileBuffer = buffer(2 * sizeof(interop::RDPTile), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
        gpuTileBuffer = buffer(2 * sizeof(interop::GPUTile), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
        paramsBuffer = buffer(2 * sizeof(interop::RenderParams), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);

        RenderTexture* textureImages[2];
        // One texel per TMEM byte, 4096 in a row. The description comes from the 2D helper, so its
        // dimension is changed to 1D before the texture is created.
        RenderTextureDesc tmemDesc = RenderTextureDesc::Texture2D(4096, 1, 1, RenderFormat::R8_UINT);
        tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        RenderTexture* tmemTexture = texture(tmemDesc);
        for (int i = 0; i < 2; i++) {
            textureImages[i] =
                texture(RenderTextureDesc::Texture2D(Size, Size, LevelCount, RenderFormat::R8G8B8A8_UNORM));
        }
        // The depth that the shader reads for decals, held in a colour format and apart from the
        // depth target. Drawing does not touch it, so one upload serves the whole suite.
        RenderTexture* backgroundDepth = texture2D(Size, Size, RenderFormat::R32_FLOAT);
        target = texture2D(Size, Size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        depth = texture2D(Size, Size, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
        fb = framebuffer(target, depth);

        begin();
        for (int i = 0; i < 2; i++) {
            // The whole texture moves to the copy layout, receives its levels, and then moves to
            // the layout named when it is bound in the descriptor set below.
            RenderTextureBarrier toCopy = {textureImages[i], RenderTextureLayout::COPY_DEST};
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            for (uint32_t k = 0; k < LevelCount; k++) {
                const ref::Image& level = levels[i][k];
                // The last footprint argument is the row length in texels. Rows are packed, so it
                // equals the level's width: 8, 4, 2 and 1.
                RenderBuffer* source = uploadBuffer(level.rgba.data(), level.rgba.size());
                list->copyTextureRegion(RenderTextureCopyLocation::Subresource(textureImages[i], k),
                                        RenderTextureCopyLocation::PlacedFootprint(source, RenderFormat::R8G8B8A8_UNORM,
                                                                                   level.width, level.height, 1,
                                                                                   level.width));
            }
            RenderTextureBarrier toRead = {textureImages[i], RenderTextureLayout::SHADER_READ};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        }
        upload(tmemTexture, RenderFormat::R8_UINT, 4096, 1, tmem.data(), 1);
        std::vector<float> depthValues(Pixels);
        // i % Size is the column, so the depth varies along x alone and the reference can look it
        // up from x.
        for (uint32_t i = 0; i < Pixels; i++) {
            depthValues[i] = backgroundAt(i % Size);
        }
        upload(backgroundDepth, RenderFormat::R32_FLOAT, Size, Size, depthValues.data(), 4);
        submit();

        commonSet =
            std::make_unique<FramebufferRendererDescriptorCommonSet>(library->samplerLibrary, false, device.get());
        commonSet->setBuffer(commonSet->frParams, frameBuffer, 256);
        commonSet->setBuffer(commonSet->instanceRDPParams, rdpBuffer);
        commonSet->setBuffer(commonSet->RDPTiles, rdpTileBuffer);
        commonSet->setBuffer(commonSet->GPUTiles, gpuTileBuffer);
        commonSet->setBuffer(commonSet->instanceRenderIndices, indicesBuffer);
        commonSet->setBuffer(commonSet->DynamicRenderParams, paramsBuffer);
        RenderDescriptorSetBuilder textureSet;
        // One layout serves two sets: the textures and the TMEM image. The array is declared with
        // the device's maximum count but just its first entries are written, two textures in one
        // set and one in the other. A tile's textureIndex must therefore stay 0 or 1.
        textureSet.begin();
        textureSet.addTexture(0, RasterTextureCount(device->getCapabilities()));
        textureSet.end(true, RasterTextureCount(device->getCapabilities()));
        descriptorSets.push_back(textureSet.create(device.get()));
        // The pointer stays valid when descriptorSets grows, because the vector moves the owning
        // pointers and not the sets themselves.
        textureArray = descriptorSets.back().get();
        textureArray->setTexture(0, textureImages[0], RenderTextureLayout::SHADER_READ);
        textureArray->setTexture(1, textureImages[1], RenderTextureLayout::SHADER_READ);
        descriptorSets.push_back(textureSet.create(device.get()));
        tmemSet = descriptorSets.back().get();
        tmemSet->setTexture(0, tmemTexture, RenderTextureLayout::SHADER_READ);
        RenderDescriptorSetBuilder fbSet;
        fbSet.begin();
        fbSet.addConstantBuffer(0);
        fbSet.addTexture(1);
        fbSet.addTexture(2);
        framebufferSet = descriptorSet(fbSet);
        framebufferSet->setBuffer(0, fbParamsBuffer, 256);
        // Both texture bindings get the same depth image, so the set is complete whichever of the
        // two the shader reads.
        framebufferSet->setTexture(1, backgroundDepth, RenderTextureLayout::SHADER_READ);
        framebufferSet->setTexture(2, backgroundDepth, RenderTextureLayout::SHADER_READ);
        // Set last, so true means that the pipelines, buffers, uploads and descriptor sets above
        // are in place.
        ready = true;
    }

    // The case's RDP parameters, tiles, coordinates and material into the
    // buffers; returns the reference's inputs for them.
    ref::PixelInputs load(const Case& c) {
        // Element 1 is the one in use, as the render indices name instance 1; element 0 keeps its
        // defaults. A shader that picked the wrong instance would therefore get other colours than
        // the reference, which takes rdp[1] directly.
        interop::RDPParams rdp[2];
        rdp[1].primColor = {0.8f, 0.4f, 0.2f, 0.6f};
        rdp[1].primLOD = {0.35f, 0.0f};
        rdp[1].primDepth = {0.5f, 0.0004f};
        rdp[1].envColor = {0.1f, 0.3f, 0.5f, 0.7f};
        rdp[1].fogColor = {0.9f, 0.8f, 0.1f, 0.4f};
        rdp[1].blendColor = {0.2f, 0.2f, 0.9f, 0.5f};
        rdp[1].keyCenter = {0.5f, 0.25f, 0.75f};
        rdp[1].keyScale = {0.6f, 0.7f, 0.8f};
        rdp[1].convertK[4] = 120;
        rdp[1].convertK[5] = -60;
        interop::RDPTile rdpTiles[2];
        interop::GPUTile gpuTiles[2];
        ref::PixelInputs in;
        in.desc = c.desc;
        in.rdp = rdp[1];
        in.frameCount = FrameCount;
        in.instanceIndex = InstanceIndex;
        for (int t = 0; t < 2; t++) {
            const TileSetup& s = c.tiles[t];
            rdpTiles[t].fmt = s.fmt;
            rdpTiles[t].siz = s.siz;
            rdpTiles[t].stride = s.stride;
            rdpTiles[t].address = s.address;
            rdpTiles[t].palette = s.palette;
            rdpTiles[t].masks = s.masks;
            rdpTiles[t].maskt = s.maskt;
            rdpTiles[t].shifts = s.shift;
            rdpTiles[t].shiftt = s.shift;
            rdpTiles[t].uls = s.ul;
            rdpTiles[t].ult = s.ul;
            // Texel 7, the last of the 8, in 10.2 fixed point: 28.
            rdpTiles[t].lrs = 7 * 4;
            rdpTiles[t].lrt = 7 * 4;
            rdpTiles[t].cms = s.cms;
            rdpTiles[t].cmt = s.cmt;
            gpuTiles[t].ulScale = {1.0f, 1.0f};
            gpuTiles[t].tcScale = {s.tcScale, s.tcScale};
            gpuTiles[t].texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
            gpuTiles[t].textureIndex = s.textureIndex;
            gpuTiles[t].textureDimensions = {float(Size), float(Size), float(s.levels)};
            gpuTiles[t].flags = s.gpuFlags;
            gpuTiles[t].originalAlphaTextureIndex = s.alphaTextureIndex;
            // The tile input holds pointers to the scene's images and TMEM bytes, so the returned
            // inputs must not outlive the scene. The level list starts empty and is filled below
            // when the tile has more than one level.
            in.tiles.push_back(
                {rdpTiles[t], gpuTiles[t], &images[s.textureIndex], tmem.data(), &images[s.alphaTextureIndex], {}});
            for (int k = 0; k < s.levels && s.levels > 1; k++) {
                in.tiles.back().levels.push_back(&levels[s.textureIndex][k]);
            }
        }
        in.uvScale = c.uvScale;
        float caseUVs[6][2];
        // Scaled from the stored coordinates rather than from the buffer's contents, so the scale
        // of one case does not carry over into the next.
        for (int i = 0; i < 6; i++) {
            caseUVs[i][0] = uvs[i][0] * c.uvScale;
            caseUVs[i][1] = uvs[i][1] * c.uvScale;
        }
        // The buffers hold one case at a time, so load() has to come before that case's draw.
        // draw() submits and reads its image back before it returns, so no earlier draw is still
        // using them when they are overwritten.
        std::memcpy(uvBuffer->map(0, nullptr), caseUVs, sizeof(caseUVs));
        uvBuffer->unmap(0, nullptr);
        std::memcpy(rdpBuffer->map(0, nullptr), rdp, sizeof(rdp));
        rdpBuffer->unmap(0, nullptr);
        std::memcpy(rdpTileBuffer->map(0, nullptr), rdpTiles, sizeof(rdpTiles));
        rdpTileBuffer->unmap(0, nullptr);
        std::memcpy(gpuTileBuffer->map(0, nullptr), gpuTiles, sizeof(gpuTiles));
        gpuTileBuffer->unmap(0, nullptr);
        interop::RenderParams params[2];
        // The generic pipeline takes the material from here when it runs, while the specialised
        // ones are built from the same description. Both must hold the same five words for the
        // three tests of a case to be comparable.
        params[1] = {c.desc.ccL, c.desc.ccH, c.desc.omL, c.desc.omH, c.desc.flags};
        std::memcpy(paramsBuffer->map(0, nullptr), params, sizeof(params));
        paramsBuffer->unmap(0, nullptr);
        return in;
    }

    // The CPU reference of the case over the background.
    std::vector<uint8_t> reference(const Case& c, ref::PixelInputs in, bool tapsWithoutSampler) const {
        const RasterPipelineState pipelineState = RasterPipelineState::fromDescription(c.desc);
        std::vector<uint8_t> image(Pixels * 4);
        // The inputs were passed by value, so this and the per-pixel fields below do not affect
        // the caller, who may ask for a second reference from the same inputs.
        in.tapsWithoutSampler = tapsWithoutSampler;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                in.x = x;
                in.y = y;
                // Coordinates are taken at the pixel's centre, as the rasteriser does: pixel 7 at
                // 2.5 units per pixel reads 7.5 x 2.5 = 18.75.
                in.u = (float(x) + 0.5f) * c.uvScale;
                in.v = (float(y) + 0.5f) * c.uvScale;
                in.backgroundDepth = backgroundAt(x);
                in.smooth = smoothAt(in.u, in.v);
                in.flat = smoothAt(0, 0);
                // A discarded pixel yields no value from shadePixel() and keeps the cleared
                // background.
                ref::Vec4 out = BackgroundRef;
                if (auto o = ref::shadePixel(in)) {
                    for (int ch = 0; ch < 3; ch++) {
                        // The factor is the shaded colour's share. A colour of 1.0 with factor
                        // 0.25 over 0.25 gives 0.25 + 0.1875 = 0.4375; factor 1 replaces the
                        // background.
                        out[ch] = o->color[ch] * o->factor + BackgroundRef[ch] * (1.0f - o->factor);
                    }
                    // Alpha does not follow the colour's factor. With coverage add it is summed
                    // with the background's and capped, so 0.7 over 0.5 gives 1.0; otherwise it
                    // replaces the background's.
                    out[3] = pipelineState.cvgAdd ? std::min(o->color[3] + BackgroundRef[3], 1.0f) : o->color[3];
                }
                for (int ch = 0; ch < 4; ch++) {
                    // Rounds to the nearest 8-bit step as a UNORM target does: 0.4375 x 255 =
                    // 111.56 becomes 112. The clamp comes first, since converting an out-of-range
                    // value to uint8_t would not saturate.
                    image[(y * Size + x) * 4 + ch] = uint8_t(std::nearbyint(std::clamp(out[ch], 0.0f, 1.0f) * 255.0f));
                }
            }
        }
        return image;
    }

    // The quad through the pipeline over the cleared background, read back.
    std::vector<uint8_t> draw(const RenderPipeline* pipeline) {
        begin();
        toLayout(target, RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        toLayout(depth, RenderTextureLayout::DEPTH_WRITE, RenderBarrierStage::GRAPHICS);
        list->setFramebuffer(fb);
        const RenderViewport viewport = {0.0f, 0.0f, float(Size), float(Size), 0.0f, 1.0f};
        const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // The colour the reference blends over, so both start from the same background. Clearing
        // in each draw also keeps cases independent of the order in which they run.
        list->clearColor(0, {BackgroundRef[0], BackgroundRef[1], BackgroundRef[2], BackgroundRef[3]});
        // The far plane, so the quad at depth 0.5 is nearer than the depth target whichever depth
        // state the pipeline has. Decal rejection comes from the separate background depth.
        list->clearDepthStencil(true, false, 1.0f, 0);
        list->setPipeline(pipeline);
        // The specialised pipelines are created with this same layout, so one set of descriptor
        // bindings fits the three kinds of pipeline.
        list->setGraphicsPipelineLayout(uber->pipelineLayout.get());
        list->setGraphicsDescriptorSet(commonSet->get(), 0);
        list->setGraphicsDescriptorSet(textureArray, 1);
        list->setGraphicsDescriptorSet(tmemSet, 2);
        list->setGraphicsDescriptorSet(framebufferSet, 3);
        interop::RasterParams push;
        // Index of the one RenderIndices entry that build() uploaded.
        push.renderIndex = 0;
        push.screenScale = {1.0f, 1.0f};
        list->setGraphicsPushConstants(0, &push);
        // Position, texture coordinate, colour: the order has to match the slots in
        // RasterInputSlots.
        const RenderVertexBufferView views[3] = {{positionBuffer}, {uvBuffer}, {colorBuffer}};
        list->setVertexBuffers(0, views, 3, RasterInputSlots);
        list->drawInstanced(6, 1, 0, 0);
        // Records the copy into the same command list, after the draw. The bytes may be read just
        // once submit() has returned.
        RenderBuffer* back = readBack(target, RenderFormat::R8G8B8A8_UNORM, Size, Size, 4);
        submit();
        return contents<uint8_t>(back, Pixels * 4);
    }

    // Frame count and instance index go both into the GPU buffers and into the reference. They
    // seed the noise, so the two sides must get the same values.
    static constexpr uint32_t FrameCount = 7;
    static constexpr uint32_t InstanceIndex = 1;
    static constexpr ref::Vec4 BackgroundRef = {0.25f, 0.5f, 0.75f, 0.5f};

    // Background depth around the quad's 0.5: decal fragments pass within the
    // tolerance (0.0005 below 0.5, 0.00025 from 0.5 up) and fail beyond it.
    static float backgroundAt(uint32_t x) { return 0.5f + (float(x) - 3.5f) * 0.00012f; }

    // The shade colour, linear in x and y so that both triangles interpolate
    // it exactly.
    static ref::Vec4 smoothAt(float x, float y) {
        // Stays within 0 and 1 over the quad, so clamping does not bend the gradient: (0, 0) gives
        // 0.1, 0.9, 0.2, 0.3 and (8, 8) gives 0.9, 0.1, 0.84, 0.94. The first is also the flat
        // shade, as both triangles start at that corner.
        return ref::Vec4{0.1f + x * 0.1f, 0.9f - y * 0.1f, 0.2f + (x + y) * 0.04f, 0.3f + x * 0.08f};
    }

    using ShaderGpuFixture::device;
    using ShaderGpuFixture::gpuFailed;
    bool ready = false;
    bool samplerIgnoredWithDynamicTexture = false;
    // Default-constructed and shared by the generic and the specialised pipelines, so their sample
    // counts agree with each other.
    RenderMultisampling one;
    OptimizerCacheSPIRV optimizerCache;
    std::unique_ptr<RasterShaderUber> uber;

private:
    std::unique_ptr<FramebufferRendererDescriptorCommonSet> commonSet;
    // The reference reads these through pointers handed out by load(); they keep their contents
    // and addresses once build() has run.
    ref::Image images[2];
    ref::Image levels[2][LevelCount];
    std::vector<uint8_t> tmem;
    float uvs[6][2] = {};
    // Plain pointers to objects that the fixture's helpers created; this class does not delete
    // them.
    RenderBuffer* positionBuffer = nullptr;
    RenderBuffer* uvBuffer = nullptr;
    RenderBuffer* colorBuffer = nullptr;
    RenderBuffer* rdpBuffer = nullptr;
    RenderBuffer* rdpTileBuffer = nullptr;
    RenderBuffer* gpuTileBuffer = nullptr;
    RenderBuffer* paramsBuffer = nullptr;
    RenderTexture* target = nullptr;
    RenderTexture* depth = nullptr;
    RenderFramebuffer* fb = nullptr;
    RenderDescriptorSet* textureArray = nullptr;
    RenderDescriptorSet* tmemSet = nullptr;
    RenderDescriptorSet* framebufferSet = nullptr;
};

// The three ways a material is drawn.
enum class Pipeline {
    // Morsk builds a RasterShader with the optimiser cache, Native builds one without it, and
    // Generic picks one of the pipelines created with the scene.
    Morsk,
    Native,
    Generic
};

// One test per pair of table index and pipeline kind. The scene is static because the device and
// the generic pipelines are costly to build; the tests share it and rewrite its case buffers, so
// they can't run side by side in one process.
class RasterMaterialTest : public ::testing::TestWithParam<std::tuple<size_t, Pipeline>> {
protected:
    static void SetUpTestSuite() {
        // Installed before the scene exists, so that the capture is in place when the device is
        // created.
        vondo::testing::ValidationCapture::install();
        scene = new RasterScene;
        scene->SetUp();
        // An assertion that fails inside SetUp() returns from that function alone, so the failure
        // has to be asked for here before building on a device that may not exist.
        if (!::testing::Test::HasFatalFailure()) {
            scene->build();
        }
    }

    static void TearDownTestSuite() {
        scene->TearDown();
        delete scene;
        scene = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(scene->ready) << "the scene could not be built";
        // Once GPU work has failed, the shared device can't be relied on. Stopping here points to
        // the first failure instead of reporting wrong pixels for the cases that follow.
        ASSERT_FALSE(scene->gpuFailed) << "the shared scene's GPU work failed in an earlier case";
        // Empties the capture, so the messages that TearDown() finds belong to this test.
        vondo::testing::ValidationCapture::takeMessages();
    }

    void TearDown() override {
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    static RasterScene* scene;
};

RasterScene* RasterMaterialTest::scene = nullptr;

TEST_P(RasterMaterialTest, MatchesTheReference) {
    // The index picks the material, the second value how it is drawn. The three tests of a
    // material compute the same reference.
    const auto [index, pipeline] = GetParam();
    const Case& c = materialCases()[index];
    const ref::PixelInputs in = scene->load(c);
    const std::vector<uint8_t> expected = scene->reference(c, in, false);

    // llvmpipe does not sample a texture picked by an index known only when
    // the shader runs with the sampler the instruction names: in the
    // specialised pipelines its hardware taps read nearest, with unnormalised
    // coordinates and wrapping (texel floor((tap + 0.5) / 8) mod 8 on the
    // 8 x 8 texture); in the generic pipeline, where the sampler is chosen at
    // run time too, they read no texel of the texture at all. Hardware taps
    // are held to the sampler's result, which a driver without that fault
    // gives; on llvmpipe the specialised pipelines may give that of the
    // ignored sampler instead (so the taps' coordinates are still checked
    // there), and the generic one cannot be drawn.
    //
    // A replacement texture with mipmaps read through the hardware's trilinear
    // filter is not modelled for that fault, and llvmpipe also picks a far
    // coarser level than the explicit gradients give when the sampler filters
    // anisotropically (as the renderer's linear samplers do): with a constant
    // texture index and anisotropy off it matches the reference. On llvmpipe
    // these cases cannot be drawn.
    const bool hardwareTaps = ((c.desc.flags >> 19) & 0xFFu) != 0u;
    // Both conditions matter: a case without native samplers is held strictly to the reference on
    // such a device too, and a device that honours the sampler gets no leeway.
    const bool faulty = hardwareTaps && scene->samplerIgnoredWithDynamicTexture;
    if (faulty && (pipeline == Pipeline::Generic)) {
        GTEST_SKIP() << "the device samples a dynamically indexed texture without the sampler the instruction "
                        "names (llvmpipe): the generic pipeline's hardware taps read no texel";
    }

    // The generic pipeline has already been skipped above, so this concerns the two specialised
    // ones.
    if (faulty && ((c.tiles[0].gpuFlags & 16u) != 0u)) {
        GTEST_SKIP() << "the device samples a dynamically indexed texture without the sampler the instruction "
                        "names and picks a coarser mipmap level under anisotropic filtering (llvmpipe): the "
                        "hardware's trilinear taps of a replacement texture are not modelled for that";
    }

    std::vector<uint8_t> image;
    switch (pipeline) {
    case Pipeline::Morsk:
    case Pipeline::Native: {
        const bool morsk = pipeline == Pipeline::Morsk;
        // The shader lives to the end of this block, which covers the draw: draw() returns a copy
        // of the pixels after the GPU work is done. A null cache is what selects native
        // specialisation constants.
        RasterShader shader(scene->device.get(), c.desc, scene->uber->pipelineLayout.get(), RenderShaderFormat::SPIRV,
                            scene->one, morsk ? &scene->optimizerCache : nullptr);
        ASSERT_NE(shader.pipeline, nullptr);
        // Without this check, a shader that silently fell back to native constants would still
        // draw the right image, and the Morsk tests would pass without testing morsk.
        EXPECT_EQ(shader.specialized(), morsk);
        image = scene->draw(shader.pipeline.get());
        break;
    }
    case Pipeline::Generic: {
        const RasterPipelineState state = RasterPipelineState::fromDescription(c.desc);
        // The generic pipelines differ in depth compare, depth write and coverage add, the state
        // that can't be chosen inside the shader. It is derived from the same description as the
        // reference's.
        image = scene->draw(scene->uber->getPipeline(state.zCmp, state.zUpd, state.cvgAdd));
        break;
    }
    }

    // Written before the comparison, so the picture is there to look at when the case fails.
    if (pipeline == Pipeline::Morsk) {
        const std::filesystem::path outputDir = std::filesystem::current_path() / "xelu_raster_gpu_test";
        std::filesystem::create_directories(outputDir);
        char file[96];
        std::snprintf(file, sizeof(file), "case%02zu_specialized.png", index);
        jorvo_test::write_png(outputDir / file, {Size, Size, 4, image});
    }

    // Counts channels, not pixels, that are more than one step off; the single step allows for
    // rounding on either side.
    auto mismatches = [&](const std::vector<uint8_t>& reference) {
        int count = 0;
        for (uint32_t i = 0; i < Pixels * 4; i++) {
            count += (std::abs(int(image[i]) - int(reference[i])) > 1) ? 1 : 0;
        }
        return count;
    };

    // Reached with a faulty sampler and a specialised pipeline. The normal reference is tried
    // first, and the second one is computed just when that fails. It has to match completely; if
    // neither does, the differences from the normal reference are reported below.
    if (faulty && (mismatches(expected) > 0) && (mismatches(scene->reference(c, in, true)) == 0)) {
        return;
    }

    // At most four failures are printed, as a wrong material usually differs in most of its 256
    // channel values.
    int shown = 0;
    for (uint32_t i = 0; (i < Pixels * 4) && (shown < 4); i++) {
        if (std::abs(int(image[i]) - int(expected[i])) > 1) {
            // Byte 37, for example, is pixel 37 / 4 = 9, that is column 1 of row 1, and channel 1.
            ADD_FAILURE() << "pixel " << (i / 4) % Size << "," << (i / 4) / Size << " channel " << i % 4 << " is "
                          << int(image[i]) << ", the reference " << int(expected[i]);
            shown++;
        }
    }
}

// Test names may hold letters, digits and underscores, so other characters are dropped and the
// next letter is raised: "two-cycle fog then transparency" becomes
// TwoCycleFogThenTransparency_Morsk. Letters inside a word keep their case, so TMEM stays as it
// is.
std::string caseName(const ::testing::TestParamInfo<std::tuple<size_t, Pipeline>>& info) {
    const auto [index, pipeline] = info.param;
    std::string name;
    bool upper = true;
    for (const char ch : std::string(materialCases()[index].name)) {
        // The cast is needed because isalnum() and toupper() are undefined for negative values,
        // which a plain char can hold.
        if (std::isalnum(static_cast<unsigned char>(ch)) != 0) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        } else {
            upper = true;
        }
    }

    // Indexed by the enum's value, so the order must follow the enumerators of Pipeline.
    static const char* const pipelines[] = {"Morsk", "Native", "Generic"};
    return name + "_" + pipelines[size_t(pipeline)];
}

// Crosses each row of the table with the three pipelines. The range takes its size from the table,
// so a new row gets its three tests without a change here.
INSTANTIATE_TEST_SUITE_P(Materials, RasterMaterialTest,
                         ::testing::Combine(::testing::Range<size_t>(0, materialCases().size()),
                                            ::testing::Values(Pipeline::Morsk, Pipeline::Native, Pipeline::Generic)),
                         caseName);

} // namespace
} // namespace XELU
