// The general settings the input reads. The settings publish them when they
// are declared and whenever an applied value changes; until then the input
// reads them as absent: no mouse-sensitivity or rumble-strength option,
// neutral sensitivities, no deadzone of the settings' own.
#pragma once

namespace tolvakinput {

// Percentages: 100 is neutral sensitivity and full rumble; the deadzone in
// percent of full deflection.
struct InputSettings {
    bool has_mouse_sensitivity_option = false;
    bool has_rumble_strength_option = false;
    double mouse_sensitivity = 100.0;
    double mouse_sensitivity_x = 100.0;
    double mouse_sensitivity_y = 100.0;
    double joystick_deadzone = 0.0;
    double rumble_strength = 100.0;
    double gyro_sensitivity = 100.0;

    bool operator==(const InputSettings&) const = default;
};

// Any thread; the record is replaced and read whole.
void set_input_settings(const InputSettings& settings);
InputSettings input_settings();

} // namespace tolvakinput
