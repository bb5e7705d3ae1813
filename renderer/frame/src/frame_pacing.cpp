/*
 * Spreads rendered frames over game frames by counting ticks: a game frame moves the target on by
 * targetRate and a rendered frame by gameRate, so remainders carry over instead of being rounded
 * away. decide comes first and clears the counts when interpolation stops or a rate changes;
 * beginBatch then gives the number of frames and nextWeights places each of them. FrameBudget
 * judges from elapsed time whether to drop a frame.
 */
#include "xelu/frame/frame_pacing.hpp"

#include <algorithm>

namespace XELU {

bool FramePacing::decide(uint32_t targetRate, uint32_t gameRate, bool paused, bool keyEmpty) {
    if (targetRate == 0) {
        return false;
    }
    const bool interpolate = (gameRate != 0) && (gameRate < targetRate) && !paused && !keyEmpty;
    if (!interpolate || (gameRate != lastGameRate) || (targetRate != lastTargetRate)) {
        lastGameRate = gameRate;
        lastTargetRate = targetRate;
        targetTicks = 0;
        renderedTicks = 0;
        dropNextFrame = false;
    }
    return interpolate;
}

uint32_t FramePacing::beginBatch(uint32_t targetRate, uint32_t gameRate, bool interpolate) {
    if (!interpolate) {
        return 1;
    }
    targetTicks += targetRate;
    // With rates 60 and 25, three batches give 2, 2 and 3 frames: 60 / 25, then 70 / 25, then 80 /
    // 25.
    int64_t frameCount = (targetTicks - renderedTicks) / int64_t(gameRate);
    if ((frameCount >= 2) && dropNextFrame) {
        frameCount -= 1;
        // The dropped frame's ticks still count, or the next batch would ask for it again.
        renderedTicks += gameRate;
        dropNextFrame = false;
    }
    return uint32_t(std::max<int64_t>(frameCount, 0));
}

float FramePacing::timeStep(uint32_t targetRate, uint32_t gameRate, bool interpolate) {
    if (interpolate) {
        return 1.0f / float(targetRate);
    }
    return (gameRate != 0) ? (1.0f / float(gameRate)) : UnsteadyTimeStep;
}

void FramePacing::nextWeights(uint32_t targetRate, uint32_t gameRate, float& weight, float& previousWeight) {
    const auto position = [&] {
        return std::clamp(float(int64_t(targetRate) + renderedTicks - targetTicks) / float(targetRate), 0.0f, 1.0f);
    };
    // At 60 and 20 a batch's weights run 0 to 1/3, 1/3 to 2/3 and 2/3 to 1.
    previousWeight = position();
    renderedTicks += gameRate;
    weight = position();
}

void FramePacing::skipFrames(uint32_t gameRate, uint32_t count) { renderedTicks += int64_t(count) * gameRate; }

FrameBudget::FrameBudget(uint32_t gameRate, int64_t elapsedBeforeBatch, uint32_t frameCount)
        : budget((gameRate != 0) ? (1000000 / int64_t(gameRate)) : 0), t0(elapsedBeforeBatch) {
    slice = (frameCount != 0) ? ((budget - t0) / int64_t(frameCount)) : 0;
}

bool FrameBudget::dropFrame(uint32_t frameNumber, int64_t now, int64_t& elapsed) const {
    elapsed = now - t0;
    if ((frameNumber < 2) || (budget == 0)) {
        return false;
    }
    const int64_t average = (rendered != 0) ? (renderTimeSum / rendered) : 0;
    return (elapsed > schedule) || (average + elapsed > budget - t0);
}

void FrameBudget::frameRendered(int64_t renderTime) {
    renderTimeSum += renderTime;
    rendered += 1;
}

} // namespace XELU
