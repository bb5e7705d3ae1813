#pragma once

// The RDP commands that every microcode passes through to the rasteriser.
// In a microcode's table they sit at 0xC0 plus the RDP's 6-bit command id;
// in the table of raw RDP command lists at the id itself, where the triangle
// commands are decoded from their edge and attribute coefficients.

#include <cstdint>
#include <vector>

#include "xelu/displaylist/gbi.hpp"

namespace XELU::GBI_RDP {

// Fills the RDP commands into `gbi`: the microcode layout when `highLevel`
// is set, the raw command-list layout otherwise.
void setup(GBI* gbi, bool highLevel);

void noOp(State* state, DisplayList** dl);
void tri(State* state, DisplayList** dl);
void texrect(State* state, DisplayList** dl);
void texrectFlip(State* state, DisplayList** dl);
void texrectLLE(State* state, DisplayList** dl);
void texrectFlipLLE(State* state, DisplayList** dl);
void loadSync(State* state, DisplayList** dl);
void pipeSync(State* state, DisplayList** dl);
void tileSync(State* state, DisplayList** dl);
void fullSync(State* state, DisplayList** dl);
void setKeyGB(State* state, DisplayList** dl);
void setKeyR(State* state, DisplayList** dl);
void setConvert(State* state, DisplayList** dl);
void setScissor(State* state, DisplayList** dl);
void setPrimDepth(State* state, DisplayList** dl);
void setOtherMode(State* state, DisplayList** dl);
void loadTLUT(State* state, DisplayList** dl);
void setTileSize(State* state, DisplayList** dl);
void loadBlock(State* state, DisplayList** dl);
void loadTile(State* state, DisplayList** dl);
void setTile(State* state, DisplayList** dl);
void fillRect(State* state, DisplayList** dl);
void setFillColor(State* state, DisplayList** dl);
void setFogColor(State* state, DisplayList** dl);
void setBlendColor(State* state, DisplayList** dl);
void setPrimColor(State* state, DisplayList** dl);
void setEnvColor(State* state, DisplayList** dl);
void setCombine(State* state, DisplayList** dl);
void setTextureImage(State* state, DisplayList** dl);
void setDepthImage(State* state, DisplayList** dl);
void setColorImage(State* state, DisplayList** dl);

// The length in 64-bit words of the raw triangle command with that 6-bit id:
// 4 words of edges, plus 8 of shade (id bit 2), 8 of texture (id bit 1) and
// 2 of depth (id bit 0).
uint32_t triangleWords(uint32_t id);

// Collects the triangle command at `start` when it lies wholly inside the
// `windowWords` words from there: `triangles` gets it and `end` the word
// after it. A command that reaches past the window sets `incomplete` and
// leaves `end` at `start`.
void getTrianglePointers(DisplayList* start, uint32_t windowWords, DisplayList*& end,
                         std::vector<DisplayList*>& triangles, bool& incomplete);

// Decodes the triangle command at `start` and draws it; returns the command
// after it.
DisplayList* decodeTriangles(State* state, DisplayList* start, uint32_t windowWords);

} // namespace XELU::GBI_RDP
