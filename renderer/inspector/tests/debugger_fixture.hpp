// The draw-call debugger's test rig on Dear ImGui without back ends:
// fixture workloads built from JSON descriptions, the Python model of the
// debugger's rules, frames that draw the tab into a window of its own and
// log it, and the headers of the sections, the tree and its calls opened
// by their ids.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "imgui_driver.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/presets/presets.hpp"
#include "xelu/records/workload.hpp"

namespace XELU::debugger_test {

using json = nlohmann::json;
using xelu_imgui_test::Driver;
using CallIndices = DebuggerInspector::CallIndices;

// frame() gives its window this name. region() doesn't search for it: it looks for the suffix of
// the debugger's own child window, so the two lookups don't depend on each other.
constexpr const char* WindowName = "Debugger test";

// Sends the fixture to the Python model on standard input and parses what it prints. The text
// travels through a file, so its size isn't bound by the length of a command line; the picking
// test sends 10000 points this way. The folder object lives until the function returns, so the
// file is still there while the command reads it. Output that isn't JSON makes json::parse throw.
inline json model(const char* command, const json& fixture) {
    const jorvo_test::TempFolder folder("xelu_debugger_model");
    const std::filesystem::path input = folder / "fixture.json";
    {
        std::FILE* file = std::fopen(input.c_str(), "w");
        const std::string text = fixture.dump();
        std::fwrite(text.data(), 1, text.size(), file);
        // Closing flushes the buffered text. It has to come before the command starts, or the
        // model could read a truncated fixture.
        std::fclose(file);
    }
    const std::string output = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + XELU_DEBUGGER_MODEL +
                                                          " " + command + " < '" + input.string() + "'");
    return json::parse(output);
}

// A workload from a fixture's description: pairs of projections of calls,
// the RDP tiles' native-sampler flags, the world transforms' groups and the
// groups' ids, screen positions and face indices, triangle positions.
inline void build(Workload& workload, const json& fixture) {
    DrawData& drawData = workload.drawData;
    // Clearing before the resize gives default pairs. A resize alone would keep the pairs of an
    // earlier build(), and the projections below would be appended to theirs.
    workload.fbPairs.clear();
    workload.fbPairs.resize(fixture["pairs"].size());
    workload.fbPairCount = uint32_t(fixture["pairs"].size());
    // The keys read with [] ("pairs", "projections", "type", "calls") must be present, because
    // operator[] on a const json doesn't add a missing key. Those read with value() or tested with
    // contains() may be left out.
    for (size_t j = 0; j < fixture["pairs"].size(); j++) {
        const json& p = fixture["pairs"][j];
        FramebufferPair& pair = workload.fbPairs[j];
        pair.colorAddress = p.value("color", 0u);
        pair.depthAddress = p.value("depth", 0u);
        pair.syncRequired = p.value("sync", false);
        for (const json& q : p["projections"]) {
            Projection projection;
            projection.type = Projection::Type(q["type"].get<uint32_t>());
            projection.transformIndex = q.value("transform", 0u);
            for (const json& c : q["calls"]) {
                GameCall call;
                call.drawCall.triangleCount = c.value("tri", 0u);
                call.drawCall.minWorldIndex = c.value("minWorld", 0);
                call.drawCall.tileIndex = c.value("tileIndex", 0u);
                call.drawCall.tileCount = c.value("tileCount", 0u);
                call.drawCall.loadIndex = c.value("loadIndex", 0u);
                call.drawCall.loadCount = c.value("loadCount", 0u);
                call.faceIndicesStart = c.value("faceStart", 0u);
                call.triangleVertexStart = c.value("triStart", 0u);
                // Rectangle coordinates are in quarters of a pixel: 400 is pixel 100. A call
                // without a rectangle keeps FixedRect's default, an inverted range that contains
                // no point, so a pick doesn't hit it.
                if (c.contains("rect")) {
                    call.drawCall.rect = FixedRect(c["rect"][0], c["rect"][1], c["rect"][2], c["rect"][3]);
                }
                // The colour a call holds before the colouring pass. With a non-zero value a test
                // can tell a call the pass cleared from one it left alone.
                call.highlightColor = fixture.value("previous", 0u);
                projection.gameCalls.push_back(call);
                // The counts are stored beside the vectors and must match them: openHeaders()
                // loops up to the counts, colorsOf() over the vectors.
                projection.gameCallCount++;
            }
            pair.projections.push_back(projection);
            pair.projectionCount++;
            pair.gameCallCount += projection.gameCallCount;
        }
    }
    drawData.rdpTiles.assign(fixture.value("rdpNative", json::array()).size(), {});
    for (size_t i = 0; i < drawData.rdpTiles.size(); i++) {
        drawData.rdpTiles[i].nativeSampler = fixture["rdpNative"][i].get<uint32_t>();
    }
    // World transform i belongs to group worldGroups[i], whose id is groupIds[worldGroups[i]].
    // With groups 0 1 2 3 0 2 and ids whose entry 2 is 77, transform 5 has id 77.
    drawData.worldTransformGroupIndices = fixture.value("worldGroups", std::vector<uint32_t>());
    drawData.transformGroups.clear();
    for (uint32_t id : fixture.value("groupIds", std::vector<uint32_t>())) {
        TransformGroup group;
        group.id = id;
        drawData.transformGroups.push_back(group);
    }
    drawData.vertexScreenPositions.clear();
    for (const json& s : fixture.value("screen", json::array())) {
        drawData.vertexScreenPositions.push_back({s[0], s[1], s[2], s[3]});
    }
    drawData.faceIndices = fixture.value("faces", std::vector<uint32_t>());
    drawData.triPositions.clear();
    for (const json& t : fixture.value("tri", json::array())) {
        // Four floats per vertex go into one flat array, so vertex n starts at float 4n. A call's
        // "triStart" counts vertices, not floats.
        for (int i = 0; i < 4; i++) {
            drawData.triPositions.push_back(t[i]);
        }
    }
}

// Nested arrays by pair, projection and call, the shape of the model's "colors", so that a test
// can compare the two in one step.
inline json colorsOf(const Workload& workload) {
    json pairs = json::array();
    for (uint32_t j = 0; j < workload.fbPairCount; j++) {
        json projections = json::array();
        for (const Projection& projection : workload.fbPairs[j].projections) {
            json calls = json::array();
            for (const GameCall& call : projection.gameCalls) {
                calls.push_back(call.highlightColor);
            }
            projections.push_back(calls);
        }
        pairs.push_back(projections);
    }
    return pairs;
}

// Each test gets a context of its own, so open headers, popups and mouse state don't leak into the
// next one. The members are constructed before SetUp() creates the context, so their constructors
// run without one.
class DebuggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        imgui = ImGui::CreateContext();
        // The size leaves room for the window of 3900 that frame() draws by default.
        Driver::prepare(ImVec2(1280.0f, 4000.0f));
    }
    void TearDown() override { ImGui::DestroyContext(imgui); }

    // One frame: the body runs outside any window (as the pick and the
    // popup do), then the tab in a window of its own; the tab's log.
    std::string frame(const std::function<void()>& before = {}, bool tab = true) {
        ImGui::NewFrame();
        if (before) {
            before();
        }
        // checkPopup() runs before the tab, so a call chosen in the popup is already selected when
        // inspect() draws the tree in the same frame. popupText and picked describe the latest
        // frame alone: read them before running another.
        popupText = Driver::logged([&] { picked = debugger.checkPopup(workload); });
        std::string text;
        if (tab) {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(1200.0f, windowHeight));
            ImGui::Begin(WindowName, nullptr, ImGuiWindowFlags_NoTitleBar);
            const auto tab = [&] {
                debugger.inspect(nullptr, vi, workload, framebufferManager, textureCache, key, keyRequested, nullptr);
            };
            // Both branches draw the same tab; without logging the returned text is empty.
            if (logging) {
                text = Driver::logged(tab);
            } else {
                tab();
            }
            ImGui::End();
        }
        ImGui::Render();
        return text;
    }

    ImGuiContext* imgui = nullptr;
    DebuggerInspector debugger;
    Workload workload;
    VI vi = {};
    FramebufferManager framebufferManager;
    TextureCache* textureCache = nullptr;
    DrawCallKey key;
    bool keyRequested = true;
    bool picked = false;
    std::string popupText;
    // Read at each frame, so a test can shrink the window between frames to make the tree scroll.
    float windowHeight = 3900.0f;
    // Logging takes Dear ImGui's clipboard for the frame.
    bool logging = true;
    // The driver's frames are frame() with its defaults: no hook before the popup, and the tab
    // drawn. A key or click sent through it therefore also overwrites picked and popupText.
    Driver driver{[this] { frame(); }};
};

// Repeats the hash of Dear ImGui's PushID(int), so ids can be worked out without being inside the
// window. The index must be hashed as an int, since the hash covers its bytes.
inline ImGuiID withIndex(int index, ImGuiID seed) { return ImHashData(&index, sizeof(index), seed); }

class DebuggerTextTest : public DebuggerTest {
protected:
    // The debugger's child region, once a frame has drawn it.
    static ImGuiWindow* region() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            // Dear ImGui builds a child window's name from its parent's name, a slash, the child's
            // own name and its id, so the search is for a part of the name.
            if (std::string(window->Name).find("/##debugger_") != std::string::npos) {
                return window;
            }
        }
        return nullptr;
    }

    // Opens the headers of the overview sections, or those of the tree's
    // pairs and projections, or those of its calls.
    void openHeaders(bool sections, bool tree, bool calls = false) {
        // The region exists once a frame has drawn it, and the states below are stored in it.
        frame();
        ImGuiWindow* window = region();
        ASSERT_NE(window, nullptr);
        const ImGuiID base = window->ID;
        auto open = [&](const std::string& label, ImGuiID seed) {
            // A collapsing header keeps its open state as an int under its id in the window's
            // storage. Writing 1 there opens it at the next frame, as a click would. A state
            // stored for a header that isn't drawn has no effect.
            window->StateStorage.SetInt(ImHashStr(label.c_str(), 0, seed), 1);
        };
        if (sections) {
            for (const char* label : {"VI", "Warnings", "S2D Commands", "Fog", "Lights", "LookAt", "Modify"}) {
                open(label, base);
            }
            for (size_t c = 0; c < workload.spriteCommands.size(); c++) {
                open("Command #" + std::to_string(c), withIndex(int(c), base));
            }
        }
        if (tree) {
            for (uint32_t j = 0; j < workload.fbPairCount; j++) {
                // The seeds are the ids of the indices, not of the headers: a projection's id is
                // built from the pair's index id, a call's from the projection's. A change to how
                // the tree nests its PushID calls has to be repeated here and in the id helpers of
                // the frame tests.
                const ImGuiID pairId = withIndex(int(j), base);
                open(DebuggerInspector::framebufferPairName(workload, j), pairId);
                const FramebufferPair& pair = workload.fbPairs[j];
                for (uint32_t k = 0; k < pair.projectionCount; k++) {
                    const ImGuiID projectionId = withIndex(int(k), pairId);
                    open(DebuggerInspector::projectionName(workload, j, k), projectionId);
                    // Without `calls` the call headers stay closed and log one line each, which
                    // the whole-tree text relies on.
                    for (uint32_t l = 0; calls && (l < pair.projections[k].gameCallCount); l++) {
                        open("Call #" + std::to_string(l), withIndex(int(l), projectionId));
                    }
                }
            }
        }
    }
};

// The controls and statistics above the sections, for a workload of
// `calls` calls with `triangles` triangles in `pairs` pairs.
inline std::string controlsText(uint32_t calls, uint32_t triangles, uint32_t pairs, uint32_t synchronizations) {
    // Buttons and checkboxes are logged in square brackets, sliders in braces. The text fits a
    // debugger at its defaults: running, no framebuffer or draw call chosen (-1), weight 1 and the
    // three options off.
    return "[ Pause (F4) ]\n"
           "{ -1 } View Framebuffer [ ] View Depth Buffer\n"
           "{ -1 } View Draw Call\n"
           "{ 1.000 } Interpolation Weight\n"
           "[ ] View Transform Groups\n"
           "[ ] View Native Samplers\n"
           "Frame stats\n"
           "Draw calls: " +
           std::to_string(calls) +
           "\n"
           "Triangles: " +
           std::to_string(triangles) +
           "\n"
           "Framebuffer Pairs: " +
           std::to_string(pairs) +
           "\n"
           "RDRAM Synchronizations: " +
           std::to_string(synchronizations) +
           "\n"
           "[ ] Free Camera Enabled\n";
}

} // namespace XELU::debugger_test
