// The host callbacks that the application hands to the runtime and the OS
// layer: the game window and the main thread's update, the per-VI callback,
// the graphics-task callbacks, the RSP microcode lookup, guest thread names
// and the game's init hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kavrun/ultra.hpp"
#include "libtolvak/entries/rsp_task.hpp"
#include "kavrun/mesgqueue.hpp"
#include "tolvak.h"

struct SDL_Window;

namespace jorvo {

namespace host_window {
// A new window of at most 1600 x 900, shrunk to display 0's usable area;
// throws std::runtime_error "Failed to create window: ..." on failure.
SDL_Window* create();
} // namespace host_window

namespace app {
// Called first thing in main: the VI thread logs the time from here to the
// first presented frame once ("JORVO_STARTUP first_present_ms=...", at most
// one VI period late).
void mark_program_start();
// Called in main before SDL starts: SIGTERM and SIGINT end the program
// through its ordinary quit (the main thread's next update asks for it),
// without the quit prompt a closed window opens; a second such signal ends
// it at once.
void handle_quit_signals();
void* create_gfx();
SDL_Window* create_window(void* gfx);
void update_gfx(void* gfx);
void on_vi();
void on_graphics_task_submitted(std::uint64_t sequence, std::uint32_t display_list);
void on_graphics_task_started(std::uint64_t sequence, std::uint32_t display_list);
void on_graphics_task_completed(std::uint64_t sequence, std::uint32_t display_list);
std::string game_thread_name(const kavrun::OSThread* thread);
RspUcodeFunc* rsp_microcode(const kavrun::OSTask* task);
// Whether the game world is active, from the game's state in RDRAM; false
// for null.
bool world_active(std::uint8_t* rdram);
} // namespace app

} // namespace jorvo

extern "C" void jorvo_on_init(std::uint8_t* rdram, tolvak_context* ctx);

namespace XELU {
struct ProfilerGuestVI {
    static void observe(kavrun::diagnostic_vi::Event event, std::uint64_t a, std::uint32_t b, std::uint32_t c,
                        std::uint32_t d);
};
} // namespace XELU
