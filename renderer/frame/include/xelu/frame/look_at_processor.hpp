#pragma once

// Frame preparation: the look-at vectors of matched look-ats blended from the
// previous game frame's, for reflection texture coordinates in interpolated
// frames. Workloads matching left alone keep the vectors their full sync
// uploaded. Render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "xelu/gpu/buffer_uploader.hpp"

namespace XELU {

class RenderWorker;
class WorkloadQueue;
struct GameFrame;

class LookAtProcessor {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        GameFrame* curFrame = nullptr;
        const GameFrame* prevFrame = nullptr; // Null: nothing is blended or uploaded.
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f; // Not used: look-ats have no previous instant.
    };

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    LookAtProcessor() = default;
    ~LookAtProcessor();
    LookAtProcessor(const LookAtProcessor&) = delete;
    LookAtProcessor& operator=(const LookAtProcessor&) = delete;

    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    // Submits the blended look-ats of matched workloads, only when there is
    // at least one.
    void upload(const ProcessParams& params);
};

} // namespace XELU
