/*
 * Collects the draw calls that go to one colour and depth image, grouped into projections, and
 * keeps summary flags about them. The caller opens a projection with changeProjection whenever
 * inProjection says the last one does not fit, then adds calls to it. Each added call updates the
 * depth, fill and dither summaries, which later decisions read without walking the calls again.
 * Projections are reused storage, so projectionCount and not the vector's size tells how many are
 * valid.
 */
#include "xelu/records/framebuffer_pair.hpp"

namespace XELU {

namespace {

// RDP other-mode fields.
uint32_t cycleType(uint32_t otherModeH) { return (otherModeH >> 20) & 3; }
// Values of the two-bit cycle type. Copy mode, 2, has no constant because nothing here tests for
// it.
constexpr uint32_t CycleOne = 0;
constexpr uint32_t CycleTwo = 1;
constexpr uint32_t CycleFill = 3;
constexpr uint32_t ForceBlendBit = 1u << 14;
constexpr uint32_t DepthCompareBit = 1u << 4;
constexpr uint32_t DepthUpdateBit = 1u << 5;

// The blender cycle that computes zero x blend colour + memory alpha x memory:
// A (first input's alpha) = zero (3), M (second colour) = blend colour (2),
// B (second input's alpha) = memory alpha (1).
bool blendsZeroWithMemory(uint32_t otherModeL, uint32_t cycle) {
    // The first cycle's fields lie two bits above the second's: a, m and b start at bits 26, 22
    // and 18 for cycle 0, and at 24, 20 and 16 for cycle 1.
    const uint32_t shift = (cycle == 0) ? 2 : 0;
    const uint32_t a = (otherModeL >> (24 + shift)) & 3;
    const uint32_t m = (otherModeL >> (20 + shift)) & 3;
    const uint32_t b = (otherModeL >> (16 + shift)) & 3;
    return (a == 3) && (m == 2) && (b == 1);
}

} // namespace

// The image addresses and formats are left as they were; Workload::addFramebufferPair writes them
// right after this call. Projections also keep their old contents until changeProjection takes
// them again.
void FramebufferPair::reset() {
    gameCallCount = 0;
    depthRead = false;
    depthWrite = false;
    syncRequired = false;
    // Starts true and is only ever lowered by addGameCall, so a pair without calls reads as true.
    fillRectsOnly = true;
    fillFlags = 0;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    reservedCount = 0;
    for (uint32_t& count : rgbDitherCounts) {
        count = 0;
    }

    flushReason = FlushReason::None;
    discards.clear();
    framebufferOperations.clear();
    postFramebufferOperations.clear();
    scissorArea.reset();
    drawColorArea.reset();
    drawDepthArea.reset();
}

// Opens a projection behind the existing ones and returns its index. The vector may move as it
// grows, so references to earlier projections do not survive this call.
uint32_t FramebufferPair::changeProjection(uint32_t transformIndex, Projection::Type type) {
    projectionCount++;
    if (projections.capacity() < projectionCount) {
        projections.reserve(size_t(projectionCount) * 2);
    }

    if (projections.size() < projectionCount) {
        projections.resize(projectionCount);
    }

    Projection& projection = projections[projectionCount - 1];
    // A reused element still holds an earlier frame's calls and lights. Reset must come before the
    // two assignments, since it clears both fields.
    projection.reset();
    projection.transformIndex = transformIndex;
    projection.type = type;
    return projectionCount - 1;
}

bool FramebufferPair::inProjection(uint32_t transformIndex, Projection::Type type) const {
    if (projectionCount == 0) {
        return false;
    }

    // Only the last projection is compared. Returning to an earlier transform opens a new
    // projection, which keeps the calls in drawing order.
    const Projection& last = projections[projectionCount - 1];
    return (last.type == type) && (last.transformIndex == transformIndex);
}

void FramebufferPair::addGameCall(const GameCall& call) {
    // Needs an open projection: changeProjection must have run since the last reset.
    Projection& projection = projections[projectionCount - 1];
    projection.addGameCall(call);

    const uint32_t otherModeL = call.drawCall.otherModeL;
    const uint32_t otherModeH = call.drawCall.otherModeH;
    depthRead = depthRead || ((otherModeL & DepthCompareBit) != 0);
    depthWrite = depthWrite || ((otherModeL & DepthUpdateBit) != 0);
    if (fillRectsOnly) {
        fillRectsOnly = (projection.type == Projection::Type::Rectangle) && (cycleType(otherModeH) == CycleFill);
    }

    gameCallCount++;
    // Bits 6 and 7 hold the RGB dither mode, so the index is 0 to 3.
    rgbDitherCounts[(otherModeH >> 6) & 3]++;
}

// Open projections do not count: a pair with a projection but no call or framebuffer operation is
// still empty, and addFramebufferPair takes it over.
bool FramebufferPair::isEmpty() const {
    return (gameCallCount == 0) && framebufferOperations.empty() && postFramebufferOperations.empty();
}

// Only a pair with exactly one call can be refused, and only if that call is a rectangle whose
// blender matches blendsZeroWithMemory. Pairs with no call or several are candidates at once.
bool FramebufferPair::earlyPresentCandidate() const {
    if (gameCallCount != 1) {
        return true;
    }

    for (uint32_t p = 0; p < projectionCount; p++) {
        const Projection& projection = projections[p];
        if ((projection.gameCallCount == 0) || (projection.type != Projection::Type::Rectangle)) {
            continue;
        }

        // The pair has one call in total, so the first entry of a non-empty projection is that
        // call.
        const DrawCall& call = projection.gameCalls[0].drawCall;
        const bool forceBlend = (call.otherModeL & ForceBlendBit) != 0;
        bool blocker = false;
        switch (cycleType(call.otherModeH)) {
        case CycleOne: blocker = forceBlend && blendsZeroWithMemory(call.otherModeL, 0); break;
        case CycleTwo:
            if (forceBlend) {
                blocker = blendsZeroWithMemory(call.otherModeL, 0) || blendsZeroWithMemory(call.otherModeL, 1);
            } else {
                // In two-cycle mode the first blender cycle counts even without force blend; the
                // second counts only with it.
                blocker = blendsZeroWithMemory(call.otherModeL, 0);
            }
            break;
        default: break;
        }

        if (blocker) {
            return false;
        }
    }

    return true;
}

const char* FramebufferPair::flushReasonText(FlushReason reason) {
    switch (reason) {
    case FlushReason::SamplingColorImage: return "The next framebuffer pair samples from this color image.";
    case FlushReason::SamplingDepthImage: return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged: return "The color image was changed.";
    case FlushReason::DepthImageChanged: return "The depth image was changed.";
    case FlushReason::ProcessedAll: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

} // namespace XELU
