#pragma once

// The OS layer's graphics settings, as the renderer bridge reads them.

#include <cstdint>

#include "kavrun/renderer_context.hpp"

namespace tolvakui::renderer {

namespace os = ::kavrun::renderer;

// The presentation mode the bridge is created with, numbered as the
// renderer's own modes: Console, Skip Buffering, Present Early.
enum class PresentationMode : uint32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

} // namespace tolvakui::renderer
