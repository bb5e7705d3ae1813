#include "xelu/inspector/overlay_3d.hpp"

#include <cmath>

namespace XELU {

namespace {

constexpr int ConeRingCount = 20;
constexpr float ConeRingSpacing = 0.15f;

interop::float3 xyz(interop::float4 v) { return {v.x, v.y, v.z}; }

interop::float3 normalized(interop::float3 v) {
    const float size = interop::length(v);
    return size > 0.0f ? v / size : v;
}

} // namespace

Overlay3dView::Overlay3dView(const interop::float4x4& view, const interop::float4x4& projection,
                             Overlay3dViewport viewport)
        : viewProjection(interop::mul(view, projection)), viewport(viewport) {
    inverseViewProjection = interop::inverse(viewProjection);
    eye = xyz(interop::inverse(view)[3]);
    verticalScale = projection[1][1];
}

float Overlay3dView::clipW(interop::float3 point) const {
    return interop::mul(interop::float4{point.x, point.y, point.z, 1.0f}, viewProjection).w;
}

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
    projected.position = {viewport.x + (x + 1.0f) * 0.5f * viewport.width,
                          viewport.y + (1.0f - y) * 0.5f * viewport.height};
    return projected;
}

float Overlay3dView::projectedRadius(interop::float3 center, float radius) const {
    const float w = clipW(center);
    return w > 0.0f ? radius * verticalScale * 0.5f * viewport.height / w : 0.0f;
}

float Overlay3dView::pixelSize(interop::float3 point, float pixels) const {
    const float scale = verticalScale * 0.5f * viewport.height;
    return scale != 0.0f ? pixels * std::fabs(clipW(point)) / scale : 0.0f;
}

interop::float3 Overlay3dView::rayDirection(interop::float2 windowPosition) const {
    const float x = (windowPosition.x - viewport.x) / viewport.width * 2.0f - 1.0f;
    const float y = 1.0f - (windowPosition.y - viewport.y) / viewport.height * 2.0f;
    // A point of the ray between the near and the far plane.
    const interop::float4 inside = interop::mul(interop::float4{x, y, 0.0f, 1.0f}, inverseViewProjection);
    return normalized(xyz(inside) / inside.w - eye);
}

interop::float3 Overlay3dView::direction() const {
    return rayDirection({viewport.x + viewport.width * 0.5f, viewport.y + viewport.height * 0.5f});
}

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

} // namespace XELU
