// The general tab. Its options are declared once at start-up; the input's
// threads and the UI read copies of their applied values, so no reader
// touches the configuration while the options page changes it. The options
// the input reads are handed to it as they change.
#include "tolvakui/screens/ui_config_tab_general.hpp"

#include <mutex>
#include <stdexcept>
#include <variant>

#include "tolvakinput/input_settings.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/screens/settings.hpp"

namespace tolvakui::config {

const std::vector<tolvak::config::ConfigOptionEnumOption> background_input_options = {
    {BackgroundInputMode::Off, "Off"},
    {BackgroundInputMode::On, "On"},
};

namespace {

namespace general_keys = general::options;

// Set as the first step of create_general_tab and never cleared. It is a plain bool, so the tab
// has to be created before other threads call the getters.
bool created_general_config = false;

// An option's published value; an option that was not declared has none.
template <typename T>
struct GeneralValue {
    // Set by publish and publish_for_input, and the only sign that the option exists; value alone
    // cannot tell an undeclared option from one with a default.
    bool declared = false;
    PublishedValue<T> value;

    T get() const {
        // The same exception std::get raises for a wrong alternative. If a game leaves
        // has_gyro_sensitivity false, get_gyro_sensitivity ends here, so callers ask
        // has_gyro_sensitivity_option first.
        if (!declared) {
            throw std::bad_variant_access();
        }
        return value.get();
    }
};

GeneralValue<bool> debug_mode;
GeneralValue<double> rumble_strength;
GeneralValue<double> gyro_sensitivity;
GeneralValue<double> mouse_sensitivity;
GeneralValue<double> mouse_sensitivity_x;
GeneralValue<double> mouse_sensitivity_y;
GeneralValue<double> joystick_deadzone;
GeneralValue<std::uint32_t> background_input_mode;

void require_general_config() {
    if (!created_general_config) {
        throw std::runtime_error("General config has not been created yet. Call create_general_tab() first.");
    }
}

// The input's copy of the options it reads, taken from the published ones.
void publish_to_input() {
    // The whole record is rebuilt on each change, not just the field that changed. Options that
    // were not declared keep the defaults of InputSettings, and the two flags tell the input
    // whether the mouse and rumble options exist.
    tolvakinput::InputSettings settings;
    settings.has_mouse_sensitivity_option = mouse_sensitivity.declared;
    settings.has_rumble_strength_option = rumble_strength.declared;
    // This one flag stands for all three mouse options. It holds because create_general_tab
    // publishes the two axis options before mouse_sensitivity; were the order reversed, a call in
    // between would find mouse_sensitivity declared and throw on the horizontal value.
    if (mouse_sensitivity.declared) {
        settings.mouse_sensitivity = mouse_sensitivity.get();
        settings.mouse_sensitivity_x = mouse_sensitivity_x.get();
        settings.mouse_sensitivity_y = mouse_sensitivity_y.get();
    }
    if (joystick_deadzone.declared) {
        settings.joystick_deadzone = joystick_deadzone.get();
    }
    if (rumble_strength.declared) {
        settings.rumble_strength = rumble_strength.get();
    }
    if (gyro_sensitivity.declared) {
        settings.gyro_sensitivity = gyro_sensitivity.get();
    }
    tolvakinput::set_input_settings(settings);
}

template <typename T>
void publish(tolvak::config::Config& config, const std::string& key, GeneralValue<T>& target) {
    // Marked before publish_option is called, so that anything run during the registration can
    // already use get().
    target.declared = true;
    publish_option(config, key, target.value);
}

// An option the input reads: each applied value reaches the input too.
void publish_for_input(tolvak::config::Config& config, const std::string& key, GeneralValue<double>& target) {
    target.declared = true;
    // The callback ignores its arguments and reads the published values again, so it depends on
    // publish_option storing the new value in the target before calling it.
    publish_option(config, key, target.value,
                   [](tolvak::config::ConfigValueVariant, tolvak::config::ConfigValueVariant,
                      tolvak::config::OptionChangeContext) { publish_to_input(); });
}

// Both axes go through this helper, so their limits, step and default cannot drift apart.
void add_mouse_multiplier(tolvak::config::Config& config, const std::string& key, const std::string& name,
                          const std::string& description) {
    config.add_number_option(key, name, description, 0, 200, 5, 0, true, 100);
}

} // namespace

tolvak::config::Config* create_general_tab(const GeneralTabOptions& options, const std::string& name) {
    created_general_config = true;
    tolvak::config::Config* config = create_config_tab(name, general::id, false, options.add_extra_controls);
    config->add_bool_option(general_keys::debug_mode, "Debug Mode", "Enables debugging features.", false, true);
    publish(*config, general_keys::debug_mode, debug_mode);
    // Each optional setting is added and published under the same condition, so its declared flag
    // mirrors the game's choice. The option has to be added first, since publish_option refers to
    // it by key.
    if (options.has_rumble_strength) {
        config->add_percent_number_option(general_keys::rumble_strength, "Rumble Strength",
                                          "Controls the strength of rumble when using a controller that supports "
                                          "it. <b>Setting this to zero will disable rumble.</b>",
                                          25);
        publish_for_input(*config, general_keys::rumble_strength, rumble_strength);
    }
    if (options.has_gyro_sensitivity) {
        config->add_percent_number_option(
            general_keys::gyro_sensitivity, "Gyro Sensitivity",
            "Controls the sensitivity of gyro aiming on supported controllers. 100% follows the controller's "
            "rotation.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To recalibrate controller "
            "gyro, set the controller down on a still, flat surface for 5 seconds.</b>",
            100);
        publish_for_input(*config, general_keys::gyro_sensitivity, gyro_sensitivity);
    }
    if (options.has_mouse_sensitivity) {
        add_mouse_multiplier(*config, general_keys::mouse_sensitivity_x, "Mouse Horizontal Sensitivity",
                             "Horizontal multiplier for mouse aiming.");
        add_mouse_multiplier(*config, general_keys::mouse_sensitivity_y, "Mouse Vertical Sensitivity",
                             "Vertical multiplier for mouse aiming.");
        config->add_percent_number_option(
            general_keys::mouse_sensitivity, "Mouse Sensitivity",
            "Controls mouse-look sensitivity. <b>Setting this to zero will disable mouse aiming.</b>", 41);
        // The axes come first and mouse_sensitivity last, because publish_to_input takes the last
        // one's flag as proof that all three can be read.
        publish_for_input(*config, general_keys::mouse_sensitivity_x, mouse_sensitivity_x);
        publish_for_input(*config, general_keys::mouse_sensitivity_y, mouse_sensitivity_y);
        publish_for_input(*config, general_keys::mouse_sensitivity, mouse_sensitivity);
    }
    // Declared for each game, whatever its options, so get_joystick_deadzone has a value once the
    // tab exists.
    config->add_percent_number_option(general_keys::joystick_deadzone, "Joystick Deadzone",
                                      "Applies a deadzone to joystick inputs.", 5);
    publish_for_input(*config, general_keys::joystick_deadzone, joystick_deadzone);
    config->add_enum_option(general_keys::background_input_mode, "Background Input Mode",
                            "Allows the game to read controller input when out of focus.<br/><b>This setting does "
                            "not affect keyboard input.</b>",
                            background_input_options, static_cast<std::uint32_t>(BackgroundInputMode::On));
    publish(*config, general_keys::background_input_mode, background_input_mode);
    // Hands over the starting values once everything is declared. A game that declares neither
    // mouse nor rumble options still gets its two false flags to the input this way.
    publish_to_input();
    return config;
}

tolvak::config::Config& get_general_config() {
    require_general_config();
    return get_config(general::id);
}

bool get_general_config_bool_value(const std::string& key) {
    tolvak::config::Config& config = get_general_config();
    // This reads the configuration itself, not a published copy, so it needs the UI lock; the
    // result is taken before the lock is released. A key whose option is not a bool makes std::get
    // throw.
    UiLock lock;
    return std::get<bool>(config.get_option_value(key));
}

namespace general {

// The options are declared only while the tab is created, before any
// reader runs, so whether one was declared never changes afterwards.
bool has_rumble_strength_option() {
    require_general_config();
    return rumble_strength.declared;
}
bool has_gyro_sensitivity_option() {
    require_general_config();
    return gyro_sensitivity.declared;
}
// Answers for the horizontal and vertical multipliers as well, as the three are declared together.
bool has_mouse_sensitivity_option() {
    require_general_config();
    return mouse_sensitivity.declared;
}

// This getter and those below read the published copy and take no UI lock. They throw
// std::runtime_error before the tab is created and std::bad_variant_access for an option the game
// did not declare.
double get_rumble_strength() {
    require_general_config();
    return rumble_strength.get();
}
double get_gyro_sensitivity() {
    require_general_config();
    return gyro_sensitivity.get();
}
double get_mouse_sensitivity() {
    require_general_config();
    return mouse_sensitivity.get();
}
double get_mouse_sensitivity_x() {
    require_general_config();
    return mouse_sensitivity_x.get();
}
double get_mouse_sensitivity_y() {
    require_general_config();
    return mouse_sensitivity_y.get();
}
double get_joystick_deadzone() {
    require_general_config();
    return joystick_deadzone.get();
}
bool get_background_input_mode_enabled() {
    require_general_config();
    // Only the stored value of On counts as enabled; any other value reads as off.
    return background_input_mode.get() == static_cast<std::uint32_t>(BackgroundInputMode::On);
}
bool get_debug_mode_enabled() {
    require_general_config();
    return debug_mode.get();
}

} // namespace general

} // namespace tolvakui::config
