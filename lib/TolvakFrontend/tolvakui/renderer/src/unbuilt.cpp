// The renderer's side of the UI that is not built yet: the UI has no init and
// deinit hooks, and its draw hook is a stand-in.
#include "jorvo/unbuilt.hpp"
#include "tolvakui/app_services.hpp"
#include "tolvakui/renderer/xelu_context.hpp"
#include "xelu/hooks/render_hooks.hpp"

namespace tolvakui {
void set_render_hooks() {
    jorvo::not_built_yet("tolvakui::set_render_hooks");
    XELU::SetRenderHooks(nullptr, draw_hook, nullptr);
}
} // namespace tolvakui
