#pragma once

// How the present queue and the workload queue reach each other: the
// present thread reads the render side's progress, shared configuration,
// framebuffers and interpolated frames through the workload queue and the
// shared queue resources, and the render thread waits on the present
// queue's ids, and the display-list side fills and publishes the present
// queue's entries. The application makes one link with the two queues.

#include <cstdint>

#include "xelu/app/present_frame_source.hpp"
#include "xelu/displaylist/present_producer.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {

class PresentQueue;
struct SharedQueueResources;

class RenderSideLink final : public PresentFrameSource, public PresentQueueWaits, public PresentProducer {
public:
    RenderSideLink(WorkloadQueue* workloadQueue, SharedQueueResources* sharedResources, PresentQueue* presentQueue);

    // The present queue's side.
    bool waitForWorkloadId(uint64_t id) override;
    RenderWorker* renderThreadWorker() override;
    Settings readSettings() override;
    void storeSwapChainSize(uint32_t width, uint32_t height) override;
    void storeSwapChainRate(uint32_t rate) override;
    void countPresentedFrame() override;
    std::mutex& presentationMutex() override;
    std::mutex& framebufferSelectionMutex() override;
    const std::vector<uint32_t>& presentationCandidates() override;
    Framebuffer* findFramebuffer(uint32_t address) override;
    RenderTargetManager& renderTargetManager() override;
    void performOperations(RenderWorker* worker, FramebufferChangePool& changePool, const ShaderLibrary* shaderLibrary,
                           const std::vector<FramebufferOperation>& operations,
                           interop::float2 resolutionScale) override;
    std::mutex& interpolationMutex() override;
    std::condition_variable& interpolationCondition() override;
    uint32_t currentInterpolationSlot() override;
    InterpolationSlot& interpolationSlot(uint32_t index) override;
    RenderTarget* interpolationTarget(uint32_t frameIndex) override;

    // The workload queue's side (and the display-list side's waits).
    void waitForPresentId(uint64_t presentId) override;
    void waitForFirstImageReady(uint64_t presentId) override;

    // The display-list side.
    Present& writePresent() override;
    Present& previousPresent() override;
    void advanceToNextPresent(uint64_t id) override;
    void waitForIdle() override;
    void repeatLastPresent() override;
    std::mutex& presentMutex() override;
    FramebufferChangePool& operationsChangePool() override;
    VIHistory& presentVIHistory() override;
    // The present queue's developer switch (F3): the VI image from RAM, and
    // so no early presentation and no search for it.
    bool earlyPresentationDisabled() const override;

private:
    WorkloadQueue* workloadQueue;
    SharedQueueResources* shared;
    PresentQueue* presentQueue;
};

} // namespace XELU
