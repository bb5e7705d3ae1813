// A session whose stop request the tests control, handed to the OS layer in
// place of the runtime's.
#include <mutex>
#include <stop_token>

#include <kavrun/session.hpp>
#include <kavrun/threads.hpp>

#include "fake_ui.hpp"

namespace {
std::mutex mutex;
std::stop_source stop;

std::stop_token shutdown_token() {
    std::lock_guard lock(mutex);
    return stop.get_token();
}

const bool session_set = [] {
    kavrun::session::set_callbacks({
        [] { fake_ui::request_stop(); },
        [] { return false; },
        [] { return false; },
        shutdown_token,
        [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) { throw kavrun::thread_terminated{}; },
    });
    return true;
}();
} // namespace

namespace fake_ui {

void request_stop() {
    std::lock_guard lock(mutex);
    stop.request_stop();
}

void reset_stop() {
    std::lock_guard lock(mutex);
    stop = std::stop_source();
}

} // namespace fake_ui
