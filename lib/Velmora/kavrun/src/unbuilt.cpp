// Temporary bodies for services that are not built yet: the event threads,
// the video interface, the audio interface and the runtime core's session.
// Each does the least its callers need and says so once on standard error.
#include <atomic>
#include <cstdio>
#include <stop_token>

#include "kavrun/audio.hpp"
#include "kavrun/events.hpp"
#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/vi.hpp"

namespace {

void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}

#define NOT_BUILT(name)                          \
    do {                                         \
        static std::atomic<bool> said_{false};   \
        not_built(name, said_);                  \
    } while (false)

} // namespace

namespace kavrun {

void events::set_callbacks(const events::callbacks_t&) {
    NOT_BUILT("kavrun::events::set_callbacks");
}
void init_events(std::uint8_t*, SDL_Window*) {
    NOT_BUILT("kavrun::init_events");
}
void join_event_threads() {
    NOT_BUILT("kavrun::join_event_threads");
}
void submit_rsp_task(std::uint8_t*, PTR) {
    NOT_BUILT("kavrun::submit_rsp_task");
}
void trigger_config_action() {
    NOT_BUILT("kavrun::trigger_config_action");
}
void send_si_message() {
    NOT_BUILT("kavrun::send_si_message");
}
void send_ai_message() {
    NOT_BUILT("kavrun::send_ai_message");
}

void set_audio_callbacks(const audio_callbacks_t&) {
    NOT_BUILT("kavrun::set_audio_callbacks");
}
void init_audio() {
    NOT_BUILT("kavrun::init_audio");
}
void shutdown_audio() {
    NOT_BUILT("kavrun::shutdown_audio");
}
void set_audio_frequency(std::uint32_t) {
    NOT_BUILT("kavrun::set_audio_frequency");
}
void queue_audio_buffer(std::uint8_t*, PTR, std::uint32_t) {
    NOT_BUILT("kavrun::queue_audio_buffer");
}
std::uint32_t get_remaining_audio_bytes() {
    NOT_BUILT("kavrun::get_remaining_audio_bytes");
    return 0;
}

} // namespace kavrun

extern "C" {
void osSetEventMesg(std::uint8_t*, std::uint32_t, kavrun::PTR, kavrun::OSMesg) {
    NOT_BUILT("osSetEventMesg");
}
void osViSetEvent(std::uint8_t*, kavrun::PTR, kavrun::OSMesg, std::uint32_t) {
    NOT_BUILT("osViSetEvent");
}
void osViSwapBuffer(std::uint8_t*, std::uint32_t) {
    NOT_BUILT("osViSwapBuffer");
}
void osViSetMode(std::uint8_t*, kavrun::PTR) {
    NOT_BUILT("osViSetMode");
}
void osViSetSpecialFeatures(std::uint32_t) {
    NOT_BUILT("osViSetSpecialFeatures");
}
void osViBlack(std::uint8_t) {
    NOT_BUILT("osViBlack");
}
void osViRepeatLine(std::uint8_t) {
    NOT_BUILT("osViRepeatLine");
}
void osViSetXScale(float) {
    NOT_BUILT("osViSetXScale");
}
void osViSetYScale(float) {
    NOT_BUILT("osViSetYScale");
}
std::uint32_t osViGetNextFramebuffer() {
    NOT_BUILT("osViGetNextFramebuffer");
    return 0;
}
std::uint32_t osViGetCurrentFramebuffer() {
    NOT_BUILT("osViGetCurrentFramebuffer");
    return 0;
}
}

// The runtime core's session. Weak, so that the runtime core's definitions
// (and a test's stand-in runtime) take their place without further change.
namespace kavrun {
namespace {
std::stop_source& unbuilt_session() {
    static std::stop_source source;
    return source;
}
} // namespace

__attribute__((weak)) void quit() {
    NOT_BUILT("kavrun::quit");
    unbuilt_session().request_stop();
}
__attribute__((weak)) bool is_game_started() {
    NOT_BUILT("kavrun::is_game_started");
    return false;
}
__attribute__((weak)) bool is_game_active() {
    NOT_BUILT("kavrun::is_game_active");
    return false;
}
__attribute__((weak)) std::stop_token shutdown_token() {
    NOT_BUILT("kavrun::shutdown_token");
    return unbuilt_session().get_token();
}
} // namespace kavrun

// With no game current a new guest thread has nothing to run.
__attribute__((weak)) void run_thread_function(std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {
    NOT_BUILT("run_thread_function");
    throw kavrun::thread_terminated{};
}
