/*
 * Turns the OS layer's settings into the renderer's values and writes them into a
 * UserConfiguration. Most enumerations are paired in constexpr tables, which the to_xelu and to_os
 * overloads search in opposite directions. A value without a row then meets one of three rules: it
 * is passed on by number within a checked range, replaced by a fixed fallback, or reported as
 * nothing. set_user_config runs the conversions field by field, so a throwing check ends it
 * partway. same_graphics_config and print_apply_line serve the update that compares two settings,
 * applies the new one and logs it.
 */
#include "jorvo/renderer_bridge/graphics_settings.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "xelu/app/application.hpp"

namespace tolvakui::renderer {

namespace {

using XELU::UserConfiguration;

// Values are taken as unsigned 32-bit numbers, so a negative one is above
// every range.
template <typename Enum>
uint32_t raw(Enum value) {
    return uint32_t(value);
}

// The bound itself is accepted. One comparison covers both ends of the range, because raw has
// already turned a value of -1 into 4294967295, which throws like any other number that is too
// large.
template <typename Enum>
uint32_t checked(Enum value, uint32_t highest, const char* message) {
    const uint32_t number = raw(value);
    if (number > highest) {
        throw std::invalid_argument(message);
    }
    return number;
}

} // namespace

namespace {

// One correspondence of an OS-layer enumeration and the renderer's: each
// value that both sides name, paired once. A value a side leaves unnamed
// is handled beside the table, by the rule of its conversion.
template <typename Os, typename Xelu, std::size_t Count>
struct Correspondence {
    std::array<std::pair<Os, Xelu>, Count> pairs;

    std::optional<Xelu> to_xelu(Os value) const {
        for (const auto& [os, xelu] : pairs) {
            if (os == value) {
                return xelu;
            }
        }
        return std::nullopt;
    }
    // Both searches run in row order and stop at the first match, so where two rows share a value
    // the earlier row decides the answer.
    std::optional<Os> to_os(Xelu value) const {
        for (const auto& [os, xelu] : pairs) {
            if (xelu == value) {
                return os;
            }
        }
        return std::nullopt;
    }
};

// The row count comes from the argument list, so a table can gain a row without a separate number
// to keep in step.
template <typename Os, typename Xelu, typename... Pairs>
constexpr auto correspond(Pairs... pairs) {
    return Correspondence<Os, Xelu, sizeof...(Pairs)>{{std::pair<Os, Xelu>(pairs)...}};
}

using XeluAspect = UserConfiguration::AspectRatio;
using XeluMsaa = UserConfiguration::Antialiasing;
using XeluRate = UserConfiguration::RefreshRate;
using XeluApi = UserConfiguration::GraphicsAPI;
using XeluResolution = UserConfiguration::Resolution;
using XeluSetup = XELU::Application::SetupResult;
using ColorFormat = UserConfiguration::InternalColorFormat;

// The renderer's Manual has no row, so to_os returns nothing for it. In set_user_config that value
// comes from hr_option instead.
constexpr auto AspectRatios = correspond<os::AspectRatio, XeluAspect>(
    std::pair{os::AspectRatio::Original, XeluAspect::Original}, std::pair{os::AspectRatio::Expand, XeluAspect::Expand});

constexpr auto Antialiasings = correspond<os::Antialiasing, XeluMsaa>(
    std::pair{os::Antialiasing::None, XeluMsaa::None}, std::pair{os::Antialiasing::MSAA2X, XeluMsaa::MSAA2X},
    std::pair{os::Antialiasing::MSAA4X, XeluMsaa::MSAA4X});

constexpr auto RefreshRates = correspond<os::RefreshRate, XeluRate>(
    std::pair{os::RefreshRate::Original, XeluRate::Original}, std::pair{os::RefreshRate::Display, XeluRate::Display},
    std::pair{os::RefreshRate::Manual, XeluRate::Manual});

// The two numberings differ: 0 Auto, 1 D3D12, 2 Vulkan, 3 Metal against
// 0 D3D12, 1 Vulkan, 2 Metal, 3 Automatic.
constexpr auto GraphicsApis = correspond<os::GraphicsApi, XeluApi>(
    std::pair{os::GraphicsApi::Auto, XeluApi::Automatic}, std::pair{os::GraphicsApi::D3D12, XeluApi::D3D12},
    std::pair{os::GraphicsApi::Vulkan, XeluApi::Vulkan}, std::pair{os::GraphicsApi::Metal, XeluApi::Metal});

// Both original sizes are the renderer's manual scale (set_user_config
// gives the multiplier); the OS layer's Auto is the window's integer scale.
constexpr auto Resolutions =
    correspond<os::Resolution, XeluResolution>(std::pair{os::Resolution::Original, XeluResolution::Manual},
                                               std::pair{os::Resolution::Original2x, XeluResolution::Manual},
                                               std::pair{os::Resolution::Auto, XeluResolution::WindowIntegerScale});

// Results are matched by row, since neither the names nor the order can be relied on to agree. A
// result without a row gives nullopt in either direction.
constexpr auto SetupResults = correspond<os::SetupResult, XeluSetup>(
    std::pair{os::SetupResult::Success, XeluSetup::Success},
    std::pair{os::SetupResult::DynamicLibrariesMissing, XeluSetup::DynamicLibrariesMissing},
    std::pair{os::SetupResult::ApiNotSupported, XeluSetup::InvalidGraphicsAPI},
    std::pair{os::SetupResult::ApiInitFailed, XeluSetup::GraphicsAPINotFound},
    std::pair{os::SetupResult::NoCompatibleDevice, XeluSetup::GraphicsDeviceNotFound});

// The numbers must not be passed straight through: Off is 2 here but 0 for the renderer, whose 2
// is Automatic.
constexpr auto ColorFormats = correspond<os::HighPrecisionFramebuffer, ColorFormat>(
    std::pair{os::HighPrecisionFramebuffer::Auto, ColorFormat::Automatic},
    std::pair{os::HighPrecisionFramebuffer::On, ColorFormat::High},
    std::pair{os::HighPrecisionFramebuffer::Off, ColorFormat::Standard});

// A value within the accepted range: its pair's, or for a number the table
// does not name the same number, which the renderer treats by its own
// rules. Above the range: std::invalid_argument with the message.
template <typename Os, typename Xelu, std::size_t Count>
Xelu accepted(const Correspondence<Os, Xelu, Count>& table, Os value, uint32_t highest, const char* message) {
    // The range check runs before the search, so a number above the bound throws even if a row
    // were to name it. With ColorFormats and a bound of 3, Auto (0) finds its row and becomes 2, 3
    // has no row and goes on as 3, and 4 throws.
    const uint32_t number = checked(value, highest, message);
    return table.to_xelu(value).value_or(Xelu(number));
}

} // namespace

UserConfiguration::AspectRatio to_xelu(os::AspectRatio value) {
    return accepted(AspectRatios, value, 3, "Invalid renderer aspect-ratio option");
}

UserConfiguration::Antialiasing to_xelu(os::Antialiasing value) {
    return accepted(Antialiasings, value, 4, "Invalid renderer antialiasing option");
}

UserConfiguration::RefreshRate to_xelu(os::RefreshRate value) {
    return accepted(RefreshRates, value, 3, "Invalid renderer refresh-rate option");
}

UserConfiguration::InternalColorFormat to_xelu(os::HighPrecisionFramebuffer value) {
    return accepted(ColorFormats, value, 3, "Invalid high-precision-framebuffer option");
}

// Goes by number alone, without a table, so 0 to 2 have to mean the same mode on both sides.
XELU::EnhancementConfiguration::Presentation::Mode to_xelu(PresentationMode value) {
    return XELU::EnhancementConfiguration::Presentation::Mode(
        checked(value, 2, "Invalid renderer presentation option"));
}

// An unknown number does not throw here: Vulkan goes from 2 to 1 by its row, while a 7 finds no
// row and becomes Automatic.
UserConfiguration::GraphicsAPI to_xelu(os::GraphicsApi value) {
    return GraphicsApis.to_xelu(value).value_or(XeluApi::Automatic);
}

// This conversion has no range check either; a number without a row falls back to the same result
// as Auto.
UserConfiguration::Resolution to_xelu(os::Resolution value) {
    return Resolutions.to_xelu(value).value_or(XeluResolution::WindowIntegerScale);
}

std::optional<XELU::Application::SetupResult> to_xelu(os::SetupResult value) { return SetupResults.to_xelu(value); }

std::optional<os::AspectRatio> to_os(UserConfiguration::AspectRatio value) { return AspectRatios.to_os(value); }
std::optional<os::Antialiasing> to_os(UserConfiguration::Antialiasing value) { return Antialiasings.to_os(value); }
std::optional<os::RefreshRate> to_os(UserConfiguration::RefreshRate value) { return RefreshRates.to_os(value); }
std::optional<os::GraphicsApi> to_os(UserConfiguration::GraphicsAPI value) { return GraphicsApis.to_os(value); }
// Manual stands in two rows and the first one wins, so the answer is Original even when the
// setting was Original2x. The multiplier that tells them apart is not looked at.
std::optional<os::Resolution> to_os(UserConfiguration::Resolution value) { return Resolutions.to_os(value); }
std::optional<os::SetupResult> to_os(XELU::Application::SetupResult value) { return SetupResults.to_os(value); }

void set_user_config(UserConfiguration& userConfig, const os::GraphicsConfig& config) {
    userConfig.developerMode = config.developer_mode;

    // Kept signed, so that zero and negative factors both fail the ds >= 1 tests below and count
    // as no downsampling.
    const int32_t ds = int32_t(config.ds_option);
    userConfig.resolution = to_xelu(config.res_option);
    if (userConfig.resolution == UserConfiguration::Resolution::Manual) {
        // The original size, or twice it, times the downsampling factor.
        const double base = config.res_option == os::Resolution::Original2x ? 2.0 : 1.0;
        // Original2x with a factor of 2 gives a multiplier of 2.0 * 2 = 4.0 and a downsampling of
        // 2, which comes out at twice the original size. Original with a factor of 0 gives 1.0 and
        // 1.
        userConfig.resolutionMultiplier = ds >= 1 ? base * double(ds) : base;
        userConfig.downsampleMultiplier = ds >= 1 ? ds : 1;
    } else {
        // The downsampling option has no effect outside the manual scale. resolutionMultiplier is
        // not written on this path and keeps its earlier value.
        userConfig.downsampleMultiplier = 1;
    }

    // No number throws here, unlike ar_option below: whatever is not 1 or 2 ends as Original.
    // extAspectTarget is written for 1 alone and otherwise keeps its earlier value.
    switch (raw(config.hr_option)) {
    case 1:
        userConfig.extAspectRatio = UserConfiguration::AspectRatio::Manual;
        userConfig.extAspectTarget = 16.0 / 9.0;
        break;
    case 2: userConfig.extAspectRatio = UserConfiguration::AspectRatio::Expand; break;
    default: userConfig.extAspectRatio = UserConfiguration::AspectRatio::Original; break;
    }

    // The first conversion that can throw; the fields above have been written by then.
    userConfig.aspectRatio = to_xelu(config.ar_option);
    userConfig.antialiasing = to_xelu(config.msaa_option);
    const UserConfiguration::RefreshRate refreshRate = to_xelu(config.rr_option);
    userConfig.refreshRate = refreshRate;
    userConfig.refreshRateTarget = int32_t(config.rr_manual_value);
    // Converted ahead of the remaining fields, so a bad value leaves those four untouched, though
    // the refresh rate is already in place.
    const UserConfiguration::InternalColorFormat colorFormat = to_xelu(config.hpfb_option);
    userConfig.lightingMode = UserConfiguration::LightingMode::Original;
    // lighting_option reaches the renderer through this flag only, since the lighting mode above
    // is fixed; numbers other than 1 turn it off.
    userConfig.modernTextures = int32_t(config.lighting_option) == 1;
    userConfig.displayBuffering = 1;
    userConfig.internalColorFormat = colorFormat;
}

bool same_graphics_config(const os::GraphicsConfig& a, const os::GraphicsConfig& b) {
    // update_application_config does nothing when this returns true, so a field missing from the
    // list would have its changes ignored. api_option counts as a difference although
    // set_user_config does not write it.
    return a.developer_mode == b.developer_mode && a.res_option == b.res_option && a.wm_option == b.wm_option &&
           a.hr_option == b.hr_option && a.api_option == b.api_option && a.ar_option == b.ar_option &&
           a.msaa_option == b.msaa_option && a.rr_option == b.rr_option && a.hpfb_option == b.hpfb_option &&
           a.lighting_option == b.lighting_option && a.rr_manual_value == b.rr_manual_value &&
           a.ds_option == b.ds_option;
}

void print_apply_line(const XELU::UserConfiguration& userConfig, const os::GraphicsConfig& config) {
    // The lighting number is a constant, in line with the fixed lighting mode. The hud and aspect
    // numbers are in the OS layer's numbering, not the renderer's.
    fprintf(stderr, "JORVO_RENDERER_APPLY lighting=%u textures=%u hud=%u aspect=%u\n", 0u,
            userConfig.modernTextures ? 1u : 0u, raw(config.hr_option), raw(config.ar_option));
}

} // namespace tolvakui::renderer
