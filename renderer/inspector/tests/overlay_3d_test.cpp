// The geometry of the overlay's 3D layer against glm doing the same from the
// same matrices (glm::lookAt, glm::perspective, glm::project, glm::unProject;
// the window's y grows downwards, glm's upwards): projected points within
// half a pixel, sphere radii and pixel sizes as the distance between two
// projected points, the pointer's ray through unprojected points; a ray's
// hit on a sphere inside, on and outside its silhouette and behind it; a
// spot light's cone rings; a frame of primitives in a Dear ImGui draw list
// (no back end): spheres where the view puts them and of their projected
// size, depth sorting only while it is pushed, a line's width, a ring facing
// the eye, the pointer's hit, nothing without a view; the translation
// gizmo's handles taken and dragged along their axes through Dear ImGui's
// io.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "xelu/inspector/overlay_3d.hpp"

namespace XELU {
namespace {

// glm keeps column i of a matrix where the renderer keeps row i of its
// row-vector matrix: the same sixteen floats.
interop::float4x4 rows(const glm::mat4& m) {
    interop::float4x4 r;
    for (int i = 0; i < 4; ++i) {
        r[i] = {m[i][0], m[i][1], m[i][2], m[i][3]};
    }
    return r;
}

interop::float3 f3(glm::vec3 v) { return {v.x, v.y, v.z}; }
glm::vec3 g3(interop::float3 v) { return {v.x, v.y, v.z}; }

struct Scene {
    glm::vec3 eye{3.0f, 2.0f, 10.0f};
    glm::vec3 target{0.0f, 0.5f, 0.0f};
    glm::mat4 view = glm::lookAt(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
    glm::mat4 projection = glm::perspective(glm::radians(60.0f), 640.0f / 480.0f, 1.0f, 1000.0f);
    Overlay3dViewport viewport{40.0f, 20.0f, 640.0f, 480.0f};
    Overlay3dView overlay{rows(view), rows(projection), viewport};
    // The camera's up axis in the world (row 1 of the view's rotation).
    glm::vec3 up{view[0][1], view[1][1], view[2][1]};

    // glm's window position, y turned downwards.
    glm::vec3 window(glm::vec3 p) const {
        const glm::vec3 w =
            glm::project(p, view, projection, glm::vec4(viewport.x, 0.0f, viewport.width, viewport.height));
        return {w.x, viewport.y + viewport.height - w.y, w.z};
    }
};

const glm::vec3 Points[] = {
    {0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, -3.0f}, {-4.0f, 0.5f, 2.0f}, {2.0f, -1.0f, 5.0f}, {0.0f, 0.5f, -40.0f}};

TEST(Overlay3d, PointsSpheresAndPixelSizesAgainstGlm) {
    const Scene scene;
    for (const glm::vec3& p : Points) {
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
        const glm::vec3 expected = scene.window(p);
        const Overlay3dPoint projected = scene.overlay.project(f3(p));
        EXPECT_TRUE(projected.inFront);
        EXPECT_NEAR(projected.position.x, expected.x, 0.5f);
        EXPECT_NEAR(projected.position.y, expected.y, 0.5f);
        EXPECT_NEAR(projected.depth, expected.z * 2.0f - 1.0f, 1e-5f);

        // A sphere of radius 0.75: its centre to the point 0.75 up the
        // camera's axis, as glm projects them.
        const float radius = scene.overlay.projectedRadius(f3(p), 0.75f);
        const glm::vec3 rim = scene.window(p + scene.up * 0.75f);
        EXPECT_NEAR(radius, glm::length(glm::vec2(rim - expected)), 0.5f);

        // Ten pixels at the point, in world units, are ten pixels apart.
        const float size = scene.overlay.pixelSize(f3(p), 10.0f);
        const glm::vec3 above = scene.window(p + scene.up * size);
        EXPECT_NEAR(glm::length(glm::vec2(above - expected)), 10.0f, 0.05f);
    }
    EXPECT_FALSE(scene.overlay.project({3.0f, 2.0f, 20.0f}).inFront) << "behind the eye";
    EXPECT_EQ(scene.overlay.viewportHeight(), 480.0f);
}

TEST(Overlay3d, ThePointersRayPassesThroughWhatGlmUnprojects) {
    const Scene scene;
    const interop::float3 origin = scene.overlay.origin();
    EXPECT_NEAR(glm::distance(g3(origin), scene.eye), 0.0f, 1e-4f);
    const glm::vec3 forward = glm::normalize(scene.target - scene.eye);
    EXPECT_NEAR(glm::distance(g3(scene.overlay.direction()), forward), 0.0f, 1e-4f);
    const glm::vec2 positions[] = {{40.0f, 20.0f}, {360.0f, 260.0f}, {679.0f, 499.0f}, {100.5f, 430.25f}};
    for (const glm::vec2& at : positions) {
        SCOPED_TRACE(testing::Message() << at.x << " " << at.y);
        const glm::vec3 direction = g3(scene.overlay.rayDirection({at.x, at.y}));
        EXPECT_NEAR(glm::length(direction), 1.0f, 1e-5f);
        for (const float depth : {0.2f, 0.9f, 0.999f}) {
            const glm::vec3 point = glm::unProject(
                glm::vec3(at.x, scene.viewport.y + scene.viewport.height - at.y, depth), scene.view, scene.projection,
                glm::vec4(scene.viewport.x, 0.0f, scene.viewport.width, scene.viewport.height));
            const glm::vec3 along = point - scene.eye;
            const float distance = glm::length(along - direction * glm::dot(along, direction));
            EXPECT_LT(distance, 1e-4f * glm::length(along)) << "depth " << depth;
            EXPECT_GT(glm::dot(along, direction), 0.0f);
        }
    }
    // The ray through a point's window position hits a small sphere there.
    for (const glm::vec3& p : Points) {
        const glm::vec3 at = scene.window(p);
        const interop::float3 direction = scene.overlay.rayDirection({at.x, at.y});
        const float radius = scene.overlay.pixelSize(f3(p), 1.0f);
        EXPECT_TRUE(raySphereHit(origin, direction, f3(p), radius)) << p.x << " " << p.y << " " << p.z;
    }
}

TEST(Overlay3d, RaySphereHits) {
    struct Case {
        const char* label;
        interop::float3 center;
        float radius;
        bool hit;
    };
    const Case cases[] = {
        {"through the middle", {0.0f, 0.0f, -10.0f}, 1.0f, true},
        {"on the silhouette", {0.0f, 1.0f, -10.0f}, 1.0f, true},
        {"just outside it", {0.0f, 1.001f, -10.0f}, 1.0f, false},
        {"behind the origin", {0.0f, 0.0f, 10.0f}, 1.0f, false},
        {"the origin inside", {0.0f, 0.0f, 0.5f}, 1.0f, true},
        {"a point sphere on the ray", {0.0f, 0.0f, -3.0f}, 0.0f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raySphereHit({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, c.center, c.radius), c.hit) << c.label;
    }
}

TEST(Overlay3d, ConeRingsOfASpotLight) {
    const interop::float3 position{1.0f, 2.0f, 3.0f};
    const interop::float3 direction{0.0f, -2.0f, 0.0f};
    const std::vector<Overlay3dCircle> rings = coneRings(position, direction, -0.9f);
    ASSERT_EQ(rings.size(), 20u);
    const double step = std::tan(std::acos(0.9)) * 2.0 * 0.15;
    for (size_t i = 0; i < rings.size(); ++i) {
        SCOPED_TRACE(i);
        const Overlay3dCircle& ring = rings[i];
        EXPECT_NEAR(ring.center.x, 1.0f, 1e-6f);
        EXPECT_NEAR(ring.center.y, 2.0f - 0.3f * float(i), 1e-5f);
        EXPECT_NEAR(ring.center.z, 3.0f, 1e-6f);
        EXPECT_NEAR(ring.normal.y, -1.0f, 1e-6f);
        EXPECT_NEAR(ring.radius, step * double(i), 1e-5);
        if (i > 0) {
            // Every ring on the cone of half-angle acos(0.9).
            EXPECT_NEAR(std::atan2(ring.radius, 0.3 * double(i)), std::acos(0.9), 1e-5);
        }
    }
    EXPECT_EQ(rings.front().radius, 0.0f);
    EXPECT_NEAR(rings.back().center.y, 2.0f - 2.85f * 2.0f, 1e-5f) << "the last ring 2.85 direction lengths out";
}

// A frame of the layer drawn into the background list of a Dear ImGui
// context without a back end; the list's vertices read back.
class Overlay3dFrame : public testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(720.0f, 540.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Plain geometry: no anti-aliased fringes around the shapes.
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedFill = false;
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    // The vertices the frame's primitives left in the background list.
    std::vector<ImDrawVert> draw(const std::function<void(Overlay3d&)>& record, bool withView = true) {
        ImGui::NewFrame();
        layer.beginFrame(withView ? std::optional<Overlay3dView>(scene.overlay) : std::nullopt, pointer);
        record(layer);
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const int before = list->VtxBuffer.Size;
        layer.endFrame(list);
        std::vector<ImDrawVert> vertices(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
        ImGui::Render();
        return vertices;
    }

    // Largest distance of a colour's vertices from a point.
    static float reach(const std::vector<ImDrawVert>& vertices, ImU32 color, glm::vec2 from) {
        float far = 0.0f;
        for (const ImDrawVert& v : vertices) {
            if ((v.col & 0x00FFFFFFu) == (color & 0x00FFFFFFu) && (v.col >> 24) != 0) {
                far = std::max(far, glm::distance(glm::vec2(v.pos.x, v.pos.y), from));
            }
        }
        return far;
    }

    ImGuiContext* context = nullptr;
    Scene scene;
    Overlay3d layer;
    interop::float2 pointer{0.0f, 0.0f};
};

TEST_F(Overlay3dFrame, SpheresLinesAndRingsWhereTheViewPutsThem) {
    const glm::vec3 centre = Points[1];
    const glm::vec3 at = scene.window(centre);
    const float radius = 0.75f;
    const glm::vec3 rim = scene.window(centre + scene.up * radius);
    const float pixels = glm::length(glm::vec2(rim - at));
    std::vector<ImDrawVert> vertices = draw([&](Overlay3d& l) {
        l.setColor({1.0f, 0.0f, 0.0f, 1.0f});
        l.sphereFilled(f3(centre), radius);
    });
    ASSERT_FALSE(vertices.empty());
    // The filled circle's edge.
    EXPECT_NEAR(reach(vertices, IM_COL32(255, 0, 0, 255), glm::vec2(at)), pixels, 0.5f);

    // A line five pixels wide from the point to a second one: its vertices
    // half the width from the segment between the projected ends (which
    // Dear ImGui moves to the pixels' centres, half a pixel each way).
    const glm::vec3 other = Points[3];
    const glm::vec2 a = glm::vec2(at) + 0.5f, b = glm::vec2(scene.window(other)) + 0.5f;
    vertices = draw([&](Overlay3d& l) {
        l.setColor({0.0f, 1.0f, 0.0f, 1.0f});
        l.line(f3(centre), f3(other), 5.0f);
    });
    ASSERT_FALSE(vertices.empty());
    float widest = 0.0f;
    for (const ImDrawVert& v : vertices) {
        const glm::vec2 p(v.pos.x, v.pos.y);
        const float t = std::clamp(glm::dot(p - a, b - a) / glm::dot(b - a, b - a), 0.0f, 1.0f);
        widest = std::max(widest, glm::distance(p, a + (b - a) * t));
    }
    EXPECT_NEAR(widest, 2.5f, 0.05f);

    // A ring at the target facing the eye: its vertices around the sphere's
    // projected radius of the same size (on average within half a pixel,
    // each within the line's half pixel and its corners).
    const glm::vec3 target = scene.target;
    const float ringPixels = glm::length(glm::vec2(scene.window(target + scene.up * 2.0f) - scene.window(target)));
    vertices = draw([&](Overlay3d& l) {
        l.setColor({0.0f, 0.0f, 1.0f, 0.5f});
        l.circle(f3(target), f3(scene.eye - target), 2.0f, 64);
    });
    ASSERT_FALSE(vertices.empty());
    const glm::vec2 middle(scene.window(target));
    double sum = 0.0;
    int count = 0;
    for (const ImDrawVert& v : vertices) {
        if ((v.col >> 24) == 128) {
            const float distance = glm::distance(glm::vec2(v.pos.x, v.pos.y), middle);
            EXPECT_NEAR(distance, ringPixels, 1.0f);
            sum += distance;
            count++;
        }
    }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sum / count, ringPixels, 0.5);
}

TEST_F(Overlay3dFrame, DepthSortedOnlyWhileSortingIsPushed) {
    // Three spheres recorded near to far, each in its own colour; the order
    // of their first vertices in the list.
    const glm::vec3 near = scene.eye + glm::normalize(scene.target - scene.eye) * 3.0f;
    const glm::vec3 spheres[] = {near, scene.target, scene.target * 2.0f - scene.eye};
    const ImU32 colors[] = {IM_COL32(255, 0, 0, 255), IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 255, 255)};
    const auto order = [&](bool sorted) {
        const std::vector<ImDrawVert> vertices = draw([&](Overlay3d& l) {
            l.pushSorting(sorted);
            for (int i = 0; i < 3; ++i) {
                l.setColor({(colors[i] & 0xFF) / 255.0f, ((colors[i] >> 8) & 0xFF) / 255.0f,
                            ((colors[i] >> 16) & 0xFF) / 255.0f, 1.0f});
                l.sphereFilled(f3(spheres[i]), 0.1f);
            }
            l.popSorting();
        });
        std::vector<int> seen;
        for (const ImDrawVert& v : vertices) {
            for (int i = 0; i < 3; ++i) {
                if (v.col == colors[i] && std::find(seen.begin(), seen.end(), i) == seen.end()) {
                    seen.push_back(i);
                }
            }
        }
        return seen;
    };
    EXPECT_EQ(order(false), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(order(true), (std::vector<int>{2, 1, 0})) << "the farthest first";
}

TEST_F(Overlay3dFrame, ThePointersHitAndNothingWithoutAView) {
    const glm::vec3 centre = Points[2];
    const glm::vec3 at = scene.window(centre);
    const float radius = scene.overlay.pixelSize(f3(centre), 8.0f); // eight pixels
    pointer = {at.x + 5.0f, at.y};
    draw([](Overlay3d&) {});
    EXPECT_TRUE(layer.pointerHitsSphere(f3(centre), radius)) << "five pixels from the centre";
    pointer = {at.x + 11.0f, at.y};
    draw([](Overlay3d&) {});
    EXPECT_FALSE(layer.pointerHitsSphere(f3(centre), radius)) << "eleven pixels from the centre";

    pointer = {at.x, at.y};
    const std::vector<ImDrawVert> vertices = draw(
        [&](Overlay3d& l) {
            l.sphereFilled(f3(centre), radius);
            l.line(f3(centre), f3(Points[0]), 1.0f);
            l.circle(f3(centre), {0.0f, 1.0f, 0.0f}, 1.0f);
        },
        false);
    EXPECT_TRUE(vertices.empty());
    EXPECT_EQ(layer.view(), nullptr);
    EXPECT_FALSE(layer.pointerHitsSphere(f3(centre), radius));
}

TEST_F(Overlay3dFrame, AGizmoHandleDraggedAlongItsAxis) {
    ImGuiIO& io = ImGui::GetIO();
    const glm::vec3 start = scene.target;
    interop::float3 position = f3(start);
    const float length = scene.overlay.pixelSize(position, Overlay3d::GizmoLength);
    const auto at = [&](glm::vec3 p) {
        const glm::vec3 w = scene.window(p);
        return interop::float2{w.x, w.y};
    };
    bool moved = false;
    const auto frame = [&] { draw([&](Overlay3d& l) { moved = l.gizmoTranslation("GizmoPosition", position); }); };

    // A press away from the handles takes nothing.
    pointer = at(start - glm::vec3(0.0f, length, 0.0f));
    io.MouseDown[0] = true;
    frame();
    pointer = at(start - glm::vec3(0.0f, length + 2.0f, 0.0f));
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FALSE(moved);
    EXPECT_EQ(g3(position), start);

    // Each handle's end taken and dragged along its axis; released, the
    // pointer's moves change nothing.
    const struct {
        int axis;
        float by;
    } drags[] = {{0, 1.5f}, {1, -0.5f}, {2, 2.0f}};
    glm::vec3 expected = start;
    for (const auto& drag : drags) {
        SCOPED_TRACE(drag.axis);
        glm::vec3 axis(0.0f);
        axis[drag.axis] = 1.0f;
        const glm::vec3 from = expected;
        const float reach = scene.overlay.pixelSize(f3(from), Overlay3d::GizmoLength);
        pointer = at(from + axis * reach);
        io.MouseDown[0] = true;
        frame();
        EXPECT_FALSE(moved) << "taken, not yet moved";
        pointer = at(from + axis * (reach + drag.by));
        frame();
        EXPECT_TRUE(moved);
        expected = from + axis * drag.by;
        EXPECT_NEAR(glm::distance(g3(position), expected), 0.0f, 1e-3f * (1.0f + std::fabs(drag.by)));
        io.MouseDown[0] = false;
        frame();
        // Released: the pointer's moves change nothing.
        pointer = at(from + axis * (reach + 2.0f * drag.by));
        frame();
        EXPECT_FALSE(moved);
        EXPECT_NEAR(glm::distance(g3(position), expected), 0.0f, 1e-3f * (1.0f + std::fabs(drag.by)));
    }
}

} // namespace
} // namespace XELU
