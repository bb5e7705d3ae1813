// The host callbacks of the application (see jorvo/app/host_window.hpp).
#include "jorvo/app/host_window.hpp"

#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "jorvo/deck/deck.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/module_functions.h"
#include "jorvo/app/audio_status.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo/state/game/save_state_shortcuts.hpp"
#include "jorvo/textures/textures.hpp"
#include "kavrun/events.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/session.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "xelu/hooks/render_hooks.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace jorvo {

namespace host_window {
// Sizes the window to 1600x900 at most, each side cut down separately to the usable area of
// display 0: 1280x770 usable gives 1280x770, 1920x1040 gives 1600x900. If SDL can't report the
// area, or reports an empty one, the full 1600x900 stands. It throws when SDL makes no window, so
// a caller never gets null.
SDL_Window* create() {
    int width = 1600;
    int height = 900;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        width = std::min(usable.w, width);
        height = std::min(usable.h, height);
    }
    SDL_Window* window = SDL_CreateWindow("Ostrelline", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        throw std::runtime_error(std::string{"Failed to create window: "} + SDL_GetError());
    }
    return window;
}
} // namespace host_window

namespace app {

using modern_input::deck_controller_instance;
using modern_input::deck_face_a_requested;
using modern_input::deck_face_b_requested;
using modern_input::modern_vi_frame;
using modern_input::runtime_rdram;

namespace {

SDL_Window* window = nullptr;
// Set by the handler of SIGTERM and SIGINT (lock-free, so the handler may).
std::atomic<bool> quit_signalled = false;
// The build stops on a platform where this atomic would need a lock: a handler that interrupts the
// lock's holder could wait for it forever.
static_assert(std::atomic<bool>::is_always_lock_free);

// The VI thread's presentation sample.
struct PresentationSample {
    std::chrono::steady_clock::time_point start;
    std::uint64_t ticks = 0;
    std::uint64_t start_frames = 0;
    bool started = false;
};
PresentationSample sample;

// Written by main before any other thread starts.
std::chrono::steady_clock::time_point program_start;
// Touched only by the VI thread.
bool first_present_logged = false;

// The VI thread's one line on start-up time, once a frame was presented.
void log_first_present() {
    // Called on each VI, it returns until the presented count leaves zero, and after the line is
    // printed the flag keeps it silent.
    if (first_present_logged || (kavrun::get_presented_frame_count() == 0)) {
        return;
    }

    first_present_logged = true;
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - program_start).count();
    std::fprintf(stderr, "JORVO_STARTUP first_present_ms=%.0f\n", elapsed);
    std::fflush(stderr);
}

// Touched only by the Gfx thread.
std::uint32_t reports = 0;

// Cast to tolvakui::MenuAction in update_gfx, so these numbers have to stay equal to that enum's
// values.
constexpr int menu_action_accept = 1;
constexpr int menu_action_back = 3;

// The seconds between two JORVO_PERF lines: 10 when JORVO_PERF_TRACE is unset or exactly "0",
// otherwise 1, even for an empty value. The environment is read on the first call only, so a later
// change has no effect.
double trace_interval_seconds() {
    static const double interval = [] {
        const char* value = std::getenv("JORVO_PERF_TRACE");
        return (value == nullptr || std::strcmp(value, "0") == 0) ? 10.0 : 1.0;
    }();
    return interval;
}

} // namespace

// Decides from guest memory whether play is under way. A mode above 1 counts unless the blocked
// byte is set, and zero or a negative mode never does. Mode 1 needs more proof: a readable menu
// record, a readable manager and the pause menu's handler in that manager. Null RDRAM gives false,
// which on_vi relies on until jorvo_on_init stores the pointer.
bool world_active(std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return false;
    }
    // Read as signed, so 0xFFFF is -1 and fails the mode > 1 test instead of passing as 65535.
    const auto mode = static_cast<std::int16_t>(tolvak::read_u16(rdram, address::overlay_number));
    const std::uint8_t blocked = tolvak::read_u8(rdram, address::demo_flag);
    if (mode != 1) {
        return blocked == 0 && mode > 1;
    }
    // The shown menu (only its halfword at +0x7A is read) and the menu
    // manager, cached or uncached.
    const std::optional<GuestRecord> menu =
        GuestRecord::at(rdram, tolvak::read_u32(rdram, address::menu_object), 0x7E, 2);
    // The record is checked before its field is read; a pointer that yields no record counts as
    // not in play, as does a negative halfword.
    if (!menu || menu->s16(0x7A) < 0) {
        return false;
    }
    const std::optional<GuestRecord> manager =
        GuestRecord::at(rdram, tolvak::read_u32(rdram, address::menu_manager), 0x34);
    if (!manager) {
        return false;
    }
    // Either of the two handler words is enough, so the answer holds whichever of them carries the
    // pause menu.
    const bool in_level =
        manager->u32(0x0C) == address::pause_menu_handler || manager->u32(0x10) == address::pause_menu_handler;
    return in_level && blocked == 0;
}

// The hints come before SDL_InitSubSystem because SDL reads some of them only while a subsystem
// starts. Those set with SDL_HINT_OVERRIDE also win over environment variables of the same name,
// while the two plain ones yield to them. The null result is the context that create_window and
// update_gfx take and ignore.
void* create_gfx() {
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_SetHintWithPriority("SDL_MOUSE_RELATIVE_MODE_WARP", "0", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority("SDL_MOUSE_RELATIVE_SYSTEM_SCALE", "0", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority("SDL_MOUSE_RELATIVE_SPEED_SCALE", "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority("SDL_MOUSE_RELATIVE_SCALING", "0", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        throw std::runtime_error(std::string{"Failed to initialize SDL: "} + SDL_GetError());
    }
    return nullptr;
}

SDL_Window* create_window(void*) {
    window = host_window::create();
    return window;
}

// One pass of the host's input and UI work. The grips are polled once and that one set of edges
// serves the face buttons, the lighting requests and the save state shortcuts, so a press is seen
// alike by all of them.
void update_gfx(void*) {
    // The exchange reads and clears the flag in one step, so one signal asks for one quit and a
    // signal landing in between isn't lost.
    if (quit_signalled.exchange(false)) {
        kavrun::quit();
    }
    jorvo::native_options::service_ui_request();
    const bool gap = jorvo::resume_recovery::detect_clock_gap();
    if (gap) {
        tolvakinput::request_resume_recovery("graphics_clock_gap");
        jorvo::deck_grips::recover_after_resume();
    }
    const jorvo::deck_grips::Edges edges = jorvo::deck_grips::poll();
    const int instance = jorvo::deck_grips::controller_instance();
    const int last = tolvakinput::get_last_active_controller_id();
    if (jorvo::deck_grips::physical_faces_available()) {
        // The grips' own controller instance comes first, and the last active controller stands in
        // when it is negative: instance -1 with last 2 gives owner 2. Both negative means no
        // owner, and pending face requests are dropped.
        const int owner = instance >= 0 ? instance : last;
        deck_controller_instance = owner;
        tolvakui::set_prompt_physical_face_owner(owner);
        if (owner < 0) {
            deck_face_a_requested.store(false);
            deck_face_b_requested.store(false);
        } else if (edges.a_pressed || edges.b_pressed) {
            // An open prompt takes the press itself, and A wins if both edges arrive together.
            // Otherwise the press is handed on only during the quit confirmation; at other times
            // it is ignored here.
            if (tolvakui::is_prompt_open()) {
                tolvakui::activate_prompt_action(
                    static_cast<tolvakui::MenuAction>(edges.a_pressed ? menu_action_accept : menu_action_back), true);
            } else if (quit_confirmation_active(runtime_rdram.load())) {
                // Both flags are written on a press, so B alone also clears an older A request. A
                // pass without a press leaves them as they are.
                deck_face_a_requested.store(edges.a_pressed);
                deck_face_b_requested.store(edges.b_pressed);
            }
        }
    } else {
        // Without physical faces, the owner and both requests are cleared, so nothing stays
        // pending from a device that has gone.
        deck_controller_instance = -1;
        tolvakui::set_prompt_physical_face_owner(-1);
        deck_face_a_requested.store(false);
        deck_face_b_requested.store(false);
    }
    if (edges.r4_pressed) {
        tolvakinput::request_lighting_menu_toggle("deck_hid");
    }
    if (edges.l4_pressed) {
        tolvakinput::request_modern_lighting_toggle("deck_hid");
    }
    const bool resumed = tolvakinput::handle_events();
    jorvo::audio_status::update(gap || resumed);
    jorvo::state::update_shortcuts(edges);
    // A resume can show as a clock gap or be reported by handle_events. The gap case has already
    // recovered the grips above, so this test keeps recovery to once per pass.
    if (!gap && resumed) {
        jorvo::deck_grips::recover_after_resume();
    }
    jorvo::input_prompts::update_ui();
    jorvo::look::update_ui();
    jorvo::radial::update_ui();
    jorvo::objectives::update_ui();
    jorvo::vision_battery::update_ui();
}

void mark_program_start() { program_start = std::chrono::steady_clock::now(); }

// Call this before SDL starts its event subsystem, which is when SDL would install its own
// handlers. The handler only sets the flag; update_gfx does the quitting on its next pass.
void handle_quit_signals() {
    // SDL would turn the signals into its quit event, which during a game
    // means the window's close button and opens the quit prompt.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = [](int) { quit_signalled.store(true); };
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after the first delivery, so a second signal of the
    // same kind ends the process even if update_gfx no longer runs. SA_RESTART lets interrupted
    // system calls resume where the system supports it.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) {
        sigaction(signal, &action, nullptr);
    }
}

void on_vi() {
    xelu_profile_vi_tick();
    log_first_present();
    modern_vi_frame.fetch_add(1);
    jorvo::grapple::publish_world_active(world_active(runtime_rdram.load()));
    tolvakinput::update_rumble();
    const double interval = trace_interval_seconds();
    // Everything above runs on each VI, game or not. The sample starts only with the game, so time
    // spent before it doesn't lower the rates.
    if (!kavrun::is_game_started()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!sample.started) {
        sample.start = now;
        sample.started = true;
        sample.start_frames = kavrun::get_presented_frame_count();
    }
    sample.ticks++;
    const double elapsed = std::chrono::duration<double>(now - sample.start).count();
    if (elapsed < interval) {
        return;
    }
    // Read once for both the rate and the next baseline, so a frame presented while the line is
    // printed counts in the next window. With 300 new frames over 10 seconds, presentation_hz is
    // 30.000.
    const std::uint64_t frames = kavrun::get_presented_frame_count();
    const kavrun::renderer::GraphicsConfig config = kavrun::renderer::get_graphics_config();
    std::fprintf(stderr,
                 "JORVO_PERF vi_hz=%.3f presentation_hz=%.3f target_hz=%u display_hz=%u resolution_scale=%.3f "
                 "resolution=%u msaa=%u textures=%u\n",
                 static_cast<double>(sample.ticks) / elapsed,
                 static_cast<double>(frames - sample.start_frames) / elapsed, kavrun::get_target_framerate(60),
                 kavrun::get_display_refresh_rate(), static_cast<double>(kavrun::get_resolution_scale()),
                 static_cast<unsigned>(config.res_option), static_cast<unsigned>(config.msaa_option),
                 static_cast<unsigned>(config.lighting_option));
    std::fflush(stderr);
    sample.start = now;
    sample.ticks = 0;
    sample.start_frames = frames;
}

void on_graphics_task_submitted(std::uint64_t sequence, std::uint32_t display_list) {
    XELU::submitModernRenderTask(sequence, display_list);
    xelu_profile_graphics_task_submitted(sequence, display_list);
}

void on_graphics_task_started(std::uint64_t sequence, std::uint32_t display_list) {
    // A task that can't be begun is reported for the first eight failures only, to keep stderr
    // readable, and the profiler is told of the start either way.
    if (!XELU::beginModernRenderTask(sequence, display_list)) {
        if (reports++ < 8) {
            std::fprintf(stderr, "JORVO_RENDER_TASK missing sequence=%llu dl=%08X\n",
                         static_cast<unsigned long long>(sequence), display_list);
        }
    }
    xelu_profile_graphics_task_started(sequence, display_list);
}

void on_graphics_task_completed(std::uint64_t sequence, std::uint32_t display_list) {
    xelu_profile_graphics_task_completed(sequence, display_list);
    XELU::endModernRenderTask();
}

// The id is printed as signed: 5 gives "JORVO 5", and a null thread gives plain "JORVO".
std::string game_thread_name(const kavrun::OSThread* thread) {
    if (thread == nullptr) {
        return "JORVO";
    }
    return "JORVO " + std::to_string(static_cast<std::int32_t>(thread->id));
}

namespace {
// The module's audio microcode, which reports its exit reason as an int.
RspExitReason run_audio_microcode(std::uint8_t* rdram, std::uint32_t ucode_addr) {
    return static_cast<RspExitReason>(jorvo_audio(rdram, ucode_addr));
}
} // namespace

// Only task type 2 has microcode here. Any other type, or a null task (logged as type 0), gives a
// null function that the caller has to handle.
RspUcodeFunc* rsp_microcode(const kavrun::OSTask* task) {
    constexpr std::uint32_t audio_task = 2;
    if (task != nullptr && task->type == audio_task) {
        return run_audio_microcode;
    }
    std::fprintf(stderr, "Unknown non-graphics RSP task: %u\n", task == nullptr ? 0u : task->type);
    return nullptr;
}

} // namespace app
} // namespace jorvo

// Prepares the host side for a guest memory image. Once runtime_rdram is stored, on_vi and
// update_gfx read the guest through it.
extern "C" void jorvo_on_init(std::uint8_t* rdram, tolvak_context*) {
    jorvo::textures::load_selected();
    jorvo::fonts::reset();
    XELU::resetModernRenderTasks();
    jorvo::modern_input::runtime_rdram.store(rdram);
    jorvo::cheats::initialize(rdram);
    unload_overlays(0x800D7050u, 0x22000u);
}

namespace XELU {
void ProfilerGuestVI::observe(kavrun::diagnostic_vi::Event event, std::uint64_t a, std::uint32_t b, std::uint32_t c,
                              std::uint32_t d) {
    static constexpr const char* names[] = {
        "GuestVI.Invalid",         "GuestVI.Generated",    "GuestVI.Delivered",  "GuestVI.Consumed",
        "GuestVI.DeliveryBlocked", "GuestVI.TrackingLost", "GuestVI.QueueReset", "GuestVI.StateReset",
        "GuestVI.SlotChanged",     "GuestVI.SlotReplaced",
    };
    const auto value = static_cast<std::uint32_t>(event);
    // Keeps the index inside names, whose entry 0 is a placeholder that is never recorded. A new
    // event needs both a name and a higher bound.
    if (value < 1 || value > 9) {
        return;
    }
    // b and c share one 64-bit argument, b in the high half: b=1 and c=2 give 0x0000000100000002.
    // The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined.
    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, names[value], a,
                                               (static_cast<std::uint64_t>(b) << 32) | c, d);
}
} // namespace XELU
