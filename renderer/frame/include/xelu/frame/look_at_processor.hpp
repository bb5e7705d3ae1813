#pragma once

// Frame preparation: the look-at vectors of matched look-ats blended from the
// previous game frame's, for reflection texture coordinates in interpolated
// frames. Workloads matching left alone keep the vectors their full sync
// uploaded. Render thread only.

#include "xelu/frame/frame_processor.hpp"

namespace XELU {

class LookAtProcessor : public FrameProcessor {
public:
    // prevFrameWeight is not read: look-ats have no previous instant.
    using ProcessParams = FrameProcessParams;

    void process(const ProcessParams& params);
    // Submits the blended look-ats of matched workloads, only when there is
    // at least one.
    void upload(const ProcessParams& params);
};

} // namespace XELU
