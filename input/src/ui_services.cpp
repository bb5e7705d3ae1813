// The record of UI services and the input's clocks.
#include <SDL.h>

#include <chrono>

#include "input_internal.hpp"
#include "kavrun/timer.hpp"

namespace tolvakinput {
namespace {

UiServices services;
InputClocks clocks;

// Percentages the settings read as neutral when there is no settings tab.
constexpr double neutral_percentage = 100.0;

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
bool has_mouse_sensitivity_option() { return ask(services.has_mouse_sensitivity_option, false); }
bool has_rumble_strength_option() { return ask(services.has_rumble_strength_option, false); }
double get_mouse_sensitivity() { return ask(services.get_mouse_sensitivity, neutral_percentage); }
double get_mouse_sensitivity_x() { return ask(services.get_mouse_sensitivity_x, neutral_percentage); }
double get_mouse_sensitivity_y() { return ask(services.get_mouse_sensitivity_y, neutral_percentage); }
double get_joystick_deadzone() { return ask(services.get_joystick_deadzone, 0.0); }
double get_rumble_strength() { return ask(services.get_rumble_strength, neutral_percentage); }
double get_gyro_sensitivity() { return ask(services.get_gyro_sensitivity, neutral_percentage); }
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
