// The S2DEX and S2DEX2 command tables and the object texture loads.

#include "xelu/common/console.hpp"
#include "xelu/displaylist/gbi_s2dex.hpp"

#include <cstring>

#include "xelu/displaylist/gbi_extended.hpp"
#include "xelu/displaylist/gbi_f3d.hpp"
#include "xelu/displaylist/gbi_f3dex.hpp"
#include "xelu/displaylist/gbi_f3dex2.hpp"
#include "xelu/displaylist/gbi_rdp.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

namespace {

// Fields of records that lie as in RDRAM: 32-bit words in host order, so a
// big-endian 16-bit field at offset o is the host half at o ^ 2.
uint32_t word(const uint8_t* bytes, uint32_t offset) {
    // memcpy reads the word without asking for any alignment of the bytes, which a cast to
    // uint32_t* would need.
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

uint16_t half(const uint8_t* bytes, uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, bytes + (offset ^ 2), sizeof(value));
    return value;
}

// The same host-order rule for single bytes. imageFmt at offset 22 is read from index 21, and
// imageSiz at 23 from index 20, the low byte of that word.
uint8_t byteAt(const uint8_t* bytes, uint32_t offset) { return bytes[offset ^ 3]; }

// Object texture load kinds, in `type` bits 0-5.
constexpr uint32_t LoadTLUTKind = 0x30;
constexpr uint32_t LoadBlockKind = 0x33;
constexpr uint32_t LoadTileKind = 0x34;
// The move-word index that the 2D microcodes ignore.
constexpr uint32_t IgnoredMoveWord = 8;

// The low byte of w0 holds the record size minus one, so 0x17 asks for 24 bytes, the span that
// uObjTxtr::read covers. The addition is cut to 8 bits: 0xFF becomes 0, for which readS2DStruct
// copies nothing. The record is parsed from objStructBuffer, so the copy has to come first.
void objLoad(State* state, DisplayList** dl) {
    GBI_S2DEX::readS2DStruct(state, (*dl)->w1, uint8_t((*dl)->p0(0, 8) + 1));
    GBI_S2DEX::doLoadTxtr(state, GBI_S2DEX::uObjTxtr::read(state->rsp->objStructBuffer));
}

// Treats the command as a texture rectangle only when the next one carries the opcode this
// microcode uses for its half command, 0xB4 for S2DEX and 0xE1 for S2DEX2. Otherwise it has no
// effect. Two commands are validated because the second is read here.
void rdpHalf0Common(State* state, DisplayList** dl, uint32_t expectedNext) {
    state->validateDisplayList(*dl, 2);
    if (((*dl)[1].w0 >> 24) == expectedNext) {
        GBI_RDP::texrect(state, dl);
    }
}

// With the status words at zero, doLoadTxtr carries out the next load that has a non-zero flag,
// even if the same texture was loaded before.
void clearObjectState(State* state) {
    RSP& r = *state->rsp;
    r.setObjRenderMode(0);
    std::memset(r.objStructBuffer, 0, sizeof(r.objStructBuffer));
    std::memset(r.objStatus, 0, sizeof(r.objStatus));
}

} // namespace

namespace GBI_S2DEX {

// Needs 24 readable bytes. The offsets are those of the big-endian record, and the helpers turn
// them into host positions.
uObjTxtr uObjTxtr::read(const uint8_t* bytes) {
    uObjTxtr t;
    t.type = word(bytes, 0);
    t.image = word(bytes, 4);
    t.tmem = half(bytes, 8);
    t.tsize = half(bytes, 10);
    t.tline = half(bytes, 12);
    t.sid = half(bytes, 14);
    t.flag = word(bytes, 16);
    t.mask = word(bytes, 20);
    return t;
}

// Reads up to offset 35. The frame position is cast to int16_t because it can be negative: a
// stored 0xFFFC becomes -4. The image position stays unsigned.
uObjScaleBg_t uObjScaleBg_t::read(const uint8_t* bytes) {
    uObjScaleBg_t b;
    b.imageX = half(bytes, 0);
    b.imageW = half(bytes, 2);
    b.frameX = int16_t(half(bytes, 4));
    b.frameW = half(bytes, 6);
    b.imageY = half(bytes, 8);
    b.imageH = half(bytes, 10);
    b.frameY = int16_t(half(bytes, 12));
    b.frameH = half(bytes, 14);
    b.imagePtr = word(bytes, 16);
    b.imageLoad = half(bytes, 20);
    b.imageFmt = byteAt(bytes, 22);
    b.imageSiz = byteAt(bytes, 23);
    b.imagePal = half(bytes, 24);
    b.imageFlip = half(bytes, 26);
    b.scaleW = half(bytes, 28);
    b.scaleH = half(bytes, 30);
    b.imageYorig = int32_t(word(bytes, 32));
    return b;
}

void setup(GBI* gbi) {
    gbi->reset = &reset;
    // Interpreter::loadUCodeGBI skips a null reset, so loading this microcode in mid-list keeps
    // the object state. Only a load for a new task runs reset.
    gbi->resetFromLoad = nullptr;
    GBI_F3D::setupConstants(gbi);
    auto& map = gbi->map;
    map[0x00] = &GBI_EXTENDED::noOpHook;
    map[0x01] = &bg1Cyc;
    map[0x02] = &bgCopy;
    map[0x06] = &GBI_F3D::runDl;
    map[0xAF] = &GBI_F3DEX::loadUCode;
    map[0xB1] = &objRenderMode;
    map[0xB3] = &GBI_F3D::rdpHalf2;
    map[0xB4] = &GBI_F3D::rdpHalf1;
    map[0xB8] = &GBI_F3D::endDl;
    map[0xB9] = &GBI_F3D::setOtherModeL;
    map[0xBA] = &GBI_F3D::setOtherModeH;
    map[0xBC] = &moveWord;
    map[0xC1] = &objLoadTxtr;
    map[0xC2] = &objLoadTxSprite;
    map[0xC3] = &objLoadTxRect;
    map[0xC4] = &objLoadTxRectR;
    map[0xE4] = &rdpHalf0;
    map[0xFD] = &GBI_F3D::setTextureImage;
    map[0xFE] = &GBI_F3D::setDepthImage;
    map[0xFF] = &GBI_F3D::setColorImage;
}

// Touches the render mode alone, whereas the S2DEX2 reset clears the object buffer and status
// words as well.
void reset(State* state) { state->rsp->setObjRenderMode(0); }

void objRenderMode(State* state, DisplayList** dl) { state->rsp->setObjRenderMode((*dl)->w1); }

void moveWord(State* state, DisplayList** dl) {
    // F3D packs the move-word index in bits 0-7 of w0. The S2DEX2 version looks at bits 16-23
    // instead, where F3DEX2 keeps it.
    if ((*dl)->p0(0, 8) != IgnoredMoveWord) {
        GBI_F3D::moveWord(state, dl);
    }
}

void objLoadTxtr(State* state, DisplayList** dl) { objLoad(state, dl); }

void objLoadTxSprite(State* state, DisplayList** dl) { objLoad(state, dl); }

void objLoadTxRect(State* state, DisplayList** dl) { objLoad(state, dl); }

void objLoadTxRectR(State* state, DisplayList** dl) { objLoad(state, dl); }

void rdpHalf0(State* state, DisplayList** dl) { rdpHalf0Common(state, dl, 0xB4); }

// Copies a record from a segmented address into the RSP's objStructBuffer. Only size bytes are
// replaced, so bytes after them keep what an earlier read left there.
void readS2DStruct(State* state, uint32_t address, uint32_t size) {
    RSP& r = *state->rsp;
    // The bound must be tested before the copy, since size comes from the command. The copy below
    // relies on failDisplayList not returning.
    if (size > RSP::ObjStructBytes) {
        state->failDisplayList("object structure exceeds the object buffer");
    }

    if (size == 0) {
        return;
    }

    std::memcpy(r.objStructBuffer, state->fromRDRAM(r.fromSegmentedMasked(address), size), size);
}

// Loads an object texture into TMEM unless the status word says it is there already. The load is
// expressed as the RDP calls a game would otherwise issue: texture image, tile, then block, tile
// or palette load.
void doLoadTxtr(State* state, const uObjTxtr& txtr) {
    RSP& r = *state->rsp;
    // sid is a byte offset into the status words, so sid 8 selects word 2.
    const uint32_t statusIndex = txtr.sid / 4;
    if (statusIndex >= RSP::ObjStatusWords) {
        state->failDisplayList("object texture status id exceeds the status words");
    }

    uint32_t& status = r.objStatus[statusIndex];
    // A match on the masked bits means the texture counts as loaded. A flag with bits outside the
    // mask can't match, so such a texture is loaded each time.
    if ((status & txtr.mask) == txtr.flag) {
        return;
    }

    // Only the masked bits change, so several textures can share a word. Status 0xF0 with mask
    // 0x0F and flag 0x03 becomes 0xF3, and the same load is skipped next time.
    status = (status & ~txtr.mask) | (txtr.flag & txtr.mask);

    RDP& rdp = *state->rdp;
    const uint32_t width = uint32_t(txtr.tsize) + 1;
    // The segment is resolved here, and RDP::setTextureImage masks the resulting address itself.
    rdp.setTextureImage(0, TexelSize16, uint16_t(width), r.fromSegmented(txtr.image));

    // Bits 16-23 of type act as a signed mask on the width. With type 0x00FC1034 and tsize 31, the
    // width is 32, the mask is -4 and the result 32. Shifted left by 7 it lands in bits 9-17 of t
    // as a line of 8, while byte 0x10 gives size 2 in bits 19-20.
    const int32_t lineBits = int32_t(int8_t(extractBits(txtr.type, 16, 8))) & int32_t(width);
    const uint32_t t = (extractBits(txtr.type, 8, 8) << 16) | txtr.tmem | (uint32_t(lineBits) << 7);
    rdp.setTile(LoadTileIndex, uint8_t(extractBits(t, 21, 3)), uint8_t(extractBits(t, 19, 2)),
                uint16_t(extractBits(t, 9, 9)), uint16_t(extractBits(t, 0, 9)), 0, 0, 0, 0, 0, 0, 0);

    // Packs both limits as a load command does, 12 bits each. tsize 31 with tline 127 gives high
    // 31 * 4 = 124 and low 127.
    const uint32_t rect = ((uint32_t(txtr.tsize) << 14) | txtr.tline) & 0xFFFFFF;
    const uint16_t high = uint16_t(extractBits(rect, 12, 12));
    const uint16_t low = uint16_t(extractBits(rect, 0, 12));
    switch (extractBits(txtr.type, 0, 6)) {
    case LoadBlockKind: rdp.loadBlock(LoadTileIndex, 0, 0, high, low); break;
    case LoadTileKind: rdp.loadTile(LoadTileIndex, 0, 0, high, low); break;
    case LoadTLUTKind: rdp.loadTLUT(LoadTileIndex, 0, 0, high, 0); break;
    // An unlisted kind leaves the texture image and the load tile set but loads nothing.
    default: break;
    }
}

// Wraps the value as the first word of a command to reuse the bit extraction of DisplayList::p0.
uint32_t extractBits(uint32_t value, uint32_t shift, uint32_t bits) { return DisplayList{value, 0}.p0(shift, bits); }

} // namespace GBI_S2DEX

namespace GBI_S2DEX2 {

void setup(GBI* gbi) {
    gbi->reset = &reset;
    // Unlike S2DEX, a mid-list load of this microcode also clears the object state.
    gbi->resetFromLoad = &resetFromLoad;
    GBI_F3DEX2::setupConstants(gbi);
    auto& map = gbi->map;
    map[0x05] = &GBI_S2DEX::objLoadTxtr;
    map[0x06] = &GBI_S2DEX::objLoadTxSprite;
    map[0x07] = &GBI_S2DEX::objLoadTxRect;
    map[0x08] = &GBI_S2DEX::objLoadTxRectR;
    map[0x09] = &GBI_S2DEX::bg1Cyc;
    map[0x0A] = &GBI_S2DEX::bgCopy;
    map[0x0B] = &GBI_S2DEX::objRenderMode;
    map[0xDB] = &moveWord;
    map[0xDD] = &GBI_F3DEX::loadUCode;
    map[0xDE] = &GBI_F3D::runDl;
    map[0xDF] = &GBI_F3D::endDl;
    map[0xE0] = &GBI_EXTENDED::noOpHook;
    map[0xE1] = &GBI_F3D::rdpHalf1;
    map[0xE2] = &GBI_F3DEX2::setOtherModeL;
    map[0xE3] = &GBI_F3DEX2::setOtherModeH;
    map[0xE4] = &rdpHalf0;
    map[0xEF] = &GBI_F3DEX2::setOtherMode;
    map[0xF1] = &GBI_F3D::rdpHalf2;
    map[0xFD] = &GBI_F3D::setTextureImage;
    map[0xFE] = &GBI_F3D::setDepthImage;
    map[0xFF] = &GBI_F3D::setColorImage;
}

void reset(State* state) { clearObjectState(state); }

void resetFromLoad(State* state) { clearObjectState(state); }

void moveWord(State* state, DisplayList** dl) {
    if ((*dl)->p0(16, 8) != IgnoredMoveWord) {
        GBI_F3DEX2::moveWord(state, dl);
    }
}

void rdpHalf0(State* state, DisplayList** dl) { rdpHalf0Common(state, dl, 0xE1); }

} // namespace GBI_S2DEX2

} // namespace XELU
