// The S2DEX backgrounds: the unscaled copy and the scaled one-cycle
// background, split into strips that fit in TMEM the way the microcode
// sends them to the RDP, with the fast path that draws the whole image as one
// rectangle when a replacement texture or a framebuffer copy covers it.

#include <algorithm>
#include <cstdio>

#include "xelu/common/console.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/displaylist/gbi_s2dex.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU::GBI_S2DEX {

namespace {

// Draws S2DEX background records as RDP tile loads and texture rectangles. bgCopy cuts the image
// into equal strips, while bg1Cyc first clamps, clips and scales the frame, works out which strip
// the first visible line falls in and then walks down the screen. For each drawn strip
// bg1CycTMEMLoad fills TMEM and moves the load address and the count of rows left, both held by
// bg1Cyc, starting over at the image's top when the rows run out. If the fast path is enabled and
// coveredWhole succeeds, one load and one rectangle replace the strips.
constexpr uint8_t RenderTile = 0;
constexpr uint8_t ColorIndexed = 2;
// Steps of a copy strip: four texels a pixel in copy mode, one row a row.
constexpr int16_t CopyStepS = 4096;
constexpr int16_t CopyStepT = 1024;
// Object render mode bit that asks for bilinear filtering.
constexpr uint32_t ObjBilerpBit = 3;
// Screen lines per strip are counted with ten fraction bits; this masks the fraction.
constexpr uint32_t Frac10Mask = 0x3FF;

uObjScaleBg_t readBackground(State* state, uint32_t address) {
    return uObjScaleBg_t::read(state->fromRDRAM(state->rsp->fromSegmentedMasked(address), uObjScaleBg_t::Bytes));
}

// Without an enhancement configuration the option counts as off.
bool fastPathEnabled(State* state) {
    const EnhancementConfiguration* enhancement = state->ext.configs.enhancementConfig;
    return (enhancement != nullptr) && enhancement->framebufferFastPath;
}

bool fixBilerpMismatch(State* state) {
    const EnhancementConfiguration* enhancement = state->ext.configs.enhancementConfig;
    return (enhancement != nullptr) && enhancement->fixBilerpMismatch;
}

// Whether a replacement texture or a framebuffer copy covers the rectangle
// through tile 7.
bool coveredWhole(RDP& rdp, const uObjScaleBg_t& bg, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt,
                  uint64_t& hash) {
    // Cleared first, so a caller has a defined hash when only the framebuffer copy matches or
    // nothing does.
    hash = 0;
    if (rdp.loadTileReplacementCheck(LoadTileIndex, uls, ult, lrs, lrt, bg.imageSiz, bg.imageFmt, bg.imageLoad,
                                     bg.imagePal, hash)) {
        return true;
    }

    return rdp.loadTileCopyCheck(LoadTileIndex, uls, ult, lrs, lrt);
}

// C++ division rounds toward zero, but strip numbers must round down above the image's origin as
// well: -7 / 2 gives -3 there and -4 here.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (((a % b) != 0) && ((a < 0) != (b < 0))) {
        q--;
    }

    return q;
}

void skipBackground(const char* what) { std::fprintf(stderr, "XELU S2DEX background skipped: %s\n", what); }

} // namespace

void bgCopy(State* state, DisplayList** dl) {
    const uObjScaleBg_t bg = readBackground(state, (*dl)->w1);
    RDP& rdp = *state->rdp;

    // The record's texel size goes to the RDP, whose size field has four
    // values; a record of the game's can hold any byte.
    if (bg.imageSiz > TexelSize32) {
        skipBackground("a copy background's texel size is not one the RDP has");
        return;
    }

    // The copy reads its TMEM rows per load (times four) from scaleH.
    const int32_t rowsPerLoad = int32_t(bg.scaleH) / ((bg.imageFmt == ColorIndexed) ? 2 : 1);
    // The strip count below divides by this value.
    if (rowsPerLoad == 0) {
        skipBackground("a copy background loads no rows per strip");
        return;
    }

    const uint32_t shift = uint32_t(bg.imageSiz) + 2 - ((bg.imageSiz == TexelSize32) ? 1 : 0);
    const uint16_t line = uint16_t(bg.imageW >> std::min<uint32_t>(shift, 31));
    state->rsp->setTextureImage(bg.imageFmt, bg.imageSiz, uint16_t(bg.imageW / 4), bg.imagePtr);
    rdp.setTile(LoadTileIndex, bg.imageFmt, bg.imageSiz, line, 0, uint8_t(bg.imagePal), 0, 0, 0, 0, 0, 0);
    rdp.setTile(RenderTile, bg.imageFmt, bg.imageSiz, line, 0, uint8_t(bg.imagePal), 0, 0, 0, 0, 0, 0);

    const int32_t frameX = bg.frameX;
    const int32_t frameY = bg.frameY;
    const int32_t frameW = bg.frameW;
    const int32_t frameH = bg.frameH;
    if (fastPathEnabled(state)) {
        // Sizes have two fraction bits and the lower right edge is inclusive: a width of 320 is
        // 1280, and its last texel is at 1276.
        const uint16_t lrs = uint16_t(bg.imageW - 4);
        const uint16_t lrt = uint16_t(bg.imageH - 4);
        uint64_t hash = 0;
        if (coveredWhole(rdp, bg, 0, 0, lrs, lrt, hash)) {
            state->startSpriteCommand(hash);
            rdp.setTileReplacementHash(RenderTile, hash);
            rdp.setTileSize(RenderTile, 0, 0, lrs, lrt);
            rdp.loadTile(LoadTileIndex, 0, 0, lrs, lrt);
            rdp.drawTexRect(frameX, frameY, frameX + frameW - 4, frameY + frameH - 4, RenderTile, 0, 0, CopyStepS,
                            CopyStepT, false);
            // The hash belongs to this rectangle alone; left on the tile it would carry over to
            // later draws.
            rdp.clearTileReplacementHash(RenderTile);
            state->endSpriteCommand();
            return;
        }

        state->startSpriteCommand(hash);
    }

    const int32_t imageW = bg.imageW;
    const int32_t imageH = bg.imageH;
    const int32_t count = imageH / rowsPerLoad;
    // Set once, since each strip is loaded to the same place in TMEM and drawn from coordinate 0.
    // With 24 per load, strip 1 covers rows 24 to 44 in quarter units, that is rows 6 to 11.
    rdp.setTileSize(RenderTile, 0, 0, uint16_t(imageW - 4), uint16_t(rowsPerLoad - 4));
    if (imageH >= rowsPerLoad) {
        for (int32_t i = 0; i < count; i++) {
            const int32_t t = rowsPerLoad * i;
            rdp.loadTile(LoadTileIndex, 0, uint16_t(t), uint16_t(imageW - 4), uint16_t(t + rowsPerLoad - 4));
            rdp.drawTexRect(frameX, frameY + t, frameX + frameW - 4, frameY + t + rowsPerLoad - 4, RenderTile, 0, 0,
                            CopyStepS, CopyStepT, false);
        }
    }

    state->endSpriteCommand();
}

void bg1Cyc(State* state, DisplayList** dl) {
    const uObjScaleBg_t bg = readBackground(state, (*dl)->w1);
    RDP& rdp = *state->rdp;
    RSP& rsp = *state->rsp;
    // A width or height of zero would also keep the wrapping loops further down from ending.
    if ((bg.imageW == 0) || (bg.imageH == 0) || (bg.imageSiz > TexelSize32)) {
        skipBackground("a scaled background without image size or with an unknown texel size");
        return;
    }

    const bool flipped = (bg.imageFlip & 1) != 0;
    // The scales are divisors below, so zero becomes 1. A value of 1024 is one texel per pixel.
    const int32_t sw = (bg.scaleW != 0) ? bg.scaleW : 1;
    const int32_t sh = (bg.scaleH != 0) ? bg.scaleH : 1;
    const int32_t imageW = bg.imageW;
    const int32_t imageH = bg.imageH;
    const int32_t imageRows = imageH / 4;

    // The frame clamped to the scaled image.
    const int32_t limitW = (((imageW * 1024) / sw) - 1) & ~3;
    const int32_t overW = std::max(0, int32_t(bg.frameW) - limitW);
    const int32_t width = int32_t(bg.frameW) - overW;
    const int32_t limitH = (((imageH * 1024) / sh) - 1) & ~3;
    const int32_t overH = std::max(0, int32_t(bg.frameH) - limitH);
    const int32_t height = int32_t(bg.frameH) - overH;
    int32_t frameX = bg.frameX;
    const int32_t frameY = bg.frameY;
    if (flipped) {
        // A flipped image loses the excess on its left side, so the frame moves right by that
        // much.
        frameX += overW;
    }

    // Clipped by the scissor.
    const FixedRect& scissor = rdp.scissorStack[rdp.scissorCount - 1];
    const int32_t clipL = std::max(0, scissor.ulx - frameX);
    const int32_t clipT = std::max(0, scissor.uly - frameY);
    const int32_t clipR = std::max(0, frameX + width - scissor.lrx);
    const int32_t clipB = std::max(0, frameY + height - scissor.lry);
    const int32_t drawW = width - clipL - clipR;
    const int32_t drawH = height - clipT - clipB;
    if ((drawW <= 0) || (drawH <= 0)) {
        return;
    }

    const int32_t x0 = frameX + clipL;
    const int32_t x1 = x0 + drawW;
    const int32_t y0 = frameY + clipT;
    int32_t y = y0 >> 2;
    int32_t lines = drawH >> 2;

    // The bilinear margin: one more row and column loaded for filtering.
    const bool filterBilinear = (rdp.otherMode.H & TextureFilterMask) == TextureFilterBilinear;
    const int32_t objBilerp = int32_t((rsp.objRenderMode >> ObjBilerpBit) & 1);
    int32_t b;
    // The object's own bit decides, except when it is set and the RDP doesn't filter bilinearly:
    // the margin is then 1, or 0 with the mismatch option on.
    if (filterBilinear || (objBilerp == 0)) {
        b = objBilerp;
    } else {
        b = fixBilerpMismatch(state) ? 0 : 1;
    }

    // Where the source starts in the image.
    const int32_t texW = (drawW * sw) >> 7;
    // A flipped image is read from its other end, so the part clipped on the right is what the
    // source skips.
    int64_t sx = int64_t(bg.imageX) + (int64_t((flipped ? clipR : clipL) * sw) >> 7);
    int64_t sy = int64_t(bg.imageY) + (int64_t(clipT * sh) >> 7);
    int64_t orig = bg.imageYorig;
    // Passing the right edge continues one row further down. Here and in the next loop sy and orig
    // move together, which keeps their difference, used below to find the strip.
    while (sx >= imageW * 8) {
        sx -= imageW * 8;
        sy += 32;
        orig += 32;
    }

    while (sy >= imageH * 8) {
        sy -= imageH * 8;
        orig -= imageH * 8;
    }

    const bool wrapX = (sx + texW + 32 * b) >= (imageW * 8);

    // The TMEM geometry of a strip.
    const int32_t per = 512 >> bg.imageSiz;
    // Colour-indexed textures get only half of TMEM, as the upper half holds the palette.
    int32_t words = (bg.imageFmt == ColorIndexed) ? 256 : 512;
    // The frame's width times the scale can pass 31 bits: the span is
    // measured in 64.
    int32_t span = int32_t(std::min<int64_t>(((int64_t(bg.frameW) * sw) >> 7) + 32 * b, int64_t(imageW) * 8));
    if (bg.imageSiz == TexelSize32) {
        words = 480;
        span = 10240;
    }

    // One word is added because the first texel may lie inside a word. A 16-bit image 320 texels
    // wide has a span of 10240, so 80 + 1 = 81 words a row; 512 / 81 leaves 6 rows, or 5 new ones
    // when b is 1.
    const int32_t tmemW = ((span + per - 1) / per) + 1;
    const int32_t tmemH = (words / tmemW) - b;
    if (tmemH <= 0) {
        skipBackground("a scaled background whose strips hold no image row");
        return;
    }

    // Screen lines that one strip covers, with ten fraction bits: 5 rows at scale 2048 give 2560,
    // or 2.5 lines.
    const int64_t step = (int64_t(tmemH) << 20) / sh;

    // Where the first screen row falls in the strips.
    const int64_t dy = floorDiv((sy - orig) * 32, sh);
    const int64_t d = dy << 10;
    const int64_t k = floorDiv(d, step);
    const int64_t p = step * k;
    const int64_t part = d - (p & ~int64_t(Frac10Mask));
    int64_t lineRemain = (p & Frac10Mask) + step - part;
    const int64_t rowsIn = part >> 10;
    const int64_t tPos = rowsIn * sh;
    const int32_t tFrac = int32_t((tPos >> 5) & 31);
    const int32_t tRows = int32_t(tPos >> 10);
    const int32_t firstRows = tmemH - tRows;
    int64_t imageRow = k * tmemH + (orig >> 5) + tRows;
    // The row is brought back into the image by one image height in either direction.
    if (imageRow < 0) {
        imageRow += imageRows;
    }

    if (imageRow >= imageRows) {
        imageRow -= imageRows;
    }

    // Addresses.
    const uint32_t base = rsp.fromSegmented(bg.imagePtr);
    const uint32_t rowBytes = uint32_t(((imageW * 8) / per) * 8);
    const uint32_t xBytes = uint32_t((sx / per) * 8);
    const uint32_t rowStart = base + xBytes;
    uint32_t loadAddress = rowStart + uint32_t(int64_t(rowBytes) * imageRow);
    // Loads begin at whole 64-bit words, so the rest goes into the s coordinate. For 16-bit texels
    // an sx of 200 skips one word, 8 bytes, and leaves 72, or 2.25 texels.
    const int32_t subWord = int32_t(sx & (per - 1));
    // Flipped, s starts at the negative far end and counts up to -subWord, with the same positive
    // step as an unflipped image.
    const int32_t sStart = flipped ? -(texW + subWord) : subWord;
    // Sizes below 32 bits are loaded as 16-bit texels; only the render tile carries the real size.
    const uint8_t siz2 = (bg.imageSiz == TexelSize32) ? 3 : 2;

    rdp.setTile(LoadTileIndex, 0, siz2, uint16_t(tmemW), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(RenderTile, bg.imageFmt, bg.imageSiz, uint16_t(tmemW), 0, uint8_t(bg.imagePal), 1, 1, 15, 15, 0, 0);

    if (fastPathEnabled(state)) {
        rdp.setTextureImage(0, siz2, uint16_t(rowBytes / 2), loadAddress);
        const uint16_t uls = uint16_t(sStart);
        const uint16_t ult = uint16_t(tFrac);
        const uint16_t lrs = uint16_t(imageW + sStart);
        const uint16_t lrt = uint16_t(imageH + tFrac);
        rdp.setTileSize(RenderTile, uls, ult, lrs, lrt);
        uint64_t hash = 0;
        if (coveredWhole(rdp, bg, uls, ult, lrs, lrt, hash)) {
            state->startSpriteCommand(hash);
            rdp.setTileReplacementHash(RenderTile, hash);
            rdp.loadTile(LoadTileIndex, uls, ult, lrs, lrt);
            // Cut to a whole pixel, as the strips are, which start at y * 4.
            const int32_t top = y0 & ~3;
            rdp.drawTexRect(x0, top, x1, top + drawH, RenderTile, int16_t(sStart), int16_t(tFrac), int16_t(sw),
                            int16_t(sh), false);
            rdp.clearTileReplacementHash(RenderTile);
            state->endSpriteCommand();
            return;
        }

        state->startSpriteCommand(hash);
    }

    // The strips.
    rdp.setTileSize(RenderTile, 0, 0, 0, 0);
    int32_t rowsToEnd = int32_t(imageRows - imageRow);
    int32_t rows = firstRows;
    int32_t t = tFrac;
    while (lines > 0) {
        // Whole lines this strip gives; the fraction is carried into the next one. From 2560 with
        // a step of 2560 the strips give 2, then 3, then 2 lines.
        int32_t n = int32_t(lineRemain >> 10);
        if (n > 0) {
            lineRemain &= Frac10Mask;
            lines -= n;
            if (lines < 0) {
                // The last strip reaches past the bottom, and lines is now minus the excess. Only
                // the rows still needed are loaded: with 5 rows, 3 lines too many and scale 1024,
                // that is 5 - 3 + 1 = 3.
                rows = std::min(tmemH, rows + ((lines * sh) >> 10) + 1);
                n += lines;
            }

            bg1CycTMEMLoad(&rdp, bg, base, loadAddress, rowsToEnd, rowBytes, xBytes, imageRows, uint32_t(tmemW), rows,
                           b, wrapX);
            rdp.drawTexRect(x0, y * 4, x1, (y + n) * 4, RenderTile, int16_t(sStart), int16_t(t), int16_t(sw),
                            int16_t(sh), false);
            lineRemain += step;
            if (lines <= 0) {
                break;
            }

            y += n;
        } else {
            // The strip covers no whole line, so its rows are skipped without a load. Past the
            // image's end the address restarts at the top: 2 rows left and 5 skipped gives -3, so
            // loading goes on at row 3.
            rowsToEnd -= rows;
            if (rowsToEnd > 0) {
                loadAddress += rowBytes * uint32_t(rows);
            } else {
                loadAddress = rowStart - uint32_t(rowsToEnd) * rowBytes;
                rowsToEnd += imageRows;
            }

            lineRemain += step;
        }

        // Only the first strip can begin part of the way down.
        rows = tmemH;
        t = 0;
    }

    state->endSpriteCommand();
}

// Loads rows + bilerp rows into TMEM from address 0, but advances loadAddress and rowsToEnd by
// rows only, so the margin row is loaded again as the first row of the next strip.
void bg1CycTMEMLoad(RDP* rdp, const uObjScaleBg_t& bg, uint32_t base, uint32_t& loadAddress, int32_t& rowsToEnd,
                    uint32_t rowBytes, uint32_t xBytes, int32_t imageRows, uint32_t tmemW, int32_t rows, int32_t bilerp,
                    bool wrapX) {
    const uint8_t siz2 = (bg.imageSiz == TexelSize32) ? 3 : 2;
    const bool rgba32 = bg.imageSiz == TexelSize32;
    auto lrtOf = [&](int32_t value) { return rgba32 ? uint16_t(0) : uint16_t(value); };
    // A row that runs past the right edge continues in memory with the row below it, which is what
    // wrapping needs. The last row has none below it, so with wrapX it is left out of the plain
    // load.
    const int32_t diff = rowsToEnd - (wrapX ? 1 : 0);
    const int32_t u = rows + bilerp;
    const uint16_t lrs = uint16_t((tmemW - 1) * 16);

    if (u <= diff) {
        bg1CycTMEMLoadTile(rdp, siz2, rowBytes, loadAddress, lrs, lrtOf((bilerp + rows) * 4 - 1));
        loadAddress += rowBytes * uint32_t(rows);
        rowsToEnd -= rows;
        return;
    }

    // The RDP swaps the halves of the words on odd rows, counted from the start of a load, so a
    // partial load has to begin on an even TMEM row. If the row is odd, the load starts one row
    // early, and the loads that follow overwrite that extra row. This is why the strip is filled
    // from the bottom up.
    const int32_t odd = rowsToEnd & 1;
    const uint32_t e = base + xBytes;
    const uint32_t f = (odd == 0) ? e : (((e - rowBytes) & 0xFFFFFF) | (base & 0xFF000000));

    // Rows past the image's last row come from its first rows.
    if ((u - rowsToEnd) > 0) {
        // With 3 rows left and 6 wanted, the load starts at TMEM row 2 and its lower edge is (6 +
        // 1 - 3) * 4 - 1 = 15, four rows, the first of them to be overwritten.
        bg1CycTMEMSetAndLoadTile(rdp, siz2, tmemW, tmemW * uint32_t(rowsToEnd - odd), rowBytes, f, lrs,
                                 lrtOf((u + odd - rowsToEnd) * 4 - 1));
    }

    // The row that wraps at the image's right edge.
    if (wrapX) {
        const uint32_t g = loadAddress + rowBytes * uint32_t(diff);
        // Words from the starting column to the right edge. The last row is put together from
        // these and from tmemW - h words off the start of the image's first row.
        const uint32_t h = (rowBytes - xBytes) / 8;
        const int32_t odd2 = diff & 1;
        const uint32_t i = tmemW * uint32_t(diff - odd2);
        const uint16_t lrt = lrtOf((odd2 != 0) ? 7 : 3);
        const uint32_t start = (odd2 != 0) ? ((base & 0xFF000000) | ((base - rowBytes) & 0xFFFFFF)) : base;
        bg1CycTMEMSetAndLoadTile(rdp, siz2, tmemW, h + i, rowBytes, start, uint16_t((tmemW - h - 1) * 16), lrt);
        bg1CycTMEMSetAndLoadTile(rdp, siz2, tmemW, i, rowBytes, (odd2 != 0) ? (g - rowBytes) : g,
                                 uint16_t((h - 1) * 16), lrt);
    }

    // The partial loads moved the load tile within TMEM. It goes back to address 0 for the load
    // below and for the plain load of the next strip, which doesn't set it.
    rdp->setTile(LoadTileIndex, 0, siz2, uint16_t(tmemW), 0, 0, 0, 0, 0, 0, 0, 0);
    if (diff > 0) {
        bg1CycTMEMLoadTile(rdp, siz2, rowBytes, loadAddress, lrs, lrtOf(diff * 4 - 1));
    }

    const int32_t old = rowsToEnd;
    rowsToEnd -= rows;
    if (rowsToEnd <= 0) {
        // With 240 image rows, 3 left and 5 used, 238 remain and loading goes on at row 2. Using
        // exactly the rows left gives 240 and the first row.
        rowsToEnd = imageRows + old - rows;
        loadAddress = e + rowBytes * uint32_t(rows - old);
    } else {
        loadAddress += rowBytes * uint32_t(rows);
    }
}

void bg1CycTMEMLoadTile(RDP* rdp, uint8_t siz, uint32_t rowBytes, uint32_t address, uint16_t lrs, uint16_t lrt) {
    // The image width is counted in 16-bit units, hence half the bytes of a row.
    rdp->setTextureImage(0, siz, uint16_t(rowBytes / 2), address);
    rdp->loadTile(LoadTileIndex, 0, 0, lrs, lrt);
}

// Leaves the load tile pointing at tmem; the caller has to set it back before a load meant for
// address 0.
void bg1CycTMEMSetAndLoadTile(RDP* rdp, uint8_t siz, uint32_t tmemW, uint32_t tmem, uint32_t rowBytes, uint32_t address,
                              uint16_t lrs, uint16_t lrt) {
    rdp->setTile(LoadTileIndex, 0, siz, uint16_t(tmemW), uint16_t(tmem), 0, 0, 0, 0, 0, 0, 0);
    bg1CycTMEMLoadTile(rdp, siz, rowBytes, address, lrs, lrt);
}

} // namespace XELU::GBI_S2DEX
