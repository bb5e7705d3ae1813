// The free camera's mouse controls on a Dear ImGui context without back
// ends (buttons, keys and the pointer through its io), every matrix held
// against glm: glm's own translation, axis rotations, look-at and inverse,
// transposed for the camera's row vectors (the camera's rows are glm's
// columns, so the arrays compare as they lie in memory).
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "imgui_driver.hpp"
#include "xelu/inspector/camera_controller.hpp"

namespace {

using XELU::CameraController;
using XELU::DebuggerCamera;
using XELU::interop::float3;
using XELU::interop::int2;
using xelu_imgui_test::KeyAltScancode;
using xelu_imgui_test::KeyCtrlScancode;

constexpr int2 Window{1280, 720};
constexpr float RelativeError = 1e-5f;

glm::mat4 load(const float (&m)[4][4]) { return glm::make_mat4(&m[0][0]); }

void expectMatrix(const float (&actual)[4][4], const glm::mat4& expected, const char* what) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const float e = expected[i][j];
            EXPECT_NEAR(actual[i][j], e, RelativeError * std::max(1.0f, std::abs(e)))
                << what << " element " << i << "," << j;
        }
    }
}

// The camera a look-at gives, as glm builds it: the view is glm's look-at
// with the world's vertical axis up.
DebuggerCamera lookingAt(glm::vec3 eye, glm::vec3 target, float nearPlane, float farPlane) {
    DebuggerCamera camera;
    camera.enabled = true;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    CameraController::lookAtPerspective(camera, {eye.x, eye.y, eye.z}, {target.x, target.y, target.z});
    return camera;
}

class CameraControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        xelu_imgui_test::Driver::prepare(ImVec2(float(Window.x), float(Window.y)));
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    // Three frames with the pointer at `cursor` (a window under it when
    // asked): the first with the buttons and keys up, then two with them
    // held as the case says; the last calls moveCursor. A button pressed
    // over a window is the overlay's.
    void moveOnce(CameraController& controller, DebuggerCamera& camera, int2 cursor, bool middle, bool ctrl, bool alt,
                  bool overWindow) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(float(cursor.x), float(cursor.y));
        for (int frame = 0; frame < 3; frame++) {
            io.MouseDown[2] = middle && (frame > 0);
            io.KeysDown[KeyCtrlScancode] = ctrl && (frame > 0);
            io.KeysDown[KeyAltScancode] = alt && (frame > 0);
            ImGui::NewFrame();
            if (overWindow) {
                ImGui::SetNextWindowPos(ImVec2(float(cursor.x) - 50.0f, float(cursor.y) - 50.0f));
                ImGui::SetNextWindowSize(ImVec2(100.0f, 100.0f));
                ImGui::Begin("Over the pointer");
                ImGui::End();
            }
            if (frame == 2) {
                controller.moveCursor(camera, cursor, Window);
            }
            ImGui::Render();
        }
        io.MouseDown[2] = false;
        io.KeysDown[KeyCtrlScancode] = false;
        io.KeysDown[KeyAltScancode] = false;
    }

    ImGuiContext* context = nullptr;
};

TEST_F(CameraControllerTest, LookAtIsGlmsLookAtForRowVectors) {
    const glm::vec3 eye(3.0f, 4.0f, 12.0f);
    const glm::vec3 target(-1.0f, 0.5f, 2.0f);
    const DebuggerCamera camera = lookingAt(eye, target, 1.0f, 1000.0f);
    const glm::mat4 view = glm::lookAt(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
    expectMatrix(camera.viewMatrix, view, "view");
    expectMatrix(camera.invViewMatrix, glm::inverse(view), "inverse view");
}

// What one call should do, from the pointer's travel in window fractions.
enum class Move {
    None,
    Pan,
    Dolly,
    Turn
};

struct CursorCase {
    const char* label;
    float nearPlane;
    float farPlane;
    bool enabled;
    int2 last;
    int2 cursor;
    bool middle;
    bool ctrl;
    bool alt;
    bool overWindow;
    Move move;
    // The pan's or dolly's view-space offset of the world, when the case
    // states it in units.
    std::vector<float> units;
};

TEST_F(CameraControllerTest, TheMiddleButtonPansDolliesAndTurnsByTheDragAsGlmDoes) {
    // clang-format off
    const std::vector<CursorCase> cases = {
        {"middle button released: nothing moves however far", 1, 1001, true, {0, 0}, {1280, 720},
         false, false, false, false, Move::None, {}},
        {"camera off: nothing moves", 1, 1001, false, {0, 0}, {640, 360}, true, false, false, false,
         Move::None, {}},
        {"pointer over an overlay window: nothing moves", 1, 1001, true, {300, 300}, {500, 400}, true,
         false, false, true, Move::None, {}},
        {"a drag right pans the world right", 1, 1001, true, {640, 360}, {960, 360}, true, false, false,
         false, Move::Pan, {50.0f, 0.0f, 0.0f}},
        {"a drag down pans the world down", 1, 1001, true, {640, 180}, {640, 360}, true, false, false,
         false, Move::Pan, {0.0f, -50.0f, 0.0f}},
        {"near 10, far 5010: a full-width drag pans 1000 units", 10, 5010, true, {0, 400}, {1280, 400},
         true, false, false, false, Move::Pan, {1000.0f, 0.0f, 0.0f}},
        {"Ctrl, right and down: the world comes closer", 1, 1001, true, {640, 360}, {960, 540}, true,
         true, false, false, Move::Dolly, {0.0f, 0.0f, 100.0f}},
        {"Ctrl, left and up: the world goes away", 1, 1001, true, {640, 360}, {320, 180}, true, true,
         false, false, Move::Dolly, {0.0f, 0.0f, -100.0f}},
        {"Ctrl, right and up by as much: no move", 1, 1001, true, {640, 360}, {960, 180}, true, true,
         false, false, Move::Dolly, {0.0f, 0.0f, 0.0f}},
        {"Ctrl and Alt together dolly", 1, 1001, true, {640, 360}, {960, 360}, true, true, true, false,
         Move::Dolly, {0.0f, 0.0f, 50.0f}},
        {"Alt, a full-width drag turns by 5 radians", 1, 1001, true, {0, 360}, {1280, 360}, true, false,
         true, false, Move::Turn, {}},
        {"Alt, a diagonal drag turns and pitches", 1, 1001, true, {640, 360}, {448, 468}, true, false,
         true, false, Move::Turn, {}},
    };
    // clang-format on
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.label);
        DebuggerCamera camera = lookingAt({3.0f, 4.0f, 12.0f}, {-1.0f, 0.5f, 2.0f}, c.nearPlane, c.farPlane);
        camera.enabled = c.enabled;
        const glm::mat4 view = load(camera.viewMatrix);
        const glm::mat4 inverseView = load(camera.invViewMatrix);
        CameraController controller;
        controller.lastCursor = c.last;
        moveOnce(controller, camera, c.cursor, c.middle, c.ctrl, c.alt, c.overWindow);

        EXPECT_EQ(controller.lastCursor, c.cursor) << "the next drag starts where the pointer was";
        const float dx = float(c.cursor.x - c.last.x) / float(Window.x);
        const float dy = float(c.cursor.y - c.last.y) / float(Window.y);
        const float speed = (c.farPlane - c.nearPlane) / 5.0f;
        glm::mat4 expectedView = view;
        switch (c.move) {
        case Move::None: break;
        case Move::Pan:
        case Move::Dolly: {
            const glm::vec3 delta = (c.move == Move::Pan) ? glm::vec3(dx * speed, -dy * speed, 0.0f)
                                                          : glm::vec3(0.0f, 0.0f, (dx + dy) * speed);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(delta[i], c.units[size_t(i)], 1e-3f);
            }
            // The row-vector view times the translation: glm's translation
            // applied after glm's view.
            expectedView = glm::translate(glm::mat4(1.0f), delta) * view;
            break;
        }
        case Move::Turn: {
            // Rx x R x Ry of the camera's axes (rows): for glm's columns the
            // transposes in the reverse order; the position stays.
            const glm::mat3 yaw(glm::rotate(glm::mat4(1.0f), dx * 5.0f, glm::vec3(0.0f, 1.0f, 0.0f)));
            const glm::mat3 pitch(glm::rotate(glm::mat4(1.0f), dy * 5.0f, glm::vec3(1.0f, 0.0f, 0.0f)));
            const glm::mat3 axes = glm::transpose(yaw) * glm::mat3(inverseView) * glm::transpose(pitch);
            glm::mat4 turned = inverseView;
            for (int i = 0; i < 3; i++) {
                turned[i] = glm::vec4(axes[i], inverseView[i][3]);
            }
            expectedView = glm::inverse(turned);
            expectMatrix(camera.invViewMatrix, turned, "inverse view");
            break;
        }
        }
        expectMatrix(camera.viewMatrix, expectedView, "view");
        expectMatrix(camera.invViewMatrix, glm::inverse(expectedView), "inverse view");
    }
}

// The state window calls moveCursor only while the camera is on: the first
// call after switching it on compares with the position of the last call
// while it was on (zero at the start), so a drag under way jumps once.
TEST_F(CameraControllerTest, TheFirstCallAfterSwitchingOnJumpsOnceFromTheLastPosition) {
    DebuggerCamera camera = lookingAt({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, 1001.0f);
    const glm::mat4 view = load(camera.viewMatrix);
    CameraController controller;
    moveOnce(controller, camera, {128, 72}, true, false, false, false);
    const glm::mat4 jumped = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f * 200.0f, -0.1f * 200.0f, 0.0f)) * view;
    expectMatrix(camera.viewMatrix, jumped, "after the first call");

    moveOnce(controller, camera, {128, 72}, true, false, false, false);
    expectMatrix(camera.viewMatrix, jumped, "the pointer still: no move");
}

} // namespace
