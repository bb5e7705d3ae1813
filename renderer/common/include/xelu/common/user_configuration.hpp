#pragma once

// The renderer's settings: what the user chooses (with its JSON file form),
// the emulator's accuracy switches and the enhancement fixes. All three are
// trivially copyable values, copied as a whole.

#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "xelu/debugger/graphics_api.hpp"

namespace XELU {

struct UserConfiguration {
    using GraphicsAPI = XELU::GraphicsAPI;
    // Their names by value, as the configuration file writes them and the
    // inspector shows them.
    static constexpr const char* GraphicsAPINames[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    enum class Resolution : int32_t {
        Original = 0,
        WindowIntegerScale = 1,
        Manual = 2
    };
    enum class Antialiasing : int32_t {
        None = 0,
        MSAA2X = 1,
        MSAA4X = 2,
        MSAA8X = 3
    };
    enum class Filtering : int32_t {
        Nearest = 0,
        Linear = 1,
        AntiAliasedPixelScaling = 2
    };
    enum class AspectRatio : int32_t {
        Original = 0,
        Expand = 1,
        Manual = 2
    };
    enum class Upscale2D : int32_t {
        Original = 0,
        ScaledOnly = 1,
        All = 2
    };
    enum class RefreshRate : int32_t {
        Original = 0,
        Display = 1,
        Manual = 2
    };
    enum class InternalColorFormat : int32_t {
        Standard = 0,
        High = 1,
        Automatic = 2
    };
    enum class HardwareResolve : int32_t {
        Disabled = 0,
        Enabled = 1,
        Automatic = 2
    };
    enum class LightingMode : int32_t {
        Original = 0,
        Modern = 1
    };

    static constexpr int32_t ResolutionMultiplierLimit = 32;

    GraphicsAPI graphicsAPI;
    Resolution resolution;
    int32_t displayBuffering; // 0: two swap-chain images, 1: three.
    Antialiasing antialiasing;
    double resolutionMultiplier;
    int32_t downsampleMultiplier;
    Filtering filtering;
    AspectRatio aspectRatio;
    double aspectTarget;
    AspectRatio extAspectRatio;
    double extAspectTarget;
    Upscale2D upscale2D;
    bool threePointFiltering;
    RefreshRate refreshRate;
    int32_t refreshRateTarget;
    InternalColorFormat internalColorFormat;
    HardwareResolve hardwareResolve;
    LightingMode lightingMode;
    bool modernTextures;
    bool idleWorkActive;
    bool developerMode;

    UserConfiguration();

    // Forces every field into its range.
    void validate();
    uint32_t msaaSampleCount() const;
    static uint32_t msaaSampleCount(Antialiasing antialiasing);
    static bool isGraphicsAPISupported(GraphicsAPI graphicsAPI);
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI graphicsAPI);
};

struct EmulatorConfiguration {
    bool postBlendNoise;
    bool postBlendNoiseNegative;
    bool renderToRAM;
    bool copyWithGPU;

    EmulatorConfiguration();
};

struct EnhancementConfiguration {
    struct Presentation {
        enum class Mode : int32_t {
            Console = 0,
            SkipBuffering = 1,
            PresentEarly = 2
        };
    };

    bool reinterpretationFixULS;
    Presentation::Mode presentationMode;
    bool removeBlackBorders;
    bool fixLRWithScissor;
    bool forceBranch;
    bool fixBilerpMismatch;
    bool framebufferFastPath;
    bool scaleLOD;

    EnhancementConfiguration();
};

static_assert(std::is_trivially_copyable_v<UserConfiguration>);
static_assert(std::is_trivially_copyable_v<EmulatorConfiguration>);
static_assert(std::is_trivially_copyable_v<EnhancementConfiguration>);

// JSON form of the user configuration. Enumerations are written as their
// names; an unknown name reads as the enumeration's first value. A missing
// member reads as its default.
void to_json(nlohmann::json& j, const UserConfiguration& config);
void from_json(const nlohmann::json& j, UserConfiguration& config);

struct ConfigurationJSON {
    // Reads {"configuration": {...}}. On a JSON error prints the error,
    // resets config to the defaults and returns false.
    static bool read(UserConfiguration& config, std::istream& stream);
    static bool write(const UserConfiguration& config, std::ostream& stream);
};

} // namespace XELU
