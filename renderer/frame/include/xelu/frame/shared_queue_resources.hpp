#pragma once

// State that the application, the render thread and the present thread
// share. The application creates and owns it; the workload queue and the
// present side hold plain pointers to it.
//
// Configuration mutex: the swap chain's size and rate, the published scale
// and rate, the configurations (user, emulator, enhancement), the flags and configId. Framebuffer mutex:
// the framebuffer manager, the render-target manager, presentCandidates and
// seenAddresses. Presentation mutex (with presentationChanged):
// interpolationTargets and the presentation counters.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"

namespace XELU {

struct SharedQueueResources {
    // One batch of interpolated frames as the present thread consumes it.
    struct PresentationCounters {
        uint32_t presentedFrames = 0;
        uint32_t readyFrames = 0;
        uint32_t totalFrames = 0;
        bool skipAhead = false;
    };

    std::mutex configurationMutex;
    // 0 when unknown; written by the application.
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t swapChainRate = 0;
    // Published by the render thread.
    interop::float2 resolutionScale = {1.0f, 1.0f};
    uint32_t targetRate = 0;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    bool sizeChanged = false;
    bool newUserConfig = false;
    bool discardFramebuffers = false;
    bool configValidated = false;
    // Incremented by the application with every new user configuration.
    uint64_t configId = 0;

    std::mutex framebufferMutex;
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    // RDRAM colour addresses the present thread may show, rebuilt per workload.
    std::vector<uint32_t> presentCandidates;
    std::unordered_set<uint32_t> seenAddresses;

    std::mutex presentationMutex;
    std::condition_variable presentationChanged;
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    PresentationCounters presentationCounters[2];
    uint32_t presentationCountersIndex = 0;

    std::atomic<uint32_t> currentGameRate{0};
    // Frames the present thread presented; read without a lock.
    std::atomic<uint64_t> presentedFrameCount{0};
    // Held by the render thread for a whole frame and by the present thread
    // while it presents.
    std::mutex frameMutex;
};

} // namespace XELU
