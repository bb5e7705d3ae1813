#pragma once

// Frame preparation: the view, projection and combined matrices of every
// view-projection transform for the displayed instant and the one before it,
// blended between the previous and the current game frame where matching
// paired them, and widened to the output's aspect ratio (column 0 of the
// projection scaled by 1 / aspectScale) where the transform group asks for it
// or, in automatic mode, where the projection covers its pair's whole width
// with a wider-than-tall area and no viewport origin. Runs on the render
// thread only; the arrays it rewrites belong to workloads the producer no
// longer writes.

#include "xelu/frame/frame_processor.hpp"

namespace XELU {

struct GameScene;

class ProjectionProcessor : public FrameProcessor {
public:
    struct ProcessParams : FrameProcessParams {
        float aspectScale = 1.0f; // Target aspect ratio over the game's.
    };

    void process(const ProcessParams& params);
    // Submits curViewProjTransforms of every workload over its
    // viewProjTransforms buffer, also when there is nothing to upload.
    void upload(const ProcessParams& params);

    void processScene(const ProcessParams& params, const GameScene& scene, uint64_t sceneIndex);
};

} // namespace XELU
