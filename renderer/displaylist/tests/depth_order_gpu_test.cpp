// Depth through the F3DEX2 path on lavapipe: two overlapping triangles at
// different depths, drawn in both orders under several projections and
// viewports (depth ranges that do not start at 0 among them), rendered to RAM
// at the game's resolution. Where they overlap the nearer one shows, as the
// console's less-than depth compare keeps it; with the compare off the one
// drawn last shows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#define GLM_FORCE_EXPLICIT_CTOR
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "f3dex2_words.hpp"
#include "gpu_fixture.hpp"
#include "state_rig.hpp"

namespace XELU::testing::depth_order {
namespace {

using namespace f3dex2;

constexpr uint32_t Width = 80;
constexpr uint32_t Height = 60;
constexpr uint32_t ColorAddress = 0x20000;
constexpr uint32_t DepthAddress = 0x28000;
constexpr uint32_t VertexAddress = 0x30000;
constexpr uint32_t ViewportAddress = 0x30100;
constexpr uint32_t ProjectionAddress = 0x30200;
constexpr uint32_t ModelViewAddress = 0x30240;
constexpr uint32_t ListAddress = 0x1000;

constexpr uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b) {
    return uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
}
constexpr uint16_t Background = rgba5551(0, 0, 31);
constexpr uint16_t Red = rgba5551(31, 0, 0);
constexpr uint16_t Green = rgba5551(0, 31, 0);

// Vertex positions are whole numbers: they are stored eight times larger and
// the model-view matrix scales them back.
constexpr float VertexScale = 8.0f;

// A column-vector projection from glm as the console stores it: rows for row
// vectors, which is glm's own column-major layout read row by row.
void toRows(const glm::mat4& m, float (&rows)[4][4]) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            rows[r][c] = m[r][c];
        }
    }
}

// The eye-space point at depth z that `projection` puts at the normalised
// screen position (nx, ny): x and y solve clip.xy = (nx, ny) clip.w.
glm::vec3 eyePoint(const glm::mat4& projection, glm::vec2 ndc, float z) {
    const glm::vec4 px = projection * glm::vec4(1, 0, 0, 0);
    const glm::vec4 py = projection * glm::vec4(0, 1, 0, 0);
    const glm::vec4 rest = projection * glm::vec4(0, 0, z, 1);
    const glm::mat2 a(px.x - ndc.x * px.w, px.y - ndc.y * px.w, py.x - ndc.x * py.w, py.y - ndc.y * py.w);
    const glm::vec2 b(ndc.x * rest.w - rest.x, ndc.y * rest.w - rest.y);
    const glm::vec2 xy = glm::inverse(a) * b;
    return {xy.x, xy.y, z};
}

// The N64 viewport: scale and translation of x and y in quarter pixels, of
// the depth in the console's depth units.
struct Viewport {
    int16_t scale[3];
    int16_t translate[3];

    // The pixel a normalised screen position falls in.
    std::pair<uint32_t, uint32_t> pixel(glm::vec2 ndc) const {
        return {uint32_t(std::floor((ndc.x * scale[0] + translate[0]) / 4.0f)),
                uint32_t(std::floor((-ndc.y * scale[1] + translate[1]) / 4.0f))};
    }
};

constexpr Viewport FullView = {{int16_t(Width * 2), int16_t(Height * 2), 511},
                               {int16_t(Width * 2), int16_t(Height * 2), 511}};

struct Case {
    const char* label;
    glm::mat4 projection;
    float nearZ; // Eye depth of the left, nearer triangle.
    float farZ;  // Eye depth of the right, farther triangle.
    Viewport viewport;
    bool compare;
};

// Triangle corners in normalised screen positions: the left one and the
// right one overlap about x = 0.
constexpr glm::vec2 LeftTriangle[3] = {{-0.7f, -0.6f}, {0.3f, -0.6f}, {-0.2f, 0.7f}};
constexpr glm::vec2 RightTriangle[3] = {{-0.3f, -0.6f}, {0.7f, -0.6f}, {0.2f, 0.7f}};
// Points well inside one triangle only, and inside both.
constexpr glm::vec2 LeftOnly = {-0.385f, -0.3f};
constexpr glm::vec2 RightOnly = {0.385f, -0.3f};
constexpr glm::vec2 Overlap[3] = {{0.0f, -0.5f}, {0.0f, -0.3f}, {0.0f, -0.15f}};

class DepthOrderGpuTest : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.renderToRAM = true;
        return o;
    }

    // One frame: both images cleared, then the two triangles in the order
    // asked for, then a full sync that renders to RAM.
    void drawFrame(const Case& c, bool nearFirst) {
        GuestMemory& memory = rig->memory;
        const float scaleBack = 1.0f / VertexScale;
        float projection[4][4],
            modelView[4][4] = {{scaleBack, 0, 0, 0}, {0, scaleBack, 0, 0}, {0, 0, scaleBack, 0}, {0, 0, 0, 1}};
        toRows(c.projection, projection);
        memory.fixedMatrix(ProjectionAddress, projection);
        memory.fixedMatrix(ModelViewAddress, modelView);
        memory.viewport(ViewportAddress, c.viewport.scale[0], c.viewport.scale[1], c.viewport.scale[2],
                        c.viewport.translate[0], c.viewport.translate[1], c.viewport.translate[2]);
        for (uint32_t side = 0; side < 2; side++) {
            const glm::vec2* corners = (side == 0) ? LeftTriangle : RightTriangle;
            const float z = (side == 0) ? c.nearZ : c.farZ;
            for (uint32_t k = 0; k < 3; k++) {
                const glm::vec3 p = eyePoint(c.projection, corners[k], z) * VertexScale;
                memory.vertex(VertexAddress + 16 * (side * 3 + k), int16_t(std::lround(p.x)), int16_t(std::lround(p.y)),
                              int16_t(std::lround(p.z)), 0, 0, (side == 0) ? 0xFF : 0, (side == 0) ? 0 : 0xFF, 0, 0xFF);
            }
        }

        const uint32_t depthModes = c.compare ? (DepthCompare | DepthUpdate) : DepthUpdate;
        const Command nearTriangle = triangle(0, 1, 2);
        const Command farTriangle = triangle(3, 4, 5);
        const Commands clear = clearImages(Width, Height, DepthAddress, 0xFFFCFFFCu, ColorAddress,
                                           (uint32_t(Background) << 16) | Background);
        writeList(memory, ListAddress,
                  joined(clear, {
                                    viewport(ViewportAddress),
                                    loadProjection(ProjectionAddress),
                                    loadModelView(ModelViewAddress),
                                    otherMode(CycleOne | DitherOff, depthModes | OpaqueBlender),
                                    shadeCombine(),
                                    textureOff(),
                                    geometryMode(ZBuffer | Shade | SmoothShading),
                                    vertices(0, 6, VertexAddress),
                                    nearFirst ? nearTriangle : farTriangle,
                                    nearFirst ? farTriangle : nearTriangle,
                                    fullSync(),
                                }));
        rig->runTask(ListAddress);
        rig->takePublished();
    }

    uint16_t pixel(std::pair<uint32_t, uint32_t> at) const {
        const uint32_t address = ColorAddress + 2 * (at.second * Width + at.first);
        return uint16_t((rig->memory.byteAt(address) << 8) | rig->memory.byteAt(address + 1));
    }
};

TEST_F(DepthOrderGpuTest, TheNearerTriangleCoversTheOverlapUnderEveryProjectionAndViewport) {
    const float aspect = float(Width) / float(Height);
    const glm::mat4 demo = glm::perspective(glm::radians(60.0f), aspect, 10.0f, 1000.0f);
    const glm::mat4 wide = glm::perspective(glm::radians(90.0f), aspect, 1.0f, 100.0f);
    const glm::mat4 ortho = glm::ortho(-100.0f, 100.0f, -75.0f, 75.0f, 1.0f, 500.0f);
    // Depth from 600 to 1000 and from 200 to 400 of the console's 1023.
    const Viewport farRange = {{int16_t(Width * 2), int16_t(Height * 2), 200},
                               {int16_t(Width * 2), int16_t(Height * 2), 800}};
    const Viewport nearRange = {{int16_t(Width * 2), int16_t(Height * 2), 100},
                                {int16_t(Width * 2), int16_t(Height * 2), 300}};
    // Half the image each way, about a point right of and below the centre.
    const Viewport corner = {{int16_t(Width), int16_t(Height), 511},
                             {int16_t(Width * 5 / 2), int16_t(Height * 5 / 2), 511}};
    const Case cases[] = {
        {"perspective, near 10, far 1000", demo, -100.0f, -300.0f, FullView, true},
        {"wide perspective, near 1, far 100", wide, -5.0f, -40.0f, FullView, true},
        {"orthographic", ortho, -50.0f, -200.0f, FullView, true},
        {"depth range 600 to 1000", demo, -100.0f, -300.0f, farRange, true},
        {"depth range 200 to 400", demo, -100.0f, -300.0f, nearRange, true},
        {"half-size viewport off the centre", demo, -100.0f, -300.0f, corner, true},
        {"nearby depths", demo, -200.0f, -210.0f, FullView, true},
        {"compare off", demo, -100.0f, -300.0f, FullView, false},
    };

    for (const Case& c : cases) {
        for (const bool nearFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (nearFirst ? ", nearer first" : ", farther first"));
            drawFrame(c, nearFirst);
            EXPECT_EQ(pixel(c.viewport.pixel(LeftOnly)), Red) << "the nearer triangle alone";
            EXPECT_EQ(pixel(c.viewport.pixel(RightOnly)), Green) << "the farther triangle alone";
            // With the compare off the last drawn covers the overlap.
            const uint16_t expected = (c.compare || !nearFirst) ? Red : Green;
            for (const glm::vec2& p : Overlap) {
                EXPECT_EQ(pixel(c.viewport.pixel(p)), expected) << "overlap at " << p.x << "," << p.y;
            }
            EXPECT_EQ(pixel({0, 0}), Background) << "outside both";
        }
    }
}

} // namespace
} // namespace XELU::testing::depth_order
