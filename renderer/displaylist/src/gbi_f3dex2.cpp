// The F3DEX2 command table and its F3DZEX2 and L3DEX2 variants.

#include "xelu/displaylist/gbi_f3dex2.hpp"

#include "xelu/displaylist/gbi_extended.hpp"
#include "xelu/displaylist/gbi_f3d.hpp"
#include "xelu/displaylist/gbi_f3dex.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

namespace {

// Skips the top byte, so tri1 and tri2 can pass w0 with its command id still in place.
void drawTri(State* state, uint32_t word) {
    state->rsp->drawIndexedTri((word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

// The F3DEX2 other-mode commands give the field's length minus one and the
// distance of its top bit from the word's top.
void otherModeField(const DisplayList* d, uint32_t& length, uint32_t& shift) {
    // For a 2-bit field at bit 20, the command stores 1 and 10: length becomes 1 + 1 = 2 and shift
    // becomes 32 - 10 - 2 = 20.
    length = d->p0(0, 8) + 1;
    // Computed as signed so that a field reaching below bit 0 shows up as negative and is clamped
    // to 0, instead of wrapping to a huge shift.
    const int32_t s = 32 - int32_t(d->p0(8, 8)) - int32_t(length);
    shift = (s < 0) ? 0u : uint32_t(s);
}

// Lights and look-at records are 24 bytes apart in the microcode's memory;
// the two look-at records come first.
constexpr uint32_t F3DEX2LightRecordBytes = 24;
// Last byte of the two look-at records: 2 * 24 - 1.
constexpr uint32_t LookAtEnd = 47;

} // namespace

namespace GBI_F3DEX2 {

// Same keys as the F3D table with this command set's own bits. Projection and push have traded
// values, and the geometry-mode bits have moved.
void setupConstants(GBI* gbi) {
    gbi->constants = {
        {F3DENUM::MTX_MODELVIEW, 0x0},  {F3DENUM::MTX_PROJECTION, 0x4},      {F3DENUM::MTX_MUL, 0x0},
        {F3DENUM::MTX_LOAD, 0x2},       {F3DENUM::MTX_NOPUSH, 0x0},          {F3DENUM::MTX_PUSH, 0x1},
        {F3DENUM::TEXTURE_ENABLE, 0x0}, {F3DENUM::SHADING_SMOOTH, 0x200000}, {F3DENUM::CULL_FRONT, 0x200},
        {F3DENUM::CULL_BACK, 0x400},    {F3DENUM::CULL_BOTH, 0x600},
    };
}

// Most ids are new, but handlers are borrowed from F3D and F3DEX where the operands are unchanged.
// F3DZEX2 and L3DEX2 start from this table and replace one entry each.
void setup(GBI* gbi) {
    gbi->reset = &reset;
    gbi->resetFromLoad = &reset;
    setupConstants(gbi);
    auto& map = gbi->map;
    map[0x01] = &vertex;
    map[0x02] = &GBI_F3DEX::modifyVertex;
    map[0x03] = &GBI_F3DEX::cullDl;
    map[0x04] = &GBI_F3DEX::branchZ;
    map[0x05] = &tri1;
    map[0x06] = &tri2;
    map[0x07] = &quad;
    map[0x08] = &line3D;
    map[0xD5] = &special1;
    map[0xD6] = &dmaIO;
    map[0xD7] = &texture;
    map[0xD8] = &popMatrix;
    map[0xD9] = &geometryMode;
    map[0xDA] = &matrix;
    map[0xDB] = &moveWord;
    map[0xDC] = &moveMem;
    map[0xDD] = &GBI_F3DEX::loadUCode;
    map[0xDE] = &GBI_F3D::runDl;
    map[0xDF] = &GBI_F3D::endDl;
    map[0xE0] = &GBI_EXTENDED::noOpHook;
    map[0xE1] = &GBI_F3D::rdpHalf1;
    map[0xE2] = &setOtherModeL;
    map[0xE3] = &setOtherModeH;
    // A high-level GBI_RDP::setup fills 0xEF too, with a handler that calls the rdp directly, so
    // on a shared map the later of the two setups decides.
    map[0xEF] = &setOtherMode;
    map[0xF1] = &GBI_F3D::rdpHalf2;
    map[0xFD] = &GBI_F3D::setTextureImage;
    map[0xFE] = &GBI_F3D::setDepthImage;
    map[0xFF] = &GBI_F3D::setColorImage;
}

// Sets the clip ratio alone; the look-at vectors and fog that the F3D reset restores are left as
// they are.
void reset(State* state) { state->rsp->setClipRatioAll(2); }

// The command gives the end index, not the start: count 4 and end 10 load vertices 6 to 9. The end
// must not be below the count, as the subtraction is unsigned.
void vertex(State* state, DisplayList** dl) {
    const uint32_t count = (*dl)->p0(12, 8);
    state->rsp->setVertex((*dl)->w1, count, (*dl)->p0(1, 7) - count);
}

// The single triangle is in w0 here, whereas F3DEX keeps it in w1.
void tri1(State* state, DisplayList** dl) { drawTri(state, (*dl)->w0); }

void tri2(State* state, DisplayList** dl) {
    drawTri(state, (*dl)->w0);
    drawTri(state, (*dl)->w1);
}

// A quad arrives already split into two triangles with all six indices written out, so no diagonal
// has to be chosen.
void quad(State* state, DisplayList** dl) { tri2(state, dl); }

// Line commands are accepted and draw nothing.
void line3D(State*, DisplayList**) {}

// Acts for argument 1 while the active table has the hVariant flag set. The flag is looked up
// through the interpreter because a handler is not told which table it was called from; with no
// table active the command does nothing.
void special1(State* state, DisplayList** dl) {
    const GBI* gbi = state->ext.interpreter->currentGBI;
    if ((gbi != nullptr) && gbi->flags.hVariant && ((*dl)->p0(0, 8) == 1)) {
        state->rsp->specialComputeModelViewProj();
    }
}

void dmaIO(State*, DisplayList**) {}

// The enable field starts at bit 1 instead of bit 0 as in F3D; the rest of the layout is the same.
void texture(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    state->rsp->setTexture(uint8_t(d->p0(8, 3)), uint8_t(d->p0(11, 3)), uint8_t(d->p0(1, 7)), uint16_t(d->p1(16, 16)),
                           uint16_t(d->p1(0, 16)));
}

// The operand is a size in bytes at 64 per matrix, so 128 pops two matrices.
void popMatrix(State* state, DisplayList** dl) { state->rsp->popMatrix((*dl)->w1 / 64); }

// One command replaces the separate clear and set commands of F3D: the mask in w0 and the bits in
// w1 go into a single call.
void geometryMode(State* state, DisplayList** dl) { state->rsp->modifyGeometryMode((*dl)->p0(0, 24), (*dl)->w1); }

// The XOR flips the bits held in pushMask before the flags are interpreted; the F3D handler passes
// the byte as it is.
void matrix(State* state, DisplayList** dl) {
    state->rsp->matrix((*dl)->w1, uint8_t((*dl)->p0(0, 8) ^ state->rsp->pushMask));
}

// Kind in bits 16 to 23 and byte offset in the low 16, the reverse of F3D, so the F3D handler
// cannot be used here.
void moveWord(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    const uint32_t offset = d->p0(0, 16);
    switch (d->p0(16, 8)) {
    case 0x00: state->rsp->insertMatrix(int32_t(offset), d->w1); break;
    // A plain byte size without the base address or the extra ambient record of F3D: 48 means 2
    // lights.
    case 0x02: state->rsp->setLightCount(uint8_t(d->w1 / F3DEX2LightRecordBytes)); break;
    case 0x04: state->rsp->setClipRatioEdge(uint8_t((offset - 4) / 8), int16_t(d->p1(0, 16))); break;
    case 0x06: state->rsp->setSegment(d->p0(2, 4), d->w1); break;
    case 0x08: state->rsp->setFog(int16_t(d->p1(16, 16)), int16_t(d->p1(0, 16))); break;
    case 0x0A: state->rsp->setLightColor(uint8_t(offset / F3DEX2LightRecordBytes), d->w1); break;
    // The flag is inverted: zero reports the combined matrix as changed, a nonzero word reports it
    // as unchanged.
    case 0x0C: state->rsp->setModelViewProjChanged(d->w1 == 0); break;
    case 0x0E: state->rsp->setPerspNorm(d->w1); break;
    default: break;
    }
}

// The low byte of w0 selects the kind. Look-at vectors and lights share kind 0x0A and are told
// apart by their offset.
void moveMem(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    switch (d->p0(0, 8)) {
    case 0x08: state->rsp->setViewport(d->w1); break;
    case 0x0A: {
        // The field counts units of 8 bytes. Field 3 is byte 24, record 1, and therefore a look-at
        // vector; field 9 is byte 72, record 3, and therefore light 1 once the two look-at records
        // are subtracted.
        const uint8_t o = uint8_t(d->p0(8, 8) * 8);
        const uint32_t n = o / F3DEX2LightRecordBytes;
        if (o <= LookAtEnd) {
            state->rsp->setLookAt(n, d->w1);
        } else {
            state->rsp->setLight(n - 2, d->w1);
        }

        break;
    }
    case 0x0E: state->rsp->forceMatrix(d->w1); break;
    default: break;
    }
}

void setOtherModeL(State* state, DisplayList** dl) {
    uint32_t length, shift;
    otherModeField(*dl, length, shift);
    state->rsp->setOtherModeL(length, shift, (*dl)->w1);
}

void setOtherModeH(State* state, DisplayList** dl) {
    uint32_t length, shift;
    otherModeField(*dl, length, shift);
    state->rsp->setOtherModeH(length, shift, (*dl)->w1);
}

// Sets both mode words at once, the upper from the low 24 bits of w0, without the length and shift
// of the partial commands.
void setOtherMode(State* state, DisplayList** dl) { state->rsp->setOtherMode((*dl)->p0(0, 24), (*dl)->w1); }

} // namespace GBI_F3DEX2

namespace GBI_F3DZEX2 {

// Differs from F3DEX2 in command 0x04, which branches on w instead of depth; the override must
// follow the base setup.
void setup(GBI* gbi) {
    GBI_F3DEX2::setup(gbi);
    gbi->map[0x04] = &branchW;
}

// Takes its target from rdpHalf1 like branchZ, but the vertex index has 7 bits here against 11
// there.
void branchW(State* state, DisplayList** dl) { state->rsp->branchW(state->rdpHalf1, (*dl)->p0(1, 7), (*dl)->w1, dl); }

} // namespace GBI_F3DZEX2

namespace GBI_L3DEX2 {

// Gives the line command a handler of its own, so drawing lines for this variant would not touch
// F3DEX2. For now both ignore it.
void setup(GBI* gbi) {
    GBI_F3DEX2::setup(gbi);
    gbi->map[0x08] = &line3D;
}

void line3D(State*, DisplayList**) {}

} // namespace GBI_L3DEX2

} // namespace XELU
