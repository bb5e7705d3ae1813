#pragma once

// One draw of the frame as the framebuffer renderer records it, and the
// shader-visible indices that go with it: record i of the renderer's
// renderIndices belongs to draw i of its instanceDrawCalls (the draw's render
// index).

#include <cstdint>

#include "vondo/render_types.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/interop/raster_params.hpp"
#include "xelu/shaders/shader_description.hpp"

namespace XELU {

struct InstanceDrawCall {
    enum class Kind : uint32_t {
        None = 0,
        IndexedTriangles = 2,
        RawTriangles = 3,
        Rectangle = 4,
        Fill = 5,
        VertexTestZ = 6,
    };

    Kind kind = Kind::None;
    ShaderDescription shaderDescription; // Triangles and rectangles.
    interop::float4 fillValue;           // Fills: the clear colour, or the depth in x.
    vondo::RenderRect fillRect;          // Fills, output pixels.
    // Fills of a 16-bit image whose fill colour has two different halves:
    // fillValue is the high half, for the image's even columns, and this the
    // low half, for the odd columns, whose output rectangles are entries
    // fillColumnsStart to fillColumnsStart + fillColumnsCount - 1 of the
    // renderer's fillColumns.
    interop::float4 fillOddValue;
    uint32_t fillColumnsStart = 0;
    uint32_t fillColumnsCount = 0;
    interop::RSPVertexTestZCB vertexTestZ; // Vertex test Z: the compute pass's constants.
    const vondo::RenderPipeline* pipeline = nullptr;
    interop::float2 screenScale;
    interop::float2 screenOffset;
    vondo::RenderRect scissor; // Output pixels.
    uint32_t firstIndex = 0;   // Indexed triangles: first index; raw triangles and rectangles: first vertex.
    uint32_t faceIndicesStart = 0;
    uint32_t triangleCount = 0;
    // Bit 0 a specialised pipeline was found; bit 1 indices from the tested
    // index buffer; bit 5 the modern-texture path.
    uint8_t flags = 0;
    // Bit 0 post-blend dither passes follow; bit 1 the single negative pass.
    uint8_t ditherFlags = 0;
};

} // namespace XELU
