#pragma once

// Frame preparation: the world matrices of the displayed instant, blended by
// each matched transform's rigid body, and with world-space data also those
// of the previous instant and the inverse transposes of the displayed ones.
// Render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "xelu/gpu/buffer_uploader.hpp"

namespace XELU {

class RenderWorker;
class WorkloadQueue;
struct GameFrame;

class TransformProcessor {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        GameFrame* curFrame = nullptr;
        const GameFrame* prevFrame = nullptr; // Null: nothing to interpolate from.
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f;
        bool processWorld = false; // Also the previous instant and the inverse transposes.
    };

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    TransformProcessor() = default;
    ~TransformProcessor();
    TransformProcessor(const TransformProcessor&) = delete;
    TransformProcessor& operator=(const TransformProcessor&) = delete;

    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    // Submits the world matrices of every workload (and the two world-space
    // arrays with processWorld), also when there is nothing to upload.
    void upload(const ProcessParams& params);
};

} // namespace XELU
