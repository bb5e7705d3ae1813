// The draw call being built: its change bits, and its closing into a game
// call of the current framebuffer pair.

#include <algorithm>
#include <span>

#include "combiner_inputs.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Vertex Z test modes of a draw call.
constexpr uint8_t VertexTestZStart = 1;
// Start and End calls bracket a run: flush counts indices for the calls between them, not for the
// two calls themselves.
constexpr uint8_t VertexTestZEnd = 2;

// Change bits 0 to 27: every attribute the draw call tracks.
constexpr uint32_t EveryAttribute = 0x0FFFFFFF;

// Other-mode high-word bits of the tiles: the TLUT mode.
constexpr uint32_t TLUTMask = 0xC000;

// Texels one axis of the tile may sample: its extent when clamped, 2^mask
// when masked, the smaller of both, or unbounded.
uint16_t sampleLimit(uint8_t cm, uint8_t mask, uint16_t ul, uint16_t lr) {
    // Without a mask there is no wrapping period, so such a tile is treated as clamped.
    const bool clamped = ((cm & TileClampBit) != 0) || (mask == 0);
    // Tile corners are in quarter texels and inclusive: ul = 0 and lr = 124 give (124 + 4) / 4 =
    // 32 texels. Reversed corners count as one texel, so the limit does not fall to zero.
    const uint32_t extent = (lr < ul) ? 1 : (uint32_t(lr - ul) + 4) / 4;
    uint32_t limit = DrawCallTile::UnboundedSample;
    if (clamped) {
        limit = extent;
    }

    if (mask != 0) {
        // Mask 5 limits the axis to 32 texels. Capping the mask at 16 keeps the shift defined, and
        // the final minimum brings 65536 back into 16 bits.
        limit = std::min(limit, 1u << std::min<uint32_t>(mask, 16));
    }

    return uint16_t(std::min<uint32_t>(limit, DrawCallTile::UnboundedSample));
}

// The sampler of a tile that wraps exactly on both axes (1 to 9: wrap, mirror
// or clamp in S, each with wrap, mirror or clamp in T), or 0 when it must be
// sampled through TMEM decoding.
uint32_t nativeSampler(const LoadTile& tile) {
    // Only an axis with both a mask and clamping can fail. Its clamped extent must equal the wrap
    // period: corners 0 and 124 give 31 + 1 - 0 = 32, which matches mask 5 but not mask 6.
    auto wrapsExactly = [](uint8_t cm, uint8_t mask, uint16_t ul, uint16_t lr) {
        if ((mask == 0) || ((cm & TileClampBit) == 0)) {
            return true;
        }

        return (int32_t(lr / 4) + 1 - int32_t(ul / 4)) == (int32_t(1) << std::min<uint32_t>(mask, 30));
    };

    if (!wrapsExactly(tile.cms, tile.masks, tile.uls, tile.lrs) ||
        !wrapsExactly(tile.cmt, tile.maskt, tile.ult, tile.lrt)) {
        return 0;
    }

    // An axis without a mask clamps whatever its mode bits say. Modes 2 and 3 share the clamp
    // column, as mirroring has no effect within an exact extent. For example, cms = 1 with a mask
    // and cmt = 2 give 4 + 2 = 6: mirror in S, clamp in T.
    const uint32_t modeT = uint32_t(tile.cmt | ((tile.maskt == 0) ? TileClampBit : 0)) & 3;
    const uint32_t columnT = std::min(modeT, 2u);
    if ((tile.cms == 0) && (tile.masks != 0)) {
        return 1 + columnT;
    }

    if ((tile.cms == 1) && (tile.masks != 0)) {
        return 4 + columnT;
    }

    if ((tile.cms == 2) || (tile.cms == 3) || (tile.masks == 0)) {
        return 7 + columnT;
    }

    return 0;
}

} // namespace

// Shifts up to 10 divide the coordinate, and 11 to 15 multiply it: 3 gives 0.125, 11 gives 2^5 =
// 32 and 15 gives 2. Larger values are treated as 15.
float shiftScale(uint8_t shift) {
    if (shift <= 10) {
        return 1.0f / float(1u << shift);
    }

    return float(1u << (16 - std::min<uint32_t>(shift, 15)));
}

// The number of tiles a draw samples: its mipmap levels with texture LOD,
// otherwise the texels its combiner reads in its cycle type.
uint32_t drawCallTileCount(const DrawCall& call) {
    // The combiner and other-mode words of the call must be current before this runs.
    if ((call.otherModeH & TextureLODBit) != 0) {
        return call.textureLevels;
    }

    const combiner::CycleTexels texels = combiner::sampledTexels(call.combine.L, call.combine.H, call.otherModeH);
    // In one-cycle mode both texel inputs are served by one tile, so reading either or both still
    // needs just one.
    if (combiner::cycleType(call.otherModeH) == combiner::OneCycle) {
        return (texels.texel0 || texels.texel1) ? 1 : 0;
    }

    // Tiles are taken in sequence from the first one, so reading the second texel needs two tiles
    // even when the first is not read.
    if (texels.texel1) {
        return 2;
    }

    return texels.texel0 ? 1 : 0;
}

// Bytes of TMEM the tile can sample: half a byte per 4-bit texel of a row,
// and whole lines for every further row.
uint64_t tileTMEMBytes(const LoadTile& tile, uint16_t sampleWidth, uint16_t sampleHeight) {
    // 32-bit RGBA counts as 16-bit because its texels are split between the two halves of TMEM. A
    // 32 by 32 tile of 16-bit texels with line = 8 takes 64 bytes for one row plus 31 * 64 for the
    // others, 2048 in all. Adding 1 before halving rounds an odd 4-bit row up: 5 texels take 3
    // bytes.
    const uint32_t s = isRGBA32(tile) ? 2 : tile.siz;
    const uint64_t rows = (sampleHeight > 0) ? (uint64_t(sampleHeight) - 1) : 0;
    return ((uint64_t(sampleWidth) << s) + 1) / 2 + rows * uint64_t(tile.line) * 8;
}

bool tileOverflowsTMEM(const LoadTile& tile, uint16_t tlut, uint16_t sampleWidth, uint16_t sampleHeight) {
    // Only the tile's size is compared, not its start address. A tile that fills the capacity
    // exactly does not overflow.
    const uint64_t capacity = (isRGBA32(tile) || (tlut != 0)) ? TMEMHalfBytes : TMEMBytes;
    return capacity < tileTMEMBytes(tile, sampleWidth, sampleHeight);
}

void State::resetDrawCall() {
    drawing.drawStatus.reset();
    // Marks everything as changed so that the next loadDrawState copies every group, including the
    // ones not cleared below, such as the conversion and key values.
    drawing.drawStatus = DrawStatus(EveryAttribute);

    DrawCall& c = drawing.drawCall;
    c.uid = 0;
    // A minimum above the maximum is the empty range, which the first vertex index replaces at
    // both ends.
    c.minWorldIndex = 0xFFFF;
    c.maxWorldIndex = 0;
    c.triangleCount = 0;
    c.rect.reset();
    c.scissorRect.reset();
    c.rectLeftOrigin = NoOrigin;
    c.rectRightOrigin = NoOrigin;
    c.scissorLeftOrigin = NoOrigin;
    c.scissorRightOrigin = NoOrigin;
    c.rectDsdx = 0;
    c.rectDtdy = 0;
    c.combine = {};
    c.otherModeL = 0;
    c.otherModeH = 0;
    c.rdpParams.primColor = {};
    c.rdpParams.primLOD = {};
    c.rdpParams.primDepth = {};
    c.rdpParams.envColor = {};
    c.rdpParams.fogColor = {};
    c.rdpParams.blendColor = {};
    c.fillColor = 0;
    c.tileIndex = 0;
    c.tileCount = 0;
    c.loadIndex = 0;
    c.loadCount = 0;
    c.textureEnabled = 0;
    c.geometryMode = 0;
    c.cullMask = 0;
    c.shadeSmoothMask = 0;
    c.noNearClipping = 0;
    c.vertexTestZMode = 0;
    c.vertexTestZIndex = 0;
    c.extendedFlags = 0;
    c.status = DrawStatus();
}

// Copies the changed groups from the RSP and RDP into the open draw call. Pending triangles must
// be flushed first, as checkDrawState does, or they would be drawn with the new state.
void State::loadDrawState() {
    const RDP& r = *rdp;
    const RSP& p = *rsp;
    Workload& w = currentWorkload();
    DrawCall& c = drawing.drawCall;
    const DrawStatus& s = drawing.drawStatus;

    if (s.isChanged(DrawAttribute::Combine)) {
        const uint64_t combine = r.combine.top();
        c.combine = {uint32_t(combine) & 0x00FFFFFF, uint32_t(combine >> 32)};
    }

    if (s.isChanged(DrawAttribute::OtherMode)) {
        c.otherModeL = r.otherMode.L;
        c.otherModeH = r.otherMode.H;
    }

    if (s.isChanged(DrawAttribute::GeometryMode)) {
        c.geometryMode = p.geometryMode();
    }

    if (s.isChanged(DrawAttribute::PrimColor)) {
        c.rdpParams.primColor = r.primColor.top().color;
        const interop::float4& lod = r.primColor.top().lod;
        c.rdpParams.primLOD = {lod.x, lod.y};
    }

    if (s.isChanged(DrawAttribute::PrimDepth)) {
        const interop::float4& depth = r.primDepth;
        c.rdpParams.primDepth = {depth.x, depth.y};
    }

    if (s.isChanged(DrawAttribute::EnvColor)) {
        c.rdpParams.envColor = r.envColor.top();
    }

    if (s.isChanged(DrawAttribute::FogColor)) {
        c.rdpParams.fogColor = r.fogColor.top();
    }

    if (s.isChanged(DrawAttribute::BlendColor)) {
        c.rdpParams.blendColor = r.blendColor.top();
    }

    if (s.isChanged(DrawAttribute::FillColor)) {
        c.fillColor = r.fillColor.top();
    }

    if (s.isChanged(DrawAttribute::Convert)) {
        std::copy(std::begin(r.convertK), std::end(r.convertK), std::begin(c.rdpParams.convertK));
    }

    if (s.isChanged(DrawAttribute::Key)) {
        c.rdpParams.keyCenter = {r.keyCenter.x, r.keyCenter.y, r.keyCenter.z};
        c.rdpParams.keyScale = {r.keyScale.x, r.keyScale.y, r.keyScale.z};
    }

    if (s.isChanged(DrawAttribute::Scissor)) {
        // The scissor stacks move together and need at least one entry, since the top is at
        // scissorCount - 1.
        c.scissorRect = r.scissorStack[r.scissorCount - 1];
        c.scissorMode = r.scissorModeStack[r.scissorCount - 1];
        c.scissorLeftOrigin = r.scissorLeftOrigin[r.scissorCount - 1];
        c.scissorRightOrigin = r.scissorRightOrigin[r.scissorCount - 1];
    }

    // Runs after the combiner and other-mode copies above because the tile count is worked out
    // from them.
    if (s.isChanged(DrawAttribute::Combine) || s.isChanged(DrawAttribute::OtherMode) ||
        s.isChanged(DrawAttribute::Texture)) {
        loadDrawTiles(w);
    }

    if (s.isChanged(DrawAttribute::Lights)) {
        // With a light count of zero, flush skips the ambient light as well.
        drawing.drawCallUsesLights = p.lightCount > 0;
    }

    if (s.isChanged(DrawAttribute::ObjRenderMode)) {
        c.objRenderMode = p.objRenderMode;
    }

    if (s.isChanged(DrawAttribute::Extended)) {
        c.vertexTestZMode = p.vertexTestZMode;
        c.vertexTestZIndex = p.testedVertex;
    }

    if (s.isChanged(DrawAttribute::ExtendedFlags)) {
        c.extendedFlags = r.extendedFlags;
    }

    drawing.drawStatus.clearChanges();
}

// Appends a fresh block of tiles for the open call and gives it the loads recorded so far. Blocks
// of closed calls stay untouched, since those calls still refer to them by index.
void State::loadDrawTiles(Workload& w) {
    const RDP& r = *rdp;
    DrawCall& c = drawing.drawCall;
    DrawData& data = w.drawData;
    const uint32_t count = drawCallTileCount(c);
    c.tileIndex = uint32_t(data.rdpTiles.size());
    c.tileCount = count;
    data.rdpTiles.resize(data.rdpTiles.size() + count);
    // The two tile arrays keep the same length, so a single index finds both halves of a tile's
    // description.
    data.callTiles.resize(data.rdpTiles.size());

    const bool copyWithGPU = (ext.configs.emulatorConfig != nullptr) && ext.configs.emulatorConfig->copyWithGPU;
    const uint16_t tlut = uint16_t(c.otherModeH & TLUTMask);
    // The raster shaders pick the tile's texture at run time: only a device
    // that samples such a texture with the named sampler takes the sampler's
    // addressing.
    const bool hardwareSampling = (ext.device == nullptr) || ext.device->getCapabilities().dynamicTextureSampling;
    for (uint32_t i = 0; i < count; i++) {
        // Tile numbers wrap around: a two-tile draw that starts at the last descriptor continues
        // with descriptor 0.
        const uint32_t t = (uint32_t(c.textureTile) + i) % RDP::TileCount;
        const LoadTile& d = r.tiles[t];
        DrawCallTile& tile = data.callTiles[c.tileIndex + i];
        interop::RDPTile& gpu = data.rdpTiles[c.tileIndex + i];
        tile = DrawCallTile();
        tile.loadTile = d;
        tile.valid = true;
        tile.tlut = tlut;

        const bool rgba32 = isRGBA32(d);
        // Converts line, counted in 64-bit words, into texels: a word holds 16 texels of 4 bits, 8
        // of 8 bits or 4 of 16 bits, so line = 8 at 16 bits is 32 texels. 32-bit RGBA also gets 4
        // per word because each half of TMEM holds half of every texel.
        const uint32_t lineShift = (d.siz <= 2) ? (4u - d.siz) : (rgba32 ? 2u : 1u);
        tile.lineWidth = uint16_t(uint32_t(d.line) << lineShift);
        tile.sampleWidth = sampleLimit(d.cms, d.masks, d.uls, d.lrs);
        tile.sampleHeight = sampleLimit(d.cmt, d.maskt, d.ult, d.lrt);
        tile.rawTMEM = tileOverflowsTMEM(d, tlut, tile.sampleWidth, tile.sampleHeight);

        // The TMEM words the tile can read, or all of them (of one half for
        // 32-bit RGBA and palette tiles) when that passes the end.
        const uint64_t rowBytes = (uint64_t(tile.sampleHeight) - 1) * uint64_t(d.line) * 8;
        const uint64_t lastRowBytes = (uint64_t(tile.sampleWidth) << std::min<uint32_t>(d.siz, 2)) / 2;
        const uint32_t wordLimit = (rgba32 || (tlut != 0)) ? TMEMHalfBytes / 8 : TMEMWords;
        uint64_t tmemStart = d.tmem;
        uint64_t tmemEnd = tmemStart + (rowBytes + lastRowBytes) / 8;
        if (tmemEnd > wordLimit) {
            tmemStart = 0;
            tmemEnd = wordLimit;
        }

        const FramebufferManager::RegionCheckTMEM check = framebufferManager.checkRegionsTMEM(
            uint32_t(tmemStart), uint32_t(tmemEnd), tile.lineWidth, d.siz, d.fmt, tlut != 0, d.palette);
        tile.tmemFromFramebuffer = check.needsSync;

        gpu.fmt = d.fmt;
        gpu.siz = d.siz;
        gpu.stride = int32_t(d.line) * 8;
        gpu.address = int32_t(d.tmem) * 8;
        gpu.palette = d.palette;
        // This is the wrap period in texels, with 0 for no wrapping. The cap at 30 keeps it
        // positive as a signed integer.
        gpu.masks = (d.masks != 0) ? int32_t(1u << std::min<uint32_t>(d.masks, 30)) : 0;
        gpu.maskt = (d.maskt != 0) ? int32_t(1u << std::min<uint32_t>(d.maskt, 30)) : 0;
        gpu.shifts = shiftScale(d.shifts);
        gpu.shiftt = shiftScale(d.shiftt);
        gpu.uls = float(d.uls);
        gpu.ult = float(d.ult);
        gpu.cms = d.cms | ((d.masks == 0) ? TileClampBit : 0);
        gpu.cmt = d.cmt | ((d.maskt == 0) ? TileClampBit : 0);
        if (c.textureEnabled != 0) {
            gpu.lrs = float(d.lrs);
            gpu.lrt = float(d.lrt);
        } else {
            // With texturing off, clamping to an extent of one texel pins every coordinate to the
            // tile's upper-left corner.
            gpu.cms |= TileClampBit;
            gpu.cmt |= TileClampBit;
            gpu.lrs = gpu.uls;
            gpu.lrt = gpu.ult;
        }

        // A nonzero width means that the texels can be taken from a framebuffer region, so the GPU
        // copy replaces decoding.
        if ((check.width != 0) && copyWithGPU) {
            tile.tileCopyUsed = true;
            // This field holds a copy identifier here and a replacement hash in the other branch;
            // tileCopyUsed tells which.
            tile.tmemHashOrID = check.tileCopyId;
            tile.tileCopyWidth = uint16_t(check.width);
            tile.tileCopyHeight = uint16_t(check.height);
            // The low byte is the size and the rest is the format: 0x0302 means format 3, size 2.
            tile.tileCopySiz = uint8_t(check.fmtSiz & 0xFF);
            tile.tileCopyFmt = uint8_t(check.fmtSiz >> 8);
            tile.tileCopyReinterpret = check.reinterpret || (tlut != 0);
            gpu.nativeSampler = 0;
        } else {
            tile.tileCopyUsed = false;
            tile.tmemHashOrID = r.tileReplacementHashes[t];
            // Without a GPU copy the framebuffer's pixels must reach TMEM, so the pair is marked
            // for a sync. The count test keeps the pair index valid.
            if (tile.tmemFromFramebuffer && (w.fbPairCount > 0)) {
                w.fbPairs[w.currentFramebufferPairIndex()].syncRequired = true;
            }

            gpu.nativeSampler = hardwareSampling ? nativeSampler(d) : 0;
        }
    }

    // Every load recorded since the previous draw call took its loads.
    const uint32_t recorded = uint32_t(data.loadOperations.size());
    // With 7 loads attributed, 10 recorded and none yet in this call, the call gets index 7 and
    // count 3. If it is reloaded when 12 are recorded, the index stays 7 and the count grows to 5.
    // The maximum keeps the index from going below zero when the call holds more loads than the
    // workload has attributed.
    const uint32_t attributed = std::max(w.loadOperationsAttributed, c.loadCount);
    c.loadIndex = attributed - c.loadCount;
    c.loadCount = c.loadCount + recorded - attributed;
    w.loadOperationsAttributed = recorded;
}

void State::updateDrawStatusAttribute(DrawAttribute attribute) { drawing.drawStatus.setChanged(attribute); }

// Closes the pending triangles before new state can replace theirs. The change bits stay set, and
// the result tells the caller whether loadDrawState has work to do.
bool State::checkDrawState() {
    const bool changed = drawing.drawStatus.isChanged();
    if (changed && (drawing.drawCall.triangleCount > 0)) {
        flush();
    }

    return changed;
}

void State::flush() {
    // An empty call leaves no trace: sprite counts, lights and the vertex test are skipped too.
    if (drawing.drawCall.triangleCount == 0) {
        return;
    }

    WorkloadQueue& queue = *ext.queues.workloadQueue;
    Workload& workload = queue.workloads[queue.ring.writeSlot()];
    // A framebuffer pair must already be open, and the code below also needs it to have a
    // projection.
    FramebufferPair& pair = workload.fbPairs[workload.currentFramebufferPairIndex()];
    // These three are read from the RSP as the call closes, rather than copied through change
    // bits.
    drawing.drawCall.cullMask = rsp->cullBothMask;
    drawing.drawCall.shadeSmoothMask = rsp->shadingSmoothMask;
    drawing.drawCall.noNearClipping = rsp->noN ? 1 : 0;
    // These are the bits raised since the draw state was last loaded, not the ones that load
    // consumed.
    drawing.drawCall.status = drawing.drawStatus;
    drawing.drawCall.callIndex = workload.callCount++;

    GameCall gameCall;
    gameCall.drawCall = drawing.drawCall;
    pair.addGameCall(gameCall);

    if (drawing.spriteCommand.key != 0) {
        // The game call was added just above, so each count minus one names it. Only the first
        // call of a sprite command stores this position; later calls just raise the count.
        if (drawing.spriteCommand.callCount == 0) {
            drawing.spriteCommand.fbPairIndex = workload.fbPairCount - 1;
            drawing.spriteCommand.projectionIndex = pair.projectionCount - 1;
            drawing.spriteCommand.gameCallIndex = pair.projections[pair.projectionCount - 1].gameCallCount - 1;
        }

        drawing.spriteCommand.callCount++;
    }

    if (drawing.drawCallUsesLights) {
        const GBI* gbi = (ext.interpreter != nullptr) ? ext.interpreter->currentGBI : nullptr;
        // Point lighting needs both a microcode that supports it and the geometry mode bit.
        const bool pointLighting =
            (gbi != nullptr) && gbi->flags.pointLighting && ((rsp->geometryMode() & RSP::GeometryPointLighting) != 0);
        const std::span<const uint8_t> lights(rsp->lights[0].bytes, sizeof(rsp->lights));
        LightManager& lightManager = pair.projections[pair.projectionCount - 1].lightManager;
        for (int32_t i = 0; i < rsp->lightCount; i++) {
            lightManager.processLight(lights, uint32_t(i), pointLighting);
        }

        // The ambient light sits right after the others: with lightCount = 2, entries 0 and 1 are
        // lights and entry 2 is ambient.
        lightManager.processAmbientLight(lights, uint32_t(rsp->lightCount));
    }

    if (drawing.drawCall.vertexTestZMode == VertexTestZStart) {
        extended.vertexTestZActive = true;
    } else if (drawing.drawCall.vertexTestZMode == VertexTestZEnd) {
        extended.vertexTestZActive = false;
    } else if (extended.vertexTestZActive) {
        // Each triangle adds three indices, so a call of 10 triangles adds 30.
        workload.testZIndexCount += drawing.drawCall.triangleCount * 3;
    }

    // Only per-call values are cleared. State and tiles stay, so the next call can reuse them when
    // nothing changed, while the loads are dropped so that they are not attributed twice.
    drawing.drawCall.minWorldIndex = 0xFFFF;
    drawing.drawCall.maxWorldIndex = 0;
    drawing.drawCall.triangleCount = 0;
    drawing.drawCall.rectDsdx = 0;
    drawing.drawCall.rectDtdy = 0;
    drawing.drawCall.loadIndex = 0;
    drawing.drawCall.loadCount = 0;
}

} // namespace XELU
