#pragma once

// The display-list side's key of a tile reinterpretation requested in the
// current frame: which texture or tile copy is read, with which palette, as
// which pixel size and format, and how draws sample the result.

#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU {

struct ReinterpretTileKey {
    uint64_t sourceId = 0;    // The source's texture or tile-copy id.
    uint64_t paletteHash = 0; // 0: no palette.
    uint8_t srcSiz = 0;
    uint8_t srcFmt = 0;
    uint8_t dstSiz = 0;
    uint8_t dstFmt = 0;
    uint32_t paletteMode = 0;
    bool scaleTexcoordX = false;
    bool scaleTexcoordY = false;
    interop::uint2 texcoordOffset;
    interop::uint2 texcoordMask;

    friend bool operator==(const ReinterpretTileKey&, const ReinterpretTileKey&) = default;

    // XXH3-64 (seed 0) of the thirteen fields, each zero-extended to a
    // little-endian u64, in field order (104 bytes).
    uint64_t hash() const;
};

struct ReinterpretTileKeyHash {
    size_t operator()(const ReinterpretTileKey& key) const { return size_t(key.hash()); }
};

} // namespace XELU
