// The preset libraries' windows, drawn by the state window inside its
// overlay frame on the Gfx thread: each in a Dear ImGui window of its own,
// the preset list with its buttons above the selected preset's editor.
// They first appear collapsed at the right edge, clear of the state window:
// the material library level with the state window's top, which it fills
// downwards when opened, the scene library's title just above it, left
// uncovered, the light library's above that (drawn first, so that the
// others open over it), and the draw-call library's just below the material
// library's title, which a preset asked for from the debugger opens; the
// overlay's settings file keeps them where they were left.

#include <imgui.h>
#include <imgui_internal.h>

#include "xelu/displaylist/state.hpp"

namespace XELU {

namespace {

// A library window's first size and its distance from the display's right
// edge, the material library's top (the state window's), the gap above it,
// and the height of the list with its buttons above the editor.
constexpr float LibraryWindowWidth = 420.0f;
constexpr float LibraryWindowHeight = 600.0f;
constexpr float LibraryWindowMargin = 20.0f;
constexpr float MaterialLibraryTop = 60.0f;
constexpr float LibraryWindowGap = 8.0f;
constexpr float LibraryListHeight = 220.0f;

// Begins a library window; its list part is a child region of its own, so
// that the list's space is measured within it and the editor follows.
bool beginLibraryWindow(const char* name, float top) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - LibraryWindowWidth - LibraryWindowMargin, top),
                            ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(LibraryWindowWidth, LibraryWindowHeight), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
    // F1 leaves the state window focused.
    return ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoFocusOnAppearing);
}

} // namespace

void State::inspectPresetLibraries(const Workload& workload) {
    const float lightLibraryTop = MaterialLibraryTop - 2.0f * (ImGui::GetFrameHeight() + LibraryWindowGap);
    if (beginLibraryWindow("Light library", lightLibraryTop)) {
        // The lights' handles and gizmo need the view only while it is open.
        beginOverlayView(workload);
        ImGui::BeginChild("##library", ImVec2(0.0f, LibraryListHeight), false);
        lightsLibraryInspector.inspectLibrary(presetLightsLibrary, nullptr);
        ImGui::EndChild();
        ImGui::Separator();
        lightsLibraryInspector.inspectSelection(presetLightsLibrary);
    }
    ImGui::End();

    if (beginLibraryWindow("Material library", MaterialLibraryTop)) {
        ImGui::BeginChild("##library", ImVec2(0.0f, LibraryListHeight), false);
        materialLibraryInspector.inspectLibrary(presetMaterialLibrary, nullptr);
        ImGui::EndChild();
        ImGui::Separator();
        materialLibraryInspector.inspectSelection(presetMaterialLibrary, presetLightsLibrary);
    }
    ImGui::End();

    if (beginLibraryWindow("Scene library", MaterialLibraryTop - ImGui::GetFrameHeight() - LibraryWindowGap)) {
        ImGui::BeginChild("##library", ImVec2(0.0f, LibraryListHeight), false);
        sceneLibraryInspector.inspectLibrary(presetSceneLibrary, nullptr);
        ImGui::EndChild();
        ImGui::Separator();
        sceneLibraryInspector.inspectSelection(presetSceneLibrary);
    }
    ImGui::End();

    if (beginLibraryWindow(drawCallLibraryInspector.windowName,
                           MaterialLibraryTop + ImGui::GetFrameHeight() + LibraryWindowGap)) {
        ImGui::BeginChild("##library", ImVec2(0.0f, LibraryListHeight), false);
        drawCallLibraryInspector.inspectLibrary(presetDrawCallLibrary, nullptr, ext.textureCache);
        ImGui::EndChild();
        ImGui::Separator();
        drawCallLibraryInspector.inspectSelection(presetDrawCallLibrary, presetMaterialLibrary);
    }
    ImGui::End();
}

void State::raiseOpenLibraryWindows() {
    // A new overlay stacks its windows in the order they first begin, which
    // would leave the library windows' collapsed titles over the rows of an
    // open one: the open ones go above the collapsed ones, and the state
    // window above them all, as the developer left them.
    const char* const libraries[] = {"Light library", "Material library", "Scene library",
                                     drawCallLibraryInspector.windowName};
    for (const char* name : libraries) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        if ((window != nullptr) && !window->Collapsed) {
            ImGui::BringWindowToDisplayFront(window);
        }
    }
    if (ImGuiWindow* editor = ImGui::FindWindowByName("Game editor")) {
        ImGui::BringWindowToDisplayFront(editor);
    }
}

} // namespace XELU
