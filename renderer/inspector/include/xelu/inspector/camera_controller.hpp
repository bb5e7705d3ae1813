#pragma once

// The debugger's free camera flown with the mouse: a drag with the middle
// button pans the view, with left Ctrl held dollies it, with left Alt held
// turns it. The state window calls moveCursor once per overlay frame while
// the camera is on, inside that frame (it reads Dear ImGui's mouse and key
// state). Only the Gfx thread touches the controller and the camera.

#include "xelu/common/math_types.hpp"
#include "xelu/debugger/debugger_camera.hpp"

namespace XELU {

class CameraController {
public:
    // The cursor in window pixels at the previous call.
    interop::int2 lastCursor;

    // cursor and windowSize in window pixels. Moves the camera only while it
    // is on, the middle button is held and the pointer is over no overlay
    // window; remembers the cursor in every case.
    void moveCursor(DebuggerCamera& camera, interop::int2 cursor, interop::int2 windowSize);
    // Shifts the world by delta in view space: the camera moves by -delta
    // along its own axes.
    static void movePerspective(DebuggerCamera& camera, interop::float3 delta);
    // Yaw about the world's vertical axis, pitch about the camera's own
    // right axis, in radians; the position stays.
    static void rotatePerspective(DebuggerCamera& camera, float yaw, float pitch);
    // Places the camera at eye, looking at target with the world's vertical
    // axis up.
    static void lookAtPerspective(DebuggerCamera& camera, interop::float3 eye, interop::float3 target);
};

} // namespace XELU
