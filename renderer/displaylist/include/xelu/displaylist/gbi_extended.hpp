#pragma once

// The extended command set: renderer-only commands that display lists
// written for this renderer carry among the microcode's own. A tagged form of
// the microcode's no-op switches the set on with a chosen command byte;
// while it is on, every command with that byte runs one of the operations
// below instead of the microcode's handler.

#include <array>
#include <cstdint>

#include "xelu/displaylist/gbi.hpp"

namespace XELU::GBI_EXTENDED {

// w0 bits 0-23 of a no-op that carries a switch.
constexpr uint32_t NoOpTag = 0x584C55;
constexpr uint32_t OperationCount = 53;

// The operations by number.
extern std::array<GBIFunction, OperationCount> Map;

// Fills `Map`; the same entries every time.
void initialize();

// The microcode's no-op: a switch when tagged, else nothing.
void noOpHook(State* state, DisplayList** dl);
// Runs the operation w0 bits 0-23; a number past the table fails the list.
void extendedOp(State* state, DisplayList** dl);
// The matrix-group fields of the command after the current one (operations
// 12 and 19).
void matrixGroupCommand(State* state, DisplayList** dl, bool editGroup, bool editByAddress);

void noOp(State* state, DisplayList** dl);
void print(State* state, DisplayList** dl);
void texrectV1(State* state, DisplayList** dl);
void fillrectV1(State* state, DisplayList** dl);
void setViewportV1(State* state, DisplayList** dl);
void setScissorV1(State* state, DisplayList** dl);
void setRectAlignV1(State* state, DisplayList** dl);
void setViewportAlignV1(State* state, DisplayList** dl);
void setScissorAlignV1(State* state, DisplayList** dl);
void setRefreshRateV1(State* state, DisplayList** dl);
void vertexZTestV1(State* state, DisplayList** dl);
void endVertexZTestV1(State* state, DisplayList** dl);
void matrixGroupV1(State* state, DisplayList** dl);
void popMatrixGroupV1(State* state, DisplayList** dl);
void forceUpscale2DV1(State* state, DisplayList** dl);
void forceTrueBilerpV1(State* state, DisplayList** dl);
void forceScaleLODV1(State* state, DisplayList** dl);
void forceBranchV1(State* state, DisplayList** dl);
void setRenderToRAMV1(State* state, DisplayList** dl);
void editGroupByAddressV1(State* state, DisplayList** dl);
void vertexV1(State* state, DisplayList** dl);
void pushViewportV1(State* state, DisplayList** dl);
void popViewportV1(State* state, DisplayList** dl);
void pushScissorV1(State* state, DisplayList** dl);
void popScissorV1(State* state, DisplayList** dl);
void pushOtherModeV1(State* state, DisplayList** dl);
void popOtherModeV1(State* state, DisplayList** dl);
void pushCombineV1(State* state, DisplayList** dl);
void popCombineV1(State* state, DisplayList** dl);
void pushProjectionMatrixV1(State* state, DisplayList** dl);
void popProjectionMatrixV1(State* state, DisplayList** dl);
void pushEnvColorV1(State* state, DisplayList** dl);
void popEnvColorV1(State* state, DisplayList** dl);
void pushBlendColorV1(State* state, DisplayList** dl);
void popBlendColorV1(State* state, DisplayList** dl);
void pushFogColorV1(State* state, DisplayList** dl);
void popFogColorV1(State* state, DisplayList** dl);
void pushFillColorV1(State* state, DisplayList** dl);
void popFillColorV1(State* state, DisplayList** dl);
void pushPrimColorV1(State* state, DisplayList** dl);
void popPrimColorV1(State* state, DisplayList** dl);
void pushGeometryModeV1(State* state, DisplayList** dl);
void popGeometryModeV1(State* state, DisplayList** dl);
void setDitherNoiseStrengthV1(State* state, DisplayList** dl);
void setRDRAMExtendedV1(State* state, DisplayList** dl);
void setProjectionMatrixFloatV1(State* state, DisplayList** dl);
void setViewMatrixFloatV1(State* state, DisplayList** dl);
void setNearClippingV1(State* state, DisplayList** dl);
void matrixFloatV1(State* state, DisplayList** dl);
void setVertexSegmentV1(State* state, DisplayList** dl);
void setTexcoordWrapPointV1(State* state, DisplayList** dl);
void setRectAspectV1(State* state, DisplayList** dl);
void setRectGroupV1(State* state, DisplayList** dl);

} // namespace XELU::GBI_EXTENDED
