// A stop request the tests control, in place of the runtime session's.
#include <mutex>
#include <stop_token>

#include <kavrun/session.hpp>

#include "fake_ui.hpp"

namespace {
std::mutex mutex;
std::stop_source stop;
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

namespace kavrun {

std::stop_token shutdown_token() {
    std::lock_guard lock(mutex);
    return stop.get_token();
}

} // namespace kavrun
