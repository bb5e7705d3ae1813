#pragma once

// The debugger's view settings that each workload carries to the render
// thread.

#include <cstdint>

namespace XELU {

struct DebuggerRenderer {
    int32_t lastFramebufferPair = -1; // The last pair to render; negative: all.
    int32_t lastDrawCall = -1;        // The last draw call to render, across pairs; negative: all.
    float interpolationWeight = 1.0f; // Of the frames drawn while paused.
    // The image the debugger shows on screen: the shown pair's depth image
    // rather than its colour image, and the image's RDRAM address.
    bool viewDepthBuffer = false;
    uint32_t framebufferAddress = 0;
};

} // namespace XELU
