// The present queue and its thread against recording fakes: the ring's
// back-pressure, skipped, paused and empty entries, stopping while waiting,
// present ids reported on every path, swap-chain upkeep and refresh rates,
// interpolated batches, and the frame-time lines.
#include <algorithm>
#include <atomic>
#include <thread>

#include "present_fixture.hpp"
#include "xelu/common/timer.hpp"

namespace {

using namespace xelu_app_test;
using Status = vondo::RenderSwapChainStatus;

// Where the tests' visible VIs point. Frames show a texture only if the test also tracks a
// framebuffer here and gives it a target; otherwise they are black.
constexpr uint32_t QueuedFbAddress = 0x100000;

// The journal lines of the output frames, one "frame <texture or black>" per
// recorded frame, in order.
std::vector<std::string> framesShown(const std::vector<std::string>& lines) {
    std::vector<std::string> frames;
    std::string pending;
    for (const std::string& line : lines) {
        // Each frame starts out as black and is renamed if a texture is bound before its closing
        // barrier. So "setFramebuffer image0", "setTexture 0 game ...", "barriers stages=0
        // image0->..." yields "game".
        if (line.rfind("setFramebuffer image", 0) == 0) {
            pending = "black";
        } else if (line.rfind("setTexture 0 ", 0) == 0) {
            // 13 is the length of "setTexture 0 ", so the name runs from there to the next space,
            // or to the end of the line if there is none.
            pending = line.substr(13, line.find(' ', 13) - 13);
        } else if (line.rfind("barriers stages=0 image", 0) == 0 && line.find("->") != std::string::npos &&
                   !pending.empty()) {
            // Reached only with a frame pending. The image that the thread consumes when it stops
            // has the same kind of barrier but no setFramebuffer, and so is not counted as a
            // frame.
            frames.push_back(pending);
            pending.clear();
        }
    }
    return frames;
}

TEST_F(PresentQueueTest, TheProducerBlocksOnAFourthEntryUntilTheFirstIsReleased) {
    // Closes the gate before the thread starts, so the first entry, which needs workload 1, is
    // held in the ring.
    source.markRendered(0);
    start();
    publish(1, 1);
    publish(2, 1);
    publish(3, 1);
    // From here the thread is known to sit in the first entry's wait, with all three entries
    // unreleased.
    source.waitForWorkloadWaits(1);

    uint64_t reportedWhenPublished = 0;
    std::thread producer([&] {
        fill(4, 1);
        // Write slot 3 would advance to slot 0, which the first entry still occupies, so this call
        // cannot return before that entry is released.
        queue.advanceToNextPresent(4);
        reportedWhenPublished = queue.presentedId.value();
    });
    source.markRendered(1);
    producer.join();
    // At least 1, not exactly 1: the present thread may have handled more entries before the
    // producer reads the id.
    EXPECT_GE(reportedWhenPublished, 1u) << "the fourth entry waited for the first to be handled";
    EXPECT_TRUE(presented(4));
    // Four releases in a ring of four slots bring the barrier back to 0.
    EXPECT_EQ(queue.ring.barrierSlot(), 0);
}

TEST_F(PresentQueueTest, StopWakesABlockedProducerWithoutPublishing) {
    source.markRendered(0);
    start();
    publish(1, 1);
    publish(2, 1);
    publish(3, 1);
    source.waitForWorkloadWaits(1);
    std::thread producer([&] {
        fill(4, 1);
        queue.advanceToNextPresent(4);
    });
    // The present thread is still held by the closed gate, so no slot can come free and only the
    // stop can end the producer's wait.
    queue.stop();
    producer.join();
    // The write cursor still stands on the fourth entry's slot, so that entry was not published,
    // and the barrier shows that the first was not released.
    EXPECT_EQ(queue.ring.writeSlot(), 3);
    EXPECT_EQ(queue.ring.barrierSlot(), 0);
    // Workload 1 was not rendered, so the fake's wait now returns false and the thread leaves
    // without drawing the entry.
    source.release();
    queue.join();
    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(countLines(lines, "setFramebuffer"), 0u) << "nothing was drawn";
    EXPECT_EQ(countLines(lines, "present "), 0u);
}

// At release the application stops the workload queue before the present
// queue. Entries whose workloads the render thread never drew are then let go
// by the workload wait while the present queue still runs: none of them may
// be shown (the picture would be stale) or reported as presented.
TEST_F(PresentQueueTest, EntriesOfWorkloadsNeverDrawnAreNotShownOnceTheRenderSideStops) {
    // A local, destroyed before TearDown runs, while source.workloads still points to it. The
    // present queue therefore has to be joined inside this test.
    XELU::WorkloadQueue workloads;
    // No render thread runs here, so the test plays its part: the ring counts as running, with
    // workload 1 done and those from 2 on never reached.
    workloads.threadsRunning = true;
    workloads.threadAdvanceWorkloadId(1);
    source.workloads = &workloads;
    start();
    publish(1, 2);
    publish(2, 2);
    publish(3, 3);
    // Ends the present thread's wait for workload 2 without that workload having been reached.
    workloads.stop();
    // The fourth entry takes the first one's slot: it is published once the
    // present thread is done with the first.
    publish(4, 4);
    // Only now, after all four entries were published, so the earlier ones were let go while the
    // present queue was still running.
    queue.stop();
    queue.join();

    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(queue.presentedId.value(), 0u) << "no entry was reported presented";
    EXPECT_EQ(countLines(lines, "setFramebuffer"), 0u) << "nothing was drawn";
    EXPECT_EQ(countLines(lines, "present "), 0u);
    // Shows that the thread did reach a workload wait; without this, the zero counts above would
    // also hold for a thread that did nothing. Two entries name workload 2, hence at least one.
    EXPECT_GE(countLines(lines, "waitForWorkload 2 presented=0"), 1u);
}

TEST_F(PresentQueueTest, StopEndsEveryWait) {
    start();
    // Nothing publishes id 99, so only the stop can end these two waits, whether it comes before
    // or after the threads begin them.
    std::thread presentWaiter([&] { queue.waitForPresentId(99); });
    std::thread imageWaiter([&] { queue.waitForFirstImageReady(99); });
    queue.stop();
    presentWaiter.join();
    imageWaiter.join();
    queue.join();
    // A wait begun after the stop must return at once; otherwise the test would hang here.
    queue.waitForPresentId(100);
    EXPECT_EQ(queue.presentedId.value(), 0u) << "a return from a wait is no proof that the id was reached";
}

TEST_F(PresentQueueTest, AnOlderEntryWithANewerOneQueuedIsSkippedButReported) {
    source.markRendered(0);
    // With two frames per batch, the final check can tell a batch marked fully consumed, which
    // reads 2, from one that counted a single frame.
    source.slots[0].totalFrames = 2;
    start();
    publish(1, 1);
    source.waitForWorkloadWaits(1);

    // Filled but not yet published, so the operation can be added while the present thread cannot
    // see the entry.
    XELU::Present& skipped = fill(2, 1);
    XELU::FramebufferOperation operation;
    operation.type = XELU::FramebufferOperation::Type::WriteChanges;
    operation.writeChanges.changeId = 7;
    skipped.fbOperations.push_back(operation);
    {
        // The pool is shared with the present thread, which releases changes from it. The change
        // is set up by hand as one in use.
        std::lock_guard<std::mutex> lock(queue.changePoolMutex);
        queue.operationsChangePool.changes[7].id = 7;
        queue.operationsChangePool.changes[7].used = true;
    }
    queue.advanceToNextPresent(2);
    publish(3, 1);
    // Opened only when entries 2 and 3 are both queued, so the thread is sure to find a newer
    // entry behind the second.
    source.markRendered(1);
    ASSERT_TRUE(presented(3));

    // The first entry was taken before the others were queued; of the two
    // queued together only the newer is drawn.
    const std::vector<std::string> lines = journal.take();
    // Three entries, two frames: the first and the third. They are black because the default VI
    // shows nothing.
    EXPECT_EQ(framesShown(lines), (std::vector<std::string>{"black", "black"}));
    EXPECT_EQ(countLines(lines, "present "), 2u);
    EXPECT_EQ(countLines(lines, "performOperations"), 0u) << "a skipped entry's operations are not performed";
    // The present thread reached each entry after reporting the one before.
    EXPECT_EQ(countLines(lines, "waitForWorkload 1 presented=1"), 1u);
    EXPECT_EQ(countLines(lines, "waitForWorkload 1 presented=2"), 1u);
    {
        std::lock_guard<std::mutex> lock(queue.changePoolMutex);
        EXPECT_FALSE(queue.operationsChangePool.changes[7].used) << "its change was released";
    }
    // The second entry took slot 1, and its operations were emptied even though they were not
    // performed.
    EXPECT_TRUE(queue.presents[1].fbOperations.empty());
    // All three entries were released, the skipped one included; otherwise the ring would fill up
    // with skipped entries.
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
    std::lock_guard<std::mutex> lock(source.interpolation);
    EXPECT_EQ(source.slots[0].presentedFrames, 2u) << "the skipped batch is marked fully consumed";
}

TEST_F(PresentQueueTest, AMinimisedWindowSkipsEveryEntry) {
    // Makes the swap chain report itself empty, as the queue sees it for a minimised window.
    swapChain.empty = true;
    source.slots[0].totalFrames = 1;
    start();
    for (uint64_t id = 1; id <= 3; id++) {
        publish(id, id, visibleVI(QueuedFbAddress));
        // Each entry is finished before the next is published, so none can be skipped merely
        // because a newer one is queued.
        ASSERT_TRUE(presented(id));
    }
    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(countLines(lines, "acquire"), 0u);
    EXPECT_EQ(countLines(lines, "present "), 0u);
    // Skipped entries still give their slots back, so the producer does not block while the window
    // is minimised.
    EXPECT_EQ(queue.ring.barrierSlot(), 3);
}

TEST_F(PresentQueueTest, AnInvisibleVIGivesABlackFrame) {
    start();
    publish(1, 1);
    ASSERT_TRUE(presented(1));
    // The complete journal, so an additional or reordered call fails the test. The numbers follow
    // the semaphores: acquiring signals 1, the submission waits for 1 and signals 2, and the
    // present waits for 2.
    const std::vector<std::string> expected = {
        "waitForWorkload 1 presented=0",
        "acquire 0 signal=1",
        "begin",
        "barriers stages=1 image0->" + std::to_string(uint32_t(vondo::RenderTextureLayout::COLOR_WRITE)),
        "setFramebuffer image0",
        "clearColor 0 0.000000,0.000000,0.000000,1.000000",
        "barriers stages=0 image0->" + std::to_string(uint32_t(vondo::RenderTextureLayout::PRESENT)),
        "end",
        "execute lists=1 waits=1; signals=2;",
        "present 0 waits=2;",
    };
    EXPECT_EQ(journal.take(), expected);
    std::lock_guard<std::mutex> lock(source.configurationMutex);
    EXPECT_EQ(source.presentedFrames, 1u);
}

TEST_F(PresentQueueTest, APictureWithoutItsBytesOrSizeShowsBlack) {
    XELU::VI noLines = visibleVI(QueuedFbAddress);
    // First and last line are equal, which leaves no lines, and fbSize gives 0 x 0.
    noLines.vStart = (37u << 16) | 37u;
    ASSERT_EQ(noLines.fbSize(), (XELU::interop::uint2{0, 0}));
    start();
    // This entry has a size but no framebuffer is tracked at its address. The second one has no
    // size at all. Both must still show a frame.
    publish(1, 1, visibleVI(QueuedFbAddress));
    ASSERT_TRUE(presented(1));
    publish(2, 2, noLines);
    ASSERT_TRUE(presented(2));
    EXPECT_EQ(framesShown(journal.take()), (std::vector<std::string>{"black", "black"}));
}

TEST_F(PresentQueueTest, TheTrackedFramebufferIsShownThroughTheVIPass) {
    XELU::Framebuffer& framebuffer = source.track(QueuedFbAddress, 320, 2);
    // Tracking alone gives the framebuffer no texture; with this one, the frame is shown by its
    // name.
    source.giveTarget(framebuffer, "game");
    source.slots[0].totalFrames = 1;
    start();
    publish(1, 1, visibleVI(QueuedFbAddress));
    ASSERT_TRUE(presented(1));
    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(framesShown(lines), (std::vector<std::string>{"game"}));
    EXPECT_EQ(countLines(lines, "draw 3 1 0 0"), 1u);
    // Held while reading what the present thread writes for each entry: the match flag and the VI
    // history.
    std::lock_guard<std::mutex> lock(queue.presentMutex);
    EXPECT_TRUE(framebuffer.viMatched);
    EXPECT_EQ(queue.viHistory.top().vi.origin, visibleVI(QueuedFbAddress).origin);
    EXPECT_EQ(queue.viHistory.top().fbWidth, 320u);
}

TEST_F(PresentQueueTest, APausedEntryShownAgainIsNeitherReleasedNorAddedToTheHistory) {
    source.track(QueuedFbAddress, 320, 2);
    start();
    publish(1, 1, visibleVI(QueuedFbAddress));
    ASSERT_TRUE(presented(1));
    EXPECT_EQ(queue.ring.barrierSlot(), 1);

    // The entry published last, in slot 0. It can be edited in place because presented(1) left the
    // thread idle.
    XELU::Present& last = queue.presents[queue.ring.previousWriteSlot()];
    // A new id, so that presented(2) waits for the repeat and is not satisfied by the first
    // showing.
    last.presentId = 2;
    last.paused = true;
    // A different origin, 0x140280 instead of 0x100280, so that an entry wrongly added to the
    // history would show at its top.
    last.screenVI = visibleVI(QueuedFbAddress + 0x40000);
    queue.repeatLastPresent();
    ASSERT_TRUE(presented(2));
    // The slot was released after the first showing. Releasing it again would move the barrier to
    // 2, past the write cursor.
    EXPECT_EQ(queue.ring.barrierSlot(), 1);
    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(countLines(lines, "present "), 2u) << ::testing::PrintToString(lines);
    std::lock_guard<std::mutex> lock(queue.presentMutex);
    EXPECT_EQ(queue.viHistory.top().vi.origin, visibleVI(QueuedFbAddress).origin);
}

TEST_F(PresentQueueTest, OperationsArePerformedThenTheirChangesReleased) {
    start();
    XELU::Present& present = fill(1, 1);
    XELU::FramebufferOperation operation;
    operation.type = XELU::FramebufferOperation::Type::WriteChanges;
    operation.writeChanges.changeId = 3;
    // Both operations name change 3, so the release also meets a change that it has already
    // released.
    present.fbOperations = {operation, operation};
    {
        std::lock_guard<std::mutex> lock(queue.changePoolMutex);
        queue.operationsChangePool.changes[3].used = true;
    }
    queue.advanceToNextPresent(1);
    ASSERT_TRUE(presented(1));
    const std::vector<std::string> lines = journal.take();
    // The whole list is handed over in one call, not one call per operation.
    EXPECT_EQ(countLines(lines, "performOperations 2"), 1u);
    std::lock_guard<std::mutex> lock(queue.changePoolMutex);
    EXPECT_FALSE(queue.operationsChangePool.changes[3].used);
}

struct BatchCase {
    const char* label;
    uint32_t sampleCount;
    uint32_t totalFrames;
    // Together with skipAhead this seeds the slot: how many interpolated frames are ready, and
    // whether the batch is declared complete without the rest.
    uint32_t readyFrames;
    bool skipAhead;
    std::vector<std::string> frames;
    // What the slot must hold afterwards. The first case gives 2 for three frames, as the game's
    // own picture is not counted. The third gives 4 after two frames, as a batch cut short is
    // marked wholly consumed.
    uint32_t presentedFrames;
};

TEST_F(PresentQueueTest, InterpolatedBatchesShowTheirTargetsInOrder) {
    const std::vector<BatchCase> cases = {
        {"single sample: the game's target, then targets 0 to n-2", 1, 3, 3, true, {"game", "interp0", "interp1"}, 2},
        {"multisampled: targets 0 to n-1", 4, 3, 3, true, {"interp0", "interp1", "interp2"}, 3},
        {"a batch completed early ends without waiting", 1, 4, 1, true, {"game", "interp0"}, 4},
        {"a multisampled batch completed before its first frame", 4, 3, 0, true, {}, 3},
    };
    XELU::Framebuffer& framebuffer = source.track(QueuedFbAddress, 320, 2);
    source.giveTarget(framebuffer, "game");
    // Three, because the multisampled case takes all its frames from targets 0 to 2 and does not
    // show the game's target.
    source.addInterpolationTargets(3);
    start();
    uint64_t id = 0;
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> lock(source.interpolation);
            // The id is raised only further down, so the cases use slots 1, 0, 1, 0. A thread that
            // read a fixed slot would fail.
            source.currentSlot = (id % 2 == 0) ? 1 : 0;
            XELU::PresentFrameSource::InterpolationSlot& slot = source.slots[source.currentSlot];
            // The whole slot is replaced, so no count is left over from the case that used it two
            // rounds before.
            slot = {0, c.readyFrames, c.totalFrames, c.skipAhead};
        }
        // Written without a lock, which works because the previous case ended with the present
        // thread idle.
        source.targets.multisampling.sampleCount = c.sampleCount;
        ++id;
        publish(id, id, visibleVI(QueuedFbAddress));
        ASSERT_TRUE(presented(id));
        EXPECT_EQ(framesShown(journal.take()), c.frames);
        std::lock_guard<std::mutex> lock(source.interpolation);
        EXPECT_EQ(source.slots[source.currentSlot].presentedFrames, c.presentedFrames);
    }
}

TEST_F(PresentQueueTest, ABatchWaitsForEachInterpolatedFrame) {
    XELU::Framebuffer& framebuffer = source.track(QueuedFbAddress, 320, 2);
    source.giveTarget(framebuffer, "game");
    source.addInterpolationTargets(2);
    // No interpolated frame is ready and the batch is not declared complete, so the thread has to
    // wait after the game's picture.
    source.slots[0] = {0, 0, 3, false};
    start();
    publish(1, 1, visibleVI(QueuedFbAddress));
    ASSERT_TRUE(reported(1)) << "frame 0 reports the id before the batch goes on";
    for (uint32_t ready = 1; ready <= 2; ready++) {
        // The present thread stores presented count = ready once it drew
        // interpolated frame ready - 1.
        {
            std::lock_guard<std::mutex> lock(source.interpolation);
            source.slots[0].readyFrames = ready;
            // Set together with the last ready frame: a frame that is ready is still shown, as
            // interp1 in the expected list proves.
            source.slots[0].skipAhead = (ready == 2);
        }
        source.interpolationChanged.notify_all();
        std::unique_lock<std::mutex> lock(source.interpolation);
        // The present thread answers on the same condition variable. The time limit turns a lost
        // wake-up into a failure instead of a hang.
        ASSERT_TRUE(source.interpolationChanged.wait_for(lock, std::chrono::seconds(20),
                                                         [&] { return source.slots[0].presentedFrames == ready; }));
    }
    // The last count can be seen before the thread has finished with the entry, so the journal is
    // taken only when it is idle.
    queue.waitForIdle();
    EXPECT_EQ(framesShown(journal.take()), (std::vector<std::string>{"game", "interp0", "interp1"}));
}

TEST_F(PresentQueueTest, StopEndsAnInterpolationWait) {
    XELU::Framebuffer& framebuffer = source.track(QueuedFbAddress, 320, 2);
    source.giveTarget(framebuffer, "game");
    source.slots[0] = {0, 0, 3, false};
    start();
    publish(1, 1, visibleVI(QueuedFbAddress));
    // Not presented(1), which would also wait for an idle thread: this batch stays open, waiting
    // for a frame that is never made ready.
    ASSERT_TRUE(reported(1));
    queue.stop();
    queue.join();
    // The interpolated frames that were never ready are dropped, not drawn late.
    EXPECT_EQ(framesShown(journal.take()), (std::vector<std::string>{"game"}));
}

TEST_F(PresentQueueTest, AnEntryWithAFrameCountOfZeroStillReportsItsId) {
    source.track(QueuedFbAddress, 320, 2);
    // The third number is the frame count. With 0 there is no first frame whose drawing could
    // report the id.
    source.slots[0] = {0, 0, 0, false};
    start();
    publish(1, 1, visibleVI(QueuedFbAddress));
    EXPECT_TRUE(presented(1));
    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(countLines(lines, "acquire"), 0u) << "the batch is empty";
    EXPECT_EQ(queue.ring.barrierSlot(), 1);
    // The id for the first image moves on as well, so a thread in waitForFirstImageReady is not
    // left waiting by an empty batch.
    EXPECT_EQ(queue.firstImageReadyId.value(), 1u);
}

TEST_F(PresentQueueTest, FailedAcquisitionsAndPresentsStillReportIdsAndResizeNext) {
    start();
    swapChain.script([](FakeSwapChain& s) {
        // Handed out in order within the first entry: the timeout leads to a second try, and the
        // out-of-date status ends the attempt without an image.
        s.acquireStatuses = {Status::TIMEOUT, Status::OUT_OF_DATE};
        // The size the fake takes on at the next resize, which the second entry triggers.
        s.resizedWidth = 800;
        s.resizedHeight = 600;
    });
    publish(1, 1);
    ASSERT_TRUE(presented(1));
    std::vector<std::string> lines = journal.take();
    EXPECT_EQ(countLines(lines, "acquire status=2"), 1u) << "a timeout is retried";
    EXPECT_EQ(countLines(lines, "acquire status=3"), 1u);
    EXPECT_EQ(countLines(lines, "begin"), 0u) << "nothing recorded without an image";

    // The second entry acquires its image normally, as the scripted statuses are used up, and
    // fails only at the present.
    swapChain.script([](FakeSwapChain& s) { s.presentStatuses = {Status::OUT_OF_DATE}; });
    ::testing::internal::CaptureStderr();
    publish(2, 2);
    ASSERT_TRUE(presented(2));
    const std::string err = ::testing::internal::GetCapturedStderr();
    lines = journal.take();
    EXPECT_EQ(countLines(lines, "resize"), 1u) << "the entry after a failed acquisition resizes first";
    EXPECT_EQ(countLines(lines, "storeSwapChainSize 800x600"), 1u);
    EXPECT_NE(err.find("XELU_SWAPCHAIN operation=present status=out_of_date\n"), std::string::npos) << err;
    {
        std::lock_guard<std::mutex> lock(source.configurationMutex);
        EXPECT_EQ(source.presentedFrames, 0u) << "a failed present is not counted";
    }

    // The failed present asks for another resize, and this makes it fail, which leaves the third
    // entry without a usable swap chain.
    swapChain.script([](FakeSwapChain& s) { s.resizeSucceeds = false; });
    publish(3, 3);
    ASSERT_TRUE(presented(3));
    lines = journal.take();
    // One attempt per entry; a failed resize is not retried in a loop.
    EXPECT_EQ(countLines(lines, "resize"), 1u);
    EXPECT_EQ(countLines(lines, "acquire"), 0u) << "no image while the swap chain is invalid";
    EXPECT_EQ(countLines(lines, "storeSwapChainSize"), 0u);

    swapChain.script([](FakeSwapChain& s) { s.resizeSucceeds = true; });
    publish(4, 4);
    ASSERT_TRUE(presented(4));
    lines = journal.take();
    EXPECT_EQ(countLines(lines, "resize"), 1u) << "every entry tries again until a resize succeeds";
    EXPECT_EQ(countLines(lines, "present "), 1u);
    std::lock_guard<std::mutex> lock(source.configurationMutex);
    // Of four entries only the last counts: the first and third had no image, and the second's
    // present failed.
    EXPECT_EQ(source.presentedFrames, 1u);
    EXPECT_EQ(source.storedRates, (std::vector<uint32_t>{60, 60, 60})) << "the window's rate after each resize";
}

TEST_F(PresentQueueTest, DisplayTimingRatesFallBackToTheWindowsRate) {
    device.capabilities.displayTiming = true;
    start();
    // A rate is stored only when it changes. 144 is stored once, 0xFFFFFFFF gives the window's 60,
    // the following 0 gives 60 again and stores nothing, 120 is stored, and the last two zeros
    // store a single 60.
    const std::vector<uint32_t> driverRates = {144, 144, 0xFFFFFFFFu, 0, 120, 0, 0};
    uint64_t id = 0;
    for (uint32_t rate : driverRates) {
        swapChain.script([&](FakeSwapChain& s) { s.refreshRate = rate; });
        ++id;
        publish(id, id);
        ASSERT_TRUE(presented(id));
    }
    std::lock_guard<std::mutex> lock(source.configurationMutex);
    EXPECT_EQ(source.storedRates, (std::vector<uint32_t>{144, 60, 120, 60}));
}

TEST_F(PresentQueueTest, PacingSpacesPresentsByTheTargetRateWhileTheContentIsSlower) {
    // A target above the content rate turns pacing on. 200 Hz asks for at least 5 ms, or 5000000
    // ns, between presents.
    source.settings.targetRate = 200;
    source.settings.contentRate = 20;
    start();
    std::vector<uint64_t> times;
    for (uint64_t id = 1; id <= 3; id++) {
        publish(id, id);
        ASSERT_TRUE(presented(id));
        std::lock_guard<std::mutex> lock(queue.presentMutex);
        times.push_back(queue.lastPresentTime);
    }
    for (size_t i = 1; i < times.size(); i++) {
        // Only a lower bound is checked, so a slow machine cannot fail the test.
        EXPECT_GE(times[i] - times[i - 1], 1000000000ull / 200);
    }
}

TEST_F(PresentQueueTest, PresentWaitIsUsedWhenTheDeviceSupportsIt) {
    device.capabilities.presentWait = true;
    start();
    publish(1, 1);
    ASSERT_TRUE(presented(1));
    const std::vector<std::string> lines = journal.take();
    const auto wait = std::find(lines.begin(), lines.end(), "wait");
    ASSERT_NE(wait, lines.end());
    // The wait must come directly before the present in the journal.
    EXPECT_EQ(*(wait + 1), "present 0 waits=2;");
}

TEST_F(PresentQueueTest, SetupStartsTheThreadAndStopLeavesOnePendingImageConsumed) {
    start();
    EXPECT_TRUE(queue.running);
    queue.stop();
    source.release();
    queue.join();
    // No entry was published, yet the thread acquires an image and submits one list that waits for
    // semaphore 1 before it leaves. That consumes the signal of the acquisition. Nothing is drawn
    // or presented.
    const std::vector<std::string> expected = {
        "acquire 0 signal=1",
        "begin",
        "barriers stages=0 image0->" + std::to_string(uint32_t(vondo::RenderTextureLayout::COLOR_WRITE)),
        "end",
        "execute lists=1 waits=1; signals=",
    };
    EXPECT_EQ(journal.take(), expected);
    // As many as the images the fixture's swap chain is made with.
    EXPECT_EQ(queue.releaseSemaphores.size(), 3u);
}

TEST_F(PresentQueueTest, ResetReturnsCursorsAndIds) {
    start();
    publish(5, 1);
    ASSERT_TRUE(presented(5));
    // Called with the thread idle, so no entry is in use while the cursors move.
    queue.reset();
    EXPECT_EQ(queue.presentedId.value(), 0u);
    EXPECT_EQ(queue.firstImageReadyId.value(), 0u);
    // The write cursor is back at 0, and the slot before it wraps round to the last of the four.
    EXPECT_EQ(queue.ring.previousWriteSlot(), 3);
}

// Frame-time statistics.

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without a newline is kept, as substr cuts the length at the end of the text.
        // A text that ends in a newline adds no empty line.
        lines.push_back(text.substr(start, end - start));
        start = (end == std::string::npos) ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> frameTimeLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(text)) {
        // Other output on stderr is dropped, so the tests compare only the frame-time lines.
        if (line.rfind("JORVO_FRAME", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(FrameTimes, SummaryLineFormat) {
    XELU::FrameTimeWindow::Summary summary;
    summary.sampleCount = 3;
    summary.beginNanoseconds = 1000;
    // The end agrees with the intervals: 1000 ns plus 16, 17 and 18 ms is 51001000 ns.
    summary.endNanoseconds = 51001000;
    summary.intervals[0] = 16000000;
    summary.intervals[1] = 17000000;
    summary.intervals[2] = 18000000;
    // Set by hand, since only the formatting is under test here; no percentile is computed.
    summary.p95Milliseconds = 18.0;
    summary.p99Milliseconds = 18.0;
    summary.maxMilliseconds = 18.0;
    ::testing::internal::CaptureStderr();
    XELU::logFrameTimeSummary(summary, 60);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_FRAME_INTERVALS begin_ns=1000 end_ns=51001000 target_hz=60 samples=3 "
              "intervals_ns=16000000,17000000,18000000\n"
              "JORVO_FRAME_TIMES samples=3 p95_ms=18.000 p99_ms=18.000 max_ms=18.000\n");
}

TEST(FrameTimes, A120SampleWindowHasItsPercentiles) {
    XELU::FrameTimeWindow window;
    window.initialize(true);
    // Intervals of 1 to 120 ms in a shuffled order.
    std::vector<uint64_t> intervals;
    for (uint64_t ms = 1; ms <= 120; ms++) {
        // 37 and 120 have no common factor, so the remainders run through 0 to 119 once each and
        // every length from 1 to 120 ms occurs once. The first three are 38, 75 and 112 ms.
        intervals.push_back(((ms * 37) % 120 + 1) * 1000000);
    }
    uint64_t now = 5000000000;
    ::testing::internal::CaptureStderr();
    // The first present only sets the starting time, so 121 calls make 120 intervals.
    window.presented(now, 60);
    std::string expectedIntervals;
    for (uint64_t interval : intervals) {
        now += interval;
        window.presented(now, 60);
        // The intervals are expected in the order they arrived; sorting for the percentiles must
        // not change the logged list.
        expectedIntervals += (expectedIntervals.empty() ? "" : ",") + std::to_string(interval);
    }
    const std::vector<std::string> lines = frameTimeLines(::testing::internal::GetCapturedStderr());
    // The window logs and empties itself at the 120th sample, without finish being called.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "JORVO_FRAME_TIMES first_present=1");
    EXPECT_EQ(lines[1], "JORVO_FRAME_INTERVALS begin_ns=5000000000 end_ns=" + std::to_string(now) +
                            " target_hz=60 samples=120 intervals_ns=" + expectedIntervals);
    // ceil(0.95 * 120) = 114th and ceil(0.99 * 120) = 119th smallest.
    EXPECT_EQ(lines[2], "JORVO_FRAME_TIMES samples=120 p95_ms=114.000 p99_ms=119.000 max_ms=120.000");
    EXPECT_EQ(window.count, 0u);
}

TEST(FrameTimes, WindowRules) {
    struct Case {
        const char* label;
        // (timestamp, target rate) per successful present; 0 ends the thread.
        std::vector<std::pair<uint64_t, uint32_t>> presents;
        std::vector<std::string> lines;
    };
    // With samples of 2000 and 3000 ns the 95th percentile is the second smallest, 0.003 ms. At a
    // rate change, the interval that ends at the new rate opens the new window: 3000 to 6000
    // counts for 30 Hz. A repeated timestamp discards the pending 2000 ns unlogged and starts
    // again from 3000.
    const std::vector<Case> cases = {
        {"the first sample after start is not recorded; the stop logs what is pending",
         {{1000, 60}, {3000, 60}, {6000, 60}, {0, 0}},
         {"JORVO_FRAME_TIMES first_present=1",
          "JORVO_FRAME_INTERVALS begin_ns=1000 end_ns=6000 target_hz=60 samples=2 intervals_ns=2000,3000",
          "JORVO_FRAME_TIMES samples=2 p95_ms=0.003 p99_ms=0.003 max_ms=0.003",
          "JORVO_FRAME_INTERVALS status=complete"}},
        {"a change of target rate closes the window early",
         {{1000, 60}, {3000, 60}, {6000, 30}, {0, 0}},
         {"JORVO_FRAME_TIMES first_present=1",
          "JORVO_FRAME_INTERVALS begin_ns=1000 end_ns=3000 target_hz=60 samples=1 intervals_ns=2000",
          "JORVO_FRAME_TIMES samples=1 p95_ms=0.002 p99_ms=0.002 max_ms=0.002",
          "JORVO_FRAME_INTERVALS begin_ns=3000 end_ns=6000 target_hz=30 samples=1 intervals_ns=3000",
          "JORVO_FRAME_TIMES samples=1 p95_ms=0.003 p99_ms=0.003 max_ms=0.003",
          "JORVO_FRAME_INTERVALS status=complete"}},
        {"a timestamp that did not advance starts over",
         {{1000, 60}, {3000, 60}, {3000, 60}, {7000, 60}, {0, 0}},
         {"JORVO_FRAME_TIMES first_present=1",
          "JORVO_FRAME_INTERVALS begin_ns=3000 end_ns=7000 target_hz=60 samples=1 intervals_ns=4000",
          "JORVO_FRAME_TIMES samples=1 p95_ms=0.004 p99_ms=0.004 max_ms=0.004",
          "JORVO_FRAME_INTERVALS status=complete"}},
        {"a thread that never presented", {{0, 0}}, {"JORVO_FRAME_INTERVALS status=complete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh window for each case, as the first_present line is written once per window.
        XELU::FrameTimeWindow window;
        window.initialize(true);
        ::testing::internal::CaptureStderr();
        for (const auto& [time, rate] : c.presents) {
            if (time == 0) {
                window.finish();
            } else {
                window.presented(time, rate);
            }
        }
        EXPECT_EQ(frameTimeLines(::testing::internal::GetCapturedStderr()), c.lines);
    }
}

TEST(FrameTimes, NothingIsWrittenWithoutTheVariable) {
    // Removed first, so the result does not depend on the environment the tests are started in.
    unsetenv("JORVO_PERF_TRACE");
    XELU::FrameTimeWindow window;
    ::testing::internal::CaptureStderr();
    // The window was not initialized by the test, so this first call has to find out whether
    // tracing is on.
    window.presented(1000, 60);
    window.presented(2000, 60);
    window.finish();
    EXPECT_TRUE(frameTimeLines(::testing::internal::GetCapturedStderr()).empty());
    // The question is settled even when the answer is no.
    EXPECT_TRUE(window.initialized);
    EXPECT_FALSE(window.enabled);

    setenv("JORVO_PERF_TRACE", "", 1);
    // A new window is needed, since the first one has already settled that it is disabled.
    XELU::FrameTimeWindow traced;
    ::testing::internal::CaptureStderr();
    traced.finish();
    // Removed again before the check, so windows in later tests of this process do not start
    // tracing.
    unsetenv("JORVO_PERF_TRACE");
    EXPECT_EQ(frameTimeLines(::testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{"JORVO_FRAME_INTERVALS status=complete"}));
}

} // namespace
