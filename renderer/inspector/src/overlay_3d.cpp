/*
 * Draws simple 3D markers over a viewport through an ImGui draw list and lets the pointer grab
 * them. A view built from the camera matrices turns world points into window pixels and the
 * pointer into a ray. Between beginFrame and endFrame the drawing calls project their shapes at
 * once and queue them with the current color and sorting state; endFrame orders the queue, draws
 * it and empties it. Without a view nothing is queued, hit tests fail and the gizmo does nothing.
 * A gizmo drag lives in held, which beginFrame leaves alone so that it lasts across frames.
 */
#include "xelu/inspector/overlay_3d.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace XELU {

namespace {

constexpr int ConeRingCount = 20;
constexpr float ConeRingSpacing = 0.15f;

interop::float3 xyz(interop::float4 v) { return {v.x, v.y, v.z}; }

// A zero vector comes back unchanged instead of being divided by zero, so a circle with a zero
// normal collapses onto its center.
interop::float3 normalized(interop::float3 v) {
    const float size = interop::length(v);
    return size > 0.0f ? v / size : v;
}

} // namespace

Overlay3dView::Overlay3dView(const interop::float4x4& view, const interop::float4x4& projection,
                             Overlay3dViewport viewport)
        : viewProjection(interop::mul(view, projection)), viewport(viewport) {
    inverseViewProjection = interop::inverse(viewProjection);
    // Points are row vectors here, so the fourth row of the inverted view matrix is the camera's
    // position in the world.
    eye = xyz(interop::inverse(view)[3]);
    verticalScale = projection[1][1];
}

float Overlay3dView::clipW(interop::float3 point) const {
    return interop::mul(interop::float4{point.x, point.y, point.z, 1.0f}, viewProjection).w;
}

// Callers must check inFront before using the position: a negative w still yields one, but
// mirrored, and a w of zero returns early without computing position or depth.
Overlay3dPoint Overlay3dView::project(interop::float3 point) const {
    const interop::float4 clip = interop::mul(interop::float4{point.x, point.y, point.z, 1.0f}, viewProjection);
    Overlay3dPoint projected;
    projected.inFront = clip.w > 0.0f;
    if (clip.w == 0.0f) {
        return projected;
    }
    const float x = clip.x / clip.w;
    const float y = clip.y / clip.w;
    projected.depth = clip.z / clip.w;
    // Clip y points up and window y down, hence the flip: in a 1280 by 720 viewport at (0, 0), x =
    // 0.5 and y = 0.5 give (960, 180).
    projected.position = {viewport.x + (x + 1.0f) * 0.5f * viewport.width,
                          viewport.y + (1.0f - y) * 0.5f * viewport.height};
    return projected;
}

// With a vertical scale of 2, a height of 720 and w = 10, a radius of 1 covers 72 pixels. A center
// that is not in front gives 0.
float Overlay3dView::projectedRadius(interop::float3 center, float radius) const {
    const float w = clipW(center);
    return w > 0.0f ? radius * verticalScale * 0.5f * viewport.height / w : 0.0f;
}

// The inverse of projectedRadius: 72 pixels under the same numbers give a world length of 1 again.
// The absolute w keeps the size from going negative behind the camera.
float Overlay3dView::pixelSize(interop::float3 point, float pixels) const {
    const float scale = verticalScale * 0.5f * viewport.height;
    return scale != 0.0f ? pixels * std::fabs(clipW(point)) / scale : 0.0f;
}

interop::float3 Overlay3dView::rayDirection(interop::float2 windowPosition) const {
    const float x = (windowPosition.x - viewport.x) / viewport.width * 2.0f - 1.0f;
    const float y = 1.0f - (windowPosition.y - viewport.y) / viewport.height * 2.0f;
    // A point of the ray between the near and the far plane.
    const interop::float4 inside = interop::mul(interop::float4{x, y, 0.0f, 1.0f}, inverseViewProjection);
    // The point must be divided by its w before the eye is subtracted. The result has unit length,
    // which raySphereHit and nearestOnAxis depend on.
    return normalized(xyz(inside) / inside.w - eye);
}

interop::float3 Overlay3dView::direction() const {
    return rayDirection({viewport.x + viewport.width * 0.5f, viewport.y + viewport.height * 0.5f});
}

// Solves the ray's quadratic with a leading factor of 1, so direction must be a unit vector.
// Looking along +z from zero, a sphere of radius 1 at z = 10 has b = -10, c = 99 and a
// discriminant of 1: the far crossing at 11 is a hit. At z = -10 it lies at -9, a miss.
bool raySphereHit(interop::float3 origin, interop::float3 direction, interop::float3 center, float radius) {
    const interop::float3 offset = origin - center;
    const float b = interop::dot(offset, direction);
    const float c = interop::dot(offset, offset) - radius * radius;
    const float discriminant = b * b - c;
    if (discriminant < 0.0f) {
        return false;
    }
    // The far crossing ahead of the origin (the origin inside counts).
    return -b + std::sqrt(discriminant) >= 0.0f;
}

// Ring i lies 0.15 * i along direction, starting at the apex with radius 0. The radius grows with
// the tangent of the cone's half angle, so cosine has to be negative: -0.5 means 60 degrees and,
// for a unit direction, about 0.26 more per ring.
std::vector<Overlay3dCircle> coneRings(interop::float3 position, interop::float3 direction, float cosine) {
    const float step = std::tan(std::acos(-cosine)) * interop::length(direction) * ConeRingSpacing;
    const interop::float3 normal = normalized(direction);
    std::vector<Overlay3dCircle> rings;
    rings.reserve(ConeRingCount);
    for (int i = 0; i < ConeRingCount; ++i) {
        rings.push_back({position + direction * (ConeRingSpacing * float(i)), normal, float(i) * step});
    }
    return rings;
}

void Overlay3d::beginFrame(std::optional<Overlay3dView> view, interop::float2 pointer) {
    frameView = std::move(view);
    ray = frameView ? frameView->rayDirection(pointer) : interop::float3{};
    current = {1.0f, 1.0f, 1.0f, 1.0f};
    sorting.clear();
    primitives.clear();
}

void Overlay3d::pushSorting(bool sorted) { sorting.push_back(sorted); }

// A pop without a matching push is ignored.
void Overlay3d::popSorting() {
    if (!sorting.empty()) {
        sorting.pop_back();
    }
}

void Overlay3d::add(Primitive primitive, float depth) {
    // Rounds to the nearest step, so 0.5 becomes 128. Red lands in the lowest byte and alpha in
    // the highest, ImGui's default color layout.
    const auto channel = [](float v) { return unsigned(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    primitive.color =
        channel(current.x) | (channel(current.y) << 8) | (channel(current.z) << 16) | (channel(current.w) << 24);
    primitive.depth = depth;
    // Only the innermost pushed state counts; with nothing pushed the primitive is unsorted.
    primitive.sorted = !sorting.empty() && sorting.back();
    primitives.push_back(std::move(primitive));
}

void Overlay3d::sphereFilled(interop::float3 center, float radius, int segments) {
    if (!frameView) {
        return;
    }
    const Overlay3dPoint projected = frameView->project(center);
    if (!projected.inFront) {
        return;
    }
    Primitive sphere;
    sphere.kind = Kind::Sphere;
    sphere.points = {projected.position};
    // The sphere becomes a flat disc: only its center is projected, and the radius is scaled by
    // the center's w.
    sphere.size = frameView->projectedRadius(center, radius);
    sphere.segments = segments;
    add(std::move(sphere), projected.depth);
}

void Overlay3d::sphere(interop::float3 center, float radius, int segments) {
    circle(center, {1.0f, 0.0f, 0.0f}, radius, segments);
    circle(center, {0.0f, 1.0f, 0.0f}, radius, segments);
    circle(center, {0.0f, 0.0f, 1.0f}, radius, segments);
}

void Overlay3d::line(interop::float3 from, interop::float3 to, float widthPixels) {
    if (!frameView) {
        return;
    }
    const Overlay3dPoint a = frameView->project(from);
    const Overlay3dPoint b = frameView->project(to);
    // Lines are not clipped at the camera; one end that is not in front drops the whole line.
    if (!a.inFront || !b.inFront) {
        return;
    }
    Primitive segment;
    segment.kind = Kind::Line;
    segment.points = {a.position, b.position};
    segment.size = widthPixels;
    add(std::move(segment), (a.depth + b.depth) * 0.5f);
}

void Overlay3d::circle(interop::float3 center, interop::float3 normal, float radius, int segments) {
    if (!frameView) {
        return;
    }
    const interop::float3 n = normalized(normal);
    // Two unit axes across the normal.
    const interop::float3 helper =
        std::fabs(n.x) < 0.9f ? interop::float3{1.0f, 0.0f, 0.0f} : interop::float3{0.0f, 1.0f, 0.0f};
    // For a unit n the helper is never nearly parallel to it, so the cross product keeps a usable
    // length. v needs no normalizing, as n and u are already perpendicular unit vectors.
    const interop::float3 u = normalized(interop::cross(n, helper));
    const interop::float3 v = interop::cross(n, u);
    const int count = segments > 0 ? segments : AutomaticCircleSegments;
    Primitive ring;
    ring.kind = Kind::Circle;
    ring.size = 1.0f;
    for (int i = 0; i < count; ++i) {
        const float angle = 2.0f * 3.14159265358979f * float(i) / float(count);
        const Overlay3dPoint p = frameView->project(center + (u * std::cos(angle) + v * std::sin(angle)) * radius);
        // Nothing has been queued yet, so a single point behind the camera drops the whole ring.
        if (!p.inFront) {
            return;
        }
        ring.points.push_back(p.position);
    }
    add(std::move(ring), frameView->project(center).depth);
}

bool Overlay3d::pointerHitsSphere(interop::float3 center, float radius) const {
    return frameView && raySphereHit(frameView->origin(), ray, center, radius);
}

// Needs a set frameView and an axis of unit length. With the origin at zero, the axis along x, the
// eye at (3, 0, -10) and the ray along +z, b is 0 and the result is 3.
std::optional<float> Overlay3d::nearestOnAxis(interop::float3 origin, interop::float3 axis) const {
    // The closest points of two lines: origin + axis t and eye + ray s.
    const interop::float3 w = origin - frameView->origin();
    const float b = interop::dot(axis, ray);
    const float denominator = 1.0f - b * b; // both of unit length
    // Nearly parallel lines have no well-defined closest point, and the division would blow up.
    if (std::fabs(denominator) < 1e-6f) {
        return std::nullopt;
    }
    return (b * interop::dot(ray, w) - interop::dot(axis, w)) / denominator;
}

bool Overlay3d::gizmoTranslation(const char* id, interop::float3& position) {
    if (!frameView) {
        return false;
    }
    // The key depends on ImGui's current ID stack, so the caller must keep the same stack from
    // frame to frame during a drag.
    const unsigned key = ImGui::GetID(id);
    const ImGuiIO& io = ImGui::GetIO();
    const interop::float3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const float length = frameView->pixelSize(position, GizmoLength);
    const float handle = frameView->pixelSize(position, GizmoHandleRadius);

    bool moved = false;
    if (held.id == key) {
        if (!io.MouseDown[0]) {
            held = {};
        } else if (const std::optional<float> t = nearestOnAxis(held.start, axes[held.axis])) {
            // The new position is measured from the start of the drag, not from the last frame, so
            // errors do not add up. Grabbed at t = 1.2 from x = 5, a pointer now at t = 3.2 moves
            // it to x = 7.
            const interop::float3 next = held.start + axes[held.axis] * (*t - held.taken);
            moved = !(next == position);
            position = next;
        }
    }
    int hovered = -1;
    if (held.id != key) {
        for (int axis = 0; axis < 3; ++axis) {
            if (pointerHitsSphere(position + axes[axis] * length, handle)) {
                hovered = axis;
                break;
            }
        }
        // An id of 0 means nothing is held, so a click cannot take over while another gizmo is
        // being dragged.
        if ((hovered >= 0) && io.MouseClicked[0] && (held.id == 0)) {
            if (const std::optional<float> t = nearestOnAxis(position, axes[hovered])) {
                held = {key, hovered, *t, position};
            }
        }
    }

    const interop::float4 saved = current;
    for (int axis = 0; axis < 3; ++axis) {
        const bool lit = (held.id == key) ? (held.axis == axis) : (hovered == axis);
        interop::float4 colour{axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f, 1.0f};
        if (lit) {
            colour = {1.0f, 1.0f, 0.0f, 1.0f};
        }
        setColor(colour);
        const interop::float3 end = position + axes[axis] * length;
        line(position, end, 3.0f);
        sphereFilled(end, handle);
    }
    current = saved;
    return moved;
}

void Overlay3d::endFrame(ImDrawList* list) {
    // Unsorted primitives come first in the order they were added, then sorted ones by falling
    // depth, so smaller depths are painted on top. Sorted depths 0.2 and 0.9 with one unsorted
    // line give line, 0.9, 0.2.
    std::stable_sort(primitives.begin(), primitives.end(), [](const Primitive& a, const Primitive& b) {
        if (a.sorted != b.sorted) {
            return !a.sorted;
        }
        return a.sorted && (a.depth > b.depth);
    });
    if (list != nullptr) {
        for (const Primitive& p : primitives) {
            const ImVec2 first(p.points[0].x, p.points[0].y);
            switch (p.kind) {
            case Kind::Sphere: list->AddCircleFilled(first, p.size, p.color, p.segments); break;
            case Kind::Line: list->AddLine(first, ImVec2(p.points[1].x, p.points[1].y), p.color, p.size); break;
            case Kind::Circle: {
                std::vector<ImVec2> points;
                points.reserve(p.points.size());
                for (const interop::float2& q : p.points) {
                    points.emplace_back(q.x, q.y);
                }
                list->AddPolyline(points.data(), int(points.size()), p.color, ImDrawFlags_Closed, p.size);
                break;
            }
            }
        }
    }
    primitives.clear();
    sorting.clear();
}

} // namespace XELU
