// The general settings tab: the input options (rumble, gyro, mouse,
// deadzone, background input) and the hidden debug switch. The readers on
// other threads use the getters in tolvakui/settings.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libtolvak/config.hpp"

namespace tolvakui::config {

enum class BackgroundInputMode : std::uint32_t {
    Off = 0,
    On = 1
};
extern const std::vector<tolvak::config::ConfigOptionEnumOption> background_input_options;

namespace general::options {
inline const std::string debug_mode = "debug_mode";
inline const std::string rumble_strength = "rumble_strength";
inline const std::string gyro_sensitivity = "gyro_sensitivity";
inline const std::string mouse_sensitivity = "mouse_sensitivity";
inline const std::string mouse_sensitivity_x = "mouse_sensitivity_x";
inline const std::string mouse_sensitivity_y = "mouse_sensitivity_y";
inline const std::string joystick_deadzone = "joystick_deadzone";
inline const std::string background_input_mode = "background_input_mode";
} // namespace general::options

// These throw std::runtime_error before create_general_tab. The
// configuration is changed only on the UI thread or under the UI lock.
tolvak::config::Config& get_general_config();
// The stored value of a boolean option (under the UI lock); an option of
// another kind, or none, throws std::bad_variant_access.
bool get_general_config_bool_value(const std::string& key);

namespace general {
// Whether the gyro option was declared (the other two are beside the
// getters).
bool has_gyro_sensitivity_option();
} // namespace general

} // namespace tolvakui::config
