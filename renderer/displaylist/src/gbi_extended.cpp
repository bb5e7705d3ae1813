// The extended command set: the switch carried by the microcode's no-op and
// the 53 operations.

#include "xelu/displaylist/gbi_extended.hpp"

#include <cstring>
#include <mutex>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU::GBI_EXTENDED {

// Indexed by operation number. The entries are null until initialize has run, so that must come
// before the first extendedOp; the GBIManager constructor takes care of it.
std::array<GBIFunction, OperationCount> Map = {};

namespace {

// Sub-operations of the switch, in w1 bits 28-31.
enum SwitchOperation : uint32_t {
    MarkRenderer = 0,
    Enable = 1,
    Disable = 2,
    Call = 3,
    Branch = 4,
};

// Written by the mark sub-operation so that a game can detect the renderer.
constexpr uint32_t RendererMark = 1;

RDP& rdp(State* state) { return *state->rdp; }

// Keeps the low half and reads it as two's complement, so 0xFFF0 becomes -16. For the high half,
// callers shift it down first.
int16_t signed16(uint32_t value) { return static_cast<int16_t>(value & 0xFFFF); }

// The command after the current one, which the operation consumes.
const DisplayList& nextCommand(State* state, DisplayList** dl) {
    // Moves the caller's position, so fields of the current command must be read before this call;
    // afterwards *dl refers to the new one. The position is left on the consumed command, not
    // behind it.
    state->advanceDisplayList(*dl, 1);
    return **dl;
}

// Four signed coordinates: w0 high and low half, w1 high and low half.
struct Corners {
    int32_t left, top, right, bottom;
};

// For example, w0 = 0x0010FFF0 gives left 16 and top -16.
Corners cornersOf(const DisplayList& d) {
    return {signed16(d.w0 >> 16), signed16(d.w0), signed16(d.w1 >> 16), signed16(d.w1)};
}

// Sets only the two origins; offsets and bounds keep the defaults of ExtendedAlignment.
ExtendedAlignment originsAlignment(uint32_t leftOrigin, uint32_t rightOrigin) {
    ExtendedAlignment alignment;
    alignment.leftOrigin = uint16_t(leftOrigin);
    alignment.rightOrigin = uint16_t(rightOrigin);
    return alignment;
}

// Origins at bits 0-11 and 12-23 of w1, offsets in the next command.
ExtendedAlignment alignmentWithOffsets(State* state, DisplayList** dl) {
    // The origins are taken first because nextCommand on the following line moves *dl away from
    // the command that holds them.
    ExtendedAlignment alignment = originsAlignment((*dl)->p1(0, 12), (*dl)->p1(12, 12));
    const Corners offsets = cornersOf(nextCommand(state, dl));
    alignment.leftOffset = offsets.left;
    alignment.topOffset = offsets.top;
    alignment.rightOffset = offsets.right;
    alignment.bottomOffset = offsets.bottom;
    return alignment;
}

} // namespace

// Every GBIManager constructor calls this; call_once fills the map a single time even when
// managers are created on several threads.
void initialize() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        // The position in this list is the operation number display lists carry, from noOp at 0 to
        // setRectGroupV1 at 52. Inserting or reordering entries would send existing commands to
        // the wrong handler, so new operations belong at the end, with OperationCount raised to
        // match.
        Map = {&noOp,
               &print,
               &texrectV1,
               &fillrectV1,
               &setViewportV1,
               &setScissorV1,
               &setRectAlignV1,
               &setViewportAlignV1,
               &setScissorAlignV1,
               &setRefreshRateV1,
               &vertexZTestV1,
               &endVertexZTestV1,
               &matrixGroupV1,
               &popMatrixGroupV1,
               &forceUpscale2DV1,
               &forceTrueBilerpV1,
               &forceScaleLODV1,
               &forceBranchV1,
               &setRenderToRAMV1,
               &editGroupByAddressV1,
               &vertexV1,
               &pushViewportV1,
               &popViewportV1,
               &pushScissorV1,
               &popScissorV1,
               &pushOtherModeV1,
               &popOtherModeV1,
               &pushCombineV1,
               &popCombineV1,
               &pushProjectionMatrixV1,
               &popProjectionMatrixV1,
               &pushEnvColorV1,
               &popEnvColorV1,
               &pushBlendColorV1,
               &popBlendColorV1,
               &pushFogColorV1,
               &popFogColorV1,
               &pushFillColorV1,
               &popFillColorV1,
               &pushPrimColorV1,
               &popPrimColorV1,
               &pushGeometryModeV1,
               &popGeometryModeV1,
               &setDitherNoiseStrengthV1,
               &setRDRAMExtendedV1,
               &setProjectionMatrixFloatV1,
               &setViewMatrixFloatV1,
               &setNearClippingV1,
               &matrixFloatV1,
               &setVertexSegmentV1,
               &setTexcoordWrapPointV1,
               &setRectAspectV1,
               &setRectGroupV1};
    });
}

// Lets ordinary no-ops pass: only one with the tag in the low 24 bits of w0 is treated as a
// switch. The top four bits of w1 choose the sub-operation and the other 28 are its operand, so
// 0x30001000 is a call with operand 0x1000.
void noOpHook(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    if (d->p0(0, 24) != NoOpTag) {
        return;
    }

    const uint32_t operand = d->p1(0, 28);
    switch (d->p1(28, 4)) {
    case MarkRenderer: {
        // Through the checked RDRAM access: the resolved address can lie
        // anywhere when extended RDRAM lets a segment sum keep its high bits.
        uint8_t* word = state->fromRDRAM(state->rsp->fromSegmentedMasked(operand), sizeof(uint32_t));
        const uint32_t mark = RendererMark;
        // Written in host order, which is how this RDRAM keeps 32-bit words, so the game reads
        // back the value 1.
        std::memcpy(word, &mark, sizeof(mark));
        break;
    }
    // Just the low byte of the operand is passed on.
    case Enable: state->enableExtendedGBI(uint8_t(operand & 0xFF)); break;
    case Disable: state->disableExtendedGBI(); break;
    case Call:
        // The return address has to be saved before *dl is overwritten with the target on the next
        // line.
        state->pushReturnAddress(*dl);
        *dl = state->displayListBefore(state->rsp->fromSegmentedMasked(operand));
        break;
    // Like a call but without a return address, so the end of the target list does not come back
    // here.
    case Branch: *dl = state->displayListBefore(state->rsp->fromSegmentedMasked(operand)); break;
    // Sub-operations 5 to 15 are ignored rather than treated as errors.
    default: break;
    }
}

void extendedOp(State* state, DisplayList** dl) {
    const uint32_t operation = (*dl)->p0(0, 24);
    // The number comes from the game's display list and indexes the map directly below, so the
    // lookup relies on failDisplayList not returning.
    if (operation >= OperationCount) {
        state->failDisplayList("unrecognized extended opcode");
    }

    Map[operation](state, dl);
}

// Shared by matrixGroupV1 and editGroupByAddressV1, which use the same two-command layout and
// differ only in the two edit flags. The first command's w1 is the id, or the value to find the
// group by, and the second command's w0 holds the options.
void matrixGroupCommand(State* state, DisplayList** dl, bool editGroup, bool editByAddress) {
    const uint32_t id = (*dl)->w1;
    const DisplayList& fields = nextCommand(state, dl);
    // Reads a two-bit option: with w0 = 0x48, two(3) is 1 and two(5) is 2.
    auto two = [&](uint32_t shift) { return uint8_t(fields.p0(shift, 2)); };
    // The arguments follow the parameter order of matrixId, not the bit order, which is why shifts
    // 22, 24 and 20 stand between lower ones. Bits 0 to 2 are single flags, bit 19 is a single
    // option and the rest up to bit 25 are pairs.
    state->rsp->matrixId(id, fields.p0(0, 1) != 0, fields.p0(1, 1) != 0, fields.p0(2, 1) != 0, two(3), two(5), two(7),
                         two(9), two(11), two(13), two(22), two(15), two(24), two(17), two(20),
                         uint8_t(fields.p0(19, 1)), editGroup, editByAddress);
}

// Gives operation 0 a valid handler, so it passes through extendedOp without failing the display
// list.
void noOp(State*, DisplayList**) {}

// Accepted without any output; it consumes no command beyond its own.
void print(State*, DisplayList**) {}

void texrectV1(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    const uint8_t tile = uint8_t(d->p1(0, 3));
    const bool flip = d->p1(7, 1) != 0;
    const ExtendedAlignment alignment = originsAlignment(d->p1(3, 12), d->p1(15, 12));
    // The operation spans three commands. This call steps to the corners and the next to the four
    // signed texture values, so the two calls must stay in this order.
    const Corners rect = cornersOf(nextCommand(state, dl));
    const DisplayList& coordinates = nextCommand(state, dl);
    rdp(state).drawTexRect(rect.left, rect.top, rect.right, rect.bottom, tile, signed16(coordinates.w0 >> 16),
                           signed16(coordinates.w0), signed16(coordinates.w1 >> 16), signed16(coordinates.w1), flip,
                           alignment);
}

void fillrectV1(State* state, DisplayList** dl) {
    // Only origins can be given here, in w1 bits 0-11 and 12-23; the corners follow in the second
    // command.
    const ExtendedAlignment alignment = originsAlignment((*dl)->p1(0, 12), (*dl)->p1(12, 12));
    const Corners rect = cornersOf(nextCommand(state, dl));
    rdp(state).fillRect(rect.left, rect.top, rect.right, rect.bottom, alignment);
}

void setViewportV1(State* state, DisplayList** dl) {
    // Read before nextCommand replaces the current command. The second command supplies only its
    // w1, the viewport's address, and both offsets are passed as zero.
    const uint16_t origin = uint16_t((*dl)->p1(0, 12));
    const uint32_t address = nextCommand(state, dl).w1;
    state->rsp->setViewport(address, origin, 0, 0);
}

void setScissorV1(State* state, DisplayList** dl) {
    const uint8_t mode = uint8_t((*dl)->p1(0, 2));
    // The two mode bits push the origins up to bits 2-13 and 14-25, unlike fillrectV1, where they
    // start at bit 0.
    const ExtendedAlignment alignment = originsAlignment((*dl)->p1(2, 12), (*dl)->p1(14, 12));
    const Corners rect = cornersOf(nextCommand(state, dl));
    rdp(state).setScissor(mode, rect.left, rect.top, rect.right, rect.bottom, alignment);
}

void setRectAlignV1(State* state, DisplayList** dl) { rdp(state).setRectAlign(alignmentWithOffsets(state, dl)); }

void setViewportAlignV1(State* state, DisplayList** dl) {
    const uint16_t origin = uint16_t((*dl)->p1(0, 12));
    const DisplayList& offsets = nextCommand(state, dl);
    // A viewport has one origin and one pair of offsets, so w1 of the second command is not read.
    state->rsp->setViewportAlign(origin, signed16(offsets.w0 >> 16), signed16(offsets.w0));
}

void setScissorAlignV1(State* state, DisplayList** dl) {
    ExtendedAlignment alignment = alignmentWithOffsets(state, dl);
    const DisplayList& bounds = nextCommand(state, dl);
    // The third command's bounds are unsigned, in contrast to the signed offsets before them: a
    // half of 0xFFF0 means 65520 here and -16 there.
    alignment.minX = int32_t(bounds.p0(16, 16));
    alignment.minY = int32_t(bounds.p0(0, 16));
    alignment.maxX = int32_t(bounds.p1(16, 16));
    alignment.maxY = int32_t(bounds.p1(0, 16));
    rdp(state).setScissorAlign(alignment);
}

void setRefreshRateV1(State* state, DisplayList** dl) { state->setRefreshRate(uint16_t((*dl)->p1(0, 16))); }

void vertexZTestV1(State* state, DisplayList** dl) { state->rsp->vertexTestZ(uint8_t((*dl)->p1(0, 8))); }

void endVertexZTestV1(State* state, DisplayList**) { state->rsp->endVertexTestZ(); }

void matrixGroupV1(State* state, DisplayList** dl) { matrixGroupCommand(state, dl, false, false); }

void popMatrixGroupV1(State* state, DisplayList** dl) {
    state->rsp->popMatrixId(uint8_t((*dl)->p1(0, 8)), (*dl)->p0(8, 1) != 0);
}

void forceUpscale2DV1(State* state, DisplayList** dl) { rdp(state).forceUpscale2D((*dl)->p1(0, 1) != 0); }

void forceTrueBilerpV1(State* state, DisplayList** dl) { rdp(state).forceTrueBilerp(uint8_t((*dl)->p1(0, 2))); }

void forceScaleLODV1(State* state, DisplayList** dl) { rdp(state).forceScaleLOD((*dl)->p1(0, 1) != 0); }

void forceBranchV1(State* state, DisplayList** dl) { state->rsp->forceBranch((*dl)->p1(0, 1) != 0); }

void setRenderToRAMV1(State* state, DisplayList** dl) { state->setRenderToRAM(uint8_t((*dl)->p1(0, 1))); }

// Here w1 goes to matrixId with both the edit and the by-address flag set, so it selects an
// existing group instead of naming one by id.
void editGroupByAddressV1(State* state, DisplayList** dl) { matrixGroupCommand(state, dl, true, true); }

void vertexV1(State* state, DisplayList** dl) {
    // The count is in bits 8-15 and the first vertex index in bits 0-7, so w1 = 0x2010 loads 32
    // vertices from index 16. Both are read before stepping to the command that holds the address.
    const uint32_t count = (*dl)->p1(8, 8);
    const uint32_t first = (*dl)->p1(0, 8);
    const uint32_t address = nextCommand(state, dl).w1;
    state->rsp->setVertexEXV1(address, count, first);
}

// From here to popGeometryModeV1 the handlers take no operands: the operation number is the whole
// command and w1 is ignored.
void pushViewportV1(State* state, DisplayList**) { state->rsp->pushViewport(); }

void popViewportV1(State* state, DisplayList**) { state->rsp->popViewport(); }

void pushScissorV1(State* state, DisplayList**) { rdp(state).pushScissor(); }

void popScissorV1(State* state, DisplayList**) { rdp(state).popScissor(); }

// Other mode and geometry mode are saved through the RSP object, while scissor, combine and the
// colours go through the RDP object.
void pushOtherModeV1(State* state, DisplayList**) { state->rsp->pushOtherMode(); }

void popOtherModeV1(State* state, DisplayList**) { state->rsp->popOtherMode(); }

void pushCombineV1(State* state, DisplayList**) { rdp(state).pushCombine(); }

void popCombineV1(State* state, DisplayList**) { rdp(state).popCombine(); }

void pushProjectionMatrixV1(State* state, DisplayList**) { state->rsp->pushProjectionMatrix(); }

void popProjectionMatrixV1(State* state, DisplayList**) { state->rsp->popProjectionMatrix(); }

void pushEnvColorV1(State* state, DisplayList**) { rdp(state).pushEnvColor(); }

void popEnvColorV1(State* state, DisplayList**) { rdp(state).popEnvColor(); }

void pushBlendColorV1(State* state, DisplayList**) { rdp(state).pushBlendColor(); }

void popBlendColorV1(State* state, DisplayList**) { rdp(state).popBlendColor(); }

void pushFogColorV1(State* state, DisplayList**) { rdp(state).pushFogColor(); }

void popFogColorV1(State* state, DisplayList**) { rdp(state).popFogColor(); }

void pushFillColorV1(State* state, DisplayList**) { rdp(state).pushFillColor(); }

void popFillColorV1(State* state, DisplayList**) { rdp(state).popFillColor(); }

void pushPrimColorV1(State* state, DisplayList**) { rdp(state).pushPrimColor(); }

void popPrimColorV1(State* state, DisplayList**) { rdp(state).popPrimColor(); }

void pushGeometryModeV1(State* state, DisplayList**) { state->rsp->pushGeometryMode(); }

void popGeometryModeV1(State* state, DisplayList**) { state->rsp->popGeometryMode(); }

void setDitherNoiseStrengthV1(State* state, DisplayList** dl) {
    // The strength is fixed point with 10 fraction bits: 1024 gives 1.0, 512 gives 0.5, and the
    // largest value, 65535, just under 64.
    state->setDitherNoiseStrength(float((*dl)->p1(0, 16)) / 1024.0f);
}

// Changes how later addresses resolve, including those of the call, branch and mark sub-operations
// in noOpHook.
void setRDRAMExtendedV1(State* state, DisplayList** dl) { state->setExtendedRDRAM((*dl)->p1(0, 1) != 0); }

void setProjectionMatrixFloatV1(State* state, DisplayList** dl) { state->rsp->setProjectionMatrixFloat((*dl)->w1); }

void setViewMatrixFloatV1(State* state, DisplayList** dl) { state->rsp->setViewMatrixFloat((*dl)->w1); }

// The sense is inverted: the command's bit asks for near clipping, whereas setNoN takes true for
// no near clipping, so bit 0 set passes false.
void setNearClippingV1(State* state, DisplayList** dl) { state->rsp->setNoN((*dl)->p1(0, 1) == 0); }

void matrixFloatV1(State* state, DisplayList** dl) {
    // XOR flips just the bits in pushMask and leaves the other parameters alone: with a mask of 1,
    // parameters 5 become 4 and 4 become 5. It is done before nextCommand, while *dl still points
    // at the parameters.
    const uint8_t params = uint8_t((*dl)->p1(0, 8) ^ state->rsp->pushMask);
    const uint32_t address = nextCommand(state, dl).w1;
    state->rsp->matrixFloat(address, params);
}

void setVertexSegmentV1(State* state, DisplayList** dl) {
    const bool enabled = (*dl)->p1(0, 1) != 0;
    // The segment number sits above the enable bit: w1 = 0x0D means enabled, segment 6. Both words
    // of the second command are passed on unchanged.
    const uint32_t segment = (*dl)->p1(1, 4);
    const DisplayList& words = nextCommand(state, dl);
    state->rsp->setVertexSegmentV1(enabled, segment, words.w0, words.w1);
}

void setTexcoordWrapPointV1(State* state, DisplayList** dl) {
    // Both halves are signed, so w1 = 0x0400FC00 gives 1024 and -1024.
    state->setTexcoordWrapPoint(signed16((*dl)->w1 >> 16), signed16((*dl)->w1));
}

void setRectAspectV1(State* state, DisplayList** dl) { rdp(state).setRectAspect(uint8_t((*dl)->p1(0, 2))); }

void setRectGroupV1(State* state, DisplayList** dl) {
    RDP& r = rdp(state);
    r.rectGroup = (*dl)->w1;
    // Numbering restarts at 0 with each command, even when the same group is set again.
    r.rectGroupIndex = 0;
}

} // namespace XELU::GBI_EXTENDED
