// Segments, address resolution, the matrix stacks, matrix groups and the
// projections opened in the workload's framebuffer pairs.

#include <cmath>
#include <cstring>

#include "rsp_guest_bytes.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Vertex buffers are 4-byte aligned.
constexpr uint32_t AlignedMaskVB = RDRAMAddressMask & ~3u;

// The segment number is bits 24 to 27 and the top four bits are ignored, so 0x86001000 and
// 0x06001000 both select segment 6.
uint32_t segmentOf(uint32_t address) { return (address >> 24) & 0xF; }

// The masked rules: with extended RDRAM, a direct address or a segment sum
// with bit 31 set loses that bit instead of being masked.
uint32_t resolveMasked(const uint32_t* segments, bool extendedRDRAM, uint32_t address, uint32_t mask) {
    if (extendedRDRAM && (address & DirectAddressBit)) {
        return address - DirectAddressBit;
    }

    const uint32_t sum = (address & RDRAMAddressMask) + segments[segmentOf(address)];
    if (extendedRDRAM && (sum & DirectAddressBit)) {
        return sum - DirectAddressBit;
    }

    // Masking comes after the addition, so a segment base that carries the sum beyond the mask
    // folds back into range.
    return sum & mask;
}

// The bytes are taken by position, and matrixId fills its array in this same order. All twelve
// have one type, so a reordering on one side only would compile and silently swap the modes.
TransformGroup makeGroup(uint32_t id, bool decompose, const uint8_t (&components)[12]) {
    TransformGroup group;
    group.id = id;
    group.decompose = decompose;
    group.positionMode = components[0];
    group.rotationMode = components[1];
    group.scaleMode = components[2];
    group.skewMode = components[3];
    group.perspectiveMode = components[4];
    group.vertexMode = components[5];
    group.texcoordMode = components[6];
    group.tileMode = components[7];
    group.lookAtMode = components[8];
    group.orderingMode = components[9];
    group.aspectMode = components[10];
    group.editable = components[11];
    return group;
}

void writeFixedHalf(float4x4& m, uint32_t unit, uint16_t half) {
    if (unit < 16) {
        FixedMatrix::modifyMatrix4x4Integer(m, unit / 4, unit % 4, static_cast<int16_t>(half));
    } else if (unit < 32) {
        // Subtracting 16 gives the row, while the column needs no correction because 16 is a
        // multiple of 4: unit 22 is row 1, column 2. The fraction half stays unsigned, as only the
        // integer half carries the sign.
        FixedMatrix::modifyMatrix4x4Fraction(m, (unit - 16) / 4, unit % 4, half);
    }
}

} // namespace

void RSP::setSegment(uint32_t index, uint32_t base) {
    if (index >= SegmentCount) {
        // failDisplayList has to leave the method here, since the store below has no guard of its
        // own.
        state->failDisplayList("segment index exceeds the RSP segment table");
    }

    segments[index] = base;
}

// Unlike the masked variants, this keeps bit 31 on a direct address under extended RDRAM and
// applies no final mask. The image commands pass its result on to the RDP.
uint32_t RSP::fromSegmented(uint32_t address) const {
    if (state->extended.extendedRDRAM && (address & DirectAddressBit)) {
        return address;
    }

    return (address & RDRAMAddressMask) + segments[segmentOf(address)];
}

uint32_t RSP::fromSegmentedMasked(uint32_t address) const {
    return resolveMasked(segments, state->extended.extendedRDRAM, address, RSPDMAAddressMask);
}

// The mask also clears the two lowest bits, so a sum ending in 7 resolves to one ending in 4. The
// extended RDRAM cases return before the mask and keep those bits.
uint32_t RSP::fromSegmentedMaskedVB(uint32_t address) const {
    return resolveMasked(segments, state->extended.extendedRDRAM, address, AlignedMaskVB);
}

float4x4 RSP::readFixedMatrix(uint32_t address) const {
    FixedMatrix fixed;
    // The matrix is copied out before conversion, so the result no longer depends on RDRAM, which
    // the game may overwrite later.
    std::memcpy(&fixed, state->fromRDRAM(fromSegmentedMasked(address), sizeof(FixedMatrix)), sizeof(FixedMatrix));
    return fixed.toMatrix4x4();
}

void RSP::matrix(uint32_t address, uint8_t params) { matrixCommon(readFixedMatrix(address), address, params); }

void RSP::matrixFloat(uint32_t address, uint8_t params) {
    float4x4 m;
    const uint8_t* source = state->fromRDRAM(fromSegmentedMasked(address), sizeof(float) * 16);
    for (uint32_t i = 0; i < 16; i++) {
        // Each float is one whole 32-bit word already in host order, so no byte swapping is
        // needed, and the elements run row by row.
        m[i / 4][i % 4] = guest::floatAt(source, i * 4);
    }

    matrixCommon(m, address, params);
}

// Shared end of the fixed-point and float matrix commands. The masks from setGBI choose the stack,
// load or multiply, and push. A multiplied matrix goes on the left of the old top, matching
// computeModelViewProj, where the model-view matrix stands left of the view-projection; swapping
// the operands would apply the transforms in the wrong order.
void RSP::matrixCommon(const float4x4& m, uint32_t address, uint8_t params) {
    const uint32_t physical = fromSegmentedMasked(address);
    const bool load = (params & loadMask) != 0;
    // The push bit is not looked at in this branch; the projection stack grows only through
    // pushProjectionMatrix.
    if (params & projectionMask) {
        const int32_t top = projectionStackSize - 1;
        if (load) {
            viewProjStack[top] = m;
            // View and projection are kept apart beside their product. A matrix recognised as a
            // combined one is split; otherwise it is all projection and the view becomes identity,
            // so that view times projection still equals the product.
            if (isMatrixViewProj(m)) {
                matrixDecomposeViewProj(m, viewStack[top], projStack[top]);
            } else {
                projStack[top] = m;
                viewStack[top] = float4x4::identity();
            }
        } else {
            viewProjStack[top] = interop::mul(m, viewProjStack[top]);
            // An affine matrix multiplied on is taken as a camera. If a plain perspective P is
            // loaded and a camera V multiplied on, the view is V, the projection stays P and the
            // product is V times P. An identity would change neither part, so its branch does not
            // matter.
            if (isMatrixAffine(m) && !isMatrixIdentity(m)) {
                viewStack[top] = interop::mul(m, viewStack[top]);
            } else {
                projStack[top] = interop::mul(m, projStack[top]);
            }
        }

        // After a multiply, the address is that of the last matrix applied. addCurrentProjection
        // files the transform under the physical address, which lets matrixId find it again.
        projectionSegmentedAddresses[top] = address;
        projectionPhysicalAddresses[top] = physical;
        projectionChanged = true;
        invViewProjValid = false;
    } else {
        // A push on a full stack is ignored and the top is changed in place.
        if ((params & pushMask) && (modelViewStackSize < ModelViewStackDepth)) {
            modelViewStack[modelViewStackSize] = modelViewStack[modelViewStackSize - 1];
            modelViewStackSize++;
        }

        const int32_t top = modelViewStackSize - 1;
        modelViewStack[top] = load ? m : interop::mul(m, modelViewStack[top]);
        modelViewSegmentedAddresses[top] = address;
        modelViewPhysicalAddresses[top] = physical;
    }

    modelViewProjChanged = true;
}

void RSP::popMatrix(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        // The bottom entry is never popped, and stopping here also keeps a huge count from looping
        // on. With three entries, a count of 5 removes two.
        if (modelViewStackSize == 1) {
            break;
        }

        modelViewStackSize--;
        modelViewProjChanged = true;
    }
}

void RSP::pushProjectionMatrix() {
    if (projectionStackSize >= ProjectionStackDepth) {
        return;
    }

    const int32_t top = projectionStackSize - 1;
    // These arrays are parallel and share projectionStackSize, so a new per-projection array has
    // to be copied here too. The new top equals the old one, which is why no change flag is
    // raised.
    viewStack[top + 1] = viewStack[top];
    projStack[top + 1] = projStack[top];
    viewProjStack[top + 1] = viewProjStack[top];
    invViewProjStack[top + 1] = invViewProjStack[top];
    projectionSegmentedAddresses[top + 1] = projectionSegmentedAddresses[top];
    projectionPhysicalAddresses[top + 1] = projectionPhysicalAddresses[top];
    projectionStackSize++;
}

void RSP::popProjectionMatrix() {
    if (projectionStackSize <= 1) {
        return;
    }

    projectionStackSize--;
    // The uncovered entry may differ from the one last recorded, so both flags are raised to have
    // it recorded and multiplied again.
    modelViewProjChanged = true;
    projectionChanged = true;
    invViewProjValid = false;
}

void RSP::insertMatrix(int32_t offset, uint32_t value) {
    // A byte offset from -128 into three 64-byte fixed-point layouts in a
    // row: the model-view top, the view-projection top, the merged matrix.
    const uint16_t c = static_cast<uint16_t>(offset + 128);
    // The unsigned conversion lets one test cover both ends: offset -129 becomes 65535 and is
    // dropped, while -128 to 63 pass.
    if (c > 191) {
        return;
    }

    float4x4* target;
    uint32_t e;
    if (c >= 128) {
        target = &modelViewProj;
        e = c - 128;
        modelViewProjInserted = true;
    } else if (c >= 64) {
        target = &viewProjStack[projectionStackSize - 1];
        e = c - 64;
        projectionChanged = true;
        invViewProjValid = false;
    } else {
        target = &modelViewStack[modelViewStackSize - 1];
        e = c;
    }

    // The value's two halves go to two consecutive 16-bit units of the
    // layout: units 0-15 are the integer halves row by row, 16-31 the
    // fraction halves. A malformed offset may reach past the last unit;
    // that half is dropped.
    const uint32_t unit = e / 2;
    // For example, offset -60 gives c = 68, so e = 4 and unit = 2 in the view-projection top: the
    // high half becomes the integer part of row 0, column 2, and the low half that of column 3.
    writeFixedHalf(*target, unit, static_cast<uint16_t>(value >> 16));
    writeFixedHalf(*target, unit + 1, static_cast<uint16_t>(value & 0xFFFF));
}

void RSP::forceMatrix(uint32_t address) {
    modelViewProj = readFixedMatrix(address);
    // The forced matrix stands in for the product of the stacks, so it must not count as out of
    // date. The next matrixCommon call raises the flag again.
    modelViewProjChanged = false;
    modelViewProjInserted = true;
}

void RSP::readExtendedMatrixFloat(uint32_t address, float4x4& target, float4x4& inverseTarget) {
    const uint8_t* source = state->fromRDRAM(fromSegmentedMasked(address), sizeof(float) * 16);
    for (uint32_t i = 0; i < 16; i++) {
        target[i / 4][i % 4] = guest::floatAt(source, i * 4);
    }

    inverseTarget = interop::inverse(target);
    // The target is a reference to the extended view or projection matrix itself, so this product
    // already includes the matrix just read. Moving it above the read loop would combine the old
    // one.
    extendedViewProjMatrix = interop::mul(extendedViewMatrix, extendedProjMatrix);
    extendedViewProjRotation = extract3x3(extendedViewProjMatrix);
    invExtendedViewProjMatrix = interop::inverse(extendedViewProjMatrix);

    // The next vertex load records new transforms, lights and look-at vectors.
    projectionChanged = true;
    modelViewProjChanged = true;
    lightsChanged = true;
    lookAtChanged = true;
}

void RSP::setViewMatrixFloat(uint32_t address) {
    readExtendedMatrixFloat(address, extendedViewMatrix, invExtendedViewMatrix);
}

void RSP::setProjectionMatrixFloat(uint32_t address) {
    readExtendedMatrixFloat(address, extendedProjMatrix, invExtendedProjMatrix);
}

void RSP::computeModelViewProj() {
    // This replaces whatever insertMatrix or forceMatrix had put into the merged matrix, so the
    // inserted flag is lowered together with the changed flag.
    modelViewProj = interop::mul(modelViewStack[modelViewStackSize - 1], viewProjStack[projectionStackSize - 1]);
    modelViewProjChanged = false;
    modelViewProjInserted = false;
}

void RSP::specialComputeModelViewProj() { computeModelViewProj(); }

void RSP::setModelViewProjChanged(bool changed) { modelViewProjChanged = changed; }

// Works in two ways. With editGroup and editByAddress both set, id is a segmented address and the
// groups already recorded for that address are rewritten in the current workload. In all other
// cases id names a group that is placed on the model-view or projection group stack for transforms
// still to come.
void RSP::matrixId(uint32_t id, bool push, bool projection, bool decompose, uint8_t position, uint8_t rotation,
                   uint8_t scale, uint8_t skew, uint8_t perspective, uint8_t vertex, uint8_t texcoord, uint8_t tile,
                   uint8_t lookAt, uint8_t ordering, uint8_t aspect, uint8_t editable, bool editGroup,
                   bool editByAddress) {
    const uint8_t components[12] = {position, rotation, scale,  skew,     perspective, vertex,
                                    texcoord, tile,     lookAt, ordering, aspect,      editable};
    if (editGroup && editByAddress) {
        Workload& w = workload();
        DrawData& d = w.drawData;
        const uint32_t physical = fromSegmentedMasked(id);
        // One address can be recorded several times in a workload, so each transform filed under
        // it is visited.
        const auto range = w.transformAddressMap.equal_range(physical);
        for (auto it = range.first; it != range.second; it++) {
            const uint32_t index = it->second;
            const std::vector<uint32_t>* groupIndices = nullptr;
            if (projection && (index < d.viewProjTransformGroupIndices.size())) {
                groupIndices = &d.viewProjTransformGroupIndices;
            } else if (index < d.worldTransformGroupIndices.size()) {
                groupIndices = &d.worldTransformGroupIndices;
            }

            if (groupIndices == nullptr) {
                continue;
            }

            const uint32_t groupIndex = (*groupIndices)[index];
            if (groupIndex >= d.transformGroups.size()) {
                continue;
            }

            TransformGroup& group = d.transformGroups[groupIndex];
            // A group whose editable byte is not 1 stays as it was recorded. The edit also
            // replaces that byte, so it can close the group to later edits.
            if (group.editable == 1) {
                // The id is carried over because the id argument holds an address on this path.
                const uint32_t groupId = group.id;
                group = makeGroup(groupId, decompose, components);
            }
        }

        return;
    }

    TransformGroup* stack = projection ? projectionGroupStack : modelViewGroupStack;
    int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
    // The new slot needs no copy of the old top because it is overwritten whole below. On a full
    // stack the top is replaced instead.
    if (push && (size < GroupStackDepth)) {
        size++;
    }

    stack[size - 1] = makeGroup(id, decompose, components);
    (projection ? projectionGroupChanged : modelViewGroupChanged) = true;
}

void RSP::popMatrixId(uint8_t count, bool projection) {
    int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
    bool& changed = projection ? projectionGroupChanged : modelViewGroupChanged;
    for (uint32_t i = 0; i < count; i++) {
        if (size > 1) {
            size--;
        }

        // The flag is raised even when only the bottom entry is left, so a pop there still makes
        // the group count as changed; a count of 0 changes nothing.
        changed = true;
    }
}

Projection::Type RSP::getCurrentProjectionType() const {
    const float4x4& proj = projStack[projectionStackSize - 1];
    // A usual perspective matrix has 0 here because its w comes from z alone. The last branch
    // catches degenerate matrices: the all-zero one left by reset has 0 in both tested places and
    // counts as orthographic.
    if (proj[3][3] != 0.0f) {
        return Projection::Type::Orthographic;
    } else if (std::fabs(proj[1][1]) > 1e-6f) {
        return Projection::Type::Perspective;
    } else {
        return Projection::Type::Orthographic;
    }
}

// Called by drawIndexedTri after a flush when the framebuffer pair is not in the current
// projection. State is appended to the workload only if it changed since the last call. The group
// comes first, because the transform recorded below stores projectionGroupIndex.
void RSP::addCurrentProjection(Projection::Type type) {
    Workload& w = workload();
    DrawData& d = w.drawData;
    if (projectionGroupChanged) {
        projectionGroupIndex = static_cast<uint32_t>(d.transformGroups.size());
        d.transformGroups.push_back(projectionGroupStack[projectionGroupStackSize - 1]);
        projectionGroupChanged = false;
    }

    FramebufferPair& pair = w.fbPairs[w.currentFramebufferPairIndex()];
    // Matrices and viewport share one index, so a change of the viewport alone records the
    // matrices again as well.
    if (projectionChanged || viewportChanged) {
        const int32_t top = projectionStackSize - 1;
        const int32_t viewportTop = viewportStackSize - 1;
        transformsIndex = static_cast<uint16_t>(d.viewTransforms.size());
        // The map stores the position that the push to viewProjTransformGroupIndices below will
        // fill, so this has to run before that push.
        w.transformAddressMap.emplace(projectionPhysicalAddresses[top],
                                      static_cast<uint32_t>(d.viewProjTransformGroupIndices.size()));
        d.viewTransforms.push_back(interop::mul(invExtendedViewMatrix, viewStack[top]));
        d.projTransforms.push_back(interop::mul(invExtendedProjMatrix, projStack[top]));
        d.viewProjTransforms.push_back(interop::mul(invExtendedViewProjMatrix, viewProjStack[top]));
        d.viewProjTransformGroupIndices.push_back(projectionGroupIndex);
        d.rspViewports.push_back(viewportStack[viewportTop]);
        d.viewportOrigins.push_back(viewportOrigins[viewportTop]);
        d.viewportClipRatios.insert(d.viewportClipRatios.end(), std::begin(clipRatios), std::end(clipRatios));
        projectionChanged = false;
        viewportChanged = false;
    }

    // This runs even when nothing was recorded: a new framebuffer pair needs its own projection
    // entry but can reuse the earlier transformsIndex.
    currentProjectionIndex = static_cast<int32_t>(pair.changeProjection(transformsIndex, type));
}

} // namespace XELU
