#pragma once

// The RDP's texture-load records: a tile descriptor, a texture image and one
// recorded TMEM load. Texture dumps serialise them with the field names as
// JSON keys.

#include <cstdint>

namespace XELU {

// One RDP tile descriptor.
struct LoadTile {
    uint8_t fmt = 0;  // 0 RGBA, 1 YUV, 2 colour-indexed, 3 intensity-alpha, 4 intensity.
    uint8_t siz = 0;  // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit.
    uint16_t line = 0; // TMEM row stride in 64-bit words.
    uint16_t tmem = 0; // TMEM start in 64-bit words (0 to 511).
    uint8_t palette = 0;
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    // The tile rectangle in 10.2 fixed point. After a block load uls and ult
    // are texel numbers, lrs the last texel and lrt the dxt value.
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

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
