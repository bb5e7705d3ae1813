// The draw-call debugger's right-click pick on the demo cartridge's frame:
// the cartridge's own scene code (run in unicorn) writes the display list of
// a frame, the display-list side records its workload on lavapipe, and every
// pixel centre that the CPU reference of the scene (demo/reference) gives to
// one primitive, away from its edges, is picked: the draw call that draws
// that primitive is among the popup's entries, and on the sprite the
// sprite's call comes first.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "gpu_fixture.hpp"
#include "scene_reference.hpp"
#include "state_rig.hpp"
#include "xelu/inspector/debugger_inspector.hpp"

namespace XELU::testing {
namespace {

class DebuggerDemoGpuTest : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.memorySize = tolvak::rdram_size;
        return o;
    }
};

using CallIndices = DebuggerInspector::CallIndices;

// The call that draws each of the reference's primitives (0 the clear, then
// 1 + the triangle or rectangle in drawing order): the colour image's pair
// (1, after the depth image's clear) clears in its first projection, draws
// the floor, the cube with the box, and the billboard in its perspective
// projection, the two textured quads in its orthographic one and the sprite
// in its last.
CallIndices callOf(uint16_t primitive) {
    if (primitive == 0) {
        return {1, 0, 0};
    }
    if (primitive <= 2) {
        return {1, 1, 0};
    }
    if (primitive <= 26) {
        return {1, 1, 1};
    }
    if (primitive <= 28) {
        return {1, 1, 2};
    }
    if (primitive <= 30) {
        return {1, 2, 0};
    }
    if (primitive <= 32) {
        return {1, 2, 1};
    }
    return {1, 3, 0};
}

constexpr uint16_t SpritePrimitive = 33;

TEST_F(DebuggerDemoGpuTest, EveryPixelsVisibleCallIsAmongThePickedCalls) {
    DemoSceneGuest guest(DEMO_ELF_PATH);
    ASSERT_EQ(guest.error(), "");
    const uint32_t frame = 40;
    const uint32_t list = guest.buildFrame(frame, DEMO_SCENE_COLOR_IMAGE_0);
    ASSERT_NE(list, 0u) << guest.error();
    guest.copyProgramMemory(rig->memory);
    rig->runTask(list);
    rig->takePublished();
    const Workload& workload = rig->lastPublished();
    ASSERT_EQ(workload.fbPairCount, 2u);
    ASSERT_EQ(workload.fbPairs[1].projectionCount, 4u);
    ASSERT_EQ(workload.fbPairs[1].projections[3].type, Projection::Type::Rectangle);

    const jorvo::test::SceneImage reference = jorvo::test::render_scene(jorvo::test::scene_angle(frame), 1);
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(320.0f, 240.0f);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);

    DebuggerInspector debugger;
    size_t compared = 0;
    size_t sprite = 0;
    size_t missing = 0;
    std::string first;
    for (int y = 0; y < reference.height; y++) {
        ImGui::NewFrame();
        for (int x = 0; x < reference.width; x++) {
            if (reference.edge(x, y)) {
                continue;
            }
            const uint16_t primitive = reference.primitive[size_t(y) * reference.width + x];
            const CallIndices expected = callOf(primitive);
            debugger.popupCalls.clear();
            debugger.rightClick(workload, {float(x) + 0.5f, float(y) + 0.5f});
            compared++;
            bool listed = false;
            for (const CallIndices& call : debugger.popupCalls) {
                listed = listed || (call == expected);
            }
            if (!listed && (missing++ < 8)) {
                first += "(" + std::to_string(x) + ", " + std::to_string(y) + ") primitive " +
                         std::to_string(primitive) + "\n";
            }
            if (primitive == SpritePrimitive) {
                sprite++;
                EXPECT_TRUE(!debugger.popupCalls.empty() && debugger.popupCalls.front() == expected)
                    << "the sprite's call is not first at " << x << ", " << y;
            }
        }
        ImGui::Render();
    }
    ImGui::DestroyContext(context);
    EXPECT_EQ(missing, 0u) << first;
    EXPECT_GT(compared, size_t(reference.width * reference.height * 8 / 10));
    EXPECT_GT(sprite, 500u);
}

} // namespace
} // namespace XELU::testing
