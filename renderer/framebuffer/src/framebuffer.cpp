/*
 * Moves the pixels of one framebuffer between guest memory, its native GPU image, framebuffer
 * changes and render targets, and keeps the state of its address range, last write and dither
 * counts. Uploads gather guest bytes from live memory or a snapshot in ramBytes and pass them to
 * nativeTarget, which decodes them into a change. Writeback takes two steps:
 * copyRenderTargetToNative records the encoding, and copyNativeToRAM fetches the result after the
 * worker has finished. Both directions share ramBytes as scratch space; it may be longer than the
 * current transfer, so the byte count n travels with it.
 */
#include "xelu/framebuffer/framebuffer.hpp"

#include <stdexcept>

#include <xxhash.h>

#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// addressStart + the bytes of rowStart rows, refusing a 32-bit carry.
uint32_t rowAddress(uint32_t addressStart, uint32_t width, uint32_t rowStart, uint8_t siz) {
    const uint64_t address = uint64_t(addressStart) + NativeTarget::getNativeSize(width, rowStart, siz);
    if (address > UINT32_MAX) {
        throw std::overflow_error("Native framebuffer byte range overflow");
    }
    return uint32_t(address);
}

} // namespace

uint32_t Framebuffer::imageRowBytes(uint32_t rowWidth) const { return NativeTarget::getNativeSize(rowWidth, 1, siz); }

bool Framebuffer::contains(uint32_t start, uint32_t end) const { return addressStart <= start && end <= addressEnd; }

// Ends are exclusive, so ranges that merely touch do not overlap: 0x100 to 0x200 and 0x200 to
// 0x300 give false.
bool Framebuffer::overlaps(uint32_t start, uint32_t end) const { return addressStart < end && start < addressEnd; }

void Framebuffer::discardLastWrite() {
    lastWriteType = Type::None;
    lastWriteRect.reset();
}

// Type::None stands for no recorded write, so after discardLastWrite this is false for every type.
bool Framebuffer::isLastWriteDifferent(Type type) const { return lastWriteType != Type::None && lastWriteType != type; }

void Framebuffer::clearChanged() {
    widthChanged = false;
    sizChanged = false;
    overlapChanged = false;
}

void Framebuffer::addDitherPatterns(const std::array<uint32_t, 4>& counts) {
    for (size_t i = 0; i < counts.size(); i++) {
        ditherPatterns[i] += counts[i];
    }
}

uint32_t Framebuffer::bestDitherPattern() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < ditherPatterns.size(); i++) {
        // The strict comparison lets the lowest index win a tie: counts {2, 5, 5, 1} give 1, and
        // all zeros give 0.
        if (ditherPatterns[i] > ditherPatterns[best]) {
            best = i;
        }
    }
    return best;
}

uint64_t Framebuffer::hashRAM(const WordSwappedMemory& memory) const {
    const uint64_t offset = memory.checkRange(addressStart, trackedBytes);
    if (trackedBytes == 0) {
        return XXH3_64bits(nullptr, 0);
    }
    // The range is widened to whole 4-byte words because host memory is word-swapped: a guest byte
    // at the edge may sit anywhere in its host word. Offset 0x102 with 5 tracked bytes hashes
    // 0x100 to 0x108, so a change to a neighbouring byte in an edge word alters the hash too.
    const uint64_t start = offset & ~uint64_t(3);
    const uint64_t end = (offset + trackedBytes + 3) & ~uint64_t(3);
    return XXH3_64bits(memory.hostData() + start, end - start);
}

uint32_t Framebuffer::copyRAMToNativeAndChanges(RenderWorker* worker, FramebufferChange& change,
                                                const WordSwappedMemory& memory, uint32_t rowStart, uint32_t rowCount,
                                                uint8_t fmt, bool initialize, const ShaderLibrary* shaderLibrary) {
    // Testing rowStart > height first keeps the unsigned subtraction from wrapping. With height
    // 240 and rowStart 200, at most 40 rows pass.
    if (rowCount == 0 || width == 0 || rowStart > height || height - rowStart < rowCount) {
        throw std::out_of_range("Framebuffer upload row range is invalid");
    }
    const uint32_t n = NativeTarget::getNativeSize(width, rowCount, siz);
    const uint32_t address = rowAddress(addressStart, width, rowStart, siz);
    memory.checkRange(address, n);
    if (ramBytes.size() < n) {
        ramBytes.resize(n);
    }
    memory.read(address, ramBytes.data(), n);
    return nativeTarget.copyFromRAM(worker, change, width, rowCount, rowStart, siz, fmt, ramBytes.data(), initialize,
                                    shaderLibrary);
}

FramebufferChange* Framebuffer::readChangeFromNativeBytes(RenderWorker* worker, FramebufferChangePool& pool, Type type,
                                                          uint8_t fmt, const WordSwappedMemory::Bytes& bytes,
                                                          uint32_t rowStart, uint32_t rowCount,
                                                          const ShaderLibrary* shaderLibrary) {
    // Only colour and depth are accepted because the pool entry's type is derived from this
    // argument. The size test demands bytes for all the rows, since the upload below receives a
    // bare pointer without a length.
    if (rowCount == 0 || width == 0 || rowStart > height || height - rowStart < rowCount ||
        (type != Type::Color && type != Type::Depth) ||
        bytes.size < NativeTarget::getNativeSize(width, rowCount, siz) || bytes.data == nullptr) {
        throw std::out_of_range("Framebuffer snapshot does not contain the requested rows");
    }
    FramebufferChange& change =
        pool.use(worker, type == Type::Depth ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color, width,
                 rowCount, shaderLibrary->usesHDR);
    const uint32_t marked =
        nativeTarget.copyFromRAM(worker, change, width, rowCount, rowStart, siz, fmt, bytes.data, true, shaderLibrary);
    // Null means that the upload marked no pixel as new, so the caller has nothing to apply to a
    // render target.
    return marked != 0 ? &change : nullptr;
}

// Rebuilds rows as they stood at snapshotId. A complete snapshot becomes a change, a partly
// covered range throws, and a range with no stored bytes gives null. Null can also come from
// readChangeFromNativeBytes when no pixel was marked.
FramebufferChange* Framebuffer::readChangeFromStorage(RenderWorker* worker, const FramebufferStorage& storage,
                                                      FramebufferChangePool& pool, Type type, uint8_t fmt,
                                                      uint32_t snapshotId, uint32_t rowStart, uint32_t rowCount,
                                                      const ShaderLibrary* shaderLibrary) {
    if (rowCount == 0 || width == 0 || rowStart > height || height - rowStart < rowCount ||
        (type != Type::Color && type != Type::Depth)) {
        throw std::out_of_range("Framebuffer snapshot restore row range is invalid");
    }
    const uint32_t address = rowAddress(addressStart, width, rowStart, siz);
    const uint32_t n = NativeTarget::getNativeSize(width, rowCount, siz);
    if (ramBytes.size() < n) {
        ramBytes.resize(n);
    }
    if (storage.read(snapshotId, address, ramBytes.data(), n)) {
        return readChangeFromNativeBytes(worker, pool, type, fmt, {ramBytes.data(), n}, rowStart, rowCount,
                                         shaderLibrary);
    }
    // Reached only when the storage could not supply every byte. The loop separates "never stored"
    // from "stored in part": one non-empty store with an id up to snapshotId that intersects the
    // rows is enough to throw, as restoring without the remaining rows would lose data silently.
    // The end is 64-bit so that a range reaching the top of the address space does not wrap.
    const uint64_t end = uint64_t(address) + n;
    for (const FramebufferStorage::Handle& handle : storage.handles) {
        if (handle.id <= snapshotId && handle.size != 0 && handle.address < end &&
            address < uint64_t(handle.address) + handle.size) {
            throw std::out_of_range("Framebuffer snapshot initialization has missing rows");
        }
    }
    return nullptr;
}

void Framebuffer::copyRenderTargetToNative(RenderWorker* worker, RenderTarget* renderTarget, uint32_t rowWidth,
                                           uint32_t rowStart, uint32_t rowEnd, uint8_t fmt, uint32_t sequence,
                                           const ShaderLibrary* shaderLibrary) {
    // Unlike the uploads, this takes an exclusive rowEnd and a rowWidth that may be narrower than
    // the framebuffer; an empty row range is refused.
    if (rowWidth == 0 || rowWidth > width || rowStart >= rowEnd || rowEnd > height) {
        throw std::out_of_range("Framebuffer native write row range is invalid");
    }
    nativeTarget.copyToNative(worker, renderTarget, rowWidth, rowStart, rowEnd, siz, fmt, bestDitherPattern(), sequence,
                              shaderLibrary);
}

void Framebuffer::copyNativeToRAM(const WritableWordSwappedMemory& memory, uint32_t rowWidth, uint32_t rowStart,
                                  uint32_t rowEnd) {
    if (rowWidth == 0 || rowWidth > width || rowStart >= rowEnd || rowEnd > height) {
        throw std::out_of_range("Framebuffer writeback row range is invalid");
    }
    const uint32_t n = NativeTarget::getNativeSize(rowWidth, rowEnd - rowStart, siz);
    // Rows are counted in rowWidth, not width: rowStart 2 at rowWidth 320 and 16-bit pixels begins
    // 1280 bytes after addressStart. Pass the same rowWidth and rows as to the matching
    // copyRenderTargetToNative.
    const uint32_t address = rowAddress(addressStart, rowWidth, rowStart, siz);
    memory.checkRange(address, n);
    if (ramBytes.size() < n) {
        ramBytes.resize(n);
    }
    // Takes the next pending native write, so these calls must follow the order in which the
    // writes were recorded.
    nativeTarget.copyToRAM(rowStart, rowEnd, rowWidth, siz, ramBytes.data(), n);
    memory.write(address, ramBytes.data(), n);
}

} // namespace XELU
