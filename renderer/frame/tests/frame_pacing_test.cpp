// Frame counts, weights and the frame budget of the render thread's batches,
// driven the way the loop drives them, with a fake microsecond clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xelu/frame/frame_pacing.hpp"

namespace XELU {
namespace {

// The interpolation position of one output frame and that of the frame before it, where 0 is the
// previous game frame and 1 the current one.
struct Frame {
    float weight;
    float previousWeight;
};

// One workload through steps of the loop: decide, count, weigh each frame.
std::vector<Frame> batch(FramePacing& pacing, uint32_t targetRate, uint32_t gameRate, bool paused = false,
                         bool keyEmpty = false) {
    // The order matters: decide picks the mode, beginBatch adds the workload to the sums and gives
    // the frame count, and nextWeights then advances the sums by one frame per call.
    const bool interpolate = pacing.decide(targetRate, gameRate, paused, keyEmpty);
    const uint32_t count = pacing.beginBatch(targetRate, gameRate, interpolate);
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < count; i++) {
        // A frame that is not interpolated shows the game frame itself, so it keeps weight 1 and
        // previous weight 0.
        Frame f{1.0f, 0.0f};
        if (interpolate) {
            pacing.nextWeights(targetRate, gameRate, f.weight, f.previousWeight);
        }
        frames.push_back(f);
    }
    return frames;
}

// Each workload owes targetRate ticks and each frame pays gameRate ticks, with the remainder
// carried on. From 25 to 60 the first workload owes 60 and gets 2 frames, leaving 10; the second
// owes 70 and gets 2, leaving 20; the third owes 80 and gets 3, leaving 5.
TEST(FramePacing, FramesPerWorkloadFollowTheRatioOfTargetAndGameRates) {
    struct Case {
        const char* label;
        uint32_t targetRate;
        uint32_t gameRate;
        std::vector<uint32_t> counts;
    };
    const Case cases[] = {
        {"no target rate", 0, 30, {1, 1, 1}},
        {"30 to 60", 60, 30, {2, 2, 2, 2}},
        {"20 to 60", 60, 20, {3, 3, 3}},
        {"25 to 60", 60, 25, {2, 2, 3, 2, 3, 2, 2, 3, 2, 3}},
        {"30 to 144", 144, 30, {4, 5, 5, 5, 5}},
        {"game rate unknown", 60, 0, {1, 1}},
        {"game already at the target", 60, 60, {1, 1}},
        {"game faster than the target", 60, 120, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FramePacing pacing;
        std::vector<uint32_t> counts;
        for (size_t i = 0; i < c.counts.size(); i++) {
            counts.push_back(uint32_t(batch(pacing, c.targetRate, c.gameRate).size()));
            // The sums are kept just for interpolated batches. Less than one frame may stay owed
            // after a batch, so the count never drifts from the true ratio.
            if (c.targetRate > c.gameRate && c.gameRate != 0) {
                const int64_t owed = pacing.targetTicks - pacing.renderedTicks;
                EXPECT_GE(owed, 0);
                EXPECT_LT(owed, int64_t(c.gameRate));
            }
        }
        EXPECT_EQ(counts, c.counts);
    }
}

TEST(FramePacing, WeightsStepEvenlyUpToTheCurrentGameFrame) {
    FramePacing pacing;
    const std::vector<Frame> thirty = batch(pacing, 60, 30);
    ASSERT_EQ(thirty.size(), 2u);
    EXPECT_FLOAT_EQ(thirty[0].previousWeight, 0.0f);
    EXPECT_FLOAT_EQ(thirty[0].weight, 0.5f);
    EXPECT_FLOAT_EQ(thirty[1].previousWeight, 0.5f);
    EXPECT_FLOAT_EQ(thirty[1].weight, 1.0f);

    // A change of rate starts the sums again.
    const std::vector<Frame> twenty = batch(pacing, 60, 20);
    EXPECT_EQ(pacing.lastGameRate, 20u);
    ASSERT_EQ(twenty.size(), 3u);
    const float expected[3] = {1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(twenty[i].weight, expected[i]);
        EXPECT_FLOAT_EQ(twenty[i].previousWeight, i == 0 ? 0.0f : expected[i - 1]);
    }
}

// A missing target rate leaves the sums as they are, while the other reasons clear them together
// with the drop request. The time step follows the game rate, or falls back to about a thirtieth
// of a second when that rate is 0.
TEST(FramePacing, WorkloadsThatAreNotInterpolatedGetOneFrameAndResetTheSums) {
    struct Case {
        const char* label;
        uint32_t targetRate;
        uint32_t gameRate;
        bool paused;
        bool keyEmpty;
        bool reset;
        float timeStep;
    };
    const Case cases[] = {
        {"no target rate", 0, 30, false, false, false, 1.0f / 30.0f},
        {"game rate unknown", 60, 0, false, false, true, 0.033333335f},
        {"paused", 60, 30, true, false, true, 1.0f / 30.0f},
        {"no interpolation target", 60, 30, false, true, true, 1.0f / 30.0f},
        {"game at the target", 60, 60, false, false, true, 1.0f / 60.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FramePacing pacing;
        // Nonzero sums and a pending drop make a reset visible in the checks below.
        pacing.targetTicks = 60;
        pacing.renderedTicks = 45;
        pacing.lastTargetRate = 60;
        pacing.lastGameRate = 30;
        pacing.dropNextFrame = true;
        const bool interpolate = pacing.decide(c.targetRate, c.gameRate, c.paused, c.keyEmpty);
        EXPECT_FALSE(interpolate);
        EXPECT_EQ(pacing.beginBatch(c.targetRate, c.gameRate, interpolate), 1u);
        EXPECT_FLOAT_EQ(FramePacing::timeStep(c.targetRate, c.gameRate, interpolate), c.timeStep);
        EXPECT_EQ(pacing.targetTicks, c.reset ? 0 : 60);
        EXPECT_EQ(pacing.renderedTicks, c.reset ? 0 : 45);
        EXPECT_EQ(pacing.dropNextFrame, !c.reset);
    }
    EXPECT_FLOAT_EQ(FramePacing::timeStep(60, 30, true), 1.0f / 60.0f);
}

// The first batch ends with nothing owed. In the second, one of three frames is dropped and its 20
// ticks are counted at once, so the first frame drawn runs from one third to two thirds.
TEST(FramePacing, AWaitForThePresentThreadCostsTheNextBatchOneFrame) {
    FramePacing pacing;
    batch(pacing, 60, 20);
    pacing.dropNextFrame = true;
    const std::vector<Frame> frames = batch(pacing, 60, 20);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(pacing.dropNextFrame);
    // The dropped frame counts as shown: the batch ends on the game frame.
    EXPECT_FLOAT_EQ(frames[0].previousWeight, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(frames[0].weight, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(frames[1].weight, 1.0f);
    EXPECT_EQ(batch(pacing, 60, 20).size(), 3u);

    // A batch of one frame keeps the request for later.
    FramePacing single;
    // At 45 to 30 the workloads get 1 and 2 frames in turn: 45 ticks pay for one frame and leave
    // 15, and then 60 pay for two. The third batch has a single frame again, so there is none to
    // spare.
    EXPECT_EQ(batch(single, 45, 30).size(), 1u);
    EXPECT_EQ(batch(single, 45, 30).size(), 2u);
    single.dropNextFrame = true;
    EXPECT_EQ(batch(single, 45, 30).size(), 1u);
    EXPECT_TRUE(single.dropNextFrame);
}

TEST(FramePacing, FramesCutForANewerWorkloadStillCountAsShown) {
    FramePacing pacing;
    const bool interpolate = pacing.decide(60, 20, false, false);
    ASSERT_EQ(pacing.beginBatch(60, 20, interpolate), 3u);
    float w = 0.0f, pw = 0.0f;
    pacing.nextWeights(60, 20, w, pw);
    // One frame was weighed and two are skipped: 20 + 2 * 20 = 60 ticks, exactly what the workload
    // owed. Without this the next batch would grow by the frames that were cut.
    pacing.skipFrames(20, 3 - 1);
    EXPECT_EQ(pacing.targetTicks, pacing.renderedTicks);
    EXPECT_EQ(batch(pacing, 60, 20).size(), 3u);
}

// The batch loop's budget with a fake clock: each rendered frame advances the
// clock by its render time.
struct BudgetRun {
    std::vector<bool> droppedFrames;
};

// Frames are numbered from 1. A dropped frame takes no render time from the list and leaves the
// clock alone, but frameDone is called for it all the same.
BudgetRun runBudget(uint32_t gameRate, int64_t before, uint32_t frameCount, const std::vector<int64_t>& renderTimes) {
    int64_t clock = before;
    FrameBudget budget(gameRate, clock, frameCount);
    BudgetRun run;
    size_t next = 0;
    for (uint32_t i = 1; i <= frameCount; i++) {
        int64_t elapsed = 0;
        const bool drop = budget.dropFrame(i, clock, elapsed);
        run.droppedFrames.push_back(drop);
        if (!drop) {
            const int64_t time = renderTimes[next++ % renderTimes.size()];
            clock += time;
            budget.frameRendered(time);
        }
        budget.frameDone();
    }
    return run;
}

TEST(FrameBudget, FramesThatWouldBeLateAreDropped) {
    // A game frame at 30 per second lasts 33333 microseconds. Of these, 3333 passed before the
    // batch, so two frames share 30000 and each gets 15000.
    const FrameBudget budget(30, 3333, 2);
    EXPECT_EQ(budget.budget, 33333);
    EXPECT_EQ(budget.slice, 15000);
    struct Case {
        const char* label;
        uint32_t gameRate;
        int64_t before;
        uint32_t frameCount;
        std::vector<int64_t> renderTimes;
        std::vector<bool> dropped;
    };
    // In the fourth case the budget is 50000 and a slice 12500. The first frame ends at 30000,
    // past the starts of frames 2 and 3 at 12500 and 25000. Frame 4 may start until 37500, but
    // 30000 plus the average of 30000 is 60000 and overruns. In the last case frame 3 is late at
    // 32000 against 25000, and frame 4 fits: 32000 + 16000 = 48000.
    const Case cases[] = {
        {"in time", 30, 3333, 2, {14000}, {false, false}},
        {"first frame past its slice", 30, 3333, 2, {15001}, {false, true}},
        {"no budget without a game rate", 0, 3333, 3, {90000}, {false, false, false}},
        // The fourth frame is within its schedule, but the average frame
        // would end past the budget.
        {"average would overrun", 20, 0, 4, {30000}, {false, true, true, true}},
        {"only the late frame goes", 20, 0, 4, {12000, 20000, 1000}, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runBudget(c.gameRate, c.before, c.frameCount, c.renderTimes).droppedFrames, c.dropped);
    }
}

} // namespace
} // namespace XELU
