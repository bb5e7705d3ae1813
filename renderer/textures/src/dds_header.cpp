/*
 * Turns the first bytes of a DDS file into checked header fields, and maps DXGI format numbers to
 * render formats with their block geometry. DDSHeader::read checks the magic and the recorded
 * structure sizes, then takes the format either from the DX10 extension or from the legacy pixel
 * format, which legacyFormat translates into the same DXGI numbering. The number it stores can be
 * passed to dxgiFormatInfo, so both header styles share one table. No state is kept between calls.
 */
#include "xelu/textures/dds_header.hpp"

#include <cstring>

namespace XELU {

namespace {

using vondo::RenderFormat;

// Copying avoids an unaligned access and keeps the host's byte order, which matches the file's on
// a little-endian machine. Nothing is bounds-checked here: read must compare the size with
// LegacySize or DX10Size before it asks for an offset.
uint32_t readU32(const uint8_t* bytes, uint64_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

// The first character lands in the lowest byte, as in a code read by readU32: 'D', 'X', 'T', '1'
// gives 0x31545844. The uint8_t casts keep a negative char from spreading its sign into the higher
// bytes.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

// Pixel-format flags.
constexpr uint32_t PixelAlphaPixels = 0x1;
constexpr uint32_t PixelFourCC = 0x4;
constexpr uint32_t PixelRGB = 0x40;
constexpr uint32_t PixelLuminance = 0x20000;
// Header flags and capabilities.
constexpr uint32_t HeaderDepth = 0x800000;
constexpr uint32_t Caps2CubeMap = 0x200;
constexpr uint32_t Caps2Volume = 0x200000;
// DX10 extension.
constexpr uint32_t DX10MiscCube = 0x4;
constexpr uint32_t DX10Texture1D = 2;
constexpr uint32_t DX10Texture2D = 3;
constexpr uint32_t DX10Texture3D = 4;

// The DXGI number of a legacy pixel format; 0 when there is none.
uint32_t legacyFormat(uint32_t flags, uint32_t code, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // The four-character code takes precedence over the masks: an unlisted code gives 0 even when
    // the RGB or luminance flag is also set.
    if (flags & PixelFourCC) {
        switch (code) {
        case fourCC('D', 'X', 'T', '1'): return 71;
        // DXT2 differs from DXT3, and DXT4 from DXT5, only in premultiplied alpha, which the DXGI
        // number does not record, so each pair shares one.
        case fourCC('D', 'X', 'T', '2'):
        case fourCC('D', 'X', 'T', '3'): return 74;
        case fourCC('D', 'X', 'T', '4'):
        case fourCC('D', 'X', 'T', '5'): return 77;
        case fourCC('A', 'T', 'I', '1'):
        case fourCC('B', 'C', '4', 'U'): return 80;
        case fourCC('B', 'C', '4', 'S'): return 81;
        case fourCC('A', 'T', 'I', '2'):
        case fourCC('B', 'C', '5', 'U'): return 83;
        case fourCC('B', 'C', '5', 'S'): return 84;
        // Direct3D format numbers written as the code.
        case 28: return 61;  // A8
        case 36: return 11;  // A16B16G16R16
        case 110: return 13; // Q16W16V16U16
        case 111: return 54; // R16F
        case 112: return 34; // G16R16F
        case 113: return 10; // A16B16G16R16F
        case 114: return 41; // R32F
        case 115: return 16; // G32R32F
        case 116: return 2;  // A32B32G32R32F
        default: return 0;
        }
    }

    // The masks apply to a little-endian 32-bit pixel, so a red mask of 0x000000FF means that red
    // is the first byte in memory: R8G8B8A8, number 28.
    if ((flags & PixelRGB) && (bits == 32)) {
        if ((r == 0x000000FF) && (g == 0x0000FF00) && (b == 0x00FF0000) && (a == 0xFF000000)) {
            return 28;
        }
        // Here blue is the first byte. A full alpha mask gives 87 (B8G8R8A8) and no alpha mask
        // gives 88 (B8G8R8X8), which has no row in dxgiFormatInfo; other alpha masks give 0.
        if ((r == 0x00FF0000) && (g == 0x0000FF00) && (b == 0x000000FF)) {
            return (a == 0xFF000000) ? 87 : ((a == 0) ? 88 : 0);
        }
        return 0;
    }

    if (flags & PixelLuminance) {
        if (bits == 8) {
            return 61;
        }
        // Two 8-bit channels when alpha is present (49, R8G8), otherwise one 16-bit channel (56,
        // R16). Other bit counts fall through to 0.
        if (bits == 16) {
            return ((flags & PixelAlphaPixels) && (a != 0)) ? 49 : 56;
        }
    }

    return 0;
}

} // namespace

bool DDSHeader::read(const uint8_t* bytes, uint64_t size, DDSHeader& header) {
    if ((bytes == nullptr) || (size < LegacySize) || (readU32(bytes, 0) != Magic)) {
        return false;
    }
    // Both structures record their own size: 124 for the header that follows the magic, 32 for the
    // pixel format that starts at byte 76.
    if ((readU32(bytes, 4) != 124) || (readU32(bytes, 76) != 32)) {
        return false;
    }

    // Fields are gathered in a local, so a failure further down leaves the caller's header
    // untouched.
    DDSHeader h;
    const uint32_t flags = readU32(bytes, 8);
    h.height = readU32(bytes, 12);
    h.width = readU32(bytes, 16);
    h.depth = readU32(bytes, 24);
    h.mipCount = readU32(bytes, 28);
    // A count of 0 means that the file does not state one; the base level is there all the same.
    if (h.mipCount == 0) {
        h.mipCount = 1;
    }

    const uint32_t pixelFlags = readU32(bytes, 80);
    const uint32_t code = readU32(bytes, 84);
    const uint32_t caps2 = readU32(bytes, 112);
    // The DX10 code has to be caught here, since legacyFormat does not list it and would return 0.
    // The extension lies behind the legacy header, so the size is checked again before bytes 128
    // to 143 are read.
    if ((pixelFlags & PixelFourCC) && (code == fourCC('D', 'X', '1', '0'))) {
        if (size < DX10Size) {
            return false;
        }
        h.headerSize = DX10Size;
        h.dxgiFormat = readU32(bytes, 128);
        const uint32_t resourceDimension = readU32(bytes, 132) & 0xFF;
        const uint32_t misc = readU32(bytes, 136);
        h.arraySize = readU32(bytes, 140);
        h.cubeMap = (misc & DX10MiscCube) != 0;
        // An unlisted dimension does not fail the read; the caller has to look for
        // Dimension::Unknown.
        switch (resourceDimension) {
        case DX10Texture1D: h.dimension = Dimension::Texture1D; break;
        case DX10Texture2D: h.dimension = Dimension::Texture2D; break;
        case DX10Texture3D: h.dimension = Dimension::Texture3D; break;
        default: h.dimension = Dimension::Unknown; break;
        }
    } else {
        h.headerSize = LegacySize;
        h.dxgiFormat = legacyFormat(pixelFlags, code, readU32(bytes, 88), readU32(bytes, 92), readU32(bytes, 96),
                                    readU32(bytes, 100), readU32(bytes, 104));
        h.arraySize = 1;
        h.cubeMap = (caps2 & Caps2CubeMap) != 0;
        // Either mark is enough to make a legacy file a volume.
        const bool volume = ((flags & HeaderDepth) != 0) || ((caps2 & Caps2Volume) != 0);
        h.dimension = volume ? Dimension::Texture3D : Dimension::Texture2D;
    }

    // The depth field has meaning only for volumes. A 2D file that stores 0 there ends with depth
    // 1, so sizes multiplied by depth do not collapse to 0. The dimension must be settled before
    // this.
    if (h.dimension != Dimension::Texture3D) {
        h.depth = 1;
    }

    header = h;
    return true;
}

// Scans the table for the number. One without a row, such as 29 or the 0 that legacyFormat
// returns, yields a default-constructed info.
DXGIFormatInfo dxgiFormatInfo(uint32_t dxgiFormat) {
    struct Row {
        uint32_t dxgi;
        RenderFormat format;
    };
    // Every DXGI format that uploads accept, with the render format it becomes.
    static constexpr Row rows[] = {
        {1, RenderFormat::R32G32B32A32_TYPELESS},
        {2, RenderFormat::R32G32B32A32_FLOAT},
        {3, RenderFormat::R32G32B32A32_UINT},
        {4, RenderFormat::R32G32B32A32_SINT},
        {5, RenderFormat::R32G32B32_TYPELESS},
        {6, RenderFormat::R32G32B32_FLOAT},
        {7, RenderFormat::R32G32B32_UINT},
        {8, RenderFormat::R32G32B32_SINT},
        {9, RenderFormat::R16G16B16A16_TYPELESS},
        {10, RenderFormat::R16G16B16A16_FLOAT},
        {11, RenderFormat::R16G16B16A16_UNORM},
        {12, RenderFormat::R16G16B16A16_UINT},
        {13, RenderFormat::R16G16B16A16_SNORM},
        {14, RenderFormat::R16G16B16A16_SINT},
        {15, RenderFormat::R32G32_TYPELESS},
        {16, RenderFormat::R32G32_FLOAT},
        {17, RenderFormat::R32G32_UINT},
        {18, RenderFormat::R32G32_SINT},
        {27, RenderFormat::R8G8B8A8_TYPELESS},
        {28, RenderFormat::R8G8B8A8_UNORM},
        {30, RenderFormat::R8G8B8A8_UINT},
        {31, RenderFormat::R8G8B8A8_SNORM},
        {32, RenderFormat::R8G8B8A8_SINT},
        {33, RenderFormat::R16G16_TYPELESS},
        {34, RenderFormat::R16G16_FLOAT},
        {35, RenderFormat::R16G16_UNORM},
        {36, RenderFormat::R16G16_UINT},
        {37, RenderFormat::R16G16_SNORM},
        {38, RenderFormat::R16G16_SINT},
        {39, RenderFormat::R32_TYPELESS},
        {40, RenderFormat::D32_FLOAT},
        {41, RenderFormat::R32_FLOAT},
        {42, RenderFormat::R32_UINT},
        {43, RenderFormat::R32_SINT},
        {48, RenderFormat::R8G8_TYPELESS},
        {49, RenderFormat::R8G8_UNORM},
        {50, RenderFormat::R8G8_UINT},
        {51, RenderFormat::R8G8_SNORM},
        {52, RenderFormat::R8G8_SINT},
        {53, RenderFormat::R16_TYPELESS},
        {54, RenderFormat::R16_FLOAT},
        {55, RenderFormat::D16_UNORM},
        {56, RenderFormat::R16_UNORM},
        {57, RenderFormat::R16_UINT},
        {58, RenderFormat::R16_SNORM},
        {59, RenderFormat::R16_SINT},
        {60, RenderFormat::R8_TYPELESS},
        {61, RenderFormat::R8_UNORM},
        {62, RenderFormat::R8_UINT},
        {63, RenderFormat::R8_SNORM},
        {64, RenderFormat::R8_SINT},
        {70, RenderFormat::BC1_TYPELESS},
        {71, RenderFormat::BC1_UNORM},
        {72, RenderFormat::BC1_UNORM_SRGB},
        {73, RenderFormat::BC2_TYPELESS},
        {74, RenderFormat::BC2_UNORM},
        {75, RenderFormat::BC2_UNORM_SRGB},
        {76, RenderFormat::BC3_TYPELESS},
        {77, RenderFormat::BC3_UNORM},
        {78, RenderFormat::BC3_UNORM_SRGB},
        {79, RenderFormat::BC4_TYPELESS},
        {80, RenderFormat::BC4_UNORM},
        {81, RenderFormat::BC4_SNORM},
        {82, RenderFormat::BC5_TYPELESS},
        {83, RenderFormat::BC5_UNORM},
        {84, RenderFormat::BC5_SNORM},
        {87, RenderFormat::B8G8R8A8_UNORM},
        {94, RenderFormat::BC6H_TYPELESS},
        {95, RenderFormat::BC6H_UF16},
        {96, RenderFormat::BC6H_SF16},
        {97, RenderFormat::BC7_TYPELESS},
        {98, RenderFormat::BC7_UNORM},
        {99, RenderFormat::BC7_UNORM_SRGB},
    };

    DXGIFormatInfo info;
    for (const Row& row : rows) {
        if (row.dxgi == dxgiFormat) {
            // The compressed formats in the table use square 4 by 4 blocks, so the width serves as
            // the height too. The size is in bytes per block: 8 bytes become 64 bits.
            const uint32_t block = vondo::RenderFormatBlockWidth(row.format);
            info.format = row.format;
            info.bitsPerBlock = vondo::RenderFormatSize(row.format) * 8;
            info.blockWidth = block;
            info.blockHeight = block;
            break;
        }
    }

    return info;
}

} // namespace XELU
