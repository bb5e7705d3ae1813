#pragma once

// The step every framebuffer pair of a workload part starts from on the
// render thread, in target sizing, draw lists and passes alike: whether the
// pair is drawn at all, and with which framebuffer records, render targets
// and resolution scale. A pair with no drawn colour area is declined. Tall
// framebuffers (at least one and a half times the game's output height, 360
// lines without one) draw at half the scale and half the downsample
// multiplier when the vertical scale is 2 or more. A pair whose colour image
// is the next pair's depth image (fill flag bit 0) has only a depth
// framebuffer, at its colour address.

#include <cstdint>

#include "xelu/common/math_types.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"

namespace XELU {

class FramebufferManager;
struct Framebuffer;
struct FramebufferPair;

struct PairTargetInputs {
    interop::float2 resolutionScale = { 1.0f, 1.0f }; // The configuration's.
    uint32_t downsampleMultiplier = 1;
    uint32_t gameHeight = 0; // The game's output height; 0 when unknown.
    // The target interpolated frames go to (or null) and the frame's number.
    const RenderTarget *interpolationTarget = nullptr;
    uint32_t interpolationNumber = 0;
};

struct PairTargets {
    Framebuffer *colorFramebuffer = nullptr;
    Framebuffer *depthFramebuffer = nullptr;
    RenderFramebufferKey framebufferKey;
    RenderTarget *colorTarget = nullptr;
    RenderTarget *depthTarget = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    // The largest of the scaled size and the existing targets' sizes.
    uint32_t largestWidth = 0;
    uint32_t largestHeight = 0;
    uint32_t misalignment = 0; // The third output of RenderTarget::computeScaledSize.
    interop::float2 resolutionScale = { 1.0f, 1.0f };
    uint32_t downsampleMultiplier = 1;
};

// Fills targets and answers true when the pair is drawn. The records and
// targets are created in the managers when missing; the colour target (the
// depth target without one) records the scale, the downsample multiplier and
// the misalignment.
bool selectPairTargets(const FramebufferPair &pair, const PairTargetInputs &inputs, FramebufferManager &framebufferManager,
                       RenderTargetManager &renderTargetManager, PairTargets &targets);

// Why draw calls of a pair were left out.
enum class ExclusionReason : uint32_t {
    PairDeclined = 1,    // The pair is not drawn; count: its draw calls.
    DrawCallLimit = 2,   // The debugger's draw-call limit; count: the calls cut.
};

// The draw calls a pair may draw when `drawnBefore` calls of earlier pairs
// (declined ones included) were counted against `limit`.
uint32_t allowedDrawCalls(uint32_t drawnBefore, uint32_t limit, uint32_t pairCalls);

// The profiler's record of excluded draw calls, only while capture is
// enabled: "Renderer.ExcludedFramebuffer" with its draw range and the pair's
// drawn colour area, identified by (frameCounter << 32) | pairIndex, or one
// "Recorder.FramebufferIdentityOverflow" once frameCounter passes 32 bits.
void recordExcludedFramebuffer(uint64_t workloadId, uint64_t frameCounter, uint32_t pairIndex, ExclusionReason reason,
                               uint32_t count, uint32_t firstExcluded, const FramebufferPair &pair);

} // namespace XELU
