#pragma once

// The raster state of the draws of a captured workload, for the geometry
// profiler: the framebuffer renderer reports every draw it adds and every
// draw it issues, and while a capture of the thread is live each report
// becomes attachment instants of the capture's group. The context is per
// thread: a capture sets it for the draws that the same thread then adds
// and submits.

#include <cstdint>

#include "vondo/render_types.hpp"
#include "xelu/common/math_types.hpp"

namespace XELU {

struct GeometryRasterContext {
    bool capture = false;
    uint64_t group = 0;
    uint64_t workload = 0;
    uint64_t output = 0;
};

// The calling thread's context.
GeometryRasterContext& geometryRasterContext();

// The fourteen raster instants of one draw: resolution, viewport, scissor,
// screen scale and offset, the shader description's flags, the primitive
// depth and the multisampling with its 32 bytes of sample positions.
void profileGeometryRasterState(uint32_t drawId, interop::float2 resolution, const vondo::RenderViewport& viewport,
                                const vondo::RenderRect& scissor, interop::float2 scale, interop::float2 offset,
                                uint32_t flags, interop::float2 primDepth,
                                const vondo::RenderMultisampling& multisampling);

// "Geometry.RasterSubmitted" of one issued draw.
void profileGeometryRasterSubmitted(uint32_t drawId);

} // namespace XELU
