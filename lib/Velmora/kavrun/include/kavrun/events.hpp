// Event threads: the Gfx thread that owns the renderer, the SP task thread
// that runs audio tasks, the SP/SI/AI/DP event messages and the display-list
// events.
#pragma once

#include <cstdint>
#include <exception>
#include <semaphore>

#include "kavrun/ultra.hpp"

struct SDL_Window;

namespace kavrun {

namespace renderer {
class RendererContext;
}

namespace events {
struct callbacks_t {
    void (*vi_callback)() = nullptr;
    void (*gfx_init_callback)() = nullptr;
    // sequence numbers graphics tasks from 1; dl is the task's display list.
    void (*on_graphics_task_submitted)(std::uint64_t sequence, std::uint32_t dl) = nullptr;
    void (*on_graphics_task_started)(std::uint64_t sequence, std::uint32_t dl) = nullptr;
    void (*on_graphics_task_completed)(std::uint64_t sequence, std::uint32_t dl) = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
} // namespace events

// Starts the SP task and Gfx threads, waits until the renderer exists, then
// starts the VI thread. Throws when the renderer cannot be used.
void init_events(std::uint8_t* rdram, SDL_Window* window);
// Signalled once by the runtime start after the host's graphics shut-down:
// only then does the Gfx thread shut the renderer down and destroy it.
void signal_graphics_shutdown_ready();
void join_event_threads();
void submit_rsp_task(std::uint8_t* rdram, PTR task);
void trigger_config_action();
void sp_complete();
void dp_complete();
void send_si_message();
void send_ai_message();

// Values the Gfx thread publishes after each screen update.
std::uint32_t get_display_refresh_rate();
std::uint64_t get_presented_frame_count();
float get_resolution_scale();
float get_aspect_ratio_scale();
std::uint32_t get_target_framerate(std::uint32_t game_rate);

namespace extensions {
// Post the display-list events of kind 0 (submitted), 1 (parsed) and 2
// (completed) registered for dl, in registration order.
void on_displaylist_submitted(std::int32_t dl);
void on_displaylist_parsed(std::int32_t dl);
void on_displaylist_completed(std::int32_t dl);
} // namespace extensions

namespace state {
// A renderer step of a save state, run on the Gfx thread between two
// actions. The requester waits on `done`; `error` holds what the operation
// threw.
struct RendererStateRequest {
    void (*operation)(renderer::RendererContext& context, void* data) = nullptr;
    void* data = nullptr;
    std::binary_semaphore done{0};
    std::exception_ptr error;
};

// Runs the operation on the Gfx thread and waits for it; rethrows what it
// threw. std::logic_error "Invalid renderer state operation" for a null
// operation or a call from inside a state operation; std::runtime_error
// "Renderer owner is not running" when the Gfx thread does not serve;
// std::logic_error "Nested renderer state operation" while another runs.
void run_renderer_operation(void (*operation)(renderer::RendererContext& context, void* data), void* data);
} // namespace state

} // namespace kavrun

extern "C" {
void osSetEventMesg(std::uint8_t* rdram, std::uint32_t event, kavrun::PTR mq, kavrun::OSMesg msg);
// Registers {mq, msg} for the event `kind` (0 submitted, 1 parsed, 2
// completed) of display list dl.
void osExQueueDisplaylistEvent(std::uint32_t mq, std::uint32_t msg, std::uint32_t dl, std::uint32_t kind);
}
