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
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"

namespace XELU {

class FramebufferChangePool;
class FramebufferManager;
class FramebufferStorage;
class RenderWorker;
class ShaderLibrary;
struct FramebufferPair;

struct PairTargetInputs {
    interop::float2 resolutionScale = {1.0f, 1.0f}; // The configuration's.
    uint32_t downsampleMultiplier = 1;
    uint32_t gameHeight = 0; // The game's output height; 0 when unknown.
    // The target interpolated frames go to (or null) and the frame's number.
    const RenderTarget* interpolationTarget = nullptr;
    uint32_t interpolationNumber = 0;
};

struct PairTargets {
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    RenderFramebufferKey framebufferKey;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    // The largest of the scaled size and the existing targets' sizes.
    uint32_t largestWidth = 0;
    uint32_t largestHeight = 0;
    uint32_t misalignment = 0; // The third output of RenderTarget::computeScaledSize.
    interop::float2 resolutionScale = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
};

// Fills targets and answers true when the pair is drawn. The records and
// targets are created in the managers when missing; the colour target (the
// depth target without one) records the scale, the downsample multiplier and
// the misalignment.
bool selectPairTargets(const FramebufferPair& pair, const PairTargetInputs& inputs,
                       FramebufferManager& framebufferManager, RenderTargetManager& renderTargetManager,
                       PairTargets& targets);

// What one image of a pair (its colour or its depth image) holds before the
// pair draws into its target.
struct PairImage {
    Framebuffer* framebuffer = nullptr;
    RenderTarget* target = nullptr;
    Framebuffer::Type type = Framebuffer::Type::Color;
    uint8_t fmt = 0;     // The format its RDRAM rows are read with.
    bool marked = false; // The pair's colour or depth mark: the image was cleared or replaced.
};

// Brings an image's target up to date inside the open command list. A marked
// image starts from a cleared target and reloads every row; otherwise content
// last written as the other type is copied over from the target that holds
// it. Then the rows of the framebuffer not yet loaded into the target
// (rowsLoaded up to height) are read from the workload's snapshot for the
// pair and drawn into it, and every row counts as loaded. Answers whether
// RDRAM rows were drawn into the target.
bool preparePairImage(RenderWorker* worker, const PairImage& image, uint32_t pairIndex,
                      RenderTargetManager& targetManager, const FramebufferStorage& storage,
                      FramebufferChangePool& changePool, const ShaderLibrary* shaderLibrary);

// After a pair's pass: the colour framebuffer's last write grows by the drawn
// colour area at the pair's scale. The depth framebuffer takes the drawn depth
// area (the colour area when the pair has no colour framebuffer) when that is
// not null and the depth image really holds depth now: the pair has only a
// depth framebuffer, or writes depth, or RDRAM rows were drawn into its depth
// target, or its previous last write was colour.
void recordPairLastWrites(const FramebufferPair& pair, const PairTargets& targets, uint64_t timestamp,
                          bool depthRowsLoaded, bool depthLastWrittenAsColor);

// Why draw calls of a pair were left out.
enum class ExclusionReason : uint32_t {
    PairDeclined = 1,  // The pair is not drawn; count: its draw calls.
    DrawCallLimit = 2, // The debugger's draw-call limit; count: the calls cut.
};

// The draw calls a pair may draw when `drawnBefore` calls of earlier pairs
// (declined ones included) were counted against `limit`.
uint32_t allowedDrawCalls(uint32_t drawnBefore, uint32_t limit, uint32_t pairCalls);

// The profiler's record of excluded draw calls, only while capture is
// enabled: "Renderer.ExcludedFramebuffer" with its draw range and the pair's
// drawn colour area, identified by (frameCounter << 32) | pairIndex, or one
// "Recorder.FramebufferIdentityOverflow" once frameCounter passes 32 bits.
void recordExcludedFramebuffer(uint64_t workloadId, uint64_t frameCounter, uint32_t pairIndex, ExclusionReason reason,
                               uint32_t count, uint32_t firstExcluded, const FramebufferPair& pair);

} // namespace XELU
