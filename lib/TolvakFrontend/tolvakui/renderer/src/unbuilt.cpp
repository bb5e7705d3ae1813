// The renderer is not built yet: no render context, and the OS layer's Gfx
// thread reports the missing context.
#include "jorvo/unbuilt.hpp"
#include "kavrun/renderer_context.hpp"
#include "tolvakui/app_services.hpp"

namespace tolvakui {
namespace renderer {
// No renderer yet: the OS layer's Gfx thread reports the missing context.
std::unique_ptr<kavrun::renderer::RendererContext>
create_render_context(std::uint8_t*, SDL_Window*, PresentationMode, bool) {
    jorvo::not_built_yet("tolvakui::renderer::create_render_context");
    return nullptr;
}
} // namespace renderer
} // namespace tolvakui
