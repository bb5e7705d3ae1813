/*
 * Draws triangle lists in software into an RGBA8 buffer that a test can compare with a picture
 * from the GPU. SetTransform and the scissor calls only store state; Draw reads it, so they must
 * come before the Draw they are meant for, and they stay in force for later ones. Draw projects
 * the vertices onto a 1/256 pixel grid, finds the covered pixel centres, samples the texture there
 * and blends into the buffer. The buffer is never cleared after construction, so each Draw blends
 * over the earlier ones and their order affects the result.
 */
#include "cpu_rasteriser.hpp"

#include <algorithm>
#include <cmath>

namespace tolvakui::test {

namespace {

// Computes a * b for column-major matrices, where the element at (row, column) sits at column * 4
// + row. A point goes through b first and then a.
std::array<float, 16> Multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
    std::array<float, 16> r{};
    for (int c = 0; c < 4; c++) {
        for (int row = 0; row < 4; row++) {
            float s = 0.0f;
            for (int k = 0; k < 4; k++) {
                s += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = s;
        }
    }
    return r;
}

// One channel of a clamped texel, 0..1.
float Texel(const CpuTexture& t, int x, int y, int channel) {
    // Clamping repeats the border texels, which Sample relies on when it asks for column -1 or
    // column width. The texture must be at least 1 x 1, or the upper bound falls below the lower.
    x = std::clamp(x, 0, t.width - 1);
    y = std::clamp(y, 0, t.height - 1);
    return t.rgba[(static_cast<size_t>(y) * t.width + x) * 4 + channel] / 255.0f;
}

// Texel centres lie at half-integers, hence the 0.5 taken off. On a texture 2 wide, u = 0.5 gives
// x = 0.5 and mixes texels 0 and 1 equally; u = 0 gives x = -0.5, whose floor is -1, and both
// neighbours clamp to texel 0.
std::array<float, 4> Sample(const CpuTexture& t, float u, float v) {
    const float x = u * t.width - 0.5f, y = v * t.height - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float fx = x - x0, fy = y - y0;
    std::array<float, 4> out{};
    for (int c = 0; c < 4; c++) {
        const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
        const float top = Texel(t, ix, iy, c) * (1 - fx) + Texel(t, ix + 1, iy, c) * fx;
        const float bottom = Texel(t, ix, iy + 1, c) * (1 - fx) + Texel(t, ix + 1, iy + 1, c) * fx;
        out[c] = top * (1 - fy) + bottom * fy;
    }
    return out;
}

} // namespace

CpuRasteriser::CpuRasteriser(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4, 0) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Column-major: x from 0 to w goes to -1..1, and y from 0 to h goes to 1..-1. Draw negates y
    // again, so y = 0 is the top row: with h = 120, y = 30 gives 0.5, then -0.5, then pixel 30.
    projection_ = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 0.0001f, 0, -1, 1, 0, 1};
    mvp_ = projection_;
}

// The transform acts on pixel positions before the projection. Each call starts from projection_,
// so transforms replace one another instead of piling up, and null goes back to the plain
// projection.
void CpuRasteriser::SetTransform(const uiengine::Matrix4f* transform) {
    mvp_ = transform ? Multiply(projection_, transform->m) : projection_;
}

// Every index must be below vertices.size(). The translation is added before the matrix, so the
// transform moves it too.
void CpuRasteriser::Draw(const std::vector<uiengine::Vertex>& vertices, const std::vector<int>& indices,
                         const CpuTexture& texture, uiengine::Vector2f translation) {
    int sx0 = 0, sy0 = 0, sx1 = width_, sy1 = height_;
    if (scissor_enabled_) {
        // Both edges are clamped separately, so a rectangle partly outside shrinks: x = -10 with
        // width 30 covers 0..20. These bounds also keep the pixel loops inside the buffer.
        sx0 = std::clamp(scissor_[0], 0, width_);
        sy0 = std::clamp(scissor_[1], 0, height_);
        sx1 = std::clamp(scissor_[0] + scissor_[2], 0, width_);
        sy1 = std::clamp(scissor_[1] + scissor_[3], 0, height_);
    }
    // Each vertex to pixels: clip = mvp (p + t, 0, 1), y negated, then the
    // viewport maps -1..1 to 0..size; positions snap to 1/256 pixel.
    struct Projected {
        int64_t x, y;
        const uiengine::Vertex* v;
    };
    std::vector<Projected> projected;
    projected.reserve(vertices.size());
    for (const uiengine::Vertex& v : vertices) {
        const float px = v.position.x + translation.x, py = v.position.y + translation.y;
        const float cx = mvp_[0] * px + mvp_[4] * py + mvp_[12];
        const float cy = -(mvp_[1] * px + mvp_[5] * py + mvp_[13]);
        const float cw = mvp_[3] * px + mvp_[7] * py + mvp_[15];
        const double x = (cx / cw + 1.0) * 0.5 * width_, y = (cy / cw + 1.0) * 0.5 * height_;
        projected.push_back({std::llround(x * 256.0), std::llround(y * 256.0), &v});
    }
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        Projected a = projected[indices[i]], b = projected[indices[i + 1]], c = projected[indices[i + 2]];
        // Twice the signed area of p, q and the point, exact in 64-bit integers. With y pointing
        // down it is positive when the three run clockwise on the screen.
        const auto edge = [](const Projected& p, const Projected& q, int64_t x, int64_t y) {
            return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
        };
        int64_t area = edge(a, b, c.x, c.y);
        // The weights below divide by the area.
        if (area == 0) {
            continue;
        }
        // Nothing is culled: a triangle of the other winding is turned round, because the inside
        // test and the edge ownership both assume a positive area.
        if (area < 0) {
            std::swap(b, c);
            area = -area;
        }
        // A sample exactly on an edge belongs to the triangle when the edge
        // is a top or a left one, so that two triangles sharing the edge
        // never both take it.
        const auto owns = [](const Projected& p, const Projected& q) {
            // With the interior on the right of each edge, one that runs upwards is a left edge
            // and a level one that runs to the right is a top edge.
            return (q.y < p.y) || (q.y == p.y && q.x > p.x);
        };
        const bool own_ab = owns(a, b), own_bc = owns(b, c), own_ca = owns(c, a);
        const int64_t min_x = std::min({a.x, b.x, c.x}), max_x = std::max({a.x, b.x, c.x});
        const int64_t min_y = std::min({a.y, b.y, c.y}), max_y = std::max({a.y, b.y, c.y});
        // Integer division rounds towards zero, so -300 / 256 gives -1 and not -2; the extra pixel
        // on each side makes up for that, and the inside test drops the surplus.
        const int x0 = std::max<int>(sx0, static_cast<int>(min_x / 256) - 1);
        const int x1 = std::min<int>(sx1, static_cast<int>(max_x / 256) + 2);
        const int y0 = std::max<int>(sy0, static_cast<int>(min_y / 256) - 1);
        const int y1 = std::min<int>(sy1, static_cast<int>(max_y / 256) + 2);
        for (int py = y0; py < y1; py++) {
            for (int px = x0; px < x1; px++) {
                // The pixel's centre on the 1/256 grid: px = 3 gives 896, which is 3.5 pixels.
                const int64_t sx = px * 256 + 128, sy = py * 256 + 128;
                const int64_t w0 = edge(b, c, sx, sy), w1 = edge(c, a, sx, sy), w2 = edge(a, b, sx, sy);
                if (w0 < 0 || w1 < 0 || w2 < 0 || (w0 == 0 && !own_bc) || (w1 == 0 && !own_ca) ||
                    (w2 == 0 && !own_ab)) {
                    continue;
                }
                // Each weight comes from the edge opposite its vertex, and the three add up to 1.
                // The interpolation is linear on the screen, without correction for w.
                const float l0 = static_cast<float>(w0) / area, l1 = static_cast<float>(w1) / area,
                            l2 = static_cast<float>(w2) / area;
                const auto attr = [&](auto get) { return l0 * get(*a.v) + l1 * get(*b.v) + l2 * get(*c.v); };
                const float u = attr([](const uiengine::Vertex& v) { return v.tex_coord.x; });
                const float v = attr([](const uiengine::Vertex& v) { return v.tex_coord.y; });
                const std::array<float, 4> texel = Sample(texture, u, v);
                const float colour[4] = {
                    attr([](const uiengine::Vertex& v) { return v.colour.red / 255.0f; }),
                    attr([](const uiengine::Vertex& v) { return v.colour.green / 255.0f; }),
                    attr([](const uiengine::Vertex& v) { return v.colour.blue / 255.0f; }),
                    attr([](const uiengine::Vertex& v) { return v.colour.alpha / 255.0f; }),
                };
                float src[4];
                for (int k = 0; k < 4; k++) {
                    src[k] = std::clamp(texel[k] * colour[k], 0.0f, 1.0f);
                }
                uint8_t* dst = &pixels_[(static_cast<size_t>(py) * width_ + px) * 4];
                const float alpha = src[3];
                for (int k = 0; k < 3; k++) {
                    const float d = dst[k] / 255.0f;
                    // White at alpha 51 over a channel of 100 gives 51 + 100 * 0.8 = 131.
                    dst[k] = static_cast<uint8_t>(
                        std::lround(std::clamp(src[k] * alpha + d * (1 - alpha), 0.0f, 1.0f) * 255.0f));
                }
                const float da = dst[3] / 255.0f;
                // Alpha is not multiplied by itself as the colours are by it: 51 over an empty
                // pixel stays 51, and an opaque pixel stays opaque.
                dst[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha + da * (1 - alpha), 0.0f, 1.0f) * 255.0f));
            }
        }
    }
}

} // namespace tolvakui::test
