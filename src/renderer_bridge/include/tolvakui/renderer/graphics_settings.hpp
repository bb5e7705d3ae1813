#pragma once

// Translation of the OS layer's graphics settings into the renderer's
// configuration records. Note the different numberings: the OS layer's API
// is 0 Auto, 1 D3D12, 2 Vulkan, 3 Metal where the renderer's is 0 D3D12,
// 1 Vulkan, 2 Metal, 3 Automatic; its high-precision framebuffer 0 Auto,
// 1 On, 2 Off becomes the colour format 2 Automatic, 1 High, 0 Standard;
// its resolution 2 Auto means the renderer's WindowIntegerScale.

#include <cstdint>
#include <cstdio>
#include <optional>

#include "tolvakui/renderer/os_graphics_config.hpp"
#include "xelu/common/user_configuration.hpp"

namespace tolvakui::renderer {

// Single values; a value above the accepted range throws
// std::invalid_argument.
XELU::UserConfiguration::AspectRatio to_xelu(os::AspectRatio value);
XELU::UserConfiguration::Antialiasing to_xelu(os::Antialiasing value);
XELU::UserConfiguration::RefreshRate to_xelu(os::RefreshRate value);
XELU::UserConfiguration::InternalColorFormat to_xelu(os::HighPrecisionFramebuffer value);
XELU::EnhancementConfiguration::Presentation::Mode to_xelu(PresentationMode value);
// Every value outside 1 to 3 (Auto included) asks for the automatic choice.
XELU::UserConfiguration::GraphicsAPI to_xelu(os::GraphicsApi value);
// The renderer's API in the OS layer's numbering; nothing for a value the
// renderer does not name.
std::optional<os::GraphicsApi> to_os(XELU::UserConfiguration::GraphicsAPI value);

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
