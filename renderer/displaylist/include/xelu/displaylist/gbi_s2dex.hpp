#pragma once

// The 2D object microcodes S2DEX and S2DEX2: object texture loads guarded by
// the microcode's status words, the object render mode, and the two
// full-screen background commands, which split an image into strips that
// fit in TMEM and draw each as a texture rectangle.

#include <cstdint>

#include "xelu/displaylist/gbi.hpp"

namespace XELU {

class RDP;

namespace GBI_S2DEX {

// The object texture record (24 bytes in RDRAM, big-endian fields).
struct uObjTxtr {
    uint32_t type;  // bits 0-5: 0x33 block, 0x34 tile, 0x30 palette load
    uint32_t image; // segmented address
    uint16_t tmem;
    uint16_t tsize;
    uint16_t tline;
    uint16_t sid; // status id: 0, 4, 8 or 12
    uint32_t flag;
    uint32_t mask;

    static constexpr uint32_t Bytes = 24;
    // Reads the record from bytes that lie as in RDRAM (host-order words).
    static uObjTxtr read(const uint8_t* bytes);
};

// The background record (40 bytes in RDRAM, big-endian fields). The copy
// command reads `scaleH` as its TMEM rows per load times four.
struct uObjScaleBg_t {
    uint16_t imageX; // 10.5
    uint16_t imageW; // 10.2
    int16_t frameX;  // 10.2
    uint16_t frameW; // 10.2
    uint16_t imageY; // 10.5
    uint16_t imageH; // 10.2
    int16_t frameY;  // 10.2
    uint16_t frameH; // 10.2
    uint32_t imagePtr;
    uint16_t imageLoad;
    uint8_t imageFmt;
    uint8_t imageSiz;
    uint16_t imagePal;
    uint16_t imageFlip;
    uint16_t scaleW;    // 5.10
    uint16_t scaleH;    // 5.10; the copy's tmemH
    int32_t imageYorig; // 20.5

    static constexpr uint32_t Bytes = 40;
    static uObjScaleBg_t read(const uint8_t* bytes);
};

void setup(GBI* gbi);
void reset(State* state);

void bg1Cyc(State* state, DisplayList** dl);
void bgCopy(State* state, DisplayList** dl);
void objRenderMode(State* state, DisplayList** dl);
void moveWord(State* state, DisplayList** dl);
void objLoadTxtr(State* state, DisplayList** dl);
void objLoadTxSprite(State* state, DisplayList** dl);
void objLoadTxRect(State* state, DisplayList** dl);
void objLoadTxRectR(State* state, DisplayList** dl);
void rdpHalf0(State* state, DisplayList** dl);

// Copies `size` bytes from a segmented address into the object buffer.
void readS2DStruct(State* state, uint32_t address, uint32_t size);
// Loads an object texture unless its status word says it is loaded.
void doLoadTxtr(State* state, const uObjTxtr& txtr);
// The unsigned field of `bits` bits at `shift` of `value`.
uint32_t extractBits(uint32_t value, uint32_t shift, uint32_t bits);

// The TMEM loads of one strip of a scaled background. `loadAddress` and
// `rowsToEnd` (the image rows left before its last one) move on by the rows
// loaded, wrapping to the image's first rows.
void bg1CycTMEMLoad(RDP* rdp, const uObjScaleBg_t& bg, uint32_t base, uint32_t& loadAddress, int32_t& rowsToEnd,
                    uint32_t rowBytes, uint32_t xBytes, int32_t imageRows, uint32_t tmemW, int32_t rows, int32_t bilerp,
                    bool wrapX);
// One texture image and load through tile 7.
void bg1CycTMEMLoadTile(RDP* rdp, uint8_t siz, uint32_t rowBytes, uint32_t address, uint16_t lrs, uint16_t lrt);
// The same after pointing tile 7 at a TMEM word address.
void bg1CycTMEMSetAndLoadTile(RDP* rdp, uint8_t siz, uint32_t tmemW, uint32_t tmem, uint32_t rowBytes, uint32_t address,
                              uint16_t lrs, uint16_t lrt);

} // namespace GBI_S2DEX

namespace GBI_S2DEX2 {
void setup(GBI* gbi);
void reset(State* state);
void resetFromLoad(State* state);
void moveWord(State* state, DisplayList** dl);
void rdpHalf0(State* state, DisplayList** dl);
} // namespace GBI_S2DEX2

} // namespace XELU
