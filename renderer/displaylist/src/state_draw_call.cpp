// The draw call being built: its change bits, and its closing into a game
// call of the current framebuffer pair.

#include <span>

#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Vertex Z test modes of a draw call.
constexpr uint8_t VertexTestZStart = 1;
constexpr uint8_t VertexTestZEnd = 2;

} // namespace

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

void State::flush() {
    if (drawCall.triangleCount == 0) {
        return;
    }

    WorkloadQueue &queue = *ext.workloadQueue;
    Workload &workload = queue.workloads[queue.writeCursor];
    FramebufferPair &pair = workload.fbPairs[workload.currentFramebufferPairIndex()];
    drawCall.cullMask = rsp->cullBothMask;
    drawCall.shadeSmoothMask = rsp->shadingSmoothMask;
    drawCall.noNearClipping = rsp->noN ? 1 : 0;
    drawCall.status = drawStatus;
    drawCall.callIndex = workload.callCount++;

    GameCall gameCall;
    gameCall.drawCall = drawCall;
    pair.addGameCall(gameCall);

    if (spriteCommand.key != 0) {
        if (spriteCommand.callCount == 0) {
            spriteCommand.fbPairIndex = workload.fbPairCount - 1;
            spriteCommand.projectionIndex = pair.projectionCount - 1;
            spriteCommand.gameCallIndex = pair.projections[pair.projectionCount - 1].gameCallCount - 1;
        }

        spriteCommand.callCount++;
    }

    if (drawCallUsesLights) {
        const GBI *gbi = (ext.interpreter != nullptr) ? ext.interpreter->currentGBI : nullptr;
        const bool pointLighting =
            (gbi != nullptr) && gbi->flags.pointLighting && ((rsp->geometryMode() & RSP::GeometryPointLighting) != 0);
        const std::span<const uint8_t> lights(rsp->lights[0].bytes, sizeof(rsp->lights));
        LightManager &lightManager = pair.projections[pair.projectionCount - 1].lightManager;
        for (int32_t i = 0; i < rsp->lightCount; i++) {
            lightManager.processLight(lights, uint32_t(i), pointLighting);
        }

        lightManager.processAmbientLight(lights, uint32_t(rsp->lightCount));
    }

    if (drawCall.vertexTestZMode == VertexTestZStart) {
        vertexTestZActive = true;
    }
    else if (drawCall.vertexTestZMode == VertexTestZEnd) {
        vertexTestZActive = false;
    }
    else if (vertexTestZActive) {
        workload.testZIndexCount += drawCall.triangleCount * 3;
    }

    drawCall.minWorldIndex = 0xFFFF;
    drawCall.maxWorldIndex = 0;
    drawCall.triangleCount = 0;
    drawCall.rectDsdx = 0;
    drawCall.rectDtdy = 0;
    drawCall.loadIndex = 0;
    drawCall.loadCount = 0;
}

} // namespace XELU
