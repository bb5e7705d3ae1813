// The F3D command table and its F3DVA, F3DVB and F3DVC variants.

#include "xelu/displaylist/gbi_f3d.hpp"

#include "xelu/displaylist/gbi_extended.hpp"
#include "xelu/displaylist/gbi_rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

namespace {

// The light count of move-word 0x02 is given as the end of the light
// records: 0x80000000 plus 32 bytes per light, the ambient one included.
constexpr uint32_t LightRecordBase = 0x80000000u;
// F3D and its moveWord share this spacing, while F3DEX2 packs its records 24 bytes apart, so the
// light counts of the two command sets need different divisions.
constexpr uint32_t F3DLightRecordBytes = 32;

// Move-memory indices of F3D.
constexpr uint32_t MoveViewport = 0x80;
constexpr uint32_t MoveLookAtY = 0x82;
constexpr uint32_t MoveLookAtX = 0x84;
// Lights use even indices, two apart: 0x86 is light 0, 0x88 is light 1 and 0x94 is light 7.
constexpr uint32_t MoveLight0 = 0x86;
constexpr uint32_t MoveLight7 = 0x94;
constexpr uint32_t MoveForcedMatrix = 0x9E;
// The forced matrix occupies the three commands after its move command.
constexpr uint32_t ForcedMatrixCommands = 3;

// Vertex attributes are 40 bytes apart in the microcode's vertex buffer.
constexpr uint32_t VertexBufferStride = 40;

// Each byte of w1 is a vertex index multiplied by divisor. The quad is cut along the a-c diagonal,
// and both triangles keep the order of the corners, so they face the same way. With divisor 10, w1
// = 0x000A141E gives corners 0, 1, 2, 3 and triangles (0, 1, 2) and (0, 2, 3).
void drawQuad(State* state, uint32_t w1, uint32_t divisor) {
    const uint8_t a = uint8_t(((w1 >> 24) & 0xFF) / divisor);
    const uint8_t b = uint8_t(((w1 >> 16) & 0xFF) / divisor);
    const uint8_t c = uint8_t(((w1 >> 8) & 0xFF) / divisor);
    const uint8_t d = uint8_t((w1 & 0xFF) / divisor);
    state->rsp->drawIndexedTri(a, b, c);
    state->rsp->drawIndexedTri(a, c, d);
}

// Reads the low three bytes and ignores the top one, so a w0 that still carries its command id can
// be passed as well as a w1. With divisor 10, 0x000A1E28 is triangle (1, 3, 4).
void drawTri(State* state, uint32_t word, uint32_t divisor) {
    state->rsp->drawIndexedTri(((word >> 16) & 0xFF) / divisor, ((word >> 8) & 0xFF) / divisor,
                               (word & 0xFF) / divisor);
}

} // namespace

namespace GBI_F3D {

// Gives the bit values this command set uses for matrix, texture and geometry-mode flags. F3DEX
// calls it too; F3DEX2 has its own because the values differ, for instance MTX_PUSH is 0x4 here
// and 0x1 there. The assignment replaces the whole table, so a variant's changes must come after
// it.
void setupConstants(GBI* gbi) {
    gbi->constants = {
        {F3DENUM::MTX_MODELVIEW, 0x0},  {F3DENUM::MTX_PROJECTION, 0x1},   {F3DENUM::MTX_MUL, 0x0},
        {F3DENUM::MTX_LOAD, 0x2},       {F3DENUM::MTX_NOPUSH, 0x0},       {F3DENUM::MTX_PUSH, 0x4},
        {F3DENUM::TEXTURE_ENABLE, 0x2}, {F3DENUM::SHADING_SMOOTH, 0x200}, {F3DENUM::CULL_FRONT, 0x1000},
        {F3DENUM::CULL_BACK, 0x2000},   {F3DENUM::CULL_BOTH, 0x3000},
    };
}

// Serves as the base of the three variants below, which call it first and then replace single
// entries. Ids not listed here keep whatever the map already held.
void setup(GBI* gbi) {
    gbi->reset = &reset;
    gbi->resetFromLoad = nullptr;
    setupConstants(gbi);
    auto& map = gbi->map;
    map[0x00] = &GBI_EXTENDED::noOpHook;
    map[0x01] = &matrix;
    map[0x03] = &moveMem;
    map[0x04] = &vertex;
    map[0x06] = &runDl;
    map[0x09] = &sprite2DBase;
    map[0xB3] = &rdpHalf2;
    map[0xB4] = &rdpHalf1;
    map[0xB5] = &quad;
    map[0xB6] = &clearGeometryMode;
    map[0xB7] = &setGeometryMode;
    map[0xB8] = &endDl;
    map[0xB9] = &setOtherModeL;
    map[0xBA] = &setOtherModeH;
    map[0xBB] = &texture;
    map[0xBC] = &moveWord;
    map[0xBD] = &popMatrix;
    map[0xBE] = &cullDl;
    map[0xBF] = &tri1;
    map[0xC0] = &GBI_RDP::noOp;
    // A high-level GBI_RDP::setup writes 0xFD to 0xFF as well, and also 0x00. If both run on one
    // map, the later one decides which handlers stay: these go through the rsp, those call the rdp
    // directly.
    map[0xFD] = &setTextureImage;
    map[0xFE] = &setDepthImage;
    map[0xFF] = &setColorImage;
}

// Restores defaults for state that a list may use before setting it. The two fog values have the
// same order as in move-word 0x08, the high half first.
void reset(State* state) {
    state->rsp->setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    state->rsp->setFog(256, 0);
}

// The flag byte goes on unchanged and is read in terms of the constants above; the F3DEX2 handler
// has to XOR it first.
void matrix(State* state, DisplayList** dl) { state->rsp->matrix((*dl)->w1, uint8_t((*dl)->p0(16, 8))); }

// Selects the destination by the index in bits 16 to 23 of w0. An index that matches no branch is
// ignored.
void moveMem(State* state, DisplayList** dl) {
    const uint32_t index = (*dl)->p0(16, 8);
    const uint32_t address = (*dl)->w1;
    if (index == MoveViewport) {
        state->rsp->setViewport(address);
    } else if (index == MoveLookAtY) {
        state->rsp->setLookAt(1, address);
    } else if (index == MoveLookAtX) {
        state->rsp->setLookAt(0, address);
    } else if ((index >= MoveLight0) && (index <= MoveLight7) && ((index % 2) == 0)) {
        // Index 0x8A gives (0x8A - 0x86) / 2 = light 2. Odd indices are kept out by the condition
        // because the division would fold them onto a neighbour: 0x87 would also become light 0.
        state->rsp->setLight((index - MoveLight0) / 2, address);
    } else if (index == MoveForcedMatrix) {
        state->rsp->forceMatrix(address);
        // Moves the list pointer over the rest of the matrix, so that those three commands are not
        // dispatched on their own after the matrix has been taken from one address.
        state->advanceDisplayList(*dl, ForcedMatrixCommands);
    }
}

void vertex(State* state, DisplayList** dl) {
    // The count is stored minus one in four bits, so 1 to 16 vertices can be loaded and zero
    // cannot be expressed. A byte of 0x32 loads 4 vertices starting at index 2.
    state->rsp->setVertex((*dl)->w1, (*dl)->p0(20, 4) + 1, (*dl)->p0(16, 4));
}

// Bit 16 of w0 tells a call from a jump. When clear, the current position is pushed and endDl
// comes back to it. When set, nothing is pushed, so the endDl of the target returns to whoever
// called the current list. The push has to come before *dl is overwritten.
void runDl(State* state, DisplayList** dl) {
    const uint32_t target = (*dl)->w1;
    if ((*dl)->p0(16, 1) == 0) {
        state->pushReturnAddress(*dl);
    }

    *dl = state->displayListBefore(state->rsp->fromSegmentedMasked(target));
}

// Accepted and ignored: the entry keeps the id handled without changing any state.
void sprite2DBase(State*, DisplayList**) {}

void rdpHalf2(State* state, DisplayList** dl) { state->rdpHalf2 = (*dl)->w1; }

// Parks a word for a later command that needs more operands than fit in 64 bits. The F3DEX
// loadUCode and branchZ and the F3DZEX2 branchW read it, so this command has to run before them,
// and a second one overwrites the first.
void rdpHalf1(State* state, DisplayList** dl) { state->rdpHalf1 = (*dl)->w1; }

// Indices are multiplied by 10 here, which limits a byte to index 25.
void quad(State* state, DisplayList** dl) { drawQuad(state, (*dl)->w1, 10); }

void clearGeometryMode(State* state, DisplayList** dl) { state->rsp->clearGeometryMode((*dl)->w1); }

void setGeometryMode(State* state, DisplayList** dl) { state->rsp->setGeometryMode((*dl)->w1); }

// Counterpart of runDl: takes the most recently pushed position, which after a jump belongs to an
// outer list.
void endDl(State* state, DisplayList** dl) { *dl = state->popReturnAddress(); }

// Here the command carries the field length in the low byte and its shift in the next one, ready
// for use. F3DEX2 encodes both differently and converts them before calling the same setter.
void setOtherModeL(State* state, DisplayList** dl) {
    state->rsp->setOtherModeL((*dl)->p0(0, 8), (*dl)->p0(8, 8), (*dl)->w1);
}

void setOtherModeH(State* state, DisplayList** dl) {
    state->rsp->setOtherModeH((*dl)->p0(0, 8), (*dl)->p0(8, 8), (*dl)->w1);
}

void texture(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    state->rsp->setTexture(uint8_t(d->p0(8, 3)), uint8_t(d->p0(11, 3)), uint8_t(d->p0(0, 8)), uint16_t(d->p1(16, 16)),
                           uint16_t(d->p1(0, 16)));
}

// The low byte of w0 selects the kind of word and the 16 bits above it are a byte offset within
// that kind. F3DEX2 has these two fields the other way round.
void moveWord(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    const uint32_t offset = d->p0(8, 16);
    switch (d->p0(0, 8)) {
    // The final minus one removes the ambient light: w1 = 0x80000060 is 96 bytes past the base, so
    // 3 records and a count of 2.
    case 0x02: state->rsp->setLightCount(uint8_t(((d->w1 - LightRecordBase) / F3DLightRecordBytes) - 1)); break;
    // The edges sit 8 bytes apart starting at offset 4, so offsets 4, 12 and 20 select edges 0, 1
    // and 2.
    case 0x04: state->rsp->setClipRatioEdge(uint8_t((offset - 4) / 8), int16_t(d->p1(0, 16))); break;
    // Bits 10 to 13 of w0 are the offset divided by 4, as each segment takes one 32-bit word:
    // offset 0x18 is segment 6.
    case 0x06: state->rsp->setSegment(d->p0(10, 4), d->w1); break;
    case 0x08: state->rsp->setFog(int16_t(d->p1(16, 16)), int16_t(d->p1(0, 16))); break;
    case 0x0A: state->rsp->setLightColor(offset / 32, d->w1); break;
    case 0x0C:
        // Splits one byte offset into a vertex and a position inside it: offset 56 is vertex 1,
        // byte 16.
        state->rsp->modifyVertex(offset / VertexBufferStride, uint16_t(offset % VertexBufferStride), d->w1);
        break;
    default: break;
    }
}

// Pops one matrix when w1 is zero, which is the MTX_MODELVIEW value; any other operand leaves the
// stack alone.
void popMatrix(State* state, DisplayList** dl) {
    if ((*dl)->w1 == 0) {
        state->rsp->popMatrix(1);
    }
}

// Ignoring the cull test keeps the list running, so geometry it might have skipped is still
// submitted.
void cullDl(State*, DisplayList**) {}

void tri1(State* state, DisplayList** dl) { drawTri(state, (*dl)->w1, 10); }

void setTextureImage(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    // The width is stored minus one, so 0x13F means 320 pixels; the addition is done before
    // narrowing to 16 bits.
    state->rsp->setTextureImage(uint8_t(d->p0(21, 3)), uint8_t(d->p0(19, 2)), uint16_t(d->p0(0, 12) + 1), d->w1);
}

void setDepthImage(State* state, DisplayList** dl) { state->rsp->setDepthImage((*dl)->w1); }

void setColorImage(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    state->rsp->setColorImage(uint8_t(d->p0(21, 3)), uint8_t(d->p0(19, 2)), uint16_t(d->p0(0, 12) + 1), d->w1);
}

} // namespace GBI_F3D

namespace GBI_F3DVA {

// The base table must be filled first; in the other order it would overwrite the entries set here.
void setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    gbi->map[0xB1] = &triX;
    gbi->map[0xBD] = &GBI_F3D::moveWord;
}

// Draws up to four triangles with 4-bit indices. Each takes two indices from w1 and the third from
// w0: w1 = 0x4310 with low w0 bits 0x52 gives (0, 1, 2) and (3, 4, 5). The loop ends once the rest
// of w1 is zero, so at most the low 16 bits of w0 are used and its command byte is not taken for
// an index.
void triX(State* state, DisplayList** dl) {
    uint32_t t = (*dl)->w1;
    uint32_t u = (*dl)->w0;
    while (t != 0) {
        state->rsp->drawIndexedTri(t & 0xF, (t >> 4) & 0xF, u & 0xF);
        t >>= 8;
        u >>= 4;
    }
}

} // namespace GBI_F3DVA

namespace GBI_F3DVB {

// Vertices have their own loader here, and command 0x07 supplies a separate colour address.
void setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    gbi->map[0x04] = &vertex;
    gbi->map[0x07] = &vertexColor;
    gbi->map[0xB1] = &GBI_F3DVA::triX;
}

void vertex(State* state, DisplayList** dl) {
    state->rsp->setVertexVB((*dl)->w1, (*dl)->p0(20, 4) + 1, (*dl)->p0(16, 4));
}

void vertexColor(State* state, DisplayList** dl) { state->rsp->setVertexColorVB((*dl)->w1); }

} // namespace GBI_F3DVB

namespace GBI_F3DVC {

// The two half-word commands sit one id lower than in F3D, at 0xB2 and 0xB3, and indices are
// multiplied by 5 instead of 10.
void setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    auto& map = gbi->map;
    map[0x04] = &vertex;
    map[0xB1] = &tri2;
    map[0xB2] = &GBI_F3D::rdpHalf2;
    map[0xB3] = &GBI_F3D::rdpHalf1;
    // Clears the rdpHalf1 entry left by the base table, since that command has moved to 0xB3.
    map[0xB4] = nullptr;
    map[0xB5] = &quad;
    map[0xBF] = &tri1;
}

// Count is the plain number, not minus one, and the start byte is scaled by 5 like the triangle
// indices: 0x0F starts at vertex 3.
void vertex(State* state, DisplayList** dl) { state->rsp->setVertex((*dl)->w1, (*dl)->p0(9, 7), (*dl)->p0(16, 8) / 5); }

void tri1(State* state, DisplayList** dl) { drawTri(state, (*dl)->w1, 5); }

// The first triangle shares w0 with the command id, which drawTri skips.
void tri2(State* state, DisplayList** dl) {
    drawTri(state, (*dl)->w0, 5);
    drawTri(state, (*dl)->w1, 5);
}

void quad(State* state, DisplayList** dl) { drawQuad(state, (*dl)->w1, 5); }

} // namespace GBI_F3DVC

} // namespace XELU
