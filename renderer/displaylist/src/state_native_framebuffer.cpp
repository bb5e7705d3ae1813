// Frames rendered to RAM: at the full sync the workload's framebuffer pairs
// are drawn at native resolution on the Gfx thread and copied into RDRAM, in
// batches split where a pair depends on RDRAM an earlier pair produced.

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xelu/common/console.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/native_target.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/profiler_gpu_clocks.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/gpu_queries.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// Kept between full syncs, cleared at every use; Gfx thread only.
thread_local std::unordered_set<RenderTarget*> resizedTargets;
// Each drawn pair's colour target with the depth target it is drawn with, so that
// sizeNativeTargets() can match their sizes once all colour targets have grown.
thread_local std::vector<std::pair<RenderTarget*, RenderTarget*>> colorDepthPairs;
// The uploaders whose copies the open batch's set-up records; the list differs between the first
// batch and later ones.
thread_local std::vector<BufferUploader*> batchUploaders;

// Timestamps of a batch: its start, its set-up recorded, its end.
constexpr uint32_t NativeTimestamps = 3;

} // namespace

// The framebuffers and native targets of a drawn pair.
struct State::NativePairTargets {
    // Filled in by nativePairTargets(). The two depth pointers are null when the pair neither
    // reads nor writes depth; such a pair is drawn with the shared native.nativeDepthTarget
    // instead.
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    // Rows from the framebuffer's top down to the bottom of the drawn area, not just the height of
    // that area.
    uint32_t height = 0;
};

// One native read-back: the RDRAM views, the running indices of the pairs'
// load operations and tiles, and the open batch.
struct State::NativeSync {
    Workload& workload;
    uint64_t frameId;
    RenderWorker* worker;
    const ShaderLibrary* library;
    // Both views cover the same RDRAM, so what one batch writes back is what the next batch's
    // contents are loaded from.
    const WordSwappedMemory memory;
    const WritableWordSwappedMemory writable;
    uint32_t loadIndex;
    uint32_t tileIndex;
    // The first pair of the open batch. The batch draws with the tiles
    // prepared since the last one; the later pairs' tiles are prepared from
    // RDRAM once this batch is written back.
    uint32_t batchStart;
    // The open batch's tiles are the range from here up to tileIndex, which has not moved past
    // them when the batch is drawn.
    size_t batchTileStart;
    // Each batch's GPU work is timed (GPU instrumentation samples the frame).
    bool measuring = false;
    // Set by the first batch, which uploads the draw data and transforms and runs the RSP pass for
    // all the batches.
    bool setupRecorded = false;
    // Counts on over all batches, giving each copy to native memory its own index, whereas
    // framebufferCounter restarts with every batch.
    uint32_t copyCounter = 0;
    uint32_t framebufferCounter = 0;
};

// Sets up the RSP pass and the targets, then walks the pairs in order, preparing their tiles and
// drawing a batch whenever a pair must see RDRAM written by the ones before it. On return the
// drawn pairs' framebuffers are in RDRAM.
void State::fullSyncNativeFramebuffers(Workload& workload, uint64_t frameId) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    {
        RSPProcessor::ProcessParams params;
        params.worker = worker;
        params.drawData = &workload.drawData;
        params.drawBuffers = &workload.drawBuffers;
        params.outputBuffers = &workload.outputBuffers;
        // The weights take the current frame alone, with no share of the previous one. The pass
        // prepared here is recorded later, with the first batch's set-up.
        params.prevFrameWeight = 0.0f;
        params.curFrameWeight = 1.0f;
        native.rspProcessor->process(params);
    }

    const uint32_t loadIndex = workload.drawRanges[DrawRange::LoadOperations].first;
    const uint32_t tileIndex = workload.drawRanges[DrawRange::RdpTiles].first;
    workload.nextDrawDataRanges();
    ext.rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();
    PerformanceScope scope(PerformanceCategory::Cpu, "State.NativeFramebuffer", frameId);
    const uint32_t sampleInterval = PerformanceProfiler::gpuFrameSampleInterval();
    // An interval of 0 or 1 samples every frame, and testing that first also keeps the remainder
    // from dividing by zero. With an interval of 4, frame 8 is measured and frame 9 is not.
    const bool measuring =
        PerformanceProfiler::gpuInstrumentationEnabled() && ((sampleInterval <= 1) || (frameId % sampleInterval == 0));
    // Created at the first measured frame and kept for later ones.
    if (measuring && (native.nativeQueryPool == nullptr)) {
        native.nativeQueryPool = worker->device->createQueryPool(NativeTimestamps);
        if (native.nativeQueryPool == nullptr) {
            throw std::runtime_error("Native framebuffer GPU query allocation failed");
        }
    }

    sizeNativeTargets(worker, workload);
    // Held over all batches, whose tiles refer to cached textures; the returned value is given
    // back once the last batch is drawn.
    const uint64_t textureRead = ext.textureCache->acquireTextureRead();
    NativeSync sync{
        .workload = workload,
        .frameId = frameId,
        .worker = worker,
        .library = ext.shaderLibrary,
        .memory = WordSwappedMemory(rdram, rdramSize),
        .writable = WritableWordSwappedMemory(rdram, rdramSize),
        .loadIndex = loadIndex,
        .tileIndex = tileIndex,
        .batchStart = 0,
        .batchTileStart = tileIndex,
        .measuring = measuring,
    };

    openNativeBatch(sync);
    for (uint32_t i = 0; i < workload.fbPairCount; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        if (!ext.configs.emulatorConfig->copyWithGPU) {
            // Without GPU copies each pair after the first starts a batch of its own: three pairs
            // are drawn as [0, 1), [1, 2) and [2, 3).
            pair.syncRequired = (i > 0);
        }

        if (pair.syncRequired) {
            // The pairs before this one are drawn and written back before its tiles are prepared,
            // so its texture loads read their results. If only pair 2 of three needs this, the
            // batches are [0, 2) and [2, 3).
            drawNativeBatch(sync, i);
            openNativeBatch(sync);
        }

        fullSyncFramebufferPairTiles(workload, pair, sync.loadIndex, sync.tileIndex);
    }

    // Draws what is left since the last split. It also runs for a workload without pairs, as the
    // command list opened above must be ended and the uploads waited for.
    drawNativeBatch(sync, workload.fbPairCount);
    scope.end();
    // While the debugger holds a frame, its textures stay: the render thread
    // draws it again at every screen update.
    if (!debuggerInspector.paused && ext.textureCache->evict(counters.workloadBeginCount, evictedTextureHashes)) {
        textureManager.removeHashes(evictedTextureHashes);
    }

    ext.textureCache->releaseTextureRead(textureRead);
    // Hashed after the last write-back, so the hashes describe RDRAM as this frame leaves it.
    framebufferManager.hashTracking(sync.memory);
    native.framebufferRenderer->advanceFrame(false, 0);
    rdramCheckPending = true;
}

// The pair's framebuffers and native targets; false when it draws nothing.
bool State::nativePairTargets(FramebufferPair& pair, NativePairTargets& t) {
    // Leaves t as it was, possibly with the previous pair's values, so callers must skip the pair
    // on false.
    if (pair.drawColorArea.isEmpty()) {
        return false;
    }

    // A negative bottom becomes 0 before the conversion to unsigned, which would otherwise turn it
    // into a huge height.
    t.height = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));
    t.color = &framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, t.height);
    t.colorTarget = renderTargetManager.get(
        RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorSiz, Framebuffer::Type::Color));
    t.depth = nullptr;
    t.depthTarget = nullptr;
    if (pair.depthRead || pair.depthWrite) {
        // The depth buffer takes the colour image's width, because the RDP's depth image is set by
        // address alone.
        t.depth = &framebufferManager.get(pair.depthAddress, DepthTexelSize, pair.colorWidth, t.height);
        t.depth->usedAsDepth = true;
        t.depthTarget = renderTargetManager.get(
            RenderTargetKey(pair.depthAddress, pair.colorWidth, DepthTexelSize, Framebuffer::Type::Depth));
    }

    return true;
}

// The GPU framebuffer objects of resized targets are made anew.
void State::forgetResizedTargets() {
    for (RenderTarget* target : resizedTargets) {
        // These objects were made for the target's former textures. addNativeFramebuffers() gets
        // new ones, so this must run after any resize and before a batch adds its framebuffers.
        native.renderFramebufferManager->destroyAllWithRenderTarget(target);
    }

    resizedTargets.clear();
}

// Native targets sized for every drawn pair; a depth target follows its
// colour target's size.
void State::sizeNativeTargets(RenderWorker* worker, Workload& workload) {
    colorDepthPairs.clear();
    resizedTargets.clear();
    NativePairTargets t;
    for (uint32_t i = 0; i < workload.fbPairCount; i++) {
        if (!nativePairTargets(workload.fbPairs[i], t)) {
            continue;
        }

        // Targets only grow: one of 320x240 stays that size for a pair that draws 200 rows. This
        // spares resizing when pairs of different heights share an address.
        const uint32_t width = std::max(t.colorTarget->width, t.color->width);
        const uint32_t height = std::max(t.colorTarget->height, t.height);
        t.color->nativeTarget.resetBufferHistory();
        if (t.colorTarget->resize(worker, width, height)) {
            resizedTargets.insert(t.colorTarget);
            // A resized target no longer holds the earlier picture, so prepareNativeContents()
            // must load all its rows again.
            t.color->rowsLoaded = 0;
        }

        if ((t.depth != nullptr) && (t.depthTarget != nullptr)) {
            t.depth->nativeTarget.resetBufferHistory();
            colorDepthPairs.emplace_back(t.colorTarget, t.depthTarget);
            if (t.depthTarget->resize(worker, width, height)) {
                resizedTargets.insert(t.depthTarget);
                t.depth->rowsLoaded = 0;
            }
        } else {
            // Pairs without depth share one depth target, made on first need under address 0. It
            // has no framebuffer behind it and is never copied to RDRAM.
            if (native.nativeDepthTarget == nullptr) {
                native.nativeDepthTarget = std::make_unique<RenderTarget>(
                    0, Framebuffer::Type::Depth, renderTargetManager.multisampling, renderTargetManager.usesHDR);
                native.nativeDepthTarget->setupDepth(worker, width, height);
            }

            colorDepthPairs.emplace_back(t.colorTarget, native.nativeDepthTarget.get());
            if (native.nativeDepthTarget->resize(worker, width, height)) {
                resizedTargets.insert(native.nativeDepthTarget.get());
            }
        }
    }

    // A second pass, because a colour target may grow after its depth target was sized. Pair 0 may
    // size both to 320x100, and a later pair without depth may grow the same colour target to
    // 320x240; only here does the first depth target follow.
    for (const auto& [color, depth] : colorDepthPairs) {
        if (depth->resize(worker, color->width, color->height)) {
            resizedTargets.insert(depth);
        }
    }

    forgetResizedTargets();
}

// Starts recording a batch. The changes and operations of the previous one can be reset because
// drawNativeBatch() returns only after the GPU has finished with them.
void State::openNativeBatch(NativeSync& sync) {
    framebufferChangePool.reset();
    sync.worker->commandList->begin();
    framebufferManager.resetOperations();
    native.framebufferRenderer->resetFramebuffers(sync.worker, false, sync.workload.ditherNoiseStrength,
                                                  renderTargetManager.multisampling, 0);
    // Starts again with the renderer's own list of framebuffers, which the reset above empties.
    sync.framebufferCounter = 0;
    if (sync.measuring) {
        // Queries must be reset before they are written again; timestamp 0 then marks the batch's
        // start.
        sync.worker->commandList->resetQueryPool(native.nativeQueryPool.get(), 0, NativeTimestamps);
        sync.worker->commandList->writeTimestamp(native.nativeQueryPool.get(), 0);
    }
}

// The batch [batchStart, end): its framebuffer operations set up, its pairs
// added, its set-up and pairs recorded, executed, and copied into RDRAM.
void State::drawNativeBatch(NativeSync& sync, uint32_t end) {
    Workload& workload = sync.workload;
    const TileRange batchTiles{sync.batchTileStart, sync.tileIndex};
    PerformanceScope batchScope(PerformanceCategory::Cpu, "State.NativeFramebufferBatch", sync.frameId, sync.batchStart,
                                end);
    for (uint32_t i = sync.batchStart; i < end; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        // Set up for the whole batch before anything is recorded, at a scale of 1 since the
        // targets are native. This may resize targets, hence the second call of
        // forgetResizedTargets() before the framebuffers are fetched.
        framebufferManager.setupOperations(sync.worker, pair.framebufferOperations, {1.0f, 1.0f}, renderTargetManager,
                                           &resizedTargets);
        framebufferManager.setupOperations(sync.worker, pair.postFramebufferOperations, {1.0f, 1.0f},
                                           renderTargetManager, &resizedTargets);
    }

    forgetResizedTargets();
    addNativeFramebuffers(sync, end);
    recordNativeSetup(sync, batchTiles);
    recordNativePairs(sync, end);
    submitNativeBatch(sync);
    copyNativeBatchToRAM(sync, end);
    // The next batch begins where this one ended, for both pairs and tiles.
    sync.batchStart = end;
    sync.batchTileStart = sync.tileIndex;
}

// Adds the batch's drawn pairs in order. recordNativePairs() skips the same pairs by the same
// test, and that is what makes its running framebufferCounter name the matching entry; the two
// loops must stay alike.
void State::addNativeFramebuffers(NativeSync& sync, uint32_t end) {
    Workload& workload = sync.workload;
    NativePairTargets t;
    for (uint32_t i = sync.batchStart; i < end; i++) {
        if (!nativePairTargets(workload.fbPairs[i], t)) {
            continue;
        }

        RenderTarget* depthTarget = (t.depthTarget != nullptr) ? t.depthTarget : native.nativeDepthTarget.get();
        RenderFramebufferKey key;
        key.colorTargetKey = RenderTargetKey(workload.fbPairs[i].colorAddress, workload.fbPairs[i].colorWidth,
                                             workload.fbPairs[i].colorSiz, Framebuffer::Type::Color);
        // Without depth the key keeps its default depth part, although the shared depth target is
        // attached.
        if (t.depthTarget != nullptr) {
            key.depthTargetKey = RenderTargetKey(workload.fbPairs[i].depthAddress, workload.fbPairs[i].colorWidth,
                                                 DepthTexelSize, Framebuffer::Type::Depth);
        }

        FramebufferRenderer::DrawParams params;
        params.worker = sync.worker;
        params.fbStorage = native.renderFramebufferManager->get(key, t.colorTarget, depthTarget);
        params.workload = &workload;
        params.fbPairIndex = i;
        params.fbWidth = t.color->width;
        params.fbHeight = t.height;
        params.targetWidth = t.colorTarget->width;
        params.targetHeight = t.colorTarget->height;
        params.rasterShaderCache = ext.rasterShaderCache;
        params.postBlendDither = ext.configs.emulatorConfig->postBlendNoise;
        params.postBlendDitherNegative = ext.configs.emulatorConfig->postBlendNoiseNegative;
        params.callBudget = workload.fbPairs[i].gameCallCount;
        native.framebufferRenderer->addFramebuffer(params);
    }
}

// The batch's textures and GPU tiles, then the set-up: the uploads (the draw
// data and transforms with the first batch only) and the RSP pass once.
void State::recordNativeSetup(NativeSync& sync, const TileRange& batchTiles) {
    Workload& workload = sync.workload;
    DrawData& data = workload.drawData;
    // Textures still being uploaded have to be ready before the batch's tiles are resolved to
    // them.
    ext.textureCache->waitForGPUUploads();
    native.framebufferRenderer->updateTextureCache(ext.textureCache, data.callTiles, data.gpuTiles, workload.workloadId,
                                                   batchTiles);
    batchUploaders.clear();
    // Without call tiles there is nothing to upload, and the read-back uploader stays out of the
    // list that is recorded and waited for.
    if (!data.callTiles.empty()) {
        native.framebufferRenderer->createGPUTiles(data.callTiles, data.gpuTiles, &framebufferManager, batchTiles);
        workload.uploadGPUTiles(sync.worker, ext.uploaders.readbackUploader);
        batchUploaders.push_back(ext.uploaders.readbackUploader);
    }

    SetupPass* rspPass = nullptr;
    // Later batches reuse the buffers this fills; only their GPU tiles are new.
    if (!sync.setupRecorded) {
        batchUploaders.push_back(ext.uploaders.drawDataUploader);
        batchUploaders.push_back(ext.uploaders.transformsUploader);
        rspPass = native.rspProcessor.get();
        sync.setupRecorded = true;
    }

    native.framebufferRenderer->endFramebuffers(sync.worker, &workload.drawBuffers, &workload.outputBuffers, false);
    native.framebufferRenderer->recordSetup(sync.worker, batchUploaders, rspPass, nullptr, &workload.outputBuffers,
                                            false);
    if (sync.measuring) {
        sync.worker->commandList->writeTimestamp(native.nativeQueryPool.get(), 1);
    }
}

// Each pair between its two framebuffer-operation lists: its targets'
// contents, its draws, and its targets copied into native memory.
void State::recordNativePairs(NativeSync& sync, uint32_t end) {
    Workload& workload = sync.workload;
    RenderWorker* worker = sync.worker;
    const ShaderLibrary* library = sync.library;
    NativePairTargets t;
    for (uint32_t i = sync.batchStart; i < end; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        framebufferManager.recordOperations(worker, &workload.fbChangePool, &workload.fbStorage, library,
                                            ext.textureCache, pair.framebufferOperations, renderTargetManager,
                                            {1.0f, 1.0f}, i, counters.workloadBeginCount);
        if (nativePairTargets(pair, t)) {
            // Done just before each pair's draws and not once per batch, as an earlier pair of the
            // batch may have written the same memory as the other type.
            prepareNativeContents(sync, i, *t.color, *t.colorTarget, Framebuffer::Type::Color, pair.colorFmt,
                                  pair.colorChanged != 0);
            if ((t.depth != nullptr) && (t.depthTarget != nullptr)) {
                prepareNativeContents(sync, i, *t.depth, *t.depthTarget, Framebuffer::Type::Depth,
                                      Framebuffer::DepthFormat, pair.depthChanged != 0);
            }

            vondo::RenderTextureLayout layout = vondo::RenderTextureLayout::UNKNOWN;
            native.framebufferRenderer->recordFramebuffer(worker, sync.framebufferCounter++, nullptr, layout);
            // One timestamp serves the pair's colour and depth, so neither counts as the newer
            // write.
            const uint64_t timestamp = framebufferManager.nextWriteTimestamp();
            t.color->lastWriteRect.merge(pair.drawColorArea);
            t.color->lastWriteType = Framebuffer::Type::Color;
            t.color->lastWriteFmt = pair.colorFmt;
            t.color->lastWriteTimestamp = timestamp;
            t.color->copyRenderTargetToNative(worker, t.colorTarget, t.color->width, 0, t.height, pair.colorFmt,
                                              sync.copyCounter++, library);
            if ((t.depth != nullptr) && (t.depthTarget != nullptr)) {
                // A pair that only tests depth leaves the record of the last write alone, yet its
                // depth target is still copied to native memory below.
                if (!pair.drawDepthArea.isNull()) {
                    t.depth->lastWriteRect.merge(pair.drawDepthArea);
                    t.depth->lastWriteType = Framebuffer::Type::Depth;
                    t.depth->lastWriteFmt = Framebuffer::DepthFormat;
                    t.depth->lastWriteTimestamp = timestamp;
                }

                t.depth->copyRenderTargetToNative(worker, t.depthTarget, t.depth->width, 0, t.height,
                                                  Framebuffer::DepthFormat, sync.copyCounter++, library);
            }
        }

        // Recorded even for a pair that draws nothing, like the list before it.
        framebufferManager.recordOperations(worker, &workload.fbChangePool, &workload.fbStorage, library,
                                            ext.textureCache, pair.postFramebufferOperations, renderTargetManager,
                                            {1.0f, 1.0f}, i, counters.workloadBeginCount);
    }
}

// The contents a target must hold before the pair draws: its marked clear,
// the other type's last write, or the rows missing from RDRAM.
void State::prepareNativeContents(NativeSync& sync, uint32_t pairIndex, Framebuffer& framebuffer, RenderTarget& target,
                                  Framebuffer::Type type, uint8_t fmt, bool marked) {
    RenderWorker* worker = sync.worker;
    const ShaderLibrary* library = sync.library;
    const auto clear = [&]() {
        if (type == Framebuffer::Type::Color) {
            target.clearColorTarget(worker);
        } else {
            target.clearDepthTarget(worker);
        }
    };

    // A marked framebuffer drops its last write, so nothing is carried over from the other type.
    // The target is cleared only while no rows are loaded; otherwise it keeps what it holds.
    if (marked) {
        framebuffer.discardLastWrite();
        if (framebuffer.rowsLoaded == 0) {
            clear();
        }
    } else {
        // The same memory was last written as the other type, for example depth values now drawn
        // over as colour. That target's picture is converted into this one.
        RenderTarget* other =
            (framebuffer.isLastWriteDifferent(type) && (framebuffer.lastWriteType != Framebuffer::Type::None))
                ? renderTargetManager.get(RenderTargetKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz,
                                                          framebuffer.lastWriteType),
                                          true)
                : nullptr;
        if ((other != nullptr) && !other->isEmpty()) {
            const FixedRect& rect = framebuffer.lastWriteRect;
            const int32_t left = std::max(rect.left(false), 0);
            const int32_t top = std::max(rect.top(false), 0);
            // Clamping right to at least left, and bottom to at least top, keeps the unsigned
            // sizes from wrapping: edges of -4 and -2 become 0 and 0, a width of 0.
            const int32_t right = std::max(rect.right(true), left);
            const int32_t bottom = std::max(rect.bottom(true), top);
            target.copyFromTarget(worker, other, uint32_t(left), uint32_t(top), uint32_t(right - left),
                                  uint32_t(bottom - top), library);
            // The written area now lives in this target, so the next pair of this type does not
            // copy it again.
            framebuffer.discardLastWrite();
        } else if (framebuffer.rowsLoaded == 0) {
            clear();
        }
    }

    if (framebuffer.rowsLoaded >= framebuffer.height) {
        return;
    }

    // Only the missing rows are read: with 200 rows loaded of 240, rowStart is 200 and rowCount
    // 40, and the address skips the bytes of the first 200 rows.
    const uint32_t rowStart = framebuffer.rowsLoaded;
    const uint32_t rowCount = framebuffer.height - rowStart;
    const uint64_t offset = NativeTarget::getNativeSize(framebuffer.width, rowStart, framebuffer.siz);
    // Added in 64 bits, so a sum past the 32-bit address range is caught instead of wrapping to a
    // low address.
    if ((uint64_t(framebuffer.addressStart) + offset) > UINT32_MAX) {
        throw std::overflow_error("Native framebuffer byte range overflow");
    }

    const uint32_t address = framebuffer.addressStart + uint32_t(offset);
    Workload& workload = sync.workload;
    // The rows are copied out of RDRAM under the pair's index, and the change is then built from
    // that copy.
    workload.fbStorage.store(pairIndex, address, sync.memory,
                             NativeTarget::getNativeSize(framebuffer.width, rowCount, framebuffer.siz));
    FramebufferChange* change = framebuffer.readChangeFromStorage(worker, workload.fbStorage, framebufferChangePool,
                                                                  type, fmt, pairIndex, rowStart, rowCount, library);
    if (change != nullptr) {
        target.copyFromChanges(worker, *change, framebuffer.width, rowCount, rowStart, library);
    }

    // Marked as loaded even when no change came back, so the same rows are not read again for the
    // next pair.
    framebuffer.rowsLoaded = framebuffer.height;
}

// Ends the command list, waits for the uploaders, then executes and waits for the GPU. The uploads
// must be complete before the commands reading them start, and the GPU must be done before
// copyNativeBatchToRAM() reads the native copies.
void State::submitNativeBatch(NativeSync& sync) {
    if (sync.measuring) {
        sync.worker->commandList->writeTimestamp(native.nativeQueryPool.get(), 2);
    }
    sync.worker->commandList->end();
    {
        PerformanceScope wait(PerformanceCategory::Wait, "State.NativeFramebufferUploadWait", sync.frameId);
        native.framebufferRenderer->waitForUploaders();
    }

    sync.worker->execute();
    {
        PerformanceScope wait(PerformanceCategory::Wait, "State.NativeFramebufferRetirementWait", sync.frameId);
        sync.worker->wait();
    }

    if (sync.measuring) {
        recordNativeBatchTimes(sync);
    }
}

// The batch's three timestamps (start, set-up recorded, end) as GPU
// durations, with the GPU clock paired for the frame.
void State::recordNativeBatchTimes(NativeSync& sync) {
    native.nativeQueryCounter++;
    // Bit 62 keeps these ids apart from any plain counter below it: counter 5 gives 2^62 + 5.
    const uint64_t queryId = native.nativeQueryCounter | (uint64_t(1) << 62);
    vondo::RenderQueryPool* pool = native.nativeQueryPool.get();
    pool->queryResults(0, NativeTimestamps);
    // Without valid results this batch goes untimed; its drawing is unaffected.
    if (!ProfilerGpuQueries::validRead(pool, 0, NativeTimestamps, queryId, true)) {
        return;
    }

    ProfilerGpuClocks::recordFrame(sync.worker, queryId, sync.frameId);
    const uint64_t* times = pool->getResults();
    const uint64_t now = PerformanceProfiler::nowNanoseconds();
    // The whole is the sum of the two parts below: stamps of 100, 130 and 200 give 100 in all, 30
    // for the set-up and 70 for drawing and read-back.
    PerformanceProfiler::recordGPUDuration("GPU.NativeFramebuffer", times[0], times[2], now, queryId, sync.frameId, 0);
    PerformanceProfiler::recordGPUDuration("GPU.NativeFramebuffer.Setup", times[0], times[1], now, queryId,
                                           sync.frameId, 0);
    PerformanceProfiler::recordGPUDuration("GPU.NativeFramebuffer.DrawAndReadback", times[1], times[2], now, queryId,
                                           sync.frameId, 0);
}

// Copies the batch's results into RDRAM in pair order, so where pairs overlap the later one's data
// remains. Needs the finished GPU work of submitNativeBatch().
void State::copyNativeBatchToRAM(NativeSync& sync, uint32_t end) {
    PerformanceScope copyScope(PerformanceCategory::Cpu, "State.NativeFramebufferCopyToRAM", sync.frameId,
                               sync.batchStart, end);
    NativePairTargets t;
    for (uint32_t i = sync.batchStart; i < end; i++) {
        if (!nativePairTargets(sync.workload.fbPairs[i], t)) {
            continue;
        }

        // The drawn height may differ from the framebuffer's own, and the smaller one keeps the
        // copy inside both.
        t.color->copyNativeToRAM(sync.writable, t.color->width, 0, std::min(t.height, t.color->height));
        if ((t.depth != nullptr) && (t.depthTarget != nullptr)) {
            t.depth->copyNativeToRAM(sync.writable, t.depth->width, 0, std::min(t.height, t.depth->height));
        }
    }
}

} // namespace XELU
