// A CPU reference of the demo cartridge's scene at chosen pixels, rebuilt
// from the numbers of demo/scene.h and the cartridge's textures: the clear
// colour at the corners, texels of both textured quads and of the sprite,
// and the range the lit cube's shading can take at the middle of the cube.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace jorvo::test {

struct ScenePixel {
    std::string what;
    // Framebuffer coordinates (320x240).
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    // Each 8-bit channel lies within [low, high].
    std::array<int, 3> low{};
    std::array<int, 3> high{};
};

// An RGBA5551 colour's 8-bit channels, as the VI widens them.
std::array<int, 3> widen5551(std::uint16_t pixel);

// The chosen pixels with their expected colours; `tolerance` widens exact
// colours for rounding and dithering.
std::vector<ScenePixel> scene_reference(int tolerance);

// The same pixels as the screen shows them: the demo's video mode turns the
// VI's gamma on, which raises each channel to the power 1/2.2.
std::vector<ScenePixel> screen_reference(int tolerance);

} // namespace jorvo::test
