// The state window "Game editor" as the Gfx thread runs it, on the
// display-list state wired to live render objects on lavapipe (validation
// layer on), with a recording stand-in of the application's inspector host
// and an overlay without back ends driven through Dear ImGui's io: which
// edits hand which configuration on (and in which order), the free camera
// switched off by a new overlay, a new overlay's library windows stacked so
// that collapsed titles leave the open one's rows, and the right-click
// pick's use of the host.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgui_driver.hpp"
#include "state_rig.hpp"
#include "validation_capture.hpp"
#include "vondo/vulkan/vulkan_render.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/debugger/inspector.hpp"
#include "xelu/displaylist/inspector_host.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/shared_queue_resources.hpp"

namespace XELU::testing {
namespace {

using xelu_imgui_test::Driver;
using xelu_imgui_test::itemId;

constexpr const char* WindowName = "Game editor";

// Records every call of the state window, with what it needs to judge the
// order: the user configuration as handed on, and its sample count when
// multisampling was rebuilt.
class RecordingHost : public InspectorHost {
public:
    std::mutex& inspectorMutex() override { return mutex; }
    Inspector* inspector() override { return overlay.get(); }
    bool takeInspectorOpened() override { return std::exchange(opened, false); }
    void updateUserConfig(bool discardFramebuffers) override {
        calls.push_back(std::string("updateUserConfig discard=") + (discardFramebuffers ? "1" : "0"));
        handedUser.push_back(*user);
    }
    void updateEmulatorConfig() override { calls.push_back("updateEmulatorConfig"); }
    void updateEnhancementConfig() override { calls.push_back("updateEnhancementConfig"); }
    void updateMultisampling() override {
        calls.push_back("updateMultisampling samples=" + std::to_string(user->msaaSampleCount()));
    }
    void getViewportAndScissor(const VI& vi, float scaleX, float scaleY, uint32_t downsample, bool useFbSize,
                               vondo::RenderViewport& viewport, vondo::RenderRect&) override {
        calls.push_back("getViewportAndScissor scale=" + std::to_string(scaleX) + "," + std::to_string(scaleY) +
                        " downsample=" + std::to_string(downsample) + " fbSize=" + (useFbSize ? "1" : "0") +
                        " width=" + std::to_string(vi.width));
        viewport = {0.0f, 0.0f, 1280.0f, 960.0f, 0.0f, 1.0f};
    }
    uint32_t windowRefreshRate() override { return 60; }
    const ProfilingTimer& presentTimer() override { return timer; }

    std::mutex mutex;
    std::unique_ptr<Inspector> overlay;
    bool opened = false;
    UserConfiguration* user = nullptr;
    std::vector<std::string> calls;
    std::vector<UserConfiguration> handedUser;
    ProfilingTimer timer{120};
};

class StateInspectTest : public ::testing::Test {
protected:
    // One device and one rig for the whole suite: the rig's pipelines take
    // a while on lavapipe.
    static void SetUpTestSuite() {
        vondo::testing::ValidationCapture::install();
        renderInterface = vondo::CreateVulkanInterface(nullptr, nullptr);
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice();
        ASSERT_NE(device, nullptr);
        rig = std::make_unique<StateRig>(renderInterface.get(), device.get(), StateRig::Options{});
    }
    static void TearDownTestSuite() {
        rig.reset();
        device.reset();
        renderInterface.reset();
    }

    void SetUp() override {
        ASSERT_NE(rig, nullptr);
        vondo::testing::ValidationCapture::takeMessages();
        state = rig->state.get();
        rig->user = UserConfiguration();
        rig->user.developerMode = true;
        rig->emulator = EmulatorConfiguration();
        rig->enhancement = EnhancementConfiguration();
        state->saveConfigurationRequested = false;
        state->debuggerInspector.camera = DebuggerCamera();
        state->ext.inspectorHost = &host;
        host.user = &rig->user;
        host.overlay = std::make_unique<Inspector>(nullptr, nullptr, UserConfiguration::GraphicsAPI::D3D12, nullptr);
        Driver::prepare(ImVec2(1280.0f, 1400.0f));
        driver.frames(2);
        // Every control in sight.
        ImGui::SetWindowPos(WindowName, ImVec2(0.0f, 0.0f));
        ImGui::SetWindowSize(WindowName, ImVec2(640.0f, 1300.0f));
        driver.frames(2);
        host.calls.clear();
    }

    void TearDown() override {
        host.overlay.reset();
        state->ext.inspectorHost = nullptr;
        vulkanDevice().capabilities.sampleLocations = false;
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    static vondo::VulkanDevice& vulkanDevice() { return *static_cast<vondo::VulkanDevice*>(device.get()); }

    // A control of the Configuration tab.
    static ImGuiID control(const char* label) { return itemId({WindowName, "##tabs", "Configuration", label}); }

    static inline std::unique_ptr<vondo::RenderInterface> renderInterface;
    static inline std::unique_ptr<vondo::RenderDevice> device;
    static inline std::unique_ptr<StateRig> rig;

    State* state = nullptr;
    RecordingHost host;
    Driver driver{[this] { state->inspect(); }};
};

// What one case does in the window.
struct HandOverCase {
    const char* label;
    // The control, and the popup entry to choose (combos and lists) or the
    // number to type over the field's text; a check box is just clicked.
    const char* control;
    const char* entry;
    int entryIndex;
    const char* typed;
    std::vector<std::string> calls;
    bool saved;
};

TEST_F(StateInspectTest, EachEditHandsOnWhatItChangedAfterTheFrame) {
    const std::vector<HandOverCase> cases = {
        {"only the resolution multiplier: new configuration and rebuilt targets",
         "Resolution Multiplier",
         nullptr,
         0,
         "3",
         {"updateUserConfig discard=1"},
         true},
        {"only the filtering: new configuration alone",
         "Filtering",
         "Nearest",
         0,
         nullptr,
         {"updateUserConfig discard=0"},
         true},
        {"an enhancement only", "Remove Black Borders", nullptr, 0, nullptr, {"updateEnhancementConfig"}, false},
        {"an emulator switch only", "Render to RAM", nullptr, 0, nullptr, {"updateEmulatorConfig"}, false},
        {"read in place: Reinterpretation Fix ULS", "Reinterpretation Fix ULS", nullptr, 0, nullptr, {}, false},
        {"read in place: Force Branch", "Force Branch", nullptr, 0, nullptr, {}, false},
        {"read in place: Fix Bilerp Mismatch", "Fix Bilerp Mismatch", nullptr, 0, nullptr, {}, false},
        {"read in place: Framebuffer Fast Path", "Framebuffer Fast Path", nullptr, 0, nullptr, {}, false},
        {"antialiasing: multisampling rebuilt once, before the hand-over",
         "Antialiasing",
         "MSAA 4X",
         -1,
         nullptr,
         {"updateMultisampling samples=4", "updateUserConfig discard=0"},
         true},
    };
    // lavapipe has no programmable sample locations; the list is taken as if
    // it had, with the sample counts it supports (1 and 4).
    vulkanDevice().capabilities.sampleLocations = true;
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.label);
        rig->user = UserConfiguration();
        rig->user.developerMode = true;
        rig->user.resolution = UserConfiguration::Resolution::Manual;
        rig->emulator = EmulatorConfiguration();
        rig->enhancement = EnhancementConfiguration();
        state->saveConfigurationRequested = false;
        driver.frames(2);
        host.calls.clear();
        host.handedUser.clear();

        ASSERT_TRUE(driver.clickInColumn(control(c.control), WindowName)) << c.control << " not found";
        if (c.entry != nullptr) {
            const ImGuiID entry = (c.entryIndex >= 0) ? xelu_imgui_test::comboEntryId(c.entry, c.entryIndex)
                                                      : itemId({"##Combo_00", c.entry});
            ASSERT_TRUE(driver.clickInColumn(entry, "##Combo_00", 4.0f)) << c.entry << " not found";
        } else if (c.typed != nullptr) {
            driver.key(xelu_imgui_test::KeyA, true);
            driver.type(c.typed);
            driver.key(xelu_imgui_test::KeyEnter);
        }
        driver.frames(2);
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_EQ(state->saveConfigurationRequested, c.saved);
        for (const UserConfiguration& handed : host.handedUser) {
            EXPECT_EQ(std::memcmp(&handed, &rig->user, sizeof(handed)), 0) << "the whole configuration is handed on";
        }
    }
}

TEST_F(StateInspectTest, ATypedValueIsClampedBeforeItIsHandedOn) {
    rig->user.resolution = UserConfiguration::Resolution::Manual;
    driver.frames(2);
    host.calls.clear();
    ASSERT_TRUE(driver.clickInColumn(control("Resolution Multiplier"), WindowName));
    driver.key(xelu_imgui_test::KeyA, true);
    driver.type("99");
    driver.key(xelu_imgui_test::KeyEnter);
    ASSERT_FALSE(host.handedUser.empty());
    for (const UserConfiguration& handed : host.handedUser) {
        EXPECT_LE(handed.resolutionMultiplier, double(UserConfiguration::ResolutionMultiplierLimit));
    }
    EXPECT_EQ(host.handedUser.back().resolutionMultiplier, double(UserConfiguration::ResolutionMultiplierLimit));
    EXPECT_EQ(rig->user.resolutionMultiplier, double(UserConfiguration::ResolutionMultiplierLimit));
}

TEST_F(StateInspectTest, ANewOverlayStartsWithTheGamesCamera) {
    DebuggerCamera& camera = state->debuggerInspector.camera;
    camera.enabled = true;
    host.opened = true;
    driver.frame();
    EXPECT_FALSE(camera.enabled);
    EXPECT_FALSE(host.opened) << "the flag is taken";

    // Switched on again, a middle drag beside the window moves it.
    camera.enabled = true;
    camera.invViewMatrix[0][0] = camera.invViewMatrix[1][1] = camera.invViewMatrix[2][2] = 1.0f;
    camera.invViewMatrix[3][3] = 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(1200.0f, 1300.0f);
    driver.frame();
    io.MouseDown[2] = true;
    driver.frame();
    io.MousePos = ImVec2(1264.0f, 1300.0f);
    driver.frame();
    io.MouseDown[2] = false;
    driver.frame();
    EXPECT_TRUE(camera.enabled);
    // 64 of 1280 pixels: a twentieth of the camera's depth range over 5.
    EXPECT_FLOAT_EQ(camera.viewMatrix[3][0], 0.05f * (camera.farPlane - camera.nearPlane) / 5.0f);
}

TEST_F(StateInspectTest, ARightClickOverTheWindowPicksNothing) {
    {
        std::lock_guard lock(rig->shared->configurationMutex);
        rig->shared->resolutionScale = {2.0f, 1.0f};
        rig->shared->enhancementConfig.removeBlackBorders = false;
    }
    rig->user.downsampleMultiplier = 2;
    state->viTracking.lastVI.width = 320;
    ImGuiWindow* window = ImGui::FindWindowByName(WindowName);
    ASSERT_NE(window, nullptr);
    driver.click(ImVec2(window->Pos.x + 20.0f, window->Pos.y + 40.0f), 1);
    EXPECT_TRUE(host.calls.empty());

    driver.click(ImVec2(1270.0f, 1390.0f), 1);
    EXPECT_EQ(host.calls, std::vector<std::string>{
                              "getViewportAndScissor scale=2.000000,1.000000 downsample=2 fbSize=0 width=320"});
}

// F1 off and on again makes a new overlay, which takes where the windows were
// and which were collapsed from the settings the last one left, and stacks
// them in the order its first frame begins them. That frame raises the open
// library windows above the collapsed ones, whose titles lie over the light
// library's rows, and the state window above them all: a row under a
// collapsed title is the light library's to hover and click.
TEST_F(StateInspectTest, ANewOverlayRaisesTheOpenLibraryWindowsAboveTheCollapsedOnes) {
    const std::vector<std::string> collapsed = {"Material library", "Scene library",
                                                state->drawCallLibraryInspector.windowName};
    constexpr const char* Open = "Light library";
    // The light library opened and brought forward, as a click on its title
    // does; the others where they first appear, collapsed.
    ImGui::SetWindowCollapsed(Open, false);
    ImGui::SetWindowFocus(Open);
    driver.frames(2);
    const std::string settings = ImGui::SaveIniSettingsToMemory();

    host.overlay.reset();
    host.overlay = std::make_unique<Inspector>(nullptr, nullptr, UserConfiguration::GraphicsAPI::D3D12, nullptr);
    Driver::prepare(ImVec2(1280.0f, 1400.0f));
    ImGui::LoadIniSettingsFromMemory(settings.c_str(), settings.size());
    host.opened = true;
    // Its first frame, then more with the pointer in the display until the
    // lists inside the windows (hidden in their first frame) are shown.
    driver.moveTo(ImVec2(1270.0f, 1390.0f));
    driver.frames(2);

    // Back to front, as the windows are drawn.
    const auto stacked = [](const std::string& name) {
        const ImVector<ImGuiWindow*>& windows = ImGui::GetCurrentContext()->Windows;
        for (int i = 0; i < windows.Size; i++) {
            if (name == windows[i]->Name) {
                return i;
            }
        }
        return -1;
    };
    ImGuiWindow* light = ImGui::FindWindowByName(Open);
    ASSERT_NE(light, nullptr);
    ASSERT_FALSE(light->Collapsed) << "the settings keep the light library open";
    for (const std::string& name : collapsed) {
        SCOPED_TRACE(name);
        ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->Collapsed);
        EXPECT_LT(stacked(name), stacked(Open)) << "a collapsed title over the open library";
        // The middle of its title, over the light library's rows.
        const ImVec2 title(window->Pos.x + window->Size.x * 0.5f, window->Pos.y + window->TitleBarHeight() * 0.5f);
        ASSERT_TRUE(light->Rect().Contains(title)) << "the fixture's title lies outside the light library";
        driver.moveTo(title);
        ASSERT_NE(ImGui::GetCurrentContext()->HoveredWindow, nullptr);
        EXPECT_STREQ(ImGui::GetCurrentContext()->HoveredWindow->RootWindow->Name, Open);
    }
    EXPECT_GT(stacked(WindowName), stacked(Open)) << "the state window stays above the libraries";
}

TEST_F(StateInspectTest, WithoutAnOverlayNothingIsDrawnOrHandedOn) {
    host.overlay.reset();
    rig->enhancement.removeBlackBorders = !rig->enhancement.removeBlackBorders;
    state->inspect();
    EXPECT_TRUE(host.calls.empty());
}

} // namespace
} // namespace XELU::testing
