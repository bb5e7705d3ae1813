#pragma once

// Shared by the frame-preparation processors.

#include <cstdint>

#include "xelu/frame/frame_processor.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU::processor {

// The workload took part in a match of the current frame against prevFrame.
inline const GameFrameMap::WorkloadMap* mappedWorkload(const GameFrame& curFrame, const GameFrame* prevFrame,
                                                       uint32_t w) {
    if ((prevFrame == nullptr) || (w >= curFrame.frameMap.workloadMaps.size())) {
        return nullptr;
    }
    const GameFrameMap::WorkloadMap& map = curFrame.frameMap.workloadMaps[w];
    return map.mapped ? &map : nullptr;
}

template <typename T>
BufferUploader::Upload storageUpload(const std::vector<T>& source, uint64_t count, BufferPair& destination) {
    BufferUploader::Upload upload;
    upload.data = source.data();
    upload.range = {0, count};
    upload.stride = sizeof(T);
    upload.bufferFlags = vondo::RenderBufferFlag::STORAGE;
    upload.bufferPair = &destination;
    return upload;
}

// One upload of the `processed` array (as many elements as `recorded` has)
// over the workload's buffer `buffer`, for every workload of the frame that
// took part in a match; none without a previous frame.
template <typename T, typename S>
void collectMatchedUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads,
                           std::vector<T> DrawData::*processed, std::vector<S> DrawData::*recorded, uint32_t buffer) {
    uploads.clear();
    if (params.prevFrame == nullptr) {
        return;
    }
    for (uint32_t w : params.curFrame->workloadIndices) {
        if (mappedWorkload(*params.curFrame, params.prevFrame, w) == nullptr) {
            continue;
        }
        Workload& workload = params.workloadQueue->workloads[w];
        DrawData& d = workload.drawData;
        uploads.push_back(storageUpload(d.*processed, (d.*recorded).size(), workload.drawBuffers.pairs[buffer]));
    }
}

} // namespace XELU::processor
