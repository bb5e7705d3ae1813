// The game's five font atlases read out of guest memory, and their
// reconstruction at eight times the size as a DDS image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jorvo::fonts {

// One glyph box of an atlas, five bytes as the game stores them.
struct Glyph {
    std::uint8_t x = 0;       // left column of the box
    std::uint8_t y = 0;       // top row
    std::uint8_t width = 0;   // box width, also the glyph's base advance
    std::uint8_t height = 0;  // box height
    std::int8_t y_offset = 0; // vertical placement against the text line
};
static_assert(sizeof(Glyph) == 5, "a glyph record is five bytes");

inline constexpr int atlas_width = 128;
inline constexpr int atlas_height = 64;
inline constexpr std::size_t atlas_texel_bytes = atlas_width * atlas_height / 2;
inline constexpr std::size_t atlas_glyph_count = 96;
inline constexpr std::size_t atlas_count = 5;
// The reconstruction: eight times the atlas, four bytes a pixel.
inline constexpr int reconstructed_scale = 8;
inline constexpr std::size_t reconstructed_bytes =
    std::size_t{atlas_width} * reconstructed_scale * atlas_height * reconstructed_scale * 4;
inline constexpr std::size_t dds_header_bytes = 128;

// One game font: a 128 x 64 image of 4-bit intensity, two texels a byte
// (the left one in the high nibble), 64 bytes a row, top row first; record
// k of `glyphs` belongs to character code 33 + k.
struct Atlas {
    std::array<std::uint8_t, atlas_texel_bytes> texels{};
    std::array<Glyph, atlas_glyph_count> glyphs{};
    std::uint8_t space_advance = 4;
    std::int8_t letter_spacing = 1;
};
using Atlases = std::array<Atlas, atlas_count>;

// The atlas that holds the menu font (font id 10).
inline constexpr std::size_t menu_atlas_index = 2;
// The game's word that points at its font resource record.
inline constexpr std::uint32_t font_resource_pointer = 0x800C0A24u;

// Reads the five atlases of the font resource record at guest address
// `resource` from RDRAM; false as soon as a check of the game's font data
// fails (the atlases may then be partly written). Never reads outside the
// 8 MiB RDRAM.
bool read_atlases(const std::uint8_t* rdram, std::uint32_t resource, Atlases& atlases);

// The atlas at eight times its size: 1024 x 512 RGBA pixels, each channel
// the reconstructed intensity. Throws std::runtime_error when a glyph box
// leaves the atlas.
std::vector<std::uint8_t> reconstruct(const Atlas& atlas);

// The DDS file of a 1024 x 512 RGBA image; throws std::runtime_error unless
// `rgba` holds exactly that many pixels.
std::vector<std::uint8_t> encode_dds(std::span<const std::uint8_t> rgba);

} // namespace jorvo::fonts
