// The display-list state's behaviour that the RSP's tests rely on, reduced
// to what the state's interface promises the RSP: construction with its RSP
// and RDP, reset, the draw call's change bits, loading the RSP's attributes
// into the draw call, and closing the draw call into a game call of the
// current framebuffer pair. The address checks and the failure path are the
// state's real ones.

#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

constexpr uint32_t EveryAttribute = 0x0FFFFFFF;

Workload &currentWorkload(State &state) {
    WorkloadQueue &queue = *state.ext.workloadQueue;
    return queue.workloads[queue.writeCursor];
}

} // namespace

Interpreter::Interpreter() = default;

State::State(uint8_t *rdram, uint32_t *miInterruptRegister, void (*checkInterrupts)())
    : rdram(rdram), rdramSize(8 * 1024 * 1024), miInterruptRegister(miInterruptRegister), checkInterrupts(checkInterrupts) {
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    reset();
}

State::~State() = default;

void State::reset() {
    rsp->reset();
    rdp->reset();
    resetDrawCall();
}

void State::resetDrawCall() {
    drawStatus = DrawStatus(EveryAttribute);
    drawCall = DrawCall();
}

void State::updateDrawStatusAttribute(DrawAttribute attribute) {
    drawStatus.setChanged(attribute);
}

bool State::checkDrawState() {
    const bool changed = drawStatus.isChanged();
    if (changed && (drawCall.triangleCount > 0)) {
        flush();
    }

    return changed;
}

void State::loadDrawState() {
    if (drawStatus.isChanged(DrawAttribute::GeometryMode)) {
        drawCall.geometryMode = rsp->geometryMode();
    }

    if (drawStatus.isChanged(DrawAttribute::Lights)) {
        drawCallUsesLights = rsp->lightCount > 0;
    }

    if (drawStatus.isChanged(DrawAttribute::ObjRenderMode)) {
        drawCall.objRenderMode = rsp->objRenderMode;
    }

    if (drawStatus.isChanged(DrawAttribute::Extended)) {
        drawCall.vertexTestZMode = rsp->vertexTestZMode;
        drawCall.vertexTestZIndex = rsp->testedVertex;
    }

    drawStatus.clearChanges();
}

void State::flush() {
    if (drawCall.triangleCount == 0) {
        return;
    }

    Workload &workload = currentWorkload(*this);
    drawCall.cullMask = rsp->cullBothMask;
    drawCall.shadeSmoothMask = rsp->shadingSmoothMask;
    drawCall.noNearClipping = rsp->noN ? 1 : 0;
    drawCall.status = drawStatus;
    drawCall.callIndex = workload.callCount++;
    GameCall gameCall;
    gameCall.drawCall = drawCall;
    workload.fbPairs[workload.currentFramebufferPairIndex()].addGameCall(gameCall);
    drawCall.rectDsdx = 0;
    drawCall.rectDtdy = 0;
    drawCall.loadIndex = 0;
    drawCall.loadCount = 0;
    drawCall.minWorldIndex = 65535;
    drawCall.maxWorldIndex = 0;
    drawCall.triangleCount = 0;
}

void State::submitFramebufferPair(FramebufferPair::FlushReason reason) {
    Workload &workload = currentWorkload(*this);
    if (workload.fbPairSubmittedCount >= workload.fbPairCount) {
        return;
    }

    workload.fbPairs[workload.currentFramebufferPairIndex()].flushReason = reason;
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    workload.fbPairSubmittedCount++;
}

} // namespace XELU
