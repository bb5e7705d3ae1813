/*
 * Maps a mouse position in a viewport to framebuffer pixels, scaling its horizontal offset from
 * the center by the ratio of the resolution scales.
 */
#include "xelu/inspector/pick_position.hpp"

namespace XELU {

interop::float2 pickPosition(interop::float2 mouse, const vondo::RenderViewport& viewport,
                             interop::float2 resolutionScale, interop::uint2 framebufferSize) {
    const float halfWidth = float(framebufferSize.x) * 0.5f;
    const float halfHeight = float(framebufferSize.y) * 0.5f;
    const float halfViewportWidth = viewport.width / 2.0f;
    const float halfViewportHeight = viewport.height / 2.0f;
    // The viewport's center gives 0; with equal scales its right edge gives 1, which lands on
    // framebufferSize.x.
    const float nx =
        (mouse.x - (viewport.x + halfViewportWidth)) / halfViewportWidth * (resolutionScale.x / resolutionScale.y);
    const float ny = (mouse.y - (viewport.y + halfViewportHeight)) / halfViewportHeight;
    return {nx * halfWidth + halfWidth, ny * halfHeight + halfHeight};
}

} // namespace XELU
