/*
 * Carries RSP tasks, screen updates and renderer requests to the threads that serve them, and
 * posts completions to the guest's message queues. Graphics tasks go through one action queue to
 * the Gfx thread, which creates, uses and destroys the renderer context; other tasks go to the SP
 * task thread. init_events starts both, waits for the renderer's result and only then starts the
 * VI thread. A save state reaches the renderer through run_renderer_operation, which blocks until
 * the Gfx thread has run or refused its request.
 */
#include "kavrun/events.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "events_internal.hpp"
#include "kavrun/audio.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/input.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/rsp.hpp"
#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/vi.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "shutdown.hpp"

namespace kavrun {

namespace {

struct SpTaskAction {
    OSTask task;
    std::uint64_t sequence;
};
struct ScreenUpdateAction {
    detail::ViRegisters regs;
};
struct UpdateConfigAction {};
struct LauncherFrameAction {
    std::uint32_t framebuffer;
    detail::ViRegisters regs;
};
// Points at a request on the stack of run_renderer_operation, which stays there until `done` is
// released.
struct StateAction {
    state::RendererStateRequest* request;
};
using EventAction =
    std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, LauncherFrameAction, StateAction>;

// A queue address of 0 means the game has not registered the event.
struct Registration {
    PTR mq = 0;
    OSMesg msg = 0;
};

// `mutex` guards the four registrations. `rdram` is set before the threads start.
struct {
    std::mutex mutex;
    Registration sp;
    Registration si;
    Registration ai;
    Registration dp;
    std::uint8_t* rdram = nullptr;
    detail::BlockingQueue<EventAction> action_queue;
    detail::BlockingQueue<OSTask*> sp_task_queue;
    std::thread task_thread;
    std::thread gfx_thread;
} events_context;

events::callbacks_t events_callbacks{};

std::atomic<renderer::SetupResult> renderer_setup_result{renderer::SetupResult::Success};
std::atomic<renderer::GraphicsApi> renderer_chosen_api{renderer::GraphicsApi::Auto};
// Handed from the Gfx thread to init_events through the start-up semaphore.
std::exception_ptr renderer_startup_error;
// Copies of the renderer's values, refreshed by the Gfx thread after a screen update, so that
// other threads can read them without touching the context.
std::atomic<std::uint32_t> display_refresh_rate{60};
std::atomic<std::uint64_t> presented_frame_count{0};
std::atomic<float> resolution_scale{1.0f};
std::atomic<float> aspect_ratio_scale{1.0f};

std::atomic<std::uint64_t> graphics_task_sequence{0};
// Limits launcher frames to one in flight: claim_launcher_frame sets it, and the Gfx thread clears
// it once the frame has been handled.
std::atomic<bool> launcher_frame_pending{false};

// Guards state_actions_open and makes the test of it and the push of a StateAction one step, so
// that no request can slip in behind the final drain of the Gfx thread.
std::mutex state_submission_mutex;
bool state_actions_open = false;
std::atomic<bool> state_operation_active{false};
// True on the Gfx thread alone, and only while a state operation runs there. Being thread_local,
// it stays false for other threads during that time.
thread_local bool inside_state_operation = false;

// Holds the Gfx thread back from destroying the renderer until signal_graphics_shutdown_ready is
// called.
std::counting_semaphore<> graphics_shutdown_ready{0};

// Display-list events, in registration order.
struct DisplayListEvent {
    std::uint32_t mq;
    std::uint32_t msg;
    std::uint32_t dl;
    std::uint32_t kind;
};
struct {
    std::mutex mutex;
    std::vector<DisplayListEvent> entries;
} extension_state;

// A completion for an event the game never registered has nowhere to go.
void post_registration(const Registration& r) {
    if (r.mq != 0) {
        enqueue_external_message(r.mq, static_cast<std::int32_t>(r.msg), false, true);
    }
}

void post_sp() {
    std::lock_guard lock{events_context.mutex};
    post_registration(events_context.sp);
}

void post_dp() {
    std::lock_guard lock{events_context.mutex};
    post_registration(events_context.dp);
}

// Sends and removes the events registered for this display list and stage. Each registration fires
// once: an entry for stage 1 survives the stage 0 call, is sent at stage 1 and is then gone.
void dispatch_displaylist_events(std::uint32_t dl, std::uint32_t kind) {
    std::lock_guard lock{extension_state.mutex};
    auto& entries = extension_state.entries;
    std::erase_if(entries, [&](const DisplayListEvent& e) {
        if (e.dl != dl || e.kind != kind) {
            return false;
        }
        enqueue_external_message(static_cast<PTR>(e.mq), static_cast<std::int32_t>(e.msg), false, true);
        return true;
    });
}

void publish_screen_values(renderer::RendererContext& context) {
    display_refresh_rate.store(context.get_display_framerate());
    presented_frame_count.store(context.get_presented_frame_count());
    resolution_scale.store(context.get_resolution_scale());
    aspect_ratio_scale.store(context.get_aspect_ratio_scale());
}

// The registers are published first because update_screen presents from them.
void screen_update(renderer::RendererContext& context, const detail::ViRegisters& regs) {
    detail::set_renderer_regs(regs);
    context.update_screen();
    publish_screen_values(context);
}

// The Gfx thread's own state while it serves.
struct GfxState {
    renderer::RendererContext& context;
    renderer::GraphicsConfig old_config;
    bool game_seen = false;
};

void handle_action(GfxState& gfx, EventAction& action, bool nested);

// Runs one graphics task from start to finish. Stage 0 events go out before the renderer sees the
// list; the SP and DP messages follow send_dl, and the stage 1 and 2 events come last, one
// directly after the other.
void handle_sp_task(GfxState& gfx, const SpTaskAction& a) {
    const std::uint32_t dl = a.task.data_ptr;
    measure_input_latency();
    if (is_game_started()) {
        // Instant presentation is switched on once, at the first graphics task after the game has
        // started.
        if (!gfx.game_seen) {
            gfx.context.enable_instant_present();
        }
        gfx.game_seen = true;
    }
    if (events_callbacks.on_graphics_task_started != nullptr) {
        events_callbacks.on_graphics_task_started(a.sequence, dl);
    }
    extensions::on_displaylist_submitted(static_cast<std::int32_t>(dl));
    gfx.context.send_dl(&a.task);
    if (events_callbacks.on_graphics_task_completed != nullptr) {
        events_callbacks.on_graphics_task_completed(a.sequence, dl);
    }
    post_sp();
    post_dp();
    extensions::on_displaylist_parsed(static_cast<std::int32_t>(dl));
    extensions::on_displaylist_completed(static_cast<std::int32_t>(dl));
}

// Runs a save-state operation on the Gfx thread at a point where the actions queued before it are
// finished. Whatever is thrown, by a drained action or by the operation, goes to the requester
// instead of ending the session; if a drained action throws, the operation does not run.
void handle_state(GfxState& gfx, state::RendererStateRequest& request) {
    try {
        // Everything queued before the request runs first.
        while (auto next = events_context.action_queue.try_pop()) {
            handle_action(gfx, *next, true);
        }
        inside_state_operation = true;
        try {
            request.operation(gfx.context, request.data);
        } catch (...) {
            inside_state_operation = false;
            throw;
        }
        inside_state_operation = false;
    } catch (...) {
        request.error = std::current_exception();
    }
    // The last access to the request: the requester may return now, and the object goes with its
    // stack frame.
    request.done.release();
}

// Runs one action on the Gfx thread. `nested` is true for actions drained ahead of a state
// operation, where a second state request is an error.
void handle_action(GfxState& gfx, EventAction& action, bool nested) {
    if (auto* task = std::get_if<SpTaskAction>(&action)) {
        handle_sp_task(gfx, *task);
    } else if (auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        screen_update(gfx.context, update->regs);
    } else if (std::holds_alternative<UpdateConfigAction>(action)) {
        renderer::GraphicsConfig new_config = renderer::get_graphics_config();
        // The old configuration is replaced only when the renderer reports that it took the new
        // one, so a later attempt still compares against what is in effect.
        if (gfx.context.update_config(gfx.old_config, new_config)) {
            gfx.old_config = new_config;
        }
    } else if (auto* frame = std::get_if<LauncherFrameAction>(&action)) {
        // Clears the flag on each way out: after the frame, when a started game makes it obsolete,
        // and when the renderer throws. Otherwise no launcher frame could be claimed again.
        struct Release {
            ~Release() { launcher_frame_pending.store(false); }
        } release;
        if (!is_game_started()) {
            gfx.context.send_dummy_workload(frame->framebuffer);
            screen_update(gfx.context, frame->regs);
        }
    } else if (auto* st = std::get_if<StateAction>(&action)) {
        if (nested) {
            throw std::logic_error("Nested renderer state request");
        }
        handle_state(gfx, *st->request);
    }
}

// Completes a state request that will never run.
void refuse_state_action(EventAction& action) {
    if (auto* st = std::get_if<StateAction>(&action)) {
        st->request->error = std::make_exception_ptr(std::runtime_error("Renderer stopped before state operation"));
        st->request->done.release();
    }
}

void report_renderer_failure(const char* what) {
    const std::string text = std::string{"The renderer stopped with an error: "} + what;
    error_handling::message_box(text.c_str());
    quit();
}

// Owns the renderer for its whole life. Each path through start-up releases `ready` once, after
// storing its error or setup result, so init_events can read them as soon as it wakes.
void gfx_thread_func(std::uint8_t* rdram, std::counting_semaphore<>* ready, SDL_Window* window) {
    set_native_thread_name("Gfx Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    renderer::GraphicsConfig old_config = renderer::get_graphics_config();

    std::unique_ptr<renderer::RendererContext> context;
    try {
        context = renderer::create_render_context(rdram, window, renderer::get_graphics_config().developer_mode);
        if (!context) {
            throw std::runtime_error("Renderer creation returned no context");
        }
        renderer_chosen_api.store(context->get_chosen_api());
        if (!context->valid()) {
            renderer_setup_result.store(context->get_setup_result());
            ready->release();
            context.reset();
            return;
        }
        if (events_callbacks.gfx_init_callback != nullptr) {
            events_callbacks.gfx_init_callback();
        }
        rsp::init();
    } catch (...) {
        renderer_startup_error = std::current_exception();
        ready->release();
        context.reset();
        return;
    }
    // The semaphore is a local of init_events and must not be touched after this.
    ready->release();

    {
        std::lock_guard lock{state_submission_mutex};
        state_actions_open = true;
    }
    GfxState gfx{*context, old_config};
    while (true) {
        if (detail::exiting()) {
            {
                // Closing and draining under the submission mutex settles each request: one pushed
                // earlier is refused here and its requester woken, a later one finds the queue
                // closed and throws. Other actions left over are dropped.
                std::lock_guard lock{state_submission_mutex};
                state_actions_open = false;
                while (auto left = events_context.action_queue.try_pop()) {
                    refuse_state_action(*left);
                }
            }
            graphics_shutdown_ready.acquire();
            context->shutdown();
            context.reset();
            return;
        }
        // The timeout lets the loop notice a shutdown even when nothing is queued.
        auto action = events_context.action_queue.pop_for(std::chrono::milliseconds(1));
        if (!action) {
            continue;
        }
        // A renderer failure ends the session instead of the process: the
        // error reaches the user and the loop drains as on any quit.
        try {
            handle_action(gfx, *action, false);
        } catch (const std::exception& e) {
            report_renderer_failure(e.what());
        } catch (...) {
            report_renderer_failure("unknown error");
        }
    }
}

// Runs the tasks that are not graphics tasks, one at a time in the order of submission, and posts
// the SP message after each. A null pointer ends the thread.
void task_thread_func(std::uint8_t* rdram, std::counting_semaphore<>* ready) {
    set_native_thread_name("SP Task Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    ready->release();
    while (true) {
        OSTask* task = events_context.sp_task_queue.pop();
        if (task == nullptr) {
            return;
        }
        if (!rsp::run_task(rdram, task)) {
            error_handling::fatal(("Failed to execute task type: " + std::to_string(task->type)).c_str());
        }
        post_sp();
    }
}

// Returns an empty string for results without a text of their own; init_events then throws a plain
// runtime_error instead of showing a box.
std::string setup_failure_text(renderer::SetupResult result) {
    const std::string api = renderer::get_graphics_api_name(renderer_chosen_api.load());
    const std::string suffix = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (result) {
    case renderer::SetupResult::DynamicLibrariesMissing:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the tolvak executable.";
    case renderer::SetupResult::ApiNotSupported:
        return api + " is not supported on this platform. Please select a different graphics API.";
    case renderer::SetupResult::ApiInitFailed: return "Unable to initialize " + api + "." + suffix;
    case renderer::SetupResult::NoCompatibleDevice: return "Unable to find compatible graphics device." + suffix;
    default: return {};
    }
}

} // namespace

namespace detail {

std::mutex& events_mutex() { return events_context.mutex; }

// The caller holds events_mutex(). The order is SP, DP, AI, SI, each as queue then message, so the
// DP pair is words 2 and 3. set_event_messages_locked reads the same layout, and save states store
// it.
std::array<std::uint32_t, 8> event_messages_locked() {
    std::array<std::uint32_t, 8> words{};
    const Registration* order[] = {&events_context.sp, &events_context.dp, &events_context.ai, &events_context.si};
    for (std::size_t i = 0; i < 4; i++) {
        words[2 * i] = static_cast<std::uint32_t>(order[i]->mq);
        words[2 * i + 1] = order[i]->msg;
    }
    return words;
}

void set_event_messages_locked(const std::array<std::uint32_t, 8>& words) {
    Registration* order[] = {&events_context.sp, &events_context.dp, &events_context.ai, &events_context.si};
    for (std::size_t i = 0; i < 4; i++) {
        *order[i] = Registration{static_cast<PTR>(words[2 * i]), words[2 * i + 1]};
    }
}

std::uint8_t* events_rdram() { return events_context.rdram; }

// The qualifier is needed because inside this function the plain name means the function, not the
// thread-local flag.
bool inside_state_operation() { return kavrun::inside_state_operation; }

bool queue_screen_update(const ViRegisters& regs) {
    events_context.action_queue.push(ScreenUpdateAction{regs});
    return true;
}

bool queue_launcher_frame(std::uint32_t framebuffer, const ViRegisters& regs) {
    events_context.action_queue.push(LauncherFrameAction{framebuffer, regs});
    return true;
}

void (*vi_callback())() { return events_callbacks.vi_callback; }

// exchange returns the former value, so the first caller gets true and later ones false until the
// flag is cleared.
bool claim_launcher_frame() { return !launcher_frame_pending.exchange(true); }

void release_launcher_frame() { launcher_frame_pending.store(false); }

// Duplicates are kept, and each of them sends its own message.
void register_displaylist_event(std::uint32_t mq, std::uint32_t msg, std::uint32_t dl, std::uint32_t kind) {
    std::lock_guard lock{extension_state.mutex};
    extension_state.entries.push_back({mq, msg, dl, kind});
}

} // namespace detail

namespace events {
void set_callbacks(const callbacks_t& callbacks) { events_callbacks = callbacks; }
} // namespace events

// Starts the task and Gfx threads and blocks until both have reported. A renderer failure is
// rethrown on the calling thread, and the VI thread starts only after success, so its screen
// updates find a Gfx thread serving the queue.
void init_events(std::uint8_t* rdram, SDL_Window* window) {
    detail::watch_shutdown();
    std::counting_semaphore<> task_ready{0};
    std::counting_semaphore<> gfx_ready{0};
    events_context.rdram = rdram;
    renderer_startup_error = nullptr;
    renderer_setup_result.store(renderer::SetupResult::Success);

    events_context.task_thread = std::thread{task_thread_func, rdram, &task_ready};
    try {
        events_context.gfx_thread = std::thread{gfx_thread_func, rdram, &gfx_ready, window};
    } catch (...) {
        // The running task thread still holds a pointer to this local semaphore, so its release
        // has to be awaited before the stack unwinds.
        task_ready.acquire();
        throw;
    }
    gfx_ready.acquire();
    task_ready.acquire();

    // A failure shown here goes on as a shown_error, which the program's
    // entry logs without a second box.
    if (renderer_startup_error) {
        try {
            std::rethrow_exception(renderer_startup_error);
        } catch (const std::exception& e) {
            error_handling::message_box((std::string{"Unable to initialize the renderer: "} + e.what()).c_str());
            throw error_handling::shown_error(e.what());
        } catch (...) {
            error_handling::message_box("Unable to initialize the renderer: unknown startup failure.");
            throw error_handling::shown_error("unknown startup failure.");
        }
    }
    const renderer::SetupResult result = renderer_setup_result.load();
    if (result != renderer::SetupResult::Success) {
        constexpr const char* failed = "Failed to initialize the renderer";
        const std::string text = setup_failure_text(result);
        if (text.empty()) {
            throw std::runtime_error(failed);
        }
        error_handling::message_box(("An error has been encountered on startup: " + text).c_str());
        throw error_handling::shown_error(failed);
    }
    detail::start_vi_thread();
}

// Has to be called once shutdown is under way; without it the Gfx thread waits forever and
// join_event_threads blocks.
void signal_graphics_shutdown_ready() { graphics_shutdown_ready.release(); }

// Audio stops first, which ends the AI messages. The Gfx join returns only after shutdown has
// begun and signal_graphics_shutdown_ready has been called. Tasks queued ahead of the null pointer
// still run before the SP task thread ends.
void join_event_threads() {
    shutdown_audio();
    if (events_context.gfx_thread.joinable()) {
        events_context.gfx_thread.join();
    }
    detail::join_vi_thread();
    if (events_context.task_thread.joinable()) {
        events_context.sp_task_queue.push(nullptr);
        events_context.task_thread.join();
    }
}

// Routes a guest task by its type. Graphics tasks are numbered from 1, and that number links the
// submitted, started and completed callbacks.
void submit_rsp_task(std::uint8_t* rdram, PTR task) {
    OSTask* record = tolvak::guest_ptr<OSTask>(rdram, static_cast<std::uint32_t>(task));
    if (record->type == M_GFXTASK) {
        const std::uint64_t sequence = graphics_task_sequence.fetch_add(1) + 1;
        if (events_callbacks.on_graphics_task_submitted != nullptr) {
            events_callbacks.on_graphics_task_submitted(sequence, record->data_ptr);
        }
        SpTaskAction action{};
        // Copied now because the Gfx thread may get to it later, when the guest may have reused
        // the record. The display list itself is not copied, only its address.
        std::memcpy(&action.task, record, sizeof(OSTask));
        action.sequence = sequence;
        events_context.action_queue.push(action);
    } else {
        // Read in place by the SP task thread.
        events_context.sp_task_queue.push(record);
    }
}

void trigger_config_action() { events_context.action_queue.push(UpdateConfigAction{}); }

void sp_complete() { post_sp(); }

void dp_complete() { post_dp(); }

void send_si_message() {
    std::lock_guard lock{events_context.mutex};
    post_registration(events_context.si);
}

void send_ai_message() {
    std::lock_guard lock{events_context.mutex};
    post_registration(events_context.ai);
}

std::uint32_t get_display_refresh_rate() { return display_refresh_rate.load(); }
std::uint64_t get_presented_frame_count() { return presented_frame_count.load(); }
float get_resolution_scale() { return resolution_scale.load(); }
float get_aspect_ratio_scale() { return aspect_ratio_scale.load(); }

// Display follows the rate last published by the Gfx thread, which is 60 until the first screen
// update.
std::uint32_t get_target_framerate(std::uint32_t game_rate) {
    const renderer::GraphicsConfig config = renderer::get_graphics_config();
    switch (config.rr_option) {
    case renderer::RefreshRate::Display: return get_display_refresh_rate();
    case renderer::RefreshRate::Manual: return static_cast<std::uint32_t>(config.rr_manual_value);
    default: return game_rate;
    }
}

namespace extensions {
void on_displaylist_submitted(std::int32_t dl) { dispatch_displaylist_events(static_cast<std::uint32_t>(dl), 0); }
void on_displaylist_parsed(std::int32_t dl) { dispatch_displaylist_events(static_cast<std::uint32_t>(dl), 1); }
void on_displaylist_completed(std::int32_t dl) { dispatch_displaylist_events(static_cast<std::uint32_t>(dl), 2); }
} // namespace extensions

namespace detail {
bool vi_parked();
}

namespace state {
// Runs `operation` on the Gfx thread and blocks until it is done, rethrowing its error here. The
// VI must be parked first, so that no new tick queues screen updates meanwhile. Calling it from
// within an operation is refused, since the Gfx thread would wait for itself.
void run_renderer_operation(void (*operation)(renderer::RendererContext& context, void* data), void* data) {
    if (operation == nullptr || inside_state_operation) {
        throw std::logic_error("Invalid renderer state operation");
    }
    if (!detail::vi_parked()) {
        throw std::logic_error("Renderer state requires paused VI");
    }
    RendererStateRequest request;
    request.operation = operation;
    request.data = data;
    {
        std::lock_guard lock{state_submission_mutex};
        if (!state_actions_open || detail::exiting()) {
            throw std::runtime_error("Renderer owner is not running");
        }
        // Two requesters can both see the queue open; the exchange lets one through, and the other
        // throws without having queued anything.
        if (state_operation_active.exchange(true)) {
            throw std::logic_error("Nested renderer state operation");
        }
        try {
            events_context.action_queue.push(StateAction{&request});
        } catch (...) {
            // Not queued: no operation is in flight.
            state_operation_active.store(false);
            throw;
        }
    }
    request.done.acquire();
    // Cleared before the error is rethrown, so a failed operation does not block the next one.
    state_operation_active.store(false);
    if (request.error) {
        std::rethrow_exception(request.error);
    }
}
} // namespace state

} // namespace kavrun

// Replaces the queue and message of one event; events other than these four are ignored.
// Registering queue 0 turns the event's messages off again. The lock keeps a completion on another
// thread from seeing a new queue with an old message.
extern "C" void osSetEventMesg(std::uint8_t*, std::uint32_t event, kavrun::PTR mq, kavrun::OSMesg msg) {
    using namespace kavrun;
    std::lock_guard lock{events_context.mutex};
    switch (event) {
    case OS_EVENT_SP: events_context.sp = {mq, msg}; break;
    case OS_EVENT_SI: events_context.si = {mq, msg}; break;
    case OS_EVENT_AI: events_context.ai = {mq, msg}; break;
    case OS_EVENT_DP: events_context.dp = {mq, msg}; break;
    default: break;
    }
}
