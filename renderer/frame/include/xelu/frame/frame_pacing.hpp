#pragma once

// How many frames the render thread draws for one workload and where each of
// them lies between the previous and the current game frame. With a target
// rate T above the game's rate R the tick sums make the frames per workload
// follow T / R over time (R = 30, T = 60: two frames at weights 0.5 and 1;
// R = 25, T = 60: 2, 2, 3, 2, ...); dropped or cut frames still count as
// shown, so later workloads do not catch up. Owned by the render thread.

#include <cstdint>
#include <functional>

namespace XELU {

struct FramePacing {
    // The time step of a frame without interpolation when the game's pace is
    // not steady: 1 / 30 s.
    static constexpr float UnsteadyTimeStep = 0.033333335f;

    int64_t targetTicks = 0;   // Sum of T over the interpolated workloads since the last reset.
    int64_t renderedTicks = 0; // Sum of R over the frames rendered or dropped since then.
    uint32_t lastTargetRate = 0;
    uint32_t lastGameRate = 0;
    // The render thread had to wait for the present thread: the next batch
    // renders one frame fewer.
    bool dropNextFrame = false;

    // Whether the workload is interpolated; a change of either rate (or a
    // workload that is not interpolated while a target rate is set) resets
    // the tick sums. With T = 0 nothing changes.
    bool decide(uint32_t targetRate, uint32_t gameRate, bool paused, bool keyEmpty);
    // Frames to render for the workload; adds T to the target ticks when
    // interpolating.
    uint32_t beginBatch(uint32_t targetRate, uint32_t gameRate, bool interpolate);
    static float timeStep(uint32_t targetRate, uint32_t gameRate, bool interpolate);
    // The next interpolated frame's weights (current, before); counts the
    // frame as shown.
    void nextWeights(uint32_t targetRate, uint32_t gameRate, float& weight, float& previousWeight);
    // A frame that is not rendered still counts as shown.
    void skipFrames(uint32_t gameRate, uint32_t count);
};

// The budget of one workload's batch: the game's frame period (none when R is
// 0), spread evenly over the frames after the time spent before the batch.
// Times are microseconds since the workload started.
struct FrameBudget {
    int64_t budget = 0;
    int64_t t0 = 0;
    int64_t slice = 0;
    int64_t schedule = 0;
    int64_t renderTimeSum = 0;
    int64_t rendered = 0;

    FrameBudget(uint32_t gameRate, int64_t elapsedBeforeBatch, uint32_t frameCount);
    // From the second frame on, with a budget: true when the frame would be
    // late. elapsed is now - t0.
    bool dropFrame(uint32_t frameNumber, int64_t now, int64_t& elapsed) const;
    void frameRendered(int64_t renderTime);
    void frameDone() { schedule += slice; }
};

} // namespace XELU
