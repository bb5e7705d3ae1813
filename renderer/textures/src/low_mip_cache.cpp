// The low-mip cache file: validation of its records, and one upload of all of
// them from a staging buffer that is a byte-for-byte copy of the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "xelu/textures/dds_header.hpp"
#include "xelu/textures/low_mip_cache.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// The 4-byte magic and six 32-bit fields: 4 + 6 * 4 = 28.
constexpr uint64_t RecordHeaderBytes = 28;
constexpr uint32_t MaxSide = 16384;
constexpr uint64_t LevelAlignment = 512;

// Copies the bytes because records can start at any offset, so the fields may be misaligned. The
// value is taken in the byte order of the machine.
uint32_t readU32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Turns backslashes into forward slashes so that both spellings of a path give the same key. Upper
// and lower case stay distinct.
std::string recordKey(std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

} // namespace

// Reads one record at offset and moves offset just behind it. The work is done on a local copy,
// and record and offset are written only at the very end, so a failed call changes neither. Bounds
// are tested as "size - position < needed", which can't overflow since position has already been
// shown not to exceed size.
bool readLowMipRecord(const uint8_t* bytes, uint64_t size, uint64_t& offset, LowMipRecord& record) {
    if ((bytes == nullptr) || (offset > size) || ((size - offset) < RecordHeaderBytes)) {
        return false;
    }

    const uint8_t* header = bytes + offset;
    LowMipRecord r;
    if (std::memcmp(header, ReplacementMipmapCacheHeaderMagic, 4) != 0) {
        return false;
    }
    r.version = readU32(header + 4);
    r.width = readU32(header + 8);
    r.height = readU32(header + 12);
    r.dxgiFormat = readU32(header + 16);
    r.mipCount = readU32(header + 20);
    r.pathLength = readU32(header + 24);
    // Older versions are accepted and newer ones refused. The side limit comes before
    // mipChainLength is called, so a zero or huge side never reaches it.
    if ((r.version > ReplacementMipmapCacheHeaderVersion) || (r.width < 1) || (r.width > MaxSide) || (r.height < 1) ||
        (r.height > MaxSide) || (r.mipCount < 1) || (r.mipCount > mipChainLength(r.width, r.height)) ||
        (r.pathLength < 1)) {
        return false;
    }

    if ((r.dxgiFormat < 1) || (r.dxgiFormat > 99)) {
        return false;
    }
    const DXGIFormatInfo info = dxgiFormatInfo(r.dxgiFormat);
    if (info.format == vondo::RenderFormat::UNKNOWN) {
        return false;
    }
    r.format = info.format;
    const uint64_t blockBytes = info.bitsPerBlock / 8;

    uint64_t position = offset + RecordHeaderBytes;
    // Two tables of 32-bit values follow the header: first the sizes of all levels, then all their
    // pitches. With 3 levels they take 24 bytes, with sizes at 0, 4 and 8 and pitches at 12, 16
    // and 20.
    const uint64_t tables = uint64_t(r.mipCount) * 8;
    if ((size - position) < tables) {
        return false;
    }
    for (uint32_t i = 0; i < r.mipCount; i++) {
        r.levelSizes[i] = readU32(bytes + position + 4 * i);
        r.levelPitches[i] = readU32(bytes + position + 4 * (uint64_t(r.mipCount) + i));
    }
    position += tables;

    if ((size - position) < r.pathLength) {
        return false;
    }
    // The path is a view into the caller's bytes, not a copy, so the record is usable only as long
    // as those bytes are.
    r.path = std::string_view(reinterpret_cast<const char*>(bytes + position), r.pathLength);
    if (r.path.find('\0') != std::string_view::npos) {
        return false;
    }
    position += r.pathLength;

    for (uint32_t i = 0; i < r.mipCount; i++) {
        const uint64_t width = std::max(r.width >> i, 1u);
        const uint64_t height = std::max(r.height >> i, 1u);
        const uint64_t pitch = r.levelPitches[i];
        // The pitch must cover a full row of blocks and be a multiple of 256, because the file's
        // own layout is used for the GPU copy. A width of 100 in 4x4 blocks of 16 bytes needs 25 *
        // 16 = 400 bytes, so 512 is the smallest pitch accepted.
        if ((pitch < blockBytes * divideUp(width, info.blockWidth)) || ((pitch & 0xFF) != 0) ||
            ((pitch % blockBytes) != 0)) {
            return false;
        }
        // A level may be larger than its rows need; the surplus is skipped, as the next position
        // is worked out from the stated size.
        if (r.levelSizes[i] < pitch * divideUp(height, info.blockHeight)) {
            return false;
        }
        // Level data is aligned from the start of the whole buffer, not of the record: a position
        // of 700 moves on to 1024. The end of the last level isn't aligned, so the next record
        // header follows it directly.
        const uint64_t start = ((position + LevelAlignment - 1) / LevelAlignment) * LevelAlignment;
        if ((start > size) || ((size - start) < r.levelSizes[i])) {
            return false;
        }
        r.levelOffsets[i] = start;
        position = start + r.levelSizes[i];
    }

    record = r;
    offset = position;
    return true;
}

// Goes over the file twice. The first pass validates every record, the second creates textures for
// the keys not yet in the map. The map, the memory count, the command list and uploadBuffer are
// changed only after all of that has worked, so one bad record or failed allocation rejects the
// whole file without partial results.
bool TextureCache::setLowMipCache(vondo::RenderDevice* device, vondo::RenderCommandList* commandList,
                                  const uint8_t* bytes, uint64_t size,
                                  std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                                  std::unordered_map<std::string, LowMipCacheTexture>& textures, uint64_t& memory) {
    if ((bytes == nullptr) || (size == 0)) {
        return false;
    }

    std::vector<LowMipRecord> records;
    std::unordered_set<std::string> keys;
    uint64_t total = 0;
    uint64_t offset = 0;
    while (offset < size) {
        LowMipRecord record;
        // Since size isn't 0, the loop body runs at least once, so a null device or command list
        // is caught here before either is used.
        if (!readLowMipRecord(bytes, size, offset, record) || (device == nullptr) || (commandList == nullptr)) {
            return false;
        }

        const vondo::RenderDeviceCapabilities& capabilities = device->getCapabilities();
        const DXGIFormatInfo info = dxgiFormatInfo(record.dxgiFormat);
        if ((record.width > capabilities.maxTextureSize) || (record.height > capabilities.maxTextureSize)) {
            return false;
        }
        if (!capabilities.unalignedBlockCompression &&
            (((record.width % info.blockWidth) != 0) || ((record.height % info.blockHeight) != 0))) {
            return false;
        }

        std::string key = recordKey(record.path);
        // Two records with the same key refuse the file. A key that the map already holds from
        // before is no error: its record is checked but adds nothing to the total and gets no
        // texture.
        if (!keys.insert(key).second) {
            return false;
        }
        if (textures.count(key) == 0) {
            for (uint32_t i = 0; i < record.mipCount; i++) {
                total += record.levelSizes[i];
            }
            // Written as a subtraction so that the later addition to memory can't wrap around.
            if (total > UINT64_MAX - memory) {
                return false;
            }
        }
        records.push_back(record);
    }

    // All records were loaded before, so nothing is recorded and uploadBuffer stays as it was.
    if (total == 0) {
        return true;
    }

    // The buffer takes the entire file, headers and already loaded records included. In exchange
    // each levelOffsets value found by readLowMipRecord serves unchanged as the copy's offset.
    std::unique_ptr<vondo::RenderBuffer> staging = device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(size));
    if (staging == nullptr) {
        return false;
    }
    void* mapped = staging->map();
    if (mapped == nullptr) {
        return false;
    }
    std::memcpy(mapped, bytes, size);
    staging->unmap();

    struct Copy {
        vondo::RenderTexture* texture;
        uint32_t level;
        vondo::RenderFormat format;
        uint32_t width;
        uint32_t height;
        uint32_t rowLength;
        uint64_t offset;
    };
    // Holds the new textures until all have been created; an early return then frees them and the
    // map never sees them. The raw pointers in barriers and copies stay valid when the owning
    // pointers move into this list.
    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> created;
    std::vector<vondo::RenderTextureBarrier> barriers;
    std::vector<Copy> copies;
    for (const LowMipRecord& record : records) {
        std::string key = recordKey(record.path);
        if (textures.count(key) != 0) {
            continue;
        }

        auto texture = std::make_unique<Texture>();
        texture->texture = device->createTexture(
            vondo::RenderTextureDesc::Texture2D(record.width, record.height, record.mipCount, record.format));
        if (texture->texture == nullptr) {
            return false;
        }
        const DXGIFormatInfo info = dxgiFormatInfo(record.dxgiFormat);
        const uint32_t blockBytes = info.bitsPerBlock / 8;
        texture->format = record.format;
        texture->width = record.width;
        texture->height = record.height;
        texture->mipmaps = record.mipCount;
        // One barrier moves every level of the texture.
        barriers.push_back({texture->texture.get(), vondo::RenderTextureLayout::COPY_DEST});
        for (uint32_t i = 0; i < record.mipCount; i++) {
            texture->memorySize += record.levelSizes[i];
            // The row length is the pitch in texels: 512 bytes of 16-byte blocks 4 texels wide are
            // 32 blocks, hence 128.
            copies.push_back({texture->texture.get(), i, record.format, std::max(record.width >> i, 1u),
                              std::max(record.height >> i, 1u), (record.levelPitches[i] / blockBytes) * info.blockWidth,
                              record.levelOffsets[i]});
        }
        created.emplace_back(std::move(key), std::move(texture));
    }

    for (auto& [key, texture] : created) {
        // release() gives up ownership, so from here on the map entry holds the only pointer to
        // the texture.
        textures[key] = LowMipCacheTexture{texture.release(), false};
    }
    memory += total;
    // All textures change layout in one batch ahead of the first copy.
    commandList->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    for (const Copy& copy : copies) {
        commandList->copyTextureRegion(vondo::RenderTextureCopyLocation::Subresource(copy.texture, copy.level, 0),
                                       vondo::RenderTextureCopyLocation::PlacedFootprint(staging.get(), copy.format,
                                                                                         copy.width, copy.height, 1,
                                                                                         copy.rowLength, copy.offset));
    }
    // Moving the pointer leaves the buffer itself in place, so the copies just recorded still
    // refer to it. The caller must keep it until they have been executed.
    uploadBuffer = std::move(staging);
    return true;
}

} // namespace XELU
