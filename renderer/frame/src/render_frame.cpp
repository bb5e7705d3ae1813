// One rendered frame of a game frame: the frame-preparation processors for
// its weight, then per workload part the RSP pass, the three phases over the
// framebuffer pairs (target sizing, draw lists, passes), one command list with
// the set-up and every pass, one submission and a wait for the GPU.
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/geometry_capture.hpp"
#include "xelu/frame/geometry_readback.hpp"
#include "xelu/frame/pair_targets.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/gpu_queries.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// The aspect scale counts as unchanged while it lies within this distance of 1.0, so float
// rounding alone does not start the projection processor. A scale of 1.3333 is 0.3333 away and
// does start it.
constexpr float AspectTolerance = 0.000001f;

// Scratch of the render thread, emptied at the start of each part.
struct PartScratch {
    // A set, because several pairs can share one target and its framebuffers need to be dropped
    // only once per part.
    std::unordered_set<RenderTarget*> resizedTargets;
    // (colour target, depth target, depth framebuffer or none for the spare).
    struct ColorDepthPair {
        // The pairing is kept as raw pointers until the sizing loop has ended, because a later
        // pair can still change the size of the same colour target.
        RenderTarget* color = nullptr;
        RenderTarget* depth = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
    };
    std::vector<ColorDepthPair> colorDepthPairs;
    std::vector<BufferUploader*> bufferUploaders;
};

// The pointers held here are meaningful only within the part that put them in. Clearing the
// containers rather than rebuilding them lets the vectors keep their storage from part to part.
thread_local PartScratch partScratch;

// Runs one frame-preparation processor over the request's two frames at its
// weights; setOwn fills the fields that only this processor has.
template <typename Processor, typename SetOwn>
void runFrameProcessor(Processor& processor, WorkloadQueue* queue, RenderWorker* worker,
                       const WorkloadQueue::FrameRequest& request, SetOwn&& setOwn) {
    typename Processor::ProcessParams params;
    params.worker = worker;
    params.workloadQueue = queue;
    params.curFrame = request.current;
    params.prevFrame = request.previous;
    params.curFrameWeight = request.weight;
    params.prevFrameWeight = request.previousWeight;
    // Runs after the common fields are filled and before process() reads them, so a processor's
    // own fields are in place for both calls below.
    setOwn(params);
    processor.process(params);
    // The upload comes after process() and takes the same parameters. It is not waited for here:
    // collectUploaders hands the processor's uploader to the set-up of the first part.
    processor.upload(params);
}
template <typename Processor>
void runFrameProcessor(Processor& processor, WorkloadQueue* queue, RenderWorker* worker,
                       const WorkloadQueue::FrameRequest& request) {
    // For processors without fields of their own, here the tile and look-at ones, the filler does
    // nothing.
    runFrameProcessor(processor, queue, worker, request, [](typename Processor::ProcessParams&) {});
}

// What the steps of one workload part share.
struct PartSteps {
    // The struct mostly holds references and lives for one turn of the part loop, so it must not
    // outlive the request or the workload it was built from.
    WorkloadQueue& queue;
    const WorkloadQueue::FrameRequest& request;
    RenderWorker* worker;
    Workload& workload;
    RenderTargetManager& targetManager;
    FramebufferManager& framebufferManager;
    PartScratch& scratch;
    // Held by value and filled by threadRenderFrame before the first phase. Sizing, draw lists and
    // passes each choose the targets again from these inputs, so changing them between phases
    // could make the phases disagree about a pair.
    PairTargetInputs inputs;
    // The pairs drawn: all of them, or those up to the debugger's last pair.
    uint32_t pairCount = 0;
    // Draw calls after the debugger's last one are not drawn.
    uint64_t drawCallLimit = 0;

    // Returns false when the pair is declined. The choice is not cached: each phase calls this
    // again and gets the targets in its own local variable.
    bool pairTargets(uint32_t i, PairTargets& targets) const {
        return selectPairTargets(workload.fbPairs[i], inputs, framebufferManager, targetManager, targets);
    }
};

// The pairs to draw and the draw-call limit, from the debugger's choice.
void limitPairs(PartSteps& steps) {
    const DebuggerRenderer& debugger = *steps.request.debuggerRenderer;
    const Workload& workload = steps.workload;
    // The smaller of the declared count and the stored elements, so that no later index runs past
    // the vector.
    const uint32_t allPairs = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    steps.pairCount = allPairs;
    // A negative value means no choice. The value is an index, so 2 keeps three pairs, and a value
    // beyond the last pair changes nothing because of the minimum.
    if (debugger.lastFramebufferPair >= 0) {
        steps.pairCount = std::min<uint32_t>(steps.pairCount, uint32_t(debugger.lastFramebufferPair) + 1);
    }
    // The total runs over all pairs, including those cut off above, so without a chosen call the
    // limit is never what stops a drawn pair.
    uint64_t totalCalls = 0;
    for (uint32_t i = 0; i < allPairs; i++) {
        totalCalls += workload.fbPairs[i].gameCallCount;
    }
    // Also an index, hence the added one. With pairs of 10, 5 and 20 calls, no choice gives a
    // limit of 35, while a last call of 11 gives 12: the first pair whole and two calls of the
    // second. The sum is done in 64 bits so that it cannot wrap.
    steps.drawCallLimit = (debugger.lastDrawCall >= 0) ? (uint64_t(debugger.lastDrawCall) + 1) : totalCalls;
}

// Target sizing: every drawn pair's targets at their largest size, each
// colour target with a depth target of its size (the pair's own, or the
// spare one), the pairs' operations set up, and the framebuffers of resized
// targets forgotten. A resized target lost its rows: they are loaded again
// in the pass.
void sizePairTargets(PartSteps& steps) {
    WorkloadQueue& queue = steps.queue;
    RenderWorker* worker = steps.worker;
    PartScratch& scratch = steps.scratch;
    PairTargets targets;
    for (uint32_t i = 0; i < steps.pairCount; i++) {
        const FramebufferPair& pair = steps.workload.fbPairs[i];
        if (steps.pairTargets(i, targets)) {
            // The history is reset whether or not the target is resized below. Either framebuffer
            // can be null when the pair lacks that image.
            for (Framebuffer* framebuffer : {targets.colorFramebuffer, targets.depthFramebuffer}) {
                if (framebuffer != nullptr) {
                    framebuffer->nativeTarget.resetBufferHistory();
                }
            }
            // resize() reports whether the target changed. Only then is it remembered and its
            // framebuffer's loaded row count set to zero, which is what makes the pass load the
            // rows again.
            if ((targets.colorTarget != nullptr) &&
                targets.colorTarget->resize(worker, targets.largestWidth, targets.largestHeight)) {
                scratch.resizedTargets.insert(targets.colorTarget);
                if (targets.colorFramebuffer != nullptr) {
                    targets.colorFramebuffer->rowsLoaded = 0;
                }
            }
            if (targets.depthFramebuffer != nullptr) {
                if ((targets.depthTarget != nullptr) &&
                    targets.depthTarget->resize(worker, targets.largestWidth, targets.largestHeight)) {
                    scratch.resizedTargets.insert(targets.depthTarget);
                    targets.depthFramebuffer->rowsLoaded = 0;
                }
                // A depth-only pair has no colour size to follow, so it is not remembered for the
                // second sizing loop.
                if ((targets.colorTarget != nullptr) && (targets.depthTarget != nullptr)) {
                    scratch.colorDepthPairs.push_back(
                        {targets.colorTarget, targets.depthTarget, targets.depthFramebuffer});
                }
            } else {
                // One spare depth target serves every pair without a depth image. The queue owns
                // it, so it outlasts this part and is created only the first time such a pair
                // appears.
                std::unique_ptr<RenderTarget>& spare = queue.spareDepthTarget;
                if (spare == nullptr) {
                    spare = std::make_unique<RenderTarget>(
                        0, Framebuffer::Type::Depth, steps.targetManager.multisampling, steps.targetManager.usesHDR);
                    spare->setupDepth(worker, targets.largestWidth, targets.largestHeight);
                }
                // Pairs of different sizes share the spare, so each one asks for its own size.
                // There is no framebuffer whose row count would need resetting.
                if (spare->resize(worker, targets.largestWidth, targets.largestHeight)) {
                    scratch.resizedTargets.insert(spare.get());
                }
                if (targets.colorTarget != nullptr) {
                    scratch.colorDepthPairs.push_back({targets.colorTarget, spare.get(), nullptr});
                }
            }
        }

        // Done for declined pairs too, because the passes record the operations of every drawn
        // pair whether it was accepted or not. The set passed along already holds the targets
        // resized by this pair and the earlier ones.
        steps.framebufferManager.setupOperations(worker, pair.framebufferOperations, targets.resolutionScale,
                                                 steps.targetManager, &scratch.resizedTargets);
        steps.framebufferManager.setupOperations(worker, pair.postFramebufferOperations, targets.resolutionScale,
                                                 steps.targetManager, &scratch.resizedTargets);
    }

    // A second round, because a colour target can change after its depth target was sized. If pair
    // 0 uses a colour target at 320x240 and pair 1 then takes the same one to 640x480, pair 0's
    // depth target is brought to 640x480 here. Colour and depth attachments of one framebuffer
    // have to fit each other.
    for (const PartScratch::ColorDepthPair& sized : scratch.colorDepthPairs) {
        if (sized.depth->resize(worker, sized.color->width, sized.color->height)) {
            scratch.resizedTargets.insert(sized.depth);
            if (sized.depthFramebuffer != nullptr) {
                sized.depthFramebuffer->rowsLoaded = 0;
            }
        }
    }
    // Must follow both sizing loops, since the second one can add depth targets to the set, and
    // must precede addPairDrawLists, which fetches framebuffers from the same manager and would
    // otherwise get ones built over the targets as they were before.
    for (RenderTarget* target : scratch.resizedTargets) {
        queue.renderFramebufferManager->destroyAllWithRenderTarget(target);
    }
}

// Draw lists: the framebuffer renderer's list of every pair whose targets
// were chosen, within the draw-call limit; the declined pairs and the calls
// past the limit are reported to the profiler. Marks the accepted pairs.
void addPairDrawLists(PartSteps& steps, std::vector<bool>& accepted) {
    WorkloadQueue& queue = steps.queue;
    const WorkloadQueue::FrameRequest& request = steps.request;
    const WorkloadQueue::WorkloadConfiguration& configuration = *request.configuration;
    Workload& workload = steps.workload;
    accepted.assign(steps.pairCount, false);
    // Calls of all earlier pairs, the declined ones included, so that the limit refers to a call's
    // place in the whole workload and not among the accepted pairs.
    uint64_t callsBefore = 0;
    PairTargets targets;
    for (uint32_t i = 0; i < steps.pairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs[i];
        // A declined pair adds nothing to the renderer's list, which is why accepted pairs need an
        // index of their own in the passes. Its calls still move the running count forward.
        if (!steps.pairTargets(i, targets)) {
            if ((pair.gameCallCount != 0) && PerformanceProfiler::captureEnabled()) {
                recordExcludedFramebuffer(workload.submittedId, queue.frameCounter, i, ExclusionReason::PairDeclined,
                                          pair.gameCallCount, uint32_t(callsBefore), pair);
            }
            callsBefore += pair.gameCallCount;
            continue;
        }

        accepted[i] = true;
        // The spare exists at this point because sizePairTargets created it for any accepted pair
        // without a depth framebuffer. Running this phase without the sizing phase could pass a
        // null depth target.
        RenderTarget* depthTarget =
            (targets.depthFramebuffer != nullptr) ? targets.depthTarget : queue.spareDepthTarget.get();
        FramebufferRenderer::DrawParams params;
        params.worker = steps.worker;
        params.fbStorage =
            queue.renderFramebufferManager->get(targets.framebufferKey, targets.colorTarget, depthTarget);
        params.workload = &workload;
        params.fbPairIndex = i;
        params.fbWidth = targets.width;
        params.fbHeight = targets.height;
        params.targetWidth = targets.scaledWidth;
        params.targetHeight = targets.scaledHeight;
        params.rasterShaderCache = queue.ext.shaderCache;
        params.resolutionScale = targets.resolutionScale;
        params.aspectRatioSource = configuration.gameAspect;
        params.aspectRatioTarget = configuration.targetAspect;
        params.extendedOriginWeight = configuration.extAspectPercentage;
        params.presetScene = request.current->presetScene;
        // The misalignment comes from the colour target, and from the depth target only when the
        // pair has no colour.
        const RenderTarget* recorded = (targets.colorTarget != nullptr) ? targets.colorTarget : targets.depthTarget;
        params.horizontalMisalignment = (recorded != nullptr) ? float(recorded->horizontalMisalignment) : 0.0f;
        params.interpolationWeight = request.weight;
        params.ubershadersOnly = queue.ubershadersOnly.load();
        params.postBlendDither = configuration.postBlendNoise;
        params.postBlendDitherNegative = configuration.postBlendNoiseNegative;
        params.modernTextures = configuration.modernTextures;
        // The limit is clamped before it is narrowed to 32 bits; a plain cast would turn
        // 4294967296 into 0 and draw nothing. With 10 calls before this pair, a limit of 12 and 5
        // calls in the pair, 2 are allowed.
        const uint32_t allowed = allowedDrawCalls(
            uint32_t(callsBefore), uint32_t(std::min<uint64_t>(steps.drawCallLimit, UINT32_MAX)), pair.gameCallCount);
        params.callBudget = allowed;
        params.submissionFrame = workload.submittedId;
        // Called once for every accepted pair, in pair order and even with a budget of zero. The
        // accepted index used while recording relies on this one-to-one order.
        queue.framebufferRenderer->addFramebuffer(params);
        // In the example of 2 allowed calls out of 5 after 10 earlier ones, 3 calls are reported
        // as excluded, starting at call 12.
        if ((allowed < pair.gameCallCount) && PerformanceProfiler::captureEnabled()) {
            recordExcludedFramebuffer(workload.submittedId, queue.frameCounter, i, ExclusionReason::DrawCallLimit,
                                      pair.gameCallCount - allowed, uint32_t(callsBefore + allowed), pair);
        }
        callsBefore += pair.gameCallCount;
    }
}

// The uploaders whose work the part's set-up waits for: the GPU tiles of
// the part, and with the first part the frame's own uploads.
void collectUploaders(PartSteps& steps, bool firstPart, bool projectionRan, bool transformRan) {
    WorkloadQueue& queue = steps.queue;
    const WorkloadQueue::FrameRequest& request = steps.request;
    Workload& workload = steps.workload;
    std::vector<BufferUploader*>& uploaders = steps.scratch.bufferUploaders;
    // The GPU tiles are built from the part's own call tiles, so this runs for every part. The
    // uploader joins the list only if there were tiles to send.
    if (!workload.drawData.callTiles.empty()) {
        queue.framebufferRenderer->createGPUTiles(workload.drawData.callTiles, workload.drawData.gpuTiles,
                                                  &steps.framebufferManager);
        if ((queue.ext.tileUploader != nullptr) && !workload.drawData.gpuTiles.empty()) {
            workload.uploadGPUTiles(steps.worker, queue.ext.tileUploader);
            uploaders.push_back(queue.ext.tileUploader);
        }
    }
    // The frame's own uploads are shared by all parts. Each part is submitted and waited for
    // before the next begins, so having the first part wait for them is enough.
    if (!firstPart) {
        return;
    }
    if (request.matchUploaded && (queue.ext.matchUploader != nullptr)) {
        uploaders.push_back(queue.ext.matchUploader);
    }
    if (request.workloadUploaded && (queue.ext.workloadUploader != nullptr)) {
        uploaders.push_back(queue.ext.workloadUploader);
    }
    // Whether the processor ran is passed in by the caller, so the uploader of a processor that
    // was skipped this frame is not waited for.
    if (projectionRan) {
        uploaders.push_back(queue.projectionProcessor.uploader.get());
    }
    if (transformRan) {
        uploaders.push_back(queue.transformProcessor.uploader.get());
    }
    if (request.tilesUploaded) {
        uploaders.push_back(queue.tileProcessor.uploader.get());
    }
    if (request.lookAtUploaded) {
        uploaders.push_back(queue.lookAtProcessor.uploader.get());
    }
}

} // namespace

// Draws one frame and returns only when the GPU has finished it, so the caller may announce the
// image as ready straight afterwards. The parts are handled strictly one after another, which lets
// them share the scratch, the change pool, the timestamp pool and the worker's single command
// list.
void WorkloadQueue::threadRenderFrame(const FrameRequest& request) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.workloadGraphicsWorker;
    GameFrame& current = *request.current;
    const GameFrame& previous = *request.previous;
    const WorkloadConfiguration& configuration = *request.configuration;

    // Held until the method returns, GPU waits included, so whoever else takes this mutex waits
    // for the whole frame.
    std::lock_guard<std::mutex> frameLock(shared.frameMutex);
    RenderTargetManager& targetManager = shared.renderTargetManager;
    FramebufferManager& framebufferManager = shared.framebufferManager;
    const uint32_t sampleCount = targetManager.multisampling.sampleCount;
    renderFrameTimer.start();
    frameCounter++;

    // The test for an empty frame comes first because front() below needs at least one workload.
    bool sampled = !current.workloadIndices.empty() && PerformanceProfiler::gpuInstrumentationEnabled();
    if (sampled) {
        const uint32_t interval = PerformanceProfiler::gpuFrameSampleInterval();
        // An interval of 0 or 1 samples every frame, and testing for it first also avoids a modulo
        // by zero. With an interval of 4, submission 8 is sampled and 9 is not.
        sampled = (interval <= 1) || ((workloads[current.workloadIndices.front()].submittedId % interval) == 0);
    }

    framebufferRenderer->beginRenderFrame();

    // Frame-preparation processors.
    const bool projectionRan = (std::fabs(configuration.aspectScale - 1.0f) > AspectTolerance) || previous.matched ||
                               current.isDebuggerCameraEnabled(*this);
    // Any one of three reasons is enough: a changed aspect, a matched previous frame or the
    // debugger's camera. The result is kept for collectUploaders and the geometry capture.
    if (projectionRan) {
        runFrameProcessor(projectionProcessor, this, worker, request, [&](ProjectionProcessor::ProcessParams& params) {
            params.aspectScale = configuration.aspectScale;
        });
    }
    // World transforms are processed only when the previous frame is marked as matched, which also
    // implies that the projection processor ran.
    const bool transformRan = previous.matched;
    if (transformRan) {
        runFrameProcessor(transformProcessor, this, worker, request, [&](TransformProcessor::ProcessParams& params) {
            params.processWorld = configuration.worldDataRequested;
        });
    }
    // The same flag decides later whether the tile uploader is waited for, so processing and
    // waiting stay in step. The look-at processor below follows the same scheme.
    if (request.tilesUploaded) {
        runFrameProcessor(tileProcessor, this, worker, request);
    }
    if (request.lookAtUploaded) {
        runFrameProcessor(lookAtProcessor, this, worker, request);
    }

    framebufferManager.resetTracking();

    // There are two ways into an interpolation target. With a single sample the override puts it
    // in place of the keyed target, so the pairs draw straight into it. With multisampling no
    // override is set, and threadRecordPairPass resolves the colour target into it instead.
    const bool overrideInstalled = (request.interpolationTarget != nullptr) && (sampleCount < 2);
    if (overrideInstalled) {
        targetManager.setOverride(request.interpolationKey, request.interpolationTarget);
    }

    // Starts as the sampling decision and stays true only while every part delivers usable
    // timestamps. One bad part is enough to leave out the duration of the whole frame.
    bool frameTimed = sampled;
    uint64_t firstStart = 0;
    uint64_t lastEnd = 0;
    uint64_t lastWorkloadId = 0;
    PartScratch& scratch = partScratch;
    for (size_t part = 0; part < current.workloadIndices.size(); part++) {
        Workload& workload = workloads[current.workloadIndices[part]];
        lastWorkloadId = workload.submittedId;
        scratch.resizedTargets.clear();
        scratch.colorDepthPairs.clear();
        scratch.bufferUploaders.clear();

        // A geometry capture of the workload; its GPU read-back is recorded
        // with the frame.
        AttachmentGroupLease lease;
        // The lease may come back with an attachment group that has to be sealed exactly once:
        // either it is handed to the read-back below, or it is sealed at the end of this part.
        const bool geometryCaptured = profileGeometry(workload, current.frameMap, current.workloadIndices[part],
                                                      frameCounter, request.weight, transformRan, projectionRan, lease);
        const bool geometryReadbackOn = geometryCaptured && geometryGPUEnabled();

        // Reset before the RSP processor is given these buffers as its outputs for this part.
        workload.resetRSPOutputBuffers();
        RSPProcessor::ProcessParams rspParams;
        rspParams.worker = worker;
        rspParams.drawData = &workload.drawData;
        rspParams.drawBuffers = &workload.drawBuffers;
        rspParams.outputBuffers = &workload.outputBuffers;
        rspParams.prevFrameWeight = request.previousWeight;
        rspParams.curFrameWeight = request.weight;
        rspProcessor->process(rspParams);

        PartSteps steps{*this, request, worker, workload, targetManager, framebufferManager, scratch, {}};
        // The inputs have to be complete before sizePairTargets, the first phase that chooses
        // targets from them.
        steps.inputs.resolutionScale = configuration.resolutionScale;
        steps.inputs.downsampleMultiplier = configuration.downsampleMultiplier;
        steps.inputs.gameHeight = workload.viSize.y;
        steps.inputs.interpolationTarget = request.interpolationTarget;
        steps.inputs.interpolationNumber = request.interpolationNumber;
        limitPairs(steps);
        const uint32_t pairCount = steps.pairCount;
        sizePairTargets(steps);

        // The value returned belongs to this read and is given back after the GPU wait, so the
        // read spans both the building of the draw lists and their execution.
        const uint64_t textureRead = (ext.textureCache != nullptr) ? ext.textureCache->acquireTextureRead() : 0;
        framebufferRenderer->updateTextureCache(ext.textureCache, workload.drawData.callTiles,
                                                workload.drawData.gpuTiles, workload.workloadId);

        // The discards of all drawn pairs are applied up front, before any draw list is built or
        // any pass recorded.
        for (uint32_t i = 0; i < pairCount; i++) {
            framebufferManager.performDiscards(workload.fbPairs[i].discards);
        }
        // The previous part's commands were waited for, so no pending command list still refers to
        // what the pool handed out.
        changePool.reset();
        framebufferManager.resetOperations();
        // Empties the renderer's list of the previous part. addPairDrawLists must come after this,
        // and endFramebuffers after that.
        framebufferRenderer->resetFramebuffers(worker, ubershadersVisible.load(), workload.ditherNoiseStrength,
                                               targetManager.multisampling, 0);

        std::vector<bool> accepted;
        addPairDrawLists(steps, accepted);
        collectUploaders(steps, part == 0, projectionRan, transformRan);

        // Created with the first sampled frame and kept for later ones. Its two queries hold the
        // start and the end of a part; if creation yields nothing, the part is drawn without
        // timing.
        if (sampled && (gpuTimestampPool == nullptr)) {
            gpuTimestampPool = ext.device->createQueryPool(2);
        }
        const bool timestamps = sampled && (gpuTimestampPool != nullptr);

        {
            // Covers recording, submission, the GPU wait and the end of the geometry read-back, so
            // work under the same mutex cannot run in between.
            std::lock_guard<std::mutex> idleLock(idleWorkMutex);
            vondo::RenderCommandList* list = worker->commandList.get();
            list->begin();
            if (timestamps) {
                // Queries have to be reset before they are written again, and this happens in the
                // same list just ahead of the first timestamp.
                list->resetQueryPool(gpuTimestampPool.get(), 0, 2);
                list->writeTimestamp(gpuTimestampPool.get(), 0);
            }
            framebufferRenderer->endFramebuffers(worker, &workload.drawBuffers, &workload.outputBuffers, false);
            framebufferRenderer->recordSetup(worker, scratch.bufferUploaders, rspProcessor.get(), nullptr,
                                             &workload.outputBuffers, false);
            if (geometryReadbackOn) {
                // A group still held from an earlier capture is sealed as not good before its
                // place is taken; otherwise it would be lost unsealed.
                if (geometryReadback.group != 0) {
                    PerformanceProfiler::sealAttachmentGroup(geometryReadback.group, false);
                }
                geometryReadback.group = lease.group;
                // Ownership has moved to the read-back, and the zero keeps the end of the part
                // from sealing the group a second time.
                lease.group = 0;
                geometryReadback.good = true;
                recordGeometryReadback(worker, workload, geometryReadback);
                geometryReadback.workloadId = workload.submittedId;
                geometryReadback.output = frameCounter;
                geometryReadback.vertexCount = uint32_t(workload.drawData.vertexWorldIndices.size());
                geometryReadback.armed = true;
            }

            // Passes.
            PairTargets targets;
            // Counts only recorded pairs, to match the order of addFramebuffer calls. With pairs 0
            // and 2 accepted and 1 declined, pair 2 is recorded with index 1.
            uint32_t acceptedIndex = 0;
            for (uint32_t i = 0; i < pairCount; i++) {
                const FramebufferPair& pair = workload.fbPairs[i];
                // Each pair's operations go into the list in order around its pass, so a later
                // pair sees what the earlier ones left. A declined pair skips only the pass
                // between them.
                framebufferManager.recordOperations(worker, &changePool, &workload.fbStorage, ext.shaderLibrary,
                                                    ext.textureCache, pair.framebufferOperations, targetManager,
                                                    configuration.resolutionScale, 0, frameCounter);
                if (accepted[i] && steps.pairTargets(i, targets)) {
                    threadRecordPairPass(worker, workload, i, acceptedIndex++, targets, request, geometryReadbackOn);
                }
                framebufferManager.recordOperations(worker, &changePool, &workload.fbStorage, ext.shaderLibrary,
                                                    ext.textureCache, pair.postFramebufferOperations, targetManager,
                                                    configuration.resolutionScale, 0, frameCounter);
            }

            if (timestamps) {
                list->writeTimestamp(gpuTimestampPool.get(), 1);
            }
            list->end();
            // The uploaders must be done before the list is submitted, since the set-up recorded
            // in it depends on the data they provide.
            framebufferRenderer->waitForUploaders();
            worker->execute();
            // Everything after this point relies on the GPU being idle: the geometry and timestamp
            // results are read, the texture read is released and the next part reuses the command
            // list.
            worker->wait();
            if (geometryReadbackOn) {
                finishGeometryReadback(geometryReadback);
            }
        }

        bool partTimed = false;
        if (timestamps) {
            gpuTimestampPool->queryResults();
            // Unusable results leave partTimed false and log nothing, so a failed read never
            // appears as a duration.
            if (ProfilerGpuQueries::validRead(gpuTimestampPool.get(), 0, 2, workload.submittedId, true)) {
                const uint64_t* results = gpuTimestampPool->getResults();
                const uint64_t start = results[0];
                const uint64_t end = results[1];
                const uint64_t now = PerformanceProfiler::nowNanoseconds();
                // The timestamps are nanoseconds and the timer takes milliseconds: a difference of
                // 4500000 is logged as 4.5.
                gpuFrameTimer.log(double(end - start) / 1000000.0);
                PerformanceProfiler::recordGPUDuration("Renderer.Frame", start, end, now, workload.submittedId,
                                                       frameCounter, 0);
                PerformanceProfiler::recordGPUDuration("GPU.WorkloadPart", start, end, now, frameCounter,
                                                       workload.submittedId, part);
                // A later part counts only if it starts no earlier than the previous one ended.
                // Otherwise the span from the first start to the last end would not describe parts
                // run in sequence.
                partTimed = (part == 0) || (start >= lastEnd);
                if (part == 0) {
                    firstStart = start;
                }
                lastEnd = end;
            }
        }
        frameTimed = frameTimed && partTimed;
        if (ext.textureCache != nullptr) {
            ext.textureCache->releaseTextureRead(textureRead);
        }
        // Reached with a group only if the read-back did not take it over, for example when the
        // GPU read-back is switched off.
        if (lease.group != 0) {
            PerformanceProfiler::sealAttachmentGroup(lease.group, false);
        }
    }

    // Tied to the same flag as the installation and placed after the last part, since every part
    // of the frame draws through the override.
    if (overrideInstalled) {
        targetManager.removeOverride(request.interpolationKey);
    }
    // The frame's duration is the span from the first part's start to the last part's end, so the
    // processor time between the parts is included.
    if (frameTimed && !current.workloadIndices.empty()) {
        PerformanceProfiler::recordGPUDuration("GPU.Frame", firstStart, lastEnd, PerformanceProfiler::nowNanoseconds(),
                                               frameCounter, lastWorkloadId, current.workloadIndices.size());
    }

    framebufferRenderer->advanceFrame(false, frameCounter);
    framebufferRenderer->endRenderFrame();
    renderFrameTimer.end();
    renderFrameTimer.log();
    renderFrameTimer.reset();
}

// Records one accepted pair into the open command list; nothing runs until the caller submits it.
// pairIndex finds the pair in the workload, while acceptedIndex finds its draw list in the
// renderer, and the two drift apart after the first declined pair.
void WorkloadQueue::threadRecordPairPass(RenderWorker* worker, Workload& workload, uint32_t pairIndex,
                                         uint32_t acceptedIndex, const PairTargets& targets,
                                         const FrameRequest& request, bool geometryDepth) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderTargetManager& targetManager = shared.renderTargetManager;
    FramebufferManager& framebufferManager = shared.framebufferManager;
    const FramebufferPair& pair = workload.fbPairs[pairIndex];

    // Each image is brought up to date in its target before the pair draws.
    const bool depthLastWrittenAsColor =
        (targets.depthFramebuffer != nullptr) && (targets.depthFramebuffer->lastWriteType == Framebuffer::Type::Color);
    PairImage color;
    color.framebuffer = targets.colorFramebuffer;
    color.target = targets.colorTarget;
    color.type = Framebuffer::Type::Color;
    color.fmt = pair.colorFmt;
    color.marked = pair.colorChanged != 0;
    // Preparing the colour image returns a value that is not needed here. Only the one for depth
    // is kept, because recordPairLastWrites takes it at the end.
    preparePairImage(worker, color, pairIndex, targetManager, workload.fbStorage, changePool, ext.shaderLibrary);
    PairImage depth;
    depth.framebuffer = targets.depthFramebuffer;
    depth.target = targets.depthTarget;
    depth.type = Framebuffer::Type::Depth;
    // Depth has one fixed format, whereas the colour format is taken from the pair.
    depth.fmt = Framebuffer::DepthFormat;
    depth.marked = pair.depthChanged != 0;
    const bool depthRowsLoaded =
        preparePairImage(worker, depth, pairIndex, targetManager, workload.fbStorage, changePool, ext.shaderLibrary);

    vondo::RenderTextureLayout layout = vondo::RenderTextureLayout::UNKNOWN;
    framebufferRenderer->recordFramebuffer(worker, acceptedIndex, nullptr, layout);
    // Placed after the draws, so that the depth they wrote is captured, and before the barrier
    // that changes the target's layout. A pair on the spare depth target is left out because it
    // has no depth framebuffer.
    if (geometryDepth && (targets.depthFramebuffer != nullptr) && (targets.depthTarget != nullptr)) {
        recordGeometryDepth(worker, targets.depthTarget, ext.shaderLibrary, pairIndex, geometryReadback, layout);
    }

    // Two entries are enough: one colour target and at most one depth target of the pair's own.
    vondo::RenderTextureBarrier barriers[2];
    uint32_t barrierCount = 0;
    // The targets are left readable by shaders for later work. The spare depth target is replaced
    // by null here, as it holds no image of the game.
    for (RenderTarget* target :
         {targets.colorTarget, (targets.depthFramebuffer != nullptr) ? targets.depthTarget : nullptr}) {
        if ((target != nullptr) && (target->texture != nullptr)) {
            barriers[barrierCount++] = {target->texture.get(), vondo::RenderTextureLayout::SHADER_READ};
        }
    }
    if (barrierCount != 0) {
        worker->commandList->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
    }

    // The multisampled way into the interpolation target. Only the pair chosen for the frame is
    // resolved, after all its draws, and the target first takes the colour target's size so that
    // the two match.
    if ((targetManager.multisampling.sampleCount > 1) && (request.interpolationTarget != nullptr) &&
        (int32_t(pairIndex) == request.interpolationPairIndex) && (targets.colorTarget != nullptr)) {
        request.interpolationTarget->resize(worker, targets.colorTarget->width, targets.colorTarget->height);
        request.interpolationTarget->resolveFromTarget(worker, targets.colorTarget, ext.shaderLibrary);
    }

    // Comes last, because the preparation above works from the earlier write state. For the same
    // reason the question whether depth was last written as colour is answered at the top of the
    // method. Each recorded pair draws a timestamp of its own, so later writes can be told from
    // earlier ones.
    recordPairLastWrites(pair, targets, framebufferManager.nextWriteTimestamp(), depthRowsLoaded,
                         depthLastWrittenAsColor);
}

} // namespace XELU
