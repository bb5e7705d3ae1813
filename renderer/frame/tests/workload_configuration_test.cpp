// What the render thread derives from the shared configuration, the rebuild
// after a window change, the validation of new settings, and the choice of
// the interpolated and presented framebuffer pairs.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "wait_until.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {
namespace {

using Aspect = UserConfiguration::AspectRatio;
using Rate = UserConfiguration::RefreshRate;
using Resolution = UserConfiguration::Resolution;
using Mode = EnhancementConfiguration::Presentation::Mode;

// Links a queue to shared resources without starting any thread. The tests call the queue's thread
// methods directly, or from a thread they create, and read the outcome from the queue, the
// configuration and the shared state.
class QueueWithSharedResources : public ::testing::Test {
protected:
    QueueWithSharedResources() {
        // The queue keeps a pointer to the fixture's own object, so the two must live equally
        // long.
        queue.ext.sharedResources = &shared;
        // Set by hand because no worker is started here. The test that stops a waiting queue
        // depends on the queue counting as running beforehand.
        queue.threadsRunning = true;
    }

    // Declared before the queue, so it is destroyed after it and the queue's pointer stays valid
    // throughout the queue's destruction.
    SharedQueueResources shared;
    WorkloadQueue queue;
};

using WorkloadConfigurationTest = QueueWithSharedResources;

// Runs one table of inputs through threadConfigurationUpdate and checks both the returned
// configuration and the values published to the shared resources.
TEST_F(WorkloadConfigurationTest, DerivesScaleAspectAndRate) {
    struct Case {
        const char* label;
        interop::uint2 game;
        uint32_t width, height, rate; // Swap chain; 0 unknown.
        Resolution resolution;
        // Counts only under Resolution::Manual. The original-resolution case passes 2.5 and still
        // expects a scale of 1.
        double multiplier;
        Aspect aspect;
        // Read only for a manual aspect; under Expand the window decides, and under Original the
        // game does.
        double aspectTarget;
        Aspect extAspect;
        double extTarget;
        Rate refresh;
        // Matters for a manual rate only. The display-rate case passes 60 next to a 144 Hz display
        // and expects 144.
        int32_t refreshTarget;
        // Expected.
        float gameAspect, targetAspect, aspectScale, extPercentage;
        // The vertical scale comes from the resolution setting, and the horizontal one is that
        // times aspectScale. With multiplier 2.5 and an aspect of 2 over 4:3, aspectScale is 1.5
        // and the scale is (3.75, 2.5).
        interop::float2 scale;
        // Zero means that the game's own rate is kept. A manual target is capped by a known
        // display rate: 120 on a 60 Hz display gives 60, while 120 with an unknown rate stays 120.
        uint32_t targetRate;
    };
    const float a43 = 4.0f / 3.0f;
    const float a169 = 1920.0f / 1080.0f;
    // Entries are positional, so they must follow the field order of Case. The window scale rounds
    // up: 1080 / 240 = 4.5 becomes 5, and the 40-line game gets 1080 / 60 = 18. The extended
    // percentage places the extended aspect between the game's and the target: 1.5 between 4:3 and
    // 16:9 gives 0.375, 1.2 is held at 0 and 3.0 at 1.
    const Case cases[] = {
        {"expand into 16:9 at the window's integer scale",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::WindowIntegerScale,
         2.0,
         Aspect::Expand,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Original,
         60,
         a43,
         a169,
         a169 / a43,
         0.0f,
         {5.0f * (a169 / a43), 5.0f},
         0},
        {"a 40-line game counts 60 lines",
         {320, 40},
         640,
         1080,
         0,
         Resolution::WindowIntegerScale,
         2.0,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Original,
         60,
         8.0f,
         8.0f,
         1.0f,
         0.0f,
         {18.0f, 18.0f},
         0},
        {"no video signal: 4:3 and 240 lines",
         {0, 0},
         1440,
         1080,
         0,
         Resolution::WindowIntegerScale,
         2.0,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Original,
         60,
         a43,
         a43,
         1.0f,
         0.0f,
         {5.0f, 5.0f},
         0},
        {"expand without a swap chain keeps the game's aspect",
         {320, 240},
         0,
         0,
         0,
         Resolution::WindowIntegerScale,
         2.0,
         Aspect::Expand,
         1.0,
         Aspect::Expand,
         1.0,
         Rate::Display,
         60,
         a43,
         a43,
         1.0f,
         1.0f,
         {1.0f, 1.0f},
         0},
        {"manual aspect and multiplier",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::Manual,
         2.5,
         Aspect::Manual,
         2.0,
         Aspect::Original,
         1.0,
         Rate::Original,
         60,
         a43,
         2.0f,
         1.5f,
         0.0f,
         {3.75f, 2.5f},
         0},
        {"original resolution",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::Original,
         2.5,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Original,
         60,
         a43,
         a43,
         1.0f,
         0.0f,
         {1.0f, 1.0f},
         0},
        {"extended content part of the way",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::Original,
         1.0,
         Aspect::Expand,
         1.0,
         Aspect::Manual,
         1.5,
         Rate::Original,
         60,
         a43,
         a169,
         a169 / a43,
         (1.5f - a43) / (a169 - a43),
         {a169 / a43, 1.0f},
         0},
        {"extended target narrower than the game",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::Original,
         1.0,
         Aspect::Expand,
         1.0,
         Aspect::Manual,
         1.2,
         Rate::Original,
         60,
         a43,
         a169,
         a169 / a43,
         0.0f,
         {a169 / a43, 1.0f},
         0},
        {"extended target past the window",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::Original,
         1.0,
         Aspect::Expand,
         1.0,
         Aspect::Manual,
         3.0,
         Rate::Original,
         60,
         a43,
         a169,
         a169 / a43,
         1.0f,
         {a169 / a43, 1.0f},
         0},
        {"manual extended aspect without a swap chain",
         {320, 240},
         0,
         0,
         60,
         Resolution::Original,
         1.0,
         Aspect::Manual,
         2.0,
         Aspect::Manual,
         1.5,
         Rate::Original,
         60,
         a43,
         2.0f,
         1.5f,
         0.0f,
         {1.5f, 1.0f},
         0},
        {"manual rate above the display's",
         {320, 240},
         1920,
         1080,
         60,
         Resolution::Original,
         1.0,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Manual,
         120,
         a43,
         a43,
         1.0f,
         0.0f,
         {1.0f, 1.0f},
         60},
        {"manual rate with an unknown display rate",
         {320, 240},
         1920,
         1080,
         0,
         Resolution::Original,
         1.0,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Manual,
         120,
         a43,
         a43,
         1.0f,
         0.0f,
         {1.0f, 1.0f},
         120},
        {"manual rate below the display's",
         {320, 240},
         1920,
         1080,
         144,
         Resolution::Original,
         1.0,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Manual,
         90,
         a43,
         a43,
         1.0f,
         0.0f,
         {1.0f, 1.0f},
         90},
        {"display rate",
         {320, 240},
         1920,
         1080,
         144,
         Resolution::Original,
         1.0,
         Aspect::Original,
         1.0,
         Aspect::Original,
         1.0,
         Rate::Display,
         60,
         a43,
         a43,
         1.0f,
         0.0f,
         {1.0f, 1.0f},
         144},
    };

    // The queue and the shared resources live through the whole loop, so each pass assigns every
    // input that the table varies; otherwise a value from the case before would leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        shared.swapChainWidth = c.width;
        shared.swapChainHeight = c.height;
        shared.swapChainRate = c.rate;
        shared.userConfig.resolution = c.resolution;
        shared.userConfig.resolutionMultiplier = c.multiplier;
        shared.userConfig.aspectRatio = c.aspect;
        shared.userConfig.aspectTarget = c.aspectTarget;
        shared.userConfig.extAspectRatio = c.extAspect;
        shared.userConfig.extAspectTarget = c.extTarget;
        shared.userConfig.refreshRate = c.refresh;
        shared.userConfig.refreshRateTarget = c.refreshTarget;
        // The same in each case, and different from the expected resolution scales of 1, to show
        // that the setting reaches the configuration whatever the resolution mode is.
        shared.userConfig.downsampleMultiplier = 2;

        WorkloadQueue::WorkloadConfiguration config;
        // Starts out true so that the update has to clear it; a fresh configuration alone could
        // not show that.
        config.worldDataRequested = true;
        queue.threadConfigurationUpdate(c.game, config);
        EXPECT_FLOAT_EQ(config.gameAspect, c.gameAspect);
        EXPECT_FLOAT_EQ(config.targetAspect, c.targetAspect);
        EXPECT_FLOAT_EQ(config.aspectScale, c.aspectScale);
        EXPECT_FLOAT_EQ(config.extAspectPercentage, c.extPercentage);
        EXPECT_FLOAT_EQ(config.resolutionScale.x, c.scale.x);
        EXPECT_FLOAT_EQ(config.resolutionScale.y, c.scale.y);
        EXPECT_EQ(config.targetRate, c.targetRate);
        EXPECT_EQ(config.downsampleMultiplier, 2u);
        EXPECT_FALSE(config.worldDataRequested);
        // The update also writes its results back to the shared resources, so both copies have to
        // agree after the call.
        EXPECT_EQ(shared.resolutionScale, config.resolutionScale);
        EXPECT_EQ(shared.targetRate, c.targetRate);
    }
}

// Compares exact floats, where the table above allows a small tolerance. Dividing the rounded
// aspects gives 1.3333333, one float step below the 1.3333334 of 4:3, and five times that is
// 6.666666 and not 6.6666667. A calculation in double precision, or in another order, could change
// these last digits.
TEST_F(WorkloadConfigurationTest, TheWorkedExampleInSinglePrecision) {
    shared.swapChainWidth = 1920;
    shared.swapChainHeight = 1080;
    shared.userConfig.aspectRatio = Aspect::Expand;
    shared.userConfig.resolution = Resolution::WindowIntegerScale;
    WorkloadQueue::WorkloadConfiguration config;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_EQ(config.gameAspect, 1.3333334f);
    EXPECT_EQ(config.targetAspect, 1.7777778f);
    EXPECT_EQ(config.aspectScale, 1.3333333f);
    EXPECT_EQ(config.resolutionScale.x, 6.666666f);
    EXPECT_EQ(config.resolutionScale.y, 5.0f);
}

// The two noise options get different values, so swapping them during the copy would fail the
// test.
TEST_F(WorkloadConfigurationTest, CopiesTheSwitchesAndTheDitherOptions) {
    shared.userConfig.modernTextures = true;
    shared.emulatorConfig.postBlendNoise = true;
    shared.emulatorConfig.postBlendNoiseNegative = false;
    WorkloadQueue::WorkloadConfiguration config;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_TRUE(config.modernTextures);
    EXPECT_TRUE(config.postBlendNoise);
    EXPECT_FALSE(config.postBlendNoiseNegative);
    // Nothing in this setup asks for matching, so the request has to be off after the update.
    EXPECT_FALSE(config.matchRequested);
}

// The scale is the window height divided by the game height, rounded up and at least 1. An exact
// 1200 / 240 stays 5, while one more line already gives 6. A window smaller than the game, or a
// zero on either side, gives 1. The largest 32-bit height has to pass without wrapping around; as
// a float it is 4294967296.
TEST(WindowResolutionScale, FillsTheWindowHeight) {
    const struct {
        uint32_t window, game;
        float scale;
    } cases[] = {{1080, 240, 5.0f}, {1200, 240, 5.0f}, {1201, 240, 6.0f}, {240, 240, 1.0f},
                 {100, 240, 1.0f},  {0, 240, 1.0f},    {1080, 0, 1.0f},   {4294967295u, 1, 4294967295.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(WorkloadQueue::windowResolutionScale(c.window, c.game), c.scale) << c.window << " / " << c.game;
    }
}

// The update remembers the id of the settings it applied, and the validation acts only if the
// shared id is still the same. Settings that arrive in between thus stay marked as new until a
// later update has applied them.
TEST_F(WorkloadConfigurationTest, NewSettingsAreValidatedOnlyForTheIdApplied) {
    shared.newUserConfig = true;
    shared.configId = 1;
    WorkloadQueue::WorkloadConfiguration config;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_EQ(queue.configurationId, 1u);

    // A second change lands before the workload ends.
    shared.configId = 2;
    // The queue applied id 1 but the shared id is now 2, so both flags must keep their state.
    queue.threadConfigurationValidate();
    EXPECT_FALSE(shared.configValidated);
    EXPECT_TRUE(shared.newUserConfig);

    // This update takes over id 2, which lets the next validation succeed and clear the
    // new-settings mark.
    queue.threadConfigurationUpdate({320, 240}, config);
    queue.threadConfigurationValidate();
    EXPECT_TRUE(shared.configValidated);
    EXPECT_FALSE(shared.newUserConfig);
}

// The idle switch follows the setting only while newUserConfig is set, not whenever the setting
// itself changes.
TEST_F(WorkloadConfigurationTest, NewSettingsSwitchTheIdleWork) {
    WorkloadQueue::WorkloadConfiguration config;
    shared.userConfig.idleWorkActive = true;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_FALSE(queue.idleActive); // No new configuration yet.

    shared.newUserConfig = true;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_TRUE(queue.idleActive);

    // No validation has run since the flag was set, so newUserConfig still holds and this update
    // picks up the change as well.
    shared.userConfig.idleWorkActive = false;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_FALSE(queue.idleActive);
}

// Watches two separate stores of render targets, the manager's and the interpolation list, which a
// rebuild has to empty together.
class ConfigurationRebuildTest : public QueueWithSharedResources {
protected:
    void fillTargets() {
        // Asking the manager for a key is enough to create the target, so this leaves one entry in
        // each store.
        shared.renderTargetManager.get(RenderTargetKey(0x100000, 320, 2, Framebuffer::Type::Color));
        shared.interpolationTargets.push_back(
            std::make_unique<RenderTarget>(0x100000, Framebuffer::Type::Color, vondo::RenderMultisampling(), false));
    }

    // Not the opposite of targetsGone: if only one store were emptied, both checks would be false
    // and a half-finished rebuild would fail either expectation.
    bool targetsKept() const {
        return !shared.renderTargetManager.targets.empty() && !shared.interpolationTargets.empty();
    }
    bool targetsGone() const {
        return shared.renderTargetManager.targets.empty() && shared.interpolationTargets.empty();
    }

    WorkloadQueue::WorkloadConfiguration config;
};

// Two different flags lead to the same rebuild, a changed size and an explicit discard. Each has
// to be cleared by the update that handles it, or the following frames would throw their targets
// away again.
TEST_F(ConfigurationRebuildTest, AWindowSizeChangeDropsEveryTargetOnce) {
    fillTargets();
    // With neither flag set, an update has to leave the targets alone.
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_TRUE(targetsKept());

    shared.sizeChanged = true;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_TRUE(targetsGone());
    EXPECT_FALSE(shared.sizeChanged);

    // The first rebuild emptied both stores, so they are filled again to give the second flag
    // something to drop.
    fillTargets();
    shared.discardFramebuffers = true;
    queue.threadConfigurationUpdate({320, 240}, config);
    EXPECT_TRUE(targetsGone());
    EXPECT_FALSE(shared.discardFramebuffers);
}

// Targets may still be in use by frames that are ready but not yet shown, so the rebuild waits
// until the presented count reaches the ready count, here 2 after starting at 1.
TEST_F(ConfigurationRebuildTest, WaitsUntilThePresentThreadShowedEveryReadyFrame) {
    fillTargets();
    // Uses the second set of counters, so the wait has to follow the index and cannot simply look
    // at the first set.
    shared.presentationCountersIndex = 1;
    shared.presentationCounters[1].readyFrames = 2;
    shared.presentationCounters[1].presentedFrames = 1;
    shared.sizeChanged = true;

    std::atomic<bool> done{false};
    // The update blocks until the counters agree, so it needs a thread of its own while the test
    // plays the present thread.
    std::thread render([&] {
        queue.threadConfigurationUpdate({320, 240}, config);
        done = true;
    });

    {
        std::lock_guard<std::mutex> lock(shared.presentationMutex);
        // Holds whether the thread is already waiting or has not started yet, because the
        // presented count is still 1 at this point and the update cannot have finished.
        EXPECT_FALSE(done);
        // Changed under the mutex so that the waiting side cannot check the old count and then
        // miss the notification. A thread that arrives later finds 2 and does not need to wait.
        shared.presentationCounters[1].presentedFrames = 2;
    }
    shared.presentationChanged.notify_all();
    // The targets are inspected only after the join, when the update has certainly returned.
    render.join();
    std::lock_guard<std::mutex> lock(shared.framebufferMutex);
    EXPECT_TRUE(targetsGone());
}

// A stop has to end the wait without going on to the rebuild, because the ready frames were not
// shown. Otherwise the join would hang or the targets would be gone.
TEST_F(ConfigurationRebuildTest, StopWhileWaitingForThePresentThreadDestroysNothing) {
    fillTargets();
    shared.presentationCounters[0].readyFrames = 3;
    shared.discardFramebuffers = true;
    std::thread render([&] { queue.threadConfigurationUpdate({320, 240}, config); });
    // May run before or after the thread reaches its wait; the expected outcome is the same in
    // both orders.
    queue.stop();
    render.join();
    EXPECT_TRUE(targetsKept());
}

// Pairs drawn into a workload: each with a non-empty colour area unless said.
class PairSelection : public QueueWithSharedResources {
protected:
    // A pair with one perspective draw (a pair without calls would be
    // replaced by the next one).
    uint32_t addPair(uint32_t address, uint16_t width = 320, uint8_t siz = 2, bool drawn = true) {
        // The index stays correct for the return value, since adding a projection and a call
        // changes the pair but not the number of pairs.
        const uint32_t index = addBarePair(address, width, siz, drawn);
        workload.fbPairs[index].changeProjection(0, Projection::Type::Perspective);
        workload.fbPairs[index].addGameCall(GameCall{});
        return index;
    }

    // Adds a pair without any call, for tests that supply their own. With drawn set to false the
    // colour area stays empty, which makes the pair count as one that drew nothing.
    uint32_t addBarePair(uint32_t address, uint16_t width = 320, uint8_t siz = 2, bool drawn = true) {
        workload.addFramebufferPair(address, 0, siz, width, 0);
        FramebufferPair& pair = workload.fbPairs[workload.fbPairCount - 1];
        pair.fillRectsOnly = false;
        if (drawn) {
            pair.drawColorArea = FixedRect(0, 0, 16, 16);
        }
        // The new pair is the last one, so its index is one less than the count.
        return workload.fbPairCount - 1;
    }

    // The lone zero-blended rectangle that is never presented.
    void makeBlendedRectangle(uint32_t pairIndex) {
        // Expects a pair from addBarePair: the rectangle must be the only call, and a pair from
        // addPair already has a perspective one.
        FramebufferPair& pair = workload.fbPairs[pairIndex];
        pair.changeProjection(0, Projection::Type::Rectangle);
        GameCall call;
        call.drawCall.otherModeL = (1u << 14) | (3u << 26) | (2u << 22) | (1u << 18);
        call.drawCall.otherModeH = 0;
        pair.addGameCall(call);
    }

    void markDisplayed(uint32_t address, bool displayed = true) {
        // Marks a 320 by 240 framebuffer of pixel size 2, the defaults of addPair. The mark stays
        // until it is cleared, so a test that moves the display to another address has to unmark
        // the old one.
        shared.framebufferManager.get(address, 2, 320, 240).viMatched = displayed;
    }

    Workload workload;
};

using InterpolationTargetTest = PairSelection;

TEST_F(InterpolationTargetTest, NoPairsOrNothingDrawnChoosesNothing) {
    // Starts with a filled key, so the test can tell that the selection empties it when nothing is
    // chosen.
    RenderTargetKey key(1, 2, 3, Framebuffer::Type::Depth);
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), -1);
    EXPECT_TRUE(key.isEmpty());
    EXPECT_TRUE(shared.presentCandidates.empty());

    addPair(0x100000, 320, 2, false);
    // The address is on display, which leaves the empty colour area as the only reason for
    // rejecting the pair.
    markDisplayed(0x100000);
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), -1);
    EXPECT_TRUE(shared.presentCandidates.empty());
}

// Candidates are gathered from the newest pair to the oldest, one for each address. Pairs 3, 2 and
// 0 give the list 0x100000, 0x300000, 0x200000; pair 1 is dropped because pair 3 already stands
// for its address.
TEST_F(InterpolationTargetTest, TheLastCandidateDrawingToTheDisplayedAddressIsChosen) {
    addPair(0x200000);         // 0
    addPair(0x100000, 320, 2); // 1: drawn over by pair 3
    addPair(0x300000);         // 2
    addPair(0x100000, 320, 2); // 3
    RenderTargetKey key;

    // Nothing shown yet: the first workload renders without interpolation.
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), -1);
    // The list is filled even though no target was chosen, so it does not depend on a displayed
    // framebuffer.
    EXPECT_EQ(shared.presentCandidates, (std::vector<uint32_t>{0x100000, 0x300000, 0x200000}));

    markDisplayed(0x100000);
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), 3);
    EXPECT_EQ(key.hash(), RenderTargetKey(0x100000, 320, 2, Framebuffer::Type::Color).hash());
    // Running the selection again must rebuild the list and not append to it.
    EXPECT_EQ(shared.presentCandidates, (std::vector<uint32_t>{0x100000, 0x300000, 0x200000}));

    // With the display moved to 0x200000 the oldest pair wins, although newer candidates exist:
    // the displayed address decides before age does.
    markDisplayed(0x100000, false);
    markDisplayed(0x200000);
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), 0);
}

// The rectangle is newer and takes the place of its address in the search, then is rejected
// itself. The older drawable pair behind it is not considered, even though its address is on
// display.
TEST_F(InterpolationTargetTest, ABlendedRectangleIsNoCandidateAndHidesOlderPairsOfItsAddress) {
    addPair(0x100000);
    makeBlendedRectangle(addBarePair(0x100000));
    markDisplayed(0x100000);
    RenderTargetKey key;
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), -1);
    EXPECT_TRUE(shared.presentCandidates.empty());
}

// For an early-presented workload the pair stored in presentFbPairIndex is taken in place of the
// displayed one. Address 0x200000 is marked as displayed so that the two rules would give
// different answers.
TEST_F(InterpolationTargetTest, EarlyPresentedWorkloadsChooseTheirPresentedPair) {
    addPair(0x100000);
    addPair(0x200000);
    markDisplayed(0x200000);
    workload.earlyPresent = true;
    workload.presentFbPairIndex = 0;
    RenderTargetKey key;

    // Without a present id the selection returns nothing, and it does not fall back to the
    // displayed address either.
    workload.waitPresentId = 0;
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), -1);

    workload.waitPresentId = 12;
    EXPECT_EQ(queue.threadSelectInterpolationTarget(workload, key), 0);
    EXPECT_EQ(key.address, 0x100000u);
    // The candidate list keeps its newest-first order and still holds both addresses, whichever
    // pair was chosen.
    EXPECT_EQ(shared.presentCandidates, (std::vector<uint32_t>{0x200000, 0x100000}));
}

// VI register sets that show a 16- or 32-bit framebuffer of a given width.
VI shownVI(uint32_t origin, uint32_t width, uint32_t siz) {
    VI vi = {};
    vi.status = siz;
    vi.origin = origin;
    vi.width = width;
    // The start is in the upper 16 bits and the end in the lower ones. The test with a zero
    // horizontal start relies on this by keeping only the 748.
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 512;
    vi.yScale = 1024;
    return vi;
}

// Adds a history of VIs to the pair helpers. A test pushes the VIs, adds pairs at their
// fbAddress(), and lets selectPresentation connect the two.
class PresentationSelectionTest : public PairSelection {
protected:
    // Pushes VIs oldest first.
    void pushVIs(std::initializer_list<VI> vis) {
        for (const VI& vi : vis) {
            history.pushVI(vi, vi.width);
        }
    }

    VIHistory history;
};

// Console looks at the newest VI only, while the other two modes look back over three. The one
// pair belongs to the middle VI, so Console finds nothing and the others find pair 0.
TEST_F(PresentationSelectionTest, ModesSearchOneOrThreeVIs) {
    const VI older = shownVI(0x100280, 320, 2);
    const VI newest = shownVI(0x200280, 320, 2);
    pushVIs({shownVI(0x300280, 320, 2), older, newest});
    // Taken from the VI and not written as a number, so the test does not repeat how the address
    // follows from the origin.
    addPair(older.fbAddress());

    const struct {
        Mode mode;
        int32_t index;
        bool early;
    } cases[] = {{Mode::Console, -1, false}, {Mode::SkipBuffering, 0, false}, {Mode::PresentEarly, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The same workload is used again for each mode, so every call has to overwrite the index,
        // the early flag and the VI from the call before.
        workload.selectPresentation(history, c.mode, false);
        EXPECT_EQ(workload.presentFbPairIndex, c.index);
        EXPECT_EQ(workload.earlyPresent, c.early);
        EXPECT_EQ(workload.presentedVI.origin, (c.index >= 0) ? older.origin : 0u);
    }

    // Now the newest VI has a pair too, and Console can pick it: index 1, together with that VI.
    addPair(newest.fbAddress());
    workload.selectPresentation(history, Mode::Console, false);
    EXPECT_EQ(workload.presentFbPairIndex, 1);
    EXPECT_FALSE(workload.presentedVI != newest);
}

// The VI and the pair match, and the mode would present early, so only the suppress argument can
// explain the empty result.
TEST_F(PresentationSelectionTest, SuppressTurnsEverythingOff) {
    const VI vi = shownVI(0x100280, 320, 2);
    pushVIs({vi});
    addPair(vi.fbAddress());
    workload.selectPresentation(history, Mode::PresentEarly, true);
    EXPECT_EQ(workload.presentFbPairIndex, -1);
    EXPECT_FALSE(workload.earlyPresent);
}

// The first case matches completely and each later one changes a single property, so a failure
// points to the check that was lost.
TEST_F(PresentationSelectionTest, PairsMustMatchAddressWidthSizeAndAVisibleVI) {
    const VI vi = shownVI(0x100500, 320, 2);
    VI blank = vi;
    blank.status = 0;
    VI noStart = vi;
    // Drops the upper half of the register, leaving a start of zero with the end unchanged.
    noStart.hStart = 748u;
    const struct {
        const char* label;
        VI vi;
        uint32_t address;
        uint16_t width;
        uint8_t siz;
        int32_t index;
    } cases[] = {
        {"match", vi, vi.fbAddress(), 320, 2, 0},
        {"other address", vi, vi.fbAddress() + 0x1000, 320, 2, -1},
        {"other width", vi, vi.fbAddress(), 640, 2, -1},
        {"other pixel size", vi, vi.fbAddress(), 320, 3, -1},
        {"blank pixel type", blank, vi.fbAddress(), 320, 2, -1},
        {"zero horizontal start", noStart, vi.fbAddress(), 320, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // History and workload are new for each case, so a VI or pair from an earlier one cannot
        // produce a match.
        VIHistory h;
        h.pushVI(c.vi, c.vi.width);
        Workload w;
        w.addFramebufferPair(c.address, 0, c.siz, c.width, 0);
        // The pair has no calls, yet the first case expects it to be chosen; the colour area is
        // what makes it count as drawn.
        w.fbPairs[0].drawColorArea = FixedRect(0, 0, 16, 16);
        w.selectPresentation(h, Mode::Console, false);
        EXPECT_EQ(w.presentFbPairIndex, c.index);
    }
}

TEST_F(PresentationSelectionTest, OnlyTheNewestDrawingOfAnAddressIsJudged) {
    const VI vi = shownVI(0x100280, 320, 2);
    pushVIs({vi});

    // The newer pair drew nothing: it is skipped without being listed, so the older one counts.
    addPair(vi.fbAddress());
    // Same address and newer, but with an empty colour area.
    addPair(vi.fbAddress(), 320, 2, false);
    workload.selectPresentation(history, Mode::Console, false);
    EXPECT_EQ(workload.presentFbPairIndex, 0);

    // A newer blended rectangle is listed: the older pair is not considered.
    makeBlendedRectangle(addBarePair(vi.fbAddress()));
    // Three pairs now share the address: index 0 drew, 1 drew nothing and 2 is the rectangle. The
    // search meets index 2 first and goes no further for this address.
    workload.selectPresentation(history, Mode::Console, false);
    EXPECT_EQ(workload.presentFbPairIndex, -1);
}

TEST_F(PresentationSelectionTest, APairCountBeyondTheStorageFails) {
    addPair(0x100000);
    // Counted from the size of the storage and not from the current pair count, since the storage
    // may hold more entries than are in use. One more than its size is the first count that would
    // lead to a read past the end.
    workload.fbPairCount = uint32_t(workload.fbPairs.size()) + 1;
    // Caught by hand so that the message can be compared as well as the type. If nothing is
    // thrown, FAIL ends the test with an error.
    try {
        workload.selectPresentation(history, Mode::Console, false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Workload presentation: framebuffer count exceeds owned storage");
    }
}

} // namespace
} // namespace XELU
