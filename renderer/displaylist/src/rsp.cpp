// Construction, reset, the extended-command state and the constants taken
// from the selected microcode.

#include <algorithm>

#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Puts the RSP state at its starting values and ties it to the selected microcode. The constructor
// runs reset, which cuts the stacks to one entry, clears the cached tables and indices and ends in
// clearExtended for the extended-command state. The microcode masks and noN come from setGBI and
// are left alone by reset, so a reset needs no second setGBI call. The other methods reach the
// workload being recorded through workload().
constexpr uint32_t ResetGeometryMode = 0x00800000;
// The low word comes first in this type, so the high word starts as 0x00080CFF and the low word as
// 0.
constexpr RSP::OtherMode ResetOtherMode = {0x00000000, 0x00080CFF};

} // namespace

RSP::RSP(State* state) : state(state) {
    noN = false;
    modifyRecordsWorkloadId = NoWorkload;
    reset();
}

void RSP::reset() {
    std::fill(std::begin(segments), std::end(segments), 0u);

    // Matrices start all zero, not identity: a game loads its own before
    // its first vertices.
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), float4x4{});
    modelViewStackSize = 1;
    viewStack[0] = {};
    projStack[0] = {};
    viewProjStack[0] = {};
    invViewProjStack[0] = {};
    projectionStackSize = 1;
    modelViewProj = {};
    modelViewProjChanged = false;
    modelViewProjInserted = false;
    projectionChanged = false;
    invViewProjValid = false;
    currentProjectionIndex = -1;
    transformsIndex = 0;

    viewportStack[0] = {};
    viewportStackSize = 1;
    viewportChanged = false;
    clipRatios[0] = 1;
    clipRatios[1] = 1;
    clipRatios[2] = -1;
    clipRatios[3] = -1;

    std::fill(std::begin(lights), std::end(lights), RawRecord{});
    lightCount = 0;
    lightsChanged = false;
    lookAtChanged = true;
    fogChanged = true;
    lookAtX = {};
    lookAtY = {};
    fogMul = 0.0f;
    fogOffset = 0.0f;

    textureTile = 0;
    textureLevels = 0;
    textureOn = 0;
    textureScaleS = 0;
    textureScaleT = 0;

    geometryModeStack[0] = ResetGeometryMode;
    geometryModeStackSize = 1;
    otherModeStack[0] = ResetOtherMode;
    otherModeStackSize = 1;

    std::fill(std::begin(vertices), std::end(vertices), RawRecord{});
    // Index 0 is no proof of a loaded vertex: drawIndexedTri and branchVertex still compare it
    // with the workload's vertex count, so an untouched slot fails while the workload is empty.
    std::fill(std::begin(workloadVertexIndices), std::end(workloadVertexIndices), 0u);
    for (auto& records : modifyRecordIndices) {
        records[0] = -1;
        records[1] = -1;
    }

    usedSlots.reset();
    modifyRecordsWorkloadId = NoWorkload;
    worldIndex = 0;
    fogIndex = 0;
    lightIndex = 0;
    lightCountAttribute = 0;
    lookAtAttribute = 0;
    fogRecordIndex = 0;
    lightRecordIndex = 0;
    lookAtRecordIndex = 0;
    lightSetSize = 0;
    vertexColorAddressVB = 0;

    clearExtended();
}

void RSP::clearExtended() {
    viewportAlignOrigin = NoOrigin;
    viewportAlignOffsetX = 0;
    viewportAlignOffsetY = 0;
    viewportOrigins[0] = NoOrigin;

    vertexTestZMode = 0;
    testedVertex = 0;
    forcedBranch = false;

    modelViewGroupStack[0] = TransformGroup{};
    modelViewGroupStackSize = 1;
    modelViewGroupChanged = false;
    modelViewGroupIndex = 0;
    projectionGroupStack[0] = TransformGroup{};
    projectionGroupStackSize = 1;
    projectionGroupChanged = false;
    projectionGroupIndex = 0;

    // With identity inverses, the products in addCurrentProjection leave the game's own matrices
    // unchanged until an extended view or projection matrix is set.
    extendedViewMatrix = float4x4::identity();
    extendedProjMatrix = float4x4::identity();
    extendedViewProjMatrix = float4x4::identity();
    extendedViewProjRotation = float3x3::identity();
    invExtendedViewMatrix = float4x4::identity();
    invExtendedProjMatrix = float4x4::identity();
    invExtendedViewProjMatrix = float4x4::identity();

    std::fill(std::begin(extendedVertexSegments), std::end(extendedVertexSegments), ExtendedVertexSegment{});
}

// The write slot is looked up on every call, so a reference kept across a move of the ring would
// still point at the earlier workload.
Workload& RSP::workload() const {
    WorkloadQueue& queue = *state->ext.queues.workloadQueue;
    return queue.workloads[queue.ring.writeSlot()];
}

void RSP::setGBI(const GBI* gbi) {
    // The table of builds without a command set has no constants: they
    // read as 0.
    auto constant = [gbi](F3DENUM key) {
        const auto found = gbi->constants.find(key);
        return (found != gbi->constants.end()) ? found->second : 0u;
    };

    noN = gbi->flags.noNearClipping;
    cullBothMask = constant(F3DENUM::CULL_BOTH);
    cullFrontMask = constant(F3DENUM::CULL_FRONT);
    // A missing constant gives a zero mask that matches no params bit: with all three matrix masks
    // at 0, matrixCommon multiplies onto the model-view top and never pushes.
    projectionMask = constant(F3DENUM::MTX_PROJECTION);
    loadMask = constant(F3DENUM::MTX_LOAD);
    pushMask = constant(F3DENUM::MTX_PUSH);
    shadingSmoothMask = constant(F3DENUM::SHADING_SMOOTH);
}

} // namespace XELU
