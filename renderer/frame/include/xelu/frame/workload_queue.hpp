#pragma once

// The hand-over point between the display-list side (the Gfx thread, which
// records one workload per interpreted frame) and the render side (the
// "XELU Workload" thread, which turns each workload into GPU work).
//
// The ring holds four workloads. The producer fills the workload in the
// ring's write slot; the slot does not move while a display list is
// interpreted, so the display-list side reaches the workload being recorded
// as workloads[ring.writeSlot()]. The barrier slot is the newest workload the
// render thread has finished, which the producer must not enter, so that it
// stays intact to be repeated and matched against. At most two published
// workloads wait while the producer fills a third slot.
//
// Every blocking operation returns once stop() has been called. Lock order:
// renderMutex, then idleWorkMutex, then the ring's lock.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vondo/render_interface.hpp"
#include "xelu/common/handoff_ring.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/frame/geometry_readback.hpp"
#include "xelu/frame/look_at_processor.hpp"
#include "xelu/frame/pair_targets.hpp"
#include "xelu/frame/projection_processor.hpp"
#include "xelu/frame/tile_processor.hpp"
#include "xelu/frame/transform_processor.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

class BufferUploader;
class FramebufferRenderer;
struct GameFrame;
class RasterShaderCache;
class RenderFramebufferManager;
class RenderTarget;
class RenderWorker;
class RSPProcessor;
class ShaderLibrary;
class TextureCache;
class VertexProcessor;
struct SharedQueueResources;

// What the render side waits for on the present queue. The present queue
// lives above this layer; the application hands it in through this face.
class PresentQueueWaits {
public:
    virtual ~PresentQueueWaits() = default;
    // Each returns once the present thread reached that present id or stopped.
    virtual void waitForPresentId(uint64_t presentId) = 0;
    virtual void waitForFirstImageReady(uint64_t presentId) = 0;
};

class WorkloadQueue {
public:
    static constexpr int32_t WorkloadCount = SlotRing::SlotCount;

    // Every pointer is borrowed; the queue frees none of them.
    struct External {
        vondo::RenderDevice* device = nullptr;
        // "Workload Graphics": every submission of the render and idle threads.
        RenderWorker* workloadGraphicsWorker = nullptr;
        BufferUploader* workloadUploader = nullptr;
        BufferUploader* matchUploader = nullptr;
        BufferUploader* tileUploader = nullptr;
        PresentQueueWaits* presentQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        RasterShaderCache* shaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI(4);
    };

    // What the render thread derives from the shared configuration once per
    // workload.
    struct WorkloadConfiguration {
        interop::float2 resolutionScale = {1.0f, 1.0f};
        uint32_t downsampleMultiplier = 1;
        // Requests for matching every workload and for world-space data;
        // nothing sets them in this renderer.
        bool matchRequested = false;
        bool worldDataRequested = false;
        bool modernTextures = false;
        float gameAspect = 1.0f;
        float targetAspect = 1.0f;
        float aspectScale = 1.0f;
        float extAspectPercentage = 1.0f;
        uint32_t targetRate = 0;
        bool postBlendNoise = false;
        bool postBlendNoiseNegative = false;
    };

    // One frame the render loop asks for: where it lies between the previous
    // and the current game frame, and where it goes (the interpolation
    // target, or none for the game's own framebuffers).
    struct FrameRequest {
        GameFrame* current = nullptr;
        const GameFrame* previous = nullptr;
        const WorkloadConfiguration* configuration = nullptr;
        const DebuggerRenderer* debuggerRenderer = nullptr;
        const DebuggerCamera* debuggerCamera = nullptr;
        float weight = 1.0f;
        float previousWeight = 0.0f;
        float timeStep = 0.0f;
        RenderTargetKey interpolationKey;
        int32_t interpolationPairIndex = -1;
        RenderTarget* interpolationTarget = nullptr;
        uint32_t interpolationNumber = 0;
        bool matchUploaded = false;
        bool workloadUploaded = false;
        bool tilesUploaded = false;
        bool lookAtUploaded = false;
    };

    External ext;
    std::atomic<bool> threadsRunning{false};
    std::array<Workload, WorkloadCount> workloads;
    // The barrier starts on the last slot, behind the first workload.
    SlotRing ring{3, threadsRunning};
    // Id of the newest workload whose first frame the render thread finished.
    ProgressId lastWorkloadId{threadsRunning};
    // Touched by the render thread only.
    uint64_t lastPresentId = 0;
    uint64_t configurationId = 0;
    std::unique_ptr<std::thread> renderThread;
    std::unique_ptr<std::thread> idleThread;
    // The user's idleWorkActive as the render thread last applied it.
    bool idleActive = false;
    std::mutex idleMutex;
    std::condition_variable idleChanged;
    // Held by the render thread while it records and submits on the graphics
    // worker; the idle thread only tries it.
    std::mutex idleWorkMutex;
    // Held by the render thread for the whole processing of one workload.
    std::mutex renderMutex;
    // The developer's switch of the render side; toggled by a shortcut.
    std::atomic<bool> developerMode{false};
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferManager> renderFramebufferManager;
    TileProcessor tileProcessor;
    LookAtProcessor lookAtProcessor;
    TransformProcessor transformProcessor;
    ProjectionProcessor projectionProcessor;
    std::unique_ptr<RSPProcessor> rspProcessor;
    std::unique_ptr<VertexProcessor> vertexProcessor;
    // Depth target lent to pairs without one; made on first use.
    std::unique_ptr<RenderTarget> spareDepthTarget;
    FramebufferChangePool changePool;
    ProfilingTimer renderFrameTimer{120};
    ProfilingTimer gpuFrameTimer{120};
    ProfilingTimer matchTimer{120};
    ProfilingTimer workloadTimer{120};
    // Set by a restored save state: the render thread empties both game
    // frames before the next workload, so that matching starts afresh.
    std::atomic<bool> forgetGameFrames{false};
    int32_t previousFrameIndex = 1;
    int32_t currentFrameIndex = 0;
    // Identifies the rendered frame in profiler events.
    uint64_t frameCounter = 0;
    // The developer's shader switches, read by the render thread: draw with
    // the generic pipelines only, and show which calls draw with them.
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    // Two timestamps around each sampled part; made on the first sampled frame.
    std::unique_ptr<vondo::RenderQueryPool> gpuTimestampPool;
    // The geometry profiler's GPU read-back of its latest capture.
    GeometryReadback geometryReadback;
    // The render loop's steady clock in microseconds, and what draws each of
    // its frames (threadRenderFrame when empty). Set before the render thread
    // starts, if at all.
    std::function<int64_t()> loopClock;
    std::function<void(const FrameRequest&)> frameDrawer;

    WorkloadQueue();
    // stop, join, then the members in reverse order.
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Once, on the Gfx thread: takes the links, creates the render-side
    // objects and starts the render and idle threads.
    void setup(const External& external);
    void reset();
    void stop();
    void join();

    // Producer side.
    // Publishes the workload in the ring's write slot. Blocks while the next
    // slot is the barrier; returns without moving the slot once stopped. The
    // id only labels the profiler's record.
    void advanceToNextWorkload(uint64_t workloadId);
    // Returns once lastWorkloadId >= workloadId (true) or the queue stopped
    // first (false: the workload was not drawn and will not be).
    bool waitForWorkloadId(uint64_t workloadId);
    // Returns once the render thread is between workloads.
    void waitForIdle();
    // Makes the render thread process the last published workload again.
    void repeatLastWorkload();

    // Render side.
    // Waits for a published workload and takes it: its slot, or false once
    // stopped.
    bool threadTakeWorkload(int32_t& slot);
    void threadAdvanceBarrier();
    void threadAdvanceWorkloadId(uint64_t workloadId);
    void threadPublishFirstFrame(const Workload& workload);
    void renderThreadLoop();
    // Begins the presentation counters of a batch of frameCount frames: true
    // when the workload belongs to a new present (the counter sets flipped).
    bool threadBeginPresentationCounters(const Workload& workload, uint32_t frameCount, bool waitForPresent);
    // Draws one frame of the current game frame and waits for the GPU.
    void threadRenderFrame(const FrameRequest& request);
    // The pass of one accepted pair, recorded into the open command list.
    void threadRecordPairPass(RenderWorker* worker, Workload& workload, uint32_t pairIndex, uint32_t acceptedIndex,
                              const PairTargets& targets, const FrameRequest& request, bool geometryDepth);
    void idleThreadLoop();

    // Configuration taken by the render thread.
    void threadConfigurationUpdate(interop::uint2 gameSize, WorkloadConfiguration& configuration);
    void threadConfigurationValidate();
    void updateMultisampling();
    static float windowResolutionScale(uint32_t windowHeight, uint32_t gameHeight);

    // The framebuffer pair whose colour image is interpolated: its index and
    // render-target key, or -1 and an empty key. Rebuilds the shared list of
    // presentation candidates.
    int32_t threadSelectInterpolationTarget(const Workload& workload, RenderTargetKey& key);
};

} // namespace XELU
