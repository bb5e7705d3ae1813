#pragma once

// The developer's free camera. Matrices are row by row, used with row vectors
// (p x M); the first three rows of invViewMatrix are the camera's right, up
// and backward axes in world space, the fourth its position.

#include <cstdint>

namespace XELU {

struct DebuggerCamera {
    bool enabled = false; // The free camera replaces the game's camera.
    float viewMatrix[4][4] = {
        {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    float invViewMatrix[4][4] = {}; // Kept equal to the inverse of viewMatrix.
    float projMatrix[4][4] = {};
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fovRadians = 0.75f; // Vertical.
    // The scene of the frame the camera applies to.
    uint32_t sceneIndex = 0;
};

} // namespace XELU
