#pragma once

// The "Configuration" tab of the renderer's state window: the user
// configuration (kept for the session), the emulator configuration and the
// enhancement configuration, edited in place. The tab reports which kind of
// change the edits need handed on to the render thread; the state window
// hands them on after the overlay frame.

#include <atomic>
#include <cstdint>

#include "xelu/common/user_configuration.hpp"

namespace XELU {

class ConfigurationTab {
public:
    // What the controls of one frame changed.
    struct Changes {
        // A user setting the render thread takes with the next frame.
        bool user = false;
        // A user setting that also changes the size of the render targets.
        bool resolution = false;
        bool emulator = false;
        // An enhancement switch the render thread keeps a copy of.
        bool enhancement = false;
    };

    struct Context {
        UserConfiguration* user = nullptr;
        EmulatorConfiguration* emulator = nullptr;
        EnhancementConfiguration* enhancement = nullptr;
        // The graphics API the renderer runs.
        UserConfiguration::GraphicsAPI runningAPI = UserConfiguration::GraphicsAPI::Vulkan;
        // Without programmable sample locations the antialiasing choice is
        // disabled.
        bool sampleLocations = false;
        // The sample counts the device supports for both the render targets'
        // colour format and their depth format: sample count n is bit n.
        uint32_t sampleCounts = 1;
        // The shader library's hardware-resolve switch.
        std::atomic<bool>* hardwareResolve = nullptr;
    };

    // The colour format captured when the tab is first drawn; this value
    // (one past the last format) until then.
    static constexpr int32_t ColorFormatNotCaptured = 3;
    int32_t capturedColorFormat = ColorFormatNotCaptured;

    // The tab's body, inside the tab item.
    Changes inspect(const Context& context);
};

} // namespace XELU
