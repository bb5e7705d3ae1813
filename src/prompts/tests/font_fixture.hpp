// Font atlases for the font tests, and a game font resource laid out in an
// 8 MiB RDRAM image the way the game keeps it: the font table of five
// entries, the descriptor table of 21 image records, the texels and the
// glyph tables, all in the guest's byte order.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "jorvo/prompts/font_reconstruction.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace font_test {

using jorvo::fonts::Atlas;
using jorvo::fonts::Atlases;
using jorvo::fonts::Glyph;

// Texels from a few intensities (so that neighbours are often equal and
// the edge rules fire), and glyph boxes that overlap, are empty and touch
// the atlas's right and bottom edges.
inline Atlas random_atlas(std::uint32_t seed) {
    std::mt19937 random(seed);
    const std::uint8_t levels[] = {0, 0, 0, 15, 15, 7};
    Atlas atlas;
    for (auto& b : atlas.texels) {
        b = static_cast<std::uint8_t>(levels[random() % 6] << 4 | levels[random() % 6]);
    }
    for (std::size_t k = 0; k < atlas.glyphs.size(); ++k) {
        Glyph& g = atlas.glyphs[k];
        g.width = static_cast<std::uint8_t>(random() % 12);
        g.height = static_cast<std::uint8_t>(random() % 14);
        g.x = static_cast<std::uint8_t>(random() % (129 - g.width));
        g.y = static_cast<std::uint8_t>(random() % (65 - g.height));
        g.y_offset = static_cast<std::int8_t>(int(random() % 7) - 3);
    }
    atlas.glyphs[0] = {120, 0, 8, 10, 0}; // touches the right edge
    atlas.glyphs[1] = {0, 54, 9, 10, 0};  // touches the bottom edge
    atlas.glyphs[2] = {4, 4, 0, 9, 0};    // empty
    atlas.space_advance = static_cast<std::uint8_t>(3 + seed % 4);
    atlas.letter_spacing = static_cast<std::int8_t>(int(seed % 3) - 1);
    return atlas;
}

// Glyph-like strokes in a grid of 9 x 10 boxes: bars, diagonals and
// isolated dots on a dark ground, each box its own glyph.
inline Atlas drawn_atlas() {
    Atlas atlas;
    std::vector<std::uint8_t> v(128 * 64, 0);
    std::size_t k = 0;
    for (int gy = 0; gy + 10 <= 64 && k < atlas.glyphs.size(); gy += 10) {
        for (int gx = 0; gx + 9 <= 128 && k < atlas.glyphs.size(); gx += 9, ++k) {
            atlas.glyphs[k] = {static_cast<std::uint8_t>(gx), static_cast<std::uint8_t>(gy), 8, 10, 0};
            for (int y = 1; y < 9; ++y) {
                for (int x = 1; x < 7; ++x) {
                    const bool stroke = (k % 4 == 0 && (x == 1 || y == 1)) || (k % 4 == 1 && x == y - 1) ||
                                        (k % 4 == 2 && (x + y == 8 || y == 5)) || (k % 4 == 3 && x == 3 && y == 4);
                    v[std::size_t(gy + y) * 128 + gx + x] = stroke ? (k % 5 == 0 ? 10 : 15) : 0;
                }
            }
        }
    }
    for (std::size_t i = 0; i < atlas.texels.size(); ++i) {
        atlas.texels[i] = static_cast<std::uint8_t>(v[2 * i] << 4 | v[2 * i + 1]);
    }
    return atlas;
}

inline std::vector<std::uint8_t> atlas_bytes(const Atlas& atlas) {
    std::vector<std::uint8_t> out(atlas.texels.begin(), atlas.texels.end());
    const auto* glyphs = reinterpret_cast<const std::uint8_t*>(atlas.glyphs.data());
    out.insert(out.end(), glyphs, glyphs + sizeof atlas.glyphs);
    return out;
}

inline constexpr std::uint32_t font_table = 0x800B5A9Cu;
inline constexpr std::uint32_t font_ids[] = {4, 9, 10, 11, 20};

// The game's font data in an RDRAM image.
struct GuestFonts {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(tolvak::rdram_size, 0);
    std::uint32_t resource = 0x80200000u;
    std::uint32_t descriptors = 0x80200100u;
    Atlases atlases;

    std::uint8_t* rdram() { return memory.data(); }
    static std::uint32_t texels_at(std::size_t k) { return 0x80210000u + 0x1000u * std::uint32_t(k); }
    // Odd addresses: a glyph table needs no alignment.
    static std::uint32_t glyphs_at(std::size_t k) { return 0x80220001u + 0x200u * std::uint32_t(k); }

    GuestFonts() {
        for (std::size_t k = 0; k < atlases.size(); ++k) {
            atlases[k] = random_atlas(100 + std::uint32_t(k));
        }
        atlases[2] = drawn_atlas();
        write();
    }

    static void put_word(std::uint8_t* r, std::uint32_t address, std::uint32_t value) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            tolvak::write_u8(r, address + i, static_cast<std::uint8_t>(value >> (24 - 8 * i)));
        }
    }

    void write() {
        std::uint8_t* r = rdram();
        tolvak::write_u32(r, jorvo::fonts::font_resource_pointer, resource);
        // The resource may be placed misaligned on purpose: its words go
        // byte by byte, as the game's memory holds them.
        put_word(r, resource + 0x18, descriptors);
        put_word(r, resource + 0x1C, 21);
        for (std::uint32_t d = 0; d < 21; ++d) {
            // Records other than the atlases: another image's shape.
            const std::uint32_t at = descriptors + 12 * d;
            tolvak::write_u16(r, at, 0x0100);
            tolvak::write_u16(r, at + 2, 0x000F);
            tolvak::write_u16(r, at + 4, 0x000F);
            tolvak::write_u16(r, at + 6, 0x0100);
            tolvak::write_u32(r, at + 8, 0x80300000u);
        }
        for (std::size_t k = 0; k < atlases.size(); ++k) {
            const Atlas& atlas = atlases[k];
            const std::uint32_t entry = font_table + 20 * std::uint32_t(k);
            tolvak::write_u32(r, entry, font_ids[k]);
            tolvak::write_u32(r, entry + 4, glyphs_at(k));
            tolvak::write_u8(r, entry + 12, atlas.space_advance);
            tolvak::write_u8(r, entry + 13, static_cast<std::uint8_t>(atlas.letter_spacing));
            const std::uint32_t at = descriptors + 12 * font_ids[k];
            tolvak::write_u16(r, at, 0x0800);
            tolvak::write_u16(r, at + 2, 0x007F);
            tolvak::write_u16(r, at + 4, 0x003F);
            tolvak::write_u16(r, at + 6, 0x0100);
            tolvak::write_u32(r, at + 8, texels_at(k));
            for (std::uint32_t i = 0; i < atlas.texels.size(); ++i) {
                tolvak::write_u8(r, texels_at(k) + i, atlas.texels[i]);
            }
            const auto* glyphs = reinterpret_cast<const std::uint8_t*>(atlas.glyphs.data());
            for (std::uint32_t i = 0; i < sizeof atlas.glyphs; ++i) {
                tolvak::write_u8(r, glyphs_at(k) + i, glyphs[i]);
            }
        }
    }
};

inline bool same(const Atlas& a, const Atlas& b) {
    return atlas_bytes(a) == atlas_bytes(b) && a.space_advance == b.space_advance &&
           a.letter_spacing == b.letter_spacing;
}

} // namespace font_test
