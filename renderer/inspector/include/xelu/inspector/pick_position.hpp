#pragma once

// Where a click in the window lands in the VI framebuffer, for the
// debugger's right-click pick.

#include "vondo/render_types.hpp"
#include "xelu/common/math_types.hpp"

namespace XELU {

// The framebuffer pixel under `mouse` (window pixels), given the viewport
// in which the VI image is shown, the render thread's resolution scale pair
// (the aspect-ratio scale times the resolution scale, and the resolution
// scale) and the VI framebuffer's size. The viewport's centre maps to the
// framebuffer's centre; horizontally the offset from it is stretched by the
// aspect-ratio scale (sx / sy), so a click outside the 4:3 picture of an
// expanded frame still lands in framebuffer pixels.
interop::float2 pickPosition(interop::float2 mouse, const vondo::RenderViewport& viewport,
                             interop::float2 resolutionScale, interop::uint2 framebufferSize);

} // namespace XELU
