// The F3DEX command table.

#include "xelu/displaylist/gbi_f3dex.hpp"

#include "xelu/displaylist/gbi_extended.hpp"
#include "xelu/displaylist/gbi_f3d.hpp"
#include "xelu/displaylist/gbi_rdp.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU::GBI_F3DEX {

namespace {

// Three doubled 7-bit indices at bits 17, 9 and 1 of a word.
void drawTri(State* state, uint32_t word) {
    // Shifting by one more than the byte position undoes the doubling: 0x00020406 is triangle (1,
    // 2, 3). Indices reach 127, and the top byte is ignored.
    state->rsp->drawIndexedTri((word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

} // namespace

// Reuses the F3D handlers wherever the operands are laid out alike and replaces those that deal
// with vertex indices. Unlike F3D, the same reset is also installed as resetFromLoad.
void setup(GBI* gbi) {
    gbi->reset = &GBI_F3D::reset;
    gbi->resetFromLoad = &GBI_F3D::reset;
    GBI_F3D::setupConstants(gbi);
    auto& map = gbi->map;
    map[0x00] = &GBI_EXTENDED::noOpHook;
    map[0x01] = &GBI_F3D::matrix;
    map[0x03] = &GBI_F3D::moveMem;
    map[0x04] = &vertex;
    map[0x06] = &GBI_F3D::runDl;
    map[0x09] = &GBI_F3D::sprite2DBase;
    map[0xAF] = &loadUCode;
    map[0xB0] = &branchZ;
    map[0xB1] = &tri2;
    map[0xB2] = &modifyVertex;
    map[0xB3] = &GBI_F3D::rdpHalf2;
    map[0xB4] = &GBI_F3D::rdpHalf1;
    map[0xB5] = &quad;
    map[0xB6] = &GBI_F3D::clearGeometryMode;
    map[0xB7] = &GBI_F3D::setGeometryMode;
    map[0xB8] = &GBI_F3D::endDl;
    map[0xB9] = &GBI_F3D::setOtherModeL;
    map[0xBA] = &GBI_F3D::setOtherModeH;
    map[0xBB] = &GBI_F3D::texture;
    map[0xBC] = &GBI_F3D::moveWord;
    map[0xBD] = &GBI_F3D::popMatrix;
    map[0xBE] = &cullDl;
    map[0xBF] = &tri1;
    map[0xC0] = &GBI_RDP::noOp;
    map[0xFD] = &GBI_F3D::setTextureImage;
    map[0xFE] = &GBI_F3D::setDepthImage;
    map[0xFF] = &GBI_F3D::setColorImage;
}

// The count is the plain number in bits 10 to 15, and the start is doubled: a byte of 0x04 at bit
// 16 starts at vertex 2.
void vertex(State* state, DisplayList** dl) { state->rsp->setVertex((*dl)->w1, (*dl)->p0(10, 6), (*dl)->p0(17, 7)); }

// Needs two addresses: w1 holds one, and the other must have been stored by a preceding rdpHalf1.
void loadUCode(State* state, DisplayList** dl) {
    state->ext.interpreter->loadUCodeGBI((*dl)->w1, state->rdpHalf1, false);
}

// The branch target comes from an earlier rdpHalf1 and w1 is the depth to compare with. The call
// receives dl itself so that it can redirect the list when the branch is taken.
void branchZ(State* state, DisplayList** dl) { state->rsp->branchZ(state->rdpHalf1, (*dl)->p0(1, 11), (*dl)->w1, dl); }

void tri2(State* state, DisplayList** dl) {
    drawTri(state, (*dl)->w0);
    drawTri(state, (*dl)->w1);
}

// Vertex and attribute offset have separate fields here, so no division by the vertex stride is
// needed as in the F3D move-word.
void modifyVertex(State* state, DisplayList** dl) {
    state->rsp->modifyVertex((*dl)->p0(1, 15), uint16_t((*dl)->p0(16, 8)), (*dl)->w1);
}

// Uses all four bytes of w1 as doubled indices and splits along a-c, keeping the corner order in
// both halves. The fourth corner is called e because d is the command.
void quad(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    const uint32_t a = d->p1(25, 7), b = d->p1(17, 7), c = d->p1(9, 7), e = d->p1(1, 7);
    state->rsp->drawIndexedTri(a, b, c);
    state->rsp->drawIndexedTri(a, c, e);
}

void cullDl(State*, DisplayList**) {}

void tri1(State* state, DisplayList** dl) { drawTri(state, (*dl)->w1); }

} // namespace XELU::GBI_F3DEX
