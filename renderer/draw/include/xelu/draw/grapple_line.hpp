#pragma once

// The grapple cable as an overlay line over the 3D view: which projection of
// a framebuffer pair is the world the line belongs to, and where the line
// lands in output pixels, clipped to the depth range.

#include <cstdint>

#include "xelu/common/math_types.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/interop/rsp_viewport.hpp"

namespace XELU {

struct DrawData;
struct FramebufferPair;
struct ModernGrappleLine;
struct ModernRenderState;

// The colour of the line.
inline constexpr interop::float4 GrappleLineColor = {0.72f, 0.86f, 0.78f, 0.92f};

// The index of the pair's projection that draws the most world geometry and
// has a lighting anchor, or -1: none, or the line is hidden.
int32_t grappleWorldProjection(const FramebufferPair& pair, const DrawData& drawData, const ModernRenderState& state,
                               const ModernGrappleLine& line);

// Where one projection shows the line: the projection's viewport, the native
// resolution, its screen placement, the output viewport's size.
struct GrappleView {
    interop::float4x4 world;
    interop::float4x4 view;
    interop::float4x4 projection;
    interop::RSPViewport viewport;
    interop::float2 resolution;
    interop::float2 screenScale;
    interop::float2 screenOffset;
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
};

// Fills the line's constants (without its width and sample count) and
// returns true when some of the line lies between the near and far planes
// in front of the camera; false leaves `constants` as it was.
bool projectGrappleLine(const ModernGrappleLine& line, const GrappleView& view, interop::ModernGrappleCB& constants);

} // namespace XELU
