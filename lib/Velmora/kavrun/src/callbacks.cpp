/*
 * Distributes the host's callback tables to the modules that use them and starts the runtime's
 * services in order. set_callbacks belongs before preinit, whose services already call through the
 * tables while starting.
 */
#include <cstdio>
#include <cstdlib>

#include "kavrun/kavrun.hpp"
#include "kavrun/timer.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace kavrun {

namespace {
rsp::callbacks_t rsp_callbacks{};
} // namespace

void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer, const audio_callbacks_t& audio,
                   const input::callbacks_t& input, const gfx_callbacks_t&, const events::callbacks_t& events,
                   const error_handling::callbacks_t& error_handling, const threads::callbacks_t& threads) {
    rsp::set_callbacks(rsp);
    renderer::set_callbacks(renderer);
    set_audio_callbacks(audio);
    input::set_callbacks(input);
    events::set_callbacks(events);
    error_handling::set_callbacks(error_handling);
    threads::set_callbacks(threads);
}

void preinit(std::uint8_t* rdram, SDL_Window* window) {
    set_main_thread();
    // Returns once the renderer is up and throws if it failed, in which case the timer and audio
    // services are not started.
    init_events(rdram, window);
    init_timers(rdram);
    init_audio();
    init_thread_cleanup();
}

namespace rsp {
void set_callbacks(const callbacks_t& callbacks) { rsp_callbacks = callbacks; }
void init() {
    if (rsp_callbacks.init != nullptr) {
        rsp_callbacks.init();
    }
}
// Unlike `init`, the run_task callback is not optional: it is called without a null test.
bool run_task(std::uint8_t* rdram, const OSTask* task) { return rsp_callbacks.run_task(rdram, task); }
} // namespace rsp

} // namespace kavrun

extern "C" void osInitialize() {}

extern "C" std::uint32_t osVirtualToPhysical(std::uint32_t address) {
    // Covers KSEG0 and KSEG1; an address outside them, such as 0x00001000, comes back unchanged.
    if (address >= 0x80000000u && address < 0xC0000000u) {
        return tolvak::physical_address(address);
    }
    return address;
}
