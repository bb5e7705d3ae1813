// What the input's event handling asks of the UI runtime, the settings and
// the launcher, which are built above the input. The program fills the record
// once at start, before the first pump; until then every answer is "no UI":
// nothing captures input, events and actions are dropped, options are absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

union SDL_Event;

namespace tolvakinput {

struct UiServices {
    // UI runtime.
    void (*queue_event)(const SDL_Event& event) = nullptr;
    bool (*is_context_capturing_input)() = nullptr;
    bool (*is_context_capturing_mouse)() = nullptr;
    void (*open_quit_game_prompt)() = nullptr;
    void (*activate_mouse)() = nullptr;
    void (*drop_files)(const std::vector<std::filesystem::path>& paths) = nullptr;
    // Whether the UI is built; drops completed before are held until it is.
    bool (*is_ui_built)() = nullptr;
    void (*queue_ui_action)(std::function<void()> action) = nullptr;
    bool (*get_cursor_visible)() = nullptr;
    // Whether the settings modal's context is shown.
    bool (*is_config_shown)() = nullptr;

    // Settings: the general tab's options (percentages).
    bool (*has_mouse_sensitivity_option)() = nullptr;
    bool (*has_rumble_strength_option)() = nullptr;
    double (*get_mouse_sensitivity)() = nullptr;
    double (*get_mouse_sensitivity_x)() = nullptr;
    double (*get_mouse_sensitivity_y)() = nullptr;
    double (*get_joystick_deadzone)() = nullptr;
    double (*get_rumble_strength)() = nullptr;
    double (*get_gyro_sensitivity)() = nullptr;
    // Settings: the modal and the graphics tab's switches; the controls page's
    // re-render when the page exists.
    void (*open_config)() = nullptr;
    void (*close_config)() = nullptr;
    void (*toggle_fullscreen)() = nullptr;
    void (*toggle_modern_lighting)() = nullptr;
    void (*force_controls_update)() = nullptr;

    // Launcher.
    void (*process_game_started)() = nullptr;
    void (*close_assign_players_modal)() = nullptr;
};

// Replaces the whole record; entries left null answer "no UI". Called on the
// main thread before the first pump and before any game thread reads input.
void set_ui_services(const UiServices& services);

} // namespace tolvakinput
