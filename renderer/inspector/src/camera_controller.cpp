/*
 * Turns middle-button mouse drags into edits of the debugger camera. moveCursor picks the
 * operation: left Ctrl dollies, left Alt turns, neither pans. Each operation writes either the
 * view matrix or its inverse and derives the other by inversion, so the two stay a matching pair
 * between calls. The position sits in the fourth row of the inverse.
 */
#include "xelu/inspector/camera_controller.hpp"

#include <cmath>
#include <cstring>

#include <SDL_scancode.h>
#include <imgui.h>

namespace XELU {

namespace {

using interop::float3;
using interop::float4x4;

// The camera keeps its matrices as plain arrays, row by row, the layout of
// float4x4.
float4x4 toMatrix(const float (&m)[4][4]) {
    float4x4 r;
    static_assert(sizeof(r) == sizeof(m));
    std::memcpy(&r, m, sizeof(r));
    return r;
}

void store(float (&m)[4][4], const float4x4& r) { std::memcpy(m, &r, sizeof(r)); }

float3 normalize(float3 v) { return v / interop::length(v); }

// Dear ImGui's mouse button 2 is the middle one.
constexpr int MiddleButton = 2;
// Distance units per fraction of the window for the pan and the dolly: the
// projection's depth range over this.
constexpr float MoveSpeedDivisor = 5.0f;
// Radians per fraction of the window for a turn.
constexpr float TurnSpeed = 5.0f;

} // namespace

void CameraController::moveCursor(DebuggerCamera& camera, interop::int2 cursor, interop::int2 windowSize) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool middleHeld = ImGui::IsMouseDown(MiddleButton);
    if (camera.enabled && !io.WantCaptureMouse && middleHeld) {
        // The SDL back end keeps every key's state under its scancode.
        const bool altHeld = ImGui::IsKeyDown(SDL_SCANCODE_LALT);
        const bool ctrlHeld = ImGui::IsKeyDown(SDL_SCANCODE_LCTRL);
        const float dx = float(cursor.x - lastCursor.x) / float(windowSize.x);
        const float dy = float(cursor.y - lastCursor.y) / float(windowSize.y);
        // A drag is measured as a fraction of the window, so windowSize must not be zero on either
        // axis. With a depth range of 1000 the speed is 200, and dragging a tenth of the width
        // pans by 20 units.
        const float speed = (camera.farPlane - camera.nearPlane) / MoveSpeedDivisor;
        if (ctrlHeld) {
            movePerspective(camera, {0.0f, 0.0f, (dx + dy) * speed});
        } else if (altHeld) {
            rotatePerspective(camera, dx * TurnSpeed, dy * TurnSpeed);
        } else {
            // Cursor y grows downwards while the camera's y points up, hence the sign.
            movePerspective(camera, {dx * speed, -dy * speed, 0.0f});
        }
    }

    // Updated even when no drag is active, so the next drag starts from the current position
    // instead of jumping.
    lastCursor = cursor;
}

void CameraController::movePerspective(DebuggerCamera& camera, interop::float3 delta) {
    float4x4 translation = float4x4::identity();
    translation[3] = {delta.x, delta.y, delta.z, 1.0f};
    // The offset comes after the view matrix, so it acts along the camera's own axes, not the
    // world's.
    const float4x4 view = interop::mul(toMatrix(camera.viewMatrix), translation);
    store(camera.viewMatrix, view);
    store(camera.invViewMatrix, interop::inverse(view));
}

void CameraController::rotatePerspective(DebuggerCamera& camera, float yaw, float pitch) {
    const float cy = std::cos(yaw);
    const float sy = std::sin(yaw);
    const float cp = std::cos(pitch);
    const float sp = std::sin(pitch);
    const float3 ry[3] = {{cy, 0.0f, sy}, {0.0f, 1.0f, 0.0f}, {-sy, 0.0f, cy}};
    const float3 rx[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, cp, -sp}, {0.0f, sp, cp}};
    float3 r[3];
    for (int i = 0; i < 3; i++) {
        r[i] = {camera.invViewMatrix[i][0], camera.invViewMatrix[i][1], camera.invViewMatrix[i][2]};
    }

    // Rx x R x Ry, row by row.
    const auto multiply = [](const float3(&a)[3], const float3(&b)[3], float3(&out)[3]) {
        for (int i = 0; i < 3; i++) {
            out[i] = b[0] * a[i].x + b[1] * a[i].y + b[2] * a[i].z;
        }
    };
    float3 rxr[3];
    float3 rotated[3];
    // Rx on the left pitches about the camera's own right axis and Ry on the right yaws about the
    // world's vertical, so repeated turns add no roll.
    multiply(rx, r, rxr);
    multiply(rxr, ry, rotated);
    // Row 3, the position, is left alone: the camera turns in place.
    for (int i = 0; i < 3; i++) {
        camera.invViewMatrix[i][0] = rotated[i].x;
        camera.invViewMatrix[i][1] = rotated[i].y;
        camera.invViewMatrix[i][2] = rotated[i].z;
    }
    store(camera.viewMatrix, interop::inverse(toMatrix(camera.invViewMatrix)));
}

// The eye and the target must differ and must not lie on one vertical line, or a normalize divides
// by zero.
void CameraController::lookAtPerspective(DebuggerCamera& camera, interop::float3 eye, interop::float3 target) {
    const float3 backward = normalize(eye - target);
    const float3 right = normalize(interop::cross({0.0f, 1.0f, 0.0f}, backward));
    const float3 up = normalize(interop::cross(backward, right));
    const float4x4 inverseView = {{{right.x, right.y, right.z, 0.0f},
                                   {up.x, up.y, up.z, 0.0f},
                                   {backward.x, backward.y, backward.z, 0.0f},
                                   {eye.x, eye.y, eye.z, 1.0f}}};
    store(camera.invViewMatrix, inverseView);
    store(camera.viewMatrix, interop::inverse(inverseView));
}

} // namespace XELU
