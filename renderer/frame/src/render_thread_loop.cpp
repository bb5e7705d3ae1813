// The "XELU Workload" thread: for every workload taken from the ring it
// applies configuration changes, records and matches the game frame, decides
// how many frames to draw (several interpolated ones when a target rate above
// the game's is set), draws them, keeps the present thread informed through
// the presentation counters and releases the ring slot. Setting the queue up
// starts it, so test programs that use the ring alone link without it.
#include <array>
#include <chrono>

#include "xelu/common/thread.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/frame/frame_pacing.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

namespace {

// The steady clock does not jump when the system time is changed. Its starting point has no
// meaning, so only differences between two readings are used.
int64_t steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Flag bits of "Workload.InterpolationDecision".
constexpr uint64_t DecisionMatched = 1u << 0;
// The flags are independent bits and are combined. An unpaused 30 Hz game with a target of 60, a
// key found and interpolation chosen gives 1 + 4 + 8 + 32 = 45.
constexpr uint64_t DecisionPaused = 1u << 1;
constexpr uint64_t DecisionSlowerGame = 1u << 2;
constexpr uint64_t DecisionKeyFound = 1u << 3;
constexpr uint64_t DecisionInterpolated = 1u << 5;

} // namespace

// The external handles are copied first because every step below reads them. The threads come
// last, since the render loop uses the processors and renderers as soon as it takes a workload.
void WorkloadQueue::setup(const External& external) {
    ext = external;
    PerformanceProfiler::setMetadata("producer.gpu_execution.supported", "true");
    PerformanceProfiler::setMetadata("producer.gpu_execution.enabled",
                                     PerformanceProfiler::gpuInstrumentationEnabled() ? "true" : "false");
    PerformanceProfiler::setMetadata("producer.interpolation.supported", "true");

    rspProcessor = std::make_unique<RSPProcessor>(ext.device);
    vertexProcessor = std::make_unique<VertexProcessor>(ext.device);
    framebufferRenderer =
        std::make_unique<FramebufferRenderer>(ext.workloadGraphicsWorker, true, ext.graphicsAPI, ext.shaderLibrary);
    renderFramebufferManager = std::make_unique<RenderFramebufferManager>(ext.device);
    projectionProcessor.setup(ext.workloadGraphicsWorker);
    transformProcessor.setup(ext.workloadGraphicsWorker);
    tileProcessor.setup(ext.workloadGraphicsWorker);
    lookAtProcessor.setup(ext.workloadGraphicsWorker);

    // Set before the threads are created: the render loop tests it on entry and would end at once
    // if it were still false.
    threadsRunning = true;
    renderThread = std::make_unique<std::thread>(&WorkloadQueue::renderThreadLoop, this);
    idleThread = std::make_unique<std::thread>(&WorkloadQueue::idleThreadLoop, this);
}

// Prepares the counters through which the present thread follows a batch. Returns true only if the
// workload belongs to a new present, in which case the other of the two counter sets is now in
// use.
bool WorkloadQueue::threadBeginPresentationCounters(const Workload& workload, uint32_t frameCount,
                                                    bool waitForPresent) {
    // An early present with nothing to wait for leaves the counters and the last present id
    // untouched.
    if (workload.earlyPresent && (workload.waitPresentId == 0)) {
        return false;
    }

    SharedQueueResources& shared = *ext.sharedResources;
    std::unique_lock<std::mutex> lock(shared.presentationMutex);
    const bool newPresent = (workload.presentId != lastPresentId);
    if (newPresent) {
        // Flips between 0 and 1. The set used so far keeps its counts, so frames of the previous
        // batch can still be followed while this one fills the other set.
        shared.presentationCountersIndex ^= 1;
        lastPresentId = workload.presentId;
    } else if (waitForPresent) {
        // The same present again means the same set is about to be overwritten, so a batch that is
        // partly shown is allowed to finish. With 3 frames ready, 2 presented keeps waiting, while
        // 3 or 0 goes on. A shutdown also ends the wait.
        shared.presentationChanged.wait(lock, [&] {
            const SharedQueueResources::PresentationCounters& counters =
                shared.presentationCounters[shared.presentationCountersIndex];
            return !threadsRunning || (counters.presentedFrames == 0) ||
                   (counters.presentedFrames >= counters.readyFrames);
        });
    }

    // All four fields change under the mutex, so a reader holding it never sees a new total beside
    // old counts. During a shutdown they stay as they are.
    if (threadsRunning) {
        SharedQueueResources::PresentationCounters& counters =
            shared.presentationCounters[shared.presentationCountersIndex];
        counters.skipAhead = false;
        counters.presentedFrames = 0;
        counters.readyFrames = 0;
        counters.totalFrames = frameCount;
    }

    return newPresent;
}

// Runs until threadsRunning turns false. That flag is tested again after each step that can block,
// and an early return leaves the workload in hand unfinished.
void WorkloadQueue::renderThreadLoop() {
    Thread::setCurrentThreadName("XELU Workload");
    // A clock supplied from outside replaces the steady one. It is chosen once at thread start, so
    // one workload is never timed with two different clocks.
    const std::function<int64_t()> clock = loopClock ? loopClock : std::function<int64_t()>(steadyMicroseconds);
    SharedQueueResources& shared = *ext.sharedResources;
    WorkloadConfiguration workloadConfiguration;
    FramePacing pacing;
    // Two frames suffice because matching looks back by only one. The indices swap their roles,
    // and nothing is copied between them.
    std::array<GameFrame, 2> gameFrames;
    int32_t slot = -1;
    while (threadsRunning) {
        if (!threadTakeWorkload(slot)) {
            continue;
        }

        Workload& workload = workloads[size_t(slot)];
        // Held for the rest of this turn, through drawing and the release of the slot, so code
        // that takes the same mutex never meets a half-finished workload.
        std::unique_lock<std::mutex> renderLock(renderMutex);
        // The exchange reads and clears the request in one step, so a request made just afterwards
        // is kept for the next workload.
        if (forgetGameFrames.exchange(false)) {
            gameFrames = {};
        }
        PerformanceScope processScope(PerformanceCategory::Frame, "Workload.Process", workload.submittedId);
        if (ext.presentQueue != nullptr) {
            ext.presentQueue->waitForPresentId(workload.presentId);
        }
        if (!threadsRunning) {
            return;
        }

        // Taken after the wait for the present thread, so that wait does not count against the
        // time budget of the batch.
        const int64_t workloadStart = clock();
        workloadTimer.start();
        threadConfigurationUpdate(workload.viSize, workloadConfiguration);
        if (!threadsRunning) {
            return;
        }

        // The game frames swap, except for a paused workload that the current
        // frame already holds, which is rebuilt in place.
        const GameFrame& heldFrame = gameFrames[size_t(currentFrameIndex)];
        const bool rebuildInPlace = workload.paused && (heldFrame.workloadIndices.empty() ||
                                                        (heldFrame.workloadIndices.front() == uint32_t(slot)));
        if (!rebuildInPlace) {
            // From current 0 this gives previous 0 and current 1, and the next swap gives previous
            // 1 and current 0. A paused workload rebuilt in place skips it and so keeps the same
            // previous frame.
            previousFrameIndex = currentFrameIndex;
            currentFrameIndex = (currentFrameIndex + 1) & 1;
        }
        GameFrame& currentFrame = gameFrames[size_t(currentFrameIndex)];
        const GameFrame& previousFrame = gameFrames[size_t(previousFrameIndex)];
        const uint32_t slotIndex = uint32_t(slot);
        // The frame is built from this single slot, so the drawing code sees one workload part per
        // frame coming from this loop.
        currentFrame.set(*this, &slotIndex, 1);

        RenderTargetKey interpolationKey;
        const int32_t interpolationPairIndex = threadSelectInterpolationTarget(workload, interpolationKey);

        // Interpolation decision.
        const uint32_t targetRate = workloadConfiguration.targetRate;
        const uint32_t gameRate = workload.gameRate;
        bool matchUploaded = false;
        bool tilesUploaded = false;
        bool lookAtUploaded = false;
        // Without a target rate no matching takes place, and the three upload flags stay false, so
        // the drawing code skips the processors and uploaders tied to them.
        if (targetRate != 0) {
            matchTimer.start();
            currentFrame.match(ext.workloadGraphicsWorker, *this, previousFrame, ext.matchUploader, matchUploaded,
                               tilesUploaded, lookAtUploaded);
            matchTimer.end();
            matchTimer.log();
        }
        const bool keyEmpty = interpolationKey.isEmpty();
        const bool interpolate = pacing.decide(targetRate, gameRate, workload.paused, keyEmpty);
        uint64_t decisionFlags = 0;
        decisionFlags |= (targetRate != 0) ? DecisionMatched : 0;
        decisionFlags |= workload.paused ? DecisionPaused : 0;
        decisionFlags |= ((gameRate != 0) && (gameRate < targetRate)) ? DecisionSlowerGame : 0;
        decisionFlags |= !keyEmpty ? DecisionKeyFound : 0;
        decisionFlags |= interpolate ? DecisionInterpolated : 0;
        // Packs both rates into one value, the game's in the upper 32 bits: 30 and 60 become (30
        // << 32) | 60.
        const uint64_t rates = (uint64_t(gameRate) << 32) | targetRate;
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Workload.InterpolationDecision",
                                                   workload.submittedId, decisionFlags, rates);

        // Frame count and time step.
        const uint32_t frameCount = pacing.beginBatch(targetRate, gameRate, interpolate);
        const float timeStep = FramePacing::timeStep(targetRate, gameRate, interpolate);
        PerformanceScope batchScope(PerformanceCategory::Cpu, "Workload.InterpolationBatch", workload.submittedId,
                                    frameCount, rates);
        shared.currentGameRate.exchange(gameRate);

        uint32_t oldCountersIndex = 0;
        {
            // The index is read before and after the counters are begun. The old set tells which
            // targets of the previous batch are still to be shown; if no new present began, both
            // readings name the same set.
            std::lock_guard<std::mutex> lock(shared.presentationMutex);
            oldCountersIndex = shared.presentationCountersIndex;
        }
        const bool began = threadBeginPresentationCounters(workload, frameCount, interpolate);
        if (!threadsRunning) {
            return;
        }
        uint32_t currentCountersIndex = 0;
        {
            std::lock_guard<std::mutex> lock(shared.presentationMutex);
            currentCountersIndex = shared.presentationCountersIndex;
        }

        // Interpolation targets grow to what the batch needs, never shrink here.
        bool multisampled = false;
        bool usesHDR = false;
        {
            // This lock is released before the presentation mutex is taken below, so the two are
            // never held together here.
            std::lock_guard<std::mutex> lock(shared.framebufferMutex);
            multisampled = shared.renderTargetManager.multisampling.sampleCount > 1;
            usesHDR = shared.renderTargetManager.usesHDR;
        }
        // With multisampling every interpolated frame needs a target, so 3 frames need 3. With a
        // single sample the first frame is drawn to the game's own target, so 3 frames need 2. The
        // test for zero keeps the unsigned subtraction from wrapping.
        const uint32_t needed = (interpolate && multisampled) ? frameCount : ((frameCount > 0) ? (frameCount - 1) : 0);
        if (needed != 0) {
            std::lock_guard<std::mutex> lock(shared.presentationMutex);
            if (shared.interpolationTargets.size() < needed) {
                const size_t first = shared.interpolationTargets.size();
                shared.interpolationTargets.resize(needed);
                // Only the added places are filled; existing targets stay where they are. The new
                // ones are created without multisampling, since they receive either single-sample
                // drawing or a resolved image.
                for (size_t t = first; t < needed; t++) {
                    shared.interpolationTargets[t] = std::make_unique<RenderTarget>(
                        interpolationKey.address, Framebuffer::Type::Color, vondo::RenderMultisampling(), usesHDR);
                }
            }
        }

        // The batch, inside the budget of one game frame period.
        FrameBudget budget(gameRate, clock() - workloadStart, frameCount);
        // Counts the targets used, not the frames. It lags behind the loop counter when the first
        // frame needs no target and whenever a frame is dropped.
        uint32_t targetIndex = 0;
        bool dropped = false;
        bool endedEarly = false;
        for (uint32_t i = 1; (i <= frameCount) && threadsRunning && !endedEarly; i++) {
            int64_t elapsed = 0;
            // A dropped frame still moves the pacing on by one, so the next frame gets the weights
            // of its own moment and not those of the one left out. It uses no target and adds
            // nothing to the ready count.
            if (budget.dropFrame(i, clock() - workloadStart, elapsed)) {
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Workload.FrameBudgetSkip",
                                                           workload.submittedId, uint64_t(elapsed),
                                                           uint64_t(budget.schedule));
                pacing.skipFrames(gameRate, 1);
                dropped = true;
                budget.frameDone();
                continue;
            }

            FrameRequest request;
            request.current = &currentFrame;
            request.previous = &previousFrame;
            request.configuration = &workloadConfiguration;
            request.debuggerRenderer = &workload.debuggerRenderer;
            request.debuggerCamera = &workload.debuggerCamera;
            request.timeStep = timeStep;
            request.interpolationKey = interpolationKey;
            request.interpolationPairIndex = interpolationPairIndex;
            request.matchUploaded = matchUploaded;
            request.tilesUploaded = tilesUploaded;
            request.lookAtUploaded = lookAtUploaded;
            // Interpolated frames take their weights from the pacing. A paused workload takes the
            // debugger's weight, and the two add up to one: 0.25 goes with 0.75. In the remaining
            // case the request keeps its initial weights.
            if (interpolate) {
                pacing.nextWeights(targetRate, gameRate, request.weight, request.previousWeight);
            } else if (workload.paused) {
                request.weight = workload.debuggerRenderer.interpolationWeight;
                request.previousWeight = 1.0f - request.weight;
            }

            // Mirrors the calculation of the needed targets above. Both have to change together,
            // or targetIndex could run past the end of the vector.
            const bool toTarget = interpolate && ((i > 1) || multisampled);
            if (toTarget) {
                std::unique_lock<std::mutex> lock(shared.presentationMutex);
                // The target may still hold a frame of the previous batch that has not been shown.
                // With 2 old frames ready, target 1 is free once 2 have been presented. Without a
                // new present the old set is this batch's own, so there is nothing older to wait
                // for.
                if (began && (targetIndex < shared.presentationCounters[oldCountersIndex].readyFrames)) {
                    const SharedQueueResources::PresentationCounters& old =
                        shared.presentationCounters[oldCountersIndex];
                    // Having to wait here shows that presentation is behind, which is passed to
                    // the pacing before the wait begins.
                    if (old.presentedFrames <= targetIndex) {
                        pacing.dropNextFrame = true;
                    }
                    shared.presentationChanged.wait(
                        lock, [&] { return !threadsRunning || (old.presentedFrames > targetIndex); });
                    if (!threadsRunning) {
                        return;
                    }
                }
                request.interpolationTarget = shared.interpolationTargets[targetIndex].get();
                request.interpolationNumber = targetIndex + 1;
                targetIndex++;
            }

            const int64_t renderStart = clock();
            // A drawer supplied from outside takes the place of the real rendering, while pacing
            // and counters work as usual.
            if (frameDrawer) {
                frameDrawer(request);
            } else {
                threadRenderFrame(request);
            }
            // Only the drawing itself is measured; the wait for a free target above is not charged
            // to the frame.
            budget.frameRendered(clock() - renderStart);

            if (toTarget) {
                const bool newerWaiting = (i < frameCount) && ring.waiting();
                {
                    std::lock_guard<std::mutex> lock(shared.presentationMutex);
                    SharedQueueResources::PresentationCounters& counters =
                        shared.presentationCounters[currentCountersIndex];
                    // Raised only after drawing has returned, so the present thread is never told
                    // of an image that is still being made.
                    counters.readyFrames += 1;
                    counters.skipAhead = newerWaiting;
                }
                shared.presentationChanged.notify_all();
                // A newer workload is waiting, so the rest of the batch is given up. After frame 2
                // of 4 the pacing is moved on by the 2 frames that will not be drawn.
                if (newerWaiting) {
                    pacing.skipFrames(gameRate, frameCount - i);
                    endedEarly = true;
                }
            }
            if (i == 1) {
                threadPublishFirstFrame(workload);
            }
            budget.frameDone();
        }
        if (!threadsRunning) {
            return;
        }

        // With dropped frames the ready count ends below the announced total, so the present
        // thread is told to skip ahead and not wait for the rest. A batch that ended early has
        // already set this flag.
        if (dropped && !endedEarly) {
            {
                std::lock_guard<std::mutex> lock(shared.presentationMutex);
                shared.presentationCounters[currentCountersIndex].skipAhead = true;
            }
            shared.presentationChanged.notify_all();
        }

        const uint64_t rendered = uint64_t(budget.rendered);
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Workload.FrameBatch",
                                                   workload.submittedId, frameCount, rendered);
        if (rendered != 0) {
            // The last value packs the frames drawn and the frames planned: 3 of 4 becomes (3 <<
            // 32) | 4. Nothing is reported when no frame was drawn.
            PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame,
                                                       "Workload.RenderTransactionSubmitted", workload.submittedId,
                                                       rendered, (rendered << 32) | frameCount);
        }

        threadConfigurationValidate();
        // A paused workload does not move the barrier on, so its slot stays held and the same
        // workload can be drawn again.
        if (!workload.paused) {
            threadAdvanceBarrier();
        }

        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.reset();
        slot = -1;
    }
}

} // namespace XELU
