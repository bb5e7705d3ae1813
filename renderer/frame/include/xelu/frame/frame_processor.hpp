#pragma once

// What the frame-preparation processors share: the frame they prepare (the
// displayed instant between the previous and the current game frame), their
// uploader on the render thread's device, and the uploads of their last run.
// Render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "xelu/gpu/buffer_uploader.hpp"

namespace XELU {

class RenderWorker;
class WorkloadQueue;
struct GameFrame;

struct FrameProcessParams {
    RenderWorker* worker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    GameFrame* curFrame = nullptr;
    const GameFrame* prevFrame = nullptr; // Null: nothing to interpolate from.
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
};

class FrameProcessor {
public:
    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    FrameProcessor();
    ~FrameProcessor();
    FrameProcessor(const FrameProcessor&) = delete;
    FrameProcessor& operator=(const FrameProcessor&) = delete;

    // A new uploader on the worker's device, replacing any earlier one.
    void setup(RenderWorker* worker);

protected:
    // Hands the collected uploads to the uploader; with an empty list only
    // when `evenIfEmpty`.
    void submitUploads(const FrameProcessParams& params, bool evenIfEmpty);
};

} // namespace XELU
