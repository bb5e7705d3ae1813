// The visibility sweep: screen bounds of a triangle over the whole camera
// interval, with the rounding of the game's float matrices bounded at every
// step, so that nothing visible at some interpolation factor is reported
// culled.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "visibility.hpp"

namespace jorvo::render {

namespace {

// World units to the matrices' units, and back.
constexpr double world_scale = 64.0;
// The error bound of one linear form: (its absolute terms + 1) x 32 ulp of
// a float.
constexpr double form_error = 32.0 * 0x1p-23;
constexpr VisibilityRect nothing{1, 0, 1, 0};
constexpr std::size_t clip_capacity = 24;

using Interval = VisibilitySweep::Interval;

Interval operator+(Interval a, Interval b) { return {a.low + b.low, a.high + b.high}; }
Interval operator-(Interval a) { return {-a.high, -a.low}; }
Interval operator-(Interval a, Interval b) { return a + -b; }
Interval operator*(Interval a, Interval b) {
    const double p[4] = {a.low * b.low, a.low * b.high, a.high * b.low, a.high * b.high};
    return {*std::min_element(p, p + 4), *std::max_element(p, p + 4)};
}
Interval span(double a, double b) { return {std::min(a, b), std::max(a, b)}; }

struct ScreenPoint {
    double x = 0;
    double y = 0;
};

double cross(ScreenPoint a, ScreenPoint b, ScreenPoint p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Keeps the part of the polygon on the inside of one axis boundary: the
// coordinate (x when `vertical`) at least `bound` (`below` false) or at most
// it (`below` true).
std::size_t clip_polygon(const ScreenPoint* in, std::size_t count, ScreenPoint* out, bool vertical, bool below,
                         double bound) {
    const auto value = [&](ScreenPoint p) { return vertical ? p.x : p.y; };
    const auto inside = [&](ScreenPoint p) { return below ? value(p) <= bound : value(p) >= bound; };
    const auto crossing = [&](ScreenPoint s, ScreenPoint e) {
        const double f = (bound - value(s)) / (value(e) - value(s));
        return ScreenPoint{s.x + f * (e.x - s.x), s.y + f * (e.y - s.y)};
    };
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i++) {
        const ScreenPoint s = in[(i + count - 1) % count];
        const ScreenPoint e = in[i];
        if (inside(e)) {
            if (!inside(s) && n < clip_capacity) {
                out[n++] = crossing(s, e);
            }
            if (n < clip_capacity) {
                out[n++] = e;
            }
        } else if (inside(s) && n < clip_capacity) {
            out[n++] = crossing(s, e);
        }
    }
    return n;
}

} // namespace

VisibilitySweep::VisibilitySweep(const Matrix4& previousView, const Matrix4& currentView,
                                 const Matrix4& previousProjection, const Matrix4& currentProjection,
                                 VisibilityRect rect_, VisibilityViewport viewport_)
        : rect(rect_), viewport(viewport_) {
    const VisibilityViewport& v = viewport;
    if (!std::isfinite(v.scaleX) || !std::isfinite(v.scaleY) || !std::isfinite(v.offsetX) ||
        !std::isfinite(v.offsetY) || !(v.scaleX > 0) || !(v.scaleY > 0) || !(rect.left < rect.right) ||
        !(rect.top < rect.bottom)) {
        throw std::runtime_error("Invalid native visibility viewport mapping");
    }
    const Matrix4& v0 = previousView;
    const Matrix4& v1 = currentView;
    const Matrix4& p0 = previousProjection;
    const Matrix4& p1 = currentProjection;
    sizeBound = 32.0 * (std::max(std::fabs(double{p0[5]}), std::fabs(double{p1[5]})) * v.scaleY +
                        std::max(std::fabs(double{p0[0]}), std::fabs(double{p1[0]})) * v.scaleX);

    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            double b0 = 0;
            double b1 = 0;
            double b2 = 0;
            for (int k = 0; k < 4; k++) {
                b0 += double{v0[4 * i + k]} * double{p0[4 * k + j]};
                b2 += double{v1[4 * i + k]} * double{p1[4 * k + j]};
                b1 += 0.5 * (double{v1[4 * i + k]} * double{p0[4 * k + j]} +
                             double{v0[4 * i + k]} * double{p1[4 * k + j]});
            }
            controls[0][4 * i + j] = b0;
            controls[1][4 * i + j] = b1;
            controls[2][4 * i + j] = b2;
        }
    }
    bool constant = true;
    for (int e = 0; e < 16; e++) {
        constant = constant && controls[1][e] == controls[0][e] && controls[2][e] == controls[0][e];
    }
    controlCount = constant ? 1 : 3;

    // The eye e solves e R + T = 0 for every view on the interval: bound it
    // with the interval inverse of the 3x3 block (its adjugate over its
    // determinant), elements taken between the two views.
    const auto r = [&](int i, int j) { return span(v0[4 * i + j], v1[4 * i + j]); };
    const auto minor = [&](int i0, int i1, int j0, int j1) { return r(i0, j0) * r(i1, j1) - r(i0, j1) * r(i1, j0); };
    // cofactor[i][j] of R.
    const Interval cofactor[3][3] = {
        {minor(1, 2, 1, 2), -minor(1, 2, 0, 2), minor(1, 2, 0, 1)},
        {-minor(0, 2, 1, 2), minor(0, 2, 0, 2), -minor(0, 2, 0, 1)},
        {minor(0, 1, 1, 2), -minor(0, 1, 0, 2), minor(0, 1, 0, 1)},
    };
    const Interval det = r(0, 0) * cofactor[0][0] + r(0, 1) * cofactor[0][1] + r(0, 2) * cofactor[0][2];
    if (det.low <= 0 && det.high >= 0) {
        const double infinity = std::numeric_limits<double>::infinity();
        eyeBox.fill({-infinity, infinity});
        return;
    }
    const Interval reciprocal{1.0 / det.high, 1.0 / det.low};
    for (int j = 0; j < 3; j++) {
        Interval sum{0, 0};
        for (int i = 0; i < 3; i++) {
            // inverse[i][j] = cofactor[j][i] / det
            sum = sum + r(3, i) * (cofactor[j][i] * reciprocal);
        }
        const double a = -sum.high / world_scale;
        const double b = -sum.low / world_scale;
        eyeBox[j] = span(a, b);
    }
}

VisibilityRect VisibilitySweep::triangle(const std::array<Point3, 3>& vertices, VisibilityRect clip) const {
    const VisibilityRect c{std::max(clip.left, rect.left), std::min(clip.right, rect.right),
                           std::max(clip.top, rect.top), std::min(clip.bottom, rect.bottom)};
    if (c.empty()) {
        return c;
    }
    const VisibilityViewport& v = viewport;
    ScreenPoint points[9];
    std::size_t count = 0;
    bool in_front = false;
    bool behind = false;
    unsigned common = 15;
    double err_x = 0;
    double err_y = 0;
    for (const Point3& vertex : vertices) {
        const double x = vertex[0] * world_scale;
        const double y = vertex[1] * world_scale;
        const double z = vertex[2] * world_scale;
        for (std::uint64_t m = 0; m < controlCount; m++) {
            const std::array<double, 16>& M = controls[m];
            const auto form = [&](int column) { return x * M[column] + y * M[4 + column] + z * M[8 + column] + M[12 + column]; };
            const auto bound = [&](int column) {
                return (std::fabs(z * M[8 + column]) + std::fabs(y * M[4 + column]) + std::fabs(x * M[column]) +
                        std::fabs(M[12 + column]) + 1.0) *
                       form_error;
            };
            const double w = form(3);
            const double ew = bound(3);
            const double sx = form(0) * v.scaleX;
            const double ex = bound(0) * v.scaleX;
            const double sy = -form(1) * v.scaleY;
            const double ey = bound(1) * v.scaleY;
            in_front = in_front || w + ew > 0;
            const double to_left = v.offsetX - c.left;
            const double to_right = c.right - v.offsetX;
            const double to_top = v.offsetY - c.top;
            const double to_bottom = c.bottom - v.offsetY;
            unsigned code = 0;
            code |= (to_left * w + sx + ex + std::fabs(to_left) * ew < 0) ? 1u : 0u;
            code |= (to_right * w - sx + ex + std::fabs(to_right) * ew < 0) ? 2u : 0u;
            code |= (to_top * w + sy + ey + std::fabs(to_top) * ew < 0) ? 4u : 0u;
            code |= (to_bottom * w - sy + ey + std::fabs(to_bottom) * ew < 0) ? 8u : 0u;
            common &= code;
            if (w - ew <= 0) {
                behind = true;
            } else {
                points[count++] = {sx / w + v.offsetX, sy / w + v.offsetY};
                err_x = std::max(err_x, (std::fabs(sx / w) * ew + ex) / (w - ew));
                err_y = std::max(err_y, (std::fabs(sy / w) * ew + ey) / (w - ew));
            }
        }
    }
    if (!in_front || common != 0) {
        return nothing;
    }
    if (behind) {
        return c;
    }

    // At most nine points: ascending by x, ties by y.
    const auto before = [](ScreenPoint a, ScreenPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    for (std::size_t i = 1; i < count; i++) {
        for (std::size_t j = i; j > 0 && before(points[j], points[j - 1]); j--) {
            std::swap(points[j], points[j - 1]);
        }
    }
    ScreenPoint hull[2 * 9];
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; i++) {
        while (size >= 2 && cross(hull[size - 2], hull[size - 1], points[i]) <= 0) {
            size--;
        }
        hull[size++] = points[i];
    }
    const std::size_t lower = size + 1;
    for (std::size_t i = count - 1; i-- > 0;) {
        while (size >= lower && cross(hull[size - 2], hull[size - 1], points[i]) <= 0) {
            size--;
        }
        hull[size++] = points[i];
    }
    if (size > 1) {
        size--; // the first point closes the upper chain
    }

    ScreenPoint a[clip_capacity];
    ScreenPoint b[clip_capacity];
    std::copy(hull, hull + size, a);
    std::size_t n = size;
    n = clip_polygon(a, n, b, true, false, c.left - err_x);
    n = clip_polygon(b, n, a, true, true, c.right + err_x);
    n = clip_polygon(a, n, b, false, false, c.top - err_y);
    n = clip_polygon(b, n, a, false, true, c.bottom + err_y);
    if (n == 0) {
        return nothing;
    }
    double min_x = a[0].x, max_x = a[0].x, min_y = a[0].y, max_y = a[0].y;
    for (std::size_t i = 1; i < n; i++) {
        min_x = std::min(min_x, a[i].x);
        max_x = std::max(max_x, a[i].x);
        min_y = std::min(min_y, a[i].y);
        max_y = std::max(max_y, a[i].y);
    }
    return {std::max(c.left, min_x - err_x), std::min(c.right, max_x + err_x), std::max(c.top, min_y - err_y),
            std::min(c.bottom, max_y + err_y)};
}

} // namespace jorvo::render
