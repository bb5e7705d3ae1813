// Visibility over the camera interval: the renderer draws frames between two
// game frames with the camera interpolated, so whatever is visible for some
// factor t in [0, 1] between the previous and the current game camera must
// be reported visible. The sweep answers that conservatively for one camera;
// the bounded stack carries the game's room walk, which the widened tests
// make recurse deeper than the game thread's stack allows.
#pragma once

#include <array>
#include <cstdint>

namespace jorvo::render {

// Screen pixels; empty when left >= right or top >= bottom.
struct VisibilityRect {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    bool empty() const { return !(left < right) || !(top < bottom); }
};

// Clip space to screen pixels: x = offsetX + scaleX * clip x / clip w,
// y = offsetY - scaleY * clip y / clip w.
struct VisibilityViewport {
    double scaleX = 0;
    double scaleY = 0;
    double offsetX = 0;
    double offsetY = 0;
};

// A 4x4 matrix in the game's row-vector convention (clip = [x y z 1] x
// View x Projection), row by row.
using Matrix4 = std::array<float, 16>;
using Point3 = std::array<float, 3>;

// The camera interval View(t) = (1 - t) V0 + t V1, Projection(t) =
// (1 - t) P0 + t P1: the clip position of a point is a quadratic curve in t
// with the Bernstein control matrices B0 = V0 P0, B1 = (V1 P0 + V0 P1) / 2,
// B2 = V1 P1, and lies in the convex hull of the three control positions.
// Points are game world units; the matrices take world units times 64.
// Pure computation: no guest memory, no global state.
class VisibilitySweep {
public:
    struct Interval {
        double low = 0;
        double high = 0;
    };

    // Throws std::runtime_error "Invalid native visibility viewport mapping"
    // for a viewport value that is not finite, a scale not above 0 or an
    // empty rectangle.
    VisibilitySweep(const Matrix4& previousView, const Matrix4& currentView, const Matrix4& previousProjection,
                    const Matrix4& currentProjection, VisibilityRect rect, VisibilityViewport viewport);

    // A rectangle holding every screen position of the triangle for every
    // t, within `clip` and the sweep's own rectangle; empty ({1, 0, 1, 0})
    // when the triangle is certainly not visible; the whole clip rectangle
    // when a vertex may be at or behind the eye.
    VisibilityRect triangle(const std::array<Point3, 3>& vertices, VisibilityRect clip) const;

    std::array<std::array<double, 16>, 3> controls{}; // B0, B1, B2
    std::uint64_t controlCount = 3;                   // 1 when B1 and B2 equal B0
    std::array<Interval, 3> eyeBox{};                 // the eye for every t, world units
    VisibilityRect rect;
    VisibilityViewport viewport;
    double sizeBound = 0; // for the object-size test
};

// The bounded stack of the game's room walk: 0x6000 bytes of the render
// task's arena, guarded at both ends.
inline constexpr std::uint32_t visibility_stack_size = 0x6000u;
// Records the block for the next walk.
void prepare_visibility_stack(std::uint32_t storage);
// While a walk runs: [address, address + size) lies in the block's stack.
bool visibility_stack_contains(std::uint32_t address, std::uint32_t size);
// No block for the next walk: it runs on the game's own stack, and the three
// stack hooks let it pass (until the next prepare or reset).
void bypass_visibility_stack();
// Forgets the block.
void reset_visibility_stack();

// Starts the pass of one render camera and view in a camera frame: picks its
// record, its interval (the previous frame's matrices, or the new ones after
// a cut, a new owner or a gap) and builds its sweep with the projections
// widened by the picture's aspect ratio. Throws std::runtime_error.
void begin_visibility(std::uint8_t* rdram, std::uint64_t frame, std::uint32_t camera, std::uint32_t view, bool cut,
                      Matrix4 projection, const Matrix4& viewMatrix, const VisibilityViewport* viewport);

} // namespace jorvo::render
