#include "jorvo/app/program_renderer.hpp"

namespace jorvo {
namespace {
// Constant-initialised, so an installation from another source's static
// initialiser finds it ready whatever the order.
constinit ProgramRenderer installed{};
} // namespace

void install_program_renderer(const ProgramRenderer& renderer) { installed = renderer; }

const ProgramRenderer& program_renderer() { return installed; }

} // namespace jorvo
