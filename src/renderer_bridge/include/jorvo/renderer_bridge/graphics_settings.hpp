#pragma once

// Translation of the OS layer's graphics settings and set-up result into
// the renderer's records and back. Each side keeps its own numbering; the
// one place that pairs them is the table of each conversion.

#include <cstdint>
#include <cstdio>
#include <optional>

#include "jorvo/renderer_bridge/os_graphics_config.hpp"
#include "xelu/app/application.hpp"
#include "xelu/common/user_configuration.hpp"

namespace tolvakui::renderer {

// Single values, each enumeration through one table of the values both
// sides name. A value above the accepted range throws
// std::invalid_argument; an accepted number the table does not name passes
// unchanged (an aspect ratio of 3, an antialiasing value of 4).
XELU::UserConfiguration::AspectRatio to_xelu(os::AspectRatio value);
XELU::UserConfiguration::Antialiasing to_xelu(os::Antialiasing value);
XELU::UserConfiguration::RefreshRate to_xelu(os::RefreshRate value);
XELU::UserConfiguration::InternalColorFormat to_xelu(os::HighPrecisionFramebuffer value);
XELU::EnhancementConfiguration::Presentation::Mode to_xelu(PresentationMode value);
// Every value outside 1 to 3 (Auto included) asks for the automatic choice.
XELU::UserConfiguration::GraphicsAPI to_xelu(os::GraphicsApi value);
// Both original sizes are the manual scale (its multiplier is
// set_user_config's); any other value is the window's integer scale.
XELU::UserConfiguration::Resolution to_xelu(os::Resolution value);
// Nothing for a value the OS layer does not name.
std::optional<XELU::Application::SetupResult> to_xelu(os::SetupResult value);

// The renderer's values in the OS layer's numbering; nothing for a value
// the OS layer has no counterpart for (the manual aspect ratio, 8x
// antialiasing, the renderer's original resolution). The manual scale is
// the OS layer's Original, the first of the two sizes it stands for.
std::optional<os::AspectRatio> to_os(XELU::UserConfiguration::AspectRatio value);
std::optional<os::Antialiasing> to_os(XELU::UserConfiguration::Antialiasing value);
std::optional<os::RefreshRate> to_os(XELU::UserConfiguration::RefreshRate value);
std::optional<os::GraphicsApi> to_os(XELU::UserConfiguration::GraphicsAPI value);
std::optional<os::Resolution> to_os(XELU::UserConfiguration::Resolution value);
std::optional<os::SetupResult> to_os(XELU::Application::SetupResult value);

// Writes the user's choices into the renderer's user configuration. A
// failing range check throws std::invalid_argument and leaves the fields
// written before it in place. The API and the enhancement fields are not
// written here.
void set_user_config(XELU::UserConfiguration& userConfig, const os::GraphicsConfig& config);

bool same_graphics_config(const os::GraphicsConfig& a, const os::GraphicsConfig& b);

void print_apply_line(const XELU::UserConfiguration& userConfig, const os::GraphicsConfig& config);

template <typename Application>
void set_application_user_config(Application& application, const os::GraphicsConfig& config) {
    set_user_config(application.userConfig, config);
}

// A settings change on the renderer application: false when nothing
// differs. The full-screen switch comes before the range checks, so a
// throwing check leaves it in place; the log line, the publication and the
// multisampling update come after them.
template <typename Application>
bool update_application_config(Application& application, const os::GraphicsConfig& oldConfig,
                               const os::GraphicsConfig& newConfig) {
    if (same_graphics_config(oldConfig, newConfig)) {
        return false;
    }
    if (oldConfig.wm_option != newConfig.wm_option) {
        application.setFullScreen(newConfig.wm_option == os::WindowMode::Fullscreen);
    }
    set_user_config(application.userConfig, newConfig);
    print_apply_line(application.userConfig, newConfig);
    const bool discardFramebuffers =
        oldConfig.res_option != newConfig.res_option || oldConfig.ar_option != newConfig.ar_option ||
        oldConfig.ds_option != newConfig.ds_option || oldConfig.msaa_option != newConfig.msaa_option;
    application.updateUserConfig(discardFramebuffers);
    if (oldConfig.msaa_option != newConfig.msaa_option) {
        application.updateMultisampling();
    }
    return true;
}

} // namespace tolvakui::renderer
