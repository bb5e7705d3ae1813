// Triangles of an element's box: the background over the padding box and
// the border ring with per-side widths and colours and four elliptical
// corners, in coordinates relative to the border box's top-left.
#pragma once

#include <array>
#include <vector>

#include "uiengine/render_interface.hpp"

namespace uiengine::detail {

struct Geometry {
    std::vector<Vertex> vertices;
    std::vector<int> indices;

    bool empty() const { return indices.empty(); }
    void clear() {
        vertices.clear();
        indices.clear();
    }
    // A quad of four corners in order (two triangles), one colour, texture
    // coordinates from `uv0` to `uv1`.
    void AddQuad(Vector2f a, Vector2f b, Vector2f c, Vector2f d, Colourb colour, Vector2f uv0 = {}, Vector2f uv1 = {});
    void AddRectangle(Vector2f origin, Vector2f size, Colourb colour, Vector2f uv0 = {}, Vector2f uv1 = {});
};

struct BoxPaint {
    Vector2f size;                          // border box
    Edges border{};                         // widths: top, right, bottom, left
    std::array<float, 4> radii{};           // top-left, top-right, bottom-right, bottom-left
    Colourb background{0, 0, 0, 0};         // opacity already applied
    std::array<Colourb, 4> border_colour{}; // top, right, bottom, left; opacity applied
    bool operator==(const BoxPaint&) const = default;
};

// Radii scaled down together so that no two on one side overlap.
std::array<float, 4> ClampRadii(Vector2f size, std::array<float, 4> radii);

// Appends the background and the border of `paint` to `out`.
void GenerateBox(const BoxPaint& paint, Geometry& out);

} // namespace uiengine::detail
