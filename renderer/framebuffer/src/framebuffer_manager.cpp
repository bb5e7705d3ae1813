/*
 * Tracks which areas of RDRAM are framebuffers, keyed by start address, and which TMEM words were
 * loaded from them. RAM is hashed for a baseline and hashed again later; images that differ become
 * write operations or discards. For texture loads, a byte range is matched to a framebuffer, cut
 * to a pixel rectangle and given a tile copy id, and the TMEM regions let a later texture read
 * find that copy again. The operations built here are plain values that setupOperations and
 * recordOperations turn into GPU work. A shared timestamp decides which tile copies are free for
 * reuse.
 */
#include "xelu/framebuffer/framebuffer_manager.hpp"

#include <algorithm>
#include <stdexcept>

#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/native_target.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// TMEM holds 512 64-bit words; a load that fills both halves (32-bit RGBA)
// writes its upper words 256 words higher.
constexpr uint32_t UpperHalfWords = 256;

bool rangesOverlap(uint32_t start, uint32_t end, uint32_t otherStart, uint32_t otherEnd) {
    return (start < otherEnd) && (otherStart < end);
}

// Whether a TMEM read of format `fmt` sees the same texels as a framebuffer
// written with `sourceFmt`: depth images and RGBA images of the same pixel
// size hold the same words.
bool sameFormat(uint8_t fmt, uint8_t sourceFmt) {
    if (fmt == sourceFmt) {
        return true;
    }
    return ((sourceFmt == Framebuffer::DepthFormat) && (fmt == 0)) ||
           ((sourceFmt == 0) && (fmt == Framebuffer::DepthFormat));
}

} // namespace

ReinterpretDescriptorSet::ReinterpretDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    source = builder.addTexture(1);
    palette = builder.addTexture(2);
    target = builder.addReadWriteTexture(3);
    end(device);
}

// Finds or creates the entry for an address and brings it up to date. With the same width and
// pixel size the byte range keeps the greatest height seen, so a 320x240 image fetched again with
// 200 rows still spans 240 rows of RDRAM; any other shape starts afresh.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    uint32_t rows = height;
    const auto existing = framebuffers.find(address);
    if ((existing != framebuffers.end()) && (existing->second.width == width) && (existing->second.siz == siz)) {
        rows = std::max(height, existing->second.maxHeight);
    }

    const uint32_t bytes = NativeTarget::getNativeSize(width, rows, siz);
    // Checked before the map is touched, so a throw leaves no half-made entry; the 64-bit sum
    // keeps the test itself from wrapping.
    if ((uint64_t(address) + bytes) > UINT32_MAX) {
        throw std::overflow_error("Native framebuffer byte range overflow");
    }

    Framebuffer& fb = framebuffers[address];
    // Both flags compare with the previous shape, so they must be set before the fields below are
    // overwritten.
    fb.widthChanged = (fb.width != width);
    fb.sizChanged = (fb.siz != siz);
    if (fb.widthChanged || fb.sizChanged) {
        fb.maxHeight = height;
        fb.rowsLoaded = 0;
    } else {
        fb.maxHeight = std::max(height, fb.maxHeight);
    }

    fb.height = height;
    fb.siz = siz;
    fb.width = width;
    fb.addressStart = address;
    fb.addressEnd = address + bytes;
    return fb;
}

Framebuffer* FramebufferManager::find(uint32_t address) {
    const auto it = framebuffers.find(address);
    return (it != framebuffers.end()) ? &it->second : nullptr;
}

// An overlap is enough to be a candidate. The latest write wins, and holding the whole range
// matters only between equal timestamps, so a newer image that covers part of the range beats an
// older one that covers all of it.
Framebuffer* FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
    if (start >= end) {
        return nullptr;
    }

    Framebuffer* best = nullptr;
    for (auto& [address, fb] : framebuffers) {
        if (!fb.overlaps(start, end)) {
            continue;
        }

        if ((best == nullptr) || (fb.lastWriteTimestamp > best->lastWriteTimestamp) ||
            ((fb.lastWriteTimestamp == best->lastWriteTimestamp) && fb.contains(start, end) &&
             !best->contains(start, end))) {
            best = &fb;
        }
    }

    return best;
}

uint64_t FramebufferManager::getUsedTimestamp() const { return usedTimestamp; }

// The writer is told apart by its address in memory, so the caller must pass the map's own entry
// and not a copy, or the image would mark itself.
void FramebufferManager::changeRAM(const Framebuffer& framebuffer, uint32_t start, uint32_t end) {
    for (auto& [address, fb] : framebuffers) {
        if ((&fb != &framebuffer) && fb.overlaps(start, end)) {
            fb.overlapChanged = true;
        }
    }
}

void FramebufferManager::storeRAM(FramebufferStorage& storage, const WordSwappedMemory& memory, uint32_t snapshotId) {
    for (auto& [address, fb] : framebuffers) {
        storage.store(snapshotId, fb.addressStart, memory, fb.trackedBytes);
    }
}

// Without updateHashes the old hash stays, so a changed image is reported again by the next call.
void FramebufferManager::checkRAM(const WordSwappedMemory& memory, std::vector<Framebuffer*>& changed,
                                  bool updateHashes) {
    changed.clear();
    for (auto& [address, fb] : framebuffers) {
        const uint64_t h = fb.hashRAM(memory);
        if (h != fb.ramHash) {
            changed.push_back(&fb);
            if (updateHashes) {
                fb.ramHash = h;
            }
        }
    }
}

void FramebufferManager::uploadRAM(RenderWorker* worker, Framebuffer* const* records, uint32_t count,
                                   FramebufferChangePool& pool, const WordSwappedMemory& memory, bool allowDiscards,
                                   std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& discards,
                                   const ShaderLibrary* shaderLibrary) {
    operations.clear();
    for (uint32_t i = 0; i < count; i++) {
        Framebuffer& fb = *records[i];
        const FramebufferChange::Type type = (fb.lastWriteFmt == Framebuffer::DepthFormat)
                                                 ? FramebufferChange::Type::Depth
                                                 : FramebufferChange::Type::Color;
        FramebufferChange& change = pool.use(worker, type, fb.width, fb.height, shaderLibrary->usesHDR);
        const uint32_t pixels =
            fb.copyRAMToNativeAndChanges(worker, change, memory, 0, fb.height, fb.lastWriteFmt, false, shaderLibrary);
        // Gives half a byte per pixel for siz 0 and two bytes for siz 2, and adds up over several
        // calls. A 320x240 16-bit image tracked in full has 153600 bytes, so 19200 changed pixels
        // (38400 bytes) reach the quarter tested below.
        fb.modifiedBytes += (pixels << fb.siz) >> 1;

        // Once the game has rewritten a quarter of the image, the GPU copy is
        // dropped and the next use loads the image from RDRAM.
        if (allowDiscards && (fb.modifiedBytes >= (fb.trackedBytes >> 2))) {
            discards.push_back(fb.addressStart);
            continue;
        }

        FramebufferOperation operation;
        operation.type = FramebufferOperation::Type::WriteChanges;
        operation.writeChanges = {fb.addressStart, change.id};
        operations.push_back(operation);
    }
}

// Takes RAM as it is now for the baseline that checkRAM compares with, so changes made before this
// call go unreported.
void FramebufferManager::hashTracking(const WordSwappedMemory& memory) {
    for (auto& [address, fb] : framebuffers) {
        if ((fb.maxHeight != 0) && (fb.trackedBytes != 0)) {
            fb.ramHash = fb.hashRAM(memory);
        }
    }
}

// Pushing to the front puts the newest region first, the order checkRegionsTMEM depends on. A load
// into both halves makes two regions, for example [0, 64) and [256, 320), and their iterators come
// back lower half first.
void FramebufferManager::insertRegionsTMEM(uint32_t address, uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask,
                                           bool upperHalf, bool pendingSync, std::vector<RegionTMEMIterator>* created) {
    if (created != nullptr) {
        created->clear();
    }

    if (tmemSize == 0) {
        return;
    }

    // The range is not split where it passes the end of TMEM.
    const uint32_t s = tmemStart & tmemMask;
    auto insert = [&](uint32_t start) {
        RegionTMEM region;
        region.tmemStart = start;
        region.tmemEnd = start + tmemSize;
        region.tile.address = address;
        region.pendingSync = pendingSync;
        regionsTMEM.push_front(region);
        if (created != nullptr) {
            created->push_back(regionsTMEM.begin());
        }
    };

    insert(s);
    if (upperHalf) {
        insert(s + UpperHalfWords);
    }
}

// Cuts the range out of the tracked regions, in two parts when it passes the end of TMEM. With
// mask 511, start 500 and size 20, end is 520 and wrap 512, so [500, 512) and then [0, 8) are cut.
void FramebufferManager::discardRegionsTMEM(uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask) {
    const uint64_t s = tmemStart & tmemMask;
    const uint64_t end = s + tmemSize;
    const uint64_t wrap = uint64_t(tmemMask) + 1;

    // The walk appends and erases while it holds an iterator and a reference, so the container
    // must keep both valid, as a linked list does.
    auto discardPart = [&](uint32_t a, uint32_t b) {
        if (a >= b) {
            return;
        }

        // Regions appended at the back lie past b, so the walk that meets
        // them leaves them alone.
        for (auto it = regionsTMEM.begin(); it != regionsTMEM.end();) {
            RegionTMEM& region = *it;
            if (!rangesOverlap(region.tmemStart, region.tmemEnd, a, b)) {
                ++it;
                continue;
            }

            if ((region.tmemStart >= a) && (region.tmemEnd <= b)) {
                it = regionsTMEM.erase(it);
                continue;
            }

            if (region.tmemStart < a) {
                // The tail is made before the region is shortened, since it needs the old end:
                // cutting [20, 40) from [0, 100) leaves [0, 20) here and [40, 100) at the back.
                if (region.tmemEnd > b) {
                    RegionTMEM tail;
                    tail.tmemStart = b;
                    tail.tmemEnd = region.tmemEnd;
                    tail.tileCopyId = region.tileCopyId;
                    tail.pendingSync = region.pendingSync;
                    regionsTMEM.push_back(tail);
                }

                region.tmemEnd = a;
                // The tile no longer describes the words that are left, so it is dropped. The
                // region stays because its pendingSync still counts in checkRegionsTMEM.
                region.tile = FramebufferTile();
                ++it;
            } else if (region.tmemStart > a) {
                region.tmemStart = b;
                region.tile = FramebufferTile();
                ++it;
            } else {
                RegionTMEM tail;
                tail.tmemStart = b;
                tail.tmemEnd = region.tmemEnd;
                tail.tileCopyId = region.tileCopyId;
                tail.pendingSync = region.pendingSync;
                regionsTMEM.push_back(tail);
                it = regionsTMEM.erase(it);
            }
        }
    };

    discardPart(uint32_t(s), uint32_t(std::min(end, wrap)));
    if (end > wrap) {
        // The limit s keeps the second part off the words already cut by the first when the size
        // exceeds TMEM.
        discardPart(0, uint32_t(std::min(s, end - wrap)));
    }
}

void FramebufferManager::synchronizeRegionsTMEM() {
    for (RegionTMEM& region : regionsTMEM) {
        region.pendingSync = false;
    }
}

// Looks for a tile copy that can serve a texture read, and for loads the read must wait for. The
// first valid region holding the whole range ends the search even when its layout does not match,
// and the result then names no tile copy. Regions behind it are not consulted, not even for
// pendingSync.
FramebufferManager::RegionCheckTMEM FramebufferManager::checkRegionsTMEM(uint32_t tmemStart, uint32_t tmemEnd,
                                                                         uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                                                                         bool checkPalette, uint32_t palette) const {
    RegionCheckTMEM result;
    const bool rgba32 = (siz == 3) && (fmt == 0);
    for (const RegionTMEM& region : regionsTMEM) {
        if (!result.needsSync && region.pendingSync &&
            rangesOverlap(region.tmemStart, region.tmemEnd, tmemStart, tmemEnd)) {
            result.needsSync = true;
        }

        if (!region.tile.valid() || (tmemStart < region.tmemStart) || (tmemEnd > region.tmemEnd)) {
            continue;
        }

        // The newest valid region that holds the whole range decides alone.
        const FramebufferTile& tile = region.tile;
        const uint32_t u = tile.siz;
        const uint32_t v = tile.lineWidth;
        uint32_t w = tile.right - tile.left;
        uint32_t readLineWidth = lineWidth;
        bool reinterpret = false;
        bool match = false;
        if (lineWidth == v) {
            // With equal line widths the pixel sizes must be equal too. A 16-bit tile of the same
            // format, or RGBA against depth, is used as it is; an 8-bit tile is always
            // reinterpreted.
            if (u == 2) {
                if (siz == 2) {
                    match = true;
                    reinterpret = !sameFormat(fmt, tile.fmt);
                }
            } else if (siz == u) {
                match = true;
                reinterpret = (u == 1) || (fmt != tile.fmt);
            }
        } else if (!((u == 2) && (siz == 2))) {
            // Different pixel sizes match when both lines hold the same number of bits. A 16-bit
            // tile with 32 texels per line, read as 8-bit, needs a line of 32 << 1 = 64, and its
            // width doubles. The branch below is the reverse: 64 texels of 8 bits read as 32 of
            // 16.
            if ((v < lineWidth) && (siz < u) && (uint64_t(lineWidth) == (uint64_t(v) << (u - siz)))) {
                match = true;
                w <<= (u - siz);
            } else if ((v > lineWidth) && (u < siz) && (uint64_t(v) == (uint64_t(lineWidth) << (siz - u)))) {
                match = true;
                readLineWidth = v >> (siz - u);
                w >>= (siz - u);
            }

            reinterpret = true;
        }

        if (match && rgba32) {
            // A 32-bit RGBA read also takes words from the upper half, so the same tile copy must
            // still cover them: [0, 64) needs a twin at [256, 320).
            const bool twin = std::any_of(regionsTMEM.begin(), regionsTMEM.end(), [&](const RegionTMEM& other) {
                return (&other != &region) && (other.tileCopyId == region.tileCopyId) &&
                       (other.tmemStart == region.tmemStart + UpperHalfWords) &&
                       (other.tmemEnd == region.tmemEnd + UpperHalfWords);
            });
            match = twin;
        }

        if (match) {
            result.tileCopyId = region.tileCopyId;
            result.width = w;
            result.height = tile.bottom - tile.top;
            result.lineWidth = readLineWidth;
            result.fmtSiz = uint16_t((uint32_t(tile.fmt) << 8) | tile.siz);
            result.reinterpret = reinterpret;
        }

        return result;
    }

    // Reached only when no valid region holds the read. The words checked are the upper half of
    // 32-bit RGBA texels, all of the upper half for other sizes from 8 bits up, or one palette's
    // 16 words for 4-bit reads: palette 3 gives 304 to 320.
    if (checkPalette && !result.needsSync) {
        uint32_t paletteStart;
        uint32_t paletteEnd;
        if (rgba32) {
            paletteStart = tmemStart + UpperHalfWords;
            paletteEnd = tmemEnd + UpperHalfWords;
        } else if (siz >= 1) {
            paletteStart = 256;
            paletteEnd = 512;
        } else {
            paletteStart = (palette + 16) * 16;
            paletteEnd = palette * 16 + 272;
        }

        for (const RegionTMEM& region : regionsTMEM) {
            if (region.pendingSync && rangesOverlap(region.tmemStart, region.tmemEnd, paletteStart, paletteEnd)) {
                result.needsSync = true;
                break;
            }
        }
    }

    return result;
}

// Turns a byte range into a pixel rectangle clipped to the framebuffer; on false the tile is left
// untouched. With 640-byte rows of 16-bit pixels, offset 1290 is row 2 and byte 10 of that row, so
// top is 2 and left is 5.
bool FramebufferManager::makeFramebufferTile(Framebuffer* framebuffer, uint32_t start, uint32_t end, uint32_t lineWidth,
                                             uint32_t rows, FramebufferTile& tile, bool) {
    const Framebuffer& fb = *framebuffer;
    const uint64_t rowBytes = fb.imageRowBytes(fb.width);
    if (rowBytes == 0) {
        return false;
    }

    uint64_t first = start;
    if (first < fb.addressStart) {
        // Moves forward by whole rows, which keeps the column: a start 100 bytes before the image
        // with 640-byte rows becomes offset 540.
        first += ((fb.addressStart - first + rowBytes - 1) / rowBytes) * rowBytes;
    }

    if (first >= fb.addressEnd) {
        return false;
    }

    const uint64_t clippedEnd = std::min<uint64_t>(end, fb.addressEnd);
    if (first >= clippedEnd) {
        return false;
    }

    // 4-bit images count bytes and double them into texels.
    const bool fourBit = (fb.siz == 0);
    const uint64_t bytesPerTexel = fourBit ? 1 : ((uint64_t(1) << fb.siz) >> 1);
    const uint64_t offset = first - fb.addressStart;
    if ((offset % bytesPerTexel) != 0) {
        return false;
    }

    const uint64_t column = offset % rowBytes;
    const uint64_t texelScale = fourBit ? 2 : 1;
    const uint64_t left = (column / bytesPerTexel) * texelScale;
    const uint64_t top = offset / rowBytes;
    uint64_t right =
        (lineWidth != 0) ? (left + lineWidth) : (left + ((rowBytes - column) / bytesPerTexel) * texelScale);
    uint64_t bottom;
    if (rows != 0) {
        bottom = top + rows;
    } else if ((uint64_t(end) - first) < rowBytes) {
        bottom = top + 1;
    } else {
        const uint64_t quotient = (uint64_t(end) - first) / rowBytes;
        // Two or more rows that start inside a row would wrap from one row into the next, which no
        // single rectangle can describe.
        if ((quotient > 1) && (column != 0)) {
            return false;
        }

        bottom = top + quotient;
    }

    const uint64_t coveredRows = (clippedEnd - fb.addressStart + rowBytes - 1) / rowBytes;
    right = std::min<uint64_t>(right, fb.width);
    bottom = std::min<uint64_t>({bottom, coveredRows, fb.height});
    if ((top >= bottom) || (left >= right)) {
        return false;
    }

    tile.address = fb.addressStart;
    tile.siz = fb.siz;
    tile.fmt = fb.lastWriteFmt;
    tile.left = uint32_t(left);
    tile.top = uint32_t(top);
    tile.right = uint32_t(right);
    tile.bottom = uint32_t(bottom);
    tile.lineWidth = (lineWidth != 0) ? lineWidth : uint32_t(right - left);
    tile.ditherPattern = fb.bestDitherPattern();
    return true;
}

// Reuses a copy whose texture has the rounded size and which is not yet taken at the current
// usedTimestamp; otherwise takes one past the largest id, so ids start at 1. Setting the timestamp
// reserves the copy until clearUsedTileCopies.
uint64_t FramebufferManager::findTileCopyId(uint32_t width, uint32_t height) {
    const uint32_t textureWidth = roundUp32(width);
    const uint32_t textureHeight = roundUp32(height);
    uint64_t largestId = 0;
    for (auto& [id, copy] : tileCopies) {
        if ((copy.usedTimestamp != usedTimestamp) && (copy.textureWidth == textureWidth) &&
            (copy.textureHeight == textureHeight)) {
            copy.width = width;
            copy.height = height;
            copy.usedTimestamp = usedTimestamp;
            return id;
        }

        largestId = std::max(largestId, id);
    }

    const uint64_t id = largestId + 1;
    TileCopy& copy = tileCopies[id];
    copy.id = id;
    copy.width = width;
    copy.height = height;
    copy.usedTimestamp = usedTimestamp;
    return id;
}

// Advancing the timestamp frees the copies for findTileCopyId while their textures stay alive. The
// change pool is reset with it, so operations that name its change ids must be recorded before
// this.
void FramebufferManager::clearUsedTileCopies() {
    changePool.reset();
    reinterpretTileIds.clear();
    usedTimestamp++;
}

// The textures go with the entries, so the GPU must be done with them.
void FramebufferManager::destroyAllTileCopies() { tileCopies.clear(); }

FramebufferOperation FramebufferManager::makeTileCopyTMEM(uint64_t tileCopyId, const FramebufferTile& tile) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::TileCopy;
    operation.tileCopy = {tile.address, tileCopyId, tile};
    return operation;
}

FramebufferOperation FramebufferManager::makeTileReintepretation(uint64_t sourceId, uint8_t srcSiz, uint8_t srcFmt,
                                                                 uint64_t targetId, uint8_t dstSiz, uint8_t dstFmt,
                                                                 bool scaleTexcoordX, bool scaleTexcoordY,
                                                                 interop::uint2 texcoordOffset,
                                                                 interop::uint2 texcoordMask, uint64_t tlutHash,
                                                                 uint32_t tlut) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::TileReinterpret;
    operation.tileReinterpret = {sourceId,       srcSiz,         srcFmt,         targetId,     dstSiz,   dstFmt,
                                 scaleTexcoordX, scaleTexcoordY, texcoordOffset, texcoordMask, tlutHash, tlut};
    return operation;
}

} // namespace XELU
