#include "scene_reference.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "demo/render.h"
#include "demo/scene.h"
#include "demo/ui.h"

namespace jorvo::test {

namespace {

constexpr float Pi = 3.14159265f;
constexpr int TextureSize = 16;
constexpr int CubeHalf = 50;
constexpr int Width = static_cast<int>(DEMO_SCENE_WIDTH);
constexpr int Height = static_cast<int>(DEMO_SCENE_HEIGHT);

float wrap_angle(float a) {
    while (a > Pi) {
        a -= 2 * Pi;
    }
    while (a < -Pi) {
        a += 2 * Pi;
    }
    return a;
}

// A value as the console reads it from the cartridge's 16.16 matrices: the
// cartridge truncates towards zero.
float fixed_16_16(float v) { return static_cast<float>(static_cast<std::int32_t>(v * 65536.0f)) / 65536.0f; }

// Row r of the cartridge's matrix (row vectors: p x M) as the row of a
// matrix applied to row vectors here too.
using Rows = std::array<std::array<float, 4>, 4>;

Rows stored(const Rows& m) {
    Rows out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[r][c] = fixed_16_16(m[r][c]);
        }
    }
    return out;
}

glm::vec4 times(const glm::vec4& p, const Rows& m) {
    glm::vec4 out(0.0f);
    for (int c = 0; c < 4; ++c) {
        out[c] = p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + p.w * m[3][c];
    }
    return out;
}

// The cube's model matrix: about x by 0.7 of the turn, then about y by the
// turn, then 300 units away and 20 up.
Rows cube_matrix(float a) {
    const float b = wrap_angle(a * 0.7f);
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    return stored({{{ca, 0, -sa, 0}, {sb * sa, cb, sb * ca, 0}, {cb * sa, -sb, cb * ca, 0}, {0, 20, -300, 1}}});
}

// A translation by (x, y, z), as the cartridge stores it.
Rows translation(float x, float y, float z) {
    return stored({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}});
}

constexpr float Near = 10.0f;
constexpr float Far = 1000.0f;

// A glm matrix (column vectors) as the rows of one applied to row vectors.
Rows rows_of(const glm::mat4& m) {
    Rows out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[r][c] = m[r][c];
        }
    }
    return out;
}

// The lens's degrees vertically, 4:3, near 10, far 1000.
Rows perspective_matrix(float lens) {
    return stored(rows_of(glm::perspective(glm::radians(lens), 4.0f / 3.0f, Near, Far)));
}

// The view of the level's player camera in the scene: the scene's world is
// the level's with x and z negated (half a turn about y), in units of 1/64
// of the level's, its origin the eye at the level's start. The camera looks
// down the level's +z at yaw and pitch 0; it turns by the yaw about y, then
// by the pitch about its x (down for a positive pitch).
Rows view_matrix(const SceneCamera& camera) {
    constexpr float Turn = 2.0f * Pi / 4096.0f;
    const glm::mat4 flip = glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, -1.0f));
    const SceneCamera start;
    const glm::vec3 eye = glm::vec3(flip * glm::vec4(camera.eye - start.eye, 1.0f)) * 64.0f;
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), camera.yaw * Turn, glm::vec3(0, 1, 0)) *
                           glm::rotate(glm::mat4(1.0f), camera.pitch * Turn, glm::vec3(1, 0, 0));
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), eye) * flip * turn * flip;
    return stored(rows_of(glm::inverse(placed)));
}

// What the projection of a frame is made of.
struct Lens {
    Rows view;
    Rows perspective;
};

std::uint16_t pack5551(int r, int g, int b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | 1);
}

glm::vec3 colour5551(std::uint16_t pixel) {
    const std::array<int, 3> c = widen5551(pixel);
    return glm::vec3(c[0], c[1], c[2]) / 255.0f;
}

glm::vec3 colour24(std::uint32_t rgb) { return glm::vec3((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF) / 255.0f; }

// The cartridge's 16x16 checkerboard: 4x4 squares of white and red.
glm::vec3 checker_texel(int s, int t) {
    return colour5551((((s >> 2) ^ (t >> 2)) & 1) ? pack5551(255, 255, 255) : pack5551(200, 40, 40));
}

// The 16x16 CI4 stripes through their 16-colour palette.
glm::vec3 stripes_texel(int s, int t) {
    const int index = (s + t) & 15;
    return colour5551(pack5551(index * 16, 255 - index * 16, 128));
}

// A vertex on the screen: position in console pixels, depth in the
// viewport's units, and what is interpolated across the triangle.
struct ScreenVertex {
    glm::vec2 position;
    float depth = 0.0f;
    // The clip coordinates' w: the distance in front of the eye.
    float w = 1.0f;
    glm::vec3 shade{1.0f};
    glm::vec2 texel{0.0f};
};

class Canvas {
public:
    explicit Canvas(int scale) {
        image.scale = scale;
        image.width = Width * scale;
        image.height = Height * scale;
        const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
        image.colour.assign(n, colour5551(DEMO_SCENE_CLEAR));
        image.primitive.assign(n, 0);
        image.near_edge.assign(n, 0);
        depth.assign(n, std::numeric_limits<float>::infinity());
        uncertain.assign(n, 0);
    }

    // Shades the pixels whose centres the triangle covers, in either winding.
    // With `depth_test` a pixel is drawn only nearer than what it holds, and
    // its depth is kept. With `texel_edges` a pixel whose corners sample
    // other texels than its centre counts as near an edge: a point sampler
    // may round its texel coordinate either way there.
    void triangle(const std::array<ScreenVertex, 3>& v, bool depth_test,
                  const std::function<glm::vec3(const ScreenVertex&)>& shade, bool texel_edges = false) {
        primitives++;
        const float s = static_cast<float>(image.scale);
        const auto edge = [](glm::vec2 a, glm::vec2 b, glm::vec2 p) {
            return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        };
        const float area = edge(v[0].position, v[1].position, v[2].position);
        if (area == 0.0f) {
            return;
        }
        const float left = std::min({v[0].position.x, v[1].position.x, v[2].position.x});
        const float right = std::max({v[0].position.x, v[1].position.x, v[2].position.x});
        const float top = std::min({v[0].position.y, v[1].position.y, v[2].position.y});
        const float bottom = std::max({v[0].position.y, v[1].position.y, v[2].position.y});
        const int x0 = std::max(0, static_cast<int>(std::floor(left * s)));
        const int x1 = std::min(image.width - 1, static_cast<int>(std::ceil(right * s)));
        const int y0 = std::max(0, static_cast<int>(std::floor(top * s)));
        const int y1 = std::min(image.height - 1, static_cast<int>(std::ceil(bottom * s)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const glm::vec2 p((static_cast<float>(x) + 0.5f) / s, (static_cast<float>(y) + 0.5f) / s);
                const float w0 = edge(v[1].position, v[2].position, p) / area;
                const float w1 = edge(v[2].position, v[0].position, p) / area;
                const float w2 = edge(v[0].position, v[1].position, p) / area;
                if ((w0 < 0.0f) || (w1 < 0.0f) || (w2 < 0.0f)) {
                    continue;
                }
                ScreenVertex at;
                at.position = p;
                at.depth = w0 * v[0].depth + w1 * v[1].depth + w2 * v[2].depth;
                at.shade = w0 * v[0].shade + w1 * v[1].shade + w2 * v[2].shade;
                at.texel = texel_at(v, w0, w1, w2);
                const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
                if (depth_test) {
                    if (!(at.depth < depth[i])) {
                        continue;
                    }
                    depth[i] = at.depth;
                }
                image.colour[i] = shade(at);
                image.primitive[i] = primitives;
                uncertain[i] = 0;
                for (int corner = 0; texel_edges && (corner < 4); ++corner) {
                    const glm::vec2 q = p + glm::vec2((corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f) / s;
                    ScreenVertex c = at;
                    c.texel = texel_at(v, edge(v[1].position, v[2].position, q) / area,
                                       edge(v[2].position, v[0].position, q) / area,
                                       edge(v[0].position, v[1].position, q) / area);
                    if (shade(c) != image.colour[i]) {
                        uncertain[i] = 1;
                    }
                }
            }
        }
    }

    // A screen rectangle, upper left inclusive, lower right exclusive.
    void rectangle(int left, int top, int right, int bottom, const std::function<glm::vec3(glm::vec2)>& shade) {
        primitives++;
        const float s = static_cast<float>(image.scale);
        for (int y = top * image.scale; y < bottom * image.scale; ++y) {
            for (int x = left * image.scale; x < right * image.scale; ++x) {
                const glm::vec2 p((static_cast<float>(x) + 0.5f) / s, (static_cast<float>(y) + 0.5f) / s);
                const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
                image.colour[i] = shade(p);
                image.primitive[i] = primitives;
                uncertain[i] = 0;
            }
        }
    }

    SceneImage finish() {
        const int r = image.scale;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint16_t own = image.primitive[static_cast<std::size_t>(y) * image.width + x];
                bool near = false;
                for (int dy = -r; (dy <= r) && !near; ++dy) {
                    for (int dx = -r; (dx <= r) && !near; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((nx >= 0) && (ny >= 0) && (nx < image.width) && (ny < image.height)) {
                            near = image.primitive[static_cast<std::size_t>(ny) * image.width + nx] != own;
                        }
                    }
                }
                const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
                image.near_edge[i] = (near || (uncertain[i] != 0)) ? 1 : 0;
            }
        }
        return std::move(image);
    }

private:
    // The texture coordinates at barycentric weights b0, b1, b2 of the screen
    // triangle: with perspective, which is linear where the three corners lie
    // equally far in front of the eye.
    static glm::vec2 texel_at(const std::array<ScreenVertex, 3>& v, float b0, float b1, float b2) {
        if ((v[0].w == v[1].w) && (v[1].w == v[2].w)) {
            return b0 * v[0].texel + b1 * v[1].texel + b2 * v[2].texel;
        }
        const float q0 = b0 / v[0].w, q1 = b1 / v[1].w, q2 = b2 / v[2].w;
        return (q0 * v[0].texel + q1 * v[1].texel + q2 * v[2].texel) / (q0 + q1 + q2);
    }

    SceneImage image;
    std::vector<float> depth;
    // Pixels a point sampler may give either of two texels.
    std::vector<std::uint8_t> uncertain;
    std::uint16_t primitives = 0;
};

// A point of the world (through a model matrix) on the screen: the camera's
// view, the perspective projection, the divide and the viewport (half the
// screen each way about its centre, y down; depth 511 either way about
// 511).
ScreenVertex project(const glm::vec3& point, const Rows& model, const Lens& lens) {
    const glm::vec4 clip = times(times(times(glm::vec4(point, 1.0f), model), lens.view), lens.perspective);
    if (!(clip.w >= Near)) {
        throw std::invalid_argument(
            "a corner of the scene lies nearer than the near plane; the reference does not clip");
    }
    ScreenVertex out;
    out.w = clip.w;
    out.position = {clip.x / clip.w * (Width / 2.0f) + Width / 2.0f,
                    -clip.y / clip.w * (Height / 2.0f) + Height / 2.0f};
    out.depth = clip.z / clip.w * 511.0f + 511.0f;
    return out;
}

// A box's corners under its model matrix, lit: corner i has x, y, z set by
// bits 0, 1, 2, and its normal points out of the centre (73 on each axis,
// as signed bytes).
std::array<ScreenVertex, 8> lit_box(const Rows& model, int half, const Lens& lens) {
    // The light's direction turned into the model's space by the model-view
    // matrix's rows (its transpose for a rotation), then normalised.
    const glm::vec3 light(40.0f, 60.0f, 100.0f);
    glm::vec3 toLight;
    for (int r = 0; r < 3; ++r) {
        toLight[r] = model[r][0] * light.x + model[r][1] * light.y + model[r][2] * light.z;
    }
    toLight = glm::normalize(toLight);
    const glm::vec3 ambient = colour24(DEMO_SCENE_AMBIENT_COLOR);
    const glm::vec3 diffuse = colour24(DEMO_SCENE_LIGHT_COLOR);

    std::array<ScreenVertex, 8> out;
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 sign((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
        out[i] = project(sign * static_cast<float>(half), model, lens);
        const glm::vec3 normal = sign * (73.0f / 127.0f);
        out[i].shade = glm::min(ambient + diffuse * std::max(glm::dot(normal, toLight), 0.0f), glm::vec3(1.0f));
    }
    return out;
}

void draw_box(Canvas& canvas, const std::array<ScreenVertex, 8>& box) {
    static constexpr int Faces[12][3] = {{0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}, {0, 4, 5}, {0, 5, 1},
                                         {2, 3, 7}, {2, 7, 6}, {0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}};
    for (const auto& f : Faces) {
        canvas.triangle({box[f[0]], box[f[1]], box[f[2]]}, true, [](const ScreenVertex& v) { return v.shade; });
    }
}

// A screen quad of the given size with the 16x16 texture across it:
// corners clockwise from the upper left, as two triangles.
void textured_quad(Canvas& canvas, float x0, float y0, const std::function<glm::vec3(glm::vec2)>& texel) {
    const float size = static_cast<float>(DEMO_SCENE_QUAD_SIZE);
    // Texture coordinates times the texture scale 0xFFFF (0.16).
    const float extent = TextureSize * (65535.0f / 65536.0f);
    std::array<ScreenVertex, 4> corner;
    const glm::vec2 offsets[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        corner[i].position = glm::vec2(x0, y0) + offsets[i] * size;
        corner[i].texel = offsets[i] * extent;
    }
    const auto shade = [&](const ScreenVertex& v) { return texel(v.texel); };
    canvas.triangle({corner[0], corner[1], corner[2]}, false, shade);
    canvas.triangle({corner[0], corner[2], corner[3]}, false, shade);
}

// The UI's boxes as the level lays them (demo/ui.h).
struct UiBox {
    int x, y, width, height;
    std::uint16_t colour;
    unsigned flags;
};
#define DEMO_UI_REFERENCE_BOX(name, x, y, w, h, colour, flags, slot, when) {x, y, w, h, colour, flags},
constexpr UiBox UiBoxes[] = {DEMO_UI_BOX_NODES(DEMO_UI_REFERENCE_BOX)};
#undef DEMO_UI_REFERENCE_BOX

// The UI over the scene, in chain order: each box a fill of its colour, the
// icon its four quarters at one texel a pixel; the scissor node's box is the
// whole screen and changes nothing.
void draw_ui(Canvas& canvas) {
    static constexpr std::uint16_t IconColours[4] = DEMO_UI_ICON_COLORS;
    for (const UiBox& box : UiBoxes) {
        if ((box.flags & DEMO_UI_SCISSOR) != 0) {
            continue;
        }
        if ((box.flags & DEMO_UI_ICON) != 0) {
            const int half = static_cast<int>(DEMO_UI_ICON_SIZE) / 2;
            for (int q = 0; q < 4; ++q) {
                const int x = box.x + (q % 2) * half;
                const int y = box.y + (q / 2) * half;
                const glm::vec3 c = colour5551(IconColours[q]);
                canvas.rectangle(x, y, x + half, y + half, [&](glm::vec2) { return c; });
            }
            continue;
        }
        const glm::vec3 c = colour5551(box.colour);
        canvas.rectangle(box.x, box.y, box.x + box.width, box.y + box.height, [&](glm::vec2) { return c; });
    }
}

int point(float coordinate) { return std::clamp(static_cast<int>(std::floor(coordinate)), 0, TextureSize - 1); }

} // namespace

PictureComparison::PictureComparison(int width, int height, double tolerance)
        : width(width), height(height), tolerance(tolerance),
          difference(static_cast<std::size_t>(width) * height * 3, 0) {}

void PictureComparison::skip(int x, int y) {
    unsigned char* p = &difference[(static_cast<std::size_t>(y) * width + x) * 3];
    p[0] = 40;
    p[1] = 40;
    p[2] = 120;
}

void PictureComparison::compare(int x, int y, const std::array<int, 3>& seen, double off) {
    compared++;
    if (off > worst) {
        worst = off;
        worst_x = x;
        worst_y = y;
    }
    unsigned char* p = &difference[(static_cast<std::size_t>(y) * width + x) * 3];
    if (off > tolerance) {
        outliers++;
        p[0] = static_cast<unsigned char>(std::min(255.0, 135.0 + 30.0 * off / tolerance));
        p[1] = 0;
        p[2] = 0;
        return;
    }
    const unsigned char grey = static_cast<unsigned char>((seen[0] + seen[1] + seen[2]) / 12);
    p[0] = grey;
    p[1] = grey;
    p[2] = grey;
}

std::string PictureComparison::summary() const {
    return std::to_string(outliers) + " of " + std::to_string(compared) + " pixels off by more than " +
           std::to_string(tolerance) + "; the worst by " + std::to_string(worst) + " at " + std::to_string(worst_x) +
           "," + std::to_string(worst_y);
}

std::array<int, 3> widen5551(std::uint16_t pixel) {
    const int r = (pixel >> 11) & 31;
    const int g = (pixel >> 6) & 31;
    const int b = (pixel >> 1) & 31;
    return {(r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2)};
}

float scene_angle(std::uint32_t frame) { return wrap_angle(static_cast<float>(frame) * DEMO_SCENE_ANGLE_STEP); }

std::array<glm::vec2, 8> cube_corners(float angle) {
    const SceneCamera camera;
    const std::array<ScreenVertex, 8> box =
        lit_box(cube_matrix(angle), CubeHalf, {view_matrix(camera), perspective_matrix(camera.lens)});
    std::array<glm::vec2, 8> corners;
    for (int i = 0; i < 8; ++i) {
        corners[i] = box[i].position;
    }
    return corners;
}

SceneImage render_scene(float angle, int scale, bool ui, const SceneCamera& camera) {
    Canvas canvas(scale);
    const Lens lens{view_matrix(camera), perspective_matrix(camera.lens)};

    // The floor: a flat quad in its vertex colour under the world's identity
    // matrix, z-buffered.
    const Rows world = stored({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    const float y = DEMO_RENDER_FLOOR_Y, w = DEMO_RENDER_FLOOR_HALF_WIDTH;
    std::array<ScreenVertex, 4> floor = {
        project({-w, y, DEMO_RENDER_FLOOR_NEAR}, world, lens), project({-w, y, DEMO_RENDER_FLOOR_FAR}, world, lens),
        project({w, y, DEMO_RENDER_FLOOR_FAR}, world, lens), project({w, y, DEMO_RENDER_FLOOR_NEAR}, world, lens)};
    const glm::vec3 floorColour = colour24(DEMO_RENDER_FLOOR_COLOR >> 8);
    const auto flat = [&](const ScreenVertex&) { return floorColour; };
    canvas.triangle({floor[0], floor[1], floor[2]}, true, flat);
    canvas.triangle({floor[0], floor[2], floor[3]}, true, flat);

    // The cube and the box, z-buffered, smooth-shaded.
    draw_box(canvas, lit_box(cube_matrix(angle), CubeHalf, lens));
    draw_box(canvas,
             lit_box(translation(DEMO_RENDER_BOX_X, DEMO_RENDER_BOX_Y, DEMO_RENDER_BOX_Z), DEMO_RENDER_BOX_HALF, lens));

    // The sprite's billboard: the checkerboard across a square facing the
    // camera, corners clockwise from the upper left, z-buffered.
    const Rows at = translation(DEMO_RENDER_SPRITE_X, DEMO_RENDER_SPRITE_Y, DEMO_RENDER_SPRITE_Z);
    const float h = DEMO_RENDER_SPRITE_HALF;
    const float extent = TextureSize * (65535.0f / 65536.0f);
    std::array<ScreenVertex, 4> sprite = {project({-h, h, 0}, at, lens), project({h, h, 0}, at, lens),
                                          project({h, -h, 0}, at, lens), project({-h, -h, 0}, at, lens)};
    const glm::vec2 corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        sprite[i].texel = corners[i] * extent;
    }
    const auto texel = [](const ScreenVertex& v) { return checker_texel(point(v.texel.x), point(v.texel.y)); };
    canvas.triangle({sprite[0], sprite[1], sprite[2]}, true, texel, true);
    canvas.triangle({sprite[0], sprite[2], sprite[3]}, true, texel, true);

    // The checkerboard quad: texel times the white shade times the
    // environment colour; the stripes quad: the texel.
    const glm::vec3 env = colour24(DEMO_SCENE_ENV_COLOR >> 8);
    textured_quad(canvas, DEMO_SCENE_RGBA_QUAD_X0, DEMO_SCENE_RGBA_QUAD_Y0,
                  [&](glm::vec2 t) { return checker_texel(point(t.x), point(t.y)) * env; });
    textured_quad(canvas, DEMO_SCENE_CI_QUAD_X0, DEMO_SCENE_CI_QUAD_Y0,
                  [](glm::vec2 t) { return stripes_texel(point(t.x), point(t.y)); });

    // The sprite: the checkerboard at half a texel per pixel.
    const int x0 = static_cast<int>(DEMO_SCENE_SPRITE_X0), y0 = static_cast<int>(DEMO_SCENE_SPRITE_Y0);
    const int size = static_cast<int>(DEMO_SCENE_SPRITE_SIZE);
    canvas.rectangle(x0, y0, x0 + size, y0 + size, [&](glm::vec2 p) {
        return checker_texel(point((p.x - static_cast<float>(x0)) * 0.5f),
                             point((p.y - static_cast<float>(y0)) * 0.5f));
    });
    if (ui) {
        draw_ui(canvas);
    }
    return canvas.finish();
}

} // namespace jorvo::test
