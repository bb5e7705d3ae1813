#pragma once

// One colour or depth image that the game draws into in RDRAM, tied to its
// GPU copies: where it lies, its geometry, the hash of its RDRAM bytes, the
// bookkeeping of its last GPU write, dither statistics, its tile-copy cache
// and its native-resolution copy. The framebuffer manager creates and owns
// every record (keyed by addressStart); records have no lock of their own.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "xelu/common/math.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/framebuffer/framebuffer_tile.hpp"
#include "xelu/framebuffer/native_target.hpp"

namespace XELU {

class FramebufferStorage;
class FramebufferChangePool;

struct Framebuffer {
    enum class Type : uint32_t {
        None = 0,
        Color = 1,
        Depth = 2,
    };

    uint32_t addressStart = 0;
    // One past the last byte: addressStart + rows x imageRowBytes(width).
    uint32_t addressEnd = 0;
    uint8_t siz = 0;
    uint32_t width = 0;
    // Rows of the latest use.
    uint32_t height = 0;
    // Tallest height since the last change of width or pixel size or the last
    // tracking reset; 0 = not used since.
    uint32_t maxHeight = 0;
    // Rows of the render target, from the top, already initialised from RDRAM.
    uint32_t rowsLoaded = 0;
    NativeTarget nativeTarget;
    // Guest-order staging of the largest transfer made; never shrinks.
    std::vector<uint8_t> ramBytes;
    FixedRect lastWriteRect;
    // The format number that marks a depth image, beside the N64 image
    // formats (0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I).
    static constexpr uint8_t DepthFormat = 5;

    // N64 format of the last write, or DepthFormat.
    uint8_t lastWriteFmt = 0;
    Type lastWriteType = Type::None;
    uint64_t lastWriteTimestamp = 0;
    // RDRAM bytes the game changed since the GPU last wrote them.
    uint32_t modifiedBytes = 0;
    // Size of the RDRAM image under change tracking.
    uint32_t trackedBytes = 0;
    uint64_t ramHash = 0;
    std::array<uint32_t, 4> ditherPatterns = {};
    // FramebufferTile::hash of a region already copied -> tile-copy id.
    std::unordered_map<uint64_t, uint64_t> tileCopyCache;
    uint64_t tileCacheUsedTimestamp = 0;
    uint64_t tileCacheWriteTimestamp = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool overlapChanged = false;
    bool usedAsDepth = false;
    bool viMatched = false;

    uint32_t imageRowBytes(uint32_t rowWidth) const;
    bool contains(uint32_t start, uint32_t end) const;
    // Half-open ranges: touching ends do not overlap.
    bool overlaps(uint32_t start, uint32_t end) const;
    void discardLastWrite();
    bool isLastWriteDifferent(Type type) const;
    void clearChanged();
    void addDitherPatterns(const std::array<uint32_t, 4>& counts);
    // Index of the largest count; ties go to the lowest index.
    uint32_t bestDitherPattern() const;

    // XXH3-64 of the host words (not swapped) that hold the tracked bytes,
    // widened to whole words.
    uint64_t hashRAM(const WordSwappedMemory& memory) const;

    // Reads rows of RDRAM into the native copy and the change; returns the
    // number of pixels marked as new.
    uint32_t copyRAMToNativeAndChanges(RenderWorker* worker, FramebufferChange& change, const WordSwappedMemory& memory,
                                       uint32_t rowStart, uint32_t rowCount, uint8_t fmt, bool initialize,
                                       const ShaderLibrary* shaderLibrary);

    // A change holding rows already in guest order, or none when the copy
    // found nothing.
    FramebufferChange* readChangeFromNativeBytes(RenderWorker* worker, FramebufferChangePool& pool, Type type,
                                                 uint8_t fmt, const WordSwappedMemory::Bytes& bytes, uint32_t rowStart,
                                                 uint32_t rowCount, const ShaderLibrary* shaderLibrary);

    // A change holding rows as the workload's snapshot saw them, or none when
    // nothing of this image was stored.
    FramebufferChange* readChangeFromStorage(RenderWorker* worker, const FramebufferStorage& storage,
                                             FramebufferChangePool& pool, Type type, uint8_t fmt, uint32_t snapshotId,
                                             uint32_t rowStart, uint32_t rowCount, const ShaderLibrary* shaderLibrary);

    // Downsamples rows of a render target into the native copy.
    void copyRenderTargetToNative(RenderWorker* worker, RenderTarget* renderTarget, uint32_t rowWidth,
                                  uint32_t rowStart, uint32_t rowEnd, uint8_t fmt, uint32_t sequence,
                                  const ShaderLibrary* shaderLibrary);

    // Writes rows of the native copy's last readback to RDRAM; rows are laid
    // out with rowWidth.
    void copyNativeToRAM(const WritableWordSwappedMemory& memory, uint32_t rowWidth, uint32_t rowStart,
                         uint32_t rowEnd);
};

} // namespace XELU
