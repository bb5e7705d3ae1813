// The OS layer's renderer factory.
#include "tolvakui/screens/app_services.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"

namespace tolvakui::renderer {

// Passes its arguments on to a new XELUContext, which the caller owns through the base-class
// pointer. An exception from the constructor reaches the caller.
std::unique_ptr<kavrun::renderer::RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window,
                                                                         PresentationMode mode, bool developer_mode) {
    return std::make_unique<XELUContext>(rdram, window, mode, developer_mode);
}

} // namespace tolvakui::renderer
