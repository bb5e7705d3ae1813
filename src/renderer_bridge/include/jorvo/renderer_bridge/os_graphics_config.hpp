#pragma once

// The OS layer's graphics settings, as the renderer bridge reads them.

#include <cstdint>

#include "kavrun/renderer_context.hpp"
#include "tolvakui/screens/app_services.hpp"

namespace tolvakui::renderer {

namespace os = ::kavrun::renderer;

// The presentation mode the bridge is created with (PresentationMode, beside
// the context factory) is numbered as the renderer's own modes: Console, Skip
// Buffering, Present Early.

} // namespace tolvakui::renderer
