// A CPU reference of the demo cartridge's whole frame, written from the
// console's rules and the scene's own numbers (demo/scene.h, demo/render.h,
// demo/level.h), independent of the renderer: the floor's, the cube's, the
// box's and the billboard's corners through the model-view, the view of the
// level's player camera and the perspective of its lens as the cartridge
// stores them (16.16 fixed point), the perspective divide and the viewport;
// per-vertex lighting of the cube and the box with the scene's directional
// and ambient lights; shade and depth interpolated linearly across the
// screen, the billboard's texture coordinates with perspective (linearly
// while it faces the camera); the less-than depth compare; the billboard,
// the two textured quads and the sprite point-sampled; the level's UI boxes
// and icon (demo/ui.h) over everything. Pixels are sampled at their centres.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "demo/level.h"

namespace jorvo::test {

// The cube's turn in frame `frame`, as the cartridge computes it.
float scene_angle(std::uint32_t frame);

// The level's player camera the frame is drawn from, as the level's records
// hold it: the eye (the player's position with the eye height above it, in
// the level's world units, y up), the yaw and pitch (4096 units a turn; the
// yaw turns the view to the left, the pitch down) and the lens (degrees
// vertically). The default is the camera at the level's start, which is
// also the scene's camera before the level.
struct SceneCamera {
    glm::vec3 eye{DEMO_LEVEL_START_X, DEMO_LEVEL_STAND_HEIGHT + DEMO_LEVEL_EYE_HEIGHT, DEMO_LEVEL_START_Z};
    float yaw = 0.0f;
    float pitch = 0.0f;
    float lens = DEMO_BASE_LENS;
};

struct SceneImage {
    // Pixels per console pixel, each way.
    int scale = 1;
    int width = 0;
    int height = 0;
    // The colour the RDP puts out, per channel in [0, 1], row by row.
    std::vector<glm::vec3> colour;
    // What covers each pixel's centre: 0 the clear, then 1 + the index of
    // the triangle or rectangle in drawing order.
    std::vector<std::uint16_t> primitive;
    // 1 where a pixel within one console pixel (`scale` pixels) is covered
    // by something else, or where a point sampler may give the pixel either
    // of two texels: the rasterisers' edge and rounding rules may differ
    // there.
    std::vector<std::uint8_t> near_edge;

    const glm::vec3& at(int x, int y) const { return colour[static_cast<std::size_t>(y) * width + x]; }
    bool edge(int x, int y) const { return near_edge[static_cast<std::size_t>(y) * width + x] != 0; }
};

// The cube's eight corners on the console's screen (pixels, y down) with
// the cube turned by `angle`: corner i has x, y, z of its model at +50 for
// bits 0, 1, 2 set and -50 otherwise.
std::array<glm::vec2, 8> cube_corners(float angle);

// The frame with the cube turned by `angle` (a value of scene_angle), at
// `scale` times the console's 320x240, seen from `camera`; with `ui`, the UI
// the level lays drawn over it where the game draws it (as on a 4:3
// picture). A camera from which a corner of the floor, the boxes or the
// billboard lies behind the eye throws std::invalid_argument: the reference
// does not clip.
SceneImage render_scene(float angle, int scale, bool ui = false, const SceneCamera& camera = SceneCamera{});

// A picture compared with the reference pixel by pixel: the tally, and a
// picture of where they differ (the picture darkened where within the
// tolerance, blue where not compared, red by how far off elsewhere).
class PictureComparison {
public:
    PictureComparison(int width, int height, double tolerance);

    void skip(int x, int y);
    // `seen`: the picture's 8-bit colour; `off`: how far it is from the
    // reference, in the tolerance's units.
    void compare(int x, int y, const std::array<int, 3>& seen, double off);
    // "N of M pixels off by more than T; the worst by W at X,Y".
    std::string summary() const;

    int width;
    int height;
    double tolerance;
    std::size_t compared = 0;
    std::size_t outliers = 0;
    double worst = 0.0;
    int worst_x = 0;
    int worst_y = 0;
    // RGB, row by row.
    std::vector<unsigned char> difference;
};

// An RGBA5551 colour's 8-bit channels, as the console widens them.
std::array<int, 3> widen5551(std::uint16_t pixel);

} // namespace jorvo::test
