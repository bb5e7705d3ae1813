// The OS layer's start-up: the host's callback sets and the pre-initialisation
// on the game-start thread.
#pragma once

#include <cstdint>

#include "kavrun/audio.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/events.hpp"
#include "kavrun/input.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/rsp.hpp"
#include "kavrun/threads.hpp"

struct SDL_Window;

namespace kavrun {

// Kept by the runtime start; the OS layer receives it and does not store it.
struct gfx_callbacks_t {
    void* (*create_gfx)() = nullptr;
    SDL_Window* (*create_window)(void* gfx) = nullptr;
    void (*update_gfx)(void* gfx) = nullptr;
    void (*destroy_gfx)() = nullptr;
};

void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer, const audio_callbacks_t& audio,
                   const input::callbacks_t& input, const gfx_callbacks_t& gfx, const events::callbacks_t& events,
                   const error_handling::callbacks_t& error_handling, const threads::callbacks_t& threads);

void preinit(std::uint8_t* rdram, SDL_Window* window);

} // namespace kavrun

extern "C" {
void osInitialize();
std::uint32_t osVirtualToPhysical(std::uint32_t address);
}
