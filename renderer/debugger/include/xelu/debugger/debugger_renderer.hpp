#pragma once

// The debugger's render settings that each workload carries to the render
// thread.

#include <cstdint>

namespace XELU {

struct DebuggerRenderer {
    int32_t lastFramebufferPair = -1; // The last pair to render; negative: all.
    int32_t lastDrawCall = -1;        // The last draw call to render; negative: all.
    float interpolationWeight = 1.0f; // Of the frames drawn while paused.
};

} // namespace XELU
