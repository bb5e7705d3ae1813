// Draw-call finalisation at the full sync: the fast paths the drawn texture
// coordinates allow each tile, and the material description, render flags
// and GPU parameters of every draw call, in draw order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "combiner_inputs.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// Settles how each draw call is drawn, in two passes over a workload. analyzeDrawCallTiles works
// out how much of each texture tile the drawn coordinates can reach, and from that whether a
// framebuffer tile copy can be kept or raw TMEM sampling avoided. describeDrawCalls then packs
// blender, filter, tile and scaling choices into one flag word per call, submits the shader
// description and appends the GPU parameters. The first pass must come first, because the flags
// read the rawTMEM and tileCopyUsed values it settles.
constexpr uint32_t LargestSample = 4096;
constexpr uint32_t ForceBlendBit = 1u << 14;

// Render flags.
constexpr uint32_t RectangleFlag = 1u << 0;
constexpr uint32_t NoNearClippingFlag = 1u << 1;
constexpr uint32_t CullingFlag = 1u << 2;
constexpr uint32_t SmoothShadingFlag = 1u << 3;
constexpr uint32_t LinearFilteringFlag = 1u << 4;
// The mode takes bits 5 and 6. blenderMode returns at most 2, so it cannot spill into the flag at
// bit 7.
constexpr uint32_t BlenderModeShift = 5;
constexpr uint32_t MipmapTilesDifferFlag = 1u << 7;
constexpr uint32_t TMEMOverflowFlag = 1u << 8;
// tileModes yields four bits, so the two tiles fill bits 9 to 12 and 13 to 16, right below
// Texel0Flag.
constexpr uint32_t Tile0ModesShift = 9;
constexpr uint32_t Tile1ModesShift = 13;
constexpr uint32_t Texel0Flag = 1u << 17;
constexpr uint32_t Texel1Flag = 1u << 18;
// Four bits per tile, 19 to 22 and 23 to 26, which is why the sampler values are masked with 0xF.
constexpr uint32_t Tile0SamplerShift = 19;
constexpr uint32_t Tile1SamplerShift = 23;
constexpr uint32_t UpscaleFlag = 1u << 27;
constexpr uint32_t ScaleLODFlag = 1u << 28;
constexpr uint32_t HDRFlag = 1u << 29;
// The sample count takes the top two bits of the word, so no flag can be added above it.
constexpr uint32_t SampleCountShift = 30;

// Extended texture flags of a draw call.
constexpr uint32_t ForceUpscale2D = 1u << 0;
// A two-bit field in bits 1 and 2, with ForceScaleLOD directly above.
constexpr uint32_t TrueBilerpShift = 1;
constexpr uint32_t ForceScaleLOD = 1u << 3;

const char* const ClampLeftWarning =
    "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than the right "
    "coordinate. Only one column of pixels can be used.";
const char* const ClampTopWarning =
    "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than the bottom "
    "coordinate. Only one row of pixels can be used.";
const char* const TMEMOverflowWarning =
    "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask or big clamp "
    "coordinates. Unable to provide a fast path for texture sampling.";
const char* const BlenderWarning =
    "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might not be "
    "intentional.";

// Texels of one axis the draws can reach, relative to the tile's origin.
int64_t sampledExtent(int32_t drawnMin, int32_t drawnMax, uint8_t shift, uint16_t ul, uint16_t lr, uint8_t mask,
                      uint8_t cm) {
    // A minimum above the maximum means no drawn range is known, so the reach starts as wide as it
    // can be and only clamping or the mask can narrow it.
    int64_t lo = std::numeric_limits<int32_t>::min();
    int64_t hi = std::numeric_limits<int32_t>::max();
    if (drawnMin <= drawnMax) {
        // Drawn coordinates are brought to the tile's scale and made relative to its origin, which
        // is stored in quarter texels. With scale 1 and ul 32 the origin is 8, so a drawn range of
        // 0 to 40 becomes -8 to 32.
        const float scale = shiftScale(shift);
        const int64_t origin = ul / 4;
        lo = int64_t(std::trunc(float(drawnMin) * scale)) - origin;
        hi = int64_t(std::ceil(float(drawnMax) * scale)) - origin;
    }

    // A mask of zero clamps even without the clamp bit, since there is no wrap size. The span from
    // ul to lr is rounded up from quarter texels: 124 gives 31 and 126 gives 32.
    if (((cm & TileClampBit) != 0) || (mask == 0)) {
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, (int64_t(lr) - int64_t(ul) + 3) >> 2);
    }

    // A negative start wraps round to the far end of the texture, so the whole wrap size is
    // needed. With mask 5, a range of 0 to 20 needs 20, while -1 to 20 needs all 32. The limit of
    // 30 keeps the shift bounded.
    if (mask != 0) {
        const int64_t wrap = int64_t(1) << std::min<uint32_t>(mask, 30);
        return (lo < 0) ? wrap : std::min(wrap, hi);
    }

    // Reached only with a zero mask, so the clamp above has already bounded hi. It can be negative
    // when lr lies below ul; toSampleSize turns that into 0.
    return hi;
}

uint16_t toSampleSize(int64_t extent) {
    // The clamp comes before the narrowing cast, so a huge extent becomes UnboundedSample instead
    // of wrapping to a small size.
    return uint16_t(std::clamp<int64_t>(extent, 0, DrawCallTile::UnboundedSample));
}

// The blender's approximation on the fast path: 0, or 1 and 2 for the two
// memory-reading two-cycle combinations the shaders draw exactly. Sets
// `warn` for a combination that falls back.
uint32_t blenderMode(uint32_t omL, uint32_t omH, bool& warn) {
    warn = false;
    // Counts the blender cycles that matter. One-cycle mode needs force blend to count at all;
    // two-cycle mode has its first cycle in any case and its second only with force blend. Other
    // cycle types give 0 and return at once.
    const uint32_t cycleType = combiner::cycleType(omH);
    const bool forceBlend = (omL & ForceBlendBit) != 0;
    uint32_t cycles = 0;
    if ((cycleType == combiner::OneCycle) && forceBlend) {
        cycles = 1;
    } else if (cycleType == combiner::TwoCycle) {
        cycles = forceBlend ? 2 : 1;
    }

    if (cycles == 0) {
        return 0;
    }

    // Each selector is two bits wide, and the one for the second cycle sits directly below that of
    // the first.
    const uint32_t P1 = (omL >> 30) & 3, P2 = (omL >> 28) & 3;
    const uint32_t A1 = (omL >> 26) & 3, A2 = (omL >> 24) & 3;
    const uint32_t M1 = (omL >> 22) & 3, M2 = (omL >> 20) & 3;
    const uint32_t B1 = (omL >> 18) & 3, B2 = (omL >> 16) & 3;
    // A cycle that meets this is left out of the memory tests below, so it neither needs a special
    // mode nor raises the warning.
    const auto noEffect = [](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        return (a == 3) || (b == 3) || ((p == m) && (b == 0));
    };
    const bool N1 = noEffect(P1, A1, M1, B1);
    const bool N2 = noEffect(P2, A2, M2, B2);
    const bool X1 = !N1 && (B1 != 0);
    const bool X2 = !N2 && (B2 != 0);
    // R marks a cycle that takes memory, selector 1, as either of its colour inputs. X marks an
    // effective cycle whose B selector is not 0, the non-standard case.
    const bool R1 = (P1 == 1) || (M1 == 1);
    const bool R2 = (P2 == 1) || (M2 == 1);
    if (cycles == 1) {
        warn = X1 && R1;
        return 0;
    }

    // Past this point some cycle really depends on memory in a way that matters: an effective
    // first cycle that reads it, or a non-standard second one that does.
    if (!((R1 && !N1) || (X2 && R2))) {
        return 0;
    }

    // Must be tested before mode 2, whose conditions this combination also meets. For example,
    // two-cycle mode with omL 0x00504000 has M1 and M2 at 1, the other selectors at 0 and force
    // blend set, which returns 1.
    if ((P1 == 0) && (M1 == 1) && (M2 == 1) && (A1 == 0) && (B1 == 0) && (P2 == 0) && (A2 == 0) && (B2 == 0)) {
        return 1;
    }

    // Leaves only first cycles that read memory through M1 and not P1, which the mode 2 test below
    // relies on without checking again.
    if ((P1 == 1) || (M1 != 1)) {
        warn = true;
        return 0;
    }

    // Unlike mode 1, this accepts any A1 and A2 and a P1 other than memory.
    if ((B1 == 0) && (P2 == 0) && (M2 == 1) && (B2 == 0)) {
        return 2;
    }

    warn = true;
    return 0;
}

// The S mode goes in the low two bits and the T mode in the next two: cms 2 with cmt 1 gives 6.
uint32_t tileModes(const interop::RDPTile& tile) { return (uint32_t(tile.cms) & 3) | ((uint32_t(tile.cmt) & 3) << 2); }

} // namespace

void State::analyzeDrawCallTiles(Workload& w) {
    const bool developerMode = (ext.configs.userConfig != nullptr) && ext.configs.userConfig->developerMode;
    std::vector<DrawCallTile>& tiles = w.drawData.callTiles;
    const auto warn = [&](const char* text, uint32_t index) {
        CommandWarning warning = CommandWarning::format(text, index);
        warning.indexType = CommandWarning::IndexType::CallTile;
        warning.callTileIndex = index;
        w.commandWarnings.push_back(warning);
    };

    for (uint32_t i = 0; i < uint32_t(tiles.size()); i++) {
        DrawCallTile& t = tiles[i];
        if (!t.valid) {
            continue;
        }

        const LoadTile& d = t.loadTile;
        if (developerMode) {
            // Uses the same clamp condition as sampledExtent, so the warning concerns exactly the
            // tiles whose reach is bounded by these edges.
            if ((((d.cms & TileClampBit) != 0) || (d.masks == 0)) && (d.lrs < d.uls)) {
                warn(ClampLeftWarning, i);
            }

            if ((((d.cmt & TileClampBit) != 0) || (d.maskt == 0)) && (d.lrt < d.ult)) {
                warn(ClampTopWarning, i);
            }
        }

        // A tile that is neither a copy nor raw TMEM has no decision left to make, so its extents
        // are not computed.
        if (!t.tileCopyUsed && !t.rawTMEM) {
            continue;
        }

        const int64_t extentS = sampledExtent(t.minS, t.maxS, d.shifts, d.uls, d.lrs, d.masks, d.cms);
        const int64_t extentT = sampledExtent(t.minT, t.maxT, d.shiftt, d.ult, d.lrt, d.maskt, d.cmt);
        if (t.tileCopyUsed) {
            // A copy is kept only if it covers the reach on both axes: one 64 wide is dropped when
            // the draws reach 80. Keeping it clears rawTMEM, so describeDrawCalls does not set the
            // overflow flag for it.
            if ((int64_t(t.tileCopyWidth) >= extentS) && (int64_t(t.tileCopyHeight) >= extentT)) {
                t.rawTMEM = false;
                continue;
            }

            // With the copy dropped, rawTMEM decides between raw sampling and a decoded texture.
            t.tileCopyUsed = false;
        }

        if (!t.rawTMEM) {
            continue;
        }

        // Only sizes above 4096 are recomputed from the drawn reach. The overflow test is then
        // repeated with the new size, so a tile with a big mask can leave the raw path if its
        // draws touch only a small part.
        if ((t.sampleWidth > LargestSample) || (t.sampleHeight > LargestSample)) {
            t.sampleWidth = toSampleSize(extentS);
            t.sampleHeight = toSampleSize(extentT);
            t.rawTMEM = tileOverflowsTMEM(d, t.tlut, t.sampleWidth, t.sampleHeight);
        }

        if (t.rawTMEM && developerMode) {
            warn(TMEMOverflowWarning, i);
        }
    }
}

void State::describeDrawCalls(Workload& w) {
    DrawData& data = w.drawData;
    const bool developerMode = (ext.configs.userConfig != nullptr) && ext.configs.userConfig->developerMode;
    const bool threePointFiltering = (ext.configs.userConfig != nullptr) && ext.configs.userConfig->threePointFiltering;
    const UserConfiguration::Upscale2D upscale2D = (ext.configs.userConfig != nullptr)
                                                       ? ext.configs.userConfig->upscale2D
                                                       : UserConfiguration::Upscale2D::Original;
    const bool scaleLOD = (ext.configs.enhancementConfig != nullptr) && ext.configs.enhancementConfig->scaleLOD;
    const bool usesHDR = (ext.shaderLibrary != nullptr) && ext.shaderLibrary->usesHDR;

    // Running start positions for indexed and raw vertices. Raw positions are stored four values
    // to a vertex, hence the division.
    uint32_t faceIndex = uint32_t(w.drawRanges[DrawRange::FaceIndices].first);
    uint32_t triangleVertex = uint32_t(w.drawRanges[DrawRange::TriPositions].first / 4);
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        FramebufferPair& pair = w.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            const bool viewport = projection.usesViewport();
            const bool rectangle = projection.type == Projection::Type::Rectangle;
            for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                GameCall& call = projection.gameCalls[c];
                const DrawCall& d = call.drawCall;
                // Resets the value that applyMaterialPreset may set, so this pass has to run
                // before setupExtraParams or the choice of a preset is lost.
                call.interpolationEnabled = true;
                call.highlightColor = 0;
                if (viewport) {
                    // Each call starts where the previous one of its kind ended, three entries per
                    // triangle: after a call with 2 triangles starting at 0, the next starts at 6.
                    // The walk must therefore visit every call in draw order.
                    call.faceIndicesStart = faceIndex;
                    faceIndex += 3 * d.triangleCount;
                } else {
                    call.triangleVertexStart = triangleVertex;
                    triangleVertex += 3 * d.triangleCount;
                }

                ShaderDescription& desc = call.shaderDesc;
                desc.ccL = d.combine.L;
                desc.ccH = d.combine.H;
                desc.omL = d.otherModeL;
                desc.omH = d.otherModeH;
                uint32_t flags = 0;

                bool blenderWarning = false;
                flags |= blenderMode(d.otherModeL, d.otherModeH, blenderWarning) << BlenderModeShift;
                if (blenderWarning && developerMode) {
                    CommandWarning warning = CommandWarning::format("%s", BlenderWarning);
                    warning.indexType = CommandWarning::IndexType::DrawCall;
                    warning.callIndices = {p, j, c};
                    w.commandWarnings.push_back(warning);
                }

                const uint32_t trueBilerp = (d.extendedFlags >> TrueBilerpShift) & 3;
                // Field value 2 forces linear filtering and 1 forces it only for calls that select
                // the bilinear filter. Other values follow the user's three-point setting.
                bool linear = !threePointFiltering;
                if (trueBilerp == 2) {
                    linear = true;
                } else if (trueBilerp == 1) {
                    linear = !threePointFiltering || ((d.otherModeH & TextureFilterMask) == TextureFilterBilinear);
                }

                flags |= linear ? LinearFilteringFlag : 0;
                flags |= rectangle ? RectangleFlag : 0;

                const combiner::CycleTexels texels = combiner::sampledTexels(d.combine.L, d.combine.H, d.otherModeH);
                flags |= texels.texel0 ? Texel0Flag : 0;
                flags |= texels.texel1 ? Texel1Flag : 0;

                const bool textureLOD = (d.otherModeH & TextureLODBit) != 0;
                flags |= (renderFlagSampleCount & 3) << SampleCountShift;
                flags |= usesHDR ? HDRFlag : 0;
                flags |= (textureLOD && (scaleLOD || ((d.extendedFlags & ForceScaleLOD) != 0))) ? ScaleLODFlag : 0;

                // Everything but rectangles is upscaled. Rectangles follow the user setting:
                // ScaledOnly leaves those drawn at identity scale alone, and the per-call force
                // bit applies in every mode.
                bool upscale = true;
                if (rectangle) {
                    const bool forced = (d.extendedFlags & ForceUpscale2D) != 0;
                    switch (upscale2D) {
                    case UserConfiguration::Upscale2D::All: upscale = true; break;
                    case UserConfiguration::Upscale2D::ScaledOnly: upscale = forced || !d.identityRectScale(); break;
                    default: upscale = forced; break;
                    }
                }

                flags |= upscale ? UpscaleFlag : 0;
                if (viewport) {
                    flags |= (d.noNearClipping != 0) ? NoNearClippingFlag : 0;
                    flags |= ((d.geometryMode & d.cullMask) != 0) ? CullingFlag : 0;
                    flags |= ((d.geometryMode & d.shadeSmoothMask) != 0) ? SmoothShadingFlag : 0;
                } else {
                    // Without a viewport the call's geometry mode is not consulted: both flags are
                    // set and culling stays off.
                    flags |= NoNearClippingFlag | SmoothShadingFlag;
                }

                const uint32_t n = d.tileCount;
                // The sum is made in 64 bits so that a large index cannot wrap, then cut to the
                // stored tiles. If none remain, the tile fields of the flags stay 0.
                const uint64_t tileEnd = std::min<uint64_t>(uint64_t(d.tileIndex) + n, data.rdpTiles.size());
                if ((n > 0) && (d.tileIndex < tileEnd)) {
                    for (uint64_t t = d.tileIndex; (t < tileEnd) && (t < data.callTiles.size()); t++) {
                        const DrawCallTile& tile = data.callTiles[t];
                        // One raw tile is enough to set the flag for the whole call.
                        flags |= tile.rawTMEM ? TMEMOverflowFlag : 0;
                        // A tile loaded from a framebuffer but not served by a copy makes the pair
                        // require synchronisation. analyzeDrawCallTiles can cause this by dropping
                        // a copy that is too small.
                        if (tile.tmemFromFramebuffer && !tile.tileCopyUsed) {
                            pair.syncRequired = true;
                        }
                    }

                    const interop::RDPTile& r0 = data.rdpTiles[d.tileIndex];
                    const bool twoTiles = (d.tileIndex + 1) < tileEnd;
                    // With level of detail any tile of the call may be sampled, but the flags
                    // describe only two. If all tiles agree with the first, its modes fill both
                    // slots; otherwise the differ flag is set and the slots stay 0.
                    if (textureLOD && (n >= 2)) {
                        bool differ = false;
                        for (uint64_t t = d.tileIndex + 1; t < tileEnd; t++) {
                            const interop::RDPTile& r = data.rdpTiles[t];
                            differ = differ || (r.fmt != r0.fmt) || (r.siz != r0.siz) || (r.cms != r0.cms) ||
                                     (r.cmt != r0.cmt);
                        }

                        if (differ) {
                            flags |= MipmapTilesDifferFlag;
                        } else {
                            flags |= tileModes(r0) << Tile0ModesShift | tileModes(r0) << Tile1ModesShift;
                            flags |= (r0.nativeSampler & 0xF) << Tile0SamplerShift;
                            flags |= (r0.nativeSampler & 0xF) << Tile1SamplerShift;
                        }
                    } else {
                        // The second slot repeats the first tile when the call has just one, or
                        // when its second lies past the stored tiles.
                        const interop::RDPTile& r1 = ((n >= 2) && twoTiles) ? data.rdpTiles[d.tileIndex + 1] : r0;
                        flags |= tileModes(r0) << Tile0ModesShift | tileModes(r1) << Tile1ModesShift;
                        flags |= (r0.nativeSampler & 0xF) << Tile0SamplerShift;
                        flags |= (r1.nativeSampler & 0xF) << Tile1SamplerShift;
                    }
                }

                // The description must be complete before it is submitted. Fill-cycle calls are
                // not submitted to the shader cache but still push their parameters below, which
                // keeps the arrays in step with the draw order.
                desc.flags = flags;
                if ((combiner::cycleType(d.otherModeH) != combiner::Fill) && (ext.rasterShaderCache != nullptr)) {
                    ext.rasterShaderCache->submit(desc);
                }

                data.rdpParams.push_back(d.rdpParams);
                interop::RenderParams params;
                params.ccL = desc.ccL;
                params.ccH = desc.ccH;
                params.omL = desc.omL;
                params.omH = desc.omH;
                params.flags = desc.flags;
                data.renderParams.push_back(params);
            }
        }
    }
}

} // namespace XELU
