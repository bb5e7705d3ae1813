// Indexed triangles into the draw call being built, the screen area they
// cover, the depth and w branches and the vertex Z test.

#include <algorithm>
#include <cmath>
#include <limits>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Quarter pixels of a screen coordinate, saturated: a vertex with clip w 0
// has an infinite or NaN screen position, which must not reach an integer
// conversion.
int32_t toQuarterPixels(float value) {
    const float quarters = value * 4.0f;
    if (!(quarters == quarters)) {
        return 0;
    } else if (quarters >= 2147483648.0f) {
        return std::numeric_limits<int32_t>::max();
    } else if (quarters < -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    } else {
        return static_cast<int32_t>(quarters);
    }
}

FixedRect triangleRect(const float4* a, const float4* b, const float4* c) {
    const float4* points[3] = {a, b, c};
    FixedRect rect;
    for (const float4* p : points) {
        rect.ulx = std::min(rect.ulx, toQuarterPixels(p->x));
        rect.uly = std::min(rect.uly, toQuarterPixels(p->y));
        rect.lrx = std::max(rect.lrx, toQuarterPixels(std::ceil(p->x)));
        rect.lry = std::max(rect.lry, toQuarterPixels(std::ceil(p->y)));
    }

    return rect;
}

} // namespace

void RSP::drawIndexedTri(uint32_t i0, uint32_t i1, uint32_t i2) { drawIndexedTri(i0, i1, i2, false); }

void RSP::drawIndexedTri(uint32_t i0, uint32_t i1, uint32_t i2, bool raw) {
    const uint32_t mode = geometryMode();
    if ((mode & cullBothMask) == cullBothMask) {
        return;
    }

    // Every index is checked before anything changes: a slot beyond the
    // cache, or one loaded into an earlier workload, fails the display list.
    Workload& w = workload();
    DrawData& d = w.drawData;
    const size_t vertexCount = d.vertexWorldIndices.size();
    uint32_t indices[3] = {i0, i1, i2};
    for (uint32_t& index : indices) {
        if (!raw) {
            if (index >= VertexCacheSize) {
                state->failDisplayList("triangle vertex exceeds the RSP vertex cache");
            }

            index = workloadVertexIndices[index];
        }

        if (index >= vertexCount) {
            state->failDisplayList("triangle refers to an unloaded workload vertex");
        }
    }

    state->rdp->checkFramebufferPair();
    const Projection::Type type = getCurrentProjectionType();
    if (!w.fbPairs[w.currentFramebufferPairIndex()].inProjection(transformsIndex, type)) {
        state->flush();
        addCurrentProjection(type);
    }

    DrawCall& call = state->drawing.drawCall;
    if ((call.textureEnabled != textureOn) || (call.textureTile != textureTile) ||
        (call.textureLevels != textureLevels)) {
        call.textureEnabled = textureOn;
        call.textureTile = textureTile;
        call.textureLevels = textureLevels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }

    if (state->checkDrawState()) {
        state->loadDrawState();
    }

    // Culling itself happens on the GPU; with front faces culled and back
    // faces kept the winding is reversed.
    if ((mode & cullBothMask) == cullFrontMask) {
        std::swap(indices[0], indices[2]);
    }

    if (!raw) {
        usedSlots.set(i0);
        usedSlots.set(i1);
        usedSlots.set(i2);
    }

    for (uint32_t index : indices) {
        state->rdp->updateCallTexcoords(d.vertexTexcoords[size_t(index) * 2], d.vertexTexcoords[size_t(index) * 2 + 1]);
        d.faceIndices.push_back(index);
        const uint16_t world = d.vertexWorldIndices[index];
        call.minWorldIndex = std::min(call.minWorldIndex, world);
        call.maxWorldIndex = std::max(call.maxWorldIndex, world);
    }

    // A back-facing triangle under a cull mode covers nothing.
    const float4& a = d.vertexScreenPositions[indices[0]];
    const float4& b = d.vertexScreenPositions[indices[1]];
    const float4& c = d.vertexScreenPositions[indices[2]];
    bool covers = true;
    if (mode & cullBothMask) {
        covers = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) >= 0.0f;
    }

    const FixedRect& scissor = state->rdp->scissorStack[state->rdp->scissorCount - 1];
    if (covers && !scissor.isNull()) {
        FramebufferPair& pair = w.fbPairs[w.currentFramebufferPairIndex()];
        pair.scissorArea.merge(scissor);
        const FixedRect drawn = triangleRect(&a, &b, &c).intersection(scissor);
        if (!drawn.isNull()) {
            pair.drawColorArea.merge(drawn);
            if (otherMode().low & OtherModeZUpdate) {
                pair.drawDepthArea.merge(drawn);
            }
        }
    }

    call.triangleCount++;
}

void RSP::vertexTestZ(uint8_t slot) {
    // Extended is marked before and after so that the single-vertex triangle
    // gets a draw call of its own carrying the test mode.
    testedVertex = workloadVertexIndices[slot];
    vertexTestZMode = 1;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    drawIndexedTri(slot, slot, slot, false);
    vertexTestZMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZMode = 2;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    drawIndexedTri(testedVertex, testedVertex, testedVertex, true);
    vertexTestZMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

uint32_t RSP::branchVertex(uint32_t slot) const {
    if (slot >= VertexCacheSize) {
        state->failDisplayList("branch vertex exceeds the RSP vertex cache");
    }

    const uint32_t index = workloadVertexIndices[slot];
    if (index >= workload().drawData.vertexWorldIndices.size()) {
        state->failDisplayList("branch refers to an unloaded workload vertex");
    }

    return index;
}

void RSP::branchZ(uint32_t address, uint32_t slot, uint32_t z, DisplayList** dl) {
    // Either forcing option decides before the vertex is looked at.
    bool taken = state->ext.configs.enhancementConfig->forceBranch || forcedBranch;
    if (!taken) {
        const uint32_t index = branchVertex(slot);
        taken = (float(z) * 0x1p-16f) > (1024.0f * workload().drawData.vertexScreenPositions[index].z);
    }

    if (taken) {
        *dl = state->displayListBefore(fromSegmentedMasked(address));
    }
}

void RSP::branchW(uint32_t address, uint32_t slot, uint32_t w, DisplayList** dl) {
    bool taken = state->ext.configs.enhancementConfig->forceBranch || forcedBranch;
    if (!taken) {
        const uint32_t index = branchVertex(slot);
        taken = float(w) > workload().drawData.vertexTransformedPositions[index].w;
    }

    if (taken) {
        *dl = state->displayListBefore(fromSegmentedMasked(address));
    }
}

void RSP::forceBranch(bool force) { forcedBranch = force; }

} // namespace XELU
