#pragma once

// A run of work into one colour image and one depth image, with its
// projections and the framebuffer operations around its draws. The vectors
// are storage that grows and is never shrunk; the counts say how many
// entries are in use.

#include <cstdint>
#include <vector>

#include "xelu/common/math.hpp"
#include "xelu/framebuffer/framebuffer_operation.hpp"
#include "xelu/records/game_call.hpp"
#include "xelu/records/projection.hpp"

namespace XELU {

struct FramebufferPair {
    enum class FlushReason : uint32_t {
        None = 0,
        SamplingColorImage = 1,
        SamplingDepthImage = 2,
        ColorImageChanged = 3,
        DepthImageChanged = 4,
        ProcessedAll = 5,
    };

    // fillFlags bit 0: drawn only with fill-mode rectangles into a 16-bit
    // colour image that the next pair uses as its depth image.
    static constexpr uint8_t FillFlagDepthClear = 1;

    uint32_t colorAddress = 0;
    uint8_t colorFmt = 0;
    uint8_t colorSiz = 0;
    uint16_t colorWidth = 0;
    uint8_t colorChanged = 0; // Kept by reset.
    uint32_t depthAddress = 0;
    uint8_t depthChanged = 0; // Kept by reset.
    uint8_t fillFlags = 0;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections;
    uint32_t projectionCount = 0;
    uint32_t reservedCount = 0; // Cleared by reset; not otherwise used.
    uint32_t gameCallCount = 0;
    bool depthRead = false;
    bool depthWrite = false;
    bool syncRequired = false;
    bool fillRectsOnly = true;
    std::vector<uint32_t> discards;                              // RDRAM addresses of framebuffers to discard.
    std::vector<FramebufferOperation> framebufferOperations;     // Run before the draws.
    std::vector<FramebufferOperation> postFramebufferOperations; // Run after the draws.
    uint32_t rgbDitherCounts[4] = {};
    FixedRect scissorArea;
    FixedRect drawColorArea;
    FixedRect drawDepthArea;
    FlushReason flushReason = FlushReason::None;

    void reset();
    // Appends a projection and returns its index.
    uint32_t changeProjection(uint32_t transformIndex, Projection::Type type);
    bool inProjection(uint32_t transformIndex, Projection::Type type) const;
    // Adds the call to the last projection; one must be open.
    void addGameCall(const GameCall& call);
    bool isEmpty() const;
    // false for a pair whose only call is a forced-blend rectangle that blends
    // zero with the memory alpha and the blend colour.
    bool earlyPresentCandidate() const;

    // The inspector's text for a flush reason.
    static const char* flushReasonText(FlushReason reason);
};

} // namespace XELU
