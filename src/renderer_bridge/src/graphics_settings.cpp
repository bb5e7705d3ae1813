#include "tolvakui/renderer/graphics_settings.hpp"

#include <optional>
#include <stdexcept>

namespace tolvakui::renderer {

namespace {

using XELU::UserConfiguration;

// Values are taken as unsigned 32-bit numbers, so a negative one is above
// every range.
template <typename Enum>
uint32_t raw(Enum value) {
    return uint32_t(value);
}

template <typename Enum>
uint32_t checked(Enum value, uint32_t highest, const char* message) {
    const uint32_t number = raw(value);
    if (number > highest) {
        throw std::invalid_argument(message);
    }
    return number;
}

} // namespace

UserConfiguration::AspectRatio to_xelu(os::AspectRatio value) {
    return UserConfiguration::AspectRatio(checked(value, 3, "Invalid renderer aspect-ratio option"));
}

UserConfiguration::Antialiasing to_xelu(os::Antialiasing value) {
    return UserConfiguration::Antialiasing(checked(value, 4, "Invalid renderer antialiasing option"));
}

UserConfiguration::RefreshRate to_xelu(os::RefreshRate value) {
    return UserConfiguration::RefreshRate(checked(value, 3, "Invalid renderer refresh-rate option"));
}

UserConfiguration::InternalColorFormat to_xelu(os::HighPrecisionFramebuffer value) {
    switch (checked(value, 3, "Invalid high-precision-framebuffer option")) {
    case 0: return UserConfiguration::InternalColorFormat::Automatic;
    case 1: return UserConfiguration::InternalColorFormat::High;
    case 2: return UserConfiguration::InternalColorFormat::Standard;
    default: return UserConfiguration::InternalColorFormat(3);
    }
}

XELU::EnhancementConfiguration::Presentation::Mode to_xelu(PresentationMode value) {
    return XELU::EnhancementConfiguration::Presentation::Mode(
        checked(value, 2, "Invalid renderer presentation option"));
}

namespace {

// The one correspondence of the two numberings of the graphics API.
struct GraphicsApiPair {
    os::GraphicsApi os;
    UserConfiguration::GraphicsAPI xelu;
};

constexpr GraphicsApiPair GraphicsApis[] = {
    {os::GraphicsApi::Auto, UserConfiguration::GraphicsAPI::Automatic},
    {os::GraphicsApi::D3D12, UserConfiguration::GraphicsAPI::D3D12},
    {os::GraphicsApi::Vulkan, UserConfiguration::GraphicsAPI::Vulkan},
    {os::GraphicsApi::Metal, UserConfiguration::GraphicsAPI::Metal},
};

} // namespace

UserConfiguration::GraphicsAPI to_xelu(os::GraphicsApi value) {
    for (const GraphicsApiPair& pair : GraphicsApis) {
        if (pair.os == value) {
            return pair.xelu;
        }
    }
    return UserConfiguration::GraphicsAPI::Automatic;
}

std::optional<os::GraphicsApi> to_os(UserConfiguration::GraphicsAPI value) {
    for (const GraphicsApiPair& pair : GraphicsApis) {
        if (pair.xelu == value) {
            return pair.os;
        }
    }
    return std::nullopt;
}

void set_user_config(UserConfiguration& userConfig, const os::GraphicsConfig& config) {
    userConfig.developerMode = config.developer_mode;

    const int32_t ds = int32_t(config.ds_option);
    switch (raw(config.res_option)) {
    case 0:
        userConfig.resolution = UserConfiguration::Resolution::Manual;
        userConfig.resolutionMultiplier = ds >= 1 ? double(ds) : 1.0;
        userConfig.downsampleMultiplier = ds >= 1 ? ds : 1;
        break;
    case 1:
        userConfig.resolution = UserConfiguration::Resolution::Manual;
        userConfig.resolutionMultiplier = ds >= 1 ? 2.0 * double(ds) : 2.0;
        userConfig.downsampleMultiplier = ds >= 1 ? ds : 1;
        break;
    default:
        userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
        userConfig.downsampleMultiplier = 1;
        break;
    }

    switch (raw(config.hr_option)) {
    case 1:
        userConfig.extAspectRatio = UserConfiguration::AspectRatio::Manual;
        userConfig.extAspectTarget = 16.0 / 9.0;
        break;
    case 2: userConfig.extAspectRatio = UserConfiguration::AspectRatio::Expand; break;
    default: userConfig.extAspectRatio = UserConfiguration::AspectRatio::Original; break;
    }

    userConfig.aspectRatio = to_xelu(config.ar_option);
    userConfig.antialiasing = to_xelu(config.msaa_option);
    const UserConfiguration::RefreshRate refreshRate = to_xelu(config.rr_option);
    userConfig.refreshRate = refreshRate;
    userConfig.refreshRateTarget = int32_t(config.rr_manual_value);
    const UserConfiguration::InternalColorFormat colorFormat = to_xelu(config.hpfb_option);
    userConfig.lightingMode = UserConfiguration::LightingMode::Original;
    userConfig.modernTextures = int32_t(config.lighting_option) == 1;
    userConfig.displayBuffering = 1;
    userConfig.internalColorFormat = colorFormat;
}

bool same_graphics_config(const os::GraphicsConfig& a, const os::GraphicsConfig& b) {
    return a.developer_mode == b.developer_mode && a.res_option == b.res_option && a.wm_option == b.wm_option &&
           a.hr_option == b.hr_option && a.api_option == b.api_option && a.ar_option == b.ar_option &&
           a.msaa_option == b.msaa_option && a.rr_option == b.rr_option && a.hpfb_option == b.hpfb_option &&
           a.lighting_option == b.lighting_option && a.rr_manual_value == b.rr_manual_value &&
           a.ds_option == b.ds_option;
}

void print_apply_line(const XELU::UserConfiguration& userConfig, const os::GraphicsConfig& config) {
    fprintf(stderr, "JORVO_RENDERER_APPLY lighting=%u textures=%u hud=%u aspect=%u\n", 0u,
            userConfig.modernTextures ? 1u : 0u, raw(config.hr_option), raw(config.ar_option));
}

} // namespace tolvakui::renderer
