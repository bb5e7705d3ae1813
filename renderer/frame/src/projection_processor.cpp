/*
 * Builds the view, projection and combined matrices of each workload at the current and previous
 * frame weights, applying aspect correction, the debugger camera and interpolation against the
 * matched workload. process() first copies the recorded matrices into the cur and prev arrays,
 * then processScene() overwrites the entries that scene projections refer to. The recorded arrays
 * stay unchanged, since a later frame blends from them. upload() sends curViewProjTransforms and
 * so has to run after process().
 */
#include "xelu/frame/projection_processor.hpp"

#include <algorithm>
#include <cmath>

#include "processor_common.hpp"
#include "xelu/common/console.hpp"
#include "xelu/common/math.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

float4x4 toMatrix(const float (&m)[4][4]) {
    float4x4 r;
    for (int i = 0; i < 4; i++) {
        r[i] = {m[i][0], m[i][1], m[i][2], m[i][3]};
    }
    return r;
}

void scaleColumn0(float4x4& m, float f) {
    for (int i = 0; i < 4; i++) {
        m[i].x *= f;
    }
}

// The automatic widening: 1 / aspectScale when the projection's visible area
// spans the pair's whole horizontal extent, no viewport origin was asked for
// and the area is wider than tall; else 1.
float automaticFactor(const DrawData& d, const FramebufferPair& pair, const Projection& projection, uint32_t t,
                      float aspectScale) {
    FixedRect r = projection.scissorUnion;
    if (projection.usesViewport()) {
        const interop::RSPViewport& viewport = d.rspViewports[t];
        const int16_t* c = &d.viewportClipRatios[size_t(t) * 4];
        const float3 s = viewport.scale;
        const float3 o = viewport.translate;
        // A clip ratio times the scale is the distance from the viewport's center, and the factor
        // 4 converts pixels to the quarter-pixel units of FixedRect. With translate 160, scale 160
        // and ratios 1 and -1, the edges are 0 and 320 pixels, stored as 0 and 1280.
        const int32_t x0 = int32_t(lroundf(4.0f * (o.x - float(c[0]) * s.x)));
        const int32_t y0 = int32_t(lroundf(4.0f * (o.y - float(c[1]) * s.y)));
        const int32_t x1 = int32_t(lroundf(4.0f * (o.x - float(c[2]) * s.x)));
        const int32_t y1 = int32_t(lroundf(4.0f * (o.y - float(c[3]) * s.y)));
        // The sign of a ratio or scale can swap the two edges, so they are put in order before the
        // intersection.
        const FixedRect clip(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
        r = r.intersection(clip);
    }
    if (r.isEmpty() || (r.ulx > pair.scissorArea.ulx) || (d.viewportOrigins[t] != NoOrigin) ||
        (r.lrx < pair.scissorArea.lrx)) {
        return 1.0f;
    }
    // With aspectScale 1.25, an area of 320x240 gives 0.8, while a square one keeps 1.
    return (r.width(true, true) > r.height(true, true)) ? (1.0f / aspectScale) : 1.0f;
}

} // namespace

void ProjectionProcessor::process(const ProcessParams& params) {
    // Gives every entry a valid matrix first, because processScene() leaves out transforms that no
    // scene uses and projections with a null scissor union, yet upload() sends the whole array.
    for (uint32_t w : params.curFrame->workloadIndices) {
        DrawData& d = params.workloadQueue->workloads[w].drawData;
        d.curViewTransforms = d.viewTransforms;
        d.prevViewTransforms = d.viewTransforms;
        d.curProjTransforms = d.projTransforms;
        d.prevProjTransforms = d.projTransforms;
        d.curViewProjTransforms = d.viewProjTransforms;
        d.prevViewProjTransforms = d.viewProjTransforms;
    }
    // Both loops number their scenes from 0, so an index alone does not identify a scene.
    // processScene() also checks for the perspective type before it applies the debugger camera.
    for (size_t i = 0; i < params.curFrame->perspectiveScenes.size(); i++) {
        processScene(params, params.curFrame->perspectiveScenes[i], i);
    }
    for (size_t i = 0; i < params.curFrame->orthographicScenes.size(); i++) {
        processScene(params, params.curFrame->orthographicScenes[i], i);
    }
}

void ProjectionProcessor::processScene(const ProcessParams& params, const GameScene& scene, uint64_t sceneIndex) {
    WorkloadQueue& queue = *params.workloadQueue;
    for (const GameIndices::Projection& entry : scene.projections) {
        Workload& workload = queue.workloads[entry.workloadIndex];
        DrawData& d = workload.drawData;
        const FramebufferPair& pair = workload.fbPairs[entry.fbPairIndex];
        const Projection& projection = pair.projections[entry.projectionIndex];
        const uint32_t t = projection.transformIndex;
        if (projection.scissorUnion.isNull()) {
            continue;
        }

        const DebuggerCamera& camera = workload.debuggerCamera;
        const GameFrameMap::ViewProjectionMap* previous = nullptr;
        const GameFrameMap::WorkloadMap* map =
            processor::mappedWorkload(*params.curFrame, params.prevFrame, entry.workloadIndex);
        // An enabled debugger camera turns interpolation off for the whole workload; its view
        // would otherwise be blended with the recorded previous one.
        if ((map != nullptr) && !camera.enabled && (t < map->viewProjections.size()) &&
            map->viewProjections[t].mapped) {
            previous = &map->viewProjections[t];
        }

        float f = 1.0f;
        // Mode 2 applies the full factor, mode 0 decides by the visible area, and other values
        // leave the projection unscaled.
        const uint8_t mode = d.transformGroups[d.viewProjTransformGroupIndices[t]].aspectMode;
        if (mode == 2) {
            f = 1.0f / params.aspectScale;
        } else if (mode == 0) {
            f = automaticFactor(d, pair, projection, t, params.aspectScale);
        }

        // Starting again from the recorded matrices keeps a transform shared by several
        // projections from being scaled or blended twice.
        d.curViewTransforms[t] = d.viewTransforms[t];
        d.curProjTransforms[t] = d.projTransforms[t];
        d.curViewProjTransforms[t] = d.viewProjTransforms[t];
        if (camera.enabled && (projection.type == Projection::Type::Perspective) && (camera.sceneIndex == sceneIndex)) {
            d.curViewTransforms[t] = toMatrix(camera.viewMatrix);
            d.curProjTransforms[t] = toMatrix(camera.projMatrix);
        }
        scaleColumn0(d.curProjTransforms[t], f);

        // Without a match the previous matrices equal the current ones, aspect factor included, so
        // no motion appears between them.
        if (previous == nullptr) {
            d.prevViewTransforms[t] = d.curViewTransforms[t];
            d.prevProjTransforms[t] = d.curProjTransforms[t];
        } else {
            const DrawData& prev = queue.workloads[map->prevWorkloadId].drawData;
            const float4x4& prevView = prev.viewTransforms[previous->prevIndex];
            // This has to be a copy: the next line overwrites the element, and the blend for
            // prevFrameWeight still needs the original view. curProj below is copied for the same
            // reason.
            const float4x4 curView = d.curViewTransforms[t];
            d.curViewTransforms[t] = previous->rigidBody.lerp(params.curFrameWeight, prevView, curView, true);
            d.prevViewTransforms[t] = previous->rigidBody.lerp(params.prevFrameWeight, prevView, curView, true);
            if (previous->rigidBody.linearInterpolation || previous->rigidBody.angularInterpolation) {
                float4x4 prevProj = prev.projTransforms[previous->prevIndex];
                // The previous projection is recorded unscaled, so it needs the same factor as the
                // current one; otherwise the aspect would change with the weight.
                scaleColumn0(prevProj, f);
                const float4x4 curProj = d.curProjTransforms[t];
                d.curProjTransforms[t] = lerpMatrix(prevProj, curProj, params.curFrameWeight);
                d.prevProjTransforms[t] = lerpMatrix(prevProj, curProj, params.prevFrameWeight);
            } else {
                d.prevProjTransforms[t] = d.curProjTransforms[t];
            }
        }

        // The products are rebuilt from the blended parts, so they stay consistent with the
        // separate view and projection arrays.
        d.curViewProjTransforms[t] = interop::mul(d.curViewTransforms[t], d.curProjTransforms[t]);
        d.prevViewProjTransforms[t] = interop::mul(d.prevViewTransforms[t], d.prevProjTransforms[t]);
    }
}

void ProjectionProcessor::upload(const ProcessParams& params) {
    uploads.clear();
    // Matched or not, every workload is uploaded, because the aspect factor and the debugger
    // camera change matrices even without a previous frame.
    for (uint32_t w : params.curFrame->workloadIndices) {
        Workload& workload = params.workloadQueue->workloads[w];
        DrawData& d = workload.drawData;
        uploads.push_back(processor::storageUpload(d.curViewProjTransforms, d.viewProjTransforms.size(),
                                                   workload.drawBuffers.pairs[DrawBuffers::ViewProjTransforms]));
    }
    submitUploads(params, true);
}

} // namespace XELU
