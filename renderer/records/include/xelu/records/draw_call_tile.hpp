#pragma once

// One texture tile of a draw call, in the workload's callTiles; its GPU
// counterparts are the entries of rdpTiles and gpuTiles at the same index.

#include <cstdint>
#include <limits>

#include "xelu/records/load_types.hpp"

namespace XELU {

struct DrawCallTile {
    static constexpr uint16_t UnboundedSample = 65535;

    LoadTile loadTile; // The descriptor with its tile size.
    // The replacement hash set by the extended commands, or the framebuffer
    // tile-copy id when tileCopyUsed, or 0.
    uint64_t tmemHashOrID = 0;
    uint16_t sampleWidth = 0;
    uint16_t sampleHeight = 0;
    uint16_t lineWidth = 0; // Texels per TMEM line.
    uint16_t tlut = 0;      // otherModeH & 0xC000.
    // The texture coordinates drawn with the tile; empty until a draw widens them.
    int32_t minS = std::numeric_limits<int32_t>::max();
    int32_t minT = std::numeric_limits<int32_t>::max();
    int32_t maxS = std::numeric_limits<int32_t>::min();
    int32_t maxT = std::numeric_limits<int32_t>::min();
    bool tmemFromFramebuffer = false; // The sampled TMEM was loaded from a framebuffer.
    bool tileCopyUsed = false;        // The tile samples a GPU copy of that framebuffer.
    uint16_t tileCopyWidth = 0;
    uint16_t tileCopyHeight = 0;
    bool tileCopyReinterpret = false;
    uint8_t tileCopySiz = 0;
    uint8_t tileCopyFmt = 0;
    // The tile can sample more than TMEM holds: the shaders read its raw TMEM image.
    bool rawTMEM = false;
    bool valid = false; // In use.
};

static_assert(sizeof(DrawCallTile) == 72);

} // namespace XELU
