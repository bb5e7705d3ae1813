// The light preset library's window on Dear ImGui without back ends and the
// overlay's 3D layer (a glm camera): the unique light names as a table, the
// "Name" field's refusals with their texts and its rename at every edit, the
// falloff cosine lowered to the maximum in the same pass, "New", "Duplicate"
// and "Delete" under a preset's header with the selection they leave, and
// `skipGizmoOnce` leaving out the gizmo, the direction and the cones for one
// pass, and the radii drawn as outlines that leave the picture uncovered.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "xelu/inspector/preset_lights_library_inspector.hpp"

namespace XELU {
namespace {

TEST(LightWindow, UniqueLightNames) {
    struct Case {
        std::vector<std::string> taken;
        std::string base;
        std::string expected;
    };
    std::vector<Case> cases = {
        {{}, "point_00", "point_01"},
        {{"point_01"}, "point_00", "point_02"},
        {{"point_01", "point_03"}, "point_00", "point_02"},
        {{"point_10"}, "point_09", "point_11"},
        {{}, "point_99", "point_100"},
        {{}, "99", "100"},
        {{}, "a9", "a10"},
        {{}, "lamp", "lamp_000"},
        {{"lamp_000"}, "lamp", "lamp_001"},
        {{}, "", "_000"},
    };
    Case many{{}, "lamp", "lamp_1234"};
    for (int i = 0; i < 1234; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "lamp_%03d", i);
        many.taken.push_back(name);
    }
    cases.push_back(many);
    for (const Case& c : cases) {
        PresetLights preset;
        for (const std::string& name : c.taken) {
            preset.lights[name] = {};
        }
        EXPECT_EQ(PresetLightsLibraryInspector::uniqueLightName(preset, c.base), c.expected)
            << "base \"" << c.base << "\" with " << c.taken.size() << " taken";
    }
}

// The window in a Dear ImGui context without a back end: the library in
// "Library", the editor in "Editor", the layer's frame over a glm camera
// (or none).
class LightWindowHarness : public testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000.0f, 700.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.KeyMap[ImGuiKey_Backspace] = BackspaceKey;
        io.KeyMap[ImGuiKey_End] = EndKey;
        PresetLights room;
        room.lights["lamp"] = PresetLightsLibraryInspector::newLight({1.0f, 2.0f, 3.0f});
        library.presetMap["room"] = room;
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    static interop::float4x4 rows(const glm::mat4& m) {
        interop::float4x4 r;
        for (int i = 0; i < 4; ++i) {
            r[i] = {m[i][0], m[i][1], m[i][2], m[i][3]};
        }
        return r;
    }

    // One frame; the number of vertices the layer drew.
    int frame() {
        ImGui::NewFrame();
        std::optional<Overlay3dView> view;
        if (withView) {
            view.emplace(rows(glm::lookAt(glm::vec3(0.0f, 0.0f, 20.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f))),
                         rows(glm::perspective(glm::radians(60.0f), 1000.0f / 700.0f, 1.0f, 1000.0f)),
                         Overlay3dViewport{0.0f, 0.0f, 1000.0f, 700.0f});
        }
        layer.beginFrame(view, {0.0f, 0.0f});
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(480.0f, 400.0f));
        ImGui::Begin("Library", nullptr, ImGuiWindowFlags_NoTitleBar);
        window.inspectLibrary(library, nullptr);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(500.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(480.0f, 690.0f));
        ImGui::Begin("Editor", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::LogToBuffer();
        window.inspectSelection(library);
        editorLog = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const int before = list->VtxBuffer.Size;
        layer.endFrame(list);
        const int drawn = list->VtxBuffer.Size - before;
        ImGui::Render();
        return drawn;
    }

    // The child region of the list and an id inside it under a preset.
    ImGuiWindow* list() {
        char name[256];
        const ImGuiID childId = ImHashStr("##lightPresets", 0, ImHashStr("Library"));
        std::snprintf(name, sizeof(name), "Library/##lightPresets_%08X", childId);
        return ImGui::FindWindowByName(name);
    }
    ImGuiID inList(const std::string& preset, const char* label) {
        return ImHashStr(label, 0, ImHashStr(preset.c_str(), 0, list()->ID));
    }
    // The preset's header opened, as a click on it would.
    void openHeader(const std::string& preset) {
        frame();
        ASSERT_NE(list(), nullptr);
        list()->DC.StateStorage->SetInt(inList(preset, preset.c_str()), 1);
        frame();
    }
    // A button pressed as by keyboard navigation; the frame it acts in.
    void press(ImGuiID id) {
        ImGui::ActivateItem(id);
        frame();
        frame();
    }

    // A key held for a frame and released.
    void key(int code) {
        ImGui::GetIO().KeysDown[code] = true;
        frame();
        ImGui::GetIO().KeysDown[code] = false;
        frame();
    }
    void type(const std::string& text) {
        for (const char c : text) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
            frame();
        }
    }

    static constexpr int BackspaceKey = 1;
    static constexpr int EndKey = 2;
    ImGuiContext* context = nullptr;
    std::string editorLog;
    Overlay3d layer;
    PresetLightsLibraryInspector window{layer};
    PresetLightsLibrary library;
    bool withView = true;
};

TEST_F(LightWindowHarness, TheNameFieldRefusesEmptyAndTakenNamesAndRenamesAtEveryEdit) {
    library.presetMap["room"].lights["spot"] = PresetLightsLibraryInspector::newLight({0.0f, 0.0f, 0.0f});
    window.selectedPresetName = "room";
    window.selectedLightName = "lamp";
    frame();
    // A click in the field, the editor's first row.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(600.0f, 17.0f);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    ASSERT_EQ(GImGui->ActiveId, ImHashStr("Name", 0, ImHashStr("Editor"))) << "the field took the click";
    // To its end, then four characters back.
    io.KeysDown[EndKey] = true;
    frame();
    io.KeysDown[EndKey] = false;
    frame();
    for (int i = 0; i < 4; ++i) {
        key(BackspaceKey);
    }
    EXPECT_NE(editorLog.find("Please enter a valid name."), std::string::npos) << editorLog;
    EXPECT_EQ(editorLog.find("That name is already being used."), std::string::npos) << editorLog;
    // Each edit renamed the light ("lam", "la", "l"); the empty name did not.
    EXPECT_EQ(window.selectedLightName, "l") << "an empty name changes nothing";

    // "s", "sp", "spo" rename it; "spot" is the other light's.
    type("spot");
    EXPECT_NE(editorLog.find("That name is already being used."), std::string::npos) << editorLog;
    EXPECT_EQ(editorLog.find("Please enter a valid name."), std::string::npos) << editorLog;
    const PresetLights& room = library.presetMap["room"];
    EXPECT_EQ(window.selectedLightName, "spo");
    EXPECT_TRUE(room.lights.contains("spo"));
    EXPECT_FALSE(room.lights.contains("lamp"));
    EXPECT_EQ(room.lights.size(), 2u);
    EXPECT_EQ(room.lights.at("spo").description.position.x, 1.0f) << "the light moved whole";

    // The field still reads "spot": back to "spo", then "spot" refused
    // again and "spots" taken.
    key(BackspaceKey);
    type("ts");
    EXPECT_EQ(window.selectedLightName, "spots");
    EXPECT_EQ(editorLog.find("already"), std::string::npos) << editorLog;
}

TEST_F(LightWindowHarness, FalloffLoweredToTheMaximumInTheSamePass) {
    struct Case {
        float falloff, maximum, expected;
    };
    const Case cases[] = {{0.9f, 0.5f, 0.5f}, {0.3f, 1.0f, 0.3f}, {-0.5f, -0.2f, -0.5f}, {1.0f, -1.0f, -1.0f}};
    window.selectedPresetName = "room";
    window.selectedLightName = "lamp";
    for (const Case& c : cases) {
        interop::PointLight& d = library.presetMap["room"].lights["lamp"].description;
        d.spotFalloffCosine = c.falloff;
        d.spotMaxCosine = c.maximum;
        frame();
        EXPECT_EQ(library.presetMap["room"].lights["lamp"].description.spotFalloffCosine, c.expected)
            << c.falloff << " under " << c.maximum;
    }
}

TEST_F(LightWindowHarness, NewDuplicateAndDeleteWithTheSelection) {
    openHeader("room");
    // Nothing selected: only "New" acts.
    press(inList("room", "Duplicate##light"));
    press(inList("room", "Delete##light"));
    EXPECT_EQ(library.presetMap["room"].lights.size(), 1u);

    press(inList("room", "New##light"));
    PresetLights& room = library.presetMap["room"];
    ASSERT_TRUE(room.lights.contains("point_01"));
    EXPECT_EQ(window.selectedPresetName, "room");
    EXPECT_EQ(window.selectedLightName, "point_01");
    const interop::PointLight& made = room.lights["point_01"].description;
    EXPECT_TRUE(room.lights["point_01"].enabled);
    EXPECT_EQ(made.attenuationRadius, 500.0f);
    EXPECT_EQ(made.groupBits, 1u);
    // 150 in front of the eye at (0, 0, 20), which looks down -z.
    EXPECT_NEAR(made.position.x, 0.0f, 1e-3f);
    EXPECT_NEAR(made.position.z, 20.0f - 150.0f, 1e-2f);

    press(inList("room", "Duplicate##light"));
    ASSERT_TRUE(room.lights.contains("point_02"));
    EXPECT_EQ(window.selectedLightName, "point_02");
    EXPECT_EQ(room.lights["point_02"].description.position.z, made.position.z);

    press(inList("room", "Delete##light"));
    EXPECT_FALSE(room.lights.contains("point_02"));
    EXPECT_TRUE(window.selectedLightName.empty());
    EXPECT_TRUE(window.selectedPresetName.empty());
    EXPECT_EQ(room.lights.size(), 2u);
}

TEST_F(LightWindowHarness, SkipGizmoOnceLeavesOutOnePass) {
    interop::PointLight& d = library.presetMap["room"].lights["lamp"].description;
    d.position = {0.0f, 0.0f, 0.0f};
    d.spotMaxCosine = -0.5f;
    d.spotFalloffCosine = -0.9f;
    window.selectedPresetName = "room";
    window.selectedLightName = "lamp";
    const int full = frame();
    window.skipGizmoOnce = true;
    const int skipped = frame();
    EXPECT_FALSE(window.skipGizmoOnce) << "cleared by the pass";
    const int again = frame();
    EXPECT_LT(skipped, full);
    EXPECT_EQ(again, full);
    EXPECT_GT(skipped, 0) << "the radius spheres stay";

    withView = false;
    EXPECT_EQ(frame(), 0) << "nothing without a view";
}

// How many triangles of the layer's draw list (the background list) cover a
// window position.
int trianglesCovering(ImVec2 at) {
    const ImDrawList* list = ImGui::GetBackgroundDrawList();
    const auto side = [](ImVec2 a, ImVec2 b, ImVec2 p) {
        return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    };
    int covering = 0;
    for (int i = 0; i + 2 < list->IdxBuffer.Size; i += 3) {
        const ImVec2 a = list->VtxBuffer[list->IdxBuffer[i]].pos;
        const ImVec2 b = list->VtxBuffer[list->IdxBuffer[i + 1]].pos;
        const ImVec2 c = list->VtxBuffer[list->IdxBuffer[i + 2]].pos;
        const float ab = side(a, b, at);
        const float bc = side(b, c, at);
        const float ca = side(c, a, at);
        // A triangle without area (a line seen end on) covers nothing.
        const bool flat = side(a, b, c) == 0.0f;
        const bool inside = (ab >= 0.0f && bc >= 0.0f && ca >= 0.0f) || (ab <= 0.0f && bc <= 0.0f && ca <= 0.0f);
        covering += (inside && !flat) ? 1 : 0;
    }
    return covering;
}

// The selected light's three radii are drawn as outlines: the picture inside
// them stays uncovered. The light at the origin, 20 units before the
// camera: its shadow offset (5) is a circle of about 151.5 pixels around the
// window's centre, its point radius (15) one of about 454 pixels, and its
// attenuation radius (500) holds the camera. A position inside them on the
// diagonal, away from the gizmo's handles and the light's own handle, lies
// in no triangle; a position on the shadow offset's circle lies in some.
TEST_F(LightWindowHarness, TheRadiiAreOutlinesThatLeaveThePictureInsideThemUncovered) {
    const interop::PointLight& d = library.presetMap["room"].lights["lamp"].description;
    library.presetMap["room"].lights["lamp"].description.position = {0.0f, 0.0f, 0.0f};
    ASSERT_EQ(d.shadowOffset, 5.0f);
    ASSERT_EQ(d.pointRadius, 15.0f);
    ASSERT_EQ(d.attenuationRadius, 500.0f);
    window.selectedPresetName = "room";
    window.selectedLightName = "lamp";
    frame();
    const float pixels = 5.0f / std::tan(glm::radians(30.0f)) * 350.0f / 20.0f;
    const float diagonal = 0.70710678f;
    const ImVec2 centre(500.0f, 350.0f);
    EXPECT_EQ(trianglesCovering(ImVec2(centre.x - 100.0f, centre.y + 100.0f)), 0) << "the radii were filled";
    EXPECT_GT(trianglesCovering(ImVec2(centre.x - pixels * diagonal, centre.y + pixels * diagonal)), 0)
        << "no outline of the shadow offset";
}

} // namespace
} // namespace XELU
