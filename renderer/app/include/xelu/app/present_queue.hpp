#pragma once

// Moves finished screens from the display-list side to the window. The
// producer (the Gfx thread) fills one Present per VI update into a ring of
// four and publishes it; the "XELU Present" thread takes the entries in
// order, chooses the framebuffer the VI shows, draws it into a swap-chain
// image with the VI pass, lets the UI and the inspector draw over it,
// presents, and reports progress through two growing ids that other threads
// wait on. An entry with a newer one queued behind it is skipped. With frame
// interpolation one entry is shown as a batch of output frames paced to the
// target rate.
//
// Lock order on the present thread: presentMutex -> the shared configuration
// mutex (briefly) -> the presentation lock -> the framebuffer-selection lock
// -> changePoolMutex. The interpolation mutex, the ring's and the ids' locks
// and inspectorMutex are each taken inside presentMutex without another of
// them, except that inspectorMutex is held across an output submission and
// its GPU wait.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/app/frame_time_window.hpp"
#include "xelu/app/present_capture.hpp"
#include "xelu/app/present_frame_source.hpp"
#include "xelu/app/vi_renderer.hpp"
#include "xelu/common/handoff_ring.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/debugger/inspector.hpp"
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_operation.hpp"
#include "xelu/framebuffer/present.hpp"

namespace XELU {

class ApplicationWindow;
class RenderWorker;
class ShaderLibrary;

class PresentQueue {
public:
    static constexpr int32_t PresentCount = SlotRing::SlotCount;

    // The links given at setup; the queue owns none of them.
    struct External {
        ApplicationWindow* appWindow = nullptr;
        vondo::RenderDevice* device = nullptr;
        vondo::RenderSwapChain* swapChain = nullptr;
        RenderWorker* presentGraphicsWorker = nullptr;
        PresentFrameSource* frameSource = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        // Not read by the queue.
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI(4);
    };

    External ext;
    std::atomic<bool> running{false};
    std::array<Present, PresentCount> presents;
    // The entries' hand-over: the producer fills the write slot; the barrier
    // starts on the first entry not yet released, so that three published
    // entries may wait.
    SlotRing ring{0, running};
    // presentId of the last entry finished with (presented or skipped).
    ProgressId presentedId{running};
    // presentId of the last entry whose first output image went to the GPU.
    ProgressId firstImageReadyId{running};
    // Counts recorded output frames.
    uint64_t outputCounter = 0;
    std::unique_ptr<std::thread> presentThread;
    // Held by the present thread while it handles one entry.
    std::mutex presentMutex;
    std::mutex inspectorMutex;
    std::mutex changePoolMutex;
    // Draws a VI image straight from an entry's fbStorage.
    Framebuffer ramFramebuffer;
    FramebufferChangePool ramChangePool;
    FramebufferChangePool operationsChangePool;
    // Always draw the VI image from fbStorage.
    std::atomic<bool> forceRAMImage{false};
    std::vector<std::unique_ptr<vondo::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<vondo::RenderCommandSemaphore> acquireSemaphore;
    // One per swap-chain image; only ever added to.
    std::vector<std::unique_ptr<vondo::RenderCommandSemaphore>> releaseSemaphores;
    std::unique_ptr<VIRenderer> viRenderer;
    std::unique_ptr<Inspector> inspector;
    ProfilingTimer presentTimer{120};
    // Steady-clock ns of the last present call; 0 before the first.
    uint64_t lastPresentTime = 0;
    VIHistory viHistory;
    bool presentWaitSupported = false;
    // The present thread's own.
    FrameTimeWindow frameTimes;

    PresentQueue();
    // stop, then join.
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    void setup(const External& external);

    // Producer side.
    // Publishes the entry in the ring's write slot; blocks while three
    // published entries wait for release. Returns without publishing once
    // stopped.
    void advanceToNextPresent(uint64_t id);
    // Shows the last published entry again (the producer marked it paused).
    void repeatLastPresent();
    // These waits end when the id is reached or the queue stops.
    void waitForPresentId(uint64_t id);
    void waitForFirstImageReady(uint64_t id);
    // Returns once no entry is being handled.
    void waitForIdle();
    void stop();
    void join();
    void reset();

    // Done by the present thread.
    void notifyPresentId(const Present& present);
    void notifyFirstImageReady(const Present& present);
    void threadAdvanceBarrier();
    // Marks the current interpolation batch fully consumed.
    void skipInterpolation();
    void threadLoop();
    void threadPresent(const Present& present, bool& swapChainValid);
    vondo::RenderSwapChainStatus threadAcquireImage(const Present& present, bool notifyFirstImage,
                                                    uint32_t& imageIndex);

private:
    struct OutputFrame;
    // The present capture's read-back: the game's picture, then the shown
    // one, each width x height x 4 bytes; grown on demand.
    std::unique_ptr<vondo::RenderBuffer> captureBuffer;
    uint64_t captureBufferSize = 0;
    void threadRecordCapture(vondo::RenderCommandList* list, vondo::RenderTexture* image, uint32_t which);
    void threadDeliverCapture(const Present& present, PresentCaptureCallback callback);
    void threadRecordOutputFrame(const Present& present, OutputFrame& frame);
    void threadPresentOutputFrame(const Present& present, OutputFrame& frame, bool& swapChainValid);
    RenderTarget* threadChooseTarget(const Present& present, const PresentFrameSource::Settings& settings,
                                     uint32_t slotIndex, uint32_t& frames);
};

} // namespace XELU
