// The record of UI services, the settings the input reads, and the input's
// clocks.
#include <SDL.h>

#include <chrono>
#include <mutex>

#include "input_internal.hpp"
#include "kavrun/timer.hpp"

namespace tolvakinput {
namespace {

UiServices services;
InputClocks clocks;

std::mutex settings_mutex;
InputSettings settings;

} // namespace

// Overwrites the record in place, so a reference obtained earlier from ui_services shows the new
// services.
void set_ui_services(const UiServices& replacement) { services = replacement; }

void set_input_settings(const InputSettings& replacement) {
    std::lock_guard lock(settings_mutex);
    settings = replacement;
}

// Returns a copy made under the lock, so the caller has one complete set of settings even if
// set_input_settings runs right after.
InputSettings input_settings() {
    std::lock_guard lock(settings_mutex);
    return settings;
}

const UiServices& ui_services() { return services; }

void set_input_clocks(const InputClocks& replacement) { clocks = replacement; }

// Each clock can be replaced on its own; a null member of clocks falls back to the real time
// source, here the monotonic clock.
std::int64_t steady_ms() {
    if (clocks.steady_ms != nullptr) {
        return clocks.steady_ms();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t sdl_ticks_ms() { return clocks.sdl_ticks_ms != nullptr ? clocks.sdl_ticks_ms() : SDL_GetTicks64(); }

std::chrono::nanoseconds since_start() {
    return clocks.since_start != nullptr ? clocks.since_start() : kavrun::time_since_start();
}

} // namespace tolvakinput
