// The "Render" tab on Dear ImGui without back ends: its text as Dear ImGui
// logs it, compared whole with the text the tab must show; the frame-time
// plot's points of a hand-built ring; the plot outside the window's visible
// part, where the averages and the pool lines go with it.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgui_driver.hpp"
#include "xelu/inspector/frame_time_plot.hpp"
#include "xelu/inspector/render_tab.hpp"

namespace {

using XELU::FrameTimePlot;
using XELU::ProfilingTimer;
using XELU::RenderTabContext;
using XELU::UserConfiguration;
using xelu_imgui_test::Driver;

TEST(FrameTimePlot, ThePointsOfARingRunFromItsOldestSampleToItsNewest) {
    ProfilingTimer timer(5);
    for (double value : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}) {
        timer.log(value);
    }
    // The ring holds 6 7 3 4 5; the next write goes to position 2.
    ASSERT_EQ(timer.index(), 2u);
    const std::vector<XELU::interop::float2> expected = {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}};
    EXPECT_EQ(FrameTimePlot::points(timer), expected);

    ProfilingTimer fresh(3);
    const std::vector<XELU::interop::float2> zeros = {{0, 0}, {1, 0}, {2, 0}};
    EXPECT_EQ(FrameTimePlot::points(fresh), zeros);
    EXPECT_TRUE(FrameTimePlot::points(ProfilingTimer()).empty());
}

class RenderTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        imgui = ImGui::CreateContext();
        Driver::prepare(ImVec2(1280.0f, 2000.0f));
        for (size_t i = 0; i < timers.size(); i++) {
            timers[i].setCount(4);
            context.timers[i] = &timers[i];
        }
        context.ubershadersOnly = &ubershadersOnly;
        context.ubershadersVisible = &ubershadersVisible;
    }
    void TearDown() override { ImGui::DestroyContext(imgui); }

    // One frame with the tab in a window of its own; the tab's log when asked.
    std::string frame(bool log, ImVec2 windowSize = ImVec2(900.0f, 1900.0f), float scroll = -1.0f) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(windowSize);
        ImGui::Begin("Render tab", nullptr, ImGuiWindowFlags_NoTitleBar);
        if (scroll >= 0.0f) {
            ImGui::SetScrollY(scroll);
        }
        std::string text;
        if (log) {
            text = Driver::logged([&] { XELU::inspectRenderTab(context); });
        } else {
            XELU::inspectRenderTab(context);
        }
        ImGui::End();
        ImGui::Render();
        return text;
    }

    ImGuiContext* imgui = nullptr;
    std::array<ProfilingTimer, 10> timers;
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{true};
    RenderTabContext context;
};

TEST_F(RenderTabTest, TheTabShowsAveragesPoolShadersSwitchesAndTheDevice) {
    // Averages: 16.5 ms for the first ring, none yet for the second (which
    // says so, rather than 0 ms at an infinite rate), i ms for the others.
    for (double value : {16.0, 17.0, 16.0, 17.0}) {
        timers[0].log(value);
    }
    for (size_t i = 2; i < timers.size(); i++) {
        for (int sample = 0; sample < 4; sample++) {
            timers[i].log(double(i));
        }
    }
    context.poolUsed = 3670016;    // 3.5 MiB
    context.poolCached = 104857;   // 0.1 MiB
    context.poolLimit = 537290342; // 512.4 MiB
    context.averageStreamMicroseconds = 2500;
    context.specializedShaders = 42;
    context.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    context.windowRefreshRate = 60;
    context.swapChainRefreshRate = 75;
    context.vendor = 0x10005;
    context.driverVersion = 0x0000000000800001ull;
    context.capabilities.descriptorIndexing = true;
    context.capabilities.scalarBlockLayout = true;
    context.capabilities.samplerMirrorClampToEdge = true;

    frame(false);
    // The lines whose format ends in a line feed take two lines.
    const std::string expected = "Average Present (OS): 16.500000ms (60.6 FPS)\n\n"
                                 "Average Renderer (CPU): not measured yet\n\n"
                                 "Average Renderer (GPU): 2.000000ms (500.0 FPS)\n\n"
                                 "Average Matching (CPU): 3.000000ms (333.3 FPS)\n\n"
                                 "Average Workload: 4.000000ms (250.0 FPS)\n\n"
                                 "Average Display List (API): 5.000000ms (200.0 FPS)\n\n"
                                 "Average Display List (CPU): 6.000000ms (166.7 FPS)\n\n"
                                 "Average Update Screen (API): 7.000000ms (142.9 FPS)\n\n"
                                 "Average Update Screen (VI Changed): 8.000000ms (125.0 FPS)\n\n"
                                 "Average Update Screen (CPU): 9.000000ms (111.1 FPS)\n\n"
                                 "Texture Pool Used: 3.5 MB\n\n"
                                 "Texture Pool Cached: 0.1 MB\n\n"
                                 "Texture Pool Limit: 512 MB\n\n"
                                 "Average Texture Stream: 2.500000ms\n\n"
                                 "Specialized Shaders: 42\n"
                                 "[ ] Ubershaders Only\n"
                                 "[x] Ubershaders Visible\n"
                                 "Graphics API: Vulkan\n"
                                 "Display Refresh Rate (OS): 60\n\n"
                                 "Vendor ID: 0x00010005\n"
                                 "Driver Version: 0x0000000000800001\n"
                                 "Raytracing: 0\n"
                                 "Raytracing State Update: 0\n"
                                 "Sample Locations: 0\n"
                                 "Descriptor Indexing: 1\n"
                                 "Scalar Block Layout: 1\n"
                                 "Sampler Mirror Clamp To Edge: 1\n"
                                 "Present Wait: 0\n"
                                 "Display Timing: 0\n"
                                 "Prefer HDR: 0\n";
    EXPECT_EQ(frame(true), expected);

    // With display timing the swap chain's rate follows the display's.
    context.capabilities.displayTiming = true;
    const std::string timed = frame(true);
    EXPECT_NE(timed.find("Display Refresh Rate (OS): 60\n\nDisplay Refresh Rate (RHI): 75\n\nVendor ID"),
              std::string::npos)
        << timed;
    EXPECT_NE(timed.find("Display Timing: 1"), std::string::npos) << timed;
}

TEST_F(RenderTabTest, TheSwitchesWriteTheCheckBoxesBack) {
    Driver driver([&] { frame(false); });
    driver.frames(2);
    const ImGuiID only = xelu_imgui_test::itemId({"Render tab", "Ubershaders Only"});
    const ImGuiID visible = xelu_imgui_test::itemId({"Render tab", "Ubershaders Visible"});
    ASSERT_TRUE(driver.clickInColumn(only, "Render tab", 10.0f));
    EXPECT_TRUE(ubershadersOnly.load());
    EXPECT_TRUE(ubershadersVisible.load());
    ASSERT_TRUE(driver.clickInColumn(visible, "Render tab", 10.0f));
    EXPECT_TRUE(ubershadersOnly.load());
    EXPECT_FALSE(ubershadersVisible.load());
    // A switch the render side changed shows from the next frame on.
    ubershadersOnly = false;
    driver.frame();
    EXPECT_FALSE(ubershadersOnly.load());
}

// Vertices of glyphs (not of the atlas's white pixel) between the two
// heights: the texts drawn there.
int glyphsBetween(const ImDrawList& list, float top, float bottom) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    int glyphs = 0;
    for (int i = 0; i + 3 < list.VtxBuffer.Size; i++) {
        const ImDrawVert& v = list.VtxBuffer[i];
        if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.y >= top && v.pos.y < bottom) {
            glyphs++;
        }
    }
    return glyphs;
}

TEST_F(RenderTabTest, APlotOutsideTheVisiblePartTakesTheAveragesAndPoolLinesWithIt) {
    const ImVec2 size(900.0f, 560.0f);
    const auto contentHeight = [] {
        ImGuiWindow* window = ImGui::FindWindowByName("Render tab");
        return window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
    };
    frame(false, size, 0.0f);
    frame(false, size, 0.0f);
    const float shown = contentHeight();

    // Scrolled to just below the plot: the plot is not shown, and neither are
    // the averages and the pool lines (their lines are gone from the
    // layout); the shader count, the switches and the device report are.
    const float plotBottom = ImGui::GetStyle().WindowPadding.y + FrameTimePlot::DefaultHeight;
    frame(false, size, plotBottom + 2.0f);
    frame(false, size, plotBottom + 2.0f);
    ImGuiWindow* window = ImGui::FindWindowByName("Render tab");
    ASSERT_NE(window, nullptr);
    ASSERT_GT(window->Scroll.y, plotBottom);
    const float hidden = contentHeight();
    // Ten averages and four pool lines of two lines each, and an empty line.
    const float lines = 14.0f * (ImGui::CalcTextSize("average\n").y + ImGui::GetStyle().ItemSpacing.y) +
                        ImGui::GetTextLineHeightWithSpacing();
    EXPECT_FLOAT_EQ(shown - hidden, lines);
    EXPECT_GT(glyphsBetween(*window->DrawList, window->Pos.y, window->Pos.y + size.y), 100)
        << "the shader count, the switches and the device report are drawn";
}

} // namespace
