// The visibility sweep: screen bounds of a triangle over the whole camera
// interval, with the rounding of the game's float matrices bounded at every
// step, so that nothing visible at some interpolation factor is reported
// culled.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "jorvo_tolvak.h"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/events.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "render_tags.hpp"
#include "visibility.hpp"

namespace jorvo::render {

namespace {

// World units to the matrices' units, and back.
constexpr double world_scale = 64.0;
// The error bound of one linear form: (its absolute terms + 1) x 32 ulp of
// a float.
constexpr double form_error = 32.0 * 0x1p-23;
// Left 1 beyond right 0 and top 1 beyond bottom 0: an inverted rectangle, the answer for a
// triangle that is off screen at every control matrix.
constexpr VisibilityRect nothing{1, 0, 1, 0};
// The hull has at most nine points and each of the four clips adds at most one to a convex
// polygon, so 13 are expected. clip_polygon still checks the capacity before each write.
constexpr std::size_t clip_capacity = 24;

using Interval = VisibilitySweep::Interval;

Interval operator+(Interval a, Interval b) { return {a.low + b.low, a.high + b.high}; }
Interval operator-(Interval a) { return {-a.high, -a.low}; }
// Negating b swaps its ends, so the result covers every pairing: [1, 2] - [0, 3] = [1, 2] + [-3,
// 0] = [-2, 2].
Interval operator-(Interval a, Interval b) { return a + -b; }
// With mixed signs either end can come from any pair, so all four products are compared: [-1, 2] *
// [3, 4] gives -3, -4, 6, 8 and so [-4, 8].
Interval operator*(Interval a, Interval b) {
    const double p[4] = {a.low * b.low, a.low * b.high, a.high * b.low, a.high * b.high};
    return {*std::min_element(p, p + 4), *std::max_element(p, p + 4)};
}
// A matrix element may rise or fall between the two views; the interval needs its low end first
// either way.
Interval span(double a, double b) { return {std::min(a, b), std::max(a, b)}; }

struct ScreenPoint {
    double x = 0;
    double y = 0;
};

// Twice the signed area of a, b, p. The hull builder drops the middle point when this is zero or
// negative, which also removes collinear and repeated points.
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
    // Called only when exactly one of s and e is inside. Their coordinates then differ, so the
    // divisor is not zero.
    const auto crossing = [&](ScreenPoint s, ScreenPoint e) {
        const double f = (bound - value(s)) / (value(e) - value(s));
        return ScreenPoint{s.x + f * (e.x - s.x), s.y + f * (e.y - s.y)};
    };
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i++) {
        // The first edge runs from the last point to the first: with three points, i = 0 pairs
        // point 2 with point 0. An empty polygon skips the loop, and with it the modulo by zero.
        const ScreenPoint s = in[(i + count - 1) % count];
        const ScreenPoint e = in[i];
        if (inside(e)) {
            // An edge that enters puts its crossing before its end point, which keeps the output
            // in polygon order; an edge that leaves puts out the crossing alone.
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

// Turns the two ends of the camera interval into control matrices for triangle() and the sphere
// test, and into a box around the eye for the distance and plane tests. Matrices act on row
// vectors: element 4 * i + j is row i, column j, with the translation in row 3.
VisibilitySweep::VisibilitySweep(const Matrix4& previousView, const Matrix4& currentView,
                                 const Matrix4& previousProjection, const Matrix4& currentProjection,
                                 VisibilityRect rect_, VisibilityViewport viewport_)
        : rect(rect_), viewport(viewport_) {
    const VisibilityViewport& v = viewport;
    // The comparisons are written negated so that a NaN fails them too. Positive scales matter
    // later: the clip tests rely on their sign, and the sphere test divides by them.
    if (!std::isfinite(v.scaleX) || !std::isfinite(v.scaleY) || !std::isfinite(v.offsetX) ||
        !std::isfinite(v.offsetY) || !(v.scaleX > 0) || !(v.scaleY > 0) || !(rect.left < rect.right) ||
        !(rect.top < rect.bottom)) {
        throw std::runtime_error("Invalid native visibility viewport mapping");
    }
    const Matrix4& v0 = previousView;
    const Matrix4& v1 = currentView;
    const Matrix4& p0 = previousProjection;
    const Matrix4& p1 = currentProjection;
    // Takes the larger projection scale of the two ends on each axis, so that the size test in
    // sphere() does not underestimate an object at either end.
    sizeBound = 32.0 * (std::max(std::fabs(double{p0[5]}), std::fabs(double{p1[5]})) * v.scaleY +
                        std::max(std::fabs(double{p0[0]}), std::fabs(double{p1[0]})) * v.scaleX);

    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            // With view and projection elements each moving linearly, their product is quadratic
            // in t: (1-t)^2 b0 + 2t(1-t) b1 + t^2 b2. The weights are not negative and sum to 1,
            // so what holds on one side of a plane for all three controls holds for every t. For
            // scalars 1 to 3 and 2 to 4 the controls are 2, 5 and 12; at t = 0.5 they give 0.5 +
            // 2.5 + 3 = 6, which is 2 * 3.
            double b0 = 0;
            double b1 = 0;
            double b2 = 0;
            for (int k = 0; k < 4; k++) {
                b0 += double{v0[4 * i + k]} * double{p0[4 * k + j]};
                b2 += double{v1[4 * i + k]} * double{p1[4 * k + j]};
                b1 += 0.5 *
                      (double{v1[4 * i + k]} * double{p0[4 * k + j]} + double{v0[4 * i + k]} * double{p1[4 * k + j]});
            }
            controls[0][4 * i + j] = b0;
            controls[1][4 * i + j] = b1;
            controls[2][4 * i + j] = b2;
        }
    }
    // Equal ends make all three controls identical, as for a camera without history. One matrix
    // then describes the whole interval and the tests do a third of the work.
    bool constant = true;
    for (int e = 0; e < 16; e++) {
        constant = constant && controls[1][e] == controls[0][e] && controls[2][e] == controls[0][e];
    }
    controlCount = constant ? 1 : 3;

    // The eye e solves e R + T = 0 for every view on the interval: bound it
    // with the interval inverse of the 3x3 block (its adjugate over its
    // determinant), elements taken between the two views.
    const auto r = [&](int i, int j) { return span(v0[4 * i + j], v1[4 * i + j]); };
    // The 2x2 determinant of rows i0, i1 and columns j0, j1, as an interval over all element
    // values between the two views.
    const auto minor = [&](int i0, int i1, int j0, int j1) { return r(i0, j0) * r(i1, j1) - r(i0, j1) * r(i1, j0); };
    // cofactor[i][j] of R.
    const Interval cofactor[3][3] = {
        {minor(1, 2, 1, 2), -minor(1, 2, 0, 2), minor(1, 2, 0, 1)},
        {-minor(0, 2, 1, 2), minor(0, 2, 0, 2), -minor(0, 2, 0, 1)},
        {minor(0, 1, 1, 2), -minor(0, 1, 0, 2), minor(0, 1, 0, 1)},
    };
    const Interval det = r(0, 0) * cofactor[0][0] + r(0, 1) * cofactor[0][1] + r(0, 2) * cofactor[0][2];
    // An interval that contains zero has no bounded reciprocal, so the eye may be anywhere. With
    // the infinite box distance() measures 0 and plane() takes the largest float for each portal
    // with a nonzero normal, so neither culls on a guess.
    if (det.low <= 0 && det.high >= 0) {
        const double infinity = std::numeric_limits<double>::infinity();
        eyeBox.fill({-infinity, infinity});
        return;
    }
    // The ends trade places under division: a determinant in [2, 4] gives [0.25, 0.5], and one in
    // [-4, -2] gives [-0.5, -0.25].
    const Interval reciprocal{1.0 / det.high, 1.0 / det.low};
    for (int j = 0; j < 3; j++) {
        Interval sum{0, 0};
        for (int i = 0; i < 3; i++) {
            // inverse[i][j] = cofactor[j][i] / det
            sum = sum + r(3, i) * (cofactor[j][i] * reciprocal);
        }
        // The eye is -T times the inverse of R. The negation turns the sum's high end into the low
        // end, and the division returns from matrix units to world units.
        const double a = -sum.high / world_scale;
        const double b = -sum.low / world_scale;
        eyeBox[j] = span(a, b);
    }
}

// Projects the three vertices with every control matrix and bounds the result by the convex hull
// of those points. While w stays positive, a projected point at any t is a weighted mean of the
// projected controls, so it cannot leave the hull. Returns a rectangle within both clip and the
// camera's own rectangle, or an empty one when the triangle cannot be seen.
VisibilityRect VisibilitySweep::triangle(const std::array<Point3, 3>& vertices, VisibilityRect clip) const {
    const VisibilityRect c{std::max(clip.left, rect.left), std::min(clip.right, rect.right),
                           std::max(clip.top, rect.top), std::min(clip.bottom, rect.bottom)};
    if (c.empty()) {
        return c;
    }
    const VisibilityViewport& v = viewport;
    // Three vertices times at most three control matrices.
    ScreenPoint points[9];
    std::size_t count = 0;
    bool in_front = false;
    bool behind = false;
    // One bit for each clip edge. A bit survives only if every vertex lies beyond that edge under
    // every control matrix, which rules out the whole triangle for the whole interval.
    unsigned common = 15;
    double err_x = 0;
    double err_y = 0;
    for (const Point3& vertex : vertices) {
        const double x = vertex[0] * world_scale;
        const double y = vertex[1] * world_scale;
        const double z = vertex[2] * world_scale;
        for (std::uint64_t m = 0; m < controlCount; m++) {
            const std::array<double, 16>& M = controls[m];
            const auto form = [&](int column) {
                return x * M[column] + y * M[4 + column] + z * M[8 + column] + M[12 + column];
            };
            // The error follows the size of the terms, not of their sum, because cancellation
            // keeps the rounding of the large terms. Terms 1000, -1000, 0 and 1 sum to 1, yet the
            // bound is 2002 * 32 ulp, about 0.0076.
            const auto bound = [&](int column) {
                return (std::fabs(z * M[8 + column]) + std::fabs(y * M[4 + column]) + std::fabs(x * M[column]) +
                        std::fabs(M[12 + column]) + 1.0) *
                       form_error;
            };
            const double w = form(3);
            const double ew = bound(3);
            const double sx = form(0) * v.scaleX;
            const double ex = bound(0) * v.scaleX;
            // Clip y points up and screen y points down, hence the sign.
            const double sy = -form(1) * v.scaleY;
            const double ey = bound(1) * v.scaleY;
            in_front = in_front || w + ew > 0;
            const double to_left = v.offsetX - c.left;
            const double to_right = c.right - v.offsetX;
            const double to_top = v.offsetY - c.top;
            const double to_bottom = c.bottom - v.offsetY;
            unsigned code = 0;
            // The edge test sx / w + offsetX < left, multiplied through by w so that it needs no
            // division and remains linear when w is zero or negative. With offsetX 160, left 0, w
            // 1 and sx -200 it gives 160 - 200 = -40: outside. The error terms are added, so a
            // point within rounding of the edge does not count as outside.
            code |= (to_left * w + sx + ex + std::fabs(to_left) * ew < 0) ? 1u : 0u;
            code |= (to_right * w - sx + ex + std::fabs(to_right) * ew < 0) ? 2u : 0u;
            code |= (to_top * w + sy + ey + std::fabs(to_top) * ew < 0) ? 4u : 0u;
            code |= (to_bottom * w - sy + ey + std::fabs(to_bottom) * ew < 0) ? 8u : 0u;
            common &= code;
            // A w that may be zero or negative has no usable projection. The point is left out of
            // the list and the flag makes the function give up on the hull below.
            if (w - ew <= 0) {
                behind = true;
            } else {
                points[count++] = {sx / w + v.offsetX, sy / w + v.offsetY};
                // The worst shift of the quotient when both numerator and w are off by their
                // bounds. With sx / w = 100, ew = 0.01, ex = 0.1 and w = 1.01 it is (1 + 0.1) / 1
                // = 1.1 pixels. The largest over all points serves as one margin for the whole
                // hull.
                err_x = std::max(err_x, (std::fabs(sx / w) * ew + ex) / (w - ew));
                err_y = std::max(err_y, (std::fabs(sy / w) * ew + ey) / (w - ew));
            }
        }
    }
    if (!in_front || common != 0) {
        return nothing;
    }
    // A triangle that may reach the eye plane can spread over any part of the screen, so the whole
    // clip rectangle is the answer. Past this line every point was projected and count is at least
    // three.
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
    // Monotone chain: the lower chain from left to right, then the upper one back. Together they
    // hold at most 2 * count - 1 points.
    ScreenPoint hull[2 * 9];
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; i++) {
        while (size >= 2 && cross(hull[size - 2], hull[size - 1], points[i]) <= 0) {
            size--;
        }
        hull[size++] = points[i];
    }
    // Keeps the upper chain from removing points of the lower one, whose last point, the
    // rightmost, is also where the upper chain starts.
    const std::size_t lower = size + 1;
    // The decrement in the condition makes the first pass use count - 2, since the rightmost point
    // is already on the hull.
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
    // The polygon itself is clipped, not its bounding box, because cutting a slanted shape on one
    // axis also shortens it on the other. The edges are moved out by the error margin so that a
    // hull within rounding of an edge is kept. Four clips swap the two buffers, so the result ends
    // in a.
    n = clip_polygon(a, n, b, true, false, c.left - err_x);
    n = clip_polygon(b, n, a, true, true, c.right + err_x);
    n = clip_polygon(a, n, b, false, false, c.top - err_y);
    n = clip_polygon(b, n, a, false, true, c.bottom + err_y);
    // Reached when the hull passes a corner of the clip rectangle: no single edge had all the
    // points outside it, but nothing overlaps.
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
    // The margin widens the bounds first, then the clip rectangle limits them: min_x 10.2 with
    // err_x 0.3 gives 9.9, and a left edge of 10 makes it 10.
    return {std::max(c.left, min_x - err_x), std::min(c.right, max_x + err_x), std::max(c.top, min_y - err_y),
            std::min(c.bottom, max_y + err_y)};
}

} // namespace jorvo::render

// Visibility cameras, histories and the hooks in the game's room walk. All of
// it runs on the one game thread that renders.
namespace jorvo::render {

namespace {

using tags::Limit;
using tags::report_limit;

// A camera and view as the render-camera pass began it.
struct VisibilityCamera {
    // The frame of the last begin_visibility on this record. It decides whether the stored
    // matrices are one frame old, and when the record may be taken for another view.
    std::uint64_t frame = 0;
    std::uint32_t cameraAddress = 0; // 0: free
    std::uint32_t owner = 0;         // the camera's followed entity (+0x138)
    std::uint32_t view = 0;
    // Stored without the aspect correction, which is applied only to the copies that go into the
    // sweep.
    Matrix4 currentProjection{};
    Matrix4 currentView{};
    Matrix4 previousProjection{};
    Matrix4 previousView{};
    // Set: door() and sphere() ignore their history, because the previous frame belongs to a
    // different shot.
    bool cut = true;
    std::optional<VisibilitySweep> sweep; // set: ready
};

// What the door hook answered from in this frame and the one before. Retired entries keep a
// nonzero key so that a lookup goes on past them; only an empty entry ends it.
struct DoorEntry {
    std::uint32_t key = 0; // the door; 0 empty, 1 retired
    std::uint64_t frame = 0;
    bool previousVisible = false;
    bool currentVisible = false;
};

struct SphereEntry {
    std::uint32_t key = 0; // the centre; 0 empty, 1 retired
    std::uint64_t frame = 0;
    std::array<float, 4> previous{}; // centre and radius
    std::array<float, 4> current{};
};

struct Visibility {
    std::array<VisibilityCamera, tags::visibility_cameras> cameras{};
    // A view begun while every record is in use: its current camera alone.
    VisibilityCamera spare;
    // Points into cameras or at spare, and is what all hooks read. It must be cleared together
    // with the record it points to.
    VisibilityCamera* active = nullptr;
    std::array<DoorEntry, tags::visibility_doors> doors{};
    std::array<SphereEntry, tags::visibility_spheres> spheres{};
};

Visibility visibility;

constexpr std::uint32_t camera_record_size = 0x14C;
constexpr std::uint32_t camera_owner = 0x138;
constexpr std::uint32_t camera_size_factor = 0x4C;
constexpr std::uint32_t camera_screen = 0x50; // left, right, top, bottom

[[noreturn]] void visibility_failure(const char* text) {
    const std::string line = std::string("Native visibility failed: ") + text;
    kavrun::error_handling::fatal(line.c_str());
}

// Ends the process on a std::exception, so that none of those leaves through the extern "C" hooks
// at the end.
template <typename Body>
void visibility_hook(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        visibility_failure(e.what());
    }
}

// The walk's locals live on the bounded stack; everything else in RDRAM.
void require(std::uint32_t address, std::uint32_t size) {
    if (!visibility_stack_contains(address, size) && !tags::in_rdram(address, size)) {
        throw std::runtime_error("Native visibility metadata is outside RDRAM");
    }
}

std::uint32_t read_word(const std::uint8_t* rdram, std::uint32_t address) {
    require(address, 4);
    return tolvak::read_u32(rdram, address);
}

// A NaN would make the later comparisons false and slip through the culling tests unnoticed, so it
// stops here.
float read_float(const std::uint8_t* rdram, std::uint32_t address) {
    require(address, 4);
    const float value = tolvak::read_f32(rdram, address);
    if (!std::isfinite(value)) {
        throw std::runtime_error("Nonfinite native visibility coordinate");
    }
    return value;
}

void write_float(std::uint8_t* rdram, std::uint32_t address, double value) {
    require(address, 4);
    // Checked while still a double: converting a value outside float's range is undefined.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        throw std::runtime_error("Native visibility result exceeds float range");
    }
    tolvak::write_f32(rdram, address, static_cast<float>(value));
}

std::uint32_t reg(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

const VisibilityCamera& interval(const char* missing) {
    if (visibility.active == nullptr || !visibility.active->sweep) {
        throw std::runtime_error(missing);
    }
    return *visibility.active;
}

// The history entry of a key: its own, or a reusable one (empty, retired or
// not touched in this or the previous camera frame) taken for it; null when
// the table has neither.
template <typename Entry, std::size_t N>
Entry* history_entry(std::array<Entry, N>& table, std::uint32_t key, std::uint64_t frame, bool& fresh) {
    // Linear probing from a slot chosen by the address without its two low bits. Nothing is
    // written here: on fresh the caller must fill the entry, key included, and must first check
    // for null, since fresh is also true then.
    const std::size_t start = (key >> 2) % N;
    Entry* reusable = nullptr;
    for (std::size_t i = 0; i < N; i++) {
        Entry& entry = table[(start + i) % N];
        if (entry.key == key) {
            fresh = false;
            return &entry;
        }
        // At camera frame 10 an entry last touched in frame 8 may be taken, one from frame 9 may
        // not: its values are still the previous state.
        if (reusable == nullptr && (entry.key <= 1 || entry.frame + 1 < frame)) {
            reusable = &entry;
        }
        // A new key takes the first reusable slot on its path, which is at or before the first
        // empty one, so the key cannot be stored beyond it.
        if (entry.key == 0 && reusable != nullptr) {
            break;
        }
    }
    fresh = true;
    return reusable;
}

void clear_camera(VisibilityCamera& camera) {
    camera = VisibilityCamera{};
    if (visibility.active == &camera) {
        visibility.active = nullptr;
    }
}

} // namespace

// Begins the interval that the hooks test against: finds the record of this camera and view,
// settles the previous matrices from its history, and builds the sweep. Must run before any hook
// of that view. The viewport pointer is dereferenced and must not be null.
void begin_visibility(std::uint8_t* rdram, std::uint64_t frame, std::uint32_t camera, std::uint32_t view, bool cut,
                      Matrix4 projection, const Matrix4& viewMatrix, const VisibilityViewport* viewport) {
    require(camera, camera_record_size);
    VisibilityCamera* record = nullptr;
    VisibilityCamera* reusable = nullptr;
    for (VisibilityCamera& candidate : visibility.cameras) {
        if (candidate.cameraAddress == camera && candidate.view == view) {
            record = &candidate;
            break;
        }
        // The same ageing rule as the history tables: a record used in this or the previous frame
        // still holds needed matrices.
        if (reusable == nullptr && (candidate.cameraAddress == 0 || candidate.frame + 1 < frame)) {
            reusable = &candidate;
        }
    }
    if (record == nullptr) {
        record = reusable;
    }
    bool restart = false;
    if (record == nullptr) {
        report_limit(Limit::visibility_cameras);
        record = &visibility.spare;
        // The spare record has no usable history, so its interval is the current matrices alone,
        // and the cut keeps doors and spheres from using theirs.
        cut = true;
        restart = true;
    }
    const std::uint32_t owner = tolvak::read_u32(rdram, camera + camera_owner);
    // The owner counts as well: a camera that now follows another entity starts over, as its old
    // matrices do not lead to the new ones.
    const bool same = record->cameraAddress == camera && record->view == view && record->owner == owner;
    Matrix4 previousProjection = projection;
    Matrix4 previousView = viewMatrix;
    if (!restart && same && !cut && frame == record->frame + 1) {
        // First begin in the next frame: the last current matrices become the previous ones. This
        // must come before the current ones are overwritten below.
        record->previousProjection = record->currentProjection;
        record->previousView = record->currentView;
        previousProjection = record->previousProjection;
        previousView = record->previousView;
    } else if (!restart && same && !cut && frame == record->frame) {
        // Begun again in the same frame: the previous matrices stay. Shifting here would replace
        // them with matrices from this very frame.
        previousProjection = record->previousProjection;
        previousView = record->previousView;
    } else if (!restart && same && cut && frame == record->frame) {
        // The new matrices, not stored.
    } else {
        // New record, new owner, skipped frame or a cut: both ends are the current matrices, which
        // leaves the sweep one control matrix.
        record->previousProjection = projection;
        record->previousView = viewMatrix;
    }
    record->currentProjection = projection;

    const float aspect = kavrun::get_aspect_ratio_scale();
    if (!std::isfinite(aspect) || !(aspect > 0)) {
        throw std::runtime_error("Invalid visibility aspect ratio");
    }
    // Elements 0, 4, 8 and 12 form the column that yields clip x. With a scale of 1.5 a point at x
    // = 1.2 w moves to 0.8 w, inside the wider picture. The record was stored beforehand; dividing
    // the stored matrix would apply the scale again next frame.
    for (const int element : {0, 4, 8, 12}) {
        projection[element] /= aspect;
        previousProjection[element] /= aspect;
    }
    const VisibilityRect rect{read_float(rdram, camera + camera_screen), read_float(rdram, camera + camera_screen + 4),
                              read_float(rdram, camera + camera_screen + 8),
                              read_float(rdram, camera + camera_screen + 12)};
    if (rect.empty()) {
        throw std::runtime_error("Empty native visibility viewport");
    }
    record->sweep.reset();
    record->sweep.emplace(previousView, viewMatrix, previousProjection, projection, rect, *viewport);
    record->view = view;
    record->currentView = viewMatrix;
    record->cameraAddress = camera;
    record->owner = owner;
    record->frame = frame;
    record->cut = cut;
    // Set last, once the checks and the sweep's constructor have passed.
    visibility.active = record;
}

void reset_visibility() {
    reset_visibility_stack();
    for (VisibilityCamera& camera : visibility.cameras) {
        camera = VisibilityCamera{};
    }
    visibility.spare = VisibilityCamera{};
    visibility.active = nullptr;
    visibility.doors.fill(DoorEntry{});
    visibility.spheres.fill(SphereEntry{});
}

// Forgets every camera, sphere and door tied to an address in the given range, so that something
// placed there later does not inherit their history.
void retire_visibility(std::uint32_t address, std::uint32_t size) {
    const auto in_range = [&](std::uint32_t x) {
        // Summed in 64 bits, since a range at the top of the address space would wrap to a small
        // end and match nothing.
        return x >= address && std::uint64_t{x} < std::uint64_t{address} + size;
    };
    for (VisibilityCamera& camera : visibility.cameras) {
        // A free record has zero in both fields and is skipped. A camera outside the range is
        // still cleared when its owner is inside.
        if ((camera.cameraAddress != 0 || camera.owner != 0) &&
            (in_range(camera.cameraAddress) || in_range(camera.owner))) {
            clear_camera(camera);
        }
    }
    if (visibility.spare.cameraAddress != 0 &&
        (in_range(visibility.spare.cameraAddress) || in_range(visibility.spare.owner))) {
        clear_camera(visibility.spare);
    }
    for (SphereEntry& sphere : visibility.spheres) {
        // Also matches when the address 36 or 64 bytes before the centre is in the range. For a
        // range of 0x20 bytes at 0x80100000, centre 0x80100024 lies outside, but 36 less is the
        // range's start. Keys 0 and 1 are markers, not addresses.
        if (sphere.key > 1 && (in_range(sphere.key) || in_range(sphere.key - 36) || in_range(sphere.key - 64))) {
            sphere = SphereEntry{};
            // Retired rather than empty: an empty slot here would end the search early for keys
            // stored further along the same path.
            sphere.key = 1;
        }
    }
    for (DoorEntry& door : visibility.doors) {
        if (door.key > 1 && in_range(door.key)) {
            door = DoorEntry{};
            door.key = 1;
        }
    }
}

namespace {

// Takes the game's verdict in r2 for the door in r4 and replaces it, so that a door open at either
// end of the interval is still walked through.
void door(tolvak_context* ctx) {
    const VisibilityCamera& camera = interval("Door traversal has no camera interval");
    const std::uint32_t key = reg(ctx->r4);
    const bool open = reg(ctx->r2) != 0;
    bool fresh = false;
    DoorEntry* entry = history_entry(visibility.doors, key, camera.frame, fresh);
    if (entry == nullptr) {
        report_limit(Limit::doors);
        return; // the game's verdict stands
    }
    if (fresh) {
        *entry = DoorEntry{key, camera.frame, open, open};
    } else if (entry->frame == camera.frame) {
        // A door tested several times in one frame keeps the last verdict; previousVisible is left
        // alone.
        entry->currentVisible = open;
    } else if (entry->frame + 1 == camera.frame) {
        entry->previousVisible = entry->currentVisible;
        entry->frame = camera.frame;
        entry->currentVisible = open;
    } else {
        // Not touched in the previous frame, so there is no state to carry over and the current
        // verdict serves for both.
        entry->previousVisible = open;
        entry->currentVisible = open;
        entry->frame = camera.frame;
    }
    // Open in frame 10 and closed from 11 on: frame 11 still answers 1, because the interval
    // starts at the open state, and frame 12 answers 0. On a cut the previous state does not
    // count.
    ctx->r2 = open ? 1 : (camera.cut ? 0 : (entry->previousVisible ? 1 : 0));
}

// The largest value of a x + b y + c z + d over the box (world units times
// the scale), with its rounding bound, for the control matrix's plane
// combination (a, b, c) of clip x, y and w.
double box_maximum(const std::array<double, 16>& m, double a, double b, double c,
                   const std::array<VisibilitySweep::Interval, 3>& box) {
    double total = 0;
    double bound = 0;
    for (int i = 0; i < 3; i++) {
        // The plane's coefficient along world axis i, collected from clip x, y and w. Each axis
        // then takes the box end that suits its sign: k = -2 over [1, 3] contributes -2, not -6.
        const double k = a * m[4 * i] + b * m[4 * i + 1] + c * m[4 * i + 3];
        const double low = k * box[i].low;
        const double high = k * box[i].high;
        total += std::max(low, high);
        bound += std::max(std::fabs(low), std::fabs(high));
    }
    const double constant = a * m[12] + b * m[13] + c * m[15];
    total += constant;
    return total + (std::fabs(constant) + bound + 1.0) * form_error;
}

// Answers 1 in r2 if the sphere may be visible at some point of the interval, 0 if not. Its centre
// is taken anywhere between the previous and current positions, independently of the camera, which
// can only make the answer more generous.
void sphere(std::uint8_t* rdram, tolvak_context* ctx) {
    if (visibility.active == nullptr || !visibility.active->sweep || visibility.active->cameraAddress != reg(ctx->r7)) {
        throw std::runtime_error("Object culling has no matching render camera");
    }
    const VisibilityCamera& camera = *visibility.active;
    const VisibilitySweep& sweep = *camera.sweep;
    const std::uint32_t centre = reg(ctx->r4);
    const std::uint32_t view_record = reg(ctx->r6);
    require(centre, 12);
    require(view_record, 36);
    // The radius arrives as raw float bits in an integer register, so it is reinterpreted, not
    // converted.
    const float radius = std::bit_cast<float>(reg(ctx->r5));
    if (!std::isfinite(radius) || radius < 0) {
        throw std::runtime_error("Invalid object radius");
    }
    const std::array<float, 4> now{read_float(rdram, centre), read_float(rdram, centre + 4),
                                   read_float(rdram, centre + 8), radius};
    bool fresh = false;
    SphereEntry* entry = history_entry(visibility.spheres, centre, camera.frame, fresh);
    std::array<float, 4> before = now;
    if (entry == nullptr) {
        report_limit(Limit::spheres); // tested at its current centre
    } else {
        if (fresh) {
            *entry = SphereEntry{centre, camera.frame, now, now};
        } else if (entry->frame != camera.frame) {
            // Runs on the first test in a new frame only; later tests of the same centre keep the
            // start of the interval. After a gap the sphere counts as having stood still.
            entry->previous = entry->frame + 1 == camera.frame ? entry->current : now;
        }
        entry->frame = camera.frame;
        entry->current = now;
        before = entry->previous;
    }
    double reach = radius;
    std::array<VisibilitySweep::Interval, 3> centres;
    for (int i = 0; i < 3; i++) {
        centres[i] = {now[i], now[i]};
    }
    if (!camera.cut) {
        for (int i = 0; i < 3; i++) {
            centres[i] = {std::min(now[i], before[i]), std::max(now[i], before[i])};
        }
        // The larger of both radii covers a sphere that grows or shrinks in between.
        reach = std::max(double{radius}, double{before[3]});
    }

    // Culled is the default: each early return below leaves this 0 in place.
    ctx->r2 = 0;
    if (read_float(rdram, camera.cameraAddress + camera_size_factor) * radius > 0.5f) {
        double w_min = std::numeric_limits<double>::infinity();
        for (std::uint64_t n = 0; n < sweep.controlCount; n++) {
            const std::array<double, 16>& m = sweep.controls[n];
            double w = m[15];
            for (int i = 0; i < 3; i++) {
                // Each axis takes the end of the centre's range that gives the smaller w, so w_min
                // is the closest the centre comes under any control matrix.
                w +=
                    std::min(centres[i].low * world_scale * m[4 * i + 3], centres[i].high * world_scale * m[4 * i + 3]);
            }
            w_min = std::min(w_min, w);
        }
        // Dividing by the smallest w overestimates the size, so an object is dropped only if it is
        // small throughout: radius 1, sizeBound 100 and w_min 100 give 1. With w_min at or below
        // zero the quotient means nothing and the planes decide.
        if (w_min > 0 && radius * sweep.sizeBound / w_min < 2) {
            return; // too small on screen at every t
        }
    }
    const std::uint32_t screen = read_word(rdram, view_record + 0x20);
    require(screen, 16);
    const double left = std::max(sweep.rect.left, double{read_float(rdram, screen)});
    const double right = std::min(sweep.rect.right, double{read_float(rdram, screen + 4)});
    const double top = std::max(sweep.rect.top, double{read_float(rdram, screen + 8)});
    const double bottom = std::min(sweep.rect.bottom, double{read_float(rdram, screen + 12)});
    if (left >= right || top >= bottom) {
        return;
    }
    const VisibilityViewport& v = sweep.viewport;
    // Rows are factors of clip x, y and w; a point is inside where the sum is not negative. For
    // left 0, offsetX 160 and scaleX 160 the first row is (1, 0, 1), that is x >= -w. The y rows
    // are reversed because screen y points down, and the last row asks for w >= 0.
    const double planes[5][3] = {
        {1, 0, -(left - v.offsetX) / v.scaleX},
        {-1, 0, (right - v.offsetX) / v.scaleX},
        {0, 1, -(v.offsetY - bottom) / v.scaleY},
        {0, -1, (v.offsetY - top) / v.scaleY},
        {0, 0, 1},
    };
    std::array<VisibilitySweep::Interval, 3> box;
    for (int i = 0; i < 3; i++) {
        box[i] = {(centres[i].low - reach) * world_scale, (centres[i].high + reach) * world_scale};
    }
    for (const auto& plane : planes) {
        double highest = -std::numeric_limits<double>::infinity();
        for (std::uint64_t n = 0; n < sweep.controlCount; n++) {
            highest = std::max(highest, box_maximum(sweep.controls[n], plane[0], plane[1], plane[2], box));
        }
        // Even the most favourable corner is outside under every control matrix, hence at every t.
        // All of them must agree on the same plane; a box outside different planes at different
        // times is kept.
        if (highest < 0) {
            return; // outside for every t
        }
    }
    ctx->r2 = 1;
}

// Lowers the distance in f0 to that from the room's point to the nearest place the eye occupies in
// the interval, and leaves it alone if the game's value is already smaller.
void distance(const std::uint8_t* rdram, tolvak_context* ctx) {
    const VisibilityCamera& camera = interval("Room distance culling has no camera interval");
    const std::uint32_t room = reg(ctx->r16);
    double sum = 0;
    for (int i = 0; i < 3; i++) {
        const double p = read_float(rdram, room + 0x40 + 4 * i);
        const auto& box = camera.sweep->eyeBox[i];
        // Zero inside the box, otherwise the gap to the nearer side: for the range [0, 10], p = 13
        // gives 3 and p = 5 gives 0.
        const double d = std::max({box.low - p, p - box.high, 0.0});
        sum += d * d;
    }
    ctx->f0.fl = std::min(ctx->f0.fl, static_cast<float>(std::sqrt(sum)));
}

// Raises f4 to the largest value of the portal's plane equation over the eye box, so that the
// portal counts as facing the camera if it does so from any eye position.
void plane(const std::uint8_t* rdram, tolvak_context* ctx) {
    const VisibilityCamera& camera = interval("Portal traversal has no camera interval");
    const std::uint32_t portal = reg(ctx->r22);
    require(portal, 28);
    double coefficients[4];
    for (int i = 0; i < 4; i++) {
        coefficients[i] = read_float(rdram, portal + 12 + 4 * i);
    }
    constexpr double largest = std::numeric_limits<float>::max();
    double m = coefficients[3];
    for (int i = 0; i < 3; i++) {
        const double k = coefficients[i];
        // Zero times an infinite bound is NaN and would spoil the sum.
        if (k == 0) {
            continue;
        }
        const auto& box = camera.sweep->eyeBox[i];
        const double bound = k > 0 ? box.high : box.low;
        if (!std::isfinite(bound)) {
            m = largest;
            break;
        }
        m += k * bound;
    }
    // Keeps the sum within float's range before the conversion below.
    m = std::clamp(m, -largest, largest);
    ctx->f4.fl = std::max(ctx->f4.fl, static_cast<float>(m));
}

// Widens the portal's visible rectangle, kept in the caller's stack frame (r29), by one triangle
// swept over the interval, then updates the plane values of the node. The triangle's number is in
// r23, the portal in r20 and the clip rectangle's address in r30.
void portal_triangle(std::uint8_t* rdram, tolvak_context* ctx) {
    const VisibilityCamera& camera = interval("Portal triangle has no camera interval");
    const std::uint32_t index = reg(ctx->r23);
    const std::uint32_t portal = reg(ctx->r20);
    const std::uint32_t frame = reg(ctx->r29);
    require(portal, 76);
    const std::uint32_t triangles = tolvak::read_u16(rdram, portal + 0x40);
    const std::uint32_t vertex_count = tolvak::read_u16(rdram, portal + 0x42);
    const std::uint32_t vertex_array = tolvak::read_u32(rdram, portal + 0x34);
    const std::uint32_t index_array = tolvak::read_u32(rdram, portal + 0x3C);
    const std::uint32_t width = (tolvak::read_u8(rdram, portal + 0x48) & 4) != 0 ? 2 : 1;
    if (index >= triangles || vertex_count == 0) {
        throw std::runtime_error("Invalid native portal triangle count");
    }
    // Both arrays are checked whole before use. The counts are 16 bits wide, so these products
    // cannot overflow.
    require(index_array, triangles * 3 * width);
    require(vertex_array, vertex_count * 12);
    std::array<Point3, 3> vertices;
    for (std::uint32_t k = 0; k < 3; k++) {
        // Triangle 2, corner 1 with two-byte indices is read at (2 * 3 + 1) * 2 = 14 bytes into
        // the array.
        const std::uint32_t at = index_array + (index * 3 + k) * width;
        const std::uint32_t vertex = width == 2 ? tolvak::read_u16(rdram, at) : tolvak::read_u8(rdram, at);
        if (vertex >= vertex_count) {
            throw std::runtime_error("Native portal index exceeds its vertex array");
        }
        for (std::uint32_t i = 0; i < 3; i++) {
            vertices[k][i] = read_float(rdram, vertex_array + vertex * 12 + 4 * i);
        }
    }
    const std::uint32_t clip_at = reg(ctx->r30);
    const VisibilityRect clip{read_float(rdram, clip_at), read_float(rdram, clip_at + 4),
                              read_float(rdram, clip_at + 8), read_float(rdram, clip_at + 12)};
    const VisibilityRect r = camera.sweep->triangle(vertices, clip);
    if (!r.empty()) {
        const std::uint32_t accumulated = frame + 144;
        VisibilityRect sum{read_float(rdram, accumulated), read_float(rdram, accumulated + 4),
                           read_float(rdram, accumulated + 8), read_float(rdram, accumulated + 12)};
        // An empty sum is replaced, not joined: its coordinates are no real bounds and would
        // stretch the union.
        sum = sum.empty() ? r
                          : VisibilityRect{std::min(sum.left, r.left), std::max(sum.right, r.right),
                                           std::min(sum.top, r.top), std::max(sum.bottom, r.bottom)};
        write_float(rdram, accumulated, sum.left);
        write_float(rdram, accumulated + 4, sum.right);
        write_float(rdram, accumulated + 8, sum.top);
        write_float(rdram, accumulated + 12, sum.bottom);
        require(frame + 0xA7, 1);
        // Set only when a triangle added to the rectangle, and not cleared here for one that did
        // not.
        tolvak::write_u8(rdram, frame + 0xA7, 1);
    }
    const std::uint32_t node = read_word(rdram, frame + 0xE0);
    // From here on the work is done for invisible triangles too.
    write_float(rdram, node + 80, ctx->f4.fl);
    const double largest =
        std::max({read_float(rdram, node + 8), read_float(rdram, node + 44), read_float(rdram, node + 80)});
    // All four values become the largest of the three, the one just written included. It is read
    // out before the loop, as the writes overwrite its sources.
    for (const std::uint32_t offset : {8u, 44u, 80u, 116u}) {
        write_float(rdram, node + offset, largest);
    }
}

} // namespace

} // namespace jorvo::render

extern "C" void jorvo_visibility_door(std::uint8_t*, tolvak_context* ctx) {
    jorvo::render::visibility_hook([&] { jorvo::render::door(ctx); });
}

extern "C" void jorvo_visibility_sphere(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::render::visibility_hook([&] { jorvo::render::sphere(rdram, ctx); });
}

extern "C" void jorvo_visibility_distance(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::render::visibility_hook([&] { jorvo::render::distance(rdram, ctx); });
}

extern "C" void jorvo_visibility_plane(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::render::visibility_hook([&] { jorvo::render::plane(rdram, ctx); });
}

extern "C" void jorvo_visibility_triangle(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::render::visibility_hook([&] { jorvo::render::portal_triangle(rdram, ctx); });
}
