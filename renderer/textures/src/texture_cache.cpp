/*
 * Turns queued TMEM copies into GPU textures on one upload thread and publishes them in the shared
 * texture map. Each pass takes the queued work, records copies for the copy worker and decode
 * dispatches for the direct worker, makes both consumer queues wait for the result, publishes, and
 * then waits for the GPU before freeing temporaries. The queues are guarded by uploadQueueMutex
 * and the map by textureMapMutex. Readers hold snapshot epochs, which delay the deletion of
 * evicted textures until no earlier reader remains.
 */
#include "xelu/textures/texture_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "xelu/common/console.hpp"
#include "xelu/common/thread.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

using Category = PerformanceCategory;

// Debug-name counters of the GPU textures, shared by every cache.
std::atomic<uint32_t> TMEMGlobalCounter{0};
std::atomic<uint32_t> TextureGlobalCounter{0};

// The test is made before adding, so nothing wraps: UINT64_MAX - 1 plus 3 gives UINT64_MAX.
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return (a > UINT64_MAX - b) ? UINT64_MAX : a + b; }

// Whether every texel of a decoded TMEM image has full alpha. TMEM addresses
// wrap inside the texel area.
bool scanOpacity(const std::vector<uint8_t>& tmem, const LoadTile& tile, uint32_t width, uint32_t height,
                 uint32_t tlut) {
    // False means "not shown to be opaque", so whatever the scan cannot judge ends here. A size
    // above 3, a palette or an image of more than 8192 texels is refused before any byte is read.
    if ((width == 0) || (height == 0) || (tile.line == 0) || (tile.siz > 3) || (tlut != 0) || (width > 8192) ||
        (height > 8192) || (uint64_t(width) * height > 8192)) {
        return false;
    }

    const bool rgba32 = isRGBA32(tile);
    const uint32_t area = rgba32 ? TMEMHalfBytes : TMEMBytes;
    // Masking with the size less one wraps an address and relies on the area being a power of two.
    const uint32_t mask = area - 1;
    const uint32_t stride = uint32_t(tile.line) * 8u;
    if (uint64_t(area) < uint64_t(stride) * (height - 1) + (((uint64_t(width) << tile.siz) + 1) >> 1)) {
        return false;
    }

    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint32_t a = ((x << tile.siz) >> 1) + uint32_t(tile.tmem) * 8u + y * stride;
            // Odd rows are read with the two 4-byte halves of each 8-byte word exchanged: byte 0
            // comes from 4 and byte 5 from 1.
            if (y & 1) {
                a ^= 4;
            }
            a &= mask;
            // At siz 0 two texels share a byte, the even one in the high four bits and the odd one
            // in the low four.
            const uint8_t nibble = (x & 1) ? (tmem[a] & 0xF) : (tmem[a] >> 4);
            bool opaque;
            // Each handled pair of fmt and siz keeps its alpha in a different place, and the
            // branches test that place for its largest value. A pair without a branch returns
            // false.
            if ((tile.fmt == 0) && (tile.siz == 2)) {
                opaque = (tmem[(a + 1) & mask] & 1) != 0;
            } else if ((tile.fmt == 0) && (tile.siz == 3)) {
                // Here the alpha byte lies in the upper half of TMEM, so the address wraps within
                // half the memory and is then moved up by that half.
                opaque = tmem[((a + 1) & (TMEMHalfBytes - 1)) + TMEMHalfBytes] == 255;
            } else if ((tile.fmt == 3) && (tile.siz == 2)) {
                opaque = tmem[(a + 1) & mask] == 255;
            } else if ((tile.fmt == 3) && (tile.siz == 1)) {
                opaque = (tmem[a] & 0xF) == 0xF;
            } else if ((tile.fmt == 3) && (tile.siz == 0)) {
                opaque = (nibble & 1) != 0;
            } else if ((tile.fmt == 4) && (tile.siz == 1)) {
                opaque = tmem[a] == 255;
            } else if ((tile.fmt == 4) && (tile.siz == 0)) {
                opaque = nibble == 15;
            } else {
                return false;
            }

            if (!opaque) {
                return false;
            }
        }
    }

    return true;
}

double stageMilliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    // Cut to whole microseconds before the division, so 1999 nanoseconds give 0.001.
    return double(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count()) / 1000.0;
}

} // namespace

// The two returned indices are kept because uploadCopyAndDecode binds the TMEM image and the
// decoded image through them. Both entries must be added between begin and end.
TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    TMEM = builder.addTexture(1);
    RGBA32 = builder.addReadWriteTexture(2);
    end(device);
}

// Builds the dependency slots, the loader worker, the copy semaphore and the upload pool before
// starting any thread, because the upload thread may use them from its first pass.
TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, RenderWorker* consumerWorker0,
                           RenderWorker* consumerWorker1, uint32_t streamThreadCount,
                           const ShaderLibrary* shaderLibrary)
        : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    activeSnapshotEpochs.reserve(3);

    vondo::RenderDevice* device = directWorker->device;
    RenderWorker* consumers[2] = {consumerWorker0, consumerWorker1};
    dependencySlots.reserve(DependencySlotCount);
    for (uint32_t n = 0; n < DependencySlotCount; n++) {
        WorkloadDependencySlot& slot = dependencySlots.emplace_back();
        // Each consumer gets a worker and a semaphore of its own in every slot, so that one batch
        // can signal both queues separately.
        for (uint32_t m = 0; m < 2; m++) {
            const std::string name = "Texture Consumer Dependency " + std::to_string(n) + ":" + std::to_string(m);
            slot.workers[m] =
                std::make_unique<RenderWorker>(device, name, vondo::RenderCommandListType::DIRECT, consumers[m]);
            slot.semaphores[m] = device->createCommandSemaphore();
        }
    }

    loaderWorker = std::make_unique<RenderWorker>(copyWorker->device, "Texture Loader",
                                                  vondo::RenderCommandListType::COPY, copyWorker);
    copySemaphore = device->createCommandSemaphore();
    vondo::RenderPoolDesc poolDesc;
    poolDesc.heapType = vondo::RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    uploadBufferPool = device->createPool(poolDesc);

    // Set before the thread starts: its loop tests the flag on entry and would end at once if it
    // still read false.
    uploadThreadRunning = true;
    uploadThread = std::make_unique<std::thread>(&TextureCache::uploadThreadLoop, this);

    // Holds the full number before the first stream thread exists, instead of growing as the loop
    // creates them.
    activeStreamThreads = int32_t(streamThreadCount);
    for (uint32_t index = 0; index < streamThreadCount; index++) {
        streamThreads.push_back(std::make_unique<StreamThread>(this, index));
    }
}

// Tears down from the producers to the GPU objects: directories and stream threads first, then the
// upload thread, then the pending slots, and last the buffers, semaphores and workers they used.
TextureCache::~TextureCache() {
    clearReplacementDirectories();
    waitForAllStreamThreads(true);
    while (!streamThreads.empty()) {
        streamThreads.pop_front();
    }

    if (uploadThread != nullptr) {
        {
            // Changed under the queue mutex so the upload thread cannot test the old value and
            // then fall asleep after the notification has passed.
            std::lock_guard lock(uploadQueueMutex);
            uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        uploadThread->join();
    }

    // The consumer queues may still be waiting on a slot's semaphores, which must outlive that
    // work.
    for (WorkloadDependencySlot& slot : dependencySlots) {
        if (slot.pending) {
            slot.workers[0]->wait();
            slot.workers[1]->wait();
            slot.pending = false;
        }
    }

    decodeDescriptorSets.clear();
    // The staging buffers go before the pool they were created from.
    tmemUploadBuffers.clear();
    replacementUploadBuffers.clear();
    uploadBufferPool.reset();
    copySemaphore.reset();
    loaderWorker.reset();
    for (WorkloadDependencySlot& slot : dependencySlots) {
        slot.semaphores[0].reset();
        slot.semaphores[1].reset();
    }
    dependencySlots.clear();
}

// Copies the bytes and returns without waiting. A null pointer or a count of zero still queues an
// entry, with no TMEM bytes; waitForGPUUploads tells when the queue has been published.
void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                                      int32_t width, int32_t height, uint32_t tlut, const LoadTile& loadTile,
                                      bool decodeTMEM) {
    if (bytes != nullptr) {
        // Tested before the cast below, which would turn a negative count into a huge unsigned one
        // and report the wrong error.
        if (byteCount < 0) {
            throw std::length_error("TMEM upload has a negative byte count");
        }
        // One staging buffer holds the bytes of one upload.
        if (uint32_t(byteCount) > TMEMBytes) {
            throw std::length_error("TMEM upload is larger than its 4096-byte staging buffer");
        }
    }

    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if ((bytes != nullptr) && (byteCount > 0)) {
        // The upload owns its copy, so the caller may reuse its memory as soon as this returns.
        upload.bytesTMEM.assign(bytes, bytes + byteCount);
    }
    upload.decodeTMEM = decodeTMEM;
    {
        std::lock_guard lock(uploadQueueMutex);
        textureUploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

// Waits until the upload queue is empty. Uploads stay queued until uploadPublish removes them, so
// on return each one taken has been published or dropped, though the upload thread may still be
// waiting for the GPU.
void TextureCache::waitForGPUUploads() {
    std::unique_lock lock(uploadQueueMutex);
    const uint64_t start = PerformanceProfiler::nowNanoseconds();
    const bool instrumented = PerformanceProfiler::intervalInstrumentationEnabled();
    const size_t uploadsBefore = textureUploadQueue.size();
    const size_t resolvedBefore = resolvedPathQueue.size();
    const size_t streamResultsBefore = streamResultQueue.size();
    const bool activeBefore = uploadThreadActive;
    const auto steadyStart = std::chrono::steady_clock::now();
    uploadQueueFinished.wait(lock, [this] { return textureUploadQueue.empty(); });
    // The last argument packs two values: the lowest bit says whether the thread was active and
    // the rest counts stream results, so active with 3 results gives 7.
    PerformanceProfiler::recordDuration(Category::Wait, "Texture.GuestUploadWait", start,
                                        PerformanceProfiler::nowNanoseconds(), uploadsBefore, resolvedBefore,
                                        uint64_t(activeBefore) + 2 * streamResultsBefore);
    if (instrumented) {
        const auto waited = std::chrono::steady_clock::now() - steadyStart;
        // Only waits of at least one millisecond are logged.
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count() > 999999) {
            std::fprintf(stderr,
                         "XELU_PROFILE texture_upload_wait_ms=%.3f uploads_before=%zu resolved_before=%zu "
                         "stream_results_before=%zu upload_active_before=%u\n",
                         stageMilliseconds(steadyStart, steadyStart + waited), uploadsBefore, resolvedBefore,
                         streamResultsBefore, unsigned(activeBefore));
        }
    }
}

// Stricter than waitForGPUUploads: all four queues must be empty and the pass over, including its
// GPU wait. The active flag is needed because uploadTakeWork empties three of the queues before
// their work is done.
void TextureCache::waitForUploadThreadIdle() {
    std::unique_lock lock(uploadQueueMutex);
    uploadQueueFinished.wait(lock, [this] {
        return textureUploadQueue.empty() && resolvedPathQueue.empty() && streamResultQueue.empty() &&
               directoryActivationQueue.empty() && !uploadThreadActive;
    });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
                              interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps,
                              bool& shiftedByHalf) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.use(hash, frame, textureIndex, textureScale, textureDimensions, textureReplaced, hasMipmaps,
                          shiftedByHalf);
}

// Returns a copy because the texture may be evicted once the lock is released. An unknown hash
// gives an empty vector, as does a texture without TMEM bytes.
std::vector<uint8_t> TextureCache::copyTextureTMEM(uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const auto found = textureMap.hashMap.find(hash);
    if (found == textureMap.hashMap.end()) {
        return {};
    }

    return textureMap.textures[found->second]->bytesTMEM;
}

// Starts a read: textures evicted from now on are kept until this epoch is released. The caller
// must pass the returned number to releaseTextureRead exactly once.
uint64_t TextureCache::acquireTextureRead() {
    std::lock_guard lock(textureMapMutex);
    // Run before the epoch advances, so textures already retired are stamped with the older number
    // and the new reader does not hold them back.
    collectEvictedTextures();
    // UINT64_MAX marks a retired texture that has no epoch yet, so the counter stops one short of
    // it. That also keeps snapshotEpoch + 1 in collectEvictedTextures from wrapping.
    if (snapshotEpoch == UINT64_MAX - 1) {
        throw std::overflow_error("Texture snapshot epoch exhausted");
    }

    snapshotEpoch++;
    // Epochs only grow, so appending keeps the list sorted; the binary search on release and the
    // use of front() as the oldest reader depend on that.
    activeSnapshotEpochs.push_back(snapshotEpoch);
    return snapshotEpoch;
}

// Readers may finish in any order. An epoch that is not in the list, including one released twice,
// throws.
void TextureCache::releaseTextureRead(uint64_t epoch) {
    std::lock_guard lock(textureMapMutex);
    const auto found = std::lower_bound(activeSnapshotEpochs.begin(), activeSnapshotEpochs.end(), epoch);
    if ((found == activeSnapshotEpochs.end()) || (*found != epoch)) {
        throw std::logic_error("Unknown or already retired texture snapshot");
    }

    activeSnapshotEpochs.erase(found);
    collectEvictedTextures();
}

bool TextureCache::evict(uint64_t frame, std::vector<uint64_t>& evicted) {
    std::lock_guard lock(textureMapMutex);
    const bool result = textureMap.evict(frame, evicted);
    // Textures that no reader can still hold are freed right here; the others wait for a later
    // release.
    collectEvictedTextures();
    return result;
}

// Must be called with textureMapMutex held. Say epochs 5 and 6 are active when a texture is
// retired: it is stamped 6 and kept. Releasing 5 makes 6 the oldest, and 6 is not below 6, so it
// stays; releasing 6 leaves no reader, the bound becomes 7 and it is deleted.
void TextureCache::collectEvictedTextures() {
    const uint64_t oldest = activeSnapshotEpochs.empty() ? snapshotEpoch + 1 : activeSnapshotEpochs.front();
    uint64_t keptBytes = 0;
    size_t kept = 0;
    for (Texture* texture : textureMap.retiredTextures) {
        // Stamped at the first collection after retirement with the newest epoch handed out, since
        // a reader up to that one may have seen the texture.
        if (texture->retireEpoch == UINT64_MAX) {
            texture->retireEpoch = snapshotEpoch;
        }

        if (texture->retireEpoch < oldest) {
            delete texture;
            reclaimedTextureCount++;
        } else {
            keptBytes += texture->memorySize;
            // Survivors are moved to the front of the same vector in order, and the resize below
            // cuts off the leftover slots.
            textureMap.retiredTextures[kept++] = texture;
        }
    }
    textureMap.retiredTextures.resize(kept);

    PerformanceProfiler::recordCounter("Texture.Lifetime.ActiveReaders", double(activeSnapshotEpochs.size()), 0, 0, 0);
    PerformanceProfiler::recordCounter("Texture.Lifetime.RetiredTextures", double(kept), 0, 0, 0);
    PerformanceProfiler::recordCounter("Texture.Lifetime.RetiredBytes", double(keptBytes), 0, 0, 0);
    PerformanceProfiler::recordCounter("Texture.Lifetime.ReclaimedTextures", double(reclaimedTextureCount), 0, 0, 0);
}

// Sets the limit without evicting anything; a smaller value takes effect at the replacement map's
// next evict.
void TextureCache::setReplacementPoolMaxSize(uint64_t bytes) {
    std::lock_guard lock(textureMapMutex);
    textureMap.replacementMap.poolMaxSize = bytes;
}

// The three values are read under one lock, so they belong to the same moment.
void TextureCache::getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max) {
    std::lock_guard lock(textureMapMutex);
    used = textureMap.replacementMap.poolUsedSize;
    cached = textureMap.replacementMap.poolCachedSize;
    max = textureMap.replacementMap.poolMaxSize;
}

void TextureCache::resetStreamPerformanceCounters() {
    std::lock_guard lock(streamPerformanceMutex);
    streamLoadTimeTotal = 0;
    streamLoadCount = 0;
}

void TextureCache::addStreamLoadTime(uint64_t microseconds) {
    std::lock_guard lock(streamPerformanceMutex);
    streamLoadTimeTotal += microseconds;
    streamLoadCount++;
}

uint64_t TextureCache::getAverageStreamLoadTime() {
    std::lock_guard lock(streamPerformanceMutex);
    // A zero total covers the case of no loads, so the division does not see a zero count. The
    // average is cut to whole microseconds: 10 over 3 loads gives 3.
    return (streamLoadTimeTotal == 0) ? 0 : streamLoadTimeTotal / streamLoadCount;
}

// One pass of the upload thread: what it took from the queues and what its
// batch makes. The vectors keep their capacity from pass to pass.
struct TextureCache::UploadPass {
    using Clock = std::chrono::steady_clock;

    // A copy of the queued uploads; index k here also selects the staging buffer, the descriptor
    // set and the prepared flag of the same upload.
    std::vector<TextureUpload> batch;
    std::vector<ReplacementResolvedPath> pendingResolutions;
    std::vector<StreamResult> streamResults;
    std::vector<std::pair<uint64_t, bool>> activationChanges;
    // Holds raw pointers that the pass owns until uploadPublish gives them to the texture map.
    std::vector<TextureMapAddition> additions;
    std::vector<ReplacementMapAddition> replacementAdditions;
    // Whether each upload's GPU objects were made: one that was not is
    // dropped, never published.
    std::vector<bool> prepared;
    // Textures not published whose TMEM copy was recorded: freed after the
    // GPU wait.
    std::vector<std::unique_ptr<Texture>> dropped;
    // The decode dispatches: the upload's index and its texture.
    std::vector<std::pair<size_t, Texture*>> decodes;
    std::vector<vondo::RenderTextureBarrier> copyDestinationBarriers;
    std::vector<vondo::RenderTextureBarrier> directStartBarriers;
    // Besides decoded images it collects transitions asked for by stream results and resolved
    // replacements, so it can be non-empty in a pass without uploads.
    std::vector<vondo::RenderTextureBarrier> directEndBarriers;

    uint64_t batchNumber = 0;
    // The batch: its uploads, the stream results its pass took, and its
    // sums for the profiler (saturating).
    size_t uploadCount = 0;
    // Counted when the results are taken, for the profiler records made later in the batch.
    size_t streamResultCount = 0;
    uint64_t uploadBytes = 0;
    uint64_t decodedCount = 0;
    uint64_t decodedTexels = 0;
    uint64_t start = 0;
    // The stage log's time points, taken only when instrumented.
    bool instrumented = false;
    // Mark 0 is the start; then follow copy recording, replacement resolving, copy submission,
    // direct recording, the slot wait, direct submission, consumer submission, publication and
    // retirement as 9. stage(4, 5) is thus the wait for the dependency slot.
    Clock::time_point marks[10];

    void mark(int index) {
        if (instrumented) {
            marks[index] = Clock::now();
        }
    }
    double stage(int from, int to) const { return stageMilliseconds(marks[from], marks[to]); }
};

// Runs passes until the flag is cleared. replacementWorkMutex is taken after the wait for work, so
// an idle thread does not hold it; uploadPublish releases it early, and otherwise it goes at the
// end of the pass.
void TextureCache::uploadThreadLoop() {
    Thread::setCurrentThreadName("XELU Texture");
    PerformanceProfiler::setThreadName("XELU Texture");

    UploadPass pass;
    while (uploadThreadRunning) {
        uploadTakeWork(pass);

        // The pass's replacement work, up to the publication of the batch.
        std::unique_lock replacementWork(replacementWorkMutex);
        // Activations and stream results are handled before the batch because both can add pending
        // resolutions, which the batch then resolves in the same pass.
        if (!pass.activationChanges.empty()) {
            applyActivationChanges(pass.activationChanges, pass.pendingResolutions);
        }
        pass.streamResultCount = pass.streamResults.size();
        if (!pass.streamResults.empty()) {
            enterStreamResults(pass.streamResults, pass.pendingResolutions, pass.directEndBarriers);
        }
        // End barriers alone are reason enough for a batch, since they have to be recorded and
        // submitted even when nothing is uploaded.
        if (!pass.batch.empty() || !pass.pendingResolutions.empty() || !pass.directEndBarriers.empty()) {
            uploadBatch(pass, replacementWork);
        }

        {
            // Cleared under the queue mutex, so waitForUploadThreadIdle cannot miss the change
            // between testing its condition and sleeping.
            std::lock_guard lock(uploadQueueMutex);
            uploadThreadActive = false;
        }
        uploadQueueFinished.notify_all();
    }
}

// Empties the previous pass's lists, keeping their capacity, and sleeps until there is work or a
// shutdown. The condition is tested again after each wake, so a spurious one does no harm.
void TextureCache::uploadTakeWork(UploadPass& pass) {
    pass.batch.clear();
    pass.pendingResolutions.clear();
    pass.streamResults.clear();
    pass.activationChanges.clear();
    pass.copyDestinationBarriers.clear();
    pass.directStartBarriers.clear();
    pass.directEndBarriers.clear();

    std::unique_lock lock(uploadQueueMutex);
    while (uploadThreadRunning && textureUploadQueue.empty() && resolvedPathQueue.empty() &&
           streamResultQueue.empty() && directoryActivationQueue.empty()) {
        uploadQueueChanged.wait(lock);
    }

    // Copied, not moved: the entries stay queued until they are published, which is what
    // waitForGPUUploads watches. The other queues are emptied here.
    pass.batch = textureUploadQueue;
    std::move(resolvedPathQueue.begin(), resolvedPathQueue.end(), std::back_inserter(pass.pendingResolutions));
    resolvedPathQueue.clear();
    std::move(streamResultQueue.begin(), streamResultQueue.end(), std::back_inserter(pass.streamResults));
    streamResultQueue.clear();
    // Must come before the swap below, which leaves the activation queue empty; computed
    // afterwards, a pass with activations alone would look idle.
    uploadThreadActive = !pass.batch.empty() || !pass.pendingResolutions.empty() || !pass.streamResults.empty() ||
                         !directoryActivationQueue.empty();
    std::swap(directoryActivationQueue, pass.activationChanges);
}

// Runs one batch from recording to retirement. Copy work is submitted first and signals the direct
// work, which signals the consumers; publication follows these submissions, and temporaries are
// freed only after the GPU wait at the end.
void TextureCache::uploadBatch(UploadPass& pass, std::unique_lock<std::mutex>& replacementWork) {
    pass.uploadCount = pass.batch.size();
    // Held for the whole batch, so a texture evicted meanwhile is not deleted while the batch's
    // commands may still use it.
    const uint64_t epoch = acquireTextureRead();
    pass.batchNumber++;
    pass.start = PerformanceProfiler::nowNanoseconds();
    pass.instrumented = PerformanceProfiler::intervalInstrumentationEnabled();
    pass.mark(0);

    uploadGrowStaging(pass.uploadCount);
    vondo::RenderCommandList* copyList = copyWorker->commandList.get();
    copyList->begin();
    uploadPrepare(pass);
    copyList->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, pass.copyDestinationBarriers.data(),
                       uint32_t(pass.copyDestinationBarriers.size()));
    uploadCopyAndDecode(pass);
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.BatchUploadWork", pass.batchNumber, pass.uploadCount,
                                       pass.uploadBytes);
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.BatchDecodeWork", pass.batchNumber, pass.decodedCount,
                                       pass.decodedTexels);
    PerformanceProfiler::recordInstant(Category::Io, "Texture.BatchReplacementWork", pass.batchNumber,
                                       pass.pendingResolutions.size(), pass.streamResultCount);
    PerformanceProfiler::recordDuration(Category::Upload, "Texture.CopyRecord", pass.start,
                                        PerformanceProfiler::nowNanoseconds(), pass.batchNumber,
                                        pass.pendingResolutions.size(), pass.streamResultCount);
    pass.mark(1);

    const uint64_t resolveStart = PerformanceProfiler::nowNanoseconds();
    // Placed after uploadCopyAndDecode, which adds resolutions for the new uploads, and before
    // uploadRecordDirect, which records the end barriers gathered here.
    resolvePendingResolutions(pass.pendingResolutions, pass.replacementAdditions, pass.directEndBarriers);
    PerformanceProfiler::recordDuration(Category::Io, "Texture.ReplacementResolve", resolveStart,
                                        PerformanceProfiler::nowNanoseconds(), pass.batchNumber,
                                        pass.pendingResolutions.size(), pass.replacementAdditions.size());
    pass.mark(2);

    copyList->end();
    vondo::RenderCommandSemaphore* copySignal = copySemaphore.get();
    // Signals copySemaphore, which the direct submission waits on, so decoding does not start
    // before the TMEM copies are done.
    copyWorker->execute(nullptr, 0, &copySignal, 1);
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.CopySubmit", pass.batchNumber, pass.uploadCount, 0);
    pass.mark(3);

    uploadRecordDirect(pass);
    pass.mark(4);
    uploadSubmitDirect(pass);
    uploadPublish(pass, replacementWork);
    pass.mark(8);
    uploadRetire(pass, epoch);
    pass.mark(9);
    uploadLogStages(pass);
}

// Grows the buffers and descriptor sets to one per upload and keeps them for later passes. When a
// creation fails the list stays shorter, and uploadPrepare drops the uploads whose index lies
// beyond it.
void TextureCache::uploadGrowStaging(size_t uploadCount) {
    {
        std::lock_guard lock(uploadBufferPoolMutex);
        while (tmemUploadBuffers.size() < uploadCount) {
            std::unique_ptr<vondo::RenderBuffer> buffer =
                (uploadBufferPool != nullptr)
                    ? uploadBufferPool->createBuffer(vondo::RenderBufferDesc::UploadBuffer(TMEMBytes))
                    : nullptr;
            if (buffer == nullptr) {
                break;
            }
            tmemUploadBuffers.push_back(std::move(buffer));
        }
    }
    // Sized for all uploads, even those that need no decoding, because a set is picked by the
    // upload's index in the batch.
    while (decodeDescriptorSets.size() < uploadCount) {
        auto set = std::make_unique<TextureDecodeDescriptorSet>(directWorker->device);
        if (set->get() == nullptr) {
            break;
        }
        decodeDescriptorSets.push_back(std::move(set));
    }
}

// Creates each upload's TMEM texture and fills its staging buffer. A failed step skips to the next
// upload with prepared still false, and the unique_ptr frees what was already made.
void TextureCache::uploadPrepare(UploadPass& pass) {
    vondo::RenderDevice* copyDevice = copyWorker->device;
    pass.additions.clear();
    pass.prepared.assign(pass.uploadCount, false);
    pass.uploadBytes = 0;
    for (size_t k = 0; k < pass.uploadCount; k++) {
        const TextureUpload& upload = pass.batch[k];
        const uint32_t byteCount = uint32_t(upload.bytesTMEM.size());
        // Counted before any check, so the profiler's byte sum includes uploads that are then
        // dropped.
        pass.uploadBytes = saturatingAdd(pass.uploadBytes, byteCount);
        if ((k >= tmemUploadBuffers.size()) || (upload.decodeTMEM && (k >= decodeDescriptorSets.size()))) {
            continue;
        }

        auto texture = std::make_unique<Texture>();
        texture->creationFrame = upload.creationFrame;
        texture->format = vondo::RenderFormat::R8_UINT;
        texture->width = uint32_t(upload.width);
        texture->height = uint32_t(upload.height);
        vondo::RenderTextureDesc tmemDesc =
            vondo::RenderTextureDesc::Texture2D(std::max(byteCount, 1u), 1, 1, vondo::RenderFormat::R8_UINT);
        tmemDesc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
        texture->tmem = copyDevice->createTexture(tmemDesc);
        if (texture->tmem == nullptr) {
            continue;
        }
        texture->tmem->setName("Texture Cache TMEM #" + std::to_string(TMEMGlobalCounter++));
        texture->bytesTMEM = upload.bytesTMEM;
        texture->tlut = upload.tlut;
        texture->loadTile = upload.loadTile;
        if (upload.decodeTMEM) {
            texture->decodeTMEM = true;
            // The TMEM bytes plus four per decoded texel: 4096 bytes and 32 by 32 texels give 4096
            // + 4096 = 8192.
            texture->memorySize = uint64_t(byteCount) + uint64_t(texture->width) * texture->height * 4;
            // scanOpacity indexes anywhere in TMEM, so it runs only on a full-sized copy; a
            // shorter one would be read past its end and counts as not opaque.
            texture->opaque = (byteCount == TMEMBytes) && scanOpacity(upload.bytesTMEM, upload.loadTile, texture->width,
                                                                      texture->height, upload.tlut);
        } else {
            texture->memorySize = byteCount;
        }

        if (byteCount > 0) {
            void* mapped = tmemUploadBuffers[k]->map();
            if (mapped == nullptr) {
                continue;
            }
            std::memcpy(mapped, upload.bytesTMEM.data(), byteCount);
            tmemUploadBuffers[k]->unmap();
        }

        pass.copyDestinationBarriers.push_back({texture->tmem.get(), vondo::RenderTextureLayout::COPY_DEST});
        // Ownership passes to the additions once nothing more can fail for this upload, so
        // additions hold only prepared ones, in batch order.
        pass.additions.push_back({upload.hash, texture.release()});
        pass.prepared[k] = true;
    }
}

// Records the TMEM copies, creates the images for decoding and queues replacement look-ups for the
// uploads that succeed. k counts all uploads while addition counts prepared ones: if the second of
// three was not prepared, k = 2 goes with addition 1.
void TextureCache::uploadCopyAndDecode(UploadPass& pass) {
    vondo::RenderCommandList* copyList = copyWorker->commandList.get();
    vondo::RenderDevice* directDevice = directWorker->device;
    pass.decodes.clear();
    pass.decodedCount = 0;
    pass.decodedTexels = 0;
    size_t addition = 0;
    for (size_t k = 0; k < pass.uploadCount; k++) {
        if (!pass.prepared[k]) {
            continue;
        }
        const TextureUpload& upload = pass.batch[k];
        Texture* texture = pass.additions[addition].texture;
        const uint32_t byteCount = uint32_t(upload.bytesTMEM.size());
        if (byteCount > 0) {
            copyList->copyTextureRegion(
                vondo::RenderTextureCopyLocation::Subresource(texture->tmem.get(), 0, 0),
                vondo::RenderTextureCopyLocation::PlacedFootprint(
                    tmemUploadBuffers[k].get(), vondo::RenderFormat::R8_UINT, byteCount, 1, 1, byteCount, 0));
        }
        // Added before the decoded image is created, so the list may name a texture that is
        // dropped below; that texture therefore has to live until the GPU wait.
        pass.directStartBarriers.push_back({texture->tmem.get(), vondo::RenderTextureLayout::SHADER_READ});
        if (upload.decodeTMEM) {
            texture->format = vondo::RenderFormat::R8G8B8A8_UNORM;
            texture->texture = directDevice->createTexture(vondo::RenderTextureDesc::Texture2D(
                texture->width, texture->height, 1, vondo::RenderFormat::R8G8B8A8_UNORM,
                vondo::RenderTextureFlag::STORAGE));
            if (texture->texture == nullptr) {
                // Not published: it would lack its decoded image. Its TMEM
                // copy is recorded, so it goes after the GPU wait.
                pass.additions[addition].texture = nullptr;
                pass.dropped.emplace_back(texture);
                addition++;
                continue;
            }
            texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(TextureGlobalCounter++));
            TextureDecodeDescriptorSet& set = *decodeDescriptorSets[k];
            // The layouts named here must agree with the start barriers: TMEM is read by the
            // shader and the image is written in the general layout.
            set.setTexture(set.TMEM, texture->tmem.get(), vondo::RenderTextureLayout::SHADER_READ);
            set.setTexture(set.RGBA32, texture->texture.get(), vondo::RenderTextureLayout::GENERAL);
            pass.directStartBarriers.push_back({texture->texture.get(), vondo::RenderTextureLayout::GENERAL});
            pass.decodes.emplace_back(k, texture);
            pass.decodedCount++;
            pass.decodedTexels = saturatingAdd(pass.decodedTexels, uint64_t(texture->width) * texture->height);
        }
        // Reached only by uploads that will be published, so a dropped texture asks for no
        // replacement.
        resolveNewUpload(upload, pass.pendingResolutions);
        addition++;
    }
    // The empty places left by dropped textures are removed after the loop, because erasing inside
    // it would shift the positions that addition counts.
    pass.additions.erase(std::remove_if(pass.additions.begin(), pass.additions.end(),
                                        [](const TextureMapAddition& a) { return a.texture == nullptr; }),
                         pass.additions.end());
}

// Records the transitions into the decode layouts, one dispatch per decoded upload, and then the
// transitions to shader reading. With nothing to decode it still records the barriers.
void TextureCache::uploadRecordDirect(UploadPass& pass) {
    vondo::RenderCommandList* directList = directWorker->commandList.get();
    directList->begin();
    directList->barriers(vondo::RenderBarrierStage::GRAPHICS | vondo::RenderBarrierStage::COMPUTE, nullptr, 0,
                         pass.directStartBarriers.data(), uint32_t(pass.directStartBarriers.size()));
    for (size_t d = 0; d < pass.decodes.size(); d++) {
        const auto [k, texture] = pass.decodes[d];
        // All decodes share one pipeline, so it is bound once, and not at all when there are none.
        if (d == 0) {
            directList->setPipeline(shaderLibrary->textureDecode.pipeline.get());
            directList->setComputePipelineLayout(shaderLibrary->textureDecode.pipelineLayout.get());
        }
        const TextureUpload& upload = pass.batch[k];
        // The order is the layout the decode shader reads. The tile's address and line are
        // multiplied by 8 to become bytes, as in scanOpacity: a line of 8 is a stride of 64.
        const uint32_t pushConstants[8] = {uint32_t(upload.width),
                                           uint32_t(upload.height),
                                           upload.loadTile.fmt,
                                           upload.loadTile.siz,
                                           uint32_t(upload.loadTile.tmem) * 8u,
                                           uint32_t(upload.loadTile.line) * 8u,
                                           upload.tlut,
                                           upload.loadTile.palette};
        directList->setComputePushConstants(0, pushConstants, 0, sizeof(pushConstants));
        directList->setComputeDescriptorSet(decodeDescriptorSets[k]->get(), 0);
        // Rounded up to groups of 8 texels a side, so a width of 33 takes (33 + 7) / 8 = 5 groups
        // and the last column is not lost.
        directList->dispatch((uint32_t(upload.width) + 7) / 8, (uint32_t(upload.height) + 7) / 8, 1);
        pass.directEndBarriers.push_back({texture->texture.get(), vondo::RenderTextureLayout::SHADER_READ});
    }
    if (!pass.directEndBarriers.empty()) {
        directList->barriers(vondo::RenderBarrierStage::GRAPHICS | vondo::RenderBarrierStage::COMPUTE, nullptr, 0,
                             pass.directEndBarriers.data(), uint32_t(pass.directEndBarriers.size()));
    }
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.DirectRecord", pass.batchNumber, pass.uploadCount, 0);
}

// Submits the direct work and makes both consumer queues wait for it. Slots are used in a ring, so
// the wait below blocks only when the slot's earlier use has not finished.
void TextureCache::uploadSubmitDirect(UploadPass& pass) {
    // The dependency slot's previous use must be over before it is reused.
    const uint32_t slotIndex = dependencySlotCursor;
    WorkloadDependencySlot& slot = dependencySlots[slotIndex];
    if (slot.pending) {
        slot.workers[0]->wait();
        slot.workers[1]->wait();
        slot.pending = false;
    }
    PerformanceProfiler::recordInstant(Category::Wait, "Texture.DependencyReuseWait", pass.batchNumber,
                                       pass.uploadCount, slotIndex);
    pass.mark(5);

    directWorker->commandList->end();
    vondo::RenderCommandSemaphore* copySignal = copySemaphore.get();
    vondo::RenderCommandSemaphore* slotSignals[2] = {slot.semaphores[0].get(), slot.semaphores[1].get()};
    // Waits for the copy submission and signals one semaphore per consumer.
    directWorker->execute(&copySignal, 1, slotSignals, 2);
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.DirectSubmit", pass.batchNumber, pass.uploadCount, 0);
    pass.mark(6);

    // The consumer queues wait for the batch through the slot's workers.
    for (uint32_t i = 0; i < 2; i++) {
        RenderWorker* worker = slot.workers[i].get();
        // The command list is empty on purpose: the submission exists to carry the semaphore wait
        // into the consumer's queue, ahead of work submitted there later.
        worker->commandList->begin();
        worker->commandList->end();
        vondo::RenderCommandSemaphore* wait = slot.semaphores[i].get();
        worker->execute(&wait, 1, nullptr, 0);
    }
    // Marks both workers as having work in flight, so the next use of the slot and the destructor
    // wait for them.
    slot.pending = true;
    dependencySlotCursor = (dependencySlotCursor + 1) % DependencySlotCount;
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.DependencySubmit", pass.batchNumber, pass.uploadCount,
                                       0);
    pass.mark(7);
}

// Makes the batch visible before the GPU has finished it. That relies on uploadSubmitDirect having
// run first, since the consumer queues already wait for the batch by then.
void TextureCache::uploadPublish(UploadPass& pass, std::unique_lock<std::mutex>& replacementWork) {
    {
        std::lock_guard lock(textureMapMutex);
        for (const TextureMapAddition& a : pass.additions) {
            // From here the texture map owns the texture. New textures go in before replacements
            // are attached, so a replacement can find a texture of its own batch.
            textureMap.add(a.hash, a.texture->creationFrame, a.texture);
        }
        attachReplacements(pass.replacementAdditions);
    }
    // Released once the map is up to date, so other replacement work need not wait for the GPU in
    // uploadRetire.
    replacementWork.unlock();
    {
        std::lock_guard lock(uploadQueueMutex);
        // Only the uploads this batch took are removed. New ones may have been appended meanwhile;
        // they stay for the next pass.
        textureUploadQueue.erase(textureUploadQueue.begin(), textureUploadQueue.begin() + ptrdiff_t(pass.uploadCount));
    }
    pass.batch.clear();
    uploadQueueFinished.notify_all();
    PerformanceProfiler::recordInstant(Category::Upload, "Texture.Publish", pass.batchNumber, pass.additions.size(),
                                       pass.replacementAdditions.size());
}

// The CPU waits for both workers first, because the recorded commands still use the staging
// buffers and dropped textures freed below. Releasing the epoch last lets textures evicted during
// the batch be deleted.
void TextureCache::uploadRetire(UploadPass& pass, uint64_t epoch) {
    copyWorker->wait();
    directWorker->wait();
    replacementUploadBuffers.clear();
    pass.dropped.clear();
    releaseTextureRead(epoch);
    PerformanceProfiler::recordInstant(Category::Wait, "Texture.Retire", pass.batchNumber, pass.uploadCount, 0);
    PerformanceProfiler::recordDuration(Category::Upload, "Texture.Batch", pass.start,
                                        PerformanceProfiler::nowNanoseconds(), pass.batchNumber,
                                        pass.pendingResolutions.size(), pass.streamResultCount);
}

// Prints the stage times when the part up to publication or the retirement took at least one
// millisecond. Without instrumentation the marks were not taken, so it returns before reading
// them.
void TextureCache::uploadLogStages(const UploadPass& pass) {
    if (!pass.instrumented) {
        return;
    }
    const double prepublish = pass.stage(0, 8);
    const double retire = pass.stage(8, 9);
    if ((prepublish >= 1.0) || (retire >= 1.0)) {
        std::fprintf(stderr,
                     "XELU_PROFILE texture_batch_stage uploads=%zu prepublish_ms=%.3f copy_record_ms=%.3f "
                     "replacement_ms=%.3f copy_submit_ms=%.3f direct_record_ms=%.3f dependency_reuse_ms=%.3f "
                     "direct_submit_ms=%.3f dependency_submit_ms=%.3f publish_ms=%.3f retire_ms=%.3f\n",
                     pass.uploadCount, prepublish, pass.stage(0, 1), pass.stage(1, 2), pass.stage(2, 3),
                     pass.stage(3, 4), pass.stage(4, 5), pass.stage(5, 6), pass.stage(6, 7), pass.stage(7, 8), retire);
    }
}

} // namespace XELU
