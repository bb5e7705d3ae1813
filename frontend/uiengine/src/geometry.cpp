#include "geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace uiengine::detail {

void Geometry::AddQuad(Vector2f a, Vector2f b, Vector2f c, Vector2f d, Colourb colour, Vector2f uv0, Vector2f uv1) {
    const int base = static_cast<int>(vertices.size());
    vertices.push_back({a, colour, uv0});
    vertices.push_back({b, colour, {uv1.x, uv0.y}});
    vertices.push_back({c, colour, uv1});
    vertices.push_back({d, colour, {uv0.x, uv1.y}});
    indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void Geometry::AddRectangle(Vector2f o, Vector2f s, Colourb colour, Vector2f uv0, Vector2f uv1) {
    AddQuad(o, {o.x + s.x, o.y}, {o.x + s.x, o.y + s.y}, {o.x, o.y + s.y}, colour, uv0, uv1);
}

std::array<float, 4> ClampRadii(Vector2f size, std::array<float, 4> r) {
    for (float& v : r) {
        v = std::isfinite(v) ? std::max(0.0f, v) : 0.0f;
    }
    // Each side's length over the sum of the radii at its ends; the
    // smallest share scales all four.
    float f = 1.0f;
    const auto limit = [&f](float length, float a, float b) {
        if (a + b > length) {
            f = std::min(f, a + b > 0.0f ? std::max(0.0f, length) / (a + b) : 1.0f);
        }
    };
    limit(size.x, r[0], r[1]);
    limit(size.y, r[1], r[2]);
    limit(size.x, r[2], r[3]);
    limit(size.y, r[3], r[0]);
    if (f < 1.0f) {
        for (float& v : r) {
            v *= f;
        }
    }
    return r;
}

namespace {

// Points per quarter ellipse: enough that a chord strays under a quarter
// pixel; always even, so a corner splits into two halves of equal count.
int ArcSegments(float radius) {
    if (radius <= 0.0f) {
        return 0;
    }
    // Past about 10^7 pixels the chord's angle rounds to 0: the count is
    // taken as a float and capped before it becomes an integer.
    const float count =
        std::ceil(std::numbers::pi_v<float> / 2.0f / std::acos(std::max(0.0f, 1.0f - 0.25f / std::max(radius, 0.25f))));
    const int n = count <= 32.0f ? static_cast<int>(count) : 32;
    return std::clamp(n + (n & 1), 2, 32);
}

} // namespace

void GenerateBox(const BoxPaint& p, Geometry& out) {
    const float w = p.size.x, h = p.size.y;
    if (!(w > 0.0f) || !(h > 0.0f)) {
        return;
    }
    const Edges& b = p.border; // top, right, bottom, left
    const std::array<float, 4> r = ClampRadii(p.size, p.radii);

    // Each corner: its outer ellipse centre, its inner one, their radii and
    // the angle where its arc starts (clockwise from the left side). x and
    // y signs say towards which side of the box the corner lies.
    struct Corner {
        Vector2f outer_centre, inner_centre, inner_radius;
        float radius, start;
    };
    const std::array<Corner, 4> corners = {{
        {{r[0], r[0]},
         {std::max(r[0], b[3]), std::max(r[0], b[0])},
         {std::max(0.0f, r[0] - b[3]), std::max(0.0f, r[0] - b[0])},
         r[0],
         180.0f},
        {{w - r[1], r[1]},
         {w - std::max(r[1], b[1]), std::max(r[1], b[0])},
         {std::max(0.0f, r[1] - b[1]), std::max(0.0f, r[1] - b[0])},
         r[1],
         270.0f},
        {{w - r[2], h - r[2]},
         {w - std::max(r[2], b[1]), h - std::max(r[2], b[2])},
         {std::max(0.0f, r[2] - b[1]), std::max(0.0f, r[2] - b[2])},
         r[2],
         0.0f},
        {{r[3], h - r[3]},
         {std::max(r[3], b[3]), h - std::max(r[3], b[2])},
         {std::max(0.0f, r[3] - b[3]), std::max(0.0f, r[3] - b[2])},
         r[3],
         90.0f},
    }};

    // The outline, clockwise from the top-left corner's start: outer and
    // inner points at equal angles, and for each point the side whose
    // colour the ring takes up to the next point.
    std::vector<Vector2f> outer, inner;
    // On an arc, a side with no width leaves its half of the corner to the
    // other side.
    std::vector<int> side_after, other_side;
    for (int c = 0; c < 4; c++) {
        const Corner& k = corners[c];
        const int before = (c + 3) % 4; // the side that ends at this corner: left, top, right, bottom
        const int after = c;            // the side that starts there: top, right, bottom, left
        const int n = ArcSegments(k.radius);
        for (int i = 0; i <= n; i++) {
            const float angle = (k.start + (n ? 90.0f * static_cast<float>(i) / static_cast<float>(n) : 0.0f)) *
                                std::numbers::pi_v<float> / 180.0f;
            const float cs = std::cos(angle), sn = std::sin(angle);
            outer.push_back({k.outer_centre.x + k.radius * cs, k.outer_centre.y + k.radius * sn});
            inner.push_back({k.inner_centre.x + k.inner_radius.x * cs, k.inner_centre.y + k.inner_radius.y * sn});
            side_after.push_back(i < n / 2 ? before : after);
            other_side.push_back(i < n / 2 ? after : before);
        }
        // With no radius the corner is one point, and the ring's quad to the
        // next corner is the side itself.
        side_after.back() = after;
        other_side.back() = after;
    }

    // Background over the padding box.
    if (p.background.alpha > 0 && w - b[1] - b[3] > 0.0f && h - b[0] - b[2] > 0.0f) {
        if (r == std::array<float, 4>{}) {
            out.AddRectangle({b[3], b[0]}, {w - b[1] - b[3], h - b[0] - b[2]}, p.background);
        } else {
            const int base = static_cast<int>(out.vertices.size());
            out.vertices.push_back({{(b[3] + w - b[1]) / 2.0f, (b[0] + h - b[2]) / 2.0f}, p.background, {}});
            for (const Vector2f& v : inner) {
                out.vertices.push_back({v, p.background, {}});
            }
            const int count = static_cast<int>(inner.size());
            for (int i = 0; i < count; i++) {
                out.indices.insert(out.indices.end(), {base, base + 1 + i, base + 1 + (i + 1) % count});
            }
        }
    }

    // The border ring: a quad between consecutive outline points.
    if (b[0] <= 0.0f && b[1] <= 0.0f && b[2] <= 0.0f && b[3] <= 0.0f) {
        return;
    }
    const size_t count = outer.size();
    for (size_t i = 0; i < count; i++) {
        const size_t j = (i + 1) % count;
        int side = side_after[i];
        if (b[side] <= 0.0f) {
            side = other_side[i];
        }
        const Colourb colour = p.border_colour[side];
        if (colour.alpha == 0 || b[side] <= 0.0f) {
            continue;
        }
        if (outer[i] == outer[j] && inner[i] == inner[j]) {
            continue;
        }
        out.AddQuad(outer[i], outer[j], inner[j], inner[i], colour);
    }
}

} // namespace uiengine::detail
