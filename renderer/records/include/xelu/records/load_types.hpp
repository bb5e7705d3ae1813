#pragma once

// The RDP's texture-load records: the texture image a load reads and one
// recorded TMEM load. Texture dumps serialise them with the field names as
// JSON keys.

#include <cstdint>

#include "xelu/textures/load_tile.hpp"

namespace XELU {

// The texture image a load reads from.
struct LoadTexture {
    uint32_t address = 0; // RDRAM offset.
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0; // Row width in texels.
};

// One TMEM load as the workload records it; its position in the workload's
// list is its load-operation index.
struct LoadOperation {
    enum class Type : uint32_t {
        Tile = 0,
        Block = 1,
        TLUT = 2,
    };

    Type type = Type::Tile;
    LoadTile tile;       // The descriptor after the command stored its coordinates.
    LoadTexture texture; // The texture image at the time of the command.
    uint8_t tileIndex = 0;
    uint16_t operands[4] = {}; // uls, ult, lrs, and lrt (dxt for a block load), as given.
};

static_assert(sizeof(LoadTile) == 22);
static_assert(sizeof(LoadTexture) == 8);
static_assert(sizeof(LoadOperation) == 48);

} // namespace XELU
