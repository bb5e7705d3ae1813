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
#include "xelu/frame/pair_targets.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/geometry_profiler.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

constexpr float AspectTolerance = 0.000001f;

// Scratch of the render thread, emptied at the start of each part.
struct PartScratch {
    std::unordered_set<RenderTarget*> resizedTargets;
    // (colour target, depth target, depth framebuffer or none for the spare).
    struct ColorDepthPair {
        RenderTarget* color = nullptr;
        RenderTarget* depth = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
    };
    std::vector<ColorDepthPair> colorDepthPairs;
    std::vector<BufferUploader*> bufferUploaders;
};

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
    setOwn(params);
    processor.process(params);
    processor.upload(params);
}
template <typename Processor>
void runFrameProcessor(Processor& processor, WorkloadQueue* queue, RenderWorker* worker,
                       const WorkloadQueue::FrameRequest& request) {
    runFrameProcessor(processor, queue, worker, request, [](typename Processor::ProcessParams&) {});
}

} // namespace

void WorkloadQueue::threadRenderFrame(const FrameRequest& request) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.workloadGraphicsWorker;
    GameFrame& current = *request.current;
    const GameFrame& previous = *request.previous;
    const WorkloadConfiguration& configuration = *request.configuration;

    std::lock_guard<std::mutex> frameLock(shared.frameMutex);
    RenderTargetManager& targetManager = shared.renderTargetManager;
    FramebufferManager& framebufferManager = shared.framebufferManager;
    const uint32_t sampleCount = targetManager.multisampling.sampleCount;
    renderFrameTimer.start();
    frameCounter++;

    bool sampled = !current.workloadIndices.empty() && PerformanceProfiler::gpuInstrumentationEnabled();
    if (sampled) {
        const uint32_t interval = PerformanceProfiler::gpuFrameSampleInterval();
        sampled = (interval <= 1) || ((workloads[current.workloadIndices.front()].submittedId % interval) == 0);
    }

    framebufferRenderer->beginRenderFrame();

    // Frame-preparation processors.
    const bool projectionRan = (std::fabs(configuration.aspectScale - 1.0f) > AspectTolerance) || previous.matched ||
                               current.isDebuggerCameraEnabled(*this);
    if (projectionRan) {
        runFrameProcessor(projectionProcessor, this, worker, request, [&](ProjectionProcessor::ProcessParams& params) {
            params.aspectScale = configuration.aspectScale;
        });
    }
    const bool transformRan = previous.matched;
    if (transformRan) {
        runFrameProcessor(transformProcessor, this, worker, request, [&](TransformProcessor::ProcessParams& params) {
            params.processWorld = configuration.worldDataRequested;
        });
    }
    if (request.tilesUploaded) {
        runFrameProcessor(tileProcessor, this, worker, request);
    }
    if (request.lookAtUploaded) {
        runFrameProcessor(lookAtProcessor, this, worker, request);
    }

    framebufferManager.resetTracking();

    const bool overrideInstalled = (request.interpolationTarget != nullptr) && (sampleCount < 2);
    if (overrideInstalled) {
        targetManager.setOverride(request.interpolationKey, request.interpolationTarget);
    }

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
        const bool geometryCaptured = profileGeometry(workload, current.frameMap, current.workloadIndices[part],
                                                      frameCounter, request.weight, transformRan, projectionRan, lease);
        const bool geometryReadbackOn = geometryCaptured && geometryGPUEnabled();

        workload.resetRSPOutputBuffers();
        RSPProcessor::ProcessParams rspParams;
        rspParams.worker = worker;
        rspParams.drawData = &workload.drawData;
        rspParams.drawBuffers = &workload.drawBuffers;
        rspParams.outputBuffers = &workload.outputBuffers;
        rspParams.prevFrameWeight = request.previousWeight;
        rspParams.curFrameWeight = request.weight;
        rspProcessor->process(rspParams);

        const DebuggerRenderer& debugger = *request.debuggerRenderer;
        uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
        if (debugger.lastFramebufferPair >= 0) {
            pairCount = std::min<uint32_t>(pairCount, uint32_t(debugger.lastFramebufferPair) + 1);
        }
        uint64_t totalCalls = 0;
        for (uint32_t i = 0; i < std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size())); i++) {
            totalCalls += workload.fbPairs[i].gameCallCount;
        }
        const uint64_t drawCallLimit =
            (debugger.lastDrawCall >= 0) ? (uint64_t(debugger.lastDrawCall) + 1) : totalCalls;

        PairTargetInputs inputs;
        inputs.resolutionScale = configuration.resolutionScale;
        inputs.downsampleMultiplier = configuration.downsampleMultiplier;
        inputs.gameHeight = workload.viSize.y;
        inputs.interpolationTarget = request.interpolationTarget;
        inputs.interpolationNumber = request.interpolationNumber;
        const auto pairTargets = [&](uint32_t i, PairTargets& targets) {
            return selectPairTargets(workload.fbPairs[i], inputs, framebufferManager, targetManager, targets);
        };

        // Target sizing.
        PairTargets targets;
        for (uint32_t i = 0; i < pairCount; i++) {
            const FramebufferPair& pair = workload.fbPairs[i];
            if (pairTargets(i, targets)) {
                for (Framebuffer* framebuffer : {targets.colorFramebuffer, targets.depthFramebuffer}) {
                    if (framebuffer != nullptr) {
                        framebuffer->nativeTarget.resetBufferHistory();
                    }
                }
                // A resized target lost its rows: they are loaded again in the pass.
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
                    if ((targets.colorTarget != nullptr) && (targets.depthTarget != nullptr)) {
                        scratch.colorDepthPairs.push_back(
                            {targets.colorTarget, targets.depthTarget, targets.depthFramebuffer});
                    }
                } else {
                    if (spareDepthTarget == nullptr) {
                        spareDepthTarget = std::make_unique<RenderTarget>(
                            0, Framebuffer::Type::Depth, targetManager.multisampling, targetManager.usesHDR);
                        spareDepthTarget->setupDepth(worker, targets.largestWidth, targets.largestHeight);
                    }
                    if (spareDepthTarget->resize(worker, targets.largestWidth, targets.largestHeight)) {
                        scratch.resizedTargets.insert(spareDepthTarget.get());
                    }
                    if (targets.colorTarget != nullptr) {
                        scratch.colorDepthPairs.push_back({targets.colorTarget, spareDepthTarget.get(), nullptr});
                    }
                }
            }

            framebufferManager.setupOperations(worker, pair.framebufferOperations, targets.resolutionScale,
                                               targetManager, &scratch.resizedTargets);
            framebufferManager.setupOperations(worker, pair.postFramebufferOperations, targets.resolutionScale,
                                               targetManager, &scratch.resizedTargets);
        }

        for (const PartScratch::ColorDepthPair& sized : scratch.colorDepthPairs) {
            if (sized.depth->resize(worker, sized.color->width, sized.color->height)) {
                scratch.resizedTargets.insert(sized.depth);
                if (sized.depthFramebuffer != nullptr) {
                    sized.depthFramebuffer->rowsLoaded = 0;
                }
            }
        }
        for (RenderTarget* target : scratch.resizedTargets) {
            renderFramebufferManager->destroyAllWithRenderTarget(target);
        }

        const uint64_t textureRead = (ext.textureCache != nullptr) ? ext.textureCache->acquireTextureRead() : 0;
        framebufferRenderer->updateTextureCache(ext.textureCache, workload.drawData.callTiles,
                                                workload.drawData.gpuTiles, workload.workloadId);

        for (uint32_t i = 0; i < pairCount; i++) {
            framebufferManager.performDiscards(workload.fbPairs[i].discards);
        }
        changePool.reset();
        framebufferManager.resetOperations();
        framebufferRenderer->resetFramebuffers(worker, ubershadersVisible, workload.ditherNoiseStrength,
                                               targetManager.multisampling, 0);

        // Draw lists.
        std::vector<bool> accepted(pairCount, false);
        uint64_t callsBefore = 0;
        for (uint32_t i = 0; i < pairCount; i++) {
            const FramebufferPair& pair = workload.fbPairs[i];
            if (!pairTargets(i, targets)) {
                if ((pair.gameCallCount != 0) && PerformanceProfiler::captureEnabled()) {
                    recordExcludedFramebuffer(workload.submittedId, frameCounter, i, ExclusionReason::PairDeclined,
                                              pair.gameCallCount, uint32_t(callsBefore), pair);
                }
                callsBefore += pair.gameCallCount;
                continue;
            }

            accepted[i] = true;
            RenderTarget* depthTarget =
                (targets.depthFramebuffer != nullptr) ? targets.depthTarget : spareDepthTarget.get();
            FramebufferRenderer::DrawParams params;
            params.worker = worker;
            params.fbStorage = renderFramebufferManager->get(targets.framebufferKey, targets.colorTarget, depthTarget);
            params.workload = &workload;
            params.fbPairIndex = i;
            params.fbWidth = targets.width;
            params.fbHeight = targets.height;
            params.targetWidth = targets.scaledWidth;
            params.targetHeight = targets.scaledHeight;
            params.rasterShaderCache = ext.shaderCache;
            params.resolutionScale = targets.resolutionScale;
            params.aspectRatioSource = configuration.gameAspect;
            params.aspectRatioTarget = configuration.targetAspect;
            params.extendedOriginWeight = configuration.extAspectPercentage;
            params.presetScene = current.presetScene;
            const RenderTarget* recorded = (targets.colorTarget != nullptr) ? targets.colorTarget : targets.depthTarget;
            params.horizontalMisalignment = (recorded != nullptr) ? float(recorded->horizontalMisalignment) : 0.0f;
            params.interpolationWeight = request.weight;
            params.ubershadersOnly = ubershadersOnly;
            params.postBlendDither = configuration.postBlendNoise;
            params.postBlendDitherNegative = configuration.postBlendNoiseNegative;
            params.modernTextures = configuration.modernTextures;
            const uint32_t allowed = allowedDrawCalls(
                uint32_t(callsBefore), uint32_t(std::min<uint64_t>(drawCallLimit, UINT32_MAX)), pair.gameCallCount);
            params.callBudget = allowed;
            params.submissionFrame = workload.submittedId;
            framebufferRenderer->addFramebuffer(params);
            if ((allowed < pair.gameCallCount) && PerformanceProfiler::captureEnabled()) {
                recordExcludedFramebuffer(workload.submittedId, frameCounter, i, ExclusionReason::DrawCallLimit,
                                          pair.gameCallCount - allowed, uint32_t(callsBefore + allowed), pair);
            }
            callsBefore += pair.gameCallCount;
        }

        if (!workload.drawData.callTiles.empty()) {
            framebufferRenderer->createGPUTiles(workload.drawData.callTiles, workload.drawData.gpuTiles,
                                                &framebufferManager);
            if ((ext.tileUploader != nullptr) && !workload.drawData.gpuTiles.empty()) {
                workload.uploadGPUTiles(worker, ext.tileUploader);
                scratch.bufferUploaders.push_back(ext.tileUploader);
            }
        }
        if (part == 0) {
            if (request.matchUploaded && (ext.matchUploader != nullptr)) {
                scratch.bufferUploaders.push_back(ext.matchUploader);
            }
            if (request.workloadUploaded && (ext.workloadUploader != nullptr)) {
                scratch.bufferUploaders.push_back(ext.workloadUploader);
            }
            if (projectionRan) {
                scratch.bufferUploaders.push_back(projectionProcessor.uploader.get());
            }
            if (transformRan) {
                scratch.bufferUploaders.push_back(transformProcessor.uploader.get());
            }
            if (request.tilesUploaded) {
                scratch.bufferUploaders.push_back(tileProcessor.uploader.get());
            }
            if (request.lookAtUploaded) {
                scratch.bufferUploaders.push_back(lookAtProcessor.uploader.get());
            }
        }

        if (sampled && (gpuTimestampPool == nullptr)) {
            gpuTimestampPool = ext.device->createQueryPool(2);
        }
        const bool timestamps = sampled && (gpuTimestampPool != nullptr);

        {
            std::lock_guard<std::mutex> idleLock(idleWorkMutex);
            vondo::RenderCommandList* list = worker->commandList.get();
            list->begin();
            if (timestamps) {
                list->resetQueryPool(gpuTimestampPool.get(), 0, 2);
                list->writeTimestamp(gpuTimestampPool.get(), 0);
            }
            framebufferRenderer->endFramebuffers(worker, &workload.drawBuffers, &workload.outputBuffers, false);
            framebufferRenderer->recordSetup(worker, scratch.bufferUploaders, rspProcessor.get(), nullptr,
                                             &workload.outputBuffers, false);
            if (geometryReadbackOn) {
                if (geometryReadback.group != 0) {
                    PerformanceProfiler::sealAttachmentGroup(geometryReadback.group, false);
                }
                geometryReadback.group = lease.group;
                lease.group = 0;
                geometryReadback.good = true;
                recordGeometryReadback(worker, workload, geometryReadback);
                geometryReadback.workloadId = workload.submittedId;
                geometryReadback.output = frameCounter;
                geometryReadback.vertexCount = uint32_t(workload.drawData.vertexWorldIndices.size());
                geometryReadback.armed = true;
            }

            // Passes.
            uint32_t acceptedIndex = 0;
            for (uint32_t i = 0; i < pairCount; i++) {
                const FramebufferPair& pair = workload.fbPairs[i];
                framebufferManager.recordOperations(worker, &changePool, &workload.fbStorage, ext.shaderLibrary,
                                                    ext.textureCache, pair.framebufferOperations, targetManager,
                                                    configuration.resolutionScale, 0, frameCounter);
                if (accepted[i] && pairTargets(i, targets)) {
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
            framebufferRenderer->waitForUploaders();
            worker->execute();
            worker->wait();
            if (geometryReadbackOn) {
                finishGeometryReadback(geometryReadback);
            }
        }

        bool partTimed = false;
        if (timestamps) {
            gpuTimestampPool->queryResults();
            const uint64_t* results = gpuTimestampPool->getResults();
            if ((results != nullptr) && (gpuTimestampPool->readableQueryCount >= 2) && (results[0] <= results[1])) {
                const uint64_t start = results[0];
                const uint64_t end = results[1];
                const uint64_t now = PerformanceProfiler::nowNanoseconds();
                gpuFrameTimer.log(double(end - start) / 1000000.0);
                PerformanceProfiler::recordDuration(PerformanceCategory::Gpu, "Renderer.Frame", start, end,
                                                    workload.submittedId, frameCounter, now);
                PerformanceProfiler::recordDuration(PerformanceCategory::Gpu, "GPU.WorkloadPart", start, end,
                                                    frameCounter, workload.submittedId, part);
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
        if (lease.group != 0) {
            PerformanceProfiler::sealAttachmentGroup(lease.group, false);
        }
    }

    if (overrideInstalled) {
        targetManager.removeOverride(request.interpolationKey);
    }
    if (frameTimed && !current.workloadIndices.empty()) {
        PerformanceProfiler::recordDuration(PerformanceCategory::Gpu, "GPU.Frame", firstStart, lastEnd, frameCounter,
                                            lastWorkloadId, current.workloadIndices.size());
    }

    framebufferRenderer->advanceFrame(false, frameCounter);
    framebufferRenderer->endRenderFrame();
    renderFrameTimer.end();
    renderFrameTimer.log();
    renderFrameTimer.reset();
}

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
    preparePairImage(worker, color, pairIndex, targetManager, workload.fbStorage, changePool, ext.shaderLibrary);
    PairImage depth;
    depth.framebuffer = targets.depthFramebuffer;
    depth.target = targets.depthTarget;
    depth.type = Framebuffer::Type::Depth;
    depth.fmt = Framebuffer::DepthFormat;
    depth.marked = pair.depthChanged != 0;
    const bool depthRowsLoaded =
        preparePairImage(worker, depth, pairIndex, targetManager, workload.fbStorage, changePool, ext.shaderLibrary);

    vondo::RenderTextureLayout layout = vondo::RenderTextureLayout::UNKNOWN;
    framebufferRenderer->recordFramebuffer(worker, acceptedIndex, nullptr, layout);
    if (geometryDepth && (targets.depthFramebuffer != nullptr) && (targets.depthTarget != nullptr)) {
        recordGeometryDepth(worker, targets.depthTarget, ext.shaderLibrary, pairIndex, geometryReadback, layout);
    }

    vondo::RenderTextureBarrier barriers[2];
    uint32_t barrierCount = 0;
    for (RenderTarget* target :
         {targets.colorTarget, (targets.depthFramebuffer != nullptr) ? targets.depthTarget : nullptr}) {
        if ((target != nullptr) && (target->texture != nullptr)) {
            barriers[barrierCount++] = {target->texture.get(), vondo::RenderTextureLayout::SHADER_READ};
        }
    }
    if (barrierCount != 0) {
        worker->commandList->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
    }

    if ((targetManager.multisampling.sampleCount > 1) && (request.interpolationTarget != nullptr) &&
        (int32_t(pairIndex) == request.interpolationPairIndex) && (targets.colorTarget != nullptr)) {
        request.interpolationTarget->resize(worker, targets.colorTarget->width, targets.colorTarget->height);
        request.interpolationTarget->resolveFromTarget(worker, targets.colorTarget, ext.shaderLibrary);
    }

    recordPairLastWrites(pair, targets, framebufferManager.nextWriteTimestamp(), depthRowsLoaded,
                         depthLastWrittenAsColor);
}

} // namespace XELU
