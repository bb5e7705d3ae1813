// Draw-call finalisation: the fast paths the drawn texture coordinates leave
// each tile, and the render flags, draw-data starts and GPU parameters of
// every call, on workloads built by hand.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "display_list_fixture.hpp"
#include "other_mode_words.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"

namespace XELU::testing {
namespace {

// Builds small workloads by hand, runs the state's finalisation on them and checks what it writes
// back. The flag tests go through flagsOfOnlyCall, which rebuilds the workload around one call,
// runs describeDrawCalls and returns the packed flags, from which field cuts out the bits under
// test. The ordering test lays out several pairs and projections itself to follow running offsets
// from call to call. The tile tests need no calls: they push DrawCallTile entries and run
// analyzeDrawCallTiles. Settings on the fixture's user, enhancement and state objects must be in
// place before the run, and results are read from the same workload afterwards.
constexpr uint32_t ForceBlend = 1u << 14;

// Blender fields of the other mode's low word: cycle 1 then cycle 2.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2,
                 uint32_t b2) {
    // Each field is two bits wide and is not masked, so arguments must stay in 0 to 3 or they
    // spill into a neighbour. The cycles interleave, with cycle 1 in the higher bits of each pair.
    // For example (0, 1, 1, 0, 0, 0, 1, 0) sets bits 26, 22 and 20, giving 0x04500000.
    return (p1 << 30) | (p2 << 28) | (a1 << 26) | (a2 << 24) | (m1 << 22) | (m2 << 20) | (b1 << 18) | (b2 << 16);
}

// Cuts `bits` bits out of the word starting at `shift`; field(flags, 5, 2) reads bits 5 and 6.
// `bits` must be below 32, since the mask is made by shifting a 32-bit one.
uint32_t field(uint32_t flags, uint32_t shift, uint32_t bits) { return (flags >> shift) & ((1u << bits) - 1); }

class FinalisationTest : public DisplayListTest {
protected:
    // Command warnings are recorded in developer mode, so it is on by default here and the tests
    // that expect silence turn it off.
    FinalisationTest() { user.developerMode = true; }

    DrawData& data() { return workload().drawData; }

    // A new pair with one projection of the type; returns the pair's index.
    uint32_t addPair(Projection::Type type) {
        workload().addFramebufferPair(0x10000, 0, 2, 320, 0x8000);
        pair().changeProjection(0, type);
        return workload().fbPairCount - 1;
    }

    // Appends a call with `tiles` RDP tiles to the current projection.
    GameCall& addCall(const DrawCall& drawCall, const std::vector<interop::RDPTile>& tiles = {},
                      const std::vector<DrawCallTile>& callTiles = {}) {
        // The tile index is the length of rdpTiles before the append. One callTiles entry is
        // pushed for each RDP tile, so both lists grow in step and the same index and count fit
        // both.
        GameCall call;
        call.drawCall = drawCall;
        call.drawCall.tileIndex = uint32_t(data().rdpTiles.size());
        call.drawCall.tileCount = uint32_t(tiles.size());
        data().rdpTiles.insert(data().rdpTiles.end(), tiles.begin(), tiles.end());
        for (size_t i = 0; i < tiles.size(); i++) {
            // A shorter callTiles list is filled up with default entries, and entries beyond the
            // number of RDP tiles are ignored. Every entry is marked valid, whatever the caller
            // passed.
            DrawCallTile tile = (i < callTiles.size()) ? callTiles[i] : DrawCallTile();
            tile.valid = true;
            data().callTiles.push_back(tile);
        }

        pair().addGameCall(call);
        // The reference points into the projection's own storage, not at the local call. Look the
        // call up again after adding more, as the ordering test does.
        Projection& projection = pair().projections[pair().projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1];
    }

    uint32_t flagsOfOnlyCall(const DrawCall& call, Projection::Type type = Projection::Type::Triangle,
                             const std::vector<interop::RDPTile>& tiles = {},
                             const std::vector<DrawCallTile>& callTiles = {}) {
        // Starts from nothing each time, so tile indices begin at 0 and renderParams[0] belongs to
        // this call. The warnings and the pair's syncRequired that a test reads afterwards
        // therefore describe the latest run alone.
        workload().reset();
        data().rdpTiles.clear();
        data().callTiles.clear();
        data().renderParams.clear();
        data().rdpParams.clear();
        addPair(type);
        addCall(call, tiles, callTiles);
        state.describeDrawCalls(workload());
        EXPECT_EQ(data().renderParams.size(), 1u);
        // EXPECT_EQ lets the test go on after a failure, so an empty list returns 0 instead of
        // being read past its end.
        return data().renderParams.empty() ? 0 : data().renderParams[0].flags;
    }
};

// Checks the two-bit blender mode at flag bit 5 together with its warning. Mode 0 comes out both
// for blends that are reported and for ones that are not, so the mode alone cannot tell them
// apart.
TEST_F(FinalisationTest, BlenderModes) {
    struct Case {
        const char* label;
        uint32_t omH;
        uint32_t omL;
        uint32_t mode;
        bool warning;
    };

    // Mode 1 or 2 needs two-cycle mode, force blend and a matching pair of cycles. The two
    // one-cycle force blend rows differ in a1 alone: 0 warns, while 3 gives memory no weight and
    // stays silent.
    for (const Case& c : std::vector<Case>{
             {"two-cycle alpha blending", TwoCycle, ForceBlend | blender(0, 0, 1, 0, 0, 0, 1, 0), 1, false},
             {"two-cycle blend, first cycle alpha 1", TwoCycle, ForceBlend | blender(0, 1, 1, 0, 0, 0, 1, 0), 2, false},
             {"two-cycle, first cycle reads memory", TwoCycle, ForceBlend | blender(1, 0, 0, 0, 0, 0, 1, 0), 0, true},
             {"two-cycle, second cycle mixed", TwoCycle, ForceBlend | blender(0, 1, 1, 0, 0, 0, 1, 1), 0, true},
             {"two-cycle without memory", TwoCycle, ForceBlend | blender(0, 0, 2, 1, 0, 0, 2, 0), 0, false},
             {"two-cycle without force blend", TwoCycle, blender(0, 0, 1, 0, 0, 0, 1, 0), 0, false},
             {"one-cycle force blend, memory", 0, ForceBlend | blender(1, 0, 0, 1, 0, 0, 0, 0), 0, true},
             {"one-cycle force blend, no effect", 0, ForceBlend | blender(1, 3, 0, 1, 0, 0, 0, 0), 0, false},
             {"one-cycle without force blend", 0, blender(1, 0, 0, 1, 0, 0, 0, 0), 0, false},
             {"copy", 2u << 20, ForceBlend | blender(1, 0, 0, 1, 0, 0, 0, 0), 0, false},
         }) {
        SCOPED_TRACE(c.label);
        DrawCall call;
        call.otherModeH = c.omH;
        call.otherModeL = c.omL;
        EXPECT_EQ(field(flagsOfOnlyCall(call), 5, 2), c.mode);
        // Fatal on a mismatch, because the block below reads element 0.
        ASSERT_EQ(workload().commandWarnings.size(), c.warning ? 1u : 0u);
        if (c.warning) {
            const CommandWarning& warning = workload().commandWarnings[0];
            EXPECT_EQ(
                warning.message,
                "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
                "not be intentional.");
            EXPECT_EQ(warning.indexType, CommandWarning::IndexType::DrawCall);
            // The workload holds one pair with one call, so both indices must be 0.
            EXPECT_EQ(warning.callIndices.fbPairIndex, 0u);
            EXPECT_EQ(warning.callIndices.gameCallIndex, 0u);
        }
    }

    // Without developer mode the mode is the same and nothing is recorded.
    user.developerMode = false;
    // The same low word as the one-cycle row that warned above, so the silence comes from the
    // setting and not from the blender.
    DrawCall call;
    call.otherModeL = ForceBlend | blender(1, 0, 0, 1, 0, 0, 0, 0);
    EXPECT_EQ(field(flagsOfOnlyCall(call), 5, 2), 0u);
    EXPECT_TRUE(workload().commandWarnings.empty());
}

// Covers the flags that depend on user settings as well as on the call. The settings persist
// between runs, so each block sets the ones it relies on.
TEST_F(FinalisationTest, FilteringUpscaleAndProjectionFlags) {
    struct Filter {
        uint32_t trueBilerp;
        bool threePoint;
        bool bilinear;
        uint32_t linear;
    };

    // Bit 4 asks for linear filtering. With values 0 and 3 it follows the user: linear when
    // three-point filtering is off. Value 1 also gives linear under three-point filtering if the
    // call's bilinear bit is set, and value 2 gives it even with that bit clear.
    for (const Filter& f : std::vector<Filter>{{0, false, false, 1},
                                               {0, true, true, 0},
                                               {3, true, true, 0},
                                               {3, false, false, 1},
                                               {1, true, true, 1},
                                               {1, true, false, 0},
                                               {1, false, false, 1},
                                               {2, true, false, 1}}) {
        user.threePointFiltering = f.threePoint;
        DrawCall call;
        // The value sits from bit 1 up, so 3 becomes 6. Bit 0 stays clear; it is the forced
        // upscale used further down.
        call.extendedFlags = f.trueBilerp << 1;
        call.otherModeH = f.bilinear ? 0x2000 : 0;
        EXPECT_EQ(field(flagsOfOnlyCall(call), 4, 1), f.linear)
            << f.trueBilerp << " " << f.threePoint << " " << f.bilinear;
    }

    // Rectangles upscale by the "Upscale 2D Mode"; other calls always do.
    DrawCall identity;
    // Rectangle steps have ten fraction bits, so 1024 is one texel per pixel and 512 is half a
    // texel.
    identity.rectDsdx = 1024;
    identity.rectDtdy = 1024;
    DrawCall half = identity;
    half.rectDsdx = 512;
    DrawCall forced = identity;
    forced.extendedFlags = 1;
    struct Upscale {
        UserConfiguration::Upscale2D mode;
        const DrawCall* call;
        Projection::Type type;
        uint32_t upscale;
    };
    using U = UserConfiguration::Upscale2D;
    // ScaledOnly upscales when a step differs from 1024, and one axis is enough, as `half` changes
    // S alone. Bit 0 of the extended flags forces upscaling even under Original. The last row
    // shows that a triangle ignores the mode.
    for (const Upscale& u : std::vector<Upscale>{{U::ScaledOnly, &identity, Projection::Type::Rectangle, 0},
                                                 {U::ScaledOnly, &half, Projection::Type::Rectangle, 1},
                                                 {U::ScaledOnly, &forced, Projection::Type::Rectangle, 1},
                                                 {U::Original, &half, Projection::Type::Rectangle, 0},
                                                 {U::Original, &forced, Projection::Type::Rectangle, 1},
                                                 {U::All, &identity, Projection::Type::Rectangle, 1},
                                                 {U::Original, &identity, Projection::Type::Triangle, 1}}) {
        user.upscale2D = u.mode;
        const uint32_t flags = flagsOfOnlyCall(*u.call, u.type);
        EXPECT_EQ(field(flags, 27, 1), u.upscale) << int(u.mode) << " " << u.call->rectDsdx;
        EXPECT_EQ(field(flags, 0, 1), (u.type == Projection::Type::Rectangle) ? 1u : 0u);
    }

    // Viewport projections take near clipping, culling and shading from the
    // call; the others never cull and always shade smoothly without clipping.
    DrawCall geometry;
    // Of the three flags read from bit 1, the lowest means no near clipping, the next culling and
    // the highest smooth shading. Here 0x600 & 0x400 is set and 0x200000 is not, so only culling
    // appears: 0b010.
    geometry.geometryMode = 0x600;
    geometry.cullMask = 0x400;
    geometry.shadeSmoothMask = 0x200000;
    EXPECT_EQ(field(flagsOfOnlyCall(geometry, Projection::Type::Perspective), 1, 3), 0b010u);
    geometry.noNearClipping = 1;
    geometry.geometryMode = 0x200000;
    EXPECT_EQ(field(flagsOfOnlyCall(geometry, Projection::Type::Orthographic), 1, 3), 0b101u);
    EXPECT_EQ(field(flagsOfOnlyCall(geometry, Projection::Type::Rectangle), 1, 3), 0b101u);
    // These inputs would give 0b010 if the call were consulted, as in the perspective case, so
    // 0b101 proves that the fixed values are used.
    geometry.noNearClipping = 0;
    geometry.geometryMode = 0x400;
    EXPECT_EQ(field(flagsOfOnlyCall(geometry, Projection::Type::Triangle), 1, 3), 0b101u);

    // Sample count, and LOD scaling with texture LOD.
    state.renderFlagSampleCount = 2;
    // Four bits are read from bit 28. The sample count starts at bit 30, so 2 shows as 0b1000, and
    // LOD scaling is bit 28, which turns that into 0b1001.
    DrawCall lod;
    lod.otherModeH = TextureLOD;
    enhancement.scaleLOD = false;
    EXPECT_EQ(field(flagsOfOnlyCall(lod), 28, 4), 0b1000u);
    enhancement.scaleLOD = true;
    EXPECT_EQ(field(flagsOfOnlyCall(lod), 28, 4), 0b1001u);
    lod.otherModeH = 0;
    EXPECT_EQ(field(flagsOfOnlyCall(lod), 28, 1), 0u);
    enhancement.scaleLOD = false;
    lod.otherModeH = TextureLOD;
    // Bit 3 of the extended flags asks for LOD scaling by itself, here with the enhancement
    // switched off.
    lod.extendedFlags = 8;
    EXPECT_EQ(field(flagsOfOnlyCall(lod), 28, 1), 1u);
}

// Checks the bits that describe the call's textures: texel use from bit 17, the tiles' address
// modes from bit 9, their samplers from bit 19, the bit for disagreeing levels at 7 and TMEM
// overflow at 8.
TEST_F(FinalisationTest, TextureFlags) {
    const auto tile = [](int32_t fmt, int32_t cms, int32_t cmt, uint32_t sampler) {
        interop::RDPTile t;
        t.fmt = fmt;
        t.siz = 2;
        t.cms = cms;
        t.cmt = cmt;
        t.nativeSampler = sampler;
        return t;
    };

    // Texels of a one-cycle combiner (colour A of the second cycle reads
    // texel 1) and of copy mode.
    DrawCall call;
    // Bit 17 stands for texel 0 and bit 18 for texel 1. Copy mode gives 0b01 with this same
    // combiner, so it does not consult the combiner.
    call.combine = {2u << 5, 0};
    EXPECT_EQ(field(flagsOfOnlyCall(call), 17, 2), 0b10u);
    call.otherModeH = 2u << 20;
    EXPECT_EQ(field(flagsOfOnlyCall(call), 17, 2), 0b01u);
    call.otherModeH = 0;

    // No tiles: no tile bits at all.
    const uint32_t tileBits = (1u << 7) | (0xFFu << 9) | (0xFFu << 19);
    EXPECT_EQ(flagsOfOnlyCall(call) & tileBits, 0u);

    // One tile fills both slots; two tiles one slot each.
    uint32_t flags = flagsOfOnlyCall(call, Projection::Type::Triangle, {tile(0, 1, 2, 5)});
    // A slot holds cms in its low two bits and cmt above them: 1 | (2 << 2) is 0b1001, repeated
    // for the second slot. Sampler 5 is repeated the same way as 0x55.
    EXPECT_EQ(field(flags, 9, 8), 0b10011001u);
    EXPECT_EQ(field(flags, 19, 8), 0x55u);
    flags = flagsOfOnlyCall(call, Projection::Type::Triangle, {tile(0, 1, 2, 5), tile(2, 3, 0, 9)});
    EXPECT_EQ(field(flags, 9, 4), 0b1001u);
    EXPECT_EQ(field(flags, 13, 4), 0b0011u);
    EXPECT_EQ(field(flags, 19, 4), 5u);
    EXPECT_EQ(field(flags, 23, 4), 9u);
    // The two tiles differ in format and address modes, yet without texture LOD this is no
    // disagreement.
    EXPECT_EQ(field(flags, 7, 1), 0u);

    // With texture LOD the levels must agree, or no slot is given.
    call.otherModeH = TextureLOD;
    // The samplers 5, 6 and 7 differ and the levels still count as agreeing; both slots take the
    // first tile's 5.
    flags = flagsOfOnlyCall(call, Projection::Type::Triangle, {tile(0, 1, 2, 5), tile(0, 1, 2, 6), tile(0, 1, 2, 7)});
    EXPECT_EQ(field(flags, 7, 1), 0u);
    EXPECT_EQ(field(flags, 9, 8), 0b10011001u);
    EXPECT_EQ(field(flags, 19, 8), 0x55u);
    // One differing format in the last level is enough to set bit 7 and leave both slots zero.
    flags = flagsOfOnlyCall(call, Projection::Type::Triangle, {tile(0, 1, 2, 5), tile(0, 1, 2, 6), tile(3, 1, 2, 7)});
    EXPECT_EQ(field(flags, 7, 1), 1u);
    EXPECT_EQ(flags & ((0xFFu << 9) | (0xFFu << 19)), 0u);

    // TMEM overflow of any tile, and a tile read from a framebuffer without a
    // tile copy, which the pair must synchronise for.
    call.otherModeH = 0;
    // The overflowing tile goes second in the call, to show that tiles after the first are looked
    // at too.
    DrawCallTile raw;
    raw.rawTMEM = true;
    DrawCallTile fromFramebuffer;
    fromFramebuffer.tmemFromFramebuffer = true;
    flags =
        flagsOfOnlyCall(call, Projection::Type::Triangle, {tile(0, 0, 0, 0), tile(0, 0, 0, 0)}, {fromFramebuffer, raw});
    EXPECT_EQ(field(flags, 8, 1), 1u);
    EXPECT_TRUE(pair().syncRequired);
    // With a tile copy the draw does not need the synchronisation. The run builds a fresh pair, so
    // the flag is not left over from the one before.
    fromFramebuffer.tileCopyUsed = true;
    flags = flagsOfOnlyCall(call, Projection::Type::Triangle, {tile(0, 0, 0, 0)}, {fromFramebuffer});
    EXPECT_EQ(field(flags, 8, 1), 0u);
    EXPECT_FALSE(pair().syncRequired);
}

// Follows the running offsets over two pairs and three projections, then the per-call parameters
// and the shader queue. The ranges start at non-zero values so that an offset counted from 0 would
// show.
TEST_F(FinalisationTest, CallsGetTheirDrawDataStartsAndParametersInOrder) {
    workload().drawRanges[DrawRange::FaceIndices].first = 30;
    workload().drawRanges[DrawRange::TriPositions].first = 48;
    DrawCall call;
    call.triangleCount = 2;
    call.rdpParams.primColor = {0.5f, 0, 0, 1};
    addPair(Projection::Type::Perspective);
    GameCall* a = &addCall(call);
    call.triangleCount = 1;
    call.rdpParams.primColor.x = 0.25f;
    addCall(call);
    pair().changeProjection(0, Projection::Type::Rectangle);
    addCall(call);
    addPair(Projection::Type::Orthographic);
    call.otherModeH = FillCycle;
    addCall(call);
    // Adding calls may have moved the first one, so its address is taken again before it is
    // written to. The 7 must be gone after finalisation.
    a = &workload().fbPairs[0].projections[0].gameCalls[0];
    a->highlightColor = 7;

    RasterShaderCache shaders(0, 0);
    state.ext.rasterShaderCache = &shaders;
    state.describeDrawCalls(workload());
    // The cache is local to this test while the state belongs to the fixture, so the pointer must
    // not outlive it.
    state.ext.rasterShaderCache = nullptr;
    const FramebufferPair& first = workload().fbPairs[0];
    // Each triangle takes three indices: the first call starts at 30, the second at 30 + 2 x 3 =
    // 36, and the orthographic call in the next pair at 36 + 3 = 39. The rectangle between them
    // takes none; its start counts vertices of four values, 48 / 4 = 12.
    EXPECT_EQ(first.projections[0].gameCalls[0].faceIndicesStart, 30u);
    EXPECT_EQ(first.projections[0].gameCalls[1].faceIndicesStart, 36u);
    EXPECT_EQ(first.projections[1].gameCalls[0].triangleVertexStart, 12u);
    EXPECT_EQ(workload().fbPairs[1].projections[0].gameCalls[0].faceIndicesStart, 39u);
    EXPECT_EQ(first.projections[0].gameCalls[0].highlightColor, 0u);
    EXPECT_TRUE(first.projections[0].gameCalls[0].interpolationEnabled);

    // A fill call appends its parameters too.
    ASSERT_EQ(data().rdpParams.size(), 4u);
    ASSERT_EQ(data().renderParams.size(), 4u);
    EXPECT_EQ(data().rdpParams[0].primColor.x, 0.5f);
    EXPECT_EQ(data().rdpParams[1].primColor.x, 0.25f);
    EXPECT_EQ(data().renderParams[3].omH, FillCycle);
    const ShaderDescription& desc = workload().fbPairs[1].projections[0].gameCalls[0].shaderDesc;
    EXPECT_EQ(data().renderParams[3].flags, desc.flags);

    // Materials are queued once each, and never for a fill call.
    std::vector<ShaderDescription> queued(shaders.descQueue.begin(), shaders.descQueue.end());
    const ShaderDescription perspective = first.projections[0].gameCalls[0].shaderDesc;
    const ShaderDescription rectangle = first.projections[1].gameCalls[0].shaderDesc;
    // The two calls differ in primitive colour and triangle count, neither of which is part of the
    // shader description, so they share one queue entry.
    ASSERT_EQ(first.projections[0].gameCalls[1].shaderDesc, perspective);
    EXPECT_EQ(queued, (std::vector<ShaderDescription>{perspective, rectangle}));
}

// Feeds tiles straight to analyzeDrawCallTiles. Unlike addCall, addTile leaves rdpTiles alone, so
// the two lists do not match here and describeDrawCalls should not be run on them.
class TileAnalysisTest : public FinalisationTest {
protected:
    // A tile of a 16-bit image drawn with S in [minS, maxS] and T in
    // [minT, maxT] texels.
    DrawCallTile& addTile(int32_t minS, int32_t maxS, int32_t minT, int32_t maxT) {
        DrawCallTile tile;
        tile.valid = true;
        tile.loadTile.siz = 2;
        // A line counts 64-bit words, so each row spans 16 x 8 = 128 bytes of TMEM.
        tile.loadTile.line = 16;
        tile.minS = minS;
        tile.maxS = maxS;
        tile.minT = minT;
        tile.maxT = maxT;
        data().callTiles.push_back(tile);
        // Refers into a vector that the next addTile may reallocate, so finish setting up one tile
        // before adding another.
        return data().callTiles.back();
    }

    std::vector<std::string> warnings() {
        std::vector<std::string> texts;
        for (const CommandWarning& w : workload().commandWarnings) {
            EXPECT_EQ(w.indexType, CommandWarning::IndexType::CallTile);
            texts.push_back(w.message);
        }

        return texts;
    }
};

// Compares each tile's extent with the size of its copy. A copy that is too small is given up
// without a warning.
TEST_F(TileAnalysisTest, FramebufferTilesKeepTheirCopyWhenTheDrawsFitIt) {
    // Clamped in S at 31.75 texels, drawn to 40: the extent is 32, which a
    // 32-wide copy holds; T wraps at 2^4.
    DrawCallTile& fits = addTile(0, 40, 0, 10);
    fits.loadTile.cms = 2;
    fits.loadTile.lrs = 127;
    fits.loadTile.maskt = 4;
    fits.tileCopyUsed = true;
    // Set beforehand to show that a copy that fits also clears the overflow mark.
    fits.rawTMEM = true;
    fits.tileCopyWidth = 32;
    fits.tileCopyHeight = 16;

    // Never drawn with, mask 5 unclamped: extent 32, too wide for 31.
    DrawCallTile& undrawn = addTile(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0, 0);
    undrawn.loadTile.masks = 5;
    undrawn.loadTile.maskt = 5;
    undrawn.tileCopyUsed = true;
    undrawn.tileCopyWidth = 31;
    undrawn.tileCopyHeight = 32;

    // The shift halves the drawn coordinates: 0 to 40 reaches texel 20.
    DrawCallTile& shifted = addTile(0, 40, 0, 0);
    shifted.loadTile.shifts = 1;
    shifted.loadTile.masks = 6;
    shifted.loadTile.maskt = 1;
    shifted.tileCopyUsed = true;
    shifted.tileCopyWidth = 20;
    shifted.tileCopyHeight = 2;

    state.analyzeDrawCallTiles(workload());
    const std::vector<DrawCallTile>& tiles = data().callTiles;
    EXPECT_TRUE(tiles[0].tileCopyUsed);
    EXPECT_FALSE(tiles[0].rawTMEM);
    EXPECT_FALSE(tiles[1].tileCopyUsed);
    EXPECT_TRUE(tiles[2].tileCopyUsed);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(TileAnalysisTest, UnboundedOverflowIsMeasuredByTheDraws) {
    // Unbounded (mask 13 unclamped in T would sample 8,192 rows): drawn up to
    // texel 32 x 16 it fits.
    DrawCallTile& fits = addTile(0, 32, 0, 16);
    fits.loadTile.masks = 12;
    fits.loadTile.maskt = 13;
    fits.sampleWidth = 4096;
    fits.sampleHeight = 8192;
    fits.rawTMEM = true;

    // Drawn up to texel 64 x 64 of 16-bit lines: 128 + 63 x 128 bytes.
    DrawCallTile& big = addTile(0, 64, 0, 64);
    big.loadTile.masks = 12;
    big.loadTile.maskt = 13;
    big.sampleWidth = DrawCallTile::UnboundedSample;
    big.sampleHeight = DrawCallTile::UnboundedSample;
    big.rawTMEM = true;

    // Not above 4,096: kept as it is, with its warning.
    DrawCallTile& kept = addTile(0, 3, 0, 3);
    kept.sampleWidth = 4096;
    kept.sampleHeight = 64;
    kept.rawTMEM = true;

    state.analyzeDrawCallTiles(workload());
    const std::vector<DrawCallTile>& tiles = data().callTiles;
    EXPECT_FALSE(tiles[0].rawTMEM);
    EXPECT_EQ(tiles[0].sampleWidth, 32);
    EXPECT_EQ(tiles[0].sampleHeight, 16);
    EXPECT_TRUE(tiles[1].rawTMEM);
    EXPECT_EQ(tiles[1].sampleWidth, 64);
    EXPECT_TRUE(tiles[2].rawTMEM);
    EXPECT_EQ(tiles[2].sampleWidth, 4096);
    const std::string overflow =
        "The tile can sample more bytes than what TMEM can hold due to using a big mask or big "
        "clamp coordinates. Unable to provide a fast path for texture sampling.";
    // The number in each message is the tile's place in callTiles, and tile 0 is absent because it
    // fits.
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Texture tile #1: " + overflow, "Texture tile #2: " + overflow}));
}

// S runs from 10 texels back to 2 (40 and 8 in quarter texels) with clamping on. T has the same
// reversed corners but wraps, which shows that the clamp is part of the condition.
TEST_F(TileAnalysisTest, ReversedClampedCoordinatesWarnInDeveloperMode) {
    DrawCallTile& reversed = addTile(0, 0, 0, 0);
    reversed.loadTile.uls = 40;
    reversed.loadTile.lrs = 8;
    reversed.loadTile.masks = 3;
    reversed.loadTile.cms = 2;
    reversed.loadTile.ult = 40;
    reversed.loadTile.lrt = 8;
    reversed.loadTile.maskt = 3;            // wraps: no warning in T
    const DrawCallTile settings = reversed; // the next tile may move the first
    DrawCallTile& unused = addTile(0, 0, 0, 0);
    unused = settings;
    // Identical settings on an invalid tile must add no second warning.
    unused.valid = false;

    state.analyzeDrawCallTiles(workload());
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Texture tile #0: The tile uses horizontal clamp, but the left coordinate "
                                       "is a higher value than the right coordinate. Only one column of "
                                       "pixels can be used."});

    // The second run reuses the same workload and tiles, so the first run's warning has to be
    // removed by hand.
    workload().commandWarnings.clear();
    user.developerMode = false;
    state.analyzeDrawCallTiles(workload());
    EXPECT_TRUE(workload().commandWarnings.empty());
}

} // namespace
} // namespace XELU::testing
