/*
 * Chooses the projection a grapple line should be drawn with and turns the line's two end points
 * into pixel positions and depths for the shader. The choice goes by how many world triangles each
 * projection draws. The projection step works in double precision and homogeneous coordinates,
 * clips the line to the depth range, and narrows to float only after checking that the results
 * stay finite.
 */
#include "xelu/draw/grapple_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "xelu/draw/rect_conversion.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/records/draw_data.hpp"
#include "xelu/records/framebuffer_pair.hpp"

namespace XELU {

namespace {

using Point = std::array<double, 4>;

// v (a row vector) times m.
Point multiply(const Point& v, const interop::float4x4& m) {
    Point result = {};
    for (int column = 0; column < 4; column++) {
        double sum = 0.0;
        for (int row = 0; row < 4; row++) {
            sum += v[row] * double(m.rows[row][column]);
        }
        result[column] = sum;
    }
    return result;
}

bool finiteRatio(double value, double w) {
    const float ratio = float(value / w);
    return std::isfinite(ratio);
}

} // namespace

// Returns an index into pair.projections, or -1 when the line is hidden or no projection
// qualifies.
int32_t grappleWorldProjection(const FramebufferPair& pair, const DrawData& drawData, const ModernRenderState& state,
                               const ModernGrappleLine& line) {
    if (!line.visible) {
        return -1;
    }

    const bool interpolated = !drawData.worldTransforms.empty() &&
                              (drawData.interpolatedWorldTransforms.size() == drawData.worldTransforms.size());
    const uint64_t transformCount =
        interpolated ? drawData.interpolatedWorldTransforms.size() : drawData.worldTransforms.size();
    int32_t chosen = -1;
    uint64_t best = 0;
    // Takes the smaller of the stated count and the real vector size, so the loop stays inside the
    // vector.
    const uint32_t count = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
    for (uint32_t p = 0; p < count; p++) {
        const Projection& projection = pair.projections[p];
        if (projection.scissorUnion.isNull() || !projection.usesViewport()) {
            continue;
        }

        // World geometry: calls drawn through world transforms.
        const uint32_t calls = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
        uint64_t score = 0;
        for (uint32_t c = 0; c < calls; c++) {
            const DrawCall& call = projection.gameCalls[c].drawCall;
            // An inverted range means the call uses no world transform, so its triangles do not
            // count.
            if (call.minWorldIndex <= call.maxWorldIndex) {
                score += call.triangleCount;
            }
        }

        // The strict comparison keeps the earlier projection on a tie and shuts out a score of
        // zero. Scores of 120, 300 and 300 choose index 1 if its anchor matrix exists. That lookup
        // runs only for a score that beats the best so far.
        if ((score > best) &&
            (modernLightingAnchorMatrix(drawData, state, projection, calls, transformCount) != NoAnchorTransform)) {
            best = score;
            chosen = int32_t(p);
        }
    }

    return chosen;
}

// Returns false when nothing can be drawn; constants is written only once every check has passed.
bool projectGrappleLine(const ModernGrappleLine& line, const GrappleView& view, interop::ModernGrappleCB& constants) {
    const interop::RSPViewport& vp = view.viewport;
    const double halfX = double(view.resolution.x) / 2.0;
    const double halfY = double(view.resolution.y) / 2.0;
    const auto toClip = [&](const float* p) {
        Point c = {64.0 * p[0], 64.0 * p[1], 64.0 * p[2], 1.0};
        c = multiply(multiply(multiply(c, view.world), view.view), view.projection);
        Point out;
        // The viewport is applied without dividing by W, so the result stays linear for clipping.
        // With W 1, x 0.5, scale and translate 160 and halfX 160, this gives 240 / 160 - 1 = 0.5
        // before the screen scale and offset.
        out[0] = ((c[0] * vp.scale.x + c[3] * vp.translate.x) / halfX - c[3]) * view.screenScale.x +
                 view.screenOffset.x * c[3];
        out[1] = (c[3] - (c[3] * vp.translate.y - vp.scale.y * c[1]) / halfY) * view.screenScale.y +
                 view.screenOffset.y * c[3];
        out[2] = c[2] * vp.scale.z + c[3] * vp.translate.z;
        out[3] = c[3];
        return out;
    };

    Point start = toClip(line.start);
    Point end = toClip(line.end);
    if (!finiteClipPoint(start) || !finiteClipPoint(end)) {
        return false;
    }

    // Clip to 0 <= Z <= W.
    double t0 = 0.0;
    double t1 = 1.0;
    const double nearStart = start[2], nearEnd = end[2];
    const double farStart = start[3] - start[2], farEnd = end[3] - end[2];
    // Both ends beyond the same plane leave nothing to draw. This also ensures that consider never
    // divides by zero, since one distance is negative and the other is not.
    if (((nearStart < 0.0) && (nearEnd < 0.0)) || ((farStart < 0.0) && (farEnd < 0.0))) {
        return false;
    }

    // Each end outside a plane moves to its crossing: the start to the
    // larger, the end to the smaller parameter; the plane that set it fixes Z.
    enum class Plane {
        None,
        Near,
        Far
    };
    Plane startPlane = Plane::None, endPlane = Plane::None;
    const auto consider = [&](double outsideStart, double outsideEnd, Plane plane) {
        if ((outsideStart >= 0.0) && (outsideEnd >= 0.0)) {
            return;
        }
        // For distances -1 and 3 the crossing is at -1 / -4 = 0.25 of the way from start to end.
        const double t = outsideStart / (outsideStart - outsideEnd);
        if (outsideStart < 0.0) {
            // The None test records a plane even if rounding leaves t equal to the initial limit.
            if ((startPlane == Plane::None) || (t > t0)) {
                t0 = t;
                startPlane = plane;
            }
        } else if ((endPlane == Plane::None) || (t < t1)) {
            t1 = t;
            endPlane = plane;
        }
    };
    consider(nearStart, nearEnd, Plane::Near);
    consider(farStart, farEnd, Plane::Far);
    // The line enters one plane only after leaving the other, as with a start at 0.75 and an end
    // at 0.25.
    if (t0 > t1) {
        return false;
    }

    // Copies of the unclipped ends, so that moving the start does not shift the interpolation for
    // the end.
    const Point s = start, e = end;
    const auto at = [&](double t, Plane plane) {
        Point p;
        for (int i = 0; i < 4; i++) {
            p[i] = s[i] + (e[i] - s[i]) * t;
        }
        // Z is set exactly on the plane, so rounding cannot push it outside the depth check below.
        p[2] = (plane == Plane::Near) ? 0.0 : p[3];
        return p;
    };

    if (startPlane != Plane::None) {
        start = at(t0, startPlane);
    }

    if (endPlane != Plane::None) {
        end = at(t1, endPlane);
    }

    if (!finiteClipPoint(start) || !finiteClipPoint(end)) {
        return false;
    }

    for (const Point* p : {&start, &end}) {
        const double w = (*p)[3];
        // The negated comparisons also reject NaN, and the float test rejects a W such as 1e-50
        // that becomes zero when narrowed.
        if (!(w > 0.0) || !(float(w) > 0.0f) || !finiteRatio((*p)[0], w) || !finiteRatio((*p)[1], w) ||
            !finiteRatio((*p)[2], w)) {
            return false;
        }

        const double depth = (*p)[2] / w;
        if ((depth < 0.0) || (depth > 1.0)) {
            return false;
        }
    }

    const auto pixel = [&](const Point& p) {
        // Y is flipped because pixel rows grow downwards: x 0 and y 1 in a 640 by 480 viewport
        // land at (320, 0).
        return interop::float2{float(((p[0] / p[3]) * 0.5 + 0.5) * view.viewportWidth),
                               float((0.5 - (p[1] / p[3]) * 0.5) * view.viewportHeight)};
    };

    constants.startPixel = pixel(start);
    constants.startDepth = float(start[2] / start[3]);
    constants.endPixel = pixel(end);
    constants.endDepth = float(end[2] / end[3]);
    constants.color = GrappleLineColor;
    return true;
}

} // namespace XELU
