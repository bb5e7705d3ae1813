#pragma once

// Shared by the frame-preparation processors.

#include <cstdint>

#include "xelu/frame/game_frame.hpp"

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

} // namespace XELU::processor
