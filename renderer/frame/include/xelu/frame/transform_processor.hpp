#pragma once

// Frame preparation: the world matrices of the displayed instant, blended by
// each matched transform's rigid body, and with world-space data also those
// of the previous instant and the inverse transposes of the displayed ones.
// Render thread only.

#include "xelu/frame/frame_processor.hpp"

namespace XELU {

class TransformProcessor : public FrameProcessor {
public:
    struct ProcessParams : FrameProcessParams {
        bool processWorld = false; // Also the previous instant and the inverse transposes.
    };

    void process(const ProcessParams& params);
    // Submits the world matrices of every workload (and the two world-space
    // arrays with processWorld), also when there is nothing to upload.
    void upload(const ProcessParams& params);
};

} // namespace XELU
