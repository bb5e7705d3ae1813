/*
 * Connects the render side and the present queue in both directions. The present thread reads
 * settings, framebuffers, interpolation counters and targets through it, taken from the shared
 * resources and the workload queue, while the producer uses it to fill, publish and wait for
 * entries. Some accessors lock for themselves; others return bare references or mutexes, and the
 * caller must hold the right lock while using them.
 */
#include "xelu/app/render_side_link.hpp"

#include "xelu/app/present_queue.hpp"
#include "xelu/frame/shared_queue_resources.hpp"

namespace XELU {

// Keeps the plain pointers it is given, so the queues and shared resources must outlive the link.
RenderSideLink::RenderSideLink(WorkloadQueue* workloadQueue, SharedQueueResources* sharedResources,
                               PresentQueue* presentQueue)
        : workloadQueue(workloadQueue), shared(sharedResources), presentQueue(presentQueue) {}

bool RenderSideLink::waitForWorkloadId(uint64_t id) { return workloadQueue->waitForWorkloadId(id); }

RenderWorker* RenderSideLink::renderThreadWorker() { return workloadQueue->ext.workloadGraphicsWorker; }

// Copies the values under one lock so that they belong together. The game rate is the exception:
// it is an atomic that can change independently of this mutex.
PresentFrameSource::Settings RenderSideLink::readSettings() {
    std::lock_guard<std::mutex> lock(shared->configurationMutex);
    Settings settings;
    settings.resolutionScale = shared->resolutionScale;
    settings.presentationMode = shared->enhancementConfig.presentationMode;
    settings.removeBlackBorders = shared->enhancementConfig.removeBlackBorders;
    settings.filtering = shared->userConfig.filtering;
    settings.targetRate = shared->targetRate;
    settings.contentRate = shared->currentGameRate.load();
    return settings;
}

void RenderSideLink::storeSwapChainSize(uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> lock(shared->configurationMutex);
    // The flag is raised only for a real change, so reporting the same size again does not trigger
    // a reaction to it.
    if ((shared->swapChainWidth != width) || (shared->swapChainHeight != height)) {
        shared->swapChainWidth = width;
        shared->swapChainHeight = height;
        shared->sizeChanged = true;
    }
}

void RenderSideLink::storeSwapChainRate(uint32_t rate) {
    std::lock_guard<std::mutex> lock(shared->configurationMutex);
    shared->swapChainRate = rate;
}

void RenderSideLink::countPresentedFrame() { shared->presentedFrameCount.fetch_add(1); }

// The names cross over here: this returns frameMutex, while the shared field called
// presentationMutex is what interpolationMutex returns. Mixing them up would leave the counters
// unguarded.
std::mutex& RenderSideLink::presentationMutex() { return shared->frameMutex; }

std::mutex& RenderSideLink::framebufferSelectionMutex() { return shared->framebufferMutex; }

// Returns the live list, not a copy. The present queue walks it while holding
// framebufferSelectionMutex.
const std::vector<uint32_t>& RenderSideLink::presentationCandidates() { return shared->presentCandidates; }

Framebuffer* RenderSideLink::findFramebuffer(uint32_t address) { return shared->framebufferManager.find(address); }

RenderTargetManager& RenderSideLink::renderTargetManager() { return shared->renderTargetManager; }

// The caller opens the worker's execution and holds the lock of the change pool; neither is done
// here.
void RenderSideLink::performOperations(RenderWorker* worker, FramebufferChangePool& changePool,
                                       const ShaderLibrary* shaderLibrary,
                                       const std::vector<FramebufferOperation>& operations,
                                       interop::float2 resolutionScale) {
    shared->framebufferManager.recordOperations(worker, &changePool, nullptr, shaderLibrary, nullptr, operations,
                                                shared->renderTargetManager, resolutionScale, 0, 0);
}

std::mutex& RenderSideLink::interpolationMutex() { return shared->presentationMutex; }

std::condition_variable& RenderSideLink::interpolationCondition() { return shared->presentationChanged; }

// Reads the index without locking, so callers take interpolationMutex first, as the present queue
// does.
uint32_t RenderSideLink::currentInterpolationSlot() { return shared->presentationCountersIndex; }

// The index is not range checked, and the reference leads into shared counters, so it should be
// used only under interpolationMutex.
PresentFrameSource::InterpolationSlot& RenderSideLink::interpolationSlot(uint32_t index) {
    return shared->presentationCounters[index];
}

// Takes the same mutex that interpolationMutex returns, so it must not be called with that one
// held. An index past the end gives null, which the present queue shows as black.
RenderTarget* RenderSideLink::interpolationTarget(uint32_t frameIndex) {
    std::lock_guard<std::mutex> lock(shared->presentationMutex);
    return (frameIndex < shared->interpolationTargets.size()) ? shared->interpolationTargets[frameIndex].get()
                                                              : nullptr;
}

void RenderSideLink::waitForPresentId(uint64_t presentId) { presentQueue->waitForPresentId(presentId); }

void RenderSideLink::waitForFirstImageReady(uint64_t presentId) { presentQueue->waitForFirstImageReady(presentId); }

// Only the producer moves the write cursor, so it reads it without the lock.
Present& RenderSideLink::writePresent() { return presentQueue->presents[presentQueue->ring.writeSlot()]; }

Present& RenderSideLink::previousPresent() { return presentQueue->presents[presentQueue->ring.previousWriteSlot()]; }

void RenderSideLink::advanceToNextPresent(uint64_t id) { presentQueue->advanceToNextPresent(id); }

void RenderSideLink::waitForIdle() { presentQueue->waitForIdle(); }

void RenderSideLink::repeatLastPresent() { presentQueue->repeatLastPresent(); }

// The present thread holds this for a whole entry. waitForIdle locks it too, so a thread that
// already holds it must not call that.
std::mutex& RenderSideLink::presentMutex() { return presentQueue->presentMutex; }

FramebufferChangePool& RenderSideLink::operationsChangePool() { return presentQueue->operationsChangePool; }

// The present thread reads and extends this history while holding presentMutex, so other threads
// need that lock to touch it.
VIHistory& RenderSideLink::presentVIHistory() { return presentQueue->viHistory; }

// True while the RAM image is forced; the present queue then ignores framebuffers and shows a
// single frame per entry.
bool RenderSideLink::earlyPresentationDisabled() const { return presentQueue->forceRAMImage.load(); }

} // namespace XELU
