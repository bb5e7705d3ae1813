// A present queue running its thread against recording fakes: the render
// side (workload progress, shared settings, framebuffers, interpolation
// slots), a device and a swap chain without a GPU.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fakes.hpp"
#include "xelu/app/application_window.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace xelu_app_test {

// The test thread steers the present thread through this object. The overrides run on the present
// thread, and the other methods and the fields are for the test. The workload gate is guarded by
// workloadMutex, the settings and counters by configurationMutex, and the interpolation slots by
// the mutex that interpolationMutex hands out, so a test that touches one of these while the
// thread runs takes its lock first.
class FakeFrameSource : public XELU::PresentFrameSource {
public:
    explicit FakeFrameSource(Journal* journal) : journal(journal) {}

    // Blocks until the test marks the workload rendered or releases every
    // wait; with a workload queue set, waits on that queue instead. Records
    // the present queue's reported id at the time of the call.
    bool waitForWorkloadId(uint64_t id) override {
        // Read before any blocking, so the journal line tells which id had been reported when the
        // thread reached this entry. The queue pointer must be set by then; SetUp does it.
        const uint64_t presented = queue->presentedId.value();
        journal->add("waitForWorkload " + std::to_string(id) + " presented=" + std::to_string(presented));
        // With a real queue set, the gate below plays no part: workloadWaits is not counted, so
        // waitForWorkloadWaits would not return.
        if (workloads != nullptr) {
            return workloads->waitForWorkloadId(id);
        }
        std::unique_lock<std::mutex> lock(workloadMutex);
        // Counted and announced before the thread itself blocks, so a test in waitForWorkloadWaits
        // knows the present thread has got this far. One condition variable serves both
        // directions, hence notify_all.
        workloadWaits++;
        workloadChanged.notify_all();
        workloadChanged.wait(lock, [&] { return renderedWorkloadId >= id || released; });
        // After release() the wait ends but still answers false for a workload that was not
        // rendered.
        return renderedWorkloadId >= id;
    }
    void markRendered(uint64_t id) {
        std::lock_guard<std::mutex> lock(workloadMutex);
        // Assigned, not raised: markRendered(0) closes the gate, which starts fully open, for
        // every workload from 1 on.
        renderedWorkloadId = id;
        workloadChanged.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> lock(workloadMutex);
        released = true;
        workloadChanged.notify_all();
    }
    // Blocks until the present thread made count workload waits.
    void waitForWorkloadWaits(uint32_t count) {
        std::unique_lock<std::mutex> lock(workloadMutex);
        // The count is cumulative since construction, so a wait that has already happened
        // satisfies it at once.
        workloadChanged.wait(lock, [&] { return workloadWaits >= count; });
    }

    XELU::RenderWorker* renderThreadWorker() override { return renderWorker; }

    Settings readSettings() override {
        std::lock_guard<std::mutex> lock(configurationMutex);
        return settings;
    }
    void storeSwapChainSize(uint32_t width, uint32_t height) override {
        journal->add("storeSwapChainSize " + std::to_string(width) + "x" + std::to_string(height));
    }
    void storeSwapChainRate(uint32_t rate) override {
        std::lock_guard<std::mutex> lock(configurationMutex);
        storedRates.push_back(rate);
    }
    void countPresentedFrame() override {
        std::lock_guard<std::mutex> lock(configurationMutex);
        presentedFrames++;
    }

    std::mutex& presentationMutex() override { return presentation; }
    std::mutex& framebufferSelectionMutex() override { return framebufferSelection; }
    const std::vector<uint32_t>& presentationCandidates() override { return candidates; }
    XELU::Framebuffer* findFramebuffer(uint32_t address) override {
        auto it = framebuffers.find(address);
        // The map keeps ownership; an address that was not tracked gives null.
        return it != framebuffers.end() ? it->second.get() : nullptr;
    }
    XELU::RenderTargetManager& renderTargetManager() override { return targets; }
    void performOperations(XELU::RenderWorker*, XELU::FramebufferChangePool&, const XELU::ShaderLibrary*,
                           const std::vector<XELU::FramebufferOperation>& operations, XELU::interop::float2) override {
        // Only the number of operations is recorded. Nothing is carried out on framebuffers or
        // changes.
        journal->add("performOperations " + std::to_string(operations.size()));
    }

    std::mutex& interpolationMutex() override { return interpolation; }
    std::condition_variable& interpolationCondition() override { return interpolationChanged; }
    uint32_t currentInterpolationSlot() override { return currentSlot; }
    // Only indices 0 and 1 exist; at() throws for others. The reference is to the live slot, so
    // its reader holds the interpolation mutex.
    InterpolationSlot& interpolationSlot(uint32_t index) override { return slots.at(index); }
    XELU::RenderTarget* interpolationTarget(uint32_t frameIndex) override {
        return frameIndex < interpolationTargets.size() ? interpolationTargets[frameIndex].get() : nullptr;
    }

    // A tracked framebuffer at the address, listed as a presentation candidate.
    XELU::Framebuffer& track(uint32_t address, uint32_t width, uint8_t siz) {
        auto framebuffer = std::make_unique<XELU::Framebuffer>();
        framebuffer->addressStart = address;
        framebuffer->width = width;
        framebuffer->siz = siz;
        framebuffer->height = 240;
        // Taken before the move and still valid after it, since moving the unique_ptr leaves the
        // framebuffer where it is. Tracking the same address again would destroy the earlier
        // framebuffer and list the address twice.
        XELU::Framebuffer& result = *framebuffer;
        framebuffers[address] = std::move(framebuffer);
        candidates.push_back(address);
        return result;
    }

    // Gives the render target of a tracked framebuffer a texture of that
    // name, so that frames show it.
    XELU::RenderTarget* giveTarget(const XELU::Framebuffer& framebuffer, const std::string& name) {
        // The key is built from the framebuffer's own address, width and size, so these must be
        // final before the call.
        XELU::RenderTarget* target = targets.get(XELU::RenderTargetKey(
            framebuffer.addressStart, framebuffer.width, framebuffer.siz, XELU::Framebuffer::Type::Color));
        target->texture = std::make_unique<FakeTexture>(name);
        target->width = framebuffer.width;
        target->height = framebuffer.height;
        return target;
    }

    void addInterpolationTargets(uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            auto target = std::make_unique<XELU::RenderTarget>(0, XELU::Framebuffer::Type::Color,
                                                               vondo::RenderMultisampling(), false);
            // The name carries the index, so framesShown can tell which target a frame used. A
            // second call would append targets named from interp0 again.
            target->texture = std::make_unique<FakeTexture>("interp" + std::to_string(i));
            target->width = 320;
            target->height = 240;
            interpolationTargets.push_back(std::move(target));
        }
    }

    Journal* journal;
    XELU::PresentQueue* queue = nullptr;
    XELU::RenderWorker* renderWorker = nullptr;
    // The render side's real ring, as the application links it; the test
    // moves its ids and stops it.
    XELU::WorkloadQueue* workloads = nullptr;

    std::mutex workloadMutex;
    std::condition_variable workloadChanged;
    // All ones, so no workload wait blocks unless the test lowers it first.
    uint64_t renderedWorkloadId = ~0ull;
    bool released = false;
    uint32_t workloadWaits = 0;

    std::mutex configurationMutex;
    Settings settings;
    std::vector<uint32_t> storedRates;
    uint64_t presentedFrames = 0;

    std::mutex presentation;
    std::mutex framebufferSelection;
    std::vector<uint32_t> candidates;
    std::map<uint32_t, std::unique_ptr<XELU::Framebuffer>> framebuffers;
    XELU::RenderTargetManager targets;

    std::mutex interpolation;
    std::condition_variable interpolationChanged;
    uint32_t currentSlot = 0;
    std::vector<InterpolationSlot> slots = std::vector<InterpolationSlot>(2);
    std::vector<std::unique_ptr<XELU::RenderTarget>> interpolationTargets;
};

// A 16-bit VI showing 320 x 240 from the framebuffer at address.
inline XELU::VI visibleVI(uint32_t address) {
    XELU::VI vi = {};
    vi.status = 0x3002;
    vi.width = 320;
    // The origin lies one line into the picture: 320 pixels of 2 bytes are 640 bytes, so address
    // 0x100000 gives origin 0x100280.
    vi.origin = address + 320 * 2;
    // 748 - 108 = 640 output pixels, which the horizontal scale of 0x200 (0.5 in 2.10 fixed point)
    // turns into 320 framebuffer pixels.
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// A test adjusts the source, the device or the swap chain, calls start, publishes entries, waits
// with reported or presented, and then compares the journal. The fixture owns all that the queue
// points to, so the thread must be joined before the members go.
class PresentQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.samplerLibrary.linear.borderBorder = std::make_unique<FakeSampler>();
        library.samplerLibrary.nearest.borderBorder = std::make_unique<FakeSampler>();
        worker =
            std::make_unique<XELU::RenderWorker>(&device, "Present Graphics", vondo::RenderCommandListType::DIRECT);
        window.refreshRate = 60;
        source.queue = &queue;
        source.settings.presentationMode = XELU::EnhancementConfiguration::Presentation::Mode::Console;
        // Without interpolation every batch is one frame.
        source.slots[0].totalFrames = 1;
        source.slots[1].totalFrames = 1;
    }

    void TearDown() override {
        // Stop comes first, so that a thread let out of the fake's wait finds the queue stopping.
        // The queue's stop does not reach that wait, so without release the join could hang. Tests
        // that stopped and joined themselves pass through here a second time.
        queue.stop();
        source.release();
        queue.join();
    }

    void start() {
        XELU::PresentQueue::External external;
        external.appWindow = &window;
        external.device = &device;
        external.swapChain = &swapChain;
        external.presentGraphicsWorker = worker.get();
        external.frameSource = &source;
        external.shaderLibrary = &library;
        queue.setup(external);
    }

    // Fills the entry at the write cursor as the producer does and publishes it.
    XELU::Present& fill(uint64_t presentId, uint64_t workloadId, const XELU::VI& vi = XELU::VI{}) {
        // The entry belongs to the producer until advanceToNextPresent, so a test may go on
        // editing the returned reference up to that call.
        XELU::Present& present = queue.presents[queue.ring.writeSlot()];
        // Slots are reused once the ring comes round, so what an earlier entry left is cleared.
        present.fbStorage.clear();
        present.fbOperations.clear();
        present.screenVI = vi;
        present.presentId = presentId;
        present.workloadId = workloadId;
        present.paused = false;
        present.debuggerFbActive = false;
        return present;
    }
    void publish(uint64_t presentId, uint64_t workloadId, const XELU::VI& vi = XELU::VI{}) {
        fill(presentId, workloadId, vi);
        // Blocks while the ring is full, that is with three entries not yet released.
        queue.advanceToNextPresent(presentId);
    }

    // Waits until the id was reported (bounded, so that a fault fails the
    // test instead of hanging it).
    ::testing::AssertionResult reported(uint64_t id) {
        if (!queue.presentedId.waitFor(id, std::chrono::seconds(20))) {
            return ::testing::AssertionFailure()
                   << "present id " << id << " never reported; last " << queue.presentedId.value();
        }
        return ::testing::AssertionSuccess();
    }

    // Then also until the present thread is done with the entry.
    ::testing::AssertionResult presented(uint64_t id) {
        ::testing::AssertionResult result = reported(id);
        if (result) {
            // An id is reported at the first frame of a batch, so the journal and the slot counts
            // are complete only once the thread is idle. After a failed report this wait is left
            // out, as it has no time limit.
            queue.waitForIdle();
        }
        return result;
    }

    Journal journal;
    FakeDevice device{&journal};
    FakeSwapChain swapChain{&journal, 1280, 720, 3};
    XELU::ShaderLibrary library{false, false};
    std::unique_ptr<XELU::RenderWorker> worker;
    XELU::ApplicationWindow window;
    FakeFrameSource source{&journal};
    // Declared last and so destroyed first, while the objects it was given pointers to still
    // exist.
    XELU::PresentQueue queue;
};

} // namespace xelu_app_test
