#pragma once

// The F3D family, the base 3D command set whose handlers the other families
// reuse, and its three game variants F3DVA, F3DVB and F3DVC (the F3D table
// with a few entries replaced). F3D vertex indices are stored times ten.

#include "xelu/displaylist/gbi.hpp"

namespace XELU {

namespace GBI_F3D {

// Fills the F3D constants and commands into a table that already holds the
// RDP commands.
void setup(GBI* gbi);
// The constants of F3D, F3DEX, S2DEX and the families set up from F3D.
void setupConstants(GBI* gbi);
void reset(State* state);

void matrix(State* state, DisplayList** dl);
void moveMem(State* state, DisplayList** dl);
void vertex(State* state, DisplayList** dl);
void runDl(State* state, DisplayList** dl);
void sprite2DBase(State* state, DisplayList** dl);
void rdpHalf2(State* state, DisplayList** dl);
void rdpHalf1(State* state, DisplayList** dl);
void quad(State* state, DisplayList** dl);
void clearGeometryMode(State* state, DisplayList** dl);
void setGeometryMode(State* state, DisplayList** dl);
void endDl(State* state, DisplayList** dl);
void setOtherModeL(State* state, DisplayList** dl);
void setOtherModeH(State* state, DisplayList** dl);
void texture(State* state, DisplayList** dl);
void moveWord(State* state, DisplayList** dl);
void popMatrix(State* state, DisplayList** dl);
void cullDl(State* state, DisplayList** dl);
void tri1(State* state, DisplayList** dl);
void setTextureImage(State* state, DisplayList** dl);
void setDepthImage(State* state, DisplayList** dl);
void setColorImage(State* state, DisplayList** dl);

} // namespace GBI_F3D

namespace GBI_F3DVA {
void setup(GBI* gbi);
// Up to four triangles packed into one command, four bits per index.
void triX(State* state, DisplayList** dl);
} // namespace GBI_F3DVA

namespace GBI_F3DVB {
void setup(GBI* gbi);
void vertex(State* state, DisplayList** dl);
void vertexColor(State* state, DisplayList** dl);
} // namespace GBI_F3DVB

namespace GBI_F3DVC {
// Vertex indices of this variant are stored times five.
void setup(GBI* gbi);
void vertex(State* state, DisplayList** dl);
void tri1(State* state, DisplayList** dl);
void tri2(State* state, DisplayList** dl);
void quad(State* state, DisplayList** dl);
} // namespace GBI_F3DVC

} // namespace XELU
