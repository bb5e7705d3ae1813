#include "xelu/textures/tmem_hasher.hpp"

#include <algorithm>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace XELU {

namespace {

// One hash in progress: the XXH3 stream and the palette indices that the
// texel bytes fed so far use.
struct HashStream {
    XXH3_state_t state;
    uint64_t usedIndices[4] = {};
    const uint8_t* TMEM = nullptr;
    uint32_t limit = 0;
    uint32_t version = 0;
    bool recordPalette = false;
    bool fourBit = false;

    // Appends a run of bytes; texel runs also mark the palette entries they use.
    void feed(uint32_t offset, uint32_t length, bool texels) {
        if (length == 0) {
            return;
        }
        const uint8_t* bytes = TMEM + offset;
        XXH3_64bits_update(&state, bytes, length);
        if (!texels || !recordPalette) {
            return;
        }
        // Once every index is marked, further bytes cannot add any.
        if (fourBit) {
            uint64_t used = usedIndices[0];
            for (uint32_t i = 0; (i < length) && (used != 0xFFFF); i++) {
                used |= (uint64_t(1) << (bytes[i] & 0xF)) | (uint64_t(1) << (bytes[i] >> 4));
            }
            usedIndices[0] = used;
        } else {
            for (uint32_t i = 0; i < length; i++) {
                usedIndices[bytes[i] >> 6] |= uint64_t(1) << (bytes[i] & 63);
                if (((i & 63) == 63) &&
                    ((usedIndices[0] & usedIndices[1] & usedIndices[2] & usedIndices[3]) == ~uint64_t(0))) {
                    break;
                }
            }
        }
    }

    // One piece of the texel area: `start` is inside [0, limit), `base` selects
    // the half. Odd rows (from version 4) hold the two 32-bit halves of each
    // 64-bit word exchanged.
    void piece(uint32_t start, uint32_t base, uint32_t length, bool odd) {
        // 64-bit so that a long span cannot wrap past the end of the area.
        if (uint64_t(start) + length > limit) {
            const uint32_t head = limit - start;
            feed(base + start, head, true);
            length = uint32_t(std::min<uint64_t>(uint64_t(start) + length - limit, start));
            start = 0;
        }

        if (odd && version >= 4) {
            if (length >= 8) {
                const uint32_t words = length & ~7u;
                feed(base + start, words, true);
                start += words;
                length &= 7;
            }
            // Row starts are 8-byte aligned, so the exchanged word still lies
            // inside the area.
            if (length >= 5) {
                feed(base + start, length - 4, true);
                feed(base + start + 4, 4, true);
            } else if (length >= 1) {
                feed(base + start + 4, length, true);
            }
            return;
        }

        feed(base + start, length, true);
    }
};

void putLittle(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out[i] = uint8_t(value >> (8 * i));
    }
}

} // namespace

uint64_t TMEMHasher::hash(const uint8_t* TMEM, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                          uint32_t version) {
    HashStream stream;
    XXH3_64bits_reset(&stream.state);
    stream.TMEM = TMEM;
    stream.version = version;
    stream.recordPalette = (version >= 5) && (tlut != 0);
    stream.fourBit = (tile.siz == 0);

    const bool rgba32 = isRGBA32(tile);
    const uint32_t limit = (rgba32 || ((tlut != 0) && (version >= 3))) ? TMEMHalfBytes : TMEMBytes;
    stream.limit = limit;
    const uint32_t mask = limit - 1;
    const uint32_t startAddress = (uint32_t(tile.tmem) * 8u) & mask;
    const uint32_t stride = uint32_t(tile.line) * 8u;

    // The tile's size field is two bits wide.
    const uint32_t sizeShift = tile.siz & 3u;
    uint32_t rowBytes;
    if (version >= 6) {
        rowBytes = rgba32 ? (uint32_t(width) * 2u) : (((uint32_t(width) << sizeShift) + 1u) >> 1);
    } else {
        rowBytes = rgba32 ? (uint32_t(width) * 2u) : ((uint32_t(width) << sizeShift) >> 1);
        if (rowBytes == 0) {
            rowBytes = 1;
        }
    }

    const bool oneSpan = (version <= 1) || (rowBytes >= stride);
    const int halves = rgba32 ? 2 : 1;
    for (int half = 0; half < halves; half++) {
        const uint32_t base = (half == 0) ? 0u : TMEMHalfBytes;
        if (oneSpan) {
            // Without rows there is nothing to span; the length formula would
            // wrap to nearly 4 GiB when the stride exceeds the row bytes.
            if ((height > 0) || (rowBytes >= stride)) {
                stream.piece(startAddress, base, stride * (uint32_t(height) - 1u) + rowBytes, false);
            }
        } else {
            for (uint32_t row = 0; row < height; row++) {
                stream.piece((startAddress + row * stride) & mask, base, rowBytes, (row & 1) != 0);
            }
        }
    }

    if (tlut != 0) {
        // The tile's palette field is four bits wide.
        const uint32_t paletteBase = TMEMHalfBytes + 128u * (tile.palette & 0xFu);
        if (version <= 4) {
            if (tile.siz != 0) {
                stream.feed(TMEMHalfBytes, TMEMHalfBytes, false);
            } else {
                stream.feed(paletteBase, 128, false);
            }
        } else if (tile.siz != 0) {
            for (uint32_t word = 0; word < 4; word++) {
                const uint64_t bits = stream.usedIndices[word];
                if (bits == ~uint64_t(0)) {
                    stream.feed(TMEMHalfBytes + word * 512u, 512, false);
                    continue;
                }
                for (uint32_t bit = 0; bit < 64; bit++) {
                    if ((bits >> bit) & 1) {
                        stream.feed(TMEMHalfBytes + (word * 64u + bit) * 8u, 8, false);
                    }
                }
            }
        } else {
            const uint64_t bits = stream.usedIndices[0];
            if ((bits & 0xFFFF) == 0xFFFF) {
                stream.feed(paletteBase, 128, false);
            } else {
                for (uint32_t index = 0; index < 16; index++) {
                    if ((bits >> index) & 1) {
                        stream.feed(paletteBase + index * 8u, 8, false);
                    }
                }
            }
        }
    }

    uint8_t trailer[12];
    putLittle(trailer + 0, width, 2);
    putLittle(trailer + 2, height, 2);
    putLittle(trailer + 4, tlut, 4);
    putLittle(trailer + 8, tile.line, 2);
    trailer[10] = tile.siz;
    trailer[11] = tile.fmt;
    XXH3_64bits_update(&stream.state, trailer, sizeof(trailer));
    const uint64_t digest = XXH3_64bits_digest(&stream.state);
    if (version != 7) {
        return digest;
    }

    uint8_t record[12];
    putLittle(record + 0, digest, 8);
    putLittle(record + 8, tile.uls, 2);
    putLittle(record + 10, tile.ult, 2);
    return XXH3_64bits(record, sizeof(record));
}

} // namespace XELU
