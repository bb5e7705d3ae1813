#pragma once

// Frame preparation: the texture coordinates of matched RDP tiles blended
// from the previous game frame's, so that scrolling textures move smoothly in
// interpolated frames. Workloads matching left alone keep the tiles their
// full sync uploaded. Render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "xelu/gpu/buffer_uploader.hpp"

namespace XELU {

class RenderWorker;
class WorkloadQueue;
struct GameFrame;

class TileProcessor {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        GameFrame* curFrame = nullptr;
        const GameFrame* prevFrame = nullptr; // Null: nothing is blended or uploaded.
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f; // Not used: tiles have no previous instant.
    };

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

    TileProcessor() = default;
    ~TileProcessor();
    TileProcessor(const TileProcessor&) = delete;
    TileProcessor& operator=(const TileProcessor&) = delete;

    void setup(RenderWorker* worker);
    void process(const ProcessParams& params);
    // Submits the blended tiles of matched workloads, only when there is at
    // least one.
    void upload(const ProcessParams& params);
};

} // namespace XELU
