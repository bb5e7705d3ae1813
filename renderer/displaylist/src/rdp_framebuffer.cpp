// The framebuffer checks of texture loads: a load that reads what the
// framebuffer pair being recorded has drawn closes that pair first.

#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Half-open byte ranges overlap when each starts below the other's end.
bool overlaps(uint32_t start, uint32_t end, uint32_t otherStart, uint32_t otherEnd) {
    return (start < otherEnd) && (otherStart < end);
}

} // namespace

void RDP::checkImageOverlap(uint32_t start, uint32_t end) {
    Workload &w = workload();
    if (w.fbPairCount == 0) {
        return;
    }

    FramebufferPair &pair = w.fbPairs[w.currentFramebufferPairIndex()];
    if (pair.drawColorArea.isEmpty()) {
        return;
    }

    // 32-bit address arithmetic, as the RDP's own.
    const uint32_t rowBytes = (uint32_t(pair.colorWidth) << pair.colorSiz) >> 1;
    const uint32_t colorStart = pair.colorAddress + uint32_t(pair.drawColorArea.top(false)) * rowBytes;
    const uint32_t colorEnd = pair.colorAddress + uint32_t(pair.drawColorArea.bottom(true)) * rowBytes;
    if (overlaps(start, end, colorStart, colorEnd)) {
        colorImageChanged = true;
    }
    else {
        if (!pair.depthWrite || pair.drawDepthArea.isEmpty()) {
            return;
        }

        const uint32_t depthRowBytes = uint32_t(pair.colorWidth) * 2;
        const uint32_t depthStart = pair.depthAddress + uint32_t(pair.drawDepthArea.top(false)) * depthRowBytes;
        const uint32_t depthEnd = pair.depthAddress + uint32_t(pair.drawDepthArea.bottom(true)) * depthRowBytes;
        if (!overlaps(start, end, depthStart, depthEnd)) {
            return;
        }

        depthImageChanged = true;
    }

    state->flush();
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::FlushReason::SamplingColorImage
                                                   : FramebufferPair::FlushReason::SamplingDepthImage);
}

} // namespace XELU
