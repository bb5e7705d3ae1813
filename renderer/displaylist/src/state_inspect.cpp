// The developer inspector's state window "Game editor", drawn on the Gfx
// thread into the overlay at the end of every frame (and from the screen
// update while the debugger holds the picture): the free camera's mouse
// controls, the right-click pick with the draw-call debugger's popup, the
// window with its tabs (the debugger's among them), and after the
// overlay frame the hand-over of the edited configurations to the render
// thread.
//
// Locks: the overlay mutex for the whole overlay frame; inside it the shared
// resources' configuration mutex, briefly, for the pick. The hand-over takes
// that mutex again after the overlay mutex is released.

#include <mutex>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "xelu/debugger/inspector.hpp"
#include "xelu/displaylist/inspector_host.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/presets/presets.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/inspector/pick_position.hpp"
#include "xelu/inspector/render_tab.hpp"
#include "xelu/inspector/textures_tab.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// Dear ImGui's right mouse button.
constexpr int RightButton = 1;
// The window's size when no settings file places it, in pixels.
constexpr float FirstUseWidth = 680.0f;
constexpr float FirstUseHeight = 600.0f;

// One overlay frame: begun on construction, ended on destruction, also when
// an exception leaves the window half built (Dear ImGui's stacks are then
// unwound first), so that the present thread never waits on an unfinished
// frame.
class OverlayFrame {
public:
    OverlayFrame(Inspector& inspector, RenderWorker* worker) : inspector(inspector) { inspector.newFrame(worker); }
    ~OverlayFrame() {
        if (std::uncaught_exceptions() > exceptions) {
            ImGui::ErrorCheckEndFrameRecover(nullptr);
        }
        inspector.endFrame();
    }
    OverlayFrame(const OverlayFrame&) = delete;
    OverlayFrame& operator=(const OverlayFrame&) = delete;

private:
    Inspector& inspector;
    int exceptions = std::uncaught_exceptions();
};

// The 3D layer's view: the free camera while it is on, else the shown
// workload's last perspective projection (its estimated view and
// projection), placed in the window by the VI's viewport; none without one.
std::optional<Overlay3dView> layerView(const DebuggerCamera& camera, const Workload& workload,
                                       const vondo::RenderViewport& viewport) {
    const Overlay3dViewport placed{viewport.x, viewport.y, viewport.width, viewport.height};
    if ((placed.width <= 0.0f) || (placed.height <= 0.0f)) {
        return std::nullopt;
    }
    if (camera.enabled) {
        interop::float4x4 view;
        interop::float4x4 projection;
        for (int r = 0; r < 4; r++) {
            view[r] = {camera.viewMatrix[r][0], camera.viewMatrix[r][1], camera.viewMatrix[r][2],
                       camera.viewMatrix[r][3]};
            projection[r] = {camera.projMatrix[r][0], camera.projMatrix[r][1], camera.projMatrix[r][2],
                             camera.projMatrix[r][3]};
        }
        return Overlay3dView(view, projection, placed);
    }
    std::optional<uint32_t> group;
    for (uint32_t j = 0; (j < workload.fbPairCount) && (j < workload.fbPairs.size()); j++) {
        const FramebufferPair& pair = workload.fbPairs[j];
        for (uint32_t k = 0; (k < pair.projectionCount) && (k < pair.projections.size()); k++) {
            if (pair.projections[k].type == Projection::Type::Perspective) {
                group = pair.projections[k].transformIndex;
            }
        }
    }
    const DrawData& drawData = workload.drawData;
    if (!group || (*group >= drawData.viewTransforms.size()) || (*group >= drawData.projTransforms.size())) {
        return std::nullopt;
    }
    return Overlay3dView(drawData.viewTransforms[*group], drawData.projTransforms[*group], placed);
}

} // namespace

vondo::RenderViewport State::pictureViewport(interop::float2& scale) {
    SharedQueueResources& shared = *ext.queues.sharedResources;
    bool removeBlackBorders = false;
    {
        std::lock_guard configurationLock(shared.configurationMutex);
        scale = shared.resolutionScale;
        removeBlackBorders = shared.enhancementConfig.removeBlackBorders;
    }
    vondo::RenderViewport viewport;
    vondo::RenderRect scissor;
    ext.inspectorHost->getViewportAndScissor(viTracking.lastVI, scale.x, scale.y,
                                             uint32_t(ext.configs.userConfig->downsampleMultiplier), removeBlackBorders,
                                             viewport, scissor);
    return viewport;
}

void State::beginOverlayView(const Workload& workload) {
    interop::float2 scale;
    const ImGuiIO& io = ImGui::GetIO();
    overlay3d.beginFrame(layerView(debuggerInspector.camera, workload, pictureViewport(scale)),
                         {io.MousePos.x, io.MousePos.y});
}

void State::inspect() {
    InspectorHost* host = ext.inspectorHost;
    UserConfiguration& user = *ext.configs.userConfig;
    ConfigurationTab::Changes changes;
    uint32_t sampleCount = 0;
    {
        std::lock_guard overlayLock(host->inspectorMutex());
        Inspector* inspector = host->inspector();
        if (inspector == nullptr) {
            return;
        }

        sampleCount = user.msaaSampleCount();
        OverlayFrame frame(*inspector, ext.framebufferGraphicsWorker);
        // A new overlay always starts with the game's own camera, and on the
        // state window's tab shown last.
        const bool opened = host->takeInspectorOpened();
        if (opened) {
            debuggerInspector.camera.enabled = false;
            editorTabPending = !editorTab.empty();
        }

        Workload& workload = ext.queues.workloadQueue->workloads[lastWorkloadCursor];
        const ImGuiIO& io = ImGui::GetIO();
        if (debuggerInspector.camera.enabled) {
            cameraController.moveCursor(debuggerInspector.camera, {int32_t(io.MousePos.x), int32_t(io.MousePos.y)},
                                        {int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y)});
        }

        // The 3D layer's frame, without a view until the light library's
        // window asks for one.
        overlay3d.beginFrame(std::nullopt, {io.MousePos.x, io.MousePos.y});

        if (ImGui::IsMouseClicked(RightButton, false) && !io.WantCaptureMouse) {
            interop::float2 scale;
            const vondo::RenderViewport viewport = pictureViewport(scale);
            const interop::float2 position =
                pickPosition({io.MousePos.x, io.MousePos.y}, viewport, scale, viTracking.lastVI.fbSize());
            debuggerInspector.rightClick(workload, position);
        }

        // A choice in the call popup brings the debugger's tab forward.
        const bool picked = debuggerInspector.checkPopup(workload);

        // The library windows first, so that a new overlay shows the state
        // window above them.
        inspectPresetLibraries(workload);
        // Wide enough on first use for the controls' labels; afterwards where
        // and as large as the developer left it (the settings file).
        ImGui::SetNextWindowSize(ImVec2(FirstUseWidth, FirstUseHeight), ImGuiCond_FirstUseEver);
        // A tab asked to be shown (the one shown last, or the debugger's
        // after a choice in the call popup); a tab that is shown is the one
        // to show next time.
        const auto tabFlags = [&](const char* name, bool asked) -> ImGuiTabItemFlags {
            return (asked || (editorTabPending && (editorTab == name))) ? ImGuiTabItemFlags_SetSelected : 0;
        };
        const auto tabShown = [&](const char* name) {
            if (!editorTabPending || (editorTab == name)) {
                editorTab = name;
                editorTabPending = false;
            }
        };
        if (ImGui::Begin("Game editor", nullptr, ImGuiWindowFlags_None) && ImGui::BeginTabBar("##tabs")) {
            if (ImGui::BeginTabItem("Configuration", nullptr, tabFlags("Configuration", false))) {
                tabShown("Configuration");
                const vondo::RenderDeviceCapabilities& capabilities = ext.device->getCapabilities();
                ConfigurationTab::Context context;
                context.user = &user;
                context.emulator = ext.configs.emulatorConfig;
                context.enhancement = ext.configs.enhancementConfig;
                context.runningAPI = ext.graphicsAPI;
                context.sampleLocations = capabilities.sampleLocations;
                context.sampleCounts =
                    ext.device->getSampleCountsSupported(RenderTarget::colorBufferFormat(ext.shaderLibrary->usesHDR)) &
                    ext.device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
                context.hardwareResolve = &ext.shaderLibrary->usesHardwareResolve;
                changes = configurationTab.inspect(context);
                ImGui::EndTabItem();
            }

            if (ImGui::BeginTabItem("Textures", nullptr, tabFlags("Textures", false))) {
                tabShown("Textures");
                inspectTexturesTab({ext.textureCache, &textureDumpDirectory, &textureManager.dumpedHashes});
                ImGui::EndTabItem();
            }

            if (ImGui::BeginTabItem("Debugger", nullptr, tabFlags("Debugger", picked))) {
                tabShown("Debugger");
                DrawCallKey newKey;
                bool newKeyRequested = false;
                debuggerInspector.inspect(ext.framebufferGraphicsWorker, viTracking.lastVI, workload,
                                          framebufferManager, ext.textureCache, newKey, newKeyRequested, nullptr);
                if (newKeyRequested) {
                    drawCallLibraryInspector.promptForNew(newKey);
                }
                ImGui::EndTabItem();
            }

            if (ImGui::BeginTabItem("Render", nullptr, tabFlags("Render", false))) {
                tabShown("Render");
                WorkloadQueue& workloads = *ext.queues.workloadQueue;
                RenderTabContext context;
                context.timers = {&host->presentTimer(),    &workloads.renderFrameTimer, &workloads.gpuFrameTimer,
                                  &workloads.matchTimer,    &workloads.workloadTimer,    ext.displayListTimer,
                                  &timers.displayListTimer, ext.updateScreenTimer,       &timers.viChangeTimer,
                                  &timers.updateScreenTimer};
                ext.textureCache->getReplacementPoolStats(context.poolUsed, context.poolCached, context.poolLimit);
                context.averageStreamMicroseconds = ext.textureCache->getAverageStreamLoadTime();
                context.specializedShaders = ext.rasterShaderCache->shaderCount();
                context.ubershadersOnly = &workloads.ubershadersOnly;
                context.ubershadersVisible = &workloads.ubershadersVisible;
                context.graphicsAPI = ext.graphicsAPI;
                context.windowRefreshRate = host->windowRefreshRate();
                context.capabilities = ext.device->getCapabilities();
                if (context.capabilities.displayTiming) {
                    context.swapChainRefreshRate = ext.swapChain->getRefreshRate();
                }
                const vondo::RenderDeviceDescription& description = ext.device->getDescription();
                context.vendor = description.vendor;
                context.driverVersion = description.driverVersion;
                inspectRenderTab(context);
                ImGui::EndTabItem();
            }

            ImGui::EndTabBar();
        }
        ImGui::End();
        if (opened) {
            raiseOpenLibraryWindows();
        }
        // The layer's primitives over the game, under the windows.
        overlay3d.endFrame(ImGui::GetBackgroundDrawList());
    }

    if (user.msaaSampleCount() != sampleCount) {
        host->updateMultisampling();
    }

    if (changes.user || changes.resolution) {
        saveConfigurationRequested = true;
        user.validate();
        host->updateUserConfig(changes.resolution);
    }
    if (changes.enhancement) {
        host->updateEnhancementConfig();
    }
    if (changes.emulator) {
        host->updateEmulatorConfig();
    }
}

} // namespace XELU
