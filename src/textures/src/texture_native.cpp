/*
 * Turns a tile stored in a 4096-byte texture memory into an image with one byte each for red,
 * green, blue and alpha. decode_native first rejects layouts it cannot read, then chooses a way to
 * read each pixel from the tile's format, size and palette mode. TileReader turns a row and byte
 * offset into a memory address, and palette_entry looks up colours in the upper half of the same
 * memory. The range checks must come first, because the address arithmetic relies on them.
 */
#include "jorvo/textures/texture_native.hpp"

#include <stdexcept>

namespace jorvo::textures {

namespace {

// Palettes start here, and so do the blue and alpha bytes of 32-bit pixels.
constexpr std::uint32_t upper_half = 0x800;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// RGBA 5551: five bits each of red, green and blue, one of alpha.
Rgba rgba5551(std::uint32_t v) {
    // Scales 0..31 to 0..255 with rounding: 16 becomes 4095 / 31 = 132 and 31 becomes 255. Red
    // needs no mask because callers pass 16-bit values.
    const auto expand = [](std::uint32_t field) { return static_cast<std::uint8_t>((field * 255 + 15) / 31); };
    return {expand(v >> 11), expand((v >> 6) & 31), expand((v >> 1) & 31),
            static_cast<std::uint8_t>((v & 1) != 0 ? 255 : 0)};
}

class TileReader {
public:
    // tmem and line count 8-byte words, hence the factors of 8. With a palette or 32-bit colour,
    // the smaller mask makes pixel addresses wrap within the lower half, away from the data in the
    // upper one.
    explicit TileReader(const NativeTile& tile)
            : memory_(tile.texture_memory), tmem_(std::uint32_t{tile.tile.tmem} * 8),
              row_(std::uint32_t{tile.tile.line} * 8),
              mask_(tile.tlut != 0 || (tile.tile.fmt == 0 && tile.tile.siz == 3) ? 0x7FFu : 0xFFFu) {}

    // Texture-memory address of byte q of row i: odd rows see the two 4-byte
    // halves of every 8-byte word exchanged.
    std::uint32_t address(std::uint32_t i, std::uint32_t q) const {
        // row_ must not be zero here; decode_native ensures it by refusing a line of 0.
        const std::uint32_t p = i * row_ + q;
        const std::uint32_t r = p / row_;
        const std::uint32_t c = p % row_;
        // With 16-byte rows, byte 5 of row 1 has c = 5, and (1 ^ 1) * 4 + 1 gives offset 1 in that
        // row. The exchange follows the requested row i, even if q runs past its end and r is
        // larger.
        return (tmem_ + r * row_ + (((c / 4) ^ (i & 1)) * 4) + (c & 3)) & mask_;
    }
    std::uint8_t at(std::uint32_t address) const { return memory_[address & 0xFFF]; }
    std::uint8_t byte(std::uint32_t i, std::uint32_t q) const { return at(address(i, q)); }

private:
    const std::array<std::uint8_t, 4096>& memory_;
    std::uint32_t tmem_;
    std::uint32_t row_;
    std::uint32_t mask_;
};

} // namespace

Image decode_native(const NativeTile& tile) {
    const XELU::LoadTile& t = tile.tile;
    if (tile.width < 1 || tile.width > 256 || tile.height < 1 || tile.height > 256 || t.line < 1 || t.line > 511 ||
        t.tmem > 511 || t.siz > 3 || t.fmt > 4 || t.fmt == 1 || t.palette > 15 ||
        (tile.tlut != 0 && tile.tlut != 0x8000 && tile.tlut != 0xC000)) {
        throw std::runtime_error("Unsupported native texture reconstruction layout");
    }
    const TileReader reader(tile);
    const bool rgba32 = t.fmt == 0 && t.siz == 3;

    // An entry is 16 bits, high byte first. The checks above leave 0xC000 as the only other mode
    // in use here: intensity, then alpha.
    const auto palette_entry = [&](std::uint32_t address) -> Rgba {
        const std::uint32_t v = (std::uint32_t{reader.at(address)} << 8) | reader.at(address + 1);
        if (tile.tlut == 0x8000) {
            return rgba5551(v);
        }
        const auto intensity = static_cast<std::uint8_t>(v >> 8);
        return {intensity, intensity, intensity, static_cast<std::uint8_t>(v & 0xFF)};
    };

    Image image;
    image.width = tile.width;
    image.height = tile.height;
    image.pixels.resize(std::size_t{tile.width} * tile.height * 4);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t i = 0; i < tile.height; ++i) {
        for (std::uint32_t j = 0; j < tile.width; ++j, out += 4) {
            Rgba pixel{};
            if (rgba32) {
                // A 32-bit pixel takes two bytes in each half: red and green below, blue and alpha
                // at the same offsets above.
                const std::uint32_t red = reader.address(i, 2 * j);
                const std::uint32_t green = reader.address(i, 2 * j + 1);
                if (tile.tlut != 0) {
                    pixel = palette_entry(upper_half + std::uint32_t{reader.at(red)} * 8);
                } else {
                    pixel = {reader.at(red), reader.at(green), reader.at(red | upper_half),
                             reader.at(green | upper_half)};
                }
            } else {
                // Byte offset of the pixel: for j = 5, sizes 0 to 3 give 2, 5, 10 and 20. At size
                // 0 two pixels share a byte, the even one in its high four bits.
                const std::uint32_t q = (j << t.siz) >> 1;
                const std::uint8_t a = reader.byte(i, q);
                const std::uint32_t x = (j & 1) == 0 ? a >> 4 : a & 0xF;
                if (tile.tlut != 0) {
                    // Entries lie 8 bytes apart, so a 16-colour palette spans 128 bytes: palette
                    // 2, index 3 gives 0x800 + 256 + 24 = 0x918. Larger sizes use the whole byte
                    // as index and ignore the palette number.
                    const std::uint32_t address = t.siz == 0
                                                      ? (std::uint32_t{t.palette} * 128 + x * 8 + upper_half) & 0xFFF
                                                      : upper_half + std::uint32_t{a} * 8;
                    pixel = palette_entry(address);
                } else if (t.siz == 0) {
                    if (t.fmt == 3) {
                        // Three bits of intensity and one of alpha: x = 11 gives 5, then 1278 / 7
                        // = 182, with alpha 255.
                        const auto intensity = static_cast<std::uint8_t>(((x >> 1) * 255 + 3) / 7);
                        pixel = {intensity, intensity, intensity, static_cast<std::uint8_t>((x & 1) != 0 ? 255 : 0)};
                    } else {
                        // Format 2 without a palette yields the index itself as a grey value;
                        // otherwise 0..15 is spread over 0..255.
                        const auto value = static_cast<std::uint8_t>(t.fmt == 2 ? t.palette * 16 + x : x * 17);
                        pixel = {value, value, value, value};
                    }
                } else if (t.siz == 1) {
                    if (t.fmt == 3) {
                        const auto intensity = static_cast<std::uint8_t>((a >> 4) * 17);
                        pixel = {intensity, intensity, intensity, static_cast<std::uint8_t>((a & 0xF) * 17)};
                    } else {
                        pixel = {a, a, a, a};
                    }
                } else if (t.siz == 2) {
                    const std::uint8_t f = reader.byte(i, q + 1);
                    if (t.fmt == 0) {
                        pixel = rgba5551((std::uint32_t{a} << 8) | f);
                    } else if (t.fmt == 3) {
                        pixel = {a, a, a, f};
                    } else {
                        pixel = {a, f, a, f};
                    }
                } else {
                    // The two pixels of each 8-byte pair differ: the even one uses the last two of
                    // its four bytes, the odd one the first two.
                    const bool even = (j & 1) == 0;
                    const std::uint8_t intensity = even ? reader.byte(i, q + 2) : a;
                    const std::uint8_t second = even ? reader.byte(i, q + 3) : reader.byte(i, q + 1);
                    pixel = {intensity, second, intensity, second};
                }
            }
            out[0] = pixel.r;
            out[1] = pixel.g;
            out[2] = pixel.b;
            out[3] = pixel.a;
        }
    }
    return image;
}

} // namespace jorvo::textures
