/*
 * Turns one pair of render-target and framebuffer managers, with its GPU images, into a byte
 * stream and rebuilds such a pair from one. The field helpers are templates over the stream, so a
 * single walk of the fields both writes and reads them, and its checks apply in both directions.
 * The two managers overloads go through the same sections in the same order: sampling setting and
 * timestamps, render targets, framebuffers, tile copies, TMEM regions and reinterpretations.
 * Reading fills a pair that is not in use, and swapManagers then exchanges it with the live one.
 * The code counts on check not returning when its condition is false.
 */
#include "manager_state.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <zstd.h>

#include "xelu/displaylist/state.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/state/state_texture.hpp"

namespace XELU {

namespace {

using StateIO::check;
using StateIO::Field;
using StateIO::Reader;
using StateIO::Writer;

// Limits for the counts in the record. Writer and reader pass the same limit, so a pair too large
// to be read back already fails while it is being saved.
constexpr uint64_t MaxRenderTargets = 4096;
constexpr uint64_t MaxFramebuffers = 4096;
constexpr uint64_t MaxTileCopies = 65536;
constexpr uint64_t MaxRegions = 4096;
constexpr uint64_t MaxReinterpretations = 65536;
constexpr uint64_t MaxCacheEntries = 65536;
// Checked in bufferHistory rather than through stream.count, because these counts are plain fields
// of the native target. The check has to come before the reader sizes its vectors by them.
constexpr uint32_t MaxNativeBuffers = 4096;
constexpr uint64_t MaxBlocks = 8192;
// Bounds widths, heights and framebuffer rows, and with them the products in textureBytes: 16384 x
// 16384 pixels at 8 samples of 8 bytes is 2^34, far within 64 bits.
constexpr uint32_t MaxDimension = 16384;
constexpr uint32_t RAMBytes = uint32_t(RDRAMBytes);
// The highest address a record may start at. An end address is exclusive and may therefore equal
// RAMBytes itself.
constexpr uint32_t LastRAMAddress = RAMBytes - 1;
// A native framebuffer buffer holds RDRAM's bytes: at most all of them.
constexpr uint32_t MaxNativeBufferBytes = RAMBytes;

// Adds to a running total that lives in the stream, so consecutive manager pairs on one stream
// share the budget. The room left is found by subtraction, which cannot wrap: with 1024 MiB
// allowed and 900 used, a request for 200 fails because only 124 remain.
void addGPUBytes(uint64_t& total, uint64_t bytes) {
    check(bytes <= StateIO::GPUBudget && total <= StateIO::GPUBudget - bytes,
          "GPU save state exceeds 1 GiB resource budget");
    total += bytes;
}

// Size of the image with its samples, used for the budget only. A 640 x 480 target with 4 samples
// at 4 bytes each counts as 4,915,200 bytes. The first factor is widened so that the whole product
// is computed in 64 bits.
uint64_t textureBytes(uint32_t width, uint32_t height, vondo::RenderFormat format, uint32_t samples) {
    const uint64_t sampleBytes = format == vondo::RenderFormat::R16G16B16A16_UNORM ? 8 : 4;
    return uint64_t(width) * height * samples * sampleBytes;
}

RenderWorker* worker(State& state) { return state.ext.framebufferGraphicsWorker; }

// Texture images.

void textureImage(Writer& stream, State& state, vondo::RenderTexture* texture, uint32_t width, uint32_t height,
                  vondo::RenderFormat format, const vondo::RenderMultisampling& multisampling) {
    // The flag is written for a missing texture too, so the reader knows that no blocks follow and
    // leaves the restored texture null.
    const bool present = texture != nullptr;
    stream.scalar(present);
    if (!present) {
        return;
    }
    // The budget is charged before the capture, so a state that is too large fails before this
    // texture is copied from the GPU.
    addGPUBytes(stream.gpuBytes, textureBytes(width, height, format, multisampling.sampleCount));
    // Width, height, format and sampling are not written here. The reader gets them from fields it
    // has already read, so both callers must pass the same values in the same place of the record.
    const StateTexture captured =
        captureStateTexture(worker(state), state.ext.shaderFormat, texture, width, height, format, multisampling);
    stream.count(captured.blocks.size(), MaxBlocks);
    for (const std::vector<uint8_t>& block : captured.blocks) {
        stream.run(block);
    }
}

// Counterpart of the writer above: returns null if the texture was absent, otherwise a new texture
// that the caller owns. The flags are not part of the record; the caller chooses them by what the
// texture will be used for.
std::unique_ptr<vondo::RenderTexture> textureImage(Reader& stream, State& state, uint32_t width, uint32_t height,
                                                   vondo::RenderFormat format,
                                                   const vondo::RenderMultisampling& multisampling,
                                                   vondo::RenderTextureFlags flags) {
    bool present = false;
    stream.scalar(present);
    if (!present) {
        return nullptr;
    }
    // Charged from the geometry alone, before any block is read or a texture is created, so an
    // excessive size in the record is refused early.
    addGPUBytes(stream.gpuBytes, textureBytes(width, height, format, multisampling.sampleCount));
    // The description is put together from the arguments, because the stream holds only the
    // blocks.
    StateTexture saved;
    saved.width = width;
    saved.height = height;
    saved.format = format;
    saved.multisampling = multisampling;
    uint64_t blocks = 0;
    stream.count(blocks, MaxBlocks);
    for (uint64_t i = 0; i < blocks; i++) {
        const std::span<const uint8_t> run = stream.run();
        // The run is a view, so its bytes are copied into a vector that the StateTexture owns.
        saved.blocks.emplace_back(run.begin(), run.end());
    }
    return prepareStateTexture(worker(state), state.ext.shaderFormat, saved, flags);
}

// Native buffers: the size, then the bytes as one zstd frame. A buffer in
// device memory is copied to a staging buffer first; a readback buffer is
// read as it is.

void bufferImage(Writer& stream, State& state, vondo::RenderBuffer* buffer, uint32_t size, bool readable) {
    // A size of zero is a valid record: the size is written, no run follows it, and the buffer
    // pointer may then be null. For other sizes the pointer must be set.
    check(size <= MaxNativeBufferBytes, "Invalid native framebuffer buffer size");
    stream.scalar(size);
    if (size == 0) {
        return;
    }
    check(buffer != nullptr, "Native framebuffer buffer has no owner");
    // Declared outside the branch below because source may point to it until the buffer is
    // unmapped.
    std::unique_ptr<vondo::RenderBuffer> staging;
    vondo::RenderBuffer* source = buffer;
    if (!readable) {
        staging = worker(state)->device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(size));
        check(staging != nullptr, "Cannot allocate native framebuffer snapshot");
        // The worker's earlier work is waited for before its command list is used again. The
        // execution object lives to the end of this branch, so its scope has closed when the
        // staging buffer is mapped below; the mapping depends on the copy being finished by then.
        worker(state)->waitIfPending();
        RenderWorkerExecution execution(worker(state));
        vondo::RenderCommandList* list = worker(state)->commandList.get();
        const vondo::RenderBufferBarrier barriers[] = {{buffer, 1}, {staging.get(), 2}};
        list->barriers(vondo::RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list->copyBufferRegion(staging.get(), buffer, size);
        source = staging.get();
    }
    const vondo::RenderRange range{0, size};
    const void* mapped = source->map(0, &range);
    check(mapped != nullptr, "Cannot map native framebuffer snapshot");
    // ZSTD_compressBound gives the largest size the frame can reach, so compression cannot fail
    // for lack of room. Level 1 favours speed over size.
    std::vector<uint8_t> frame(ZSTD_compressBound(size));
    const size_t compressed = ZSTD_compress(frame.data(), frame.size(), mapped, size, 1);
    // Unmapped before the result is checked, so a compression error does not leave the buffer
    // mapped.
    source->unmap(0, nullptr);
    check(!ZSTD_isError(compressed), "Cannot compress native framebuffer state");
    // Cut to the real length, since the reader requires the run to end exactly where the frame
    // ends. It also needs the content size in the frame header, which ZSTD_compress stores there.
    frame.resize(compressed);
    stream.run(frame);
}

// The size and the decompressed bytes of a saved buffer.
std::vector<uint8_t> bufferImage(Reader& stream, uint32_t& size) {
    stream.scalar(size);
    check(size <= MaxNativeBufferBytes, "Invalid native framebuffer buffer size");
    // The caller sees an empty buffer by size being zero and must then not create a GPU buffer. No
    // run is read, just as none was written.
    if (size == 0) {
        return {};
    }
    const std::span<const uint8_t> run = stream.run();
    // Charged before the decompressed bytes are allocated; the caller later creates a GPU buffer
    // of the same size.
    addGPUBytes(stream.gpuBytes, size);
    // The frame must declare exactly the saved size and fill the whole run, which rules out
    // trailing bytes and a second frame. An unknown or invalid content size is reported by zstd as
    // a value near 2^64, which can never equal a 32-bit size.
    const unsigned long long declared = ZSTD_getFrameContentSize(run.data(), run.size());
    const size_t frame = ZSTD_findFrameCompressedSize(run.data(), run.size());
    check(declared == size && !ZSTD_isError(frame) && frame == run.size(),
          "Invalid native framebuffer compressed extent");
    std::vector<uint8_t> bytes(size);
    // The output vector has the declared size, so the decompressed data cannot run past it. A
    // shorter result is refused as well.
    const size_t written = ZSTD_decompress(bytes.data(), bytes.size(), run.data(), run.size());
    check(!ZSTD_isError(written) && written == size, "Corrupt native framebuffer state");
    return bytes;
}

// Copies the bytes into a restored buffer through an upload buffer.
void uploadBuffer(State& state, vondo::RenderBuffer* destination, const std::vector<uint8_t>& bytes) {
    // Called for non-empty buffers only. It checks the destination too, so callers can pass the
    // result of a buffer creation without testing it first.
    vondo::RenderDevice* device = worker(state)->device;
    std::unique_ptr<vondo::RenderBuffer> upload =
        device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(bytes.size()));
    check(destination != nullptr && upload != nullptr, "Cannot allocate restored native framebuffer buffer");
    void* mapped = upload->map();
    check(mapped != nullptr, "Cannot map native framebuffer upload");
    std::memcpy(mapped, bytes.data(), bytes.size());
    upload->unmap();
    worker(state)->waitIfPending();
    // Declared after the upload buffer and therefore destroyed before it: the execution's scope
    // closes while the buffer that the copy reads from still exists.
    RenderWorkerExecution execution(worker(state));
    vondo::RenderCommandList* list = worker(state)->commandList.get();
    const vondo::RenderBufferBarrier barriers[] = {{upload.get(), 1}, {destination, 2}};
    list->barriers(vondo::RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
    list->copyBufferRegion(destination, upload.get(), bytes.size());
}

// Records. Each walks its fields in one order for both streams, then checks
// them.

template <typename Stream>
void renderTargetFields(Stream& stream, Field<Stream, RenderTarget>& target) {
    // The order of these calls is the file format. Adding, removing or moving a field changes the
    // layout, and states saved before would be read wrongly.
    stream.scalar(target.width);
    stream.scalar(target.height);
    stream.scalar(target.textureRevision);
    stream.scalar(target.downsampleMultiplier);
    stream.scalar(target.horizontalMisalignment);
    stream.scalar(target.inverseHorizontalMisalignment);
    stream.scalar(target.resolutionScale.x);
    stream.scalar(target.resolutionScale.y);
    // Infinity would pass a plain test for greater than zero, so finiteness is tested as well.
    const auto positive = [](float value) { return StateIO::finite(value) && value > 0.0f; };
    check(target.width <= MaxDimension && target.height <= MaxDimension && target.downsampleMultiplier >= 1 &&
              target.downsampleMultiplier <= MaxDimension && positive(target.resolutionScale.x) &&
              positive(target.resolutionScale.y),
          "Invalid saved render target geometry");
}

// Used when reading, before a RenderTarget is built from the values. Types other than color and
// depth must be refused here, because targetFormat would treat them as color.
void checkIdentity(uint32_t address, Framebuffer::Type type) {
    check(address <= LastRAMAddress && (type == Framebuffer::Type::Color || type == Framebuffer::Type::Depth),
          "Invalid saved render target identity");
}

// The format is not saved. Writer and reader derive it from the type and the HDR setting, which is
// why both of these come earlier in the stream than the image.
vondo::RenderFormat targetFormat(Framebuffer::Type type, bool usesHDR) {
    return type == Framebuffer::Type::Depth ? RenderTarget::depthBufferFormat()
                                            : RenderTarget::colorBufferFormat(usesHDR);
}

// The address range is checked as soon as its fields are known, because the later check of
// trackedBytes subtracts addressStart from RAMBytes and would wrap for a start beyond RDRAM.
template <typename Stream>
void framebufferFields(Stream& stream, Field<Stream, Framebuffer>& fb) {
    stream.scalar(fb.addressStart);
    stream.scalar(fb.addressEnd);
    stream.scalar(fb.siz);
    stream.scalar(fb.width);
    stream.scalar(fb.height);
    stream.scalar(fb.maxHeight);
    stream.scalar(fb.rowsLoaded);
    // The record spans whole rows of its width: as many as its tallest use
    // since its width last changed.
    bool extent = fb.addressStart <= LastRAMAddress && fb.addressEnd >= fb.addressStart && fb.addressEnd <= RAMBytes &&
                  fb.siz <= 3 && fb.width >= 1 && fb.width <= MaxDimension && fb.height <= MaxDimension &&
                  fb.maxHeight <= MaxDimension && fb.rowsLoaded <= MaxDimension;
    // Entered only when the single fields are in range, so the subtraction below cannot wrap and
    // the size functions get bounded arguments.
    if (extent) {
        const uint64_t rowBytes = NativeTarget::getNativeSize(fb.width, 1, fb.siz);
        const uint64_t span = fb.addressEnd - fb.addressStart;
        // Dividing and then multiplying back shows whether the span is a whole number of rows.
        // With rows of 640 bytes, a span of 153,600 gives 240 rows and passes; 153,700 also gives
        // 240 but does not multiply back to itself. A row size of zero yields zero rows instead of
        // a division by zero.
        const uint64_t rows = rowBytes == 0 ? 0 : span / rowBytes;
        extent = rows <= MaxDimension && NativeTarget::getNativeSize(fb.width, uint32_t(rows), fb.siz) == span &&
                 fb.height <= rows;
    }
    check(extent, "Invalid saved framebuffer RAM extent");

    stream.scalar(fb.lastWriteRect.ulx);
    stream.scalar(fb.lastWriteRect.uly);
    stream.scalar(fb.lastWriteRect.lrx);
    stream.scalar(fb.lastWriteRect.lry);
    stream.scalar(fb.lastWriteFmt);
    stream.scalar(fb.lastWriteType);
    stream.scalar(fb.ramHash);
    stream.scalar(fb.modifiedBytes);
    stream.scalar(fb.trackedBytes);
    stream.scalar(fb.lastWriteTimestamp);
    // The enum is compared as unsigned, so a negative value in the stream counts as large and
    // fails. The tracked bytes are counted from addressStart and must end within RDRAM.
    check(fb.lastWriteFmt <= Framebuffer::DepthFormat && uint32_t(fb.lastWriteType) <= 2 &&
              fb.trackedBytes <= RAMBytes - fb.addressStart,
          "Invalid saved framebuffer metadata");

    // No length is written, so the number of entries is part of the format.
    for (auto& count : fb.ditherPatterns) {
        stream.scalar(count);
    }
    stream.scalar(fb.widthChanged);
    stream.scalar(fb.sizChanged);
    stream.scalar(fb.overlapChanged);
    stream.scalar(fb.viMatched);
    stream.scalar(fb.usedAsDepth);
}

// Moves the counts of buffers in use, not the lengths of the vectors, which may be longer on the
// live side. The read index may equal the write count, one past the last buffer.
template <typename Stream>
void bufferHistory(Stream& stream, Field<Stream, NativeTarget>& native) {
    stream.scalar(native.readBufferCount);
    stream.scalar(native.writeBufferCount);
    stream.scalar(native.writeBufferReadIndex);
    check(native.readBufferCount <= MaxNativeBuffers && native.writeBufferCount <= MaxNativeBuffers &&
              native.writeBufferReadIndex <= native.writeBufferCount,
          "Invalid saved native buffer history");
}

// A native image's byte interval: the framebuffer byte its first buffer byte
// holds, and the bytes known to hold data.
void checkInitializedInterval(const NativeTarget::ReadBuffer& buffer) {
    // The valid range is in framebuffer offsets while capacity is the size of the buffer, hence
    // the subtraction. With a baseOffset of 1000 and a capacity of 500, validEnd may reach 1500.
    // The first two comparisons guarantee that the subtraction does not wrap.
    check(buffer.baseOffset <= buffer.validStart && buffer.validStart <= buffer.validEnd &&
              buffer.validEnd - buffer.baseOffset <= buffer.capacity,
          "Invalid native framebuffer initialized byte interval");
}

// Unlike the read buffers, these offsets count from the start of the buffer itself. An empty range
// is allowed, and a buffer without capacity must have both offsets at zero.
void checkReadbackInterval(const NativeTarget::WriteBuffer& buffer) {
    check(buffer.start <= buffer.end && buffer.end <= buffer.capacity, "Invalid native framebuffer readback interval");
}

// Leaves the ID and the texture to the callers: the ID goes before these fields, and the texture
// after them because its size is among them. The used width and height may be smaller than the
// texture but not larger.
template <typename Stream>
void tileCopyFields(Stream& stream, Field<Stream, FramebufferManager::TileCopy>& copy) {
    stream.scalar(copy.textureWidth);
    stream.scalar(copy.textureHeight);
    stream.scalar(copy.address);
    stream.scalar(copy.left);
    stream.scalar(copy.top);
    stream.scalar(copy.width);
    stream.scalar(copy.height);
    stream.scalar(copy.usedTimestamp);
    stream.scalar(copy.scaleTexcoordX);
    stream.scalar(copy.scaleTexcoordY);
    stream.scalar(copy.ditherPattern);
    stream.scalar(copy.sampleScale);
    stream.scalar(copy.colorTargetResized);
    stream.scalar(copy.depthTargetResized);
    stream.scalar(copy.textureCreated);
    stream.scalar(copy.sourceMissing);
    stream.scalar(copy.texcoordOffset.x);
    stream.scalar(copy.texcoordOffset.y);
    stream.scalar(copy.texcoordMask.x);
    stream.scalar(copy.texcoordMask.y);
    stream.scalar(copy.ditherOffset.x);
    stream.scalar(copy.ditherOffset.y);
    check(copy.textureWidth <= MaxDimension && copy.textureHeight <= MaxDimension && copy.width <= copy.textureWidth &&
              copy.height <= copy.textureHeight && StateIO::finite(copy.sampleScale) && copy.sampleScale > 0.0f,
          "Invalid saved GPU tile geometry");
}

// Checks the tile only. The TMEM range and the reference to a tile copy are checked by the
// callers, which have the table of copies at hand.
template <typename Stream>
void regionFields(Stream& stream, Field<Stream, FramebufferManager::RegionTMEM>& region) {
    stream.scalar(region.tmemStart);
    stream.scalar(region.tmemEnd);
    stream.scalar(region.tileCopyId);
    stream.scalar(region.pendingSync);
    auto& tile = region.tile;
    stream.scalar(tile.address);
    stream.scalar(tile.siz);
    stream.scalar(tile.fmt);
    stream.scalar(tile.left);
    stream.scalar(tile.top);
    stream.scalar(tile.right);
    stream.scalar(tile.bottom);
    stream.scalar(tile.lineWidth);
    stream.scalar(tile.ditherPattern);
    // Left and top need no limit of their own, since right and bottom are limited and must not be
    // smaller.
    check(tile.address <= LastRAMAddress && tile.siz <= 3 && tile.fmt <= Framebuffer::DepthFormat &&
              tile.right <= MaxDimension && tile.bottom <= MaxDimension && tile.left <= tile.right &&
              tile.top <= tile.bottom && tile.lineWidth <= MaxDimension && tile.ditherPattern <= 3,
          "Invalid saved framebuffer tile");
}

// The key alone; the ID of the tile copy it leads to is moved by the callers right after it. Both
// sizes and the palette mode must be in 0 to 3.
template <typename Stream>
void reinterpretKey(Stream& stream, Field<Stream, ReinterpretTileKey>& key) {
    stream.scalar(key.sourceId);
    stream.scalar(key.paletteHash);
    stream.scalar(key.srcSiz);
    stream.scalar(key.srcFmt);
    stream.scalar(key.dstSiz);
    stream.scalar(key.dstFmt);
    stream.scalar(key.scaleTexcoordX);
    stream.scalar(key.scaleTexcoordY);
    stream.scalar(key.paletteMode);
    stream.scalar(key.texcoordOffset.x);
    stream.scalar(key.texcoordOffset.y);
    stream.scalar(key.texcoordMask.x);
    stream.scalar(key.texcoordMask.y);
    check(key.srcSiz <= 3 && key.dstSiz <= 3 && key.srcFmt <= Framebuffer::DepthFormat &&
              key.dstFmt <= Framebuffer::DepthFormat && key.paletteMode <= 3,
          "Invalid saved tile reinterpretation key");
}

// Comes first in a pair's record because the render targets and tile copies after it need the
// sampling and HDR setting for their formats and sizes.
template <typename Stream>
void multisamplingFields(Stream& stream, Field<Stream, vondo::RenderMultisampling>& multisampling,
                         Field<Stream, bool>& usesHDR) {
    stream.scalar(multisampling.sampleCount);
    const uint32_t samples = multisampling.sampleCount;
    // Must come before the loop, since the count read from the stream decides how many sample
    // locations are accessed. Only that many are stored: a count of 4 is followed by 4 pairs of
    // coordinates.
    check(samples == 1 || samples == 2 || samples == 4 || samples == 8, "Invalid saved GPU sample count");
    stream.scalar(multisampling.sampleLocationsEnabled);
    for (uint32_t i = 0; i < samples; i++) {
        auto& location = multisampling.sampleLocations[i];
        stream.scalar(location.x);
        stream.scalar(location.y);
        check(location.x >= -8 && location.x <= 7 && location.y >= -8 && location.y <= 7,
              "Invalid saved sample location");
    }
    stream.scalar(usesHDR);
}

// The map's keys in ascending order, so that equal managers write equal
// bytes whatever their maps' histories.
template <typename Map>
std::vector<typename Map::key_type> sortedKeys(const Map& map) {
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Each ID in a framebuffer's tile cache must name an existing tile copy. The framebuffers come
// before the tile copies in the stream, so the reader can only ask this once both are complete.
void checkCacheReferences(const FramebufferManager& framebuffers) {
    for (const auto& [address, fb] : framebuffers.framebuffers) {
        for (const auto& [key, id] : fb.tileCopyCache) {
            check(framebuffers.tileCopies.count(id) != 0, "Saved framebuffer cache references missing GPU tile");
        }
    }
}

} // namespace

void managers(Writer& stream, State& state, const RenderTargetManager& targets,
              const FramebufferManager& framebuffers) {
    multisamplingFields<Writer>(stream, targets.multisampling, targets.usesHDR);
    // Overrides are not part of the record, so saving while some are active is refused instead of
    // dropping them silently.
    check(targets.overrides.empty(), "Cannot save temporary render target overrides");
    stream.scalar(framebuffers.usedTimestamp);
    stream.scalar(framebuffers.writeTimestamp);
    // Checked before any GPU image is read back.
    checkCacheReferences(framebuffers);

    stream.count(targets.targets.size(), MaxRenderTargets);
    for (uint64_t key : sortedKeys(targets.targets)) {
        const RenderTarget& target = *targets.targets.at(key);
        // Key, address and type go ahead of the other fields because the reader needs them to test
        // for duplicates and to construct the target.
        stream.scalar(key);
        stream.scalar(target.addressForName);
        stream.scalar(target.type);
        renderTargetFields<Writer>(stream, target);
        // Only the main texture is stored. Its view and the resolve texture are made anew when
        // reading.
        textureImage(stream, state, target.texture.get(), target.width, target.height,
                     targetFormat(target.type, targets.usesHDR), targets.multisampling);
    }

    stream.count(framebuffers.framebuffers.size(), MaxFramebuffers);
    for (uint32_t key : sortedKeys(framebuffers.framebuffers)) {
        const Framebuffer& fb = framebuffers.framebuffers.at(key);
        stream.scalar(key);
        framebufferFields<Writer>(stream, fb);
        const NativeTarget& native = fb.nativeTarget;
        bufferHistory<Writer>(stream, native);
        // The counts bound the loops below, so they must not go beyond the buffers that the
        // vectors really hold.
        check(native.readBufferCount <= native.readBuffers.size() &&
                  native.writeBufferCount <= native.writeBuffers.size(),
              "Native buffer history exceeds owned resources");
        for (uint32_t i = 0; i < native.readBufferCount; i++) {
            const NativeTarget::ReadBuffer& buffer = native.readBuffers[i];
            checkInitializedInterval(buffer);
            // Read buffers are copied through a staging buffer; the write buffers further down are
            // readback buffers already and are mapped directly.
            bufferImage(stream, state, buffer.buffer.get(), buffer.capacity, false);
            stream.scalar(buffer.baseOffset);
            stream.scalar(buffer.validStart);
            stream.scalar(buffer.validEnd);
        }
        for (uint32_t i = 0; i < native.writeBufferCount; i++) {
            const NativeTarget::WriteBuffer& buffer = native.writeBuffers[i];
            checkReadbackInterval(buffer);
            bufferImage(stream, state, buffer.readbackBuffer.get(), buffer.capacity, true);
            stream.scalar(buffer.start);
            stream.scalar(buffer.end);
        }
        stream.scalar(fb.tileCacheUsedTimestamp);
        stream.scalar(fb.tileCacheWriteTimestamp);
        stream.count(fb.tileCopyCache.size(), MaxCacheEntries);
        for (uint64_t cacheKey : sortedKeys(fb.tileCopyCache)) {
            stream.scalar(cacheKey);
            stream.scalar(fb.tileCopyCache.at(cacheKey));
        }
    }

    stream.count(framebuffers.tileCopies.size(), MaxTileCopies);
    for (uint64_t key : sortedKeys(framebuffers.tileCopies)) {
        const FramebufferManager::TileCopy& copy = framebuffers.tileCopies.at(key);
        stream.scalar(key);
        // The ID repeats the map key. The reader compares the two and refuses a record in which
        // they differ.
        stream.scalar(copy.id);
        tileCopyFields<Writer>(stream, copy);
        // Tile copies use the color format and default multisampling, whatever the sampling of the
        // render targets.
        textureImage(stream, state, copy.texture.get(), copy.textureWidth, copy.textureHeight,
                     RenderTarget::colorBufferFormat(targets.usesHDR), vondo::RenderMultisampling());
    }

    stream.count(framebuffers.regionsTMEM.size(), MaxRegions);
    // Regions keep the order of their container, which the reader reproduces; unlike the maps they
    // are not sorted.
    for (const FramebufferManager::RegionTMEM& region : framebuffers.regionsTMEM) {
        regionFields<Writer>(stream, region);
        // A tileCopyId of zero means that the region refers to no tile copy. The reader refuses
        // zero as the key of a copy, so the two cases stay distinct.
        check(region.tmemEnd >= region.tmemStart && region.tmemEnd <= TMEMWords &&
                  (region.tileCopyId == 0 || framebuffers.tileCopies.count(region.tileCopyId) != 0),
              "Invalid saved TMEM framebuffer reference");
    }

    // Reinterpretations in the order of their keys' hashes.
    std::vector<std::pair<uint64_t, const ReinterpretTileKey*>> reinterpretations;
    for (const auto& entry : framebuffers.reinterpretTileIds) {
        // The pointers refer to keys inside the map and stay valid because the map is not changed
        // while they are in use.
        reinterpretations.emplace_back(entry.first.hash(), &entry.first);
    }
    std::sort(reinterpretations.begin(), reinterpretations.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    stream.count(reinterpretations.size(), MaxReinterpretations);
    for (const auto& [hash, key] : reinterpretations) {
        reinterpretKey<Writer>(stream, *key);
        stream.scalar(framebuffers.reinterpretTileIds.at(*key));
    }
}

// Fills the pair in place, so a failure midway leaves it partly filled and fit only to be
// discarded. Each section tests its keys for duplicates, because inserting over an existing entry
// would merge or lose records.
void managers(Reader& stream, State& state, RenderTargetManager& targets, FramebufferManager& framebuffers) {
    multisamplingFields<Reader>(stream, targets.multisampling, targets.usesHDR);
    stream.scalar(framebuffers.usedTimestamp);
    stream.scalar(framebuffers.writeTimestamp);

    uint64_t count = 0;
    stream.count(count, MaxRenderTargets);
    for (uint64_t i = 0; i < count; i++) {
        uint64_t key = 0;
        uint32_t address = 0;
        Framebuffer::Type type = Framebuffer::Type::None;
        stream.scalar(key);
        check(targets.targets.count(key) == 0, "Duplicate saved render target");
        stream.scalar(address);
        stream.scalar(type);
        checkIdentity(address, type);
        auto target = std::make_unique<RenderTarget>(address, type, targets.multisampling, targets.usesHDR);
        renderTargetFields<Reader>(stream, *target);
        // Set before the image is read, because the size charged and the texture created depend on
        // it.
        target->format = targetFormat(type, targets.usesHDR);
        target->texture = textureImage(stream, state, target->width, target->height, target->format,
                                       targets.multisampling, vondo::RenderTextureFlag::NONE);
        // A target saved without a texture gets no view and no resolve texture either.
        if (target->texture != nullptr) {
            vondo::RenderTextureViewDesc viewDesc;
            viewDesc.format = target->format;
            viewDesc.dimension = vondo::RenderTextureViewDimension::TEXTURE_2D;
            target->textureView = target->texture->createTextureView(viewDesc);
            check(target->textureView != nullptr, "Cannot create restored target view");
            if (type == Framebuffer::Type::Color && targets.multisampling.sampleCount > 1) {
                // The resolve texture is single-sampled, so it is charged for one sample. Its
                // contents are not in the stream; marking the target for resolve lets them be
                // produced from the restored samples.
                addGPUBytes(stream.gpuBytes, textureBytes(target->width, target->height, target->format, 1));
                const vondo::RenderTextureDesc resolveDesc = vondo::RenderTextureDesc::Texture2D(
                    target->width, target->height, 1, target->format, vondo::RenderTextureFlag::RENDER_TARGET);
                target->resolvedTexture = worker(state)->device->createTexture(resolveDesc);
                check(target->resolvedTexture != nullptr, "Cannot allocate restored resolve target");
                target->resolvedTextureView = target->resolvedTexture->createTextureView(viewDesc);
                check(target->resolvedTextureView != nullptr, "Cannot create restored resolve view");
                target->markForResolve();
            }
        }
        targets.targets.emplace(key, std::move(target));
    }

    stream.count(count, MaxFramebuffers);
    for (uint64_t i = 0; i < count; i++) {
        uint32_t key = 0;
        stream.scalar(key);
        check(framebuffers.framebuffers.count(key) == 0, "Duplicate saved framebuffer");
        // Creates the entry in the map and reads into it directly. The key is compared with
        // addressStart after the fields are in.
        Framebuffer& fb = framebuffers.framebuffers[key];
        framebufferFields<Reader>(stream, fb);
        NativeTarget& native = fb.nativeTarget;
        bufferHistory<Reader>(stream, native);
        // The counts have passed bufferHistory by now, so these sizes are bounded. The vectors end
        // up with exactly the buffers that were in use.
        native.readBuffers.resize(native.readBufferCount);
        native.writeBuffers.resize(native.writeBufferCount);
        for (NativeTarget::ReadBuffer& buffer : native.readBuffers) {
            uint32_t size = 0;
            const std::vector<uint8_t> bytes = bufferImage(stream, size);
            if (size != 0) {
                native.createReadBuffer(worker(state), buffer, size);
                uploadBuffer(state, buffer.buffer.get(), bytes);
            }
            // Assigned for empty buffers as well, whose GPU buffer stays null. The interval check
            // below compares against this value.
            buffer.capacity = size;
            stream.scalar(buffer.baseOffset);
            stream.scalar(buffer.validStart);
            stream.scalar(buffer.validEnd);
            checkInitializedInterval(buffer);
        }
        for (NativeTarget::WriteBuffer& buffer : native.writeBuffers) {
            uint32_t size = 0;
            const std::vector<uint8_t> bytes = bufferImage(stream, size);
            if (size != 0) {
                buffer.readbackBuffer =
                    worker(state)->device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(size));
                // The saved bytes go into the readback buffer by a GPU copy, as they would for a
                // read buffer.
                uploadBuffer(state, buffer.readbackBuffer.get(), bytes);
            }
            buffer.capacity = size;
            stream.scalar(buffer.start);
            stream.scalar(buffer.end);
            checkReadbackInterval(buffer);
        }
        stream.scalar(fb.tileCacheUsedTimestamp);
        stream.scalar(fb.tileCacheWriteTimestamp);
        uint64_t entries = 0;
        stream.count(entries, MaxCacheEntries);
        for (uint64_t e = 0; e < entries; e++) {
            uint64_t cacheKey = 0;
            uint64_t id = 0;
            stream.scalar(cacheKey);
            stream.scalar(id);
            // The emplace returns false for a key already present, which catches duplicates.
            // Whether the ID names a tile copy is left to the final check, since no copies have
            // been read yet.
            check(fb.tileCopyCache.emplace(cacheKey, id).second, "Duplicate saved framebuffer tile cache entry");
        }
        check(fb.addressStart == key, "Saved framebuffer key mismatch");
    }

    stream.count(count, MaxTileCopies);
    for (uint64_t i = 0; i < count; i++) {
        uint64_t key = 0;
        stream.scalar(key);
        // Zero is kept free because a region uses it to say that it has no tile copy.
        check(key != 0 && framebuffers.tileCopies.count(key) == 0, "Duplicate or zero saved GPU tile ID");
        FramebufferManager::TileCopy& copy = framebuffers.tileCopies[key];
        stream.scalar(copy.id);
        tileCopyFields<Reader>(stream, copy);
        check(copy.id == key, "Saved GPU tile ID mismatch");
        copy.texture = textureImage(stream, state, copy.textureWidth, copy.textureHeight,
                                    RenderTarget::colorBufferFormat(targets.usesHDR), vondo::RenderMultisampling(),
                                    FramebufferManager::TileCopyTextureFlags);
    }

    stream.count(count, MaxRegions);
    // The count has been limited above. The regions can then be filled in stream order, and the
    // tile copies they refer to are already complete.
    framebuffers.regionsTMEM.resize(count);
    for (FramebufferManager::RegionTMEM& region : framebuffers.regionsTMEM) {
        regionFields<Reader>(stream, region);
        check(region.tmemEnd >= region.tmemStart && region.tmemEnd <= TMEMWords &&
                  (region.tileCopyId == 0 || framebuffers.tileCopies.count(region.tileCopyId) != 0),
              "Invalid saved TMEM framebuffer reference");
    }

    stream.count(count, MaxReinterpretations);
    for (uint64_t i = 0; i < count; i++) {
        ReinterpretTileKey key;
        uint64_t id = 0;
        reinterpretKey<Reader>(stream, key);
        stream.scalar(id);
        // The ID is tested first, so a key that leads to a missing copy is not inserted. The
        // second condition refuses a repeated key.
        check(framebuffers.tileCopies.count(id) != 0 && framebuffers.reinterpretTileIds.emplace(key, id).second,
              "Invalid saved tile reinterpretation reference");
    }
    checkCacheReferences(framebuffers);
}

// Exchanges the contents but not the sampling and HDR setting, so the caller must make sure
// beforehand that these agree. The former objects live until the prepared pair is destroyed.
void swapManagers(RenderTargetManager& liveTargets, FramebufferManager& liveFramebuffers,
                  RenderTargetManager& preparedTargets, FramebufferManager& preparedFramebuffers) {
    std::swap(liveTargets.targets, preparedTargets.targets);
    std::swap(liveFramebuffers.framebuffers, preparedFramebuffers.framebuffers);
    std::swap(liveFramebuffers.tileCopies, preparedFramebuffers.tileCopies);
    std::swap(liveFramebuffers.regionsTMEM, preparedFramebuffers.regionsTMEM);
    std::swap(liveFramebuffers.reinterpretTileIds, preparedFramebuffers.reinterpretTileIds);
    std::swap(liveFramebuffers.usedTimestamp, preparedFramebuffers.usedTimestamp);
    std::swap(liveFramebuffers.writeTimestamp, preparedFramebuffers.writeTimestamp);
    // Operations and the change pool are not exchanged. They belong to the framebuffers just
    // swapped out, so the live manager starts without them.
    liveFramebuffers.resetOperations();
    liveFramebuffers.changePool.reset();
}

} // namespace XELU
