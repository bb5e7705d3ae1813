// Gameplay enhancements that are not built yet: each declares nothing,
// changes nothing, says so once, and reports no change it did not make.
#include <atomic>
#include <cstdio>

#include "jorvo/gameplay.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

namespace jorvo {
namespace controller {
void register_deadzone(tolvak::config::Config&) { NOT_BUILT("jorvo::controller::register_deadzone"); }
} // namespace controller
namespace look {
void register_settings(tolvak::config::Config&, bool) { NOT_BUILT("jorvo::look::register_settings"); }
void update_ui() { NOT_BUILT("jorvo::look::update_ui"); }
} // namespace look
namespace qol {
void register_settings(tolvak::config::Config&) { NOT_BUILT("jorvo::qol::register_settings"); }
void apply_default_migrations(tolvak::config::Config&) { NOT_BUILT("jorvo::qol::apply_default_migrations"); }
bool legacy_bonuses_enabled() {
    NOT_BUILT("jorvo::qol::legacy_bonuses_enabled");
    return false;
}
bool legacy_fall_damage_disabled() {
    NOT_BUILT("jorvo::qol::legacy_fall_damage_disabled");
    return false;
}
std::array<std::uint8_t, 4> settings() {
    NOT_BUILT("jorvo::qol::settings");
    return {};
}
} // namespace qol
namespace cheats {
void register_settings(tolvak::config::Config&) { NOT_BUILT("jorvo::cheats::register_settings"); }
bool migrate_fall_damage(tolvak::config::Config&, bool) {
    NOT_BUILT("jorvo::cheats::migrate_fall_damage");
    return false;
}
bool enable_all(tolvak::config::Config&) {
    NOT_BUILT("jorvo::cheats::enable_all");
    return false;
}
void initialize(std::uint8_t*) { NOT_BUILT("jorvo::cheats::initialize"); }
} // namespace cheats
namespace fov {
void register_setting(tolvak::config::Config&) { NOT_BUILT("jorvo::fov::register_setting"); }
void create_controls(tolvakui::ContextId, tolvakui::Element*) { NOT_BUILT("jorvo::fov::create_controls"); }
} // namespace fov
namespace keyboard {
void configure_defaults() { NOT_BUILT("jorvo::keyboard::configure_defaults"); }
bool migrate_defaults() {
    NOT_BUILT("jorvo::keyboard::migrate_defaults");
    return false;
}
} // namespace keyboard
namespace native_options {
void service_ui_request() { NOT_BUILT("jorvo::native_options::service_ui_request"); }
} // namespace native_options
namespace radial {
void update_ui() { NOT_BUILT("jorvo::radial::update_ui"); }
} // namespace radial
namespace objectives {
void update_ui() { NOT_BUILT("jorvo::objectives::update_ui"); }
} // namespace objectives
namespace vision_battery {
void update_ui() { NOT_BUILT("jorvo::vision_battery::update_ui"); }
} // namespace vision_battery
namespace grapple {
void publish_world_active(bool) { NOT_BUILT("jorvo::grapple::publish_world_active"); }
} // namespace grapple
} // namespace jorvo
