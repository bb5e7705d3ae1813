// The renderer a build of the program runs: the real one (real_renderer.cpp,
// in the program) or a test build's own. The source that brings it installs
// it while the program's static objects are initialised; the program's entry
// reads it when the OS layer asks for a renderer context.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "kavrun/renderer_context.hpp"
#include "tolvakui/screens/app_services.hpp"

namespace jorvo {

struct ProgramRenderer {
    std::unique_ptr<kavrun::renderer::RendererContext> (*create)(std::uint8_t* rdram, SDL_Window* window,
                                                                 tolvakui::renderer::PresentationMode mode,
                                                                 bool developer_mode) = nullptr;
    // Whether the renderer's developer overlay was shown at its last screen
    // update; null for a renderer without one.
    bool (*developer_inspector_shown)() = nullptr;
    // Why the renderer refuses every save and restore now, or null; any
    // thread. Null for a renderer that never refuses one.
    const char* (*save_state_refusal)() = nullptr;
};

// Once per program, from the static initialiser of the renderer's source.
void install_program_renderer(const ProgramRenderer& renderer);
// What was installed; create is null when nothing was.
const ProgramRenderer& program_renderer();

} // namespace jorvo
