#pragma once

// The OS layer's graphics settings as the renderer bridge reads them: the
// same record, field for field and value for value, until the bridge is
// built against the OS layer's own declaration (then this namespace becomes
// an alias of it).

#include <cstdint>

namespace tolvakui::renderer::os {

enum class Resolution : uint32_t { Original = 0, Original2x = 1, Auto = 2 };
enum class WindowMode : uint32_t { Windowed = 0, Fullscreen = 1 };
enum class HUDRatioMode : uint32_t { Original = 0, Clamp16x9 = 1, Expand = 2 };
enum class GraphicsApi : uint32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };
enum class AspectRatio : uint32_t { Original = 0, Expand = 1 };
enum class Antialiasing : uint32_t { None = 0, MSAA2X = 1, MSAA4X = 2 };
enum class RefreshRate : uint32_t { Original = 0, Display = 1, Manual = 2 };
enum class HighPrecisionFramebuffer : uint32_t { Auto = 0, On = 1, Off = 2 };
enum class PresentationMode : uint32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;

    bool developer_mode = false;
    Resolution res_option = Resolution::Original;
    WindowMode wm_option = WindowMode::Windowed;
    HUDRatioMode hr_option = HUDRatioMode::Original;
    GraphicsApi api_option = GraphicsApi::Auto;
    AspectRatio ar_option = AspectRatio::Original;
    Antialiasing msaa_option = Antialiasing::None;
    RefreshRate rr_option = RefreshRate::Original;
    HighPrecisionFramebuffer hpfb_option = HighPrecisionFramebuffer::Auto;
    int32_t lighting_option = 0;
    int32_t rr_manual_value = 0;
    int32_t ds_option = 0;
};

} // namespace tolvakui::renderer::os
