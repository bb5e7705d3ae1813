#pragma once

// What the present thread reads from and writes to the render side: the
// workload queue's progress, the configuration shared with the render
// thread, the framebuffers and render targets to show, and the hand-over of
// interpolated frames. The application links the present queue to the
// workload queue and the shared queue resources through this face.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/frame/shared_queue_resources.hpp"

namespace XELU {

class RenderWorker;
class RenderTarget;
class RenderTargetManager;
class ShaderLibrary;
class FramebufferChangePool;
struct Framebuffer;
struct FramebufferOperation;

class PresentFrameSource {
public:
    // Copied together under the shared configuration mutex.
    struct Settings {
        interop::float2 resolutionScale = {1.0f, 1.0f};
        EnhancementConfiguration::Presentation::Mode presentationMode =
            EnhancementConfiguration::Presentation::Mode::Console;
        bool removeBlackBorders = false;
        UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Linear;
        // Hz; 0 when no target rate is set.
        uint32_t targetRate = 0;
        // The game's frame rate as the render thread last saw it, in Hz.
        uint32_t contentRate = 0;
    };

    // One batch of interpolated frames: the render thread writes the ready
    // count and the skip-ahead flag (the batch ends at the ready count), the
    // present thread the presented count; both under interpolationMutex,
    // waking interpolationCondition after each change.
    using InterpolationSlot = SharedQueueResources::PresentationCounters;

    virtual ~PresentFrameSource() = default;

    // Blocks until that workload was rendered (true) or the render side
    // stopped first (false).
    virtual bool waitForWorkloadId(uint64_t id) = 0;
    // The render thread's graphics worker.
    virtual RenderWorker* renderThreadWorker() = 0;

    virtual Settings readSettings() = 0;
    // Stores the swap chain's size, raising the size-changed flag only when
    // it differs from the stored one.
    virtual void storeSwapChainSize(uint32_t width, uint32_t height) = 0;
    virtual void storeSwapChainRate(uint32_t rate) = 0;
    // Adds one to the presented-frame counter.
    virtual void countPresentedFrame() = 0;

    virtual std::mutex& presentationMutex() = 0;
    virtual std::mutex& framebufferSelectionMutex() = 0;
    // The framebuffer addresses that may be presented; read under the
    // framebuffer-selection mutex.
    virtual const std::vector<uint32_t>& presentationCandidates() = 0;
    // The tracked framebuffer that starts at the address, or null.
    virtual Framebuffer* findFramebuffer(uint32_t address) = 0;
    virtual RenderTargetManager& renderTargetManager() = 0;
    // Records the operations on the worker, with no storage, texture cache or
    // result set.
    virtual void performOperations(RenderWorker* worker, FramebufferChangePool& changePool,
                                   const ShaderLibrary* shaderLibrary,
                                   const std::vector<FramebufferOperation>& operations,
                                   interop::float2 resolutionScale) = 0;

    virtual std::mutex& interpolationMutex() = 0;
    virtual std::condition_variable& interpolationCondition() = 0;
    // The caller holds interpolationMutex.
    virtual uint32_t currentInterpolationSlot() = 0;
    virtual InterpolationSlot& interpolationSlot(uint32_t index) = 0;
    // The interpolation render target of a frame index, or null.
    virtual RenderTarget* interpolationTarget(uint32_t frameIndex) = 0;
};

} // namespace XELU
