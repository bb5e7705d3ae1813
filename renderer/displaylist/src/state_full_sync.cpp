// The end of a frame: the recorded work of the frame's display lists becomes
// a workload the render thread draws without touching RDRAM again, which is
// published to the workload ring (except while the debugger holds the
// picture); the next workload begins.

#include <stdexcept>

#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/present_producer.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/hooks/render_hooks.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// A value of extended.renderToRAM equal to this leaves the choice to the emulator configuration;
// with any other value, 0 turns the read-back off and non-zero turns it on.
constexpr uint8_t RenderToRAMUnset = 0xFF;
// While extended.refreshRate holds this, the workload's rate comes from the VI history instead.
constexpr uint16_t RefreshRateUnset = 0xFFFF;

} // namespace

// Runs the steps of the frame's end and restores a usable state if one of them throws. The check
// for the render objects stands outside the try block, so a failure there throws before anything
// is touched or reset.
void State::fullSync() {
    if ((ext.queues.workloadQueue == nullptr) || (ext.framebufferGraphicsWorker == nullptr) ||
        (ext.uploaders.drawDataUploader == nullptr) || (ext.uploaders.transformsUploader == nullptr) ||
        (ext.rasterShaderCache == nullptr) || (ext.textureCache == nullptr) ||
        (ext.configs.emulatorConfig == nullptr) || (ext.configs.enhancementConfig == nullptr) ||
        (ext.configs.userConfig == nullptr)) {
        throw std::logic_error("Full sync without the render objects of the display-list state");
    }

    // Declared outside the try block and set by reference in fullSyncSteps(), so the handler can
    // tell whether the slot still belongs to this thread.
    bool published = false;
    try {
        fullSyncSteps(published);
    } catch (...) {
        // The frame is lost, the Gfx thread is not: the next frame starts on
        // a clean workload and per-frame state. A workload already handed on
        // belongs to the render thread and is left alone.
        if (!published) {
            // Until the ring advances, currentWorkload() is the slot of the failed frame, so that
            // same slot is begun again under a new begin count.
            currentWorkload().begin(counters.workloadBeginCount++);
        }

        resetDrawCall();
        drawing.spriteCommand.key = 0;
        pending.pendingFramebufferOperations.clear();
        pending.pendingDiscards.clear();
        timers.displayListTimer.reset();
        timers.displayListTimer.start();
        framebufferManager.clearUsedTileCopies();
        framebufferManager.resetTracking();
        disableExtendedGBI();
        clearExtended();
        throw;
    }
}

// The order matters: leftover triangles and framebuffer operations first enter the workload, then
// its data is laid out and uploaded, then its tiles are prepared, and only a finished workload is
// submitted.
void State::fullSyncSteps(bool& published) {
    // The number advanceWorkload() will give this workload: with workloadCounter at 41 both
    // frameId and submittedId are 42. A held frame returns before that increment and does not use
    // its number up.
    const uint64_t frameId = counters.workloadCounter + 1;
    if (drawing.drawCall.triangleCount > 0) {
        flush();
    }

    submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    Workload& workload = currentWorkload();
    if (hasFramebufferOperationsPending()) {
        // Operations need a pair to hang on. A frame that recorded operations but no pair gets one
        // made from the current colour and depth images, which also keeps the index fbPairCount -
        // 1 below from wrapping.
        if (workload.fbPairCount == 0) {
            const RDP::ColorImage& color = rdp->colorImage;
            workload.addFramebufferPair(color.address, color.fmt, color.siz, color.width, rdp->depthImageAddress);
        }

        flushFramebufferOperations(workload.fbPairs[workload.fbPairCount - 1]);
    }

    workload.ditherNoiseStrength = extended.ditherNoiseStrength;
    workload.texcoordWrap = extended.texcoordWrap;

    // A mode set by the game wins over the configuration, in both directions: a stored 0 switches
    // the read-back off even when the emulator configuration asks for it.
    const bool gameSetMode = (extended.renderToRAM != RenderToRAMUnset);
    const bool readback = gameSetMode ? (extended.renderToRAM != 0) : ext.configs.emulatorConfig->renderToRAM;
    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Counter, "State.FramebufferReadbackMode", frameId,
                                               readback ? 1 : 0, gameSetMode ? 1 : 0);

    analyzeDrawCallTiles(workload);
    describeDrawCalls(workload);
    DrawData& data = workload.drawData;
    // One GPU tile for each call tile, so both arrays share their indices when the tiles are
    // filled in later.
    data.gpuTiles.resize(data.callTiles.size());

    workload.updateDrawDataRanges();
    // The uploads begun here and for the transforms are recorded and waited for in the branch
    // below, either by fullSyncPrepareTiles() or by the first native batch.
    workload.uploadDrawData(ext.framebufferGraphicsWorker, ext.uploaders.drawDataUploader);
    workload.updateOutputBuffers(ext.framebufferGraphicsWorker);
    workload.uploadTransforms(ext.framebufferGraphicsWorker, ext.uploaders.transformsUploader);

    if (readback) {
        fullSyncNativeFramebuffers(workload, frameId);
    } else {
        fullSyncPrepareTiles(workload);
    }

    if (debuggerInspector.paused) {
        // The debugger holds the picture. The frame was interpreted as ever
        // (its RDP state kept, its framebuffers copied into RDRAM), so the
        // game sees what it would have seen; it is not published, so
        // nothing of it reaches the screen, and its slot records the next
        // frame. The render and present threads repeat the held frame.
        beginNextWorkload();
        return;
    }

    workload.gameRate = (extended.refreshRate != RefreshRateUnset) ? extended.refreshRate
                                                                   : viTracking.viHistory.logicalRateFromFactors();
    const VI& newest = viTracking.viHistory.top().vi;
    // With an invisible VI, viSize keeps the value it already had.
    if (newest.visible()) {
        workload.viSize = newest.fbSize();
    }

    timers.displayListTimer.end();
    timers.displayListTimer.log();
    timers.updateScreenTimer.log();
    timers.updateScreenTimer.reset();
    // Taken before the submission moves the ring on. inspect() uses it to index the workload it
    // shows, so it has to name this frame's slot already.
    lastWorkloadCursor = uint32_t(ext.queues.workloadQueue->ring.writeSlot());
    if (ext.configs.userConfig->developerMode) {
        inspect();
    }

    // A light needs both switches: a disabled preset adds none of its lights, even those enabled
    // one by one. The loop follows inspect(), so edits made there this frame are included.
    for (const auto& [name, preset] : presetLightsLibrary.presetMap) {
        if (!preset.enabled) {
            continue;
        }

        for (const auto& [lightName, light] : preset.lights) {
            if (light.enabled) {
                workload.pointLights.push_back(light.description);
            }
        }
    }

    setupExtraParams(workload);
    // Without a present queue early presentation counts as not disabled.
    const bool earlyOff = (ext.queues.presentQueue != nullptr) && ext.queues.presentQueue->earlyPresentationDisabled();
    workload.selectPresentation(viTracking.viHistory, ext.configs.enhancementConfig->presentationMode, earlyOff);
    submitWorkload(workload);
    // Set only once the ring has advanced. If updateScreen() throws inside submitWorkload(), the
    // flag is still false and the handler begins the same slot again.
    published = true;
    beginNextWorkload();
}

// Shared by the held and the published frame. After a submission currentWorkload() is the next
// slot; for a held frame it is the same slot, whose contents are given up.
void State::beginNextWorkload() {
    timers.displayListTimer.reset();
    timers.displayListTimer.start();
    currentWorkload().begin(counters.workloadBeginCount++);
    framebufferManager.clearUsedTileCopies();
    framebufferManager.resetTracking();
    disableExtendedGBI();
    clearExtended();
}

// The path without read-back: prepares the tiles of all pairs in one pass, then uploads the draw
// data and transforms and waits until the GPU is done, so the workload is complete before it is
// published.
void State::fullSyncPrepareTiles(Workload& workload) {
    // Both start indices are read before nextDrawDataRanges() runs, while the ranges are still
    // those updateDrawDataRanges() set for this workload. They then run on from pair to pair, so
    // the pairs must be visited in order.
    uint32_t loadIndex = workload.drawRanges[DrawRange::LoadOperations].first;
    uint32_t tileIndex = workload.drawRanges[DrawRange::RdpTiles].first;
    workload.nextDrawDataRanges();
    ext.rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();
    for (uint32_t p = 0; p < workload.fbPairCount; p++) {
        fullSyncFramebufferPairTiles(workload, workload.fbPairs[p], loadIndex, tileIndex);
    }

    RenderWorker* worker = ext.framebufferGraphicsWorker;
    worker->commandList->begin();
    // Both uploaders go through each stage together: barriers before, copies, barriers after.
    ext.uploaders.drawDataUploader->commandListBeforeBarriers(worker);
    ext.uploaders.transformsUploader->commandListBeforeBarriers(worker);
    ext.uploaders.drawDataUploader->commandListCopyResources(worker);
    ext.uploaders.transformsUploader->commandListCopyResources(worker);
    ext.uploaders.drawDataUploader->commandListAfterBarriers(worker);
    ext.uploaders.transformsUploader->commandListAfterBarriers(worker);
    worker->commandList->end();
    // Both uploaders must have finished before execute(), because the recorded copies read what
    // they write.
    ext.uploaders.drawDataUploader->wait();
    ext.uploaders.transformsUploader->wait();
    worker->execute();
    worker->wait();
    ext.textureCache->waitForGPUUploads();
    // While the debugger holds a frame, its textures stay: the render thread
    // draws it again at every screen update.
    if (!debuggerInspector.paused && ext.textureCache->evict(counters.workloadBeginCount, evictedTextureHashes)) {
        textureManager.removeHashes(evictedTextureHashes);
    }
}

// Numbers the workload, presents it early if that was selected, and advances the ring last, since
// from then on the render thread may take it.
void State::submitWorkload(Workload& workload) {
    advanceWorkload(workload, false);
    if (workload.earlyPresent && (workload.presentFbPairIndex >= 0)) {
        // Set after advanceWorkload(), which zeroes it. With presentCounter at 10 the workload
        // waits for present 11, the one requested by the updateScreen() call below.
        workload.waitPresentId = counters.presentCounter + 1;
        updateScreen(workload.presentedVI, true);
    }

    ext.queues.workloadQueue->advanceToNextWorkload(workload.submittedId + 1);
}

// Stamps the workload with its ids and copies the debugger's view settings into it, so drawing it
// needs no access to the inspector. A paused workload keeps the task render state it was recorded
// with, while its ids are renewed all the same.
void State::advanceWorkload(Workload& workload, bool paused) {
    if (!paused) {
        workload.taskRenderState = getModernTaskRenderState();
    }

    workload.waitPresentId = 0;
    workload.submittedId = ++counters.workloadCounter;
    workload.presentId = counters.presentCounter;
    workload.debuggerCamera = debuggerInspector.camera;
    DebuggerRenderer& view = workload.debuggerRenderer;
    view.lastFramebufferPair = debuggerInspector.viewFramebuffer;
    view.lastDrawCall = debuggerInspector.viewDrawCall;
    view.interpolationWeight = debuggerInspector.interpolationWeight;
    view.viewDepthBuffer = debuggerInspector.viewDepthBuffer;
    view.framebufferAddress = debuggerInspector.viewFramebufferAddress;
    workload.paused = paused;
}

} // namespace XELU
