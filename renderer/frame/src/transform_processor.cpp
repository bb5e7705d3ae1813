/*
 * Builds the world matrices to draw with for each workload of the current frame and queues them
 * for upload. process blends every matched transform through the rigid body that matching left in
 * the frame map, and takes the current matrix for the rest. upload then picks between the blended
 * and the plain lists with the same lookup as process, so process must have run for the same
 * parameters. Previous and inverse-transpose matrices are handled only if processWorld is set.
 */
#include "xelu/frame/transform_processor.hpp"

#include "processor_common.hpp"
#include "xelu/common/math.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

// No test for a zero determinant: a singular matrix gives non-finite values.
float4x4 inverseTranspose(const float4x4& m) { return interop::transpose(interop::inverse(m)); }

} // namespace

void TransformProcessor::process(const ProcessParams& params) {
    WorkloadQueue& queue = *params.workloadQueue;
    for (uint32_t w : params.curFrame->workloadIndices) {
        DrawData& d = queue.workloads[w].drawData;
        // The lists below are refilled with push_back, so leftovers would shift every index. Entry
        // i must keep belonging to worldTransforms[i]. Without processWorld the other two lists
        // stay empty.
        d.interpolatedWorldTransforms.clear();
        d.invTWorldTransforms.clear();
        d.prevWorldTransforms.clear();
        const GameFrameMap::WorkloadMap* map = processor::mappedWorkload(*params.curFrame, params.prevFrame, w);
        d.worldInterpolated = (map != nullptr);
        if (map == nullptr) {
            d.interpolatedWorldTransforms = d.worldTransforms;
            if (params.processWorld) {
                d.prevWorldTransforms = d.worldTransforms;
                for (const float4x4& m : d.worldTransforms) {
                    d.invTWorldTransforms.push_back(inverseTranspose(m));
                }
            }
            continue;
        }

        const DrawData& prev = queue.workloads[map->prevWorkloadId].drawData;
        for (size_t i = 0; i < d.worldTransforms.size(); i++) {
            const float4x4& cur = d.worldTransforms[i];
            // The transform list of the map may be shorter than the workload's; an index past its
            // end is treated like an unmatched transform.
            if ((i < map->transforms.size()) && map->transforms[i].mapped) {
                const GameFrameMap::TransformMap& transform = map->transforms[i];
                const float4x4& previous = prev.worldTransforms[transform.prevIndex];
                const float4x4 shown = transform.rigidBody.lerp(params.curFrameWeight, previous, cur, true);
                d.interpolatedWorldTransforms.push_back(shown);
                if (params.processWorld) {
                    // Taken from the blended matrix and not from the current one, so that it fits
                    // the pose that is drawn.
                    d.invTWorldTransforms.push_back(inverseTranspose(shown));
                    // Same matrix pair and same body as above, with only the weight changed, so
                    // both poses lie on one motion.
                    d.prevWorldTransforms.push_back(
                        transform.rigidBody.lerp(params.prevFrameWeight, previous, cur, true));
                }
            } else {
                // With no partner the current matrix also serves as the previous one, which leaves
                // this transform without motion between the two.
                d.interpolatedWorldTransforms.push_back(cur);
                if (params.processWorld) {
                    d.invTWorldTransforms.push_back(inverseTranspose(cur));
                    d.prevWorldTransforms.push_back(cur);
                }
            }
        }
    }
}

void TransformProcessor::upload(const ProcessParams& params) {
    uploads.clear();
    for (uint32_t w : params.curFrame->workloadIndices) {
        Workload& workload = params.workloadQueue->workloads[w];
        DrawData& d = workload.drawData;
        const bool mapped = processor::mappedWorkload(*params.curFrame, params.prevFrame, w) != nullptr;
        // One count serves all three buffers, which holds because process adds one entry per world
        // transform to each list it fills.
        const uint64_t count = d.worldTransforms.size();
        BufferPair* pairs = workload.drawBuffers.pairs;
        uploads.push_back(processor::storageUpload(mapped ? d.interpolatedWorldTransforms : d.worldTransforms, count,
                                                   pairs[DrawBuffers::WorldTransforms]));
        if (params.processWorld) {
            uploads.push_back(processor::storageUpload(mapped ? d.prevWorldTransforms : d.worldTransforms, count,
                                                       pairs[DrawBuffers::PrevWorldTransforms]));
            // No choice is needed here, since process fills this list for unmapped workloads as
            // well.
            uploads.push_back(
                processor::storageUpload(d.invTWorldTransforms, count, pairs[DrawBuffers::InvTWorldTransforms]));
        }
    }
    submitUploads(params, true);
}

} // namespace XELU
