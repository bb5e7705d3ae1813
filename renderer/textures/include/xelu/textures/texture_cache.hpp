#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vondo/render_descriptor_set.hpp"
#include "vondo/render_interface.hpp"
#include "xelu/common/console.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/textures/load_tile.hpp"
#include "xelu/textures/replacement_map.hpp"
#include "xelu/textures/low_mip_cache.hpp"
#include "xelu/textures/replacement_resolved_path.hpp"
#include "xelu/textures/texture.hpp"
#include "xelu/textures/texture_map.hpp"
#include "xelu/textures/texture_slots.hpp"

namespace XELU {

class RenderWorker;
class ShaderLibrary;

// One queued TMEM image.
struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationFrame = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t tlut = 0;
    // All fields zero for a raw TMEM upload.
    LoadTile loadTile;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

// One texture to publish.
struct TextureMapAddition {
    uint64_t hash = 0;
    Texture* texture = nullptr;
};

// One replacement to attach at publication.
struct ReplacementMapAddition {
    // The slot's key in the texture map.
    uint64_t hash = 0;
    // Owned by the replacement map.
    Texture* texture = nullptr;
    ReplacementShift shift = ReplacementShift::None;
    // The slot takes a reference on the texture.
    bool pooled = false;
    bool preserveOriginalAlpha = false;
};

// The descriptor set of a TMEM decode dispatch: the TMEM bytes at binding 1
// (entry 0), the decoded RGBA8 image at binding 2 (entry 1).
class TextureDecodeDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    // Without a device the set only describes its layout.
    explicit TextureDecodeDescriptorSet(vondo::RenderDevice* device = nullptr);

    uint32_t TMEM = 0;
    uint32_t RGBA32 = 0;
};

// The renderer's store of GPU textures, keyed by TMEM texture key, with the
// thread that uploads and decodes TMEM images.
//
// Locks: `textureMapMutex` (slot map, replacement map, snapshot state) comes
// before `uploadQueueMutex` and `streamDescQueueMutex`; the upload thread
// never holds `uploadQueueMutex` while it takes another lock.
class TextureCache final : public TextureSlots {
public:
    // Size of one TMEM staging buffer, the largest TMEM upload.
    static constexpr uint32_t DependencySlotCount = 8;

    struct WorkloadDependencySlot {
        std::unique_ptr<RenderWorker> workers[2];
        std::unique_ptr<vondo::RenderCommandSemaphore> semaphores[2];
        // A submission that uses this slot may still run on the GPU.
        bool pending = false;
    };

    // One image load request. `mountGeneration` names the mount the source
    // index belongs to; a request of an earlier mount is never served.
    struct StreamDescription {
        uint32_t directoryIndex = 0;
        std::string relativePath;
        bool preload = false;
        uint64_t mountGeneration = 0;
    };

    // One finished image; one of an earlier mount is dropped on arrival.
    struct StreamResult {
        Texture* texture = nullptr;
        uint32_t directoryIndex = 0;
        std::string relativePath;
        bool preload = false;
        uint64_t mountGeneration = 0;
    };

    // A background thread that reads pack images, decodes them and uploads
    // them on its own copy command list, up to 8 a batch, newest first.
    class StreamThread {
    public:
        StreamThread(TextureCache* textureCache, uint32_t threadIndex);
        ~StreamThread();
        StreamThread(const StreamThread&) = delete;
        StreamThread& operator=(const StreamThread&) = delete;

        void loop();

        std::unique_ptr<RenderWorker> worker;
        TextureCache* textureCache = nullptr;
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> running{false};
        std::vector<std::unique_ptr<vondo::RenderBuffer>> uploadBuffers;
    };

    // directWorker: direct command list for the decode dispatches; copyWorker:
    // copy command list for the staging copies; the two consumer workers give
    // the queues that wait for each batch.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, RenderWorker* consumerWorker0,
                 RenderWorker* consumerWorker1, uint32_t streamThreadCount, const ShaderLibrary* shaderLibrary);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Queues a TMEM image for upload (and decoding); at most TMEMBytes.
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            int32_t width, int32_t height, uint32_t tlut, const LoadTile& loadTile, bool decodeTMEM);
    // Until every upload queued so far is in the slot map.
    void waitForGPUUploads();
    // Until the thread's queues are empty and it is between passes.
    void waitForUploadThreadIdle();

    bool useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
                    interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf);
    bool useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex) override;
    // The slot must be below the slot count.
    Texture* getTexture(uint32_t slot) override;
    // Empty when the hash is not in the map.
    std::vector<uint8_t> copyTextureTMEM(uint64_t hash);
    bool hasReplacement(uint64_t hash);
    // The key under which the texture is looked up in packs.
    uint64_t replacementTextureHash(uint64_t hash, const LoadTile& loadTile);

    // Reader snapshots: a texture looked up in between stays valid until the
    // snapshot is released, even when its slot is evicted.
    uint64_t acquireTextureRead();
    void releaseTextureRead(uint64_t epoch);
    bool evict(uint64_t frame, std::vector<uint64_t>& evicted);
    // Stamps and destroys retired textures; the caller holds textureMapMutex.
    void collectEvictedTextures();

    // Stream threads. Blocks until the request queue is empty and every
    // stream thread is idle; `discardQueued` first drops the queued requests.
    void waitForAllStreamThreads(bool discardQueued);
    // Lets all queued replacement work finish and resets the load times.
    void drainReplacementStreams();

    // Mounting: exactly these packs, later entries winning; false (with one
    // line on standard error) leaves the previous packs mounted.
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    void clearReplacementDirectories();

    // Activation: queues the change of the mounted source with that path for
    // the upload thread; false when no mounted source has the path.
    bool queueReplacementDirectoryEnabled(const std::filesystem::path& path, bool enabled);
    // Queues a fresh resolution of every cache texture (0: no key filter).
    // The caller holds textureMapMutex.
    void reloadReplacements(bool clearQueued, uint64_t replacementHash = 0);
    // Resolves one texture and appends the winner, keyed by `textureHash`.
    void addResolvedPaths(uint64_t textureHash, uint32_t width, uint32_t height, uint32_t tlut,
                          const LoadTile& loadTile, const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                          std::vector<ReplacementResolvedPath>& resolvedPaths, uint64_t replacementHash);

    // Editing the database of a single mounted pack folder; nothing happens
    // while no editable database is mounted.
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    // Adds the pack image at `relativePath` as the replacement of a texture
    // key; false when it cannot be read or decoded or nothing is editable.
    bool addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift);

    // The editable database of a single mounted pack folder: written back
    // (true when the new text is in place), or pruned of auto-path records
    // without an image. Both do nothing without an editable database.
    bool saveReplacementDatabase();
    void removeUnusedEntriesFromDatabase();

    void setReplacementPoolMaxSize(uint64_t bytes);
    void getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max);
    void resetStreamPerformanceCounters();
    void addStreamLoadTime(uint64_t microseconds);
    uint64_t getAverageStreamLoadTime();

    // Image uploads. Each creates the texture, fills a staging buffer that it
    // hands to `uploadBuffer` and records the barrier and copies into
    // `commandList`; the caller executes it and keeps the buffer until the GPU
    // has finished. A pool comes with the mutex that guards it.
    //
    // Raw RGBA8 rows; failures raise std::invalid_argument or std::runtime_error.
    static void setRGBA32(Texture* texture, vondo::RenderDevice* device, vondo::RenderCommandList* commandList,
                          const uint8_t* bytes, uint64_t byteCount, uint32_t width, uint32_t height, uint32_t rowPitch,
                          std::unique_ptr<vondo::RenderBuffer>& uploadBuffer, vondo::RenderPool* pool = nullptr,
                          std::mutex* poolMutex = nullptr);
    // A whole DDS file; false with nothing changed for any bad or unsupported file.
    static bool setDDS(Texture* texture, vondo::RenderDevice* device, vondo::RenderCommandList* commandList,
                       const uint8_t* bytes, uint64_t byteCount, std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                       vondo::RenderPool* pool = nullptr, std::mutex* poolMutex = nullptr);
    // DDS or PNG by the first four bytes; none for anything else.
    static std::unique_ptr<Texture>
    loadTextureFromBytes(vondo::RenderDevice* device, vondo::RenderCommandList* commandList,
                         const std::vector<uint8_t>& bytes, std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                         vondo::RenderPool* pool = nullptr, std::mutex* poolMutex = nullptr);
    // Every record of a low-mip cache file, whole or not at all. The staging
    // buffer is a copy of the file; `memory` is the caller's running total.
    static bool setLowMipCache(vondo::RenderDevice* device, vondo::RenderCommandList* commandList, const uint8_t* bytes,
                               uint64_t size, std::unique_ptr<vondo::RenderBuffer>& uploadBuffer,
                               std::unordered_map<std::string, LowMipCacheTexture>& textures, uint64_t& memory);

    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<TextureUpload> textureUploadQueue;
    std::vector<ReplacementResolvedPath> resolvedPathQueue;
    std::vector<StreamResult> streamResultQueue;
    std::vector<std::pair<uint64_t, bool>> directoryActivationQueue;
    std::vector<std::unique_ptr<vondo::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<vondo::RenderBuffer>> replacementUploadBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::unique_ptr<std::thread> uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    bool uploadThreadActive = false;
    std::deque<StreamDescription> streamDescQueue;
    std::mutex streamDescQueueMutex;
    std::condition_variable streamDescQueueChanged;
    int32_t activeStreamThreads = 0;
    std::list<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex streamPerformanceMutex;
    uint64_t streamLoadTimeTotal = 0;
    uint64_t streamLoadCount = 0;
    TextureMap textureMap;
    std::mutex textureMapMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    std::vector<WorkloadDependencySlot> dependencySlots;
    uint32_t dependencySlotCursor = 0;
    std::unique_ptr<RenderWorker> loaderWorker;
    std::unique_ptr<vondo::RenderCommandSemaphore> copySemaphore;
    std::unique_ptr<vondo::RenderPool> uploadBufferPool;
    std::mutex uploadBufferPoolMutex;
    uint64_t snapshotEpoch = 0;
    // Ascending.
    std::vector<uint64_t> activeSnapshotEpochs;
    uint64_t reclaimedTextureCount = 0;
    // Raised whenever the mounted sources are exchanged or cleared; stream
    // requests and results carry the value of their mount.
    std::atomic<uint64_t> mountGeneration{1};
    // Held by the upload thread for the replacement work of a pass, and by
    // every operation that changes the replacement map's sources, resolved
    // paths or stream bookkeeping; taken before textureMapMutex.
    std::mutex replacementWorkMutex;

private:
    struct UploadPass;
    void uploadThreadLoop();
    // The steps of one pass of the upload thread: take the queued work; run
    // a batch: grow the staging buffers and descriptor sets, prepare each
    // upload's textures and staging bytes, record its copy and decode
    // targets, record the decode dispatches, submit with the dependency
    // slot, publish, retire; then log the stage times.
    void uploadTakeWork(UploadPass& pass);
    void uploadBatch(UploadPass& pass, std::unique_lock<std::mutex>& replacementWork);
    void uploadGrowStaging(size_t uploadCount);
    void uploadPrepare(UploadPass& pass);
    void uploadCopyAndDecode(UploadPass& pass);
    void uploadRecordDirect(UploadPass& pass);
    void uploadSubmitDirect(UploadPass& pass);
    void uploadPublish(UploadPass& pass, std::unique_lock<std::mutex>& replacementWork);
    void uploadRetire(UploadPass& pass, uint64_t epoch);
    static void uploadLogStages(const UploadPass& pass);
    // The upload thread's replacement stages (it holds replacementWorkMutex).
    void applyActivationChanges(const std::vector<std::pair<uint64_t, bool>>& changes,
                                std::vector<ReplacementResolvedPath>& pending);
    void enterStreamResults(std::vector<StreamResult>& results, std::vector<ReplacementResolvedPath>& pending,
                            std::vector<vondo::RenderTextureBarrier>& directEndBarriers);
    void resolveNewUpload(const TextureUpload& upload, std::vector<ReplacementResolvedPath>& pending);
    void resolvePendingResolutions(const std::vector<ReplacementResolvedPath>& pending,
                                   std::vector<ReplacementMapAddition>& additions,
                                   std::vector<vondo::RenderTextureBarrier>& directEndBarriers);
    // At publication, under textureMapMutex.
    void attachReplacements(const std::vector<ReplacementMapAddition>& additions);
    // Under replacementWorkMutex and textureMapMutex: drops the queued work
    // that names sources of the mount being replaced.
    void dropStaleReplacementWork();
};

// Stores a record of the editable database and refreshes its resolved entry.
void setReplacementTextureOperationOrShift(TextureCache& textureCache, uint64_t hash, ReplacementTexture texture);

} // namespace XELU
