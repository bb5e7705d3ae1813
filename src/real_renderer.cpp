// The program's renderer: the UI toolkit's renderer context over the real
// renderer, with its developer overlay.
#include "jorvo/app/program_renderer.hpp"

namespace {
const bool renderer_installed = [] {
    jorvo::install_program_renderer({tolvakui::renderer::create_render_context,
                                     tolvakui::renderer::developer_inspector_shown,
                                     tolvakui::renderer::save_state_refusal});
    return true;
}();
} // namespace
