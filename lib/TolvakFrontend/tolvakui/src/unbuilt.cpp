// UI services that are not built yet. Everything that would show something
// says so once on standard error and shows nothing; the settings tabs
// register their configurations so that options can be declared and read;
// nothing reports a success it did not earn.
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "jorvo/unbuilt.hpp"
#include "kavrun/session.hpp"
#include "tolvakui/app_services.hpp"
#include "tolvakui/core/ui_config_page.hpp"
#include "tolvakui/settings.hpp"
#include "tolvakui/ui_runtime.hpp"
#include "tolvakui/core/ui_state.hpp"
#include "uiengine/context.hpp"

namespace tolvakui {

// The tabs register their configurations without options of their own.
namespace config {
tolvak::config::Config* create_general_tab(const GeneralTabOptions&, const std::string& name) {
    jorvo::not_built_yet("tolvakui::config::create_general_tab");
    return create_config_tab(name, general::id, false, {});
}
tolvak::config::Config* create_graphics_tab(const std::string& name, ExtraControls, std::function<void(bool)>, bool) {
    jorvo::not_built_yet("tolvakui::config::create_graphics_tab");
    return create_config_tab(name, graphics::id, true, {});
}
} // namespace config

} // namespace tolvakui


namespace tolvakui::config::graphics {
// The settings' MSAA and refresh-rate texts stay as they are.
void update_msaa_supported(bool) { jorvo::not_built_yet("tolvakui::config::graphics::update_msaa_supported"); }
void update_refresh_rate(std::uint32_t) { jorvo::not_built_yet("tolvakui::config::graphics::update_refresh_rate"); }
} // namespace tolvakui::config::graphics

// The settings as the input's event handling and the UI runtime reach them.
// The settings read as their neutral values (no mouse look, no rumble
// option, no deadzone, sensitivities of 100 %, no debug mode, no background
// input).
namespace tolvakui {
namespace config {
namespace general {
namespace {
constexpr double neutral_percentage = 100.0;
}
bool has_mouse_sensitivity_option() {
    jorvo::not_built_yet("tolvakui::config::general::has_mouse_sensitivity_option");
    return false;
}
bool has_rumble_strength_option() {
    jorvo::not_built_yet("tolvakui::config::general::has_rumble_strength_option");
    return false;
}
double get_mouse_sensitivity() {
    jorvo::not_built_yet("tolvakui::config::general::get_mouse_sensitivity");
    return neutral_percentage;
}
double get_mouse_sensitivity_x() {
    jorvo::not_built_yet("tolvakui::config::general::get_mouse_sensitivity_x");
    return neutral_percentage;
}
double get_mouse_sensitivity_y() {
    jorvo::not_built_yet("tolvakui::config::general::get_mouse_sensitivity_y");
    return neutral_percentage;
}
double get_joystick_deadzone() {
    jorvo::not_built_yet("tolvakui::config::general::get_joystick_deadzone");
    return 0.0;
}
double get_rumble_strength() {
    jorvo::not_built_yet("tolvakui::config::general::get_rumble_strength");
    return neutral_percentage;
}
double get_gyro_sensitivity() {
    jorvo::not_built_yet("tolvakui::config::general::get_gyro_sensitivity");
    return neutral_percentage;
}
bool get_debug_mode_enabled() {
    jorvo::not_built_yet("tolvakui::config::general::get_debug_mode_enabled");
    return false;
}
bool get_background_input_mode_enabled() {
    jorvo::not_built_yet("tolvakui::config::general::get_background_input_mode_enabled");
    return false;
}
} // namespace general
namespace graphics {
void toggle_fullscreen() { jorvo::not_built_yet("tolvakui::config::graphics::toggle_fullscreen"); }
void toggle_modern_lighting() { jorvo::not_built_yet("tolvakui::config::graphics::toggle_modern_lighting"); }
} // namespace graphics
} // namespace config

} // namespace tolvakui
