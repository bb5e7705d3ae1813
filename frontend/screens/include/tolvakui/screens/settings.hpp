// The settings menus' services the program reaches: the general tab's
// options (the tab hands the input its own copy of those it reads,
// tolvakinput/input_settings.hpp), the modal, the graphics tab's switches and
// the controls page (tolvakui::controls_page).
#pragma once

#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config_page_controls.hpp"

namespace tolvakui {

namespace config {
namespace general {
// Any thread. These read copies of the applied values and throw
// std::runtime_error before create_general_tab; an option that was not
// declared gives std::bad_variant_access.
bool has_mouse_sensitivity_option();
bool has_rumble_strength_option();
// Percentages: 100 is neutral sensitivity and full rumble; the deadzone in
// percent of full deflection.
double get_mouse_sensitivity();
double get_mouse_sensitivity_x();
double get_mouse_sensitivity_y();
double get_joystick_deadzone();
double get_rumble_strength();
double get_gyro_sensitivity();
bool get_debug_mode_enabled();
// Controllers reach the program while its window is not focused.
bool get_background_input_mode_enabled();
} // namespace general

// Builds the settings modal (the UI's init hook, after finalize, with no
// context open on the thread); throws std::runtime_error before finalize
// and when the modal exists.
void init_modal();
// These throw std::runtime_error until the modal is built. Opening and
// closing take the UI lock; closing asks the current tab first. The
// `_locked` forms are for a caller that holds the UI lock (the token is its
// hold) and has no context open, such as a queued UI action.
ContextId get_config_context_id();
void open();
void close();
void open_locked(const UiLock& lock);
void close_locked(const UiLock& lock);

namespace graphics {
// Main thread, from the SDL event filter; takes the UI lock. Switches the
// window mode, applies it at once and writes the graphics file.
void toggle_fullscreen();
// From an action queued for the UI thread: switches the enhanced textures,
// or tells the user that the pack is missing. The second form with the
// action's hold of the UI lock.
void toggle_modern_lighting();
void toggle_modern_lighting_locked(const UiLock& lock);
} // namespace graphics
} // namespace config

} // namespace tolvakui
