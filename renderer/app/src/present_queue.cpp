/*
 * Shows finished pictures on the window. A producer publishes entries through a slot ring, and one
 * thread takes them in turn, waits for the workload each one depends on, chooses a render target,
 * draws it into a swap chain image and presents it, with several output frames for an entry when
 * interpolated ones exist. Progress goes back through two ids that other threads wait on, and
 * through the presented count of the interpolation slot. setup must run before the thread can
 * work, and stop must come before join, or the loop does not end.
 */
#include "xelu/app/present_queue.hpp"

#include <condition_variable>
#include <cstdio>

#include "xelu/app/application_window.hpp"
#include "xelu/common/thread.hpp"
#include "xelu/common/timer.hpp"
#include "xelu/framebuffer/native_target.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/hooks/render_hooks.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// Relies on the enum's order: values declared before TIMEOUT still allow the image to be used,
// while TIMEOUT and whatever follows it count as failure.
bool usable(vondo::RenderSwapChainStatus status) {
    return uint32_t(status) < uint32_t(vondo::RenderSwapChainStatus::TIMEOUT);
}

void textureBarrier(vondo::RenderCommandList* list, vondo::RenderBarrierStages stages, vondo::RenderTexture* texture,
                    vondo::RenderTextureLayout layout) {
    const vondo::RenderTextureBarrier barrier{texture, layout};
    list->barriers(stages, nullptr, 0, &barrier, 1);
}

// Atomic because the setter can run on another thread while the present thread loads it for each
// output frame.
std::atomic<PresentCaptureCallback> captureCallback{nullptr};

} // namespace

void SetPresentCaptureCallback(PresentCaptureCallback callback) { captureCallback.store(callback); }

PresentCaptureCallback GetPresentCaptureCallback() { return captureCallback.load(); }

// One output frame of an entry's batch.
struct PresentQueue::OutputFrame {
    // Position within the batch. Frame 0 is the one that may release the presentation lock early.
    uint32_t index = 0;
    // Swap chain image that was acquired; it also selects the matching framebuffer and release
    // semaphore.
    uint32_t imageIndex = 0;
    // Null gives a black frame, which is still presented.
    RenderTarget* target = nullptr;
    // Copied once per entry, so the frames of a batch share the same rates and filtering even if
    // the configuration changes meanwhile.
    PresentFrameSource::Settings settings;
    // Points at the lock owned by threadPresent, so that recording can let go of it right after
    // submission.
    std::unique_lock<std::mutex>* presentationLock = nullptr;
    // The present worker submits to the render thread's native queue.
    bool sharesQueue = false;
};

PresentQueue::PresentQueue() = default;

// The thread uses this object's members, so it has to be gone before they are destroyed. A
// std::thread still joinable at destruction would also terminate the process.
PresentQueue::~PresentQueue() {
    stop();
    join();
}

void PresentQueue::setup(const External& external) {
    ext = external;
    PerformanceProfiler::setMetadata("producer.output_submission.supported", "true");
    PerformanceProfiler::setMetadata("producer.output_completion.supported", "true");
    PerformanceProfiler::setMetadata("producer.queue_ownership.supported", "true");
    PerformanceProfiler::setMetadata("producer.presentation.supported", "true");
    viRenderer = std::make_unique<VIRenderer>();
    // Set before the thread starts, because its loop tests the flag at once and would otherwise
    // end immediately. ext is filled in earlier for the same reason.
    running = true;
    presentThread = std::make_unique<std::thread>(&PresentQueue::threadLoop, this);
}

void PresentQueue::advanceToNextPresent(uint64_t id) {
    PerformanceScope scope(PerformanceCategory::Wait, "FrameProduction.PresentProducerBackpressure", id);
    ring.publish([&](int32_t slot) {
        const Present& present = presents[slot];
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Present.Enqueued", present.presentId,
                                                   present.workloadId, 0);
    });
}

void PresentQueue::repeatLastPresent() { ring.repeatLast(); }

void PresentQueue::waitForPresentId(uint64_t id) { presentedId.waitFor(id); }

void PresentQueue::waitForFirstImageReady(uint64_t id) { firstImageReadyId.waitFor(id); }

// Works by taking and dropping the mutex that the present thread holds while it handles an entry.
// It therefore waits for the entry in hand, including that entry's wait for its workload, but not
// for one the thread has yet to lock.
void PresentQueue::waitForIdle() { std::lock_guard<std::mutex> lock(presentMutex); }

void PresentQueue::stop() {
    // Cleared before the wake-ups, so that a woken waiter which checks the flag already sees the
    // stop.
    running = false;
    ring.wake();
    presentedId.wake();
    firstImageReadyId.wake();
    if (ext.frameSource != nullptr) {
        // Notifying under the mutex keeps the wake-up from falling between the present thread's
        // test of running and its sleep, where it would be lost.
        std::lock_guard<std::mutex> lock(ext.frameSource->interpolationMutex());
        ext.frameSource->interpolationCondition().notify_all();
    }
}

// Can be called again after it has finished, or without setup, since the pointer is then null.
void PresentQueue::join() {
    if (presentThread != nullptr && presentThread->joinable()) {
        presentThread->join();
    }
    presentThread.reset();
}

void PresentQueue::reset() {
    ring.reset();
    presentedId.set(0);
    firstImageReadyId.set(0);
}

// The first image's id first, so that whoever saw the entry presented sees
// its first image ready too.
void PresentQueue::notifyPresentId(const Present& present) {
    firstImageReadyId.set(present.presentId);
    presentedId.set(present.presentId);
}

void PresentQueue::notifyFirstImageReady(const Present& present) { firstImageReadyId.set(present.presentId); }

void PresentQueue::threadAdvanceBarrier() { ring.advanceBarrier(); }

// Declares the whole current batch as shown without drawing it: with 4 total frames and 1
// presented, the count jumps to 4. The notification follows once the mutex is free, so a woken
// thread can take it straight away.
void PresentQueue::skipInterpolation() {
    PresentFrameSource* source = ext.frameSource;
    {
        std::lock_guard<std::mutex> lock(source->interpolationMutex());
        PresentFrameSource::InterpolationSlot& slot = source->interpolationSlot(source->currentInterpolationSlot());
        slot.presentedFrames = slot.totalFrames;
    }
    source->interpolationCondition().notify_all();
}

// Handles one entry per pass: take it, bring the swap chain and its rate up to date, wait for the
// workload, then show or skip it, and finally give back its resources.
void PresentQueue::threadLoop() {
    Thread::setCurrentThreadName("XELU Present");
    vondo::RenderDevice* device = ext.device;
    vondo::RenderSwapChain* swapChain = ext.swapChain;
    RenderWorker* worker = ext.presentGraphicsWorker;
    PresentFrameSource* source = ext.frameSource;

    acquireSemaphore = device->createCommandSemaphore();
    // One release semaphore per swap chain image, since presenting an image waits on its own. The
    // list only grows; after a resize the existing ones are kept and any shortfall is added.
    while (releaseSemaphores.size() < swapChain->getTextureCount()) {
        releaseSemaphores.push_back(device->createCommandSemaphore());
    }

    const vondo::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    presentWaitSupported = capabilities.presentWait;
    const bool displayTiming = capabilities.displayTiming;
    bool swapChainValid = !swapChain->needsResize();
    // -1 means that no driver rate is known and the window's rate is in use.
    int32_t lastDriverRate = -1;
    bool skip = false;

    while (running) {
        SlotRing::Taken taken;
        // A take without an entry goes back to the loop test, which is how a stop gets noticed
        // while the ring has nothing to give.
        if (!ring.take(taken)) {
            continue;
        }
        Present* present = &presents[taken.slot];
        // With a newer entry already waiting, this one is passed over so that the display catches
        // up.
        skip = taken.newerWaiting;
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Present.Dequeued", present->presentId,
                                                   present->workloadId, skip ? 1 : 0);

        // Held to the end of the pass, so whoever takes this mutex finds no entry half processed.
        std::unique_lock<std::mutex> presentLock(presentMutex);

        bool refreshRateCheck = false;
        // swapChainValid also turns false when an acquire or a present fails, so such a failure
        // leads to a resize attempt at the next entry.
        if (swapChain->needsResize() || !swapChainValid) {
            // The queue is idle once an empty submission has completed.
            worker->commandList->begin();
            worker->commandList->end();
            worker->execute();
            worker->wait();
            swapChainValid = swapChain->resize();
            // These framebuffers refer to the images from before the resize. threadPresent builds
            // new ones when it finds the list empty.
            swapChainFramebuffers.clear();
            if (swapChainValid) {
                source->storeSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
            }
            while (releaseSemaphores.size() < swapChain->getTextureCount()) {
                releaseSemaphores.push_back(device->createCommandSemaphore());
            }
            refreshRateCheck = true;
        } else if (ext.appWindow->detectWindowMoved()) {
            refreshRateCheck = true;
        }
        if (refreshRateCheck) {
            ext.appWindow->detectRefreshRate();
            // A rate reported by the driver takes precedence over the one detected for the window.
            const bool driverRateKnown = lastDriverRate != 0 && lastDriverRate != -1;
            source->storeSwapChainRate(driverRateKnown ? uint32_t(lastDriverRate) : ext.appWindow->getRefreshRate());
        }

        if (displayTiming) {
            const int32_t rate = int32_t(swapChain->getRefreshRate());
            // Stores a rate only when it changes. Starting from -1, a reported 60 is stored as 60;
            // a following 0 sets the state back to -1 and stores the window's rate, and further
            // zeros do nothing.
            if (rate != 0 && rate != lastDriverRate) {
                lastDriverRate = rate;
                source->storeSwapChainRate(rate == -1 ? ext.appWindow->getRefreshRate() : uint32_t(rate));
            } else if (rate == 0 && lastDriverRate != -1) {
                lastDriverRate = -1;
                source->storeSwapChainRate(ext.appWindow->getRefreshRate());
            }
        }

        if (!skip) {
            // An empty swap chain has no image to draw into, so the entry takes the skip path even
            // if it is the newest.
            skip = swapChain->isEmpty();
        }

        // Done for skipped entries as well, so an id is not reported before its workload is drawn.
        // The wait can also end because of a stop, hence the check of running right after it.
        const bool drawn = source->waitForWorkloadId(present->workloadId);
        if (!running) {
            break;
        }

        if (!drawn) {
            // The render side stopped before it drew the entry's workload
            // (the application stops it first at release): the picture
            // would be stale, so the entry is neither shown nor reported.
        } else if (skip) {
            // The batch is marked as shown and the id reported although nothing was drawn;
            // otherwise threads waiting for either would be held up by a skipped entry.
            skipInterpolation();
            notifyPresentId(*present);
        } else {
            threadPresent(*present, swapChainValid);
        }

        // A paused entry keeps its operations and does not move the barrier on.
        if (!present->paused) {
            if (!present->fbOperations.empty()) {
                std::lock_guard<std::mutex> lock(changePoolMutex);
                const FramebufferOperation& first = present->fbOperations.front();
                // The change id is stored inside the operation, so the change is released before
                // the list is cleared. The pool mutex is the one threadPresent holds while it
                // performs the operations.
                if (first.type == FramebufferOperation::Type::WriteChanges) {
                    operationsChangePool.release(first.writeChanges.changeId);
                }
                present->fbOperations.clear();
            }
            threadAdvanceBarrier();
        }
    }

    frameTimes.finish();

    // An acquisition may still be pending on the acquire semaphore: consume
    // it before the semaphore and the swap chain go.
    if (!swapChain->isEmpty()) {
        uint32_t imageIndex = 0;
        if (usable(swapChain->acquireTextureStatus(acquireSemaphore.get(), &imageIndex))) {
            vondo::RenderCommandList* list = worker->commandList.get();
            list->begin();
            textureBarrier(list, vondo::RenderBarrierStage::NONE, swapChain->getTexture(imageIndex),
                           vondo::RenderTextureLayout::COLOR_WRITE);
            list->end();
            vondo::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
            worker->execute(waits, 1, nullptr, 0);
            worker->wait();
        }
    }
}

// Returns the target to show, or null for black, and sets frames to the number of output frames.
// Normally that is 1; a framebuffer matched to the VI gets the total of the interpolation slot,
// which may be 0. The caller holds the framebuffer selection lock.
RenderTarget* PresentQueue::threadChooseTarget(const Present& present, const PresentFrameSource::Settings& settings,
                                               uint32_t slotIndex, uint32_t& frames) {
    frames = 1;
    const VI& vi = present.screenVI;
    if (!vi.visible()) {
        return nullptr;
    }

    PresentFrameSource* source = ext.frameSource;
    RenderTargetManager& targets = source->renderTargetManager();
    RenderWorker* worker = ext.presentGraphicsWorker;
    const ShaderLibrary* library = ext.shaderLibrary;

    Framebuffer* colorFb = nullptr;
    Framebuffer* shown = nullptr;
    // When the RAM image is forced, both pointers stay null and the code falls through to the path
    // that draws the entry's own bytes.
    if (!forceRAMImage.load()) {
        colorFb = source->findFramebuffer(vi.fbAddress());
        shown = colorFb;
        if (present.debuggerFbActive) {
            Framebuffer* debuggerFb = source->findFramebuffer(present.debuggerFbAddress);
            // If the debugger's address has no framebuffer, the one the VI points to is shown
            // instead.
            shown = (debuggerFb != nullptr) ? debuggerFb : colorFb;
        }
    }

    // colorFb is needed too, because its width goes into the VI history even when the debugger's
    // framebuffer is the one shown.
    if (shown != nullptr && colorFb != nullptr) {
        bool batch = false;
        for (uint32_t address : source->presentationCandidates()) {
            Framebuffer* candidate = source->findFramebuffer(address);
            if (candidate == nullptr) {
                continue;
            }
            // Cleared only for candidates the loop reaches, as it stops at the first match. The
            // flag stays on the framebuffer between entries, so an earlier match can still count
            // in the test after the loop.
            candidate->viMatched = false;
            if (!present.debuggerFbActive &&
                settings.presentationMode == EnhancementConfiguration::Presentation::Mode::SkipBuffering) {
                // A candidate that an earlier VI displayed with the same address, width and pixel
                // size is taken to be a display buffer and shown right away. For example, if the
                // history holds buffers A and B, the VI is on A and B is the candidate, B is shown
                // without waiting for the VI to move to it.
                for (const VIHistory::Entry& entry : viHistory.entries) {
                    if (entry.vi.fbAddress() == candidate->addressStart && entry.fbWidth == candidate->width &&
                        entry.vi.fbSiz() == candidate->siz && entry.vi.compatibleWith(vi)) {
                        candidate->viMatched = true;
                        shown = candidate;
                        batch = true;
                        break;
                    }
                }
                if (batch) {
                    break;
                }
            }
            if (candidate == shown) {
                candidate->viMatched = true;
                batch = true;
                break;
            }
        }
        if (batch || shown->viMatched) {
            std::lock_guard<std::mutex> lock(source->interpolationMutex());
            frames = source->interpolationSlot(slotIndex).totalFrames;
        }

        RenderTarget* target =
            targets.get(RenderTargetKey(shown->addressStart, shown->width, shown->siz, Framebuffer::Type::Color));
        // An empty target holds no picture, so it is treated like a missing one and gives black.
        if (target != nullptr && target->isEmpty()) {
            // The newest contents were written through a target of another type, so the last
            // written rectangle is copied into the color target first; without this the older
            // color picture would be shown.
            target = nullptr;
        } else if (target != nullptr && shown->isLastWriteDifferent(Framebuffer::Type::Color)) {
            RenderTarget* other =
                targets.get(RenderTargetKey(shown->addressStart, shown->width, shown->siz, shown->lastWriteType));
            if (other != nullptr && !other->isEmpty()) {
                const FixedRect& rect = shown->lastWriteRect;
                RenderWorkerExecution execution(worker);
                target->copyFromTarget(worker, other, uint32_t(rect.left(false)), uint32_t(rect.top(false)),
                                       uint32_t(rect.width(false, true)), uint32_t(rect.height(false, true)), library);
            }
        }

        // Pushing only a VI that differs from the top keeps repeats from filling the history,
        // which the candidate matching above depends on. Paused entries leave it untouched.
        if (!present.paused && vi != viHistory.top().vi) {
            viHistory.pushVI(vi, colorFb->width);
        }
        return target;
    }

    // The VI image straight from the entry's bytes.
    const uint32_t address = vi.fbAddress();
    const interop::uint2 size = vi.fbSize();
    const uint8_t siz = uint8_t(vi.fbSiz());
    if (!present.paused && vi != viHistory.top().vi) {
        viHistory.pushVI(vi, size.x);
    }
    // Only a 16- or 32-bit picture of some size whose bytes the producer
    // copied can be drawn; anything else shows black.
    if (size.x == 0 || size.y == 0 || (siz != 2 && siz != 3) ||
        present.fbStorage.size() < NativeTarget::getNativeSize(size.x, size.y, siz)) {
        return nullptr;
    }

    ramFramebuffer.addressStart = address;
    ramFramebuffer.width = size.x;
    ramFramebuffer.height = size.y;
    ramFramebuffer.siz = siz;
    RenderTarget* target = targets.get(RenderTargetKey(address, size.x, siz, Framebuffer::Type::Color));
    if (target == nullptr) {
        return nullptr;
    }
    // The picture is drawn at its own size, with a scale of 1 and no downsampling, so
    // threadRecordOutputFrame takes its resolve branch for it.
    target->resize(worker, size.x, size.y);
    target->resolutionScale = {1.0f, 1.0f};
    target->downsampleMultiplier = 1;
    ramFramebuffer.nativeTarget.resetBufferHistory();
    {
        RenderWorkerExecution execution(worker);
        // Cleared first, so that a previous picture does not remain if no change comes back from
        // the read.
        target->clearColorTarget(worker);
        const WordSwappedMemory::Bytes bytes{present.fbStorage.data(), present.fbStorage.size()};
        FramebufferChange* change = ramFramebuffer.readChangeFromNativeBytes(
            worker, ramChangePool, Framebuffer::Type::Color, 0, bytes, 0, size.y, library);
        if (change != nullptr) {
            target->copyFromChanges(worker, *change, size.x, size.y, 0, library);
        }
    }
    // Reset only after the execution scope above has closed, because the copy recorded there reads
    // a change from this pool.
    ramChangePool.reset();
    return target;
}

// Shows one entry as a batch of output frames. Locks are taken in the order presentation,
// framebuffer selection, interpolation. The selection lock ends once the target is chosen, while
// the presentation lock lasts until the first frame has been drawn or submitted, so that its
// target is not changed underneath it.
void PresentQueue::threadPresent(const Present& present, bool& swapChainValid) {
    PresentFrameSource* source = ext.frameSource;
    RenderWorker* worker = ext.presentGraphicsWorker;
    vondo::RenderSwapChain* swapChain = ext.swapChain;

    OutputFrame frame;
    frame.settings = source->readSettings();
    const uint32_t sampleCount = source->renderTargetManager().multisampling.sampleCount;

    std::unique_lock<std::mutex> presentationLock(source->presentationMutex());
    std::unique_lock<std::mutex> selectionLock(source->framebufferSelectionMutex());
    uint32_t slotIndex = 0;
    {
        std::lock_guard<std::mutex> lock(source->interpolationMutex());
        // Read once and kept for the whole batch, so a later switch of the current slot does not
        // move this entry onto another slot's counters.
        slotIndex = source->currentInterpolationSlot();
    }

    if (!present.fbOperations.empty()) {
        std::lock_guard<std::mutex> poolLock(changePoolMutex);
        RenderWorkerExecution execution(worker);
        source->performOperations(worker, operationsChangePool, ext.shaderLibrary, present.fbOperations,
                                  frame.settings.resolutionScale);
    }

    uint32_t frames = 1;
    frame.target = threadChooseTarget(present, frame.settings, slotIndex, frames);
    selectionLock.unlock();

    // Filled on the first entry and again after each resize, which empties the list.
    if (swapChainFramebuffers.empty()) {
        const uint32_t count = swapChain->getTextureCount();
        for (uint32_t i = 0; i < count; i++) {
            const vondo::RenderTexture* attachment = swapChain->getTexture(i);
            vondo::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(ext.device->createFramebuffer(desc));
        }
    }

    RenderWorker* renderWorker = source->renderThreadWorker();
    // Without a render worker there is no queue to share, and the lock is then held until the
    // first frame has completed.
    frame.sharesQueue = renderWorker != nullptr && worker->commandQueue->sharesNativeQueue(renderWorker->commandQueue);
    frame.presentationLock = &presentationLock;

    std::mutex& interpolationMutex = source->interpolationMutex();
    std::condition_variable& interpolationCondition = source->interpolationCondition();
    uint32_t toConsume = 0;
    // A single output frame stands for the whole batch, so it consumes the slot's total. In longer
    // batches the amount is set frame by frame below.
    if (frames == 1) {
        std::lock_guard<std::mutex> lock(interpolationMutex);
        toConsume = source->interpolationSlot(slotIndex).totalFrames;
    }
    // Publishes how far the batch has been shown. 0 means there is nothing to publish, as after
    // the first, non-interpolated frame of a longer batch.
    auto storeConsumed = [&] {
        if (toConsume == 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(interpolationMutex);
            source->interpolationSlot(slotIndex).presentedFrames = toConsume;
        }
        interpolationCondition.notify_all();
    };
    auto releasePresentation = [&] {
        if (presentationLock.owns_lock()) {
            presentationLock.unlock();
        }
    };

    bool idReported = false;
    bool notifyFirst = false;
    // With multisampling every frame of a batch comes from an interpolation
    // target, the first included.
    bool waitFirst = frames > 1 && sampleCount > 1;
    uint32_t i = 0;
    while (i < frames) {
        if (!waitFirst) {
            bool acquired = false;
            if (swapChainValid) {
                const vondo::RenderSwapChainStatus status = threadAcquireImage(present, notifyFirst, frame.imageIndex);
                // Once this is false, the remaining frames are no longer drawn, but they are still
                // counted as consumed and the id is still reported, so a lost swap chain does not
                // block waiters.
                swapChainValid = usable(status);
                if (swapChainValid) {
                    frame.index = i;
                    threadRecordOutputFrame(present, frame);
                    acquired = true;
                }
            }
            releasePresentation();
            storeConsumed();
            if (i == 0) {
                // Reported once the first frame is drawn and before it is handed to the display,
                // so waiters are not delayed by the pacing sleep or the present call.
                notifyPresentId(present);
                idReported = true;
            }
            if (acquired && swapChainValid) {
                threadPresentOutputFrame(present, frame, swapChainValid);
            }
            i++;
            if (i == frames) {
                break;
            }
        }
        waitFirst = false;

        // Wait for the next interpolated frame, or for the batch to end early.
        releasePresentation();
        // Index of the interpolated frame needed for output frame i. Without multisampling, output
        // 0 was the chosen target, so for 3 frames outputs 1 and 2 use targets 0 and 1. With
        // multisampling, outputs 0, 1 and 2 use targets 0, 1 and 2.
        const uint32_t k = (sampleCount < 2) ? i - 1 : i;
        bool endedEarly = false;
        {
            std::unique_lock<std::mutex> lock(interpolationMutex);
            PresentFrameSource::InterpolationSlot& slot = source->interpolationSlot(slotIndex);
            // Wakes for a stop, for frame k being ready, or for skipAhead when every ready frame
            // has been used. In the last case k equals readyFrames and the batch ends there.
            interpolationCondition.wait(
                lock, [&] { return !running || k < slot.readyFrames || (k == slot.readyFrames && slot.skipAhead); });
            if (!running) {
                // Leaves without reporting the id; stop wakes the threads waiting on ids itself.
                return;
            }
            if (k == slot.readyFrames) {
                frames = k;
                // Frames that will not be shown count as consumed too, so the batch is complete
                // for whoever watches the counter.
                toConsume = slot.totalFrames;
                endedEarly = true;
            } else {
                toConsume = slot.presentedFrames + 1;
                // True only with multisampling, where the first image is itself an interpolated
                // one and its readiness has not been reported yet.
                notifyFirst = (i == 0);
            }
        }
        if (endedEarly) {
            storeConsumed();
            break;
        }
        // Must stay outside the block above: the call takes the interpolation mutex itself, and
        // locking a std::mutex twice on one thread is undefined. A null result gives a black
        // frame.
        frame.target = source->interpolationTarget(k);
    }

    // A batch that showed no frame (a frame count of 0, or a batch that
    // completed before its first frame) still reports the entry's id, so
    // that waiters on it are not held until a later entry or stop.
    if (!idReported) {
        notifyPresentId(present);
    }
}

// Retries for as long as the acquire times out. It gives up with TIMEOUT on a stop or when a
// resize is needed, which the caller treats as an unusable swap chain.
vondo::RenderSwapChainStatus PresentQueue::threadAcquireImage(const Present& present, bool notifyFirstImage,
                                                              uint32_t& imageIndex) {
    // Reported before the acquire, since that may block for a while and the image to be shown is
    // already finished.
    if (notifyFirstImage) {
        notifyFirstImageReady(present);
    }
    for (;;) {
        if (!running || ext.swapChain->needsResize()) {
            return vondo::RenderSwapChainStatus::TIMEOUT;
        }
        const vondo::RenderSwapChainStatus status =
            ext.swapChain->acquireTextureStatus(acquireSemaphore.get(), &imageIndex);
        if (status != vondo::RenderSwapChainStatus::TIMEOUT) {
            return status;
        }
    }
}

// Records one output frame, submits it and waits for it to complete. The order is game picture,
// draw hook, inspector, then the over hook, so later ones cover earlier ones.
void PresentQueue::threadRecordOutputFrame(const Present& present, OutputFrame& frame) {
    RenderWorker* worker = ext.presentGraphicsWorker;
    const ShaderLibrary* library = ext.shaderLibrary;
    vondo::RenderCommandList* list = worker->commandList.get();
    vondo::RenderTexture* image = ext.swapChain->getTexture(frame.imageIndex);
    vondo::RenderFramebuffer* framebuffer = swapChainFramebuffers[frame.imageIndex].get();

    list->begin();
    textureBarrier(list, vondo::RenderBarrierStage::GRAPHICS, image, vondo::RenderTextureLayout::COLOR_WRITE);

    VIRenderer::RenderParams params;
    params.filter = UserConfiguration::Filtering::Linear;
    if (RenderTarget* target = frame.target; target != nullptr) {
        params.device = ext.device;
        params.commandList = list;
        params.swapChain = ext.swapChain;
        params.shaderLibrary = library;
        params.textureFormat = uint32_t(target->format);
        params.resolutionScale = target->resolutionScale;
        params.downsample = 1;
        params.filter = frame.settings.filtering;
        params.vi = &present.screenVI;
        params.removeBlackBorders = frame.settings.removeBlackBorders;
        // A multiplier below 2 uses the resolved texture at full size. Otherwise the reduced one
        // is used: a target 1280 wide with a multiplier of 2 is passed on as 640 wide with
        // downsample 2.
        if (target->downsampleMultiplier < 2) {
            target->resolveTarget(worker, library);
            params.texture = target->getResolvedTexture();
            params.textureWidth = target->width;
            params.textureHeight = target->height;
        } else {
            target->downsampleTarget(worker, library);
            params.texture = target->downsampledTexture.get();
            params.downsample = target->downsampleMultiplier;
            params.textureWidth = target->width / target->downsampleMultiplier;
            params.textureHeight = target->height / target->downsampleMultiplier;
        }
    }

    // Bound after the resolve or downsample, which record into the same list and may bind
    // something else.
    list->setFramebuffer(framebuffer);
    // This clear is the whole picture when there is no texture to draw.
    list->clearColor(0, vondo::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    if (params.texture != nullptr) {
        textureBarrier(list, vondo::RenderBarrierStage::GRAPHICS, params.texture,
                       vondo::RenderTextureLayout::SHADER_READ);
        viRenderer->render(params);
    }

    // Loaded once, so both copies and the delivery agree even if the callback is changed while the
    // frame is being recorded.
    const PresentCaptureCallback capture = GetPresentCaptureCallback();
    if (capture != nullptr) {
        // Picture 0 is taken before the hooks and the inspector draw, picture 1 after them. The
        // framebuffer is bound again because the copy comes between the draws.
        threadRecordCapture(list, image, 0);
        list->setFramebuffer(framebuffer);
    }

    if (RenderHookDraw drawHook = GetRenderHookDraw(); drawHook != nullptr) {
        drawHook(list, framebuffer);
    }

    // Held until the frame has run: the inspector's draw data stays alive.
    // The over hook takes the UI lock under it, and no holder of the UI lock
    // waits for the inspector's.
    std::unique_lock<std::mutex> inspectorLock(inspectorMutex);
    if (inspector != nullptr) {
        inspector->draw(list);
    }
    if (RenderHookDraw drawOver = GetRenderHookDrawOver(); drawOver != nullptr) {
        drawOver(list, framebuffer);
    }
    if (capture != nullptr) {
        threadRecordCapture(list, image, 1);
    }
    textureBarrier(list, vondo::RenderBarrierStage::NONE, image, vondo::RenderTextureLayout::PRESENT);
    list->end();

    outputCounter++;
    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Present.OutputQueued", outputCounter,
                                               present.presentId, present.workloadId);
    // The drawing waits until the acquired image is available, and signals the semaphore that the
    // present call for this image waits on.
    vondo::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    vondo::RenderCommandSemaphore* signals[] = {releaseSemaphores[frame.imageIndex].get()};
    worker->execute(waits, 1, signals, 1);

    // On a shared queue, work the render thread submits from now on comes after this frame, so the
    // lock can go before completion. On separate queues there is no such order, and threadPresent
    // releases it after the wait below.
    if (frame.index == 0 && frame.sharesQueue) {
        if (frame.presentationLock->owns_lock()) {
            frame.presentationLock->unlock();
        }
        notifyFirstImageReady(present);
    }
    // The command list and the acquire semaphore are used again for the next frame, and the
    // capture is read by the CPU, so the work has to be finished here.
    worker->wait();
    if (capture != nullptr) {
        threadDeliverCapture(present, capture);
    }
    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Present.OutputCompleted", outputCounter,
                                               present.presentId, present.workloadId);
}

// Copies the image into one half of the readback buffer. At 1280x720 a picture takes 3686400
// bytes, so picture 0 starts at 0, picture 1 at 3686400, and the buffer holds 7372800.
void PresentQueue::threadRecordCapture(vondo::RenderCommandList* list, vondo::RenderTexture* image, uint32_t which) {
    const uint32_t width = ext.swapChain->getWidth();
    const uint32_t height = ext.swapChain->getHeight();
    const uint64_t pictureBytes = uint64_t(width) * height * 4;
    // Grown only for picture 0: replacing the buffer at picture 1 would drop the one that the
    // first copy, already recorded in this list, writes to.
    if (which == 0 && captureBufferSize < pictureBytes * 2) {
        captureBuffer = ext.device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(pictureBytes * 2));
        captureBufferSize = pictureBytes * 2;
    }
    textureBarrier(list, vondo::RenderBarrierStage::COPY, image, vondo::RenderTextureLayout::COPY_SOURCE);
    // The application's swap chains are B8G8R8A8.
    list->copyTextureRegion(
        vondo::RenderTextureCopyLocation::PlacedFootprint(captureBuffer.get(), vondo::RenderFormat::B8G8R8A8_UNORM,
                                                          width, height, 1, width, pictureBytes * which),
        vondo::RenderTextureCopyLocation::Subresource(image));
    // Back to the drawing layout, as hooks and the inspector may still draw after the first copy.
    textureBarrier(list, vondo::RenderBarrierStage::GRAPHICS, image, vondo::RenderTextureLayout::COLOR_WRITE);
}

// Runs after the frame has completed, so both copies are in the buffer. The pointers handed to the
// callback hold only during the call, because the buffer is unmapped right after it.
void PresentQueue::threadDeliverCapture(const Present& present, PresentCaptureCallback callback) {
    PresentCapture capture;
    capture.presentId = present.presentId;
    capture.workloadId = present.workloadId;
    capture.fbAddress = present.screenVI.fbAddress();
    capture.width = ext.swapChain->getWidth();
    capture.height = ext.swapChain->getHeight();
    capture.bgra = true;
    const uint64_t pictureBytes = uint64_t(capture.width) * capture.height * 4;
    const vondo::RenderRange range{0, pictureBytes * 2};
    const auto* bytes = static_cast<const uint8_t*>(captureBuffer->map(0, &range));
    // If mapping fails, the capture is dropped and the callback is not called.
    if (bytes == nullptr) {
        return;
    }
    capture.game = bytes;
    capture.shown = bytes + pictureBytes;
    callback(capture);
    captureBuffer->unmap(0, nullptr);
}

void PresentQueue::threadPresentOutputFrame(const Present& present, OutputFrame& frame, bool& swapChainValid) {
    const PresentFrameSource::Settings& settings = frame.settings;
    // Paces output only when it runs faster than the content. At a target of 60 the next present
    // comes no sooner than 16666666 ns after the last one. The first present has no earlier time
    // to count from and goes out at once.
    if (lastPresentTime != 0 && settings.contentRate < settings.targetRate) {
        Timer::preciseSleepUntil(lastPresentTime + 1000000000ull / settings.targetRate);
    }
    if (presentWaitSupported) {
        ext.swapChain->wait();
    }

    // Taken before the present call, so time spent blocked in the driver does not push back the
    // next deadline.
    lastPresentTime = Timer::current();
    const uint64_t callStart = PerformanceProfiler::nowNanoseconds();
    vondo::RenderCommandSemaphore* waits[] = {releaseSemaphores[frame.imageIndex].get()};
    const vondo::RenderSwapChainStatus status = ext.swapChain->presentStatus(frame.imageIndex, waits, 1);
    const uint64_t callEnd = PerformanceProfiler::nowNanoseconds();
    // Passed back through threadPresent to threadLoop, which tries a resize at the next entry.
    // Only a usable status counts as a presented frame below.
    swapChainValid = usable(status);
    PerformanceProfiler::recordDuration(PerformanceCategory::Wait, "Present.DriverPresentCall", callStart, callEnd,
                                        present.presentId, present.workloadId, 0);

    if (!swapChainValid) {
        fprintf(stderr, "XELU_SWAPCHAIN operation=present status=%s\n", vondo::RenderSwapChainStatusName(status));
    } else {
        ext.frameSource->countPresentedFrame();
        PerformanceProfiler::noteDisplaySubmission();
        PerformanceProfiler::recordInstant(PerformanceCategory::Frame, "Present.Submitted", present.presentId,
                                           present.workloadId, 0);
        frameTimes.presented(Timer::current(), settings.targetRate);
    }
    presentTimer.logAndRestart();
}

} // namespace XELU
