#pragma once

// The F3DEX2 family, which renumbers the RSP commands to 0x01-0x0B and
// 0xD3-0xE3, and its variants F3DZEX2 (a w branch) and L3DEX2 (lines).

#include "xelu/displaylist/gbi.hpp"

namespace XELU {

namespace GBI_F3DEX2 {

// Fills the F3DEX2 constants and commands into a table that already holds
// the RDP commands.
void setup(GBI* gbi);
// The constants of F3DEX2, S2DEX2 and the families set up from F3DEX2.
void setupConstants(GBI* gbi);
void reset(State* state);

void vertex(State* state, DisplayList** dl);
void tri1(State* state, DisplayList** dl);
void tri2(State* state, DisplayList** dl);
void quad(State* state, DisplayList** dl);
void line3D(State* state, DisplayList** dl);
void special1(State* state, DisplayList** dl);
void dmaIO(State* state, DisplayList** dl);
void texture(State* state, DisplayList** dl);
void popMatrix(State* state, DisplayList** dl);
void geometryMode(State* state, DisplayList** dl);
void matrix(State* state, DisplayList** dl);
void moveWord(State* state, DisplayList** dl);
void moveMem(State* state, DisplayList** dl);
void setOtherModeL(State* state, DisplayList** dl);
void setOtherModeH(State* state, DisplayList** dl);
void setOtherMode(State* state, DisplayList** dl);

} // namespace GBI_F3DEX2

namespace GBI_F3DZEX2 {
void setup(GBI* gbi);
void branchW(State* state, DisplayList** dl);
} // namespace GBI_F3DZEX2

namespace GBI_L3DEX2 {
void setup(GBI* gbi);
void line3D(State* state, DisplayList** dl);
} // namespace GBI_L3DEX2

} // namespace XELU
