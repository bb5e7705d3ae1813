// The display-list state's own behaviour that the interpreter, RDP and RSP
// tests rely on, reduced to what the state's interface promises them:
// construction with its RSP and RDP, reset, the draw call's defaults and the
// loading of the RDP's and RSP's state into it, and the closing of a
// framebuffer pair. The state's address checks, failure path, draw-status
// bits and draw-call closing are the real ones.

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

State::State(uint8_t *rdram, uint32_t *miInterruptRegister, void (*checkInterrupts)())
    : rdram(rdram), rdramSize(8 * 1024 * 1024), miInterruptRegister(miInterruptRegister), checkInterrupts(checkInterrupts) {
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    reset();
}

State::~State() = default;

void State::reset() {
    displayListAddress = 0;
    displayListCount = 0;
    rdramCheckPending = true;
    workloadBeginCount = 0;
    lastWorkloadCursor = 0;
    drawCallUsesLights = false;
    spriteCommand.key = 0;
    rsp->reset();
    rdp->reset();
    resetDrawCall();
}

void State::resetDrawCall() {
    drawStatus = DrawStatus(EveryAttribute);
    drawCall = DrawCall();
}

void State::checkRDRAM() {
    rdramCheckPending = false;
}

// Copies the RDP's and RSP's current values and gives the call one tile
// entry per level it samples (none in the fill cycle type, one in copy).
void State::loadDrawState() {
    const RDP &r = *rdp;
    if (drawStatus.isChanged(DrawAttribute::Combine)) {
        const uint64_t combine = r.combineStack[r.combineCount - 1];
        drawCall.combine = { uint32_t(combine >> 32), uint32_t(combine) };
    }

    if (drawStatus.isChanged(DrawAttribute::OtherMode)) {
        drawCall.otherModeL = r.otherMode.L;
        drawCall.otherModeH = r.otherMode.H;
    }

    if (drawStatus.isChanged(DrawAttribute::FillColor)) {
        drawCall.fillColor = r.fillColorStack[r.fillColorCount - 1];
    }

    if (drawStatus.isChanged(DrawAttribute::Scissor)) {
        drawCall.scissorRect = r.scissorStack[r.scissorCount - 1];
        drawCall.scissorMode = r.scissorModeStack[r.scissorCount - 1];
    }

    if (drawStatus.isChanged(DrawAttribute::Combine) || drawStatus.isChanged(DrawAttribute::OtherMode) ||
        drawStatus.isChanged(DrawAttribute::Texture)) {
        const uint32_t cycleType = (r.otherMode.H >> RDP::CycleTypeShift) & 3;
        uint32_t count = (drawCall.textureEnabled != 0) ? drawCall.textureLevels : 0;
        if (cycleType == RDP::CycleTypeFill) {
            count = 0;
        }
        else if (cycleType == RDP::CycleTypeCopy) {
            count = 1;
        }

        std::vector<DrawCallTile> &tiles = currentWorkload(*this).drawData.callTiles;
        drawCall.tileIndex = uint32_t(tiles.size());
        drawCall.tileCount = count;
        for (uint32_t i = 0; i < count; i++) {
            DrawCallTile tile;
            tile.loadTile = r.tiles[(drawCall.textureTile + i) % RDP::TileCount];
            tile.valid = true;
            tiles.push_back(tile);
        }
    }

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

void State::submitFramebufferPair(FramebufferPair::FlushReason reason) {
    Workload &workload = currentWorkload(*this);
    if (workload.fbPairSubmittedCount >= workload.fbPairCount) {
        return;
    }

    FramebufferPair &pair = workload.fbPairs[workload.currentFramebufferPairIndex()];
    pair.flushReason = reason;
    pair.framebufferOperations.insert(pair.framebufferOperations.end(), pendingFramebufferOperations.begin(),
        pendingFramebufferOperations.end());
    pendingFramebufferOperations.clear();
    pair.displayListAddress = displayListAddress;
    pair.displayListCounter = displayListCount;
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    workload.fbPairSubmittedCount++;
}

} // namespace XELU
