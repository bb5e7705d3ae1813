#pragma once

#include <cstdint>

namespace XELU {

// The RDP tile descriptor as a TMEM load leaves it. The texture cache keeps a
// copy with every texture it was loaded with; the display-list side fills it.
struct LoadTile {
    uint8_t fmt = 0;     // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint8_t siz = 0;     // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit texels
    uint16_t line = 0;   // row stride in 64-bit TMEM words
    uint16_t tmem = 0;   // TMEM address of the first row, in 64-bit words
    uint8_t palette = 0; // 0 to 15
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint16_t uls = 0; // upper-left tile coordinates
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

// 32-bit RGBA texels: each one split over TMEM's two halves.
inline bool isRGBA32(const LoadTile& tile) { return (tile.fmt == 0) && (tile.siz == 3); }

} // namespace XELU
