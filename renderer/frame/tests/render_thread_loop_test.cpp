// The render loop on its own thread: workloads published by the test (the
// producer) are taken, drawn once or as a batch of interpolated frames, and
// released; the present thread's side of the presentation counters is played
// by the test. Frames are drawn by a recording stand-in and the budget runs on
// a fake clock that the stand-in moves.
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wait_until.hpp"
#include "xelu/frame/frame_pacing.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {
namespace {

using testing::waitUntil;
using Rate = UserConfiguration::RefreshRate;

struct DrawnFrame {
    uint64_t workloadId = 0;
    float weight = 0.0f;
    float previousWeight = 0.0f;
    float timeStep = 0.0f;
    bool toTarget = false;
    uint32_t number = 0;
    int32_t pairIndex = -1;
    // The ring slots of the current and the previous game frame (-1: none).
    int32_t slot = -1;
    int32_t previousSlot = -1;
};

class RenderLoopTest : public ::testing::Test {
protected:
    static constexpr uint32_t Address = 0x100000;

    RenderLoopTest() {
        queue.ext.sharedResources = &shared;
        setTargetRate(0);
        queue.loopClock = [this] { return now.load(); };
        queue.frameDrawer = [this](const WorkloadQueue::FrameRequest& request) {
            std::lock_guard<std::mutex> lock(drawnMutex);
            DrawnFrame frame;
            frame.workloadId = queue.workloads[request.current->workloadIndices.at(0)].submittedId;
            frame.weight = request.weight;
            frame.previousWeight = request.previousWeight;
            frame.timeStep = request.timeStep;
            frame.toTarget = request.interpolationTarget != nullptr;
            frame.number = request.interpolationNumber;
            frame.pairIndex = request.interpolationPairIndex;
            frame.slot = int32_t(request.current->workloadIndices.at(0));
            if (!request.previous->workloadIndices.empty()) {
                frame.previousSlot = int32_t(request.previous->workloadIndices.at(0));
            }
            drawn.push_back(frame);
            now += frameTime.load();
        };
    }

    ~RenderLoopTest() override {
        queue.stop();
        queue.join();
    }

    void start() {
        queue.threadsRunning = true;
        queue.renderThread = std::make_unique<std::thread>(&WorkloadQueue::renderThreadLoop, &queue);
    }

    void setTargetRate(uint32_t rate) {
        std::lock_guard<std::mutex> lock(shared.configurationMutex);
        shared.userConfig.refreshRate = (rate != 0) ? Rate::Manual : Rate::Original;
        shared.userConfig.refreshRateTarget = int32_t(rate);
        shared.swapChainRate = 0;
    }

    // Fills the slot at the write cursor and publishes it. With interpolable,
    // it draws one displayed pair, so that an interpolation target is found.
    void publish(uint64_t id, uint32_t gameRate, bool interpolable = false, bool paused = false,
                 float pausedWeight = 1.0f) {
        Workload& workload = queue.workloads[size_t(queue.ring.writeSlot())];
        workload.reset();
        workload.submittedId = id;
        workload.presentId = id;
        workload.gameRate = gameRate;
        workload.paused = paused;
        workload.debuggerRenderer.interpolationWeight = pausedWeight;
        workload.viSize = {320, 240};
        if (interpolable) {
            workload.addFramebufferPair(Address, 0, 2, 320, 0);
            FramebufferPair& pair = workload.fbPairs[workload.fbPairCount - 1];
            pair.fillRectsOnly = false;
            pair.drawColorArea = FixedRect(0, 0, 16, 16);
            pair.changeProjection(0, Projection::Type::Perspective);
            pair.addGameCall(GameCall{});
            std::lock_guard<std::mutex> lock(shared.framebufferMutex);
            shared.framebufferManager.get(Address, 2, 320, 240).viMatched = true;
        }
        queue.advanceToNextWorkload(id);
    }

    // The loop is between workloads with this many frames drawn.
    bool waitForFrames(size_t count) {
        return waitUntil([&] {
                   std::lock_guard<std::mutex> lock(drawnMutex);
                   return drawn.size() >= count;
               }) &&
               waitUntil([&] { return queue.renderMutex.try_lock() && (queue.renderMutex.unlock(), true); });
    }

    bool waitForBarrier(int32_t barrier) {
        return waitUntil([&] { return queue.ring.barrierSlot() == barrier; });
    }

    std::vector<DrawnFrame> frames() {
        std::lock_guard<std::mutex> lock(drawnMutex);
        return drawn;
    }

    SharedQueueResources::PresentationCounters counters(uint32_t set) {
        std::lock_guard<std::mutex> lock(shared.presentationMutex);
        return shared.presentationCounters[set];
    }

    uint32_t countersIndex() {
        std::lock_guard<std::mutex> lock(shared.presentationMutex);
        return shared.presentationCountersIndex;
    }

    // The present thread showed every frame of the current set.
    void presentAll() {
        {
            std::lock_guard<std::mutex> lock(shared.presentationMutex);
            SharedQueueResources::PresentationCounters& c =
                shared.presentationCounters[shared.presentationCountersIndex];
            c.presentedFrames = c.readyFrames;
        }
        shared.presentationChanged.notify_all();
    }

    SharedQueueResources shared;
    WorkloadQueue queue;
    std::atomic<int64_t> now{0};
    std::atomic<int64_t> frameTime{1000};
    std::mutex drawnMutex;
    std::vector<DrawnFrame> drawn;
};

TEST_F(RenderLoopTest, StartsAndStopsWithNothingPublished) {
    start();
    queue.stop();
    queue.join();
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
}

TEST_F(RenderLoopTest, StopsWhileWaitingForThePresentThread) {
    // The present thread never reaches the workload's present: stop ends the wait.
    struct NeverPresented : PresentQueueWaits {
        std::mutex mutex;
        std::condition_variable released;
        bool waiting = false;
        bool release = false;
        void waitForPresentId(uint64_t) override {
            std::unique_lock<std::mutex> lock(mutex);
            waiting = true;
            released.notify_all();
            released.wait(lock, [&] { return release; });
        }
        void waitForFirstImageReady(uint64_t) override {}
    } present;
    queue.ext.presentQueue = &present;
    start();
    publish(1, 30);
    {
        std::unique_lock<std::mutex> lock(present.mutex);
        ASSERT_TRUE(present.released.wait_for(lock, std::chrono::seconds(30), [&] { return present.waiting; }));
    }
    queue.stop();
    {
        std::lock_guard<std::mutex> lock(present.mutex);
        present.release = true;
    }
    present.released.notify_all();
    queue.join();
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
    queue.ext.presentQueue = nullptr;
}

TEST_F(RenderLoopTest, WithoutATargetRateEveryWorkloadIsDrawnOnce) {
    start();
    const struct {
        uint32_t gameRate;
        float timeStep;
    } cases[] = {{30, 1.0f / 30.0f}, {0, FramePacing::UnsteadyTimeStep}, {60, 1.0f / 60.0f}, {20, 1.0f / 20.0f}};
    uint64_t id = 0;
    for (const auto& c : cases) {
        publish(++id, c.gameRate, true);
        queue.waitForWorkloadId(id);
        ASSERT_TRUE(waitForFrames(size_t(id)));
        ASSERT_TRUE(waitForBarrier(int32_t((3 + id) & 3)));
    }

    const std::vector<DrawnFrame> got = frames();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].workloadId, i + 1);
        EXPECT_EQ(got[i].weight, 1.0f);
        EXPECT_EQ(got[i].previousWeight, 0.0f);
        EXPECT_EQ(got[i].timeStep, cases[i].timeStep);
        EXPECT_FALSE(got[i].toTarget);
        EXPECT_EQ(got[i].pairIndex, 0);
    }
    EXPECT_EQ(shared.currentGameRate.load(), 20u);
    EXPECT_TRUE(shared.interpolationTargets.empty());
}

TEST_F(RenderLoopTest, APausedWorkloadIsDrawnAtTheDebuggersWeightAndKeepsItsSlot) {
    start();
    publish(1, 30, false, true, 0.25f);
    ASSERT_TRUE(waitForFrames(1));
    queue.waitForWorkloadId(1);
    const std::vector<DrawnFrame> got = frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].weight, 0.25f);
    EXPECT_EQ(got[0].previousWeight, 0.75f);
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
}

TEST_F(RenderLoopTest, AHeldWorkloadIsDrawnAgainFromItsSlotWhichStaysTakenUntilTheHoldEnds) {
    start();
    publish(1, 30);
    publish(2, 30);
    ASSERT_TRUE(queue.waitForWorkloadId(2));
    ASSERT_TRUE(waitForFrames(2));
    ASSERT_TRUE(waitForBarrier(1));

    // The debugger holds the picture: at each screen update the producer
    // stamps the last published workload as a repetition and has it taken
    // again; nothing new is published.
    const int32_t heldSlot = queue.ring.previousWriteSlot();
    for (uint64_t id = 3; id <= 5; id++) {
        Workload& held = queue.workloads[size_t(heldSlot)];
        held.submittedId = id;
        held.paused = true;
        held.debuggerRenderer.interpolationWeight = 0.5f;
        queue.repeatLastWorkload();
        ASSERT_TRUE(queue.waitForWorkloadId(id));
        ASSERT_TRUE(waitForFrames(size_t(id)));
    }
    EXPECT_EQ(queue.ring.barrierSlot(), 1) << "the held workload's slot was released";

    // Resumed: the next workload goes to the next slot; once it is drawn the
    // held one is released.
    publish(6, 30);
    ASSERT_TRUE(queue.waitForWorkloadId(6));
    ASSERT_TRUE(waitForFrames(6));
    ASSERT_TRUE(waitForBarrier(2));

    const std::vector<DrawnFrame> got = frames();
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 2; i < 5; i++) {
        SCOPED_TRACE(i);
        // The same game frame, rebuilt in place: the frame before the hold
        // stays the previous one.
        EXPECT_EQ(got[i].workloadId, i + 1);
        EXPECT_EQ(got[i].slot, heldSlot);
        EXPECT_EQ(got[i].previousSlot, got[0].slot);
        EXPECT_EQ(got[i].weight, 0.5f);
    }
    EXPECT_EQ(got[5].slot, (heldSlot + 1) % WorkloadQueue::WorkloadCount);
    EXPECT_EQ(got[5].previousSlot, heldSlot);
    EXPECT_EQ(got[5].weight, 1.0f);
}

TEST_F(RenderLoopTest, ThirtyFramesAtSixtyGiveTwoFramesTheSecondIntoATarget) {
    setTargetRate(60);
    start();
    publish(1, 30, true);
    ASSERT_TRUE(waitForFrames(2));
    std::vector<DrawnFrame> got = frames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].weight, 0.5f);
    EXPECT_EQ(got[0].previousWeight, 0.0f);
    EXPECT_FALSE(got[0].toTarget);
    EXPECT_EQ(got[1].weight, 1.0f);
    EXPECT_EQ(got[1].previousWeight, 0.5f);
    EXPECT_TRUE(got[1].toTarget);
    EXPECT_EQ(got[1].number, 1u);
    EXPECT_EQ(got[1].timeStep, 1.0f / 60.0f);
    const SharedQueueResources::PresentationCounters set = counters(countersIndex());
    EXPECT_EQ(set.totalFrames, 2u);
    EXPECT_EQ(set.readyFrames, 1u);
    EXPECT_FALSE(set.skipAhead);
    {
        std::lock_guard<std::mutex> lock(shared.presentationMutex);
        ASSERT_EQ(shared.interpolationTargets.size(), 1u);
    }

    // The next present flips to the other set; its target is reused only after
    // the present thread showed the first batch's frame.
    const uint32_t firstSet = countersIndex();
    presentAll();
    publish(2, 30, true);
    ASSERT_TRUE(waitForFrames(4));
    got = frames();
    EXPECT_EQ(got[2].weight, 0.5f);
    EXPECT_EQ(got[3].weight, 1.0f);
    EXPECT_EQ(countersIndex(), firstSet ^ 1);
    EXPECT_EQ(counters(firstSet ^ 1).readyFrames, 1u);
}

TEST_F(RenderLoopTest, AFrameThatWouldMissTheBudgetIsDroppedAndThePresentThreadSkipsAhead) {
    // R = 30: a budget of 33,333 us over two frames, 16,666 each; the first
    // frame takes 20,000.
    setTargetRate(60);
    frameTime = 20000;
    start();
    publish(1, 30, true);
    ASSERT_TRUE(waitForFrames(1));
    queue.waitForWorkloadId(1);
    ASSERT_TRUE(waitForBarrier(0));
    EXPECT_EQ(frames().size(), 1u);
    const SharedQueueResources::PresentationCounters set = counters(countersIndex());
    EXPECT_EQ(set.totalFrames, 2u);
    EXPECT_EQ(set.readyFrames, 0u);
    EXPECT_TRUE(set.skipAhead);

    // The dropped frame counted as shown: the next workload again gets two.
    frameTime = 1000;
    presentAll();
    publish(2, 30, true);
    ASSERT_TRUE(waitForFrames(3));
    ASSERT_TRUE(waitForBarrier(1));
    const std::vector<DrawnFrame> got = frames();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].weight, 0.5f);
    EXPECT_EQ(got[2].weight, 1.0f);
}

} // namespace
} // namespace XELU
