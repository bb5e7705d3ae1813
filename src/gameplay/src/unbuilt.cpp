// Gameplay enhancements that are not built yet: each declares nothing,
// changes nothing, says so once, and reports no change it did not make.
#include <cstdio>

#include "jorvo/unbuilt.hpp"
#include "jorvo/gameplay.hpp"

namespace jorvo {
namespace controller {
void register_deadzone(tolvak::config::Config&) { jorvo::not_built_yet("jorvo::controller::register_deadzone"); }
} // namespace controller
namespace look {
void register_settings(tolvak::config::Config&, bool) { jorvo::not_built_yet("jorvo::look::register_settings"); }
void update_ui() { jorvo::not_built_yet("jorvo::look::update_ui"); }
} // namespace look
namespace qol {
void register_settings(tolvak::config::Config&) { jorvo::not_built_yet("jorvo::qol::register_settings"); }
void apply_default_migrations(tolvak::config::Config&) { jorvo::not_built_yet("jorvo::qol::apply_default_migrations"); }
bool legacy_bonuses_enabled() {
    jorvo::not_built_yet("jorvo::qol::legacy_bonuses_enabled");
    return false;
}
bool legacy_fall_damage_disabled() {
    jorvo::not_built_yet("jorvo::qol::legacy_fall_damage_disabled");
    return false;
}
std::array<std::uint8_t, 4> settings() {
    jorvo::not_built_yet("jorvo::qol::settings");
    return {};
}
} // namespace qol
namespace cheats {
void register_settings(tolvak::config::Config&) { jorvo::not_built_yet("jorvo::cheats::register_settings"); }
bool migrate_fall_damage(tolvak::config::Config&, bool) {
    jorvo::not_built_yet("jorvo::cheats::migrate_fall_damage");
    return false;
}
bool enable_all(tolvak::config::Config&) {
    jorvo::not_built_yet("jorvo::cheats::enable_all");
    return false;
}
void initialize(std::uint8_t*) { jorvo::not_built_yet("jorvo::cheats::initialize"); }
} // namespace cheats
namespace fov {
void register_setting(tolvak::config::Config&) { jorvo::not_built_yet("jorvo::fov::register_setting"); }
void create_controls(tolvakui::ContextId, tolvakui::Element*) { jorvo::not_built_yet("jorvo::fov::create_controls"); }
} // namespace fov
namespace keyboard {
void configure_defaults() { jorvo::not_built_yet("jorvo::keyboard::configure_defaults"); }
bool migrate_defaults() {
    jorvo::not_built_yet("jorvo::keyboard::migrate_defaults");
    return false;
}
} // namespace keyboard
namespace native_options {
void service_ui_request() { jorvo::not_built_yet("jorvo::native_options::service_ui_request"); }
} // namespace native_options
namespace radial {
void update_ui() { jorvo::not_built_yet("jorvo::radial::update_ui"); }
} // namespace radial
namespace objectives {
void update_ui() { jorvo::not_built_yet("jorvo::objectives::update_ui"); }
} // namespace objectives
namespace vision_battery {
void update_ui() { jorvo::not_built_yet("jorvo::vision_battery::update_ui"); }
} // namespace vision_battery
namespace grapple {
void publish_world_active(bool) { jorvo::not_built_yet("jorvo::grapple::publish_world_active"); }
} // namespace grapple
} // namespace jorvo
