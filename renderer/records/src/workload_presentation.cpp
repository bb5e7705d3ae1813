/*
 * Chooses which framebuffer pair of a workload to present, walking from the newest pair to the
 * oldest and stopping at the first that fits a visible VI by colour address, width and pixel size.
 * The outcome lands in presentFbPairIndex and presentedVI, which are cleared first, so -1 means
 * suppressed or no match.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "xelu/records/workload.hpp"

namespace XELU {

void Workload::selectPresentation(const VIHistory& history, EnhancementConfiguration::Presentation::Mode mode,
                                  bool suppress) {
    using Mode = EnhancementConfiguration::Presentation::Mode;
    presentFbPairIndex = -1;
    presentedVI = {};
    earlyPresent = (mode == Mode::PresentEarly) && !suppress;
    if (suppress) {
        return;
    }

    if ((fbPairCount > fbPairs.size()) || (fbPairCount > uint32_t(std::numeric_limits<int32_t>::max()))) {
        throw std::runtime_error("Workload presentation: framebuffer count exceeds owned storage");
    }

    const int32_t depth = ((mode == Mode::SkipBuffering) || (mode == Mode::PresentEarly)) ? 3 : 1;
    thread_local std::vector<uint32_t> examined;
    examined.clear();
    for (int32_t i = int32_t(fbPairCount) - 1; i >= 0; i--) {
        const FramebufferPair& pair = fbPairs[size_t(i)];
        if (pair.drawColorArea.isEmpty()) {
            continue;
        }

        // Only the newest drawing of an address is judged.
        bool seen = false;
        for (uint32_t address : examined) {
            seen |= (address == pair.colorAddress);
        }
        if (seen) {
            continue;
        }
        // Recorded before the candidate test, so a rejected newest drawing still hides older pairs
        // at its address.
        examined.push_back(pair.colorAddress);

        if (!pair.earlyPresentCandidate()) {
            continue;
        }

        for (int32_t j = 0; j < depth; j++) {
            // Steps back through a ring of three; adding 3 first keeps the index from going below
            // zero: viIndex 0 with j 1 reads entry 2.
            const VI& vi = history.entries[(history.viIndex + 3 - j) % 3].vi;
            if (!vi.visible() || (pair.colorAddress != vi.fbAddress()) || (pair.colorWidth != vi.fbSize().x) ||
                (pair.colorSiz != vi.fbSiz())) {
                continue;
            }

            presentFbPairIndex = i;
            presentedVI = vi;
            return;
        }
    }
}

} // namespace XELU
