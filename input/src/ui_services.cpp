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

template <typename Result, typename... Args>
Result ask(Result (*entry)(Args...), Result absent, Args... args) {
    return entry != nullptr ? entry(args...) : absent;
}

template <typename... Args>
void tell(void (*entry)(Args...), Args... args) {
    if (entry != nullptr) {
        entry(args...);
    }
}

} // namespace

void set_ui_services(const UiServices& replacement) { services = replacement; }

void set_input_settings(const InputSettings& replacement) {
    std::lock_guard lock(settings_mutex);
    settings = replacement;
}

InputSettings input_settings() {
    std::lock_guard lock(settings_mutex);
    return settings;
}

namespace ui {
void queue_event(const SDL_Event& event) { tell<const SDL_Event&>(services.queue_event, event); }
bool is_context_capturing_input() { return ask(services.is_context_capturing_input, false); }
bool is_context_capturing_mouse() { return ask(services.is_context_capturing_mouse, false); }
void notify(InputNotice notice) { tell(services.notify, notice); }
void drop_files(const std::vector<std::filesystem::path>& paths) {
    tell<const std::vector<std::filesystem::path>&>(services.drop_files, paths);
}
bool is_ui_built() { return ask(services.is_ui_built, false); }
bool get_cursor_visible() { return ask(services.get_cursor_visible, true); }
} // namespace ui

void set_input_clocks(const InputClocks& replacement) { clocks = replacement; }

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
