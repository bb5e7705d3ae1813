#pragma once

// One draw call as it was flushed into a projection, with what the full sync
// adds to it.

#include <cstdint>

#include "xelu/records/draw_call.hpp"
#include "xelu/shaders/shader_description.hpp"

namespace XELU {

struct GameCall {
    DrawCall drawCall;
    ShaderDescription shaderDesc;
    uint64_t callHash = 0;
    // The call's first vertex in triPositions, triTexcoords and triColors
    // (Rectangle and Triangle projections).
    uint32_t triangleVertexStart = 0;
    // The call's first entry in faceIndices (Perspective and Orthographic projections).
    uint32_t faceIndicesStart = 0;
    uint32_t highlightColor = 0; // 0: drawn normally.
    bool interpolationEnabled = false;
};

} // namespace XELU
