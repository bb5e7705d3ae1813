// Framebuffer pairs of the display-list side: closing a pair with the
// framebuffer work recorded since the previous one and the RDRAM its images
// now cover, the framebuffers the game itself changed in RDRAM, and the
// textures of a pair's draw calls at the full sync.

#include <algorithm>
#include <array>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// The last-written format of a depth image.
constexpr uint8_t Size4 = 0;

constexpr uint16_t PaletteOffset = TMEMHalfBytes;
constexpr uint16_t PaletteBytes = TMEMHalfBytes;
constexpr uint16_t PaletteBytes4 = 256;
// The palette number of a 4-bit tile selects a start in steps of this size within the upper half
// of TMEM.
constexpr uint16_t PaletteStride4 = 128;

// Reports the marks that clearChanged resets, so it has to be asked before that call.
bool hasMarks(const Framebuffer& framebuffer) {
    return framebuffer.widthChanged || framebuffer.sizChanged || framebuffer.overlapChanged;
}

std::array<uint32_t, 4> ditherCounts(const FramebufferPair& pair) {
    return {pair.rgbDitherCounts[0], pair.rgbDitherCounts[1], pair.rgbDitherCounts[2], pair.rgbDitherCounts[3]};
}

} // namespace

// Closes the current pair and does nothing once all pairs are submitted, so a repeated call is
// harmless. It hands over the pending framebuffer work, finds the colour and depth framebuffers
// the draws covered, records the RDRAM they now own, and only then advances the submitted count.
void State::submitFramebufferPair(FramebufferPair::FlushReason reason) {
    Workload& w = currentWorkload();
    if (w.fbPairSubmittedCount >= w.fbPairCount) {
        return;
    }

    const uint32_t pairIndex = w.currentFramebufferPairIndex();
    FramebufferPair& pair = w.fbPairs[pairIndex];
    pair.flushReason = reason;
    // Runs before the test for an empty draw area, so recorded operations are kept even when the
    // pair drew nothing.
    flushFramebufferOperations(pair);

    if (!pair.drawColorArea.isEmpty()) {
        // A negative edge is raised to 0 before the cast, which would otherwise turn it into a
        // huge height.
        const uint32_t height = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));
        const uint32_t colorWidth = pair.colorWidth;
        const auto firstRowWidth = [&](const FixedRect& area) {
            return std::min(uint32_t(std::max(area.right(true), 0)), colorWidth);
        };

        // A single row is owned only up to the right edge of the draws, while taller areas count
        // full rows. In a 320 wide image, one row drawn to x 100 counts 100 texels; with two rows
        // the width is 320.
        const uint32_t colorRowWidth = (height <= 1) ? firstRowWidth(pair.drawColorArea) : colorWidth;
        Framebuffer& color = framebufferManager.get(pair.colorAddress, pair.colorSiz, colorWidth, height);
        // The marks are saved in the pair before being cleared, so each change is reported to one
        // pair only.
        pair.colorChanged = hasMarks(color) ? 1 : 0;
        color.clearChanged();
        color.addDitherPatterns(ditherCounts(pair));

        Framebuffer* depth = nullptr;
        uint32_t depthRowWidth = 0;
        if (pair.depthRead || pair.depthWrite) {
            // A null depth area leaves the row width at 0, which later keeps the depth image from
            // being recorded as written.
            if (!pair.drawDepthArea.isNull()) {
                depthRowWidth = (height <= 1) ? firstRowWidth(pair.drawDepthArea) : colorWidth;
            }

            depth = &framebufferManager.get(pair.depthAddress, DepthTexelSize, colorWidth, height);
            pair.depthChanged = hasMarks(*depth) ? 1 : 0;
            depth->clearChanged();

            // A previous pair that only filled this pair's depth image.
            if (pairIndex > 0) {
                FramebufferPair& previous = w.fbPairs[pairIndex - 1];
                if (previous.fillRectsOnly && (previous.colorAddress == pair.depthAddress) &&
                    (previous.colorSiz == DepthTexelSize)) {
                    // Set on the earlier pair after the fact: only when this pair names its depth
                    // image does it become known that the fill was a depth clear.
                    previous.fillFlags |= FramebufferPair::FillFlagDepthClear;
                }
            }
        }

        // Only adds to the requirement. A pair already marked for synchronisation stays marked and
        // is handled by the test further down.
        if ((pair.colorChanged != 0) || (pair.depthChanged != 0)) {
            pair.syncRequired = true;
        }

        // The bytes the pair's draws now own in RDRAM.
        const uint64_t timestamp = framebufferManager.nextWriteTimestamp();
        // Colour and depth share one timestamp, so neither counts as written later than the other.
        const auto written = [&](Framebuffer& framebuffer, uint32_t rowWidth, uint8_t fmt) {
            const uint32_t bytes = framebuffer.imageRowBytes(rowWidth) * framebuffer.height;
            // Never shrinks, so a small draw does not give up bytes that an earlier, larger one
            // covered.
            framebuffer.trackedBytes = std::max(framebuffer.trackedBytes, bytes);
            // Stops at 0 because the counts are unsigned: 100 modified bytes less 300 written
            // would otherwise wrap to a huge number.
            framebuffer.modifiedBytes = (framebuffer.modifiedBytes > bytes) ? (framebuffer.modifiedBytes - bytes) : 0;
            framebuffer.lastWriteTimestamp = timestamp;
            framebuffer.lastWriteFmt = fmt;
            framebufferManager.changeRAM(framebuffer, framebuffer.addressStart, framebuffer.addressStart + bytes);
        };

        written(color, colorRowWidth, pair.colorFmt);
        // A depth image that was only read still belongs to the game's last write, so its bytes
        // and timestamp are left alone.
        if (pair.depthWrite && (depth != nullptr) && (depthRowWidth != 0)) {
            written(*depth, depthRowWidth, Framebuffer::DepthFormat);
        }

        if (pair.syncRequired) {
            framebufferManager.synchronizeRegionsTMEM();
        }
    }

    pair.displayListAddress = displayListAddress;
    pair.displayListCounter = displayListCount;
    // Both images are left marked as changed after the pair closes, whether or not the game sets
    // new ones.
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    // Comes last because this count is what the guard at the top compares, and everything above
    // still works on the open pair.
    w.fbPairSubmittedCount++;
}

// Appends behind whatever the pair already holds, keeping the recorded order, and empties the
// pending lists so that the same work cannot reach a second pair.
void State::flushFramebufferOperations(FramebufferPair& pair) {
    pair.framebufferOperations.insert(pair.framebufferOperations.end(), pending.pendingFramebufferOperations.begin(),
                                      pending.pendingFramebufferOperations.end());
    pending.pendingFramebufferOperations.clear();
    pair.discards.insert(pair.discards.end(), pending.pendingDiscards.begin(), pending.pendingDiscards.end());
    pending.pendingDiscards.clear();
}

bool State::hasFramebufferOperationsPending() const {
    return !pending.pendingFramebufferOperations.empty() || !pending.pendingDiscards.empty();
}

// Finds framebuffers whose RDRAM the game changed and queues their upload. It runs only while a
// check is pending and clears that flag at the end, so further calls cost nothing until a new
// check is requested.
void State::checkRDRAM() {
    if (!rdramCheckPending) {
        return;
    }

    const WordSwappedMemory memory(rdram, rdramSize);
    Workload& w = currentWorkload();
    framebufferManager.storeRAM(w.fbStorage, memory, w.currentFramebufferPairIndex());
    changedFramebuffers.clear();
    framebufferManager.checkRAM(memory, changedFramebuffers, true);
    if (!changedFramebuffers.empty()) {
        // The upload fills its own list: operations recorded earlier in the
        // frame (tile copies of an earlier list) stay pending in front.
        std::vector<FramebufferOperation> uploads;
        {
            // Lives in its own block so that the worker execution ends before the uploads are
            // merged into the pending list.
            RenderWorkerExecution execution(ext.framebufferGraphicsWorker);
            framebufferManager.uploadRAM(ext.framebufferGraphicsWorker, changedFramebuffers.data(),
                                         uint32_t(changedFramebuffers.size()), w.fbChangePool, memory, true, uploads,
                                         pending.pendingDiscards, ext.shaderLibrary);
        }

        pending.pendingFramebufferOperations.insert(pending.pendingFramebufferOperations.end(), uploads.begin(),
                                                    uploads.end());
    }

    // Discarding drops records the scratch list points to.
    changedFramebuffers.clear();
    // The list is not emptied here: flushFramebufferOperations still has to pass the same discards
    // on to a pair.
    framebufferManager.performDiscards(pending.pendingDiscards);
    rdramCheckPending = false;
}

// Gives every tile of the pair its texture. Loads and tiles are handled through two cursors that
// the caller owns and that carry over between pairs, so pairs must be passed in draw order with
// the same cursors.
void State::fullSyncFramebufferPairTiles(Workload& workload, FramebufferPair& pair, uint32_t& loadIndex,
                                         uint32_t& tileIndex) {
    DrawData& data = workload.drawData;
    RDP& r = *rdp;
    for (uint32_t p = 0; p < pair.projectionCount; p++) {
        Projection& projection = pair.projections[p];
        for (uint32_t g = 0; g < projection.gameCallCount; g++) {
            const DrawCall& call = projection.gameCalls[g].drawCall;

            // The TMEM loads the call saw, replayed into the TMEM copy.
            const uint64_t loadEnd =
                std::min<uint64_t>(uint64_t(call.loadIndex) + call.loadCount, data.loadOperations.size());
            // Replays only the loads not yet replayed, so TMEM holds what this call saw when its
            // tiles are uploaded. If one call covers loads 0 and 1 and the next covers load 2,
            // each load runs once, just before its first user.
            for (; loadIndex < loadEnd; loadIndex++) {
                const LoadOperation& load = data.loadOperations[loadIndex];
                // The descriptor is restored before the load runs. The modulo keeps a recorded
                // index inside the tile array.
                r.tiles[load.tileIndex % RDP::TileCount] = load.tile;
                switch (load.type) {
                case LoadOperation::Type::Tile: r.loadTileOperation(load.tile, load.texture, false); break;
                case LoadOperation::Type::Block: r.loadBlockOperation(load.tile, load.texture, false); break;
                case LoadOperation::Type::TLUT: r.loadTLUTOperation(load.tile, load.texture, false); break;
                }
            }

            const uint64_t tileEnd =
                std::min<uint64_t>(uint64_t(call.tileIndex) + call.tileCount, data.callTiles.size());
            // The cursor also moves past invalid tiles, and a tile shared with an earlier call is
            // not handled again.
            for (; tileIndex < tileEnd; tileIndex++) {
                DrawCallTile& tile = data.callTiles[tileIndex];
                if (!tile.valid) {
                    continue;
                }

                if (!tile.tileCopyUsed) {
                    // A nonzero value means the tile already has an identity, which is kept.
                    // Otherwise the ID comes from an upload: all of TMEM for a raw tile, or a
                    // decoded texture for the rest.
                    if (tile.tmemHashOrID != 0) {
                        textureManager.uploadEmpty(this, ext.textureCache, workload.workloadId, tile.sampleWidth,
                                                   tile.sampleHeight, tile.tmemHashOrID);
                    } else if (tile.rawTMEM) {
                        tile.tmemHashOrID =
                            textureManager.uploadTMEM(this, tile.loadTile, ext.textureCache, workload.workloadId, 0,
                                                      TMEMBytes, tile.sampleWidth, tile.sampleHeight, tile.tlut);
                    } else {
                        tile.tmemHashOrID =
                            textureManager.uploadTexture(this, tile.loadTile, ext.textureCache, workload.workloadId,
                                                         tile.sampleWidth, tile.sampleHeight, tile.tlut);
                    }

                    continue;
                }

                // The copy can be sampled directly, and its ID is already in the tile, when
                // neither its format changes nor a palette applies.
                if (!tile.tileCopyReinterpret && (tile.tlut == 0)) {
                    continue;
                }

                tile.tmemHashOrID = reinterpretTileCopy(workload, pair, call, tile);
            }
        }
    }
}

// Returns the ID of a converted version of a tile copy, recording the conversion only the first
// time a key is seen. The palette is read from the replayed TMEM, so this must run before the
// loads of a later call are replayed.
uint64_t State::reinterpretTileCopy(Workload& workload, FramebufferPair& pair, const DrawCall& call,
                                    const DrawCallTile& tile) {
    const LoadTile& d = tile.loadTile;
    ReinterpretTileKey key;
    key.sourceId = tile.tmemHashOrID;
    if (tile.tlut != 0) {
        const bool fourBit = (d.siz == Size4);
        // Palette 3 of a 4-bit tile starts 384 bytes into the upper half of TMEM. Larger texels
        // use the whole half.
        const uint16_t offset = fourBit ? uint16_t(PaletteOffset + PaletteStride4 * d.palette) : PaletteOffset;
        const uint16_t size = fourBit ? PaletteBytes4 : PaletteBytes;
        key.paletteHash =
            textureManager.uploadTMEM(this, LoadTile(), ext.textureCache, workload.workloadId, offset, size, 0, 0, 0);
    }

    key.srcSiz = tile.tileCopySiz;
    key.srcFmt = tile.tileCopyFmt;
    key.dstSiz = d.siz;
    key.dstFmt = d.fmt;
    key.paletteMode = tile.tlut;
    key.scaleTexcoordX = true;
    key.scaleTexcoordY = true;
    key.texcoordOffset = {0, 0};
    key.texcoordMask = {0xFFFFFFFFu, 0xFFFFFFFFu};

    // A narrower texel read with a whole power-of-two texel step from a
    // whole texel keeps its phase within the step.
    const int32_t step = call.rectDsdx;
    // The step counts 1024 to a texel: 4096 is 4 texels and passes both tests, 3072 is 3 and fails
    // the power-of-two test, and 1024 fails because a step of 1 has no phase to keep.
    const int32_t stepTexels = step >> 10;
    const bool wholeStep = (step > 0) && ((step & 0x3FF) == 0);
    const bool powerOfTwo = (stepTexels > 1) && ((stepTexels & (stepTexels - 1)) == 0);
    if ((d.siz < tile.tileCopySiz) && wholeStep && powerOfTwo && ((d.uls & 3) == 0)) {
        const uint32_t s = d.uls >> 2;
        // The negated step is a mask that clears the low bits: for a step of 4 it is 0xFFFFFFFC.
        // The offset keeps the phase, so a tile starting at texel 6 gets 2. Both rely on the step
        // being a power of two.
        key.texcoordMask.x = uint32_t(-stepTexels);
        key.texcoordOffset.x = s % uint32_t(stepTexels);
        const bool fixULS =
            (ext.configs.enhancementConfig != nullptr) && ext.configs.enhancementConfig->reinterpretationFixULS;
        // The limit is the number of narrow texels in one texel of the copy: sizes 2 and 0 give 4,
        // so starts of 0 to 4 turn off horizontal scaling.
        if (fixULS && (s <= (1u << (tile.tileCopySiz - d.siz)))) {
            key.scaleTexcoordX = false;
        }
    }

    // Looked up only once every field of the key is final, since a field set later would not tell
    // two conversions apart.
    const auto cached = framebufferManager.reinterpretTileIds.find(key);
    if (cached != framebufferManager.reinterpretTileIds.end()) {
        return cached->second;
    }

    const uint64_t id = framebufferManager.findTileCopyId(tile.tileCopyWidth, tile.tileCopyHeight);
    pair.framebufferOperations.push_back(FramebufferManager::makeTileReintepretation(
        key.sourceId, key.srcSiz, key.srcFmt, id, key.dstSiz, key.dstFmt, key.scaleTexcoordX, key.scaleTexcoordY,
        key.texcoordOffset, key.texcoordMask, key.paletteHash, key.paletteMode));
    // Remembered so that later tiles with the same key share this ID without queueing the
    // conversion again.
    framebufferManager.reinterpretTileIds.emplace(key, id);
    return id;
}

void State::advanceFramebufferRenderer() { native.framebufferRenderer->advanceFrame(false, 0); }

} // namespace XELU
