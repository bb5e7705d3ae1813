/*
 * Holds the defaults of the user, emulator and enhancement settings, limits user settings to their
 * valid ranges, and converts them to and from JSON. Reading goes from the stream to a JSON tree,
 * then through from_json into a temporary that replaces the caller's object. Range limits are a
 * separate step: ConfigurationJSON::read doesn't call validate(), so a caller that needs bounded
 * values runs it afterwards. The enum name tables must stand before the conversion functions that
 * use them.
 */
#include "xelu/common/user_configuration.hpp"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

namespace XELU {

namespace {

// The division is done in float and then widened, so the default is about 1.77777779 and not the
// nearest double to 16/9. Comparing it with 16.0 / 9.0 in double would fail.
constexpr double DefaultAspectTarget = double(16.0f / 9.0f);
// The widened float is slightly above the double 0.1, so a target of exactly 0.1 counts as too
// small and is raised to about 0.1000000015.
constexpr double MinimumAspectTarget = double(0.1f);
constexpr double MaximumAspectTarget = 100.0;

// Goes through int32_t because enum classes have no arithmetic order to clamp with. The bounds are
// inclusive: with 0 and 3, a value of 7 becomes 3 and -1 becomes 0. The result names a real
// enumerator only if the values between the bounds have no gaps.
template <typename Enum>
void clampEnum(Enum& value, int32_t low, int32_t high) {
    value = Enum(std::clamp(int32_t(value), low, high));
}

} // namespace

// These values also serve as the fallback for keys absent from a stored configuration, since
// from_json builds a default object to read them from. Changing one therefore changes what older
// files without that key load as.
UserConfiguration::UserConfiguration()
        : graphicsAPI(GraphicsAPI::Automatic), resolution(Resolution::WindowIntegerScale), displayBuffering(0),
          antialiasing(Antialiasing::None), resolutionMultiplier(2.0), downsampleMultiplier(1),
          filtering(Filtering::AntiAliasedPixelScaling), aspectRatio(AspectRatio::Original),
          aspectTarget(DefaultAspectTarget), extAspectRatio(AspectRatio::Original),
          extAspectTarget(DefaultAspectTarget), upscale2D(Upscale2D::ScaledOnly), threePointFiltering(true),
          refreshRate(RefreshRate::Original), refreshRateTarget(60),
          internalColorFormat(InternalColorFormat::Automatic), hardwareResolve(HardwareResolve::Automatic),
          lightingMode(LightingMode::Original), modernTextures(false), idleWorkActive(true), developerMode(false) {}

// Brings each limited field into range in place and reports nothing about what it changed. Running
// it twice gives the same result as once. The upper bounds are written as numbers, so adding an
// enumerator means raising its bound here too, or the new value is clamped back to the previous
// last one.
void UserConfiguration::validate() {
    clampEnum(graphicsAPI, 0, 3);
    clampEnum(resolution, 0, 2);
    displayBuffering = std::clamp(displayBuffering, 0, 1);
    clampEnum(antialiasing, 0, 3);

    clampEnum(filtering, 0, 2);
    clampEnum(aspectRatio, 0, 2);
    clampEnum(extAspectRatio, 0, 2);
    clampEnum(upscale2D, 0, 2);
    clampEnum(refreshRate, 0, 2);
    clampEnum(internalColorFormat, 0, 2);
    clampEnum(hardwareResolve, 0, 2);
    clampEnum(lightingMode, 0, 1);

    // Zero is a permitted multiplier; just negative values are raised to it.
    if (resolutionMultiplier < 0.0) {
        resolutionMultiplier = 0.0;
    } else if (resolutionMultiplier > double(ResolutionMultiplierLimit)) {
        resolutionMultiplier = double(ResolutionMultiplierLimit);
    }

    if (downsampleMultiplier > 32) {
        downsampleMultiplier = 32;
    }
    // Zero goes to 1 and not to the nearest negative or zero bound, so the result is from 1 to 32:
    // 0 gives 1, 40 gives 32.
    if (downsampleMultiplier <= 0) {
        downsampleMultiplier = 1;
    }

    // Both targets share the same limits, so the loop works through pointers to change the members
    // themselves and not copies of them.
    for (double* target : {&aspectTarget, &extAspectTarget}) {
        if (*target < MinimumAspectTarget) {
            *target = MinimumAspectTarget;
        } else if (*target > MaximumAspectTarget) {
            *target = MaximumAspectTarget;
        }
    }

    // The target stays within 10 to 1000, whatever refreshRate mode is chosen: 5 becomes 10 and
    // 5000 becomes 1000.
    if (refreshRateTarget > 1000) {
        refreshRateTarget = 1000;
    }
    if (refreshRateTarget < 10) {
        refreshRateTarget = 10;
    }

    // Runs after the enum clamp, because a value can be in range and still name an API that isn't
    // supported. D3D12 and Metal both end up as Automatic here, which resolveGraphicsAPI later
    // turns into Vulkan.
    if (!isGraphicsAPISupported(graphicsAPI)) {
        graphicsAPI = GraphicsAPI::Automatic;
    }
}

uint32_t UserConfiguration::msaaSampleCount() const { return msaaSampleCount(antialiasing); }

// None and values outside the enum both fall to the default of 1, so the result is never zero.
uint32_t UserConfiguration::msaaSampleCount(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X: return 2;
    case Antialiasing::MSAA4X: return 4;
    case Antialiasing::MSAA8X: return 8;
    default: return 1;
    }
}

// Automatic counts as supported because it resolves to Vulkan. An API added here must also be one
// that resolveGraphicsAPI can return or pass through.
bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI graphicsAPI) {
    return graphicsAPI == GraphicsAPI::Vulkan || graphicsAPI == GraphicsAPI::Automatic;
}

// Replaces just Automatic. D3D12 and Metal pass through unchanged, so the support check has to
// come from validate() or isGraphicsAPISupported.
UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI graphicsAPI) {
    return graphicsAPI == GraphicsAPI::Automatic ? GraphicsAPI::Vulkan : graphicsAPI;
}

// ConfigurationJSON::write stores a UserConfiguration alone, so these settings don't travel
// through that file and start from the values here.
EmulatorConfiguration::EmulatorConfiguration()
        : postBlendNoise(true), postBlendNoiseNegative(false), renderToRAM(true), copyWithGPU(true) {}

EnhancementConfiguration::EnhancementConfiguration()
        : reinterpretationFixULS(true), presentationMode(Presentation::Mode::SkipBuffering), removeBlackBorders(true),
          fixLRWithScissor(true), forceBranch(false), fixBilerpMismatch(true), framebufferFastPath(true),
          scaleLOD(false) {}

namespace {

// The name the file holds for an API.
const char* storedAPIName(UserConfiguration::GraphicsAPI api) { return UserConfiguration::GraphicsAPINames[int(api)]; }

} // namespace

// The tables of (value, name) pairs. The first pair is what an unknown value
// writes and what an unknown or mistyped name reads.

NLOHMANN_JSON_SERIALIZE_ENUM(
    UserConfiguration::GraphicsAPI,
    {
        {UserConfiguration::GraphicsAPI::D3D12, storedAPIName(UserConfiguration::GraphicsAPI::D3D12)},
        {UserConfiguration::GraphicsAPI::Vulkan, storedAPIName(UserConfiguration::GraphicsAPI::Vulkan)},
        {UserConfiguration::GraphicsAPI::Metal, storedAPIName(UserConfiguration::GraphicsAPI::Metal)},
        {UserConfiguration::GraphicsAPI::Automatic, storedAPIName(UserConfiguration::GraphicsAPI::Automatic)},
    })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::Resolution,
                             {
                                 {UserConfiguration::Resolution::Original, "Original"},
                                 {UserConfiguration::Resolution::WindowIntegerScale, "WindowIntegerScale"},
                                 {UserConfiguration::Resolution::Manual, "Manual"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::Antialiasing, {
                                                                  {UserConfiguration::Antialiasing::None, "None"},
                                                                  {UserConfiguration::Antialiasing::MSAA2X, "MSAA2X"},
                                                                  {UserConfiguration::Antialiasing::MSAA4X, "MSAA4X"},
                                                                  {UserConfiguration::Antialiasing::MSAA8X, "MSAA8X"},
                                                              })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::Filtering,
                             {
                                 {UserConfiguration::Filtering::Nearest, "Nearest"},
                                 {UserConfiguration::Filtering::Linear, "Linear"},
                                 {UserConfiguration::Filtering::AntiAliasedPixelScaling, "AntiAliasedPixelScaling"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::AspectRatio, {
                                                                 {UserConfiguration::AspectRatio::Original, "Original"},
                                                                 {UserConfiguration::AspectRatio::Expand, "Expand"},
                                                                 {UserConfiguration::AspectRatio::Manual, "Manual"},
                                                             })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::Upscale2D, {
                                                               {UserConfiguration::Upscale2D::Original, "Original"},
                                                               {UserConfiguration::Upscale2D::ScaledOnly, "ScaledOnly"},
                                                               {UserConfiguration::Upscale2D::All, "All"},
                                                           })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::RefreshRate, {
                                                                 {UserConfiguration::RefreshRate::Original, "Original"},
                                                                 {UserConfiguration::RefreshRate::Display, "Display"},
                                                                 {UserConfiguration::RefreshRate::Manual, "Manual"},
                                                             })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::InternalColorFormat,
                             {
                                 {UserConfiguration::InternalColorFormat::Standard, "Standard"},
                                 {UserConfiguration::InternalColorFormat::High, "High"},
                                 {UserConfiguration::InternalColorFormat::Automatic, "Automatic"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::HardwareResolve,
                             {
                                 {UserConfiguration::HardwareResolve::Disabled, "Disabled"},
                                 {UserConfiguration::HardwareResolve::Enabled, "Enabled"},
                                 {UserConfiguration::HardwareResolve::Automatic, "Automatic"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(UserConfiguration::LightingMode,
                             {
                                 {UserConfiguration::LightingMode::Original, "Original"},
                                 {UserConfiguration::LightingMode::Modern, "Modern"},
                             })

void to_json(nlohmann::json& j, const UserConfiguration& config) {
    // Indexing with a string key turns a null JSON value into an object, so j needs no setup. Each
    // key must be spelled as in from_json: a key renamed on one side alone would still be written,
    // but its setting would load as the default.
    j["graphicsAPI"] = config.graphicsAPI;
    j["resolution"] = config.resolution;
    j["displayBuffering"] = config.displayBuffering;
    j["antialiasing"] = config.antialiasing;
    j["resolutionMultiplier"] = config.resolutionMultiplier;
    j["downsampleMultiplier"] = config.downsampleMultiplier;
    j["filtering"] = config.filtering;
    j["aspectRatio"] = config.aspectRatio;
    j["aspectTarget"] = config.aspectTarget;
    j["extAspectRatio"] = config.extAspectRatio;
    j["extAspectTarget"] = config.extAspectTarget;
    j["upscale2D"] = config.upscale2D;
    j["threePointFiltering"] = config.threePointFiltering;
    j["refreshRate"] = config.refreshRate;
    j["refreshRateTarget"] = config.refreshRateTarget;
    j["internalColorFormat"] = config.internalColorFormat;
    j["hardwareResolve"] = config.hardwareResolve;
    j["idleWorkActive"] = config.idleWorkActive;
    j["lightingMode"] = config.lightingMode;
    j["modernTextures"] = config.modernTextures;
    j["developerMode"] = config.developerMode;
}

// Fills every field from its key, or from the default object when the key is absent, so older and
// partial files still load. A value of the wrong kind, such as text where a number is expected,
// throws partway and leaves the later fields untouched; read() copes with that by parsing into a
// temporary.
void from_json(const nlohmann::json& j, UserConfiguration& config) {
    // value() rejects a non-object with a type error, and reads numbers
    // and booleans strictly.
    const UserConfiguration d;
    // An absent key and an unknown name differ. Without the key this is Automatic, but an unknown
    // name reads as D3D12, the first pair of its table, until validate() turns that into
    // Automatic.
    config.graphicsAPI = j.value("graphicsAPI", d.graphicsAPI);
    // Here too the two cases part: no key gives WindowIntegerScale, while an unknown name gives
    // Original.
    config.resolution = j.value("resolution", d.resolution);
    config.displayBuffering = j.value("displayBuffering", d.displayBuffering);
    config.antialiasing = j.value("antialiasing", d.antialiasing);
    config.resolutionMultiplier = j.value("resolutionMultiplier", d.resolutionMultiplier);
    config.downsampleMultiplier = j.value("downsampleMultiplier", d.downsampleMultiplier);
    config.filtering = j.value("filtering", d.filtering);
    config.aspectRatio = j.value("aspectRatio", d.aspectRatio);
    config.aspectTarget = j.value("aspectTarget", d.aspectTarget);
    config.extAspectRatio = j.value("extAspectRatio", d.extAspectRatio);
    config.extAspectTarget = j.value("extAspectTarget", d.extAspectTarget);
    config.upscale2D = j.value("upscale2D", d.upscale2D);
    config.threePointFiltering = j.value("threePointFiltering", d.threePointFiltering);
    config.refreshRate = j.value("refreshRate", d.refreshRate);
    config.refreshRateTarget = j.value("refreshRateTarget", d.refreshRateTarget);
    config.internalColorFormat = j.value("internalColorFormat", d.internalColorFormat);
    config.hardwareResolve = j.value("hardwareResolve", d.hardwareResolve);
    config.idleWorkActive = j.value("idleWorkActive", d.idleWorkActive);
    config.lightingMode = j.value("lightingMode", d.lightingMode);
    config.modernTextures = j.value("modernTextures", d.modernTextures);
    config.developerMode = j.value("developerMode", d.developerMode);
}

// Leaves config complete on both paths: the parsed settings, or all defaults after a JSON error.
// One mistyped number therefore resets the other settings as well, and the false result is how the
// caller learns of it.
bool ConfigurationJSON::read(UserConfiguration& config, std::istream& stream) {
    try {
        // The stream operator stops after the first complete value.
        nlohmann::json root;
        stream >> root;
        // A root object without this key is not an error: "{}" yields the defaults and counts as a
        // successful read. A root that isn't an object throws and lands in the handler below.
        UserConfiguration parsed = root.value("configuration", UserConfiguration());
        // Assigned after the whole conversion succeeded, so a throw halfway through from_json
        // can't leave a mix of old and new fields in config.
        config = parsed;
        // Reaching the end of the input is normal, so the end-of-file state isn't treated as a
        // failure.
        return !stream.bad();
    } catch (const nlohmann::json::exception& e) {
        fprintf(stderr, "JSON parsing error: %s\n", e.what());
        config = UserConfiguration();
        return false;
    }
}

// Wraps the settings under the same "configuration" key that read() looks up. nlohmann::json keeps
// object keys sorted, so the file lists them alphabetically, whatever the order of assignments in
// to_json.
bool ConfigurationJSON::write(const UserConfiguration& config, std::ostream& stream) {
    nlohmann::json root;
    root["configuration"] = config;
    // std::endl flushes, which lets a failed write of buffered text show up in the stream state
    // before it is tested on the next line.
    stream << root.dump(4) << std::endl;
    return !stream.bad();
}

} // namespace XELU
