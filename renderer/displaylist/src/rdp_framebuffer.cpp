// The framebuffer checks of texture loads: a load that reads what the
// framebuffer pair being recorded has drawn closes that pair first, and a
// load of a tracked framebuffer's bytes records which TMEM words came from it
// and the tile copy that serves them.

#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <new>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// Half-open byte ranges overlap when each starts below the other's end.
bool overlaps(uint32_t start, uint32_t end, uint32_t otherStart, uint32_t otherEnd) {
    return (start < otherEnd) && (otherStart < end);
}

bool copyWithGPU(const State& state) {
    return (state.ext.configs.emulatorConfig != nullptr) && state.ext.configs.emulatorConfig->copyWithGPU;
}

// The RDRAM start of a tile load of the texture image: whole texels of the
// 10.2 coordinates, 32-bit arithmetic.
uint32_t tileLoadStart(const LoadTexture& x, uint16_t uls, uint16_t ult) {
    const uint32_t rowBytes = (uint32_t(x.width) << x.siz) >> 1;
    return x.address + uint32_t(ult >> 2) * rowBytes + ((uint32_t(uls >> 2) << x.siz) >> 1);
}

// The bytes of a tile load's last row past its start.
uint32_t lastRowBytes(const LoadTile& t, uint16_t uls, uint16_t lrs) {
    return ((uint32_t((lrs >> 2) - (uls >> 2)) >> (4 - t.siz)) * 8) + 8;
}

} // namespace

void RDP::checkImageOverlap(uint32_t start, uint32_t end) {
    Workload& w = workload();
    if (w.fbPairCount == 0) {
        return;
    }

    FramebufferPair& pair = w.fbPairs[w.currentFramebufferPairIndex()];
    if (pair.drawColorArea.isEmpty()) {
        return;
    }

    // 32-bit address arithmetic, as the RDP's own.
    const uint32_t rowBytes = (uint32_t(pair.colorWidth) << pair.colorSiz) >> 1;
    const uint32_t colorStart = pair.colorAddress + uint32_t(pair.drawColorArea.top(false)) * rowBytes;
    const uint32_t colorEnd = pair.colorAddress + uint32_t(pair.drawColorArea.bottom(true)) * rowBytes;
    if (overlaps(start, end, colorStart, colorEnd)) {
        colorImageChanged = true;
    } else {
        if (!pair.depthWrite || pair.drawDepthArea.isEmpty()) {
            return;
        }

        const uint32_t depthRowBytes = uint32_t(pair.colorWidth) * 2;
        const uint32_t depthStart = pair.depthAddress + uint32_t(pair.drawDepthArea.top(false)) * depthRowBytes;
        const uint32_t depthEnd = pair.depthAddress + uint32_t(pair.drawDepthArea.bottom(true)) * depthRowBytes;
        if (!overlaps(start, end, depthStart, depthEnd)) {
            return;
        }

        depthImageChanged = true;
    }

    state->flush();
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::FlushReason::SamplingColorImage
                                                   : FramebufferPair::FlushReason::SamplingDepthImage);
}

void RDP::checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t start,
                                  uint32_t end, uint32_t lineWidth, uint32_t lineCount, bool rgba32,
                                  bool makeTileCopy) {
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* fb = manager.findMostRecentContaining(start, end);
    if ((fb == nullptr) || !copyWithGPU(*state)) {
        return;
    }

    const uint32_t words = std::min(tmemWords, TMEMWords);
    const uint32_t fbEnd = fb->addressStart + fb->imageRowBytes(fb->width) * fb->maxHeight;
    const bool overlap = (start < fbEnd) && (fb->addressStart < end);
    FramebufferTile tile;
    if (!makeTileCopy || !manager.makeFramebufferTile(fb, start, end, lineWidth, lineCount, tile, rgba32)) {
        manager.insertRegionsTMEM(fb->addressStart, tmemStart, words, tmemMask, rgba32, overlap, nullptr);
        return;
    }

    manager.insertRegionsTMEM(fb->addressStart, tmemStart, words, tmemMask, rgba32, overlap, &newTMEMRegions);

    // The framebuffer's tile copies stay valid while neither the manager's use
    // timestamp nor the framebuffer's write timestamp moves.
    const uint64_t usedTimestamp = manager.getUsedTimestamp();
    if ((usedTimestamp != fb->tileCacheUsedTimestamp) || (fb->lastWriteTimestamp != fb->tileCacheWriteTimestamp)) {
        fb->tileCopyCache.clear();
        fb->tileCacheUsedTimestamp = usedTimestamp;
        fb->tileCacheWriteTimestamp = fb->lastWriteTimestamp;
    }

    const uint64_t tileHash = tile.hash();
    uint64_t id;
    const auto cached = fb->tileCopyCache.find(tileHash);
    if (cached != fb->tileCopyCache.end()) {
        id = cached->second;
    } else {
        id = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->pending.pendingFramebufferOperations.push_back(manager.makeTileCopyTMEM(id, tile));
        fb->tileCopyCache[tileHash] = id;
    }

    for (FramebufferManager::RegionTMEMIterator region : newTMEMRegions) {
        region->tile = tile;
        region->tileCopyId = id;
    }
}

bool RDP::loadTileCopyCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    const LoadTile& t = tileAt(tile);
    if ((lrs < uls) || !copyWithGPU(*state)) {
        return false;
    }

    const uint32_t rowBytes = (uint32_t(texture.width) << texture.siz) >> 1;
    const uint32_t start = tileLoadStart(texture, uls, ult);
    const uint32_t rows = uint32_t(lrt >> 2) - uint32_t(ult >> 2) + 1;
    const uint32_t end = start + (rows - 1) * rowBytes + lastRowBytes(t, uls, lrs);
    checkImageOverlap(start, end);
    Framebuffer* fb = state->framebufferManager.findMostRecentContaining(start, end);
    if (fb == nullptr) {
        return false;
    }

    const bool rgba32 = isRGBA32(t);
    FramebufferTile described;
    return state->framebufferManager.makeFramebufferTile(
        fb, start, end, uint32_t(t.line) << (4 - t.siz + (rgba32 ? 1 : 0)), rows, described, rgba32);
}

bool RDP::loadTileReplacementCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz,
                                   uint8_t fmt, uint16_t first, uint16_t second, uint64_t& hash) {
    const LoadTile& t = tileAt(tile);
    if (lrs < uls) {
        return false;
    }

    const uint32_t rowBytes = (uint32_t(texture.width) << texture.siz) >> 1;
    const uint32_t start = tileLoadStart(texture, uls, ult);
    const uint32_t length = (uint32_t(lrt >> 2) - uint32_t(ult >> 2)) * rowBytes + lastRowBytes(t, uls, lrs);
    const uint8_t* bytes = state->fromRDRAM(start, length);

    // The bytes as they lie in host memory, then the texel size, format and
    // the two fields, 16-bit values low byte first.
    const uint8_t trailer[6] = {siz, fmt, uint8_t(first), uint8_t(first >> 8), uint8_t(second), uint8_t(second >> 8)};
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> digest(XXH3_createState(), XXH3_freeState);
    if (digest == nullptr) {
        throw std::bad_alloc();
    }

    XXH3_64bits_reset(digest.get());
    XXH3_64bits_update(digest.get(), bytes, length);
    XXH3_64bits_update(digest.get(), trailer, sizeof(trailer));
    hash = XXH3_64bits_digest(digest.get());

    // A state not linked to a texture cache has no replacements to offer.
    TextureCache* textureCache = state->ext.textureCache;
    return (textureCache != nullptr) && textureCache->hasReplacement(hash);
}

} // namespace XELU
