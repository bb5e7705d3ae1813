#pragma once

// The header of a DDS file, legacy or with the DX10 extension, and the DXGI
// formats that texture uploads accept.

#include <algorithm>
#include <cstdint>

#include "vondo/render_types.hpp"

namespace XELU {

struct DDSHeader {
    static constexpr uint32_t Magic = 0x20534444; // "DDS "
    static constexpr uint32_t LegacySize = 128;   // magic and header
    static constexpr uint32_t DX10Size = 148;     // with the DX10 extension

    enum class Dimension : uint32_t {
        Unknown = 0,
        Texture1D = 1,
        Texture2D = 2,
        Texture3D = 3
    };

    // DXGI number; 0 when the pixel format names none.
    uint32_t dxgiFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    // A count of 0 in the file means 1.
    uint32_t mipCount = 1;
    uint32_t arraySize = 1;
    Dimension dimension = Dimension::Unknown;
    bool cubeMap = false;
    // Bytes from the start of the file to the first texel.
    uint32_t headerSize = 0;

    // Reads the header of a whole DDS file; false when it is not one. Formats
    // are decoded but not judged: see dxgiRenderFormat.
    static bool read(const uint8_t* bytes, uint64_t size, DDSHeader& header);
};

// Layout of one DXGI format: bits per texel or 4x4 block, block width and height.
struct DXGIFormatInfo {
    vondo::RenderFormat format = vondo::RenderFormat::UNKNOWN;
    uint32_t bitsPerBlock = 0;
    uint32_t blockWidth = 0;
    uint32_t blockHeight = 0;
};

// The render format of an accepted DXGI format with its layout; the format is
// UNKNOWN for every format that uploads refuse.
DXGIFormatInfo dxgiFormatInfo(uint32_t dxgiFormat);

// The levels of a full mip chain of an image of that size.
inline uint32_t mipChainLength(uint32_t width, uint32_t height) {
    uint32_t side = std::max(width, height);
    uint32_t levels = 0;
    while (side > 0) {
        levels++;
        side >>= 1;
    }
    return levels;
}

// Blocks of `divisor` texels that cover `value` texels.
inline uint64_t divideUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

} // namespace XELU
