#pragma once

// The console's constants the renderer works with, and those of its display
// lists, each named once; RDRAM's size is guest memory's and its RSP
// address masks are the RSP's.

#include <bit>
#include <cstdint>

#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace XELU {

// The RDP's texture memory, in bytes.
inline constexpr uint32_t TMEMBytes = 4096;
// ... and in its 64-bit words.
inline constexpr uint32_t TMEMWords = TMEMBytes / 8;
// Half of it: palettes live in the upper half, and 32-bit RGBA texels keep
// red and green in the lower half and blue and alpha in the upper.
inline constexpr uint32_t TMEMHalfBytes = TMEMBytes / 2;

// The guest's RDRAM, in bytes.
inline constexpr uint64_t RDRAMBytes = tolvak::rdram_size;

// With extended RDRAM, an address with this bit set is a direct RDRAM
// offset plus the bit rather than a segmented address: the guest's address
// of that RDRAM byte.
inline constexpr uint32_t DirectAddressBit = tolvak::guest_base_address;
static_assert(std::has_single_bit(DirectAddressBit), "one bit");

// The 24 address bits of a display-list command: an RDRAM address, or a
// segmented address's offset.
inline constexpr uint32_t RDRAMAddressMask = tolvak::rsp::vu::kDramMask;
// An address the RSP's DMA reads from RDRAM (microcode, matrices): those
// bits, 8-byte aligned.
inline constexpr uint32_t RSPDMAAddressMask = tolvak::rsp::vu::kDramDmaMask;

// An extended origin (an edge of a rectangle, scissor or viewport placed at a
// fraction of the colour image's width, in 1/1024 units) of this value or
// more: the edge has none.
inline constexpr uint16_t NoOrigin = 0x800;

// The size field of an image or a tile: 16-bit and 32-bit texels. The depth
// image always has 16-bit texels.
inline constexpr uint8_t TexelSize16 = 2;
inline constexpr uint8_t TexelSize32 = 3;
inline constexpr uint8_t DepthTexelSize = TexelSize16;

// The tile that texture loads of the 2D microcodes go through.
inline constexpr uint8_t LoadTileIndex = 7;

// The clamp bit of a tile's S and T modes.
inline constexpr uint8_t TileClampBit = 2;

// The other mode's high word: the texture LOD bit, and the texture filter
// field with its bilinear value.
inline constexpr uint32_t TextureLODBit = 1u << 16;
inline constexpr uint32_t TextureFilterMask = 0x3000;
inline constexpr uint32_t TextureFilterBilinear = 0x2000;

} // namespace XELU
