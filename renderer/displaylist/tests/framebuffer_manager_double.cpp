/*
 * Answers the framebuffer manager's operations and the texture cache's replacement query from one
 * recorder shared by the whole process. The recording calls append their arguments to its lists,
 * and the answers come from fields a test sets beforehand, with no real framebuffer searched. Both
 * last until reset, so a test that skips it sees what earlier ones left.
 */
#include "framebuffer_manager_double.hpp"

#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace testing {

namespace {

FramebufferManagerDouble recorder;

} // namespace

void FramebufferManagerDouble::reset() {
    // Assigning in place keeps references from calls() valid, but region iterators handed out
    // earlier are dead afterwards.
    recorder = FramebufferManagerDouble();
}

FramebufferManagerDouble &FramebufferManagerDouble::calls() {
    return recorder;
}

} // namespace testing

using testing::FramebufferManagerDouble;

void FramebufferManager::discardRegionsTMEM(uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask) {
    FramebufferManagerDouble::calls().discards.push_back({ tmemStart, tmemSize, tmemMask });
}

Framebuffer *FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
    return (start < end) ? FramebufferManagerDouble::calls().mostRecent : nullptr;
}

bool FramebufferManager::makeFramebufferTile(Framebuffer *, uint32_t start, uint32_t end, uint32_t lineWidth, uint32_t rows,
    FramebufferTile &tile, bool rgba32) {
    FramebufferManagerDouble &d = FramebufferManagerDouble::calls();
    d.tileRequests.push_back({ start, end, lineWidth, rows, rgba32 });
    // The caller's tile is written only on success and otherwise keeps its contents.
    if (d.tileMade) {
        tile = d.tile;
    }

    return d.tileMade;
}

// Regions as the manager inserts them: one, and one 256 words higher for
// both halves.
void FramebufferManager::insertRegionsTMEM(uint32_t address, uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask,
    bool upperHalf, bool pendingSync, std::vector<RegionTMEMIterator> *created) {
    FramebufferManagerDouble &d = FramebufferManagerDouble::calls();
    d.inserts.push_back({ address, tmemStart, tmemSize, tmemMask, upperHalf, pendingSync, created != nullptr });
    if (created != nullptr) {
        created->clear();
    }

    // Only the start is masked, so an end may pass the mask. Start 0x210, size 0x20 and mask 0x1FF
    // give 0x10 to 0x30, plus 0x110 to 0x130 for the upper half.
    const uint32_t start = tmemStart & tmemMask;
    for (uint32_t half = 0; half < (upperHalf ? 2u : 1u); half++) {
        RegionTMEM region;
        region.tmemStart = start + half * 256;
        region.tmemEnd = start + tmemSize + half * 256;
        region.tile.address = address;
        region.pendingSync = pendingSync;
        // The newest region comes first here, while created lists the lower half first. List
        // iterators survive later insertions.
        d.regions.push_front(region);
        if (created != nullptr) {
            created->push_back(d.regions.begin());
        }
    }
}

uint64_t FramebufferManager::getUsedTimestamp() const {
    return FramebufferManagerDouble::calls().usedTimestamp;
}

uint64_t FramebufferManager::findTileCopyId(uint32_t width, uint32_t height) {
    FramebufferManagerDouble &d = FramebufferManagerDouble::calls();
    d.tileCopySizes.emplace_back(width, height);
    // Each call takes a new id, even for a size asked before.
    return d.nextTileCopyId++;
}

FramebufferOperation FramebufferManager::makeTileCopyTMEM(uint64_t tileCopyId, const FramebufferTile &tile) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::TileCopy;
    operation.tileCopy = { tile.address, tileCopyId, tile };
    return operation;
}

bool TextureCache::hasReplacement(uint64_t hash) {
    FramebufferManagerDouble &d = FramebufferManagerDouble::calls();
    d.replacementQueries.push_back(hash);
    return d.replacementHashes.count(hash) != 0;
}

} // namespace XELU
