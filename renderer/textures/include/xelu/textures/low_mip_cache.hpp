#pragma once

// The low-mip cache file of a texture pack: records of small, ready-to-copy
// mip chains, read but never written here.

#include <cstdint>
#include <string_view>

#include "vondo/render_types.hpp"

namespace XELU {

struct Texture;

// The file name at a pack's root.
inline constexpr const char* ReplacementLowMipCacheFilename = "xelu-low-mip-cache.bin";
// "LOMC" at the start of every record.
inline constexpr uint8_t ReplacementMipmapCacheHeaderMagic[4] = {'L', 'O', 'M', 'C'};
inline constexpr uint32_t ReplacementMipmapCacheHeaderVersion = 3;

// One parsed record; the path and the level data stay in the file's bytes.
struct LowMipRecord {
    static constexpr uint32_t MaxLevels = 32;

    uint32_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dxgiFormat = 0;
    uint32_t mipCount = 0;
    uint32_t pathLength = 0;
    vondo::RenderFormat format = vondo::RenderFormat::UNKNOWN;
    std::string_view path;
    uint32_t levelSizes[MaxLevels] = {};
    uint32_t levelPitches[MaxLevels] = {};
    // File offsets of the levels' data, multiples of 512.
    uint64_t levelOffsets[MaxLevels] = {};
};

// The placeholder of one pack image.
struct LowMipCacheTexture {
    Texture* texture = nullptr;
    // Set by the upload thread when it first moves the texture to the
    // shader-read layout.
    bool transitioned = false;
};

// Reads the record at `offset`. On true `offset` moves past the record; on
// false it is unchanged and the record is not to be used.
bool readLowMipRecord(const uint8_t* bytes, uint64_t size, uint64_t& offset, LowMipRecord& record);

} // namespace XELU
