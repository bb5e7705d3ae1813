/*
 * Blends the grapple line's two ends between its previous and current samples, handing back an
 * unchanged copy when there is nothing to blend; the fourth lanes keep the input's values.
 */
#include "xelu/hooks/modern_render_state.hpp"

#include <algorithm>
#include <cmath>

namespace XELU {

ModernGrappleLine interpolateModernGrappleLine(const ModernGrappleLine& line, float factor) {
    ModernGrappleLine result = line;
    if (!line.visible || !line.hasPrevious || !std::isfinite(factor)) {
        return result;
    }

    const float t = std::clamp(factor, 0.0f, 1.0f);
    for (int i = 0; i < 3; i++) {
        result.start[i] = line.previousStart[i] * (1.0f - t) + line.start[i] * t;
        result.end[i] = line.previousEnd[i] * (1.0f - t) + line.end[i] * t;
    }

    return result;
}

} // namespace XELU
