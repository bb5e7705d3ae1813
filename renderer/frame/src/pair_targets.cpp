#include "xelu/frame/pair_targets.hpp"

#include <algorithm>
#include <cmath>

#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/framebuffer_pair.hpp"

namespace XELU {
namespace {

constexpr uint8_t DepthPixelSize = 2;                 // Depth images are 16-bit.
constexpr uint32_t TallLimitWithoutGameHeight = 360;  // 3/2 of 240 lines.

} // namespace

bool selectPairTargets(const FramebufferPair &pair, const PairTargetInputs &inputs, FramebufferManager &framebufferManager,
                       RenderTargetManager &renderTargetManager, PairTargets &targets) {
    targets = PairTargets();
    targets.resolutionScale = inputs.resolutionScale;
    targets.downsampleMultiplier = inputs.downsampleMultiplier;
    if (pair.drawColorArea.isEmpty()) {
        return false;
    }

    targets.width = pair.colorWidth;
    targets.height = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));

    const uint32_t limit = (inputs.gameHeight != 0) ? (inputs.gameHeight * 3 / 2) : TallLimitWithoutGameHeight;
    if ((targets.height >= limit) && (targets.resolutionScale.y >= 2.0f)) {
        targets.resolutionScale.x = std::max(targets.resolutionScale.x / 2.0f, 1.0f);
        targets.resolutionScale.y = std::max(targets.resolutionScale.y / 2.0f, 1.0f);
        targets.downsampleMultiplier = std::max(targets.downsampleMultiplier / 2, 1u);
    }

    const bool depthIsNextPair = (pair.fillFlags & FramebufferPair::FillFlagDepthClear) != 0;
    if (pair.depthRead || pair.depthWrite || depthIsNextPair) {
        const uint32_t address = depthIsNextPair ? pair.colorAddress : pair.depthAddress;
        targets.depthFramebuffer = &framebufferManager.get(address, DepthPixelSize, targets.width, targets.height);
        targets.depthFramebuffer->usedAsDepth = true;
    }
    if (!depthIsNextPair) {
        targets.colorFramebuffer = &framebufferManager.get(pair.colorAddress, pair.colorSiz, targets.width, targets.height);
    }

    if (targets.colorFramebuffer != nullptr) {
        const Framebuffer &fb = *targets.colorFramebuffer;
        targets.framebufferKey.colorTargetKey = RenderTargetKey(fb.addressStart, fb.width, fb.siz, Framebuffer::Type::Color);
        targets.colorTarget = renderTargetManager.get(targets.framebufferKey.colorTargetKey);
        if ((targets.colorTarget != nullptr) && (targets.colorTarget == inputs.interpolationTarget)) {
            targets.framebufferKey.discriminator = inputs.interpolationNumber;
        }
    }

    targets.resolutionScale = RenderTarget::computeFixedResolutionScale(targets.width, targets.resolutionScale);
    RenderTarget::computeScaledSize(targets.width, targets.height, targets.resolutionScale, targets.scaledWidth,
                                    targets.scaledHeight, targets.misalignment);

    if (targets.depthFramebuffer != nullptr) {
        const Framebuffer &fb = *targets.depthFramebuffer;
        targets.framebufferKey.depthTargetKey = RenderTargetKey(fb.addressStart, fb.width, fb.siz, Framebuffer::Type::Depth);
        targets.depthTarget = renderTargetManager.get(targets.framebufferKey.depthTargetKey);
        if (targets.depthTarget != nullptr) {
            targets.depthTarget->resolutionScale = targets.resolutionScale;
        }
    }

    targets.largestWidth = targets.scaledWidth;
    targets.largestHeight = targets.scaledHeight;
    for (const RenderTarget *target : { targets.colorTarget, targets.depthTarget }) {
        if (target != nullptr) {
            targets.largestWidth = std::max(targets.largestWidth, target->width);
            targets.largestHeight = std::max(targets.largestHeight, target->height);
        }
    }

    RenderTarget *recorder = (targets.colorTarget != nullptr) ? targets.colorTarget : targets.depthTarget;
    if (recorder != nullptr) {
        recorder->resolutionScale = targets.resolutionScale;
        recorder->downsampleMultiplier = targets.downsampleMultiplier;
        recorder->horizontalMisalignment = int32_t(targets.misalignment);
        recorder->inverseHorizontalMisalignment =
            (targets.misalignment != 0) ? int32_t(std::lround(targets.resolutionScale.y)) - int32_t(targets.misalignment) : 0;
    }
    return true;
}

uint32_t allowedDrawCalls(uint32_t drawnBefore, uint32_t limit, uint32_t pairCalls) {
    if (drawnBefore >= limit) {
        return 0;
    }
    return std::min(limit - drawnBefore, pairCalls);
}

void recordExcludedFramebuffer(uint64_t workloadId, uint64_t frameCounter, uint32_t pairIndex, ExclusionReason reason,
                               uint32_t count, uint32_t firstExcluded, const FramebufferPair &pair) {
    if (!PerformanceProfiler::captureEnabled()) {
        return;
    }
    constexpr PerformanceCategory category = PerformanceCategory::Counter;
    if ((frameCounter >> 32) != 0) {
        PerformanceProfiler::recordCriticalInstant(category, "Recorder.FramebufferIdentityOverflow", workloadId, frameCounter, pairIndex);
        return;
    }
    const auto packed = [](uint64_t high, uint64_t low) { return (high << 32) | uint32_t(low); };
    const uint64_t identity = packed(frameCounter, pairIndex);
    const FixedRect &area = pair.drawColorArea;
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer", workloadId, identity,
                                               packed(uint32_t(reason), count));
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer.DrawRange", workloadId, identity,
                                               packed(firstExcluded, count));
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer.BoundsLT", workloadId, identity,
                                               packed(uint32_t(area.ulx), uint32_t(area.uly)));
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer.BoundsRB", workloadId, identity,
                                               packed(uint32_t(area.lrx), uint32_t(area.lry)));
}

} // namespace XELU
