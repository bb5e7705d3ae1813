// The overlay's 3D layer: the view it draws through (a view and a
// projection matrix, placed in the window by a viewport), points and spheres
// projected into the window, the pointer's ray, the world size of a pixel at
// a point, a ray's hit on a sphere, the rings that draw a spot light's cone,
// and one frame of primitives drawn into a Dear ImGui draw list.
#pragma once

#include <optional>
#include <vector>

#include "xelu/common/math_types.hpp"

struct ImDrawList;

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

// One frame of the layer: primitives recorded between `beginFrame` and
// `endFrame` in the current colour, projected through the frame's view and
// drawn into a Dear ImGui draw list (the background list shows them over the
// game and under the windows). Without a view nothing is drawn and nothing
// is hit. Primitives recorded while sorting is pushed are drawn after the
// others, the farthest first; the others keep their order. A primitive with
// a point behind the eye is left out.
class Overlay3d {
public:
    // Segments of a circle drawn with automatic detail.
    static constexpr int AutomaticCircleSegments = 32;

    void beginFrame(std::optional<Overlay3dView> frameView, interop::float2 pointer);
    void endFrame(ImDrawList* list);

    void pushSorting(bool sorted);
    void popSorting();
    // Red, green, blue and alpha from 0 to 1.
    void setColor(interop::float4 rgba) { current = rgba; }
    void setAlpha(float alpha) { current.w = alpha; }
    interop::float4 color() const { return current; }

    // Segments 0: automatic detail. A filled sphere is a disc of its
    // projected radius; an outline sphere is its three great circles about
    // the world axes, lines only, so that what lies inside stays visible.
    void sphereFilled(interop::float3 center, float radius, int segments = 0);
    void sphere(interop::float3 center, float radius, int segments = 0);
    void line(interop::float3 from, interop::float3 to, float widthPixels);
    void circle(interop::float3 center, interop::float3 normal, float radius, int segments = 0);

    // Whether the pointer's ray meets the sphere.
    bool pointerHitsSphere(interop::float3 center, float radius) const;

    // A translation gizmo at the position: three handles along the world
    // axes (red x, green y, blue z; yellow while hovered or held), each a
    // line of `GizmoLength` pixels ending in a sphere. A press of the left
    // button (Dear ImGui's io) on a handle's sphere takes it; while the
    // button stays down the position follows the point of the handle's axis
    // nearest the pointer's ray. True while the position was moved.
    static constexpr float GizmoLength = 60.0f;
    static constexpr float GizmoHandleRadius = 7.0f;
    bool gizmoTranslation(const char* id, interop::float3& position);
    const Overlay3dView* view() const { return frameView ? &*frameView : nullptr; }
    interop::float3 pointerRay() const { return ray; }

private:
    enum class Kind {
        Sphere,
        Line,
        Circle
    };
    struct Primitive {
        Kind kind = Kind::Sphere;
        std::vector<interop::float2> points; // window positions
        float size = 0.0f;                   // sphere radius or line width, in pixels
        int segments = 0;
        unsigned color = 0;
        float depth = 0.0f;
        bool sorted = false;
    };
    void add(Primitive primitive, float depth);

    // The held handle: its gizmo's id, its axis, where its axis was taken
    // and the position then.
    struct Held {
        unsigned id = 0;
        int axis = -1;
        float taken = 0.0f;
        interop::float3 start;
    };
    // The parameter along the line through `origin` in `axis` nearest the
    // pointer's ray; none when they are parallel.
    std::optional<float> nearestOnAxis(interop::float3 origin, interop::float3 axis) const;

    Held held;
    std::optional<Overlay3dView> frameView;
    interop::float3 ray;
    interop::float4 current{1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<bool> sorting;
    std::vector<Primitive> primitives;
};

} // namespace XELU
