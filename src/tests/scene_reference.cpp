#include "scene_reference.hpp"

#include <algorithm>
#include <cmath>

#include "demo/scene.h"

namespace jorvo::test {

namespace {

constexpr std::uint32_t TextureSize = 16;

std::uint16_t pack5551(int r, int g, int b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | 1);
}

// The cartridge's 16x16 checkerboard: 4x4 squares of white and red.
std::uint16_t checker_texel(std::uint32_t s, std::uint32_t t) {
    return (((s >> 2) ^ (t >> 2)) & 1) ? pack5551(255, 255, 255) : pack5551(200, 40, 40);
}

// The 16x16 CI4 stripes through their 16-colour palette.
std::uint16_t stripes_texel(std::uint32_t s, std::uint32_t t) {
    const int index = static_cast<int>((s + t) & 15);
    return pack5551(index * 16, 255 - index * 16, 128);
}

std::array<int, 3> multiply(std::array<int, 3> a, std::array<int, 3> b) {
    return {a[0] * b[0] / 255, a[1] * b[1] / 255, a[2] * b[2] / 255};
}

ScenePixel exact(std::string what, std::uint32_t x, std::uint32_t y, std::array<int, 3> colour, int tolerance) {
    ScenePixel p;
    p.what = std::move(what);
    p.x = x;
    p.y = y;
    for (int c = 0; c < 3; ++c) {
        p.low[c] = std::max(colour[c] - tolerance, 0);
        p.high[c] = std::min(colour[c] + tolerance, 255);
    }
    return p;
}

} // namespace

std::array<int, 3> widen5551(std::uint16_t pixel) {
    const int r = (pixel >> 11) & 31;
    const int g = (pixel >> 6) & 31;
    const int b = (pixel >> 1) & 31;
    return {(r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2)};
}

std::vector<ScenePixel> scene_reference(int tolerance) {
    std::vector<ScenePixel> pixels;
    const std::array<int, 3> clear = widen5551(DEMO_SCENE_CLEAR);
    for (const auto& [x, y] :
         {std::pair{1u, 100u}, std::pair{DEMO_SCENE_WIDTH - 2, 1u}, std::pair{1u, DEMO_SCENE_HEIGHT - 2},
          std::pair{DEMO_SCENE_WIDTH - 2, DEMO_SCENE_HEIGHT - 2}}) {
        pixels.push_back(exact("clear colour", x, y, clear, tolerance));
    }

    // Each quad maps the 16 texels onto 64 pixels: the middle of texel (s, t)
    // lies at 4s + 2, 4t + 2. The checkerboard quad is texel times shade
    // (white) times the environment colour; the stripes quad is the texel.
    const std::array<int, 3> env = {(DEMO_SCENE_ENV_COLOR >> 24) & 0xFF, (DEMO_SCENE_ENV_COLOR >> 16) & 0xFF,
                                    (DEMO_SCENE_ENV_COLOR >> 8) & 0xFF};
    const std::uint32_t step = DEMO_SCENE_QUAD_SIZE / TextureSize;
    for (const auto& [s, t] : {std::pair{0u, 0u}, std::pair{5u, 1u}, std::pair{9u, 14u}, std::pair{15u, 15u}}) {
        pixels.push_back(exact("checkerboard quad texel " + std::to_string(s) + "," + std::to_string(t),
                               DEMO_SCENE_RGBA_QUAD_X0 + step * s + step / 2,
                               DEMO_SCENE_RGBA_QUAD_Y0 + step * t + step / 2,
                               multiply(widen5551(checker_texel(s, t)), env), tolerance));
        pixels.push_back(exact("stripes quad texel " + std::to_string(s) + "," + std::to_string(t),
                               DEMO_SCENE_CI_QUAD_X0 + step * s + step / 2,
                               DEMO_SCENE_RGBA_QUAD_Y0 + step * t + step / 2, widen5551(stripes_texel(s, t)),
                               tolerance));
    }

    // The sprite shows the checkerboard at twice its size: texel (s, t) at
    // 2s + 1, 2t + 1 from its corner.
    const std::uint32_t sprite_step = DEMO_SCENE_SPRITE_SIZE / TextureSize;
    for (const auto& [s, t] : {std::pair{1u, 1u}, std::pair{6u, 2u}, std::pair{12u, 13u}}) {
        pixels.push_back(exact("sprite texel " + std::to_string(s) + "," + std::to_string(t),
                               DEMO_SCENE_SPRITE_X0 + sprite_step * s + 1, DEMO_SCENE_SPRITE_Y0 + sprite_step * t + 1,
                               widen5551(checker_texel(s, t)), tolerance));
    }

    // The cube's centre (0, 20, -300) seen through the perspective projection
    // lies at x = 160 and y = 120 - 120 * 1.732 * 20 / 300, and the cube
    // covers it whatever its rotation. Its shade is the ambient colour plus
    // the light's times the cosine of the angle to the light: between the
    // two, channel by channel.
    const std::array<int, 3> ambient = {(DEMO_SCENE_AMBIENT_COLOR >> 16) & 0xFF, (DEMO_SCENE_AMBIENT_COLOR >> 8) & 0xFF,
                                        DEMO_SCENE_AMBIENT_COLOR & 0xFF};
    const std::array<int, 3> light = {(DEMO_SCENE_LIGHT_COLOR >> 16) & 0xFF, (DEMO_SCENE_LIGHT_COLOR >> 8) & 0xFF,
                                      DEMO_SCENE_LIGHT_COLOR & 0xFF};
    ScenePixel cube;
    cube.what = "lit cube";
    cube.x = DEMO_SCENE_WIDTH / 2;
    cube.y = static_cast<std::uint32_t>(120.0 - 120.0 * 1.73205081 * 20.0 / 300.0);
    for (int c = 0; c < 3; ++c) {
        cube.low[c] = std::max(ambient[c] - tolerance, 0);
        cube.high[c] = std::min(ambient[c] + light[c] + tolerance, 255);
    }
    pixels.push_back(cube);
    return pixels;
}

std::vector<ScenePixel> screen_reference(int tolerance) {
    const auto gamma = [](int channel) {
        return static_cast<int>(std::lround(255.0 * std::pow(channel / 255.0, 1.0 / 2.2)));
    };
    std::vector<ScenePixel> pixels = scene_reference(tolerance);
    for (ScenePixel& p : pixels) {
        for (int c = 0; c < 3; ++c) {
            p.low[c] = gamma(p.low[c]);
            p.high[c] = gamma(p.high[c]);
        }
    }
    return pixels;
}

} // namespace jorvo::test
