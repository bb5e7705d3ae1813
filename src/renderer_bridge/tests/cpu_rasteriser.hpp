// A CPU model of the UI's render interface, written from its rules rather
// than from its code: the orthographic projection of the target, the
// transform, vertex colour times the bilinear, clamped texel, blending by
// source alpha, the scissor rectangle, and triangles filled where their
// edges pass the pixel centres (positions on a 1/256 pixel grid, shared
// edges owned by one triangle).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "uiengine/render_interface.hpp"

namespace tolvakui::test {

struct CpuTexture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

class CpuRasteriser {
public:
    CpuRasteriser(int width, int height);

    void SetTransform(const uiengine::Matrix4f* transform);
    void EnableScissor(bool enable) { scissor_enabled_ = enable; }
    void SetScissor(int x, int y, int w, int h) { scissor_ = {x, y, w, h}; }
    void Draw(const std::vector<uiengine::Vertex>& vertices, const std::vector<int>& indices, const CpuTexture& texture,
              uiengine::Vector2f translation);

    // RGBA8 rows top first.
    const std::vector<uint8_t>& Pixels() const { return pixels_; }

private:
    int width_, height_;
    std::vector<uint8_t> pixels_;
    std::array<float, 16> mvp_{};
    std::array<float, 16> projection_{};
    bool scissor_enabled_ = false;
    std::array<int, 4> scissor_{};
};

} // namespace tolvakui::test
