/*
 * Chooses the framebuffers and render targets a framebuffer pair draws into, brings their contents
 * up to date and tracks what was last written to them. selectPairTargets() fills PairTargets,
 * which recordPairLastWrites() reads to store the type and scaled area of the write.
 * preparePairImage() uses that record to find newer pixels held by a target of the other type,
 * then loads missing rows from storage. The remaining functions cap the number of draw calls and
 * report excluded ones to the profiler.
 */
#include "xelu/frame/pair_targets.hpp"

#include <algorithm>
#include <cmath>

#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/framebuffer_pair.hpp"

namespace XELU {
namespace {

constexpr uint8_t DepthPixelSize = 2;                // Depth images are 16-bit.
constexpr uint32_t TallLimitWithoutGameHeight = 360; // 3/2 of 240 lines.

} // namespace

// Returns false for an empty draw area; targets then holds just the requested scale and
// multiplier, and no framebuffer has been requested. After true, colorFramebuffer or
// depthFramebuffer can still be null, and so can the render targets, so callers have to check each
// pointer.
bool selectPairTargets(const FramebufferPair& pair, const PairTargetInputs& inputs,
                       FramebufferManager& framebufferManager, RenderTargetManager& renderTargetManager,
                       PairTargets& targets) {
    targets = PairTargets();
    targets.resolutionScale = inputs.resolutionScale;
    targets.downsampleMultiplier = inputs.downsampleMultiplier;
    if (pair.drawColorArea.isEmpty()) {
        return false;
    }

    targets.width = pair.colorWidth;
    // The height counts from row 0 down to the bottom of the drawn area, not just the drawn rows.
    // A negative bottom is clamped before the cast, which would otherwise turn it into a huge
    // unsigned height.
    targets.height = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));

    // Tall images are drawn at half scale. With a gameHeight of 240 the limit is 360, so a height
    // of 480 at scale 4 and multiplier 2 goes down to scale 2 and multiplier 1. The y scale is at
    // least 2 here, but x may be smaller and needs its clamp to 1.
    const uint32_t limit = (inputs.gameHeight != 0) ? (inputs.gameHeight * 3 / 2) : TallLimitWithoutGameHeight;
    if ((targets.height >= limit) && (targets.resolutionScale.y >= 2.0f)) {
        targets.resolutionScale.x = std::max(targets.resolutionScale.x / 2.0f, 1.0f);
        targets.resolutionScale.y = std::max(targets.resolutionScale.y / 2.0f, 1.0f);
        targets.downsampleMultiplier = std::max(targets.downsampleMultiplier / 2, 1u);
    }

    // When this flag is set, the pair's color address is that of a depth image. It is then
    // requested as the depth framebuffer and colorFramebuffer stays null, which the code below and
    // recordPairLastWrites() rely on to recognize the case.
    const bool depthIsNextPair = (pair.fillFlags & FramebufferPair::FillFlagDepthClear) != 0;
    if (pair.depthRead || pair.depthWrite || depthIsNextPair) {
        const uint32_t address = depthIsNextPair ? pair.colorAddress : pair.depthAddress;
        targets.depthFramebuffer = &framebufferManager.get(address, DepthPixelSize, targets.width, targets.height);
        targets.depthFramebuffer->usedAsDepth = true;
    }
    if (!depthIsNextPair) {
        targets.colorFramebuffer =
            &framebufferManager.get(pair.colorAddress, pair.colorSiz, targets.width, targets.height);
    }

    if (targets.colorFramebuffer != nullptr) {
        const Framebuffer& fb = *targets.colorFramebuffer;
        targets.framebufferKey.colorTargetKey =
            RenderTargetKey(fb.addressStart, fb.width, fb.siz, Framebuffer::Type::Color);
        targets.colorTarget = renderTargetManager.get(targets.framebufferKey.colorTargetKey);
        // The interpolation target is drawn under the same color target key for different
        // interpolation numbers, so the number goes into the discriminator to keep the framebuffer
        // keys apart.
        if ((targets.colorTarget != nullptr) && (targets.colorTarget == inputs.interpolationTarget)) {
            targets.framebufferKey.discriminator = inputs.interpolationNumber;
        }
    }

    // This has to follow the halving for tall images, because it starts from the reduced scale.
    // The scaled size, the misalignment and the scale stored in the targets all depend on its
    // result.
    targets.resolutionScale = RenderTarget::computeFixedResolutionScale(targets.width, targets.resolutionScale);
    RenderTarget::computeScaledSize(targets.width, targets.height, targets.resolutionScale, targets.scaledWidth,
                                    targets.scaledHeight, targets.misalignment);

    if (targets.depthFramebuffer != nullptr) {
        const Framebuffer& fb = *targets.depthFramebuffer;
        targets.framebufferKey.depthTargetKey =
            RenderTargetKey(fb.addressStart, fb.width, fb.siz, Framebuffer::Type::Depth);
        targets.depthTarget = renderTargetManager.get(targets.framebufferKey.depthTargetKey);
        // The depth target gets its scale here because the recorder below is the color target
        // whenever there is one.
        if (targets.depthTarget != nullptr) {
            targets.depthTarget->resolutionScale = targets.resolutionScale;
        }
    }

    // The largest size covers the scaled area and both existing targets. A scaled area of 640x480
    // with a depth target of 1280x240 gives 1280x480.
    targets.largestWidth = targets.scaledWidth;
    targets.largestHeight = targets.scaledHeight;
    for (const RenderTarget* target : {targets.colorTarget, targets.depthTarget}) {
        if (target != nullptr) {
            targets.largestWidth = std::max(targets.largestWidth, target->width);
            targets.largestHeight = std::max(targets.largestHeight, target->height);
        }
    }

    // The depth target stands in as recorder when there is no color target, as with a depth clear.
    RenderTarget* recorder = (targets.colorTarget != nullptr) ? targets.colorTarget : targets.depthTarget;
    if (recorder != nullptr) {
        recorder->resolutionScale = targets.resolutionScale;
        recorder->downsampleMultiplier = targets.downsampleMultiplier;
        recorder->horizontalMisalignment = int32_t(targets.misalignment);
        // This is the rest of one scaled step: a y scale of 4 with misalignment 1 gives 3. Without
        // misalignment it has to be 0, not the whole step of 4.
        recorder->inverseHorizontalMisalignment =
            (targets.misalignment != 0)
                ? int32_t(std::lround(targets.resolutionScale.y)) - int32_t(targets.misalignment)
                : 0;
    }
    return true;
}

// Returns how many of the pair's calls still fit under the limit: with 90 drawn, a limit of 100
// and 25 calls, 10 are allowed. The early return also keeps the unsigned subtraction from wrapping
// when drawnBefore exceeds limit.
uint32_t allowedDrawCalls(uint32_t drawnBefore, uint32_t limit, uint32_t pairCalls) {
    if (drawnBefore >= limit) {
        return 0;
    }
    return std::min(limit - drawnBefore, pairCalls);
}

// Reports one exclusion as four instants that share workloadId and identity, so that a reader of
// the capture can join them again.
void recordExcludedFramebuffer(uint64_t workloadId, uint64_t frameCounter, uint32_t pairIndex, ExclusionReason reason,
                               uint32_t count, uint32_t firstExcluded, const FramebufferPair& pair) {
    if (!PerformanceProfiler::captureEnabled()) {
        return;
    }
    constexpr PerformanceCategory category = PerformanceCategory::Counter;
    // The identity has just 32 bits for the frame counter. A larger counter would lose its upper
    // bits in the shift and look like an earlier frame, so an overflow instant is recorded in
    // place of the four.
    if ((frameCounter >> 32) != 0) {
        PerformanceProfiler::recordCriticalInstant(category, "Recorder.FramebufferIdentityOverflow", workloadId,
                                                   frameCounter, pairIndex);
        return;
    }
    // The cast keeps the low value out of the upper half. High 3 and low 5 give 0x300000005.
    const auto packed = [](uint64_t high, uint64_t low) { return (high << 32) | uint32_t(low); };
    const uint64_t identity = packed(frameCounter, pairIndex);
    const FixedRect& area = pair.drawColorArea;
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer", workloadId, identity,
                                               packed(uint32_t(reason), count));
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer.DrawRange", workloadId, identity,
                                               packed(firstExcluded, count));
    // Going through uint32_t keeps a negative coordinate as its 32-bit pattern; widened directly
    // to 64 bits, its sign bits would overwrite the other half.
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer.BoundsLT", workloadId, identity,
                                               packed(uint32_t(area.ulx), uint32_t(area.uly)));
    PerformanceProfiler::recordCriticalInstant(category, "Renderer.ExcludedFramebuffer.BoundsRB", workloadId, identity,
                                               packed(uint32_t(area.lrx), uint32_t(area.lry)));
}

// Returns true only if rows from storage were copied into the target. A clear or a copy from
// another target does not count.
bool preparePairImage(RenderWorker* worker, const PairImage& image, uint32_t pairIndex,
                      RenderTargetManager& targetManager, const FramebufferStorage& storage,
                      FramebufferChangePool& changePool, const ShaderLibrary* shaderLibrary) {
    Framebuffer* framebuffer = image.framebuffer;
    RenderTarget* target = image.target;
    if ((framebuffer == nullptr) || (target == nullptr)) {
        return false;
    }

    // A marked image starts over: the earlier write is dropped, the target is cleared, and
    // resetting rowsLoaded makes the load below cover all rows again.
    if (image.marked) {
        framebuffer->discardLastWrite();
        if (image.type == Framebuffer::Type::Color) {
            target->clearColorTarget(worker);
        } else {
            target->clearDepthTarget(worker);
        }
        framebuffer->rowsLoaded = 0;
    } else if (framebuffer->isLastWriteDifferent(image.type)) {
        // The newest pixels are in the target of the type written last, which has the same
        // address, width and size. Once they are copied the last write is discarded; if the source
        // is null or empty, the record stays.
        RenderTarget* source = targetManager.get(RenderTargetKey(framebuffer->addressStart, framebuffer->width,
                                                                 framebuffer->siz, framebuffer->lastWriteType),
                                                 false);
        if ((source != nullptr) && !source->isEmpty()) {
            const FixedRect& rect = framebuffer->lastWriteRect;
            // Right and bottom are clamped to the already clamped left and top, so the unsigned
            // sizes cannot wrap. Edges at -8 and 40 give left 0 and width 40; edges at -20 and -4
            // give width 0.
            const int32_t left = std::max(rect.left(false), 0);
            const int32_t top = std::max(rect.top(false), 0);
            const int32_t right = std::max(rect.right(true), left);
            const int32_t bottom = std::max(rect.bottom(true), top);
            target->copyFromTarget(worker, source, uint32_t(left), uint32_t(top), uint32_t(right - left),
                                   uint32_t(bottom - top), shaderLibrary);
            framebuffer->discardLastWrite();
        }
    }

    bool rowsDrawn = false;
    if ((framebuffer->width != 0) && (framebuffer->rowsLoaded < framebuffer->height)) {
        // Loads just the rows added since the last load: with height 240 and 200 rows loaded, 40
        // rows starting at row 200.
        const uint32_t rowStart = framebuffer->rowsLoaded;
        const uint32_t rowCount = framebuffer->height - rowStart;
        const FramebufferChange* change = framebuffer->readChangeFromStorage(
            worker, storage, changePool, image.type, image.fmt, pairIndex, rowStart, rowCount, shaderLibrary);
        if (change != nullptr) {
            target->copyFromChanges(worker, *change, framebuffer->width, rowCount, rowStart, shaderLibrary);
            rowsDrawn = true;
        }
    }
    // The rows count as loaded even if storage returned no change, so they are not requested again
    // until the height grows or a marked image resets the count.
    framebuffer->rowsLoaded = framebuffer->height;
    return rowsDrawn;
}

void recordPairLastWrites(const FramebufferPair& pair, const PairTargets& targets, uint64_t timestamp,
                          bool depthRowsLoaded, bool depthLastWrittenAsColor) {
    if (targets.colorFramebuffer != nullptr) {
        Framebuffer& framebuffer = *targets.colorFramebuffer;
        // The area is scaled before merging because preparePairImage() uses lastWriteRect directly
        // as a rectangle in the scaled target.
        framebuffer.lastWriteRect.merge(
            pair.drawColorArea.scaled(targets.resolutionScale.x, targets.resolutionScale.y));
        framebuffer.lastWriteType = Framebuffer::Type::Color;
        framebuffer.lastWriteFmt = pair.colorFmt;
        framebuffer.lastWriteTimestamp = timestamp;
    }
    if (targets.depthFramebuffer != nullptr) {
        Framebuffer& framebuffer = *targets.depthFramebuffer;
        // Without a color framebuffer the depth image was drawn through the pair's color address,
        // so its extent is in drawColorArea.
        const FixedRect& area = (targets.colorFramebuffer != nullptr) ? pair.drawDepthArea : pair.drawColorArea;
        // Beside a color image, depth that was merely read is not recorded as a write, unless
        // loaded rows or earlier color contents mean that its target now holds the current data as
        // depth.
        const bool holdsDepth =
            (targets.colorFramebuffer == nullptr) || pair.depthWrite || depthRowsLoaded || depthLastWrittenAsColor;
        if (!area.isNull() && holdsDepth) {
            framebuffer.lastWriteRect.merge(area.scaled(targets.resolutionScale.x, targets.resolutionScale.y));
            framebuffer.lastWriteType = Framebuffer::Type::Depth;
            framebuffer.lastWriteFmt = Framebuffer::DepthFormat;
            framebuffer.lastWriteTimestamp = timestamp;
        }
    }
}

} // namespace XELU
