#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/textures/load_tile.hpp"

namespace XELU {

// One GPU texture of the texture cache with the data it was made from. It
// belongs to exactly one owner at a time: a slot of the texture map, the map's
// retired list, the replacement map, or the outside caller that created it.
struct Texture {
    // The snapshot epoch at which the texture was retired; all bits set until
    // the first collection after its retirement stamps it.
    uint64_t retireEpoch = UINT64_MAX;
    // Only for a GPU-decoded TMEM texture whose every texel has full alpha.
    bool opaque = false;
    // The workload number given when the texture was queued.
    uint64_t creationFrame = 0;
    // The image shaders sample: decoded RGBA8 of a TMEM upload, or an uploaded
    // image; empty for a TMEM upload that is not decoded.
    std::unique_ptr<vondo::RenderTexture> texture;
    // The raw TMEM bytes as a one-dimensional 8-bit unsigned-integer texture.
    std::unique_ptr<vondo::RenderTexture> tmem;
    vondo::RenderFormat format = vondo::RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    // 0 for TMEM uploads, 1 for RGBA8 uploads, the file's count for DDS.
    uint32_t mipmaps = 0;
    uint64_t memorySize = 0;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;

    // Members go in reverse order: the TMEM bytes, then `tmem`, then `texture`.
};

} // namespace XELU
