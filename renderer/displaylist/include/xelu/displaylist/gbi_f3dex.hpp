#pragma once

// The F3DEX family: F3D with 7-bit vertex indices (stored doubled), two
// triangles per command, vertex modification, depth branches and microcode
// loads.

#include "xelu/displaylist/gbi.hpp"

namespace XELU::GBI_F3DEX {

// Fills the F3DEX constants and commands into a table that already holds
// the RDP commands.
void setup(GBI* gbi);

void vertex(State* state, DisplayList** dl);
// Switches the microcode in mid-list: text at w1, data at `rdpHalf1`.
void loadUCode(State* state, DisplayList** dl);
void branchZ(State* state, DisplayList** dl);
void tri2(State* state, DisplayList** dl);
void modifyVertex(State* state, DisplayList** dl);
void quad(State* state, DisplayList** dl);
void cullDl(State* state, DisplayList** dl);
void tri1(State* state, DisplayList** dl);

} // namespace XELU::GBI_F3DEX
