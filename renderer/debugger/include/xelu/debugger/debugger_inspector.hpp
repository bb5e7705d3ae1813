#pragma once

// The developer inspector's state that the display-list side reads: whether
// it holds the picture, and the camera and selection every workload and
// present carries.

#include <cstdint>

#include "xelu/debugger/debugger_camera.hpp"
#include "xelu/debugger/debugger_renderer.hpp"

namespace XELU {

struct DebuggerInspector {
    // 1: the debugger holds the picture; every screen update repeats the
    // last workload and present.
    int32_t paused = 0;
    DebuggerCamera camera;
    DebuggerRenderer renderer;
    // The framebuffer the debugger shows, and the selected framebuffer pair
    // (negative: none).
    uint32_t framebufferAddress = 0;
    int32_t selectionIndex = -1;

    // Whether debugger scripts wait to run.
    bool hasPendingScripts() const;
    // A right click at a point of the VI framebuffer (pixels): picks the
    // draw calls there.
    void rightClick(float x, float y);
};

} // namespace XELU
