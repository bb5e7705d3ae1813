// Temporary bodies for the runtime core's session, which is not built yet.
// Each does the least its callers need and says so once on standard error.
#include <atomic>
#include <cstdio>
#include <stop_token>

#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"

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
