// The visibility sweep against a brute-force oracle on glm: random camera
// pairs (moving eyes, turning views, changing fields of view, eyes passing
// close to a vertex) and random triangles, each triangle sampled at 1,024
// factors t in [0, 1]: the vertices projected in double precision with the
// interpolated camera, the triangle clipped at w > 0 and to the clip
// rectangle. Every visible sample point must lie in the sweep's rectangle,
// an empty answer must have no visible sample, and the eye box must hold the
// eye at every t. With one camera the answer is the visible part's bounding
// box.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "jorvo_test/thrown.hpp"
#include "visibility.hpp"

namespace jorvo::render {
namespace {

constexpr int Samples = 1024;
constexpr double Units = 64.0; // the matrices' units per world unit
// Rounding apart between the oracle and the sweep, in pixels.
constexpr double Slack = 1e-6;
const VisibilityViewport Screen{160, 120, 160, 120};
const VisibilityRect Whole{0, 320, 0, 240};

Matrix4 floats(const glm::mat4& m) {
    Matrix4 out;
    std::copy(glm::value_ptr(m), glm::value_ptr(m) + 16, out.begin());
    return out;
}
glm::dmat4 doubles(const Matrix4& m) { return glm::dmat4(glm::make_mat4(m.data())); }

struct Camera {
    Matrix4 view;
    Matrix4 projection;
};

struct Pair {
    Camera previous;
    Camera current;
    glm::dmat4 view(double t) const { return (1 - t) * doubles(previous.view) + t * doubles(current.view); }
    glm::dmat4 projection(double t) const {
        return (1 - t) * doubles(previous.projection) + t * doubles(current.projection);
    }
    // e R + T = 0 for the view at t, in world units.
    glm::dvec3 eye(double t) const {
        const glm::dmat4 v = view(t);
        return -(glm::inverse(glm::dmat3(v)) * glm::dvec3(v[3])) / Units;
    }
    VisibilitySweep sweep(VisibilityRect rect = Whole) const {
        return VisibilitySweep(previous.view, current.view, previous.projection, current.projection, rect, Screen);
    }
};

Camera look(glm::vec3 eye, glm::vec3 target, float fovy) {
    return {floats(glm::lookAt(eye * float(Units), target * float(Units), glm::vec3(0, 1, 0))),
            floats(glm::perspective(glm::radians(fovy), 4.0f / 3.0f, 0.5f * float(Units), 4000.0f * float(Units)))};
}

// The part of a convex polygon where f(point) >= 0 (f linear along edges).
template <typename P, typename F>
std::vector<P> keep(const std::vector<P>& polygon, F f) {
    std::vector<P> out;
    for (std::size_t i = 0; i < polygon.size(); i++) {
        const P& s = polygon[(i + polygon.size() - 1) % polygon.size()];
        const P& e = polygon[i];
        const double fs = f(s), fe = f(e);
        if ((fs >= 0) != (fe >= 0)) {
            out.push_back(s + (e - s) * (fs / (fs - fe)));
        }
        if (fe >= 0) {
            out.push_back(e);
        }
    }
    return out;
}

// The triangle's visible screen points at t, clipped to the rectangle (in
// clip space, where the planes are linear and nothing is divided by a small
// w).
std::vector<glm::dvec2> visible(const Pair& pair, const std::array<Point3, 3>& triangle, double t, VisibilityRect c) {
    const glm::dmat4 m = pair.projection(t) * pair.view(t);
    std::vector<glm::dvec4> clip;
    for (const Point3& v : triangle) {
        clip.push_back(m * glm::dvec4(v[0] * Units, v[1] * Units, v[2] * Units, 1.0));
    }
    const VisibilityViewport& s = Screen;
    clip = keep(clip, [](const glm::dvec4& p) { return p.w - 1e-9; });
    clip = keep(clip, [&](const glm::dvec4& p) { return (s.offsetX - c.left) * p.w + s.scaleX * p.x; });
    clip = keep(clip, [&](const glm::dvec4& p) { return (c.right - s.offsetX) * p.w - s.scaleX * p.x; });
    clip = keep(clip, [&](const glm::dvec4& p) { return (s.offsetY - c.top) * p.w - s.scaleY * p.y; });
    clip = keep(clip, [&](const glm::dvec4& p) { return (c.bottom - s.offsetY) * p.w + s.scaleY * p.y; });
    std::vector<glm::dvec2> screen;
    for (const glm::dvec4& p : clip) {
        screen.push_back({s.offsetX + s.scaleX * p.x / p.w, s.offsetY - s.scaleY * p.y / p.w});
    }
    return screen;
}

bool inside(const glm::dvec2& p, const VisibilityRect& r) {
    return p.x >= r.left - Slack && p.x <= r.right + Slack && p.y >= r.top - Slack && p.y <= r.bottom + Slack;
}

TEST(VisibilitySweep, AgainstTheCameraIntervalSampled) {
    std::mt19937 random(0x5EE9);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto point = [&](double extent) {
        return glm::vec3(uniform(-extent, extent), uniform(-extent, extent), uniform(-extent, extent));
    };
    int empties = 0, whole = 0, bounded = 0;
    for (int pairs = 0; pairs < 60; pairs++) {
        SCOPED_TRACE("pair " + std::to_string(pairs));
        const glm::vec3 eye0 = point(20);
        const glm::vec3 eye1 = pairs % 4 == 0 ? eye0 : eye0 + point(6);
        const glm::vec3 target0 = eye0 + glm::vec3(uniform(-10, 10), uniform(-3, 3), -10);
        const glm::vec3 target1 = pairs % 3 == 0 ? target0 : eye1 + glm::vec3(uniform(-10, 10), uniform(-3, 3), -10);
        const float fov0 = float(uniform(30, 100));
        const float fov1 = pairs % 2 == 0 ? fov0 : float(uniform(30, 100));
        const Pair pair{look(eye0, target0, fov0), look(eye1, target1, fov1)};
        const VisibilityRect clip{uniform(-20, 100), uniform(220, 340), uniform(-20, 80), uniform(160, 260)};
        const VisibilitySweep sweep = pair.sweep();
        const bool still = eye0 == eye1 && target0 == target1 && fov0 == fov1;
        EXPECT_EQ(sweep.controlCount, still ? 1u : 3u);

        // The eye box holds the eye at every t.
        for (int s = 0; s < Samples; s++) {
            const glm::dvec3 e = pair.eye(s / double(Samples - 1));
            for (int j = 0; j < 3; j++) {
                const double tolerance = 1e-9 * (1 + std::fabs(e[j]));
                ASSERT_LE(sweep.eyeBox[j].low, e[j] + tolerance) << j << " at " << s;
                ASSERT_GE(sweep.eyeBox[j].high, e[j] - tolerance) << j << " at " << s;
            }
        }

        for (int n = 0; n < 24; n++) {
            const glm::vec3 centre = eye0 + glm::vec3(uniform(-30, 30), uniform(-20, 20), uniform(-40, 15));
            std::array<Point3, 3> triangle;
            for (Point3& v : triangle) {
                const glm::vec3 p = centre + point(n % 3 == 0 ? 2 : 12);
                v = {p.x, p.y, p.z};
            }
            if (n % 8 == 7) {
                // A vertex the eye passes close by.
                const glm::dvec3 e = pair.eye(uniform(0, 1));
                triangle[0] = {float(e.x + uniform(-0.01, 0.01)), float(e.y + uniform(-0.01, 0.01)),
                               float(e.z - uniform(0, 0.02))};
            }
            SCOPED_TRACE("triangle " + std::to_string(n));
            const VisibilityRect answer = sweep.triangle(triangle, clip);
            const VisibilityRect c{std::max(clip.left, Whole.left), std::min(clip.right, Whole.right),
                                   std::max(clip.top, Whole.top), std::min(clip.bottom, Whole.bottom)};
            if (!answer.empty()) {
                EXPECT_GE(answer.left, c.left);
                EXPECT_LE(answer.right, c.right);
                EXPECT_GE(answer.top, c.top);
                EXPECT_LE(answer.bottom, c.bottom);
            }
            glm::dvec2 low(std::numeric_limits<double>::infinity()), high(-std::numeric_limits<double>::infinity());
            bool seen = false;
            for (int s = 0; s < Samples; s++) {
                for (const glm::dvec2& p : visible(pair, triangle, s / double(Samples - 1), c)) {
                    seen = true;
                    low = glm::min(low, p);
                    high = glm::max(high, p);
                    ASSERT_TRUE(inside(p, answer))
                        << p.x << "," << p.y << " at " << s << " outside " << answer.left << ".." << answer.right
                        << " x " << answer.top << ".." << answer.bottom;
                }
            }
            if (answer.empty()) {
                empties++;
                EXPECT_FALSE(seen);
                continue;
            }
            const bool all =
                answer.left == c.left && answer.right == c.right && answer.top == c.top && answer.bottom == c.bottom;
            if (all) {
                whole++;
                continue;
            }
            bounded++;
            if (n % 8 == 7) {
                // Close to the eye the rounding bounds grow without limit.
                continue;
            }
            // With one camera the answer is the visible part's bounding box
            // and the sweep's rounding bounds: under a pixel away from the
            // eye. (With two, a control point's small w may widen the
            // bounds by much more.)
            if (still) {
                EXPECT_NEAR(answer.left, low.x, 1.0);
                EXPECT_NEAR(answer.right, high.x, 1.0);
                EXPECT_NEAR(answer.top, low.y, 1.0);
                EXPECT_NEAR(answer.bottom, high.y, 1.0);
            }
        }
    }
    // The random cases reach each kind of answer.
    EXPECT_GT(empties, 50);
    EXPECT_GT(whole, 20);
    EXPECT_GT(bounded, 300);
}

TEST(VisibilitySweep, EdgeCases) {
    const Pair still{look({0, 0, 0}, {0, 0, -10}, 60), look({0, 0, 0}, {0, 0, -10}, 60)};
    const VisibilitySweep sweep = still.sweep();
    EXPECT_EQ(sweep.controlCount, 1u);
    EXPECT_NEAR(sweep.sizeBound,
                32.0 * (120 / std::tan(glm::radians(30.0)) + 160 / (std::tan(glm::radians(30.0)) * 4 / 3)), 1e-3);
    struct Case {
        const char* name;
        std::array<Point3, 3> triangle;
        VisibilityRect expected; // {0,0,0,0}: a bounded, non-empty answer
    };
    const VisibilityRect nothing{1, 0, 1, 0};
    const Case cases[] = {
        {"wholly behind", {{{0, 0, 5}, {1, 0, 6}, {0, 1, 5}}}, nothing},
        {"one vertex behind", {{{0, 0, 5}, {1, 0, -6}, {0, 1, -5}}}, Whole},
        {"a vertex at the eye", {{{0, 0, 0}, {1, 0, -6}, {0, 1, -5}}}, Whole},
        {"left of the rectangle", {{{-100, 0, -10}, {-90, 1, -10}, {-95, -1, -12}}}, nothing},
        {"below the rectangle", {{{0, -100, -10}, {1, -90, -10}, {-1, -95, -12}}}, nothing},
        {"across the rectangle", {{{-100, -100, -10}, {100, -100, -10}, {0, 100, -10}}}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VisibilityRect answer = sweep.triangle(c.triangle, Whole);
        if (c.expected.right == 0 && c.expected.left == 0 && c.expected.bottom == 0) {
            EXPECT_FALSE(answer.empty());
            EXPECT_GE(answer.left, Whole.left);
            EXPECT_LE(answer.right, Whole.right);
        } else {
            EXPECT_EQ(answer.left, c.expected.left);
            EXPECT_EQ(answer.right, c.expected.right);
            EXPECT_EQ(answer.top, c.expected.top);
            EXPECT_EQ(answer.bottom, c.expected.bottom);
        }
    }
    // The clip rectangle meets the sweep's: an empty meeting comes back as it is.
    const VisibilityRect apart = sweep.triangle(cases[5].triangle, {400, 500, 0, 240});
    EXPECT_TRUE(apart.empty());
    EXPECT_EQ(apart.left, 400);
    EXPECT_EQ(apart.right, 320);

    // Views whose rotation block is singular somewhere on the interval: an
    // infinite eye box.
    Camera turned = still.current;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            turned.view[4 * i + j] = -turned.view[4 * i + j];
        }
    }
    Camera flat = still.current;
    flat.view[0] = flat.view[1] = flat.view[2] = 0;
    for (const Pair& pair : {Pair{still.current, turned}, Pair{flat, flat}}) {
        const VisibilitySweep singular = pair.sweep();
        for (const auto& interval : singular.eyeBox) {
            EXPECT_EQ(interval.low, -std::numeric_limits<double>::infinity());
            EXPECT_EQ(interval.high, std::numeric_limits<double>::infinity());
        }
    }

    // Mappings the sweep refuses.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<VisibilityViewport, VisibilityRect> refused[] = {
        {{0, 120, 160, 120}, Whole},        {{160, -1, 160, 120}, Whole}, {{160, 120, nan, 120}, Whole},
        {{160, 120, 160, HUGE_VAL}, Whole}, {Screen, {10, 10, 0, 240}},   {Screen, {0, 320, 50, 40}},
    };
    for (const auto& mapping : refused) {
        EXPECT_EQ(jorvo_test::runtime_error_of([&] {
                      VisibilitySweep(still.previous.view, still.current.view, still.previous.projection,
                                      still.current.projection, mapping.second, mapping.first);
                  }),
                  "Invalid native visibility viewport mapping");
    }
}

} // namespace
} // namespace jorvo::render
