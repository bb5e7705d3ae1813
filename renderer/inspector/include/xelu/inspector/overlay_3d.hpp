// The geometry of the overlay's 3D layer: the view it draws through (a view
// and a projection matrix, placed in the window by a viewport), points and
// spheres projected into the window, the pointer's ray, the world size of a
// pixel at a point, a ray's hit on a sphere, and the rings that draw a spot
// light's cone.
#pragma once

#include <vector>

#include "xelu/common/math_types.hpp"

namespace XELU {

// Where the view lands in the window, in pixels (y grows downwards).
struct Overlay3dViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// A point in the window: its position (pixels), its depth (the normalised
// device z) and whether it lies in front of the eye (clip w > 0).
struct Overlay3dPoint {
    interop::float2 position;
    float depth = 0.0f;
    bool inFront = false;
};

class Overlay3dView {
public:
    // Row vectors, as the renderer keeps its matrices: clip = (p, 1) · view
    // · projection. The normalised device y grows upwards.
    Overlay3dView(const interop::float4x4& view, const interop::float4x4& projection, Overlay3dViewport viewport);

    Overlay3dPoint project(interop::float3 point) const;
    // The radius in pixels of a sphere, seen at its centre's distance.
    float projectedRadius(interop::float3 center, float radius) const;
    // The world size of `pixels` window pixels at a point's distance.
    float pixelSize(interop::float3 point, float pixels) const;
    // The ray from the eye through a window position: unit direction.
    interop::float3 rayDirection(interop::float2 windowPosition) const;

    interop::float3 origin() const { return eye; }
    // The direction through the viewport's centre.
    interop::float3 direction() const;
    float viewportHeight() const { return viewport.height; }

private:
    // Clip w of a point (its distance along the view for a perspective).
    float clipW(interop::float3 point) const;

    interop::float4x4 viewProjection;
    interop::float4x4 inverseViewProjection;
    interop::float3 eye;
    float verticalScale; // the projection's y scale
    Overlay3dViewport viewport;
};

// Whether a ray (unit direction) meets a sphere, at or ahead of its origin.
bool raySphereHit(interop::float3 origin, interop::float3 direction, interop::float3 center, float radius);

struct Overlay3dCircle {
    interop::float3 center;
    interop::float3 normal;
    float radius = 0.0f;
};

// The twenty rings of a spot light's cone of cosine c along `direction`:
// ring i centred at position + direction × 0.15 × i, facing along the
// direction, of radius i × step with step = tan(acos(−c)) × |direction| ×
// 0.15.
std::vector<Overlay3dCircle> coneRings(interop::float3 position, interop::float3 direction, float cosine);

} // namespace XELU
