// Image uploads: raw RGBA8 rows, DDS files and PNG files become GPU textures
// through a staging buffer laid out for buffer-to-texture copies.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include <stb_image.h>

#include "xelu/textures/dds_header.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// Largest side of an uploaded image.
constexpr uint32_t MaxDimension = 16384;
// Row pitches and level offsets that buffer-to-texture copies accept.
constexpr uint64_t RowPitchAlignment = 256;
// These equal the Direct3D 12 placement rules for buffer copies. Every staging layout in this file
// is built on them, so the offsets and row lengths handed to PlacedFootprint below depend on both
// values.
constexpr uint64_t LevelOffsetAlignment = 512;
// Largest encoded image taken.
constexpr uint64_t MaxEncodedBytes = 0x7FFFFFFF;

// Rounds up by integer division rather than by bit masks, so the alignment need not be a power of
// two; setDDS relies on that. For example 520 aligned to 256 gives (520 + 255) / 256 = 3, hence
// 768. A value that is already a multiple stays as it is, and an alignment of 0 is not allowed.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return ((value + alignment - 1) / alignment) * alignment; }

// Takes the buffer from the pool when there is one, otherwise straight from the device. The mutex
// is dereferenced without a test, so both callers refuse a pool that comes without a mutex before
// they get here. A null result is passed on, and the callers check for it.
std::unique_ptr<vondo::RenderBuffer> createStagingBuffer(vondo::RenderDevice* device, uint64_t size,
                                                         vondo::RenderPool* pool, std::mutex* poolMutex) {
    const vondo::RenderBufferDesc desc = vondo::RenderBufferDesc::UploadBuffer(size);
    if (pool != nullptr) {
        // The lock covers just the pool's allocation and is released on return; mapping and
        // filling the buffer happen outside it.
        std::lock_guard lock(*poolMutex);
        return pool->createBuffer(desc);
    }

    return device->createBuffer(desc);
}

} // namespace

// Creates a texture with a single level, fills a staging buffer with rows widened to the copy
// pitch, then records a barrier and one copy. Problems are thrown, unlike in setDDS, which returns
// false. Everything that can fail by a null result comes before the first write to texture or
// uploadBuffer, so those throws leave both as they were.
void TextureCache::setRGBA32(Texture* texture, vondo::RenderDevice* device, vondo::RenderCommandList* commandList,
                             const uint8_t* bytes, uint64_t byteCount, uint32_t width, uint32_t height,
                             uint32_t rowPitch, std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                             vondo::RenderPool* pool, std::mutex* poolMutex) {
    // The tests are chained through valid so that a failed one stops the later ones from being
    // evaluated: a null device is never asked for its capabilities, and a height of 0 never
    // reaches the height - 1 below, which would wrap around.
    bool valid = (texture != nullptr) && (device != nullptr) && (commandList != nullptr) && (bytes != nullptr);
    valid = valid && (width >= 1) && (width <= MaxDimension) && (height >= 1) && (height <= MaxDimension);
    valid = valid && (width <= device->getCapabilities().maxTextureSize) &&
            (height <= device->getCapabilities().maxTextureSize);
    const uint64_t rowBytes = uint64_t(width) * 4;
    // The last row needs only its texels, not a full stride. A 100x50 image with a rowPitch of 512
    // needs 49 * 512 + 400 = 25488 bytes, not 25600. The 64-bit arithmetic keeps the product from
    // overflowing.
    valid = valid && (rowPitch >= rowBytes) && (byteCount >= uint64_t(height - 1) * rowPitch + rowBytes);
    valid = valid && ((pool == nullptr) || (poolMutex != nullptr));
    if (!valid) {
        throw std::invalid_argument(
            "RGBA texture upload has invalid dimensions, source extent, stride, or pool ownership");
    }

    std::unique_ptr<vondo::RenderTexture> newTexture = device->createTexture(
        vondo::RenderTextureDesc::Texture2D(width, height, 1, vondo::RenderFormat::R8G8B8A8_UNORM));
    if (newTexture == nullptr) {
        throw std::runtime_error("Unable to allocate RGBA texture");
    }

    // A width of 100 gives 400 bytes per row and a pitch of 512; with 50 rows the staging buffer
    // takes 25600 bytes.
    const uint64_t pitch = alignUp(rowBytes, RowPitchAlignment);
    const uint64_t stagingSize = pitch * height;
    std::unique_ptr<vondo::RenderBuffer> staging = createStagingBuffer(device, stagingSize, pool, poolMutex);
    if (staging == nullptr) {
        throw std::runtime_error("Unable to allocate RGBA texture upload buffer");
    }

    uint8_t* mapped = static_cast<uint8_t*>(staging->map());
    if (mapped == nullptr) {
        throw std::runtime_error("Unable to map RGBA texture upload buffer");
    }

    // Source and staging rows have separate strides, so each row is copied by itself. The padding
    // behind a staging row is not written; it lies outside the width that the copy below takes.
    for (uint32_t row = 0; row < height; row++) {
        std::memcpy(mapped + uint64_t(row) * pitch, bytes + uint64_t(row) * rowPitch, rowBytes);
    }
    staging->unmap();

    texture->height = height;
    texture->format = vondo::RenderFormat::R8G8B8A8_UNORM;
    texture->width = width;
    texture->mipmaps = 1;
    // Counts the padded staging bytes, not what the device really reserves for the texture.
    texture->memorySize = stagingSize;
    texture->texture = std::move(newTexture);
    // The copy recorded below reads from this buffer, so the caller has to keep it until the
    // command list has been executed. A buffer that uploadBuffer held before is released here.
    uploadBuffer = std::move(staging);

    // The texture must be in the copy destination layout before the copy is recorded. No later
    // barrier is recorded here, so the texture is still in that layout when the function returns.
    const vondo::RenderTextureBarrier barrier = {texture->texture.get(), vondo::RenderTextureLayout::COPY_DEST};
    commandList->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    // The footprint takes its row length in texels, not bytes: a pitch of 512 is 128 texels of 4
    // bytes. The division is exact because the pitch is a multiple of 256.
    commandList->copyTextureRegion(
        vondo::RenderTextureCopyLocation::Subresource(texture->texture.get(), 0, 0),
        vondo::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), vondo::RenderFormat::R8G8B8A8_UNORM,
                                                          width, height, 1, uint32_t(pitch / 4), 0));
}

// Works in three stages: check the header and lay out all levels by arithmetic alone, then create
// the texture and staging buffer, then fill in the outputs and record the copies. Each return of
// false comes before texture or uploadBuffer is touched and before a command is recorded, so a
// refused file leaves no trace.
bool TextureCache::setDDS(Texture* texture, vondo::RenderDevice* device, vondo::RenderCommandList* commandList,
                          const uint8_t* bytes, uint64_t byteCount, std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                          vondo::RenderPool* pool, std::mutex* poolMutex) {
    if ((texture == nullptr) || (device == nullptr) || (commandList == nullptr)) {
        return false;
    }

    DDSHeader header;
    if (!DDSHeader::read(bytes, byteCount, header) || (header.width == 0) || (header.height == 0)) {
        return false;
    }

    // The DX10 extension: one slice, a one- or two-dimensional texture, no cube.
    // Besides the cube-map flag (4), bit 2 of the misc flags is refused too.
    if (header.headerSize == DDSHeader::DX10Size) {
        // The extension starts at byte 128, behind the 4-byte magic and the 124-byte header, and
        // its misc flags are the third 32-bit field: 128 + 8 = 136. memcpy avoids a misaligned
        // read.
        uint32_t misc;
        std::memcpy(&misc, bytes + 136, sizeof(misc));
        if ((header.arraySize != 1) || ((misc & 0x2) != 0) || header.cubeMap ||
            ((header.dimension != DDSHeader::Dimension::Texture1D) &&
             (header.dimension != DDSHeader::Dimension::Texture2D))) {
            return false;
        }
    }

    const DXGIFormatInfo info = dxgiFormatInfo(header.dxgiFormat);
    const bool oneDimensional = (header.dimension == DDSHeader::Dimension::Texture1D);
    // These tests apply to both kinds of header, with or without the extension. A one-dimensional
    // texture has to state a height of 1, since the layout below multiplies by the rows of each
    // level.
    if (header.cubeMap || (header.arraySize != 1) || (header.dimension == DDSHeader::Dimension::Texture3D) ||
        (header.dimension == DDSHeader::Dimension::Unknown) || (oneDimensional && (header.height != 1))) {
        return false;
    }

    // A count of 0 is refused rather than read as 1. The upper bound also keeps the loops below
    // inside the levels array.
    const uint32_t chain = mipChainLength(header.width, header.height);
    if ((header.mipCount < 1) || (header.mipCount > chain)) {
        return false;
    }

    // Sides are judged before anything else is worked out from them.
    const uint64_t maxSide = std::min<uint64_t>(MaxDimension, device->getCapabilities().maxTextureSize);
    if ((header.width > maxSide) || (header.height > maxSide)) {
        return false;
    }

    // Refused formats have no layout.
    if ((info.format == vondo::RenderFormat::UNKNOWN) || (info.bitsPerBlock == 0) || ((info.bitsPerBlock % 8) != 0) ||
        (info.blockWidth == 0) || (info.blockHeight == 0)) {
        return false;
    }

    // Where one mip level lies in the file and in the staging buffer. source counts from the end
    // of the header, where levels are packed without gaps; destination counts from the start of
    // the staging buffer, where rows and levels are padded. rows counts rows of blocks, while
    // width and height are in texels.
    struct Level {
        uint64_t rows;
        uint64_t rowBytes;
        uint64_t pitch;
        uint64_t source;
        uint64_t destination;
        uint32_t width;
        uint32_t height;
    };
    // Sides of 32 bits can't give a chain of more than 32 levels.
    Level levels[32];
    const uint64_t blockBytes = info.bitsPerBlock / 8;
    // The pitch has to be a multiple of 256 and also hold a whole number of blocks, or the row
    // length in texels further down would be rounded. With 12-byte texels the common multiple is
    // 768; with block sizes that divide 256 it stays 256.
    const uint64_t pitchAlignment = std::lcm(RowPitchAlignment, blockBytes);
    const uint64_t dataSize = byteCount - header.headerSize;
    uint64_t sourceOffset = 0;
    uint64_t end = 0;
    for (uint32_t i = 0; i < header.mipCount; i++) {
        Level& level = levels[i];
        // In a texture that isn't square the shorter side shifts down to 0 before the chain ends,
        // so it is held at 1.
        level.width = std::max(header.width >> i, 1u);
        level.height = std::max(header.height >> i, 1u);
        level.rows = divideUp(level.height, info.blockHeight);
        // Adding 7 rounds bits up to bytes in the division below. The limit of 2^35 - 1 bits means
        // that a row can't exceed 2^32 - 1 bytes.
        const uint64_t rowBits = divideUp(level.width, info.blockWidth) * info.bitsPerBlock + 7;
        if (rowBits > (uint64_t(1) << 35) - 1) {
            return false;
        }
        level.rowBytes = rowBits / 8;
        level.pitch = alignUp(level.rowBytes, pitchAlignment);
        if (level.pitch > 0xFFFFFFFFull) {
            return false;
        }
        // For a 256x256 texture with 4x4 blocks of 8 bytes, levels 0 and 1 fill 32768 + 8192 =
        // 40960 bytes in both layouts. Level 2 has 16 rows of 128 bytes, each padded to 256, so
        // level 3 is read from 43008 but placed at 45056, which is already a multiple of 512.
        level.destination = alignUp(end, LevelOffsetAlignment);
        level.source = sourceOffset;
        const uint64_t sourceEnd = sourceOffset + level.rowBytes * level.rows;
        const uint64_t destinationEnd = level.destination + level.pitch * level.rows;
        // A file shorter than its levels is refused, while extra bytes behind the last level are
        // ignored. Both running offsets are also kept within 32 bits.
        if ((dataSize < sourceEnd) || (sourceEnd > 0xFFFFFFFFull) || (destinationEnd > 0xFFFFFFFFull)) {
            return false;
        }
        sourceOffset = sourceEnd;
        end = destinationEnd;
    }

    if ((pool != nullptr) && (poolMutex == nullptr)) {
        return false;
    }

    // Without this capability the top level must consist of whole blocks. Just the top level is
    // tested, as smaller levels of a valid texture may well end in a partial block.
    if (!device->getCapabilities().unalignedBlockCompression &&
        (((header.width % info.blockWidth) != 0) || ((header.height % info.blockHeight) != 0))) {
        return false;
    }

    vondo::RenderTextureDesc desc =
        vondo::RenderTextureDesc::Texture2D(header.width, header.height, header.mipCount, info.format);
    // The description is built as two-dimensional with the height of 1 checked above, then only
    // its dimension is switched.
    if (oneDimensional) {
        desc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
    }
    std::unique_ptr<vondo::RenderTexture> newTexture = device->createTexture(desc);
    if (newTexture == nullptr) {
        return false;
    }

    std::unique_ptr<vondo::RenderBuffer> staging = createStagingBuffer(device, end, pool, poolMutex);
    if (staging == nullptr) {
        return false;
    }
    uint8_t* mapped = static_cast<uint8_t*>(staging->map());
    if (mapped == nullptr) {
        return false;
    }

    // Clears the padding between rows and between levels, which the copies below don't write.
    std::memset(mapped, 0, end);
    const uint8_t* data = bytes + header.headerSize;
    for (uint32_t i = 0; i < header.mipCount; i++) {
        const Level& level = levels[i];
        // When rows need no padding the staging layout matches the file, and the whole level goes
        // in one copy.
        if (level.pitch == level.rowBytes) {
            std::memcpy(mapped + level.destination, data + level.source, level.pitch * level.rows);
            continue;
        }
        for (uint64_t row = 0; row < level.rows; row++) {
            std::memcpy(mapped + level.destination + row * level.pitch, data + level.source + row * level.rowBytes,
                        level.rowBytes);
        }
    }
    staging->unmap();

    // Nothing can return false from here on, so the outputs are filled in together.
    texture->texture = std::move(newTexture);
    texture->width = header.width;
    texture->height = header.height;
    texture->mipmaps = header.mipCount;
    texture->format = info.format;
    texture->memorySize = end;
    uploadBuffer = std::move(staging);

    const vondo::RenderTextureBarrier barrier = {texture->texture.get(), vondo::RenderTextureLayout::COPY_DEST};
    commandList->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    for (uint32_t i = 0; i < header.mipCount; i++) {
        const Level& level = levels[i];
        // Turns the pitch back into texels: 260 texels of 4x4 blocks with 8 bytes are 65 blocks or
        // 520 bytes, padded to 768, which gives 96 blocks and a row length of 384.
        const uint32_t rowLength = uint32_t((level.pitch / blockBytes) * info.blockWidth);
        commandList->copyTextureRegion(
            vondo::RenderTextureCopyLocation::Subresource(texture->texture.get(), i, 0),
            vondo::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), info.format, level.width,
                                                              level.height, 1, rowLength, level.destination));
    }

    return true;
}

// Chooses the decoder by the first four bytes, not by a file name. Unknown, damaged or oversized
// data gives a null pointer, but the PNG path ends in setRGBA32, whose exceptions pass through to
// the caller, for example when the image is larger than the device allows.
std::unique_ptr<Texture> TextureCache::loadTextureFromBytes(vondo::RenderDevice* device,
                                                            vondo::RenderCommandList* commandList,
                                                            const std::vector<uint8_t>& bytes,
                                                            std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                                                            vondo::RenderPool* pool, std::mutex* poolMutex) {
    // Four bytes are needed for the signature comparisons, and the upper limit keeps the casts of
    // the size to int below from overflowing.
    if ((bytes.size() < 4) || (bytes.size() > MaxEncodedBytes)) {
        return nullptr;
    }

    auto texture = std::make_unique<Texture>();
    if (std::memcmp(bytes.data(), "DDS ", 4) == 0) {
        if (!setDDS(texture.get(), device, commandList, bytes.data(), bytes.size(), uploadBuffer, pool, poolMutex)) {
            return nullptr;
        }
        return texture;
    }

    static constexpr uint8_t PNGSignature[4] = {0x89, 'P', 'N', 'G'};
    if (std::memcmp(bytes.data(), PNGSignature, 4) != 0) {
        return nullptr;
    }

    // The size from the header alone, so that an oversized image is refused
    // before its pixels are decoded.
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels) == 0) {
        return nullptr;
    }
    if ((width < 1) || (width > int(MaxDimension)) || (height < 1) || (height > int(MaxDimension))) {
        return nullptr;
    }

    int decodedWidth = 0, decodedHeight = 0;
    // The last argument asks for four channels whatever the file holds, which is why the row size
    // below is the width times 4; channels still receives the file's own count and isn't used.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &decodedWidth, &decodedHeight, &channels, 4);
    if (pixels == nullptr) {
        return nullptr;
    }

    // Frees the decoded pixels on each way out, including an exception from setRGBA32. Freeing
    // them on return is fine because setRGBA32 has copied them into the staging buffer by then.
    struct PixelsOwner {
        stbi_uc* pixels;
        ~PixelsOwner() { stbi_image_free(pixels); }
    } owner{pixels};
    const uint32_t rowBytes = uint32_t(decodedWidth) * 4;
    setRGBA32(texture.get(), device, commandList, pixels, uint64_t(rowBytes) * uint32_t(decodedHeight),
              uint32_t(decodedWidth), uint32_t(decodedHeight), rowBytes, uploadBuffer, pool, poolMutex);
    return texture;
}

} // namespace XELU
