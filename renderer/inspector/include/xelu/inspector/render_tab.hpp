#pragma once

// The "Render" tab of the renderer's state window: where frame time goes (a
// plot of ten timer rings and their averages), the texture pool, the number
// of specialised shaders, the two shader switches of the render thread, and
// a report of the render device. The timers are written by their own
// threads meanwhile; the tab reads them without a lock.

#include <array>
#include <atomic>
#include <cstdint>

#include "vondo/render_types.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/user_configuration.hpp"

namespace XELU {

struct RenderTabContext {
    // In this order: present, renderer (CPU), renderer (GPU), matching,
    // workload, display list (API), display list (CPU), update screen (API),
    // update screen (VI changed), update screen (CPU).
    std::array<const ProfilingTimer*, 10> timers = {};
    // The texture cache's replacement pool in bytes, and its average stream
    // time in microseconds.
    uint64_t poolUsed = 0;
    uint64_t poolCached = 0;
    uint64_t poolLimit = 0;
    uint64_t averageStreamMicroseconds = 0;
    uint64_t specializedShaders = 0;
    std::atomic<bool>* ubershadersOnly = nullptr;
    std::atomic<bool>* ubershadersVisible = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    // Hz of the window's display, and of the swap chain (read only with
    // display timing).
    uint32_t windowRefreshRate = 0;
    uint32_t swapChainRefreshRate = 0;
    vondo::RenderDeviceCapabilities capabilities;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
};

// The tab's body, inside the tab item.
void inspectRenderTab(const RenderTabContext& context);

} // namespace XELU
