#pragma once

// A test RDRAM written the way the N64 sees it: values are stored big-endian
// at guest addresses, and guest byte k lives at host offset k ^ 3 (32-bit
// words in host order). Records are laid out from their N64 definitions, so
// the RSP's own decoding is checked against an independent encoding.

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace XELU::testing {

class GuestMemory {
public:
    explicit GuestMemory(uint32_t size) : bytes(size, 0) {}

    uint8_t* data() { return bytes.data(); }
    uint64_t size() const { return bytes.size(); }

    void byte(uint32_t address, uint8_t value) { bytes.at(address ^ 3u) = value; }
    uint8_t byteAt(uint32_t address) const { return bytes.at(address ^ 3u); }

    void half(uint32_t address, uint16_t value) {
        byte(address, uint8_t(value >> 8));
        byte(address + 1, uint8_t(value));
    }

    void word(uint32_t address, uint32_t value) {
        half(address, uint16_t(value >> 16));
        half(address + 2, uint16_t(value));
    }

    void f32(uint32_t address, float value) { word(address, std::bit_cast<uint32_t>(value)); }

    // A 16.16 fixed-point matrix: the sixteen integer halves row by row, then
    // the sixteen fraction halves.
    void fixedMatrix(uint32_t address, const float (&m)[4][4]) {
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t c = 0; c < 4; c++) {
                const int32_t fixed = int32_t(std::lround(double(m[r][c]) * 65536.0));
                half(address + 2 * (4 * r + c), uint16_t(uint32_t(fixed) >> 16));
                half(address + 32 + 2 * (4 * r + c), uint16_t(uint32_t(fixed) & 0xFFFF));
            }
        }
    }

    // Sixteen single-precision values, row by row.
    void floatMatrix(uint32_t address, const float (&m)[4][4]) {
        for (uint32_t i = 0; i < 16; i++) {
            f32(address + 4 * i, m[i / 4][i % 4]);
        }
    }

    // Scale x, y (quarter pixels), z, pad, translate x, y, z, pad.
    void viewport(uint32_t address, int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz) {
        const int16_t values[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
        for (uint32_t i = 0; i < 8; i++) {
            half(address + 2 * i, uint16_t(values[i]));
        }
    }

    // A directional light: colour, colour copy, direction.
    void light(uint32_t address, uint8_t r, uint8_t g, uint8_t b, int8_t dx, int8_t dy, int8_t dz) {
        const uint8_t values[16] = {r, g, b, 0, r, g, b, 0, uint8_t(dx), uint8_t(dy), uint8_t(dz), 0, 0, 0, 0, 0};
        for (uint32_t i = 0; i < 16; i++) {
            byte(address + i, values[i]);
        }
    }

    // A point light: attenuations in bytes 3, 7 and 14, position at 8.
    void pointLight(uint32_t address, uint8_t r, uint8_t g, uint8_t b, uint8_t kc, uint8_t kl, uint8_t kq, int16_t x,
                    int16_t y, int16_t z) {
        const uint8_t values[8] = {r, g, b, kc, r, g, b, kl};
        for (uint32_t i = 0; i < 8; i++) {
            byte(address + i, values[i]);
        }

        half(address + 8, uint16_t(x));
        half(address + 10, uint16_t(y));
        half(address + 12, uint16_t(z));
        byte(address + 14, kq);
        byte(address + 15, 0);
    }

    // An N64 vertex: x, y, z, flag, s, t (10.5), then colour or normal.
    void vertex(uint32_t address, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint8_t r, uint8_t g,
                uint8_t b, uint8_t a) {
        half(address + 0, uint16_t(x));
        half(address + 2, uint16_t(y));
        half(address + 4, uint16_t(z));
        half(address + 6, 0);
        half(address + 8, uint16_t(s));
        half(address + 10, uint16_t(t));
        byte(address + 12, r);
        byte(address + 13, g);
        byte(address + 14, b);
        byte(address + 15, a);
    }

private:
    std::vector<uint8_t> bytes;
};

} // namespace XELU::testing
