// The light preset library's window on Dear ImGui without back ends and the
// overlay's 3D layer (a glm camera): the unique light names as a table, the
// "Name" field's refusals with their texts and its rename at every edit, the
// falloff cosine lowered to the maximum in the same pass, "New", "Duplicate"
// and "Delete" under a preset's header with the selection they leave, and
// `skipGizmoOnce` leaving out the gizmo, the direction and the cones for one
// pass, and the radii drawn as outlines that leave the picture uncovered:
// the layer's frame drawn over a game picture as a back end draws it and
// compared whole with a picture of the circles made with glm.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
            view.emplace(rows(camera), rows(glm::perspective(glm::radians(60.0f), 1000.0f / 700.0f, 1.0f, 1000.0f)),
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
    glm::mat4 camera = glm::lookAt(glm::vec3(0.0f, 0.0f, 20.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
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

// A picture of the window, each pixel's red, green and blue from 0 to 1.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<glm::vec3> rgb;

    glm::vec3& at(int x, int y) { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// The game picture under the layer: smooth shades across the window.
Picture gamePicture(int width, int height) {
    Picture picture{width, height, std::vector<glm::vec3>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.at(x, y) = {0.1f + 0.3f * float(x) / float(width), 0.2f, 0.1f + 0.3f * float(y) / float(height)};
        }
    }
    return picture;
}

// A draw list drawn over a picture as a back end draws it: each triangle's
// vertex colours and texture coordinates interpolated at the pixels' centres
// (the pixels on a shared edge belong to one of the two triangles), the
// colour times the font atlas sampled bilinearly, blended by its alpha.
void drawOver(Picture& picture, const ImDrawList& list) {
    const ImGuiIO& io = ImGui::GetIO();
    unsigned char* atlas = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);
    const auto texel = [&](int x, int y) {
        x = std::clamp(x, 0, atlasWidth - 1);
        y = std::clamp(y, 0, atlasHeight - 1);
        const unsigned char* t = atlas + (size_t(y) * size_t(atlasWidth) + size_t(x)) * 4;
        return glm::vec4(t[0], t[1], t[2], t[3]) / 255.0f;
    };
    const auto sample = [&](glm::vec2 uv) {
        const glm::vec2 at = uv * glm::vec2(atlasWidth, atlasHeight) - 0.5f;
        const glm::vec2 base = glm::floor(at);
        const glm::vec2 f = at - base;
        const int x = int(base.x);
        const int y = int(base.y);
        return glm::mix(glm::mix(texel(x, y), texel(x + 1, y), f.x),
                        glm::mix(texel(x, y + 1), texel(x + 1, y + 1), f.x), f.y);
    };
    const auto colour = [](ImU32 c) {
        return glm::vec4(float(c & 0xFF), float((c >> 8) & 0xFF), float((c >> 16) & 0xFF), float(c >> 24)) / 255.0f;
    };
    const auto edge = [](glm::vec2 a, glm::vec2 b, glm::vec2 p) {
        return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    };
    // Of the two triangles on either side of an edge, the one that runs
    // along it downwards, or leftwards when it is level, owns its pixels.
    const auto owns = [](glm::vec2 a, glm::vec2 b) { return (b.y > a.y) || ((b.y == a.y) && (b.x < a.x)); };
    for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.UserCallback != nullptr) {
            continue;
        }
        for (unsigned i = 0; i + 2 < command.ElemCount; i += 3) {
            const ImDrawVert* v[3];
            for (unsigned k = 0; k < 3; ++k) {
                v[k] = &list.VtxBuffer[int(command.VtxOffset + list.IdxBuffer[int(command.IdxOffset + i + k)])];
            }
            glm::vec2 p[3] = {{v[0]->pos.x, v[0]->pos.y}, {v[1]->pos.x, v[1]->pos.y}, {v[2]->pos.x, v[2]->pos.y}};
            float area = edge(p[0], p[1], p[2]);
            if (area == 0.0f) {
                continue;
            }
            if (area < 0.0f) {
                std::swap(v[1], v[2]);
                std::swap(p[1], p[2]);
                area = -area;
            }
            // The triangle's pixels within the command's clip rectangle and
            // the picture.
            const int left =
                std::max({int(std::floor(std::min({p[0].x, p[1].x, p[2].x}))), int(command.ClipRect.x), 0});
            const int right =
                std::min({int(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))), int(command.ClipRect.z), picture.width});
            const int top = std::max({int(std::floor(std::min({p[0].y, p[1].y, p[2].y}))), int(command.ClipRect.y), 0});
            const int bottom =
                std::min({int(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))), int(command.ClipRect.w), picture.height});
            for (int y = top; y < bottom; ++y) {
                for (int x = left; x < right; ++x) {
                    const glm::vec2 centre(float(x) + 0.5f, float(y) + 0.5f);
                    float w[3];
                    bool inside = true;
                    for (int k = 0; k < 3; ++k) {
                        const glm::vec2 a = p[(k + 1) % 3];
                        const glm::vec2 b = p[(k + 2) % 3];
                        w[k] = edge(a, b, centre);
                        inside = inside && ((w[k] > 0.0f) || ((w[k] == 0.0f) && owns(a, b)));
                    }
                    if (!inside) {
                        continue;
                    }
                    glm::vec4 c(0.0f);
                    glm::vec2 uv(0.0f);
                    for (int k = 0; k < 3; ++k) {
                        c += colour(v[k]->col) * (w[k] / area);
                        uv += glm::vec2(v[k]->uv.x, v[k]->uv.y) * (w[k] / area);
                    }
                    c *= sample(uv);
                    glm::vec3& pixel = picture.at(x, y);
                    pixel = glm::vec3(c) * c.a + pixel * (1.0f - c.a);
                }
            }
        }
    }
}

// A point's distance from a segment.
float distanceToSegment(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    const glm::vec2 ab = b - a;
    const float t = std::clamp(glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 1e-12f), 0.0f, 1.0f);
    return glm::length(p - (a + ab * t));
}

// The selected light's radii drawn in the layer's frame, compared as a
// whole picture with one made here from first principles: each radius's
// three great circles about the world axes as closed 64-sided polygons,
// their corners projected through glm's camera, each drawn as a line of one
// pixel whose alpha falls from the line's to none a pixel from it, over the
// game picture, in the light's unit diffuse colour at alpha 1, 0.75 and 0.5.
// The gizmo and the light's handle are left out of the comparison: the
// pixels within 12 of the lines from the light to the gizmo's handles (the
// handles' 7-pixel spheres, the 3-pixel lines and their fringe).
TEST_F(LightWindowHarness, TheRadiiDrawTheirOutlinesOverTheGamePicture) {
    constexpr int Width = 1000;
    constexpr int Height = 700;
    // A channel may be off by this much (about 5 of 255): joints of the
    // drawn lines are mitred where the reference's are round, and the
    // layer's colours have eight bits. Drawn as here they differ by less
    // than 0.004.
    constexpr float ChannelTolerance = 0.02f;
    constexpr float GizmoMargin = 12.0f;
    constexpr int Segments = 64;

    const glm::vec3 light(1.0f, 2.0f, 3.0f);
    const glm::vec3 eye = light + glm::vec3(24.0f, 18.0f, 40.0f);
    const float radii[3] = {12.0f, 8.0f, 4.0f}; // attenuation, point, shadow offset
    const float alphas[3] = {1.0f, 0.75f, 0.5f};
    const glm::vec3 diffuse(1.0f, 0.5f, 0.25f);
    interop::PointLight& d = library.presetMap["room"].lights["lamp"].description;
    d.position = {light.x, light.y, light.z};
    d.diffuseColor = {diffuse.x, diffuse.y, diffuse.z};
    d.attenuationRadius = radii[0];
    d.pointRadius = radii[1];
    d.shadowOffset = radii[2];
    window.selectedPresetName = "room";
    window.selectedLightName = "lamp";
    camera = glm::lookAt(eye, light, glm::vec3(0.0f, 1.0f, 0.0f));
    frame();
    Picture drawn = gamePicture(Width, Height);
    drawOver(drawn, *ImGui::GetBackgroundDrawList());

    // The reference.
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), float(Width) / float(Height), 1.0f, 1000.0f);
    const glm::mat4 viewProjection = projection * camera;
    const auto project = [&](glm::vec3 p) {
        const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
        return glm::vec2((clip.x / clip.w + 1.0f) * 0.5f * Width, (1.0f - clip.y / clip.w) * 0.5f * Height);
    };
    Picture reference = gamePicture(Width, Height);
    const glm::vec3 unit = glm::normalize(diffuse);
    const glm::vec3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int r = 0; r < 3; ++r) {
        for (int normal = 0; normal < 3; ++normal) {
            const glm::vec3 a = axes[(normal + 1) % 3];
            const glm::vec3 b = axes[(normal + 2) % 3];
            std::vector<glm::vec2> corners;
            for (int i = 0; i < Segments; ++i) {
                const double angle = 2.0 * M_PI * double(i) / double(Segments);
                corners.push_back(
                    project(light + radii[r] * (float(std::cos(angle)) * a + float(std::sin(angle)) * b)));
            }
            std::vector<float> distance(size_t(Width) * Height, 2.0f);
            for (int i = 0; i < Segments; ++i) {
                const glm::vec2 from = corners[size_t(i)];
                const glm::vec2 to = corners[size_t((i + 1) % Segments)];
                const int x0 = std::max(int(std::min(from.x, to.x)) - 2, 0);
                const int x1 = std::min(int(std::max(from.x, to.x)) + 3, Width);
                const int y0 = std::max(int(std::min(from.y, to.y)) - 2, 0);
                const int y1 = std::min(int(std::max(from.y, to.y)) + 3, Height);
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        float& nearest = distance[size_t(y) * Width + size_t(x)];
                        nearest = std::min(nearest, distanceToSegment({x + 0.5f, y + 0.5f}, from, to));
                    }
                }
            }
            for (int y = 0; y < Height; ++y) {
                for (int x = 0; x < Width; ++x) {
                    const float alpha = alphas[r] * std::max(0.0f, 1.0f - distance[size_t(y) * Width + size_t(x)]);
                    glm::vec3& pixel = reference.at(x, y);
                    pixel = unit * alpha + pixel * (1.0f - alpha);
                }
            }
        }
    }

    // The gizmo's handles: 60 pixels from the light along each axis.
    const glm::vec2 centre = project(light);
    const float clipW = (viewProjection * glm::vec4(light, 1.0f)).w;
    const float handleLength = 60.0f * clipW / (projection[1][1] * 0.5f * Height);
    const auto nearTheGizmo = [&](glm::vec2 p) {
        for (const glm::vec3& axis : axes) {
            if (distanceToSegment(p, centre, project(light + axis * handleLength)) < GizmoMargin) {
                return true;
            }
        }
        return false;
    };

    Picture game = gamePicture(Width, Height);
    uint64_t compared = 0;
    uint64_t outlines = 0;
    uint64_t off = 0;
    float largest = 0.0f;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            if (nearTheGizmo({x + 0.5f, y + 0.5f})) {
                continue;
            }
            ++compared;
            const glm::vec3 difference = glm::abs(drawn.at(x, y) - reference.at(x, y));
            const float channel = std::max({difference.r, difference.g, difference.b});
            largest = std::max(largest, channel);
            if (channel > ChannelTolerance) {
                if (off++ < 5) {
                    ADD_FAILURE() << "at " << x << "," << y << " drawn " << drawn.at(x, y).r << "," << drawn.at(x, y).g
                                  << "," << drawn.at(x, y).b << ", expected " << reference.at(x, y).r << ","
                                  << reference.at(x, y).g << "," << reference.at(x, y).b;
                }
            }
            outlines += (reference.at(x, y) != game.at(x, y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(off, 0u) << "pixels away from the gizmo off by more than " << ChannelTolerance << " (largest " << largest
                       << ")";
    EXPECT_GT(compared, uint64_t(Width) * Height * 9 / 10) << "the gizmo covers too much of the window";
    // The three radii's outlines, about 2 pixels wide, lie mostly outside it.
    EXPECT_GT(outlines, uint64_t(2 * 2.0 * M_PI * (radii[0] + radii[1] + radii[2]) * 10.0))
        << "too little outline compared";
}

} // namespace
} // namespace XELU
