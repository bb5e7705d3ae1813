// The "Configuration" tab on Dear ImGui without back ends: its text as Dear
// ImGui logs it compared whole with the text the tab must show, for the
// notices under "Graphics API" and "Color Format" and for the antialiasing
// entries of devices with and without programmable sample locations; and
// which edits report which kind of change.
#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "imgui_driver.hpp"
#include "xelu/inspector/configuration_tab.hpp"

namespace {

using XELU::ConfigurationTab;
using XELU::EmulatorConfiguration;
using XELU::EnhancementConfiguration;
using XELU::UserConfiguration;
using xelu_imgui_test::Driver;
using xelu_imgui_test::itemId;

// Also the first part of the IDs the tests look up: itemId is given this name and a control's
// label, so Begin must be called with the same string.
constexpr const char* ConfigurationTabWindow = "Configuration tab";

// The tab's text with the renderer's default configurations on Vulkan, as
// Dear ImGui logs it (a combo's preview and a field's text in braces, step
// buttons and check boxes in brackets, the label after them, a separator as
// dashes; indentation is not logged); each case changes lines of it.
const std::string DefaultText = R"(--------------------------------
User Configuration (persistent)
--------------------------------

{ Automatic } Graphics API
{ Window Integer Scale } Resolution Mode
{ 1 } [ - ] [ + ] Downsample Multiplier
{ None } Antialiasing
{ Pixel Scaling } Filtering
{ Original } Aspect Ratio Mode
{ Original } Extended GBI Aspect Ratio Mode
{ Scaled Only } Upscale 2D Mode
{ Original } Refresh Rate Mode
{ Automatic } Color Format
{ Automatic } Hardware Resolve
[x] Three-Point Filtering
[x] High Performance State
--------------------------------
Emulator Configuration (not persistent)
--------------------------------
Dither
[x] Post Blend Noise
[ ] Post Blend Noise Negative
Framebuffer
[x] Render to RAM
[x] Copy with GPU
--------------------------------
Enhancement Configuration (not persistent)
--------------------------------
Framebuffer
[x] Reinterpretation Fix ULS
Presentation
{ Skip Buffering } Mode
[x] Remove Black Borders
Rect
[x] Fix LR with Scissor
F3DEX
[ ] Force Branch
S2DEX
[x] Fix Bilerp Mismatch
[x] Framebuffer Fast Path
Textures
[ ] Scale LOD
)";

// Returns text with the first occurrence of from replaced. A from that is not found fails the test
// but does not stop it, and the text comes back unchanged; calling replace with npos would throw
// instead. Callers pass whole lines, label included, because "{ Automatic }" alone occurs three
// times in DefaultText and the first would be hit.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Holds one tab with its own three configurations and a context pointing at them. Tests set the
// members directly, call frame() or let a Driver call it, then compare the logged text or the
// changes gathered in reported.
class ConfigurationTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        imgui = ImGui::CreateContext();
        // Larger than the tab's window of 900 by 1350, which leaves a strip on the right where a
        // click hits no window.
        Driver::prepare(ImVec2(1280.0f, 1400.0f));
        // Pointers, so a test that assigns to user or emulator changes what the tab sees in its
        // next frame.
        context.user = &user;
        context.emulator = &emulator;
        context.enhancement = &enhancement;
        context.runningAPI = UserConfiguration::GraphicsAPI::Vulkan;
        context.sampleLocations = true;
        // One bit per sample count, the bit's value being the count itself: 1 | 2 | 4 | 8 = 15
        // stands for all four.
        context.sampleCounts = 1 | 2 | 4 | 8;
        context.hardwareResolve = &hardwareResolve;
    }
    void TearDown() override { ImGui::DestroyContext(imgui); }

    // One frame of the tab in its own window; its log when asked; the
    // changes it reported are added up.
    std::string frame(bool log = false) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(900.0f, 1350.0f));
        ImGui::Begin(ConfigurationTabWindow, nullptr, ImGuiWindowFlags_NoTitleBar);
        std::string text;
        // One lambda for both paths, so a logged frame draws and reports just as a plain one does.
        const auto body = [&] {
            // An edit is reported in the frame it happens, and a test may run several frames
            // around it, so the flags are or-ed together and stay set until a test resets them.
            const ConfigurationTab::Changes changes = tab.inspect(context);
            reported.user |= changes.user;
            reported.resolution |= changes.resolution;
            reported.emulator |= changes.emulator;
            reported.enhancement |= changes.enhancement;
        };
        if (log) {
            text = Driver::logged(body);
        } else {
            body();
        }
        ImGui::End();
        ImGui::Render();
        return text;
    }

    ImGuiContext* imgui = nullptr;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    std::atomic<bool> hardwareResolve{true};
    ConfigurationTab tab;
    ConfigurationTab::Context context;
    ConfigurationTab::Changes reported;
};

// The comparison is of the whole text, so an added, missing or reordered line fails too. The frame
// before the logged one means the window already exists when it is read.
TEST_F(ConfigurationTabTest, TheTabShowsTheThreeConfigurations) {
    frame();
    EXPECT_EQ(frame(true), DefaultText);
}

TEST_F(ConfigurationTabTest, NoticesFollowTheGraphicsAPIAndTheColorFormat) {
    // The API the renderer runs on and the API chosen by the user are separate inputs, and a
    // notice depends on the two together. Running D3D12 with Vulkan chosen expects the restart
    // notice, while running Vulkan with Vulkan chosen expects none.
    struct Case {
        const char* label;
        UserConfiguration::GraphicsAPI running;
        UserConfiguration::GraphicsAPI api;
        UserConfiguration::InternalColorFormat colorFormat;
        std::string text;
    };
    const auto Vulkan = UserConfiguration::GraphicsAPI::Vulkan;
    const std::string apiLine = "{ Automatic } Graphics API\n";
    const std::string colorLine = "{ Automatic } Color Format\n";
    const Case cases[] = {
        {"Vulkan, the API it runs on: no notice", Vulkan, UserConfiguration::GraphicsAPI::Vulkan,
         UserConfiguration::InternalColorFormat::Automatic,
         replaced(DefaultText, apiLine, "{ Vulkan } Graphics API\n")},
        {"Automatic resolves to Vulkan: no notice", Vulkan, UserConfiguration::GraphicsAPI::Automatic,
         UserConfiguration::InternalColorFormat::Automatic, DefaultText},
        {"Metal is not available here", Vulkan, UserConfiguration::GraphicsAPI::Metal,
         UserConfiguration::InternalColorFormat::Automatic,
         replaced(DefaultText, apiLine, "{ Metal } Graphics API\nThis API is not available on this platform!\n")},
        {"D3D12 is not available here either", Vulkan, UserConfiguration::GraphicsAPI::D3D12,
         UserConfiguration::InternalColorFormat::Automatic,
         replaced(DefaultText, apiLine, "{ D3D12 } Graphics API\nThis API is not available on this platform!\n")},
        {"running on another API, Vulkan needs a restart", UserConfiguration::GraphicsAPI::D3D12,
         UserConfiguration::GraphicsAPI::Vulkan, UserConfiguration::InternalColorFormat::Automatic,
         replaced(DefaultText, apiLine,
                  "{ Vulkan } Graphics API\nYou must restart the application for this change to be applied.\n")},
        {"a colour format other than the first one seen needs a restart", Vulkan,
         UserConfiguration::GraphicsAPI::Automatic, UserConfiguration::InternalColorFormat::High,
         replaced(DefaultText, colorLine,
                  "{ High } Color Format\nYou must restart the application for this change to be applied.\n")},
    };
    // The colour format is taken when the tab is first drawn.
    frame();
    // Stops here if the capture failed, since the last case is measured against Automatic as the
    // format first seen.
    ASSERT_EQ(tab.capturedColorFormat, int32_t(UserConfiguration::InternalColorFormat::Automatic));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        context.runningAPI = c.running;
        user.graphicsAPI = c.api;
        user.internalColorFormat = c.colorFormat;
        EXPECT_EQ(frame(true), c.text);
    }
    // The last case drew the tab with High, and the captured format must not have followed it;
    // otherwise the restart notice would vanish after one frame.
    EXPECT_EQ(tab.capturedColorFormat, int32_t(UserConfiguration::InternalColorFormat::Automatic));
}

// The entries are the values whose sample count the device supports for
// both formats; without programmable sample locations the list is disabled.
TEST_F(ConfigurationTabTest, TheAntialiasingEntriesAreTheSupportedCounts) {
    // entries is what the open list must add to the log, one line per supported count. A mask of 1
    // | 4 = 5 has neither bit 2 nor bit 8, so just None and MSAA 4X remain; the 16 in the last
    // case yields no line.
    struct Case {
        const char* label;
        bool sampleLocations;
        uint32_t sampleCounts;
        std::string entries;
    };
    const Case cases[] = {
        {"all four", true, 1 | 2 | 4 | 8, "None\nMSAA 2X\nMSAA 4X\nMSAA 8X\n"},
        {"1 and 4 (lavapipe's)", true, 1 | 4, "None\nMSAA 4X\n"},
        {"1, 2, 4 and a count no entry has", true, 1 | 2 | 4 | 16, "None\nMSAA 2X\nMSAA 4X\n"},
    };
    Driver driver([&] { frame(); });
    driver.frames(2);
    const ImGuiID list = itemId({ConfigurationTabWindow, "Antialiasing"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        context.sampleLocations = c.sampleLocations;
        context.sampleCounts = c.sampleCounts;
        // Opens the list, whose entries the log of the next frame then contains. ASSERT, because
        // without the popup the comparison below means nothing.
        ASSERT_TRUE(driver.clickInColumn(list, ConfigurationTabWindow));
        const std::string text = frame(true);
        // The log ends with the list's popup.
        const std::string list = "{ None } Antialiasing\n";
        // DefaultText is cut right after the Antialiasing line and the entries are put there; the
        // lines from Filtering on are not expected while the popup is open.
        EXPECT_EQ(text, DefaultText.substr(0, DefaultText.find(list) + list.size()) + c.entries);
        // A click beside every window closes the popup.
        driver.click(ImVec2(1100.0f, 50.0f));
    }

    // Without sample locations the list is disabled: a click opens nothing.
    context.sampleLocations = false;
    // The click still has to find the item, so the unchanged text below shows that it was disabled
    // and not merely missed.
    ASSERT_TRUE(driver.clickInColumn(list, ConfigurationTabWindow));
    EXPECT_EQ(frame(true), DefaultText);
}

// What a person does with one control: a click (check boxes), an entry
// chosen from the popup (combos), or a number typed over the field's text.
struct Edit {
    // Decides which of the other fields count: Click uses neither, Choose the entry's text and,
    // except for Antialiasing, its index, Type the text alone.
    enum class Kind {
        Click,
        Choose,
        Type
    };
    Kind kind;
    const char* value = "";
    // A combo entry's position.
    int index = 0;
};

// One edit and all that must come of it. The four flags are the expected report, each compared, so
// a change reported under a second kind fails as well. prepare runs on fresh defaults before the
// tab is drawn, and changed looks at the configurations afterwards.
struct EditCase {
    // The label as Dear ImGui hashes it, with the part after ## included, as in
    // Mode##Presentation.
    const char* control;
    Edit edit;
    bool user;
    bool resolution;
    bool emulator;
    bool enhancement;
    // Prepares the configuration (fields shown only in manual modes).
    std::function<void(UserConfiguration&)> prepare;
    // Holds what the edit changed.
    std::function<bool(const UserConfiguration&, const EmulatorConfiguration&, const EnhancementConfiguration&,
                       bool hardwareResolve)>
        changed;
};

// Goes through the controls one at a time on the same tab: reset, prepare, draw, click, then
// choose or type if the edit calls for it, and last compare the report and the value. The order
// matters: reported is emptied after the drawing frames, so it holds what the edit itself caused.
TEST_F(ConfigurationTabTest, EachControlReportsItsKindOfChange) {
    using Kind = Edit::Kind;
    using U = UserConfiguration;
    using Em = EmulatorConfiguration;
    using En = EnhancementConfiguration;
    const auto none = [](U&) {};
    // Fields such as Resolution Multiplier and Refresh Rate Target are drawn only in the manual
    // modes, so those must be switched on before the field can be found. Setting all four modes at
    // once lets the cases share one function.
    const auto manual = [](U& u) {
        u.resolution = U::Resolution::Manual;
        u.aspectRatio = U::AspectRatio::Manual;
        u.extAspectRatio = U::AspectRatio::Manual;
        u.refreshRate = U::RefreshRate::Manual;
    };
    // clang-format off
    const EditCase cases[] = {
        {"Graphics API", {Kind::Choose, "Vulkan", 1}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.graphicsAPI == U::GraphicsAPI::Vulkan; }},
        {"Resolution Mode", {Kind::Choose, "Manual", 2}, false, true, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.resolution == U::Resolution::Manual; }},
        {"Resolution Multiplier", {Kind::Type, "3.5"}, false, true, false, false, manual,
         [](const U& u, const Em&, const En&, bool) { return u.resolutionMultiplier == 3.5; }},
        {"Downsample Multiplier", {Kind::Type, "2"}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.downsampleMultiplier == 2; }},
        {"Antialiasing", {Kind::Choose, "MSAA 4X"}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.antialiasing == U::Antialiasing::MSAA4X; }},
        {"Filtering", {Kind::Choose, "Nearest", 0}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.filtering == U::Filtering::Nearest; }},
        {"Aspect Ratio Mode", {Kind::Choose, "Expand", 1}, false, true, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.aspectRatio == U::AspectRatio::Expand; }},
        {"Aspect Ratio", {Kind::Type, "1.5"}, false, true, false, false, manual,
         [](const U& u, const Em&, const En&, bool) { return u.aspectTarget == 1.5; }},
        {"Extended GBI Aspect Ratio Mode", {Kind::Choose, "Expand", 1}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.extAspectRatio == U::AspectRatio::Expand; }},
        {"Extended GBI Aspect Ratio", {Kind::Type, "2.25"}, true, false, false, false, manual,
         [](const U& u, const Em&, const En&, bool) { return u.extAspectTarget == 2.25; }},
        {"Upscale 2D Mode", {Kind::Choose, "All", 2}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.upscale2D == U::Upscale2D::All; }},
        {"Refresh Rate Mode", {Kind::Choose, "Display", 1}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return u.refreshRate == U::RefreshRate::Display; }},
        {"Refresh Rate Target", {Kind::Type, "75"}, true, false, false, false, manual,
         [](const U& u, const Em&, const En&, bool) { return u.refreshRateTarget == 75; }},
        {"Color Format", {Kind::Choose, "High", 1}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) {
             return u.internalColorFormat == U::InternalColorFormat::High;
         }},
        {"Hardware Resolve", {Kind::Choose, "Disabled", 0}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool resolve) {
             // The stored choice alone is not enough: the shared atomic must have been switched
             // off too.
             return u.hardwareResolve == U::HardwareResolve::Disabled && !resolve;
         }},
        {"Three-Point Filtering", {Kind::Click}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return !u.threePointFiltering; }},
        {"High Performance State", {Kind::Click}, true, false, false, false, none,
         [](const U& u, const Em&, const En&, bool) { return !u.idleWorkActive; }},
        {"Post Blend Noise", {Kind::Click}, false, false, true, false, none,
         [](const U&, const Em& e, const En&, bool) { return !e.postBlendNoise; }},
        {"Post Blend Noise Negative", {Kind::Click}, false, false, true, false, none,
         [](const U&, const Em& e, const En&, bool) { return e.postBlendNoiseNegative; }},
        {"Render to RAM", {Kind::Click}, false, false, true, false, none,
         [](const U&, const Em& e, const En&, bool) { return !e.renderToRAM; }},
        {"Copy with GPU", {Kind::Click}, false, false, true, false, none,
         [](const U&, const Em& e, const En&, bool) { return !e.copyWithGPU; }},
        {"Mode##Presentation", {Kind::Choose, "Present Early", 2}, false, false, false, true, none,
         [](const U&, const Em&, const En& e, bool) {
             return e.presentationMode == En::Presentation::Mode::PresentEarly;
         }},
        {"Remove Black Borders", {Kind::Click}, false, false, false, true, none,
         [](const U&, const Em&, const En& e, bool) { return !e.removeBlackBorders; }},
        {"Fix LR with Scissor", {Kind::Click}, false, false, false, true, none,
         [](const U&, const Em&, const En& e, bool) { return !e.fixLRWithScissor; }},
        {"Scale LOD", {Kind::Click}, false, false, false, true, none,
         [](const U&, const Em&, const En& e, bool) { return e.scaleLOD; }},
        // Read in place by the display-list side: no kind of change.
        {"Reinterpretation Fix ULS", {Kind::Click}, false, false, false, false, none,
         [](const U&, const Em&, const En& e, bool) { return !e.reinterpretationFixULS; }},
        {"Force Branch", {Kind::Click}, false, false, false, false, none,
         [](const U&, const Em&, const En& e, bool) { return e.forceBranch; }},
        {"Fix Bilerp Mismatch", {Kind::Click}, false, false, false, false, none,
         [](const U&, const Em&, const En& e, bool) { return !e.fixBilerpMismatch; }},
        {"Framebuffer Fast Path", {Kind::Click}, false, false, false, false, none,
         [](const U&, const Em&, const En& e, bool) { return !e.framebufferFastPath; }},
    };
    // clang-format on
    Driver driver([&] { frame(); });
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.control);
        // Back to defaults, as a check box case expects the opposite of its default: Three-Point
        // Filtering starts on and must end off, whatever earlier cases did.
        user = UserConfiguration();
        emulator = EmulatorConfiguration();
        enhancement = EnhancementConfiguration();
        hardwareResolve = true;
        c.prepare(user);
        driver.frames(2);
        // Drops what earlier cases and the two frames above reported.
        reported = {};
        const ImGuiID control = itemId({ConfigurationTabWindow, c.control});
        // For a check box this click is the whole edit; a combo opens its popup and a number field
        // takes the focus.
        ASSERT_TRUE(driver.clickInColumn(control, ConfigurationTabWindow)) << "not found";
        if (c.edit.kind == Kind::Choose) {
            // A combo's entries each lie under their index's id.
            ImGuiID entry = itemId({"##Combo_00", c.edit.value});
            // Antialiasing's entries are found by their text directly under the popup, those of
            // the other combos by text and index together, so for them a wrong index in the table
            // means the entry is not found.
            if (std::string(c.control) != "Antialiasing") {
                entry = xelu_imgui_test::comboEntryId(c.edit.value, c.edit.index);
            }
            // ##Combo_00 is the name Dear ImGui gives to the popup window of a combo that is not
            // inside another popup.
            ASSERT_TRUE(driver.clickInColumn(entry, "##Combo_00", 4.0f)) << c.edit.value << " not found";
        } else if (c.edit.kind == Kind::Type) {
            // Selects the old text so that the number replaces it: in a field holding 1, typing 2
            // must give 2 and not 12.
            driver.key(xelu_imgui_test::KeyA, true);
            driver.type(c.edit.value);
            driver.key(xelu_imgui_test::KeyEnter);
        }
        EXPECT_EQ(reported.user, c.user);
        EXPECT_EQ(reported.resolution, c.resolution);
        EXPECT_EQ(reported.emulator, c.emulator);
        EXPECT_EQ(reported.enhancement, c.enhancement);
        // The cases compare fractions with ==, which works because 3.5, 1.5 and 2.25 have exact
        // binary forms.
        EXPECT_TRUE(c.changed(user, emulator, enhancement, hardwareResolve.load()));
    }
}

} // namespace
