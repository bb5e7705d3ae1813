#pragma once

// Frame preparation: the texture coordinates of matched RDP tiles blended
// from the previous game frame's, so that scrolling textures move smoothly in
// interpolated frames. Workloads matching left alone keep the tiles their
// full sync uploaded. Render thread only.

#include "xelu/frame/frame_processor.hpp"

namespace XELU {

class TileProcessor : public FrameProcessor {
public:
    // prevFrameWeight is not read: tiles have no previous instant.
    using ProcessParams = FrameProcessParams;

    void process(const ProcessParams& params);
    // Submits the blended tiles of matched workloads, only when there is at
    // least one.
    void upload(const ProcessParams& params);
};

} // namespace XELU
