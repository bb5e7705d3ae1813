/*
 * Moves the look-at vectors of matched workloads between their previous and current values, using
 * the deltas stored in the frame map, and uploads the result over each workload's look-at buffer.
 * process() fills processedLookAts and upload() reads it, so process() has to run first for the
 * same frame.
 */
#include "xelu/frame/look_at_processor.hpp"

#include "processor_common.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

// Weight 1 keeps the current vector, weight 0 gives the previous one.
float3 blend(float3 c, const float4& delta, float weight) {
    // With weight 0.25 and a delta of 4, a current value of 10 becomes 10 - 4 * 0.75 = 7.
    const float back = 1.0f - weight;
    return {c.x - delta.x * back, c.y - delta.y * back, c.z - delta.z * back};
}

} // namespace

void LookAtProcessor::process(const ProcessParams& params) {
    if (params.prevFrame == nullptr) {
        return;
    }
    for (uint32_t w : params.curFrame->workloadIndices) {
        const GameFrameMap::WorkloadMap* map = processor::mappedWorkload(*params.curFrame, params.prevFrame, w);
        if (map == nullptr) {
            continue;
        }
        DrawData& d = params.workloadQueue->workloads[w].drawData;
        // The full copy leaves unmapped entries, and those past the end of map->lookAts, at their
        // recorded value.
        d.processedLookAts = d.rspLookAts;
        for (size_t k = 0; (k < d.rspLookAts.size()) && (k < map->lookAts.size()); k++) {
            const GameFrameMap::LookAtMap& lookAt = map->lookAts[k];
            if (lookAt.mapped) {
                d.processedLookAts[k].x = blend(d.rspLookAts[k].x, lookAt.deltaX, params.curFrameWeight);
                d.processedLookAts[k].y = blend(d.rspLookAts[k].y, lookAt.deltaY, params.curFrameWeight);
            }
        }
    }
}

void LookAtProcessor::upload(const ProcessParams& params) {
    processor::collectMatchedUploads(params, uploads, &DrawData::processedLookAts, &DrawData::rspLookAts,
                                     DrawBuffers::RspLookAts);
    submitUploads(params, false);
}

} // namespace XELU
