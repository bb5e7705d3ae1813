// Gameplay enhancements as the application set-up and the host callbacks
// reach them: option declarations and migrations, the overlays refreshed on
// the main thread, the cheats of a new session and the grapple's world flag.
#pragma once

#include <array>
#include <cstdint>

#include "libtolvak/config.hpp"
#include "tolvakui/app_services.hpp"

namespace jorvo {
namespace controller {
void register_deadzone(tolvak::config::Config& config);
}
namespace look {
void register_settings(tolvak::config::Config& config, bool auto_aim_default);
void update_ui();
} // namespace look
namespace qol {
void register_settings(tolvak::config::Config& config);
void apply_default_migrations(tolvak::config::Config& config);
bool legacy_bonuses_enabled();
bool legacy_fall_damage_disabled();
// Grapple mode, weapon selection, gadget selection, civilian health.
std::array<std::uint8_t, 4> settings();
} // namespace qol
namespace cheats {
void register_settings(tolvak::config::Config& config);
bool migrate_fall_damage(tolvak::config::Config& config, bool legacy_fall_damage_disabled);
bool enable_all(tolvak::config::Config& config);
void initialize(std::uint8_t* rdram);
} // namespace cheats
namespace fov {
void register_setting(tolvak::config::Config& config);
void create_controls(tolvakui::ContextId context, tolvakui::Element* parent);
} // namespace fov
namespace keyboard {
void configure_defaults();
bool migrate_defaults();
} // namespace keyboard
namespace native_options {
void service_ui_request();
}
namespace radial {
void update_ui();
}
namespace objectives {
void update_ui();
}
namespace vision_battery {
void update_ui();
}
namespace grapple {
void publish_world_active(bool active);
}
} // namespace jorvo
