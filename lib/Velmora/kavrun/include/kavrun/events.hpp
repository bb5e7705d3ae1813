// Event threads (Gfx, SP task, VI) and the SP/SI/AI/DP event messages.
#pragma once

#include <cstdint>

#include "kavrun/ultra.hpp"

struct SDL_Window;

namespace kavrun {

namespace events {
struct callbacks_t {
    void (*vi_callback)() = nullptr;
    void (*gfx_init_callback)() = nullptr;
    void (*on_graphics_task_submitted)(std::uint64_t sequence, std::uint32_t dl) = nullptr;
    void (*on_graphics_task_started)(std::uint64_t sequence, std::uint32_t dl) = nullptr;
    void (*on_graphics_task_completed)(std::uint64_t sequence, std::uint32_t dl) = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
} // namespace events

void init_events(std::uint8_t* rdram, SDL_Window* window);
void join_event_threads();
void submit_rsp_task(std::uint8_t* rdram, PTR task);
void trigger_config_action();
void send_si_message();
void send_ai_message();

} // namespace kavrun

extern "C" {
void osSetEventMesg(std::uint8_t* rdram, std::uint32_t event, kavrun::PTR mq, kavrun::OSMesg msg);
}
