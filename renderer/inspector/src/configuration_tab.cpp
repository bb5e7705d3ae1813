/*
 * Draws the settings widgets and edits the three configuration structures in place, through the
 * pointers in the context. The returned Changes tells the caller which group of settings was
 * touched in this frame, so that it can apply or save them. The hardware resolve switch is also
 * stored straight into its shared flag. Restart notices come from comparing the current setting
 * with what is running or was first seen, not from the edit itself, so they stay up from frame to
 * frame.
 */
#include "xelu/inspector/configuration_tab.hpp"

#include <iterator>

#include <imgui.h>

namespace XELU {

namespace {

constexpr const char* RestartNotice = "You must restart the application for this change to be applied.";

// A combo over an enumeration whose values are the items' indices.
template <typename Enum, size_t Count>
bool enumCombo(const char* label, Enum& field, const char* const (&items)[Count]) {
    // Combo edits an int, so the value makes a round trip through one. The items must be listed in
    // the order of the enumeration's values, or a pick would store the wrong one.
    int value = int(field);
    const bool changed = ImGui::Combo(label, &value, items, int(Count));
    field = Enum(value);
    return changed;
}

void sectionTitle(const char* title) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::Text("%s", title);
    ImGui::Separator();
}

void groupTitle(const char* title) { ImGui::Text("%s", title); }

} // namespace

ConfigurationTab::Changes ConfigurationTab::inspect(const Context& context) {
    // Results are gathered with |=, which does not short-circuit: each widget is still drawn after
    // an earlier one has reported a change, and a later false cannot clear the flag.
    Changes changes;
    UserConfiguration& user = *context.user;
    EmulatorConfiguration& emulator = *context.emulator;
    EnhancementConfiguration& enhancement = *context.enhancement;

    sectionTitle("User Configuration (persistent)");
    changes.user |= enumCombo("Graphics API", user.graphicsAPI, UserConfiguration::GraphicsAPINames);
    // The comparison uses the API the setting resolves to, not the setting itself, so a choice
    // that resolves to the API already running shows no notice.
    if (!UserConfiguration::isGraphicsAPISupported(user.graphicsAPI)) {
        ImGui::Text("This API is not available on this platform!");
    } else if (UserConfiguration::resolveGraphicsAPI(user.graphicsAPI) != context.runningAPI) {
        ImGui::Text("%s", RestartNotice);
    }

    static const char* const Resolutions[] = {"Original", "Window Integer Scale", "Manual"};
    // The resolution and the main aspect ratio report through changes.resolution; the extended GBI
    // aspect ratio further down reports through changes.user.
    changes.resolution |= enumCombo("Resolution Mode", user.resolution, Resolutions);
    if (user.resolution == UserConfiguration::Resolution::Manual) {
        // A step of 0.0 makes Dear ImGui leave out the plus and minus buttons.
        changes.resolution |= ImGui::InputDouble("Resolution Multiplier", &user.resolutionMultiplier, 0.0, 0.0, "%.6f");
    }
    changes.user |= ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);

    static const char* const Antialiasing[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    ImGui::BeginDisabled(!context.sampleLocations);
    const int current = int(user.antialiasing);
    // A stored value outside the table gives an empty preview instead of an out-of-range read.
    const char* preview = ((current >= 0) && (current < int(std::size(Antialiasing)))) ? Antialiasing[current] : "";
    if (ImGui::BeginCombo("Antialiasing", preview)) {
        for (int value = 0; value < int(std::size(Antialiasing)); value++) {
            const auto antialiasing = UserConfiguration::Antialiasing(value);
            // sampleCounts is tested as a bit mask. A mode whose bit is clear is left out of the
            // list, although the preview still names it if it is the current setting.
            if ((context.sampleCounts & UserConfiguration::msaaSampleCount(antialiasing)) == 0) {
                continue;
            }
            const bool selected = (value == current);
            // Clicking the entry that is already selected also raises the flag.
            if (ImGui::Selectable(Antialiasing[value], selected)) {
                user.antialiasing = antialiasing;
                changes.user = true;
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    static const char* const Filters[] = {"Nearest", "Linear", "Pixel Scaling"};
    changes.user |= enumCombo("Filtering", user.filtering, Filters);
    static const char* const AspectRatios[] = {"Original", "Expand", "Manual"};
    changes.resolution |= enumCombo("Aspect Ratio Mode", user.aspectRatio, AspectRatios);
    if (user.aspectRatio == UserConfiguration::AspectRatio::Manual) {
        changes.resolution |= ImGui::InputDouble("Aspect Ratio", &user.aspectTarget, 0.0, 0.0, "%.6f");
    }
    changes.user |= enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, AspectRatios);
    if (user.extAspectRatio == UserConfiguration::AspectRatio::Manual) {
        changes.user |= ImGui::InputDouble("Extended GBI Aspect Ratio", &user.extAspectTarget, 0.0, 0.0, "%.6f");
    }
    static const char* const Upscales[] = {"Original", "Scaled Only", "All"};
    changes.user |= enumCombo("Upscale 2D Mode", user.upscale2D, Upscales);
    static const char* const RefreshRates[] = {"Original", "Display", "Manual"};
    changes.user |= enumCombo("Refresh Rate Mode", user.refreshRate, RefreshRates);
    if (user.refreshRate == UserConfiguration::RefreshRate::Manual) {
        changes.user |= ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);
    }

    // The first call remembers the format as the baseline for the restart notice. This has to
    // happen before the combo is drawn, or an edit made in that same frame would become the
    // baseline. Choosing the remembered format again removes the notice.
    if (capturedColorFormat == ColorFormatNotCaptured) {
        capturedColorFormat = int32_t(user.internalColorFormat);
    }
    static const char* const ColorFormats[] = {"Standard", "High", "Automatic"};
    changes.user |= enumCombo("Color Format", user.internalColorFormat, ColorFormats);
    if (int32_t(user.internalColorFormat) != capturedColorFormat) {
        ImGui::Text("%s", RestartNotice);
    }

    static const char* const Resolves[] = {"Disabled", "Enabled", "Automatic"};
    if (enumCombo("Hardware Resolve", user.hardwareResolve, Resolves)) {
        changes.user = true;
        // Automatic counts as on here: only Disabled stores false. The store happens at the moment
        // of the edit, apart from the flag returned to the caller.
        context.hardwareResolve->store(user.hardwareResolve != UserConfiguration::HardwareResolve::Disabled);
    }
    changes.user |= ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
    changes.user |= ImGui::Checkbox("High Performance State", &user.idleWorkActive);

    sectionTitle("Emulator Configuration (not persistent)");
    groupTitle("Dither");
    ImGui::Indent();
    changes.emulator |= ImGui::Checkbox("Post Blend Noise", &emulator.postBlendNoise);
    changes.emulator |= ImGui::Checkbox("Post Blend Noise Negative", &emulator.postBlendNoiseNegative);
    ImGui::Unindent();
    groupTitle("Framebuffer");
    ImGui::Indent();
    changes.emulator |= ImGui::Checkbox("Render to RAM", &emulator.renderToRAM);
    changes.emulator |= ImGui::Checkbox("Copy with GPU", &emulator.copyWithGPU);
    ImGui::Unindent();

    // The switches without a flag are read by the display-list side in
    // place; the render thread's copy takes them with the next flagged edit.
    sectionTitle("Enhancement Configuration (not persistent)");
    groupTitle("Framebuffer");
    ImGui::Indent();
    ImGui::Checkbox("Reinterpretation Fix ULS", &enhancement.reinterpretationFixULS);
    ImGui::Unindent();
    groupTitle("Presentation");
    ImGui::Indent();
    static const char* const Presentations[] = {"Console", "Skip Buffering", "Present Early"};
    // Dear ImGui does not display the part after ##; it only makes the widget's ID distinct.
    changes.enhancement |= enumCombo("Mode##Presentation", enhancement.presentationMode, Presentations);
    changes.enhancement |= ImGui::Checkbox("Remove Black Borders", &enhancement.removeBlackBorders);
    ImGui::Unindent();
    groupTitle("Rect");
    ImGui::Indent();
    changes.enhancement |= ImGui::Checkbox("Fix LR with Scissor", &enhancement.fixLRWithScissor);
    ImGui::Unindent();
    groupTitle("F3DEX");
    ImGui::Indent();
    ImGui::Checkbox("Force Branch", &enhancement.forceBranch);
    ImGui::Unindent();
    groupTitle("S2DEX");
    ImGui::Indent();
    ImGui::Checkbox("Fix Bilerp Mismatch", &enhancement.fixBilerpMismatch);
    ImGui::Checkbox("Framebuffer Fast Path", &enhancement.framebufferFastPath);
    ImGui::Unindent();
    groupTitle("Textures");
    ImGui::Indent();
    changes.enhancement |= ImGui::Checkbox("Scale LOD", &enhancement.scaleLOD);
    ImGui::Unindent();
    return changes;
}

} // namespace XELU
