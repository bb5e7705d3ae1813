// The application's entry points: display lists, screen updates, the
// publication of changed settings to the render and present threads,
// multisampling changes, full screen, and the developer shortcuts with the
// window listener.
#include <cstdio>
#include <utility>

#include "xelu/app/application.hpp"

#include "libtolvak/rsp_vu.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/app/vi_renderer.hpp"
#include "xelu/debugger/file_dialog.hpp"
#include "xelu/debugger/inspector.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// SDL scancodes of F1 to F4.
constexpr int32_t ScancodeF1 = 58;
// The event filter subtracts ScancodeF1 from a scancode in this range to get the shortcut, so F1
// gives value 0 and F4 gives 61 - 58 = 3.
constexpr int32_t ScancodeF4 = 61;

} // namespace

// Takes a snapshot by reading each register once through its pointer. The masks drop bits above
// the field: an origin of 0x80100000 becomes 0x100000, the width keeps 12 bits and the three line
// values keep 10.
VI Application::Core::decodeVI() const {
    VI vi;
    vi.status = *viStatusReg;
    vi.origin = *viOriginReg & 0xFFFFFF;
    vi.width = *viWidthReg & 0xFFF;
    vi.vIntr = *viIntrReg & 0x3FF;
    vi.vCurrent = *viCurrentReg & 0x3FF;
    vi.burst = *viBurstReg;
    vi.vSync = *viVSyncReg & 0x3FF;
    vi.hSync = *viHSyncReg;
    vi.leap = *viLeapReg;
    vi.hStart = *viHStartReg;
    vi.vStart = *viVStartReg;
    vi.vBurst = *viVBurstReg;
    vi.xScale = *viXScaleReg;
    vi.yScale = *viYScaleReg;
    return vi;
}

// Runs one list along one of two routes: HLE lists go to the display list interpreter, which gets
// only a start, while LLE lists go to the RDP path with a start and an end. Addresses are byte
// offsets into memory. Both routes then reach the deferred configuration save at the bottom.
void Application::processDisplayLists(uint8_t* memory, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE) {
    PerformanceScope scope(PerformanceCategory::Frame, "Application.ProcessDisplayLists", 0, dlStartAddress,
                           dlEndAddress);
    // While the debugger holds the picture the lists are interpreted as ever:
    // the full sync keeps their frames from the screen.
    if (isHLE) {
        displayListApiTimer.logAndRestart();
        if (memory != state->rdram) {
            state->failDisplayList("HLE commands must use the registered RDRAM span");
        }
        state->fromRDRAM(dlStartAddress, 8);
        interpreter->processDisplayLists(dlStartAddress, reinterpret_cast<DisplayList*>(memory + dlStartAddress));
        // Raised only on the HLE route, and only after the interpreter has returned from the list.
        state->spInterrupt();
    } else {
        // The span stays 0 and unknown unless memory is exactly one of the two registered buffers,
        // so a pointer into the middle of RDRAM does not match.
        uint64_t span = 0;
        bool known = false;
        if (memory == core.rdram) {
            span = core.rdramSize;
            // The null test keeps a null memory pointer from matching a DMEM pointer that is
            // itself unset.
            known = true;
        } else if ((memory != nullptr) && (memory == core.dmem)) {
            span = tolvak::rsp::vu::kDmemSize;
            known = true;
        }
        // The end is exclusive, so an end equal to the span is accepted. Start 0x100 with end 0x80
        // fails the second test, and an end of 0 gets through only with a start of 0.
        if (!known || (dlEndAddress < dlStartAddress) || (span == 0) || (dlEndAddress > span)) {
            state->failDisplayList("LLE commands exceed the registered RDRAM/DMEM span");
        }
        DisplayList* begin = reinterpret_cast<DisplayList*>(memory + dlStartAddress);
        // An end offset of 0 is passed on as null, not as a pointer to the beginning of memory.
        DisplayList* endList = (dlEndAddress != 0) ? reinterpret_cast<DisplayList*>(memory + dlEndAddress) : nullptr;
        interpreter->processRDPLists(dlStartAddress, begin, endList);
    }

    // A requested save waits until the shared configuration is marked validated. Until then the
    // request flag stays set, and the next call tries again.
    if (state->saveConfigurationRequested) {
        bool validated = false;
        {
            // The lock covers only the read of the flag, so saveConfiguration runs without holding
            // configurationMutex.
            std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
            validated = sharedResources->configValidated;
        }
        if (validated) {
            saveConfiguration();
            state->saveConfigurationRequested = false;
        }
    }
}

void Application::updateScreen() {
    PerformanceScope scope(PerformanceCategory::Cpu, "Application.UpdateScreen");
    // Asked on every screen update, because the filter can only go in once a window and listener
    // are known. The call returns at once when the filter is already installed.
    appWindow->sdlCheckFilterInstallation();
    updateScreenApiTimer.logAndRestart();
    state->updateScreen(core.decodeVI(), false);
}

// Copies the settings and marks them as new in one locked step, so a reader holding the mutex
// never sees the new id with the old values. Clearing configValidated also holds back any pending
// save in processDisplayLists.
void Application::updateUserConfig(bool discardFramebuffers) {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->userConfig = userConfig;
    sharedResources->configId++;
    sharedResources->newUserConfig = true;
    sharedResources->configValidated = false;
    // The OR keeps an earlier request to discard framebuffers alive when a later update passes
    // false.
    sharedResources->discardFramebuffers = sharedResources->discardFramebuffers || discardFramebuffers;
}

// Replaces only the shared copy. Unlike updateUserConfig, it neither raises configId nor sets
// newUserConfig.
void Application::updateEmulatorConfig() {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig() {
    std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
    sharedResources->enhancementConfig = enhancementConfig;
}

// Waits for the workloads and presents counted so far, then for both queues to go idle, and only
// then empties the shader cache. Destroying the shaders earlier could pull them from under work
// still in progress.
void Application::drainQueues() {
    workloadQueue->waitForWorkloadId(state->counters.workloadCounter);
    presentQueue->waitForPresentId(state->counters.presentCounter);
    workloadQueue->waitForIdle();
    presentQueue->waitForIdle();
    // Shader work still pending in the cache must finish before destroyAll removes its results.
    rasterShaderCache->waitForAll();
    rasterShaderCache->destroyAll();
}

// Rebuilds what depends on the sample count, in a fixed order: drain the queues, set up the
// shaders and their cache, replace the render targets, then tell the workload queue and the state.
void Application::updateMultisampling() {
    PerformanceScope scope(PerformanceCategory::Cpu, "Application.MultisamplingReconfiguration");
    // Without support for sample locations nothing is changed, and the queues are not drained
    // either.
    if (!device->getCapabilities().sampleLocations) {
        return;
    }

    drainQueues();
    const vondo::RenderMultisampling multisampling =
        RasterShader::generateMultisamplingPattern(userConfig.msaaSampleCount(), true);
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                             multisampling);
    // The old targets go before the new pattern is set, so none made with the previous sample
    // count remains in the manager.
    sharedResources->renderTargetManager.destroyAll();
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    workloadQueue->updateMultisampling();
    state->updateMultisampling();
    // Returns only when the uber shader's pipelines have been created, so the caller may wait here
    // for a while.
    rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();
}

// Stalls until both queues are idle, as well as emptying the cache. The cache is not set up again
// here; updateMultisampling does that for its own drain.
void Application::destroyShaderCache() { drainQueues(); }

void Application::setFullScreen(bool fullScreen) { appWindow->setFullScreen(fullScreen); }

void Application::processDeveloperShortcut(DeveloperShortcut shortcut) {
    switch (shortcut) {
    case DeveloperShortcut::Inspector: {
        if (!userConfig.developerMode) {
            std::fputs("Inspector is not available: developer mode is not enabled in the configuration.\n", stdout);
            return;
        }
        // sdlEventFilter uses the inspector under this same mutex, so it cannot be created or
        // destroyed while an event is being handled.
        std::lock_guard<std::mutex> lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr) {
            presentQueue->inspector.reset();
        } else {
            presentQueue->inspector =
                std::make_unique<Inspector>(device.get(), swapChain.get(), chosenGraphicsAPI, appWindow->filterWindow);
            if (!userPaths.isEmpty()) {
                presentQueue->inspector->setIniPath(userPaths.imGuiPath);
            }
            // Stays set until takeInspectorOpened reads it, and closing the inspector does not
            // clear it.
            inspectorOpened = true;
        }
        break;
    }
    case DeveloperShortcut::WorkloadDeveloperMode:
        workloadQueue->developerMode.store(!workloadQueue->developerMode.load());
        break;
    case DeveloperShortcut::ForceRAMImage:
        presentQueue->forceRAMImage.store(!presentQueue->forceRAMImage.load());
        break;
    case DeveloperShortcut::TextureReplacements:
        textureCache->textureMap.replacementMapEnabled = !textureCache->textureMap.replacementMapEnabled;
        break;
    default: break;
    }
}

bool Application::usesWindowMessageFilter() { return userConfig.developerMode; }

std::mutex& Application::inspectorMutex() { return presentQueue->inspectorMutex; }

// Takes no lock itself. Hold inspectorMutex for as long as the pointer is used, since the
// inspector shortcut can destroy the object.
Inspector* Application::inspector() { return presentQueue->inspector.get(); }

// Reads and clears the flag together, so an opening is reported once.
bool Application::takeInspectorOpened() { return std::exchange(inspectorOpened, false); }

void Application::getViewportAndScissor(const VI& vi, float resolutionScaleX, float resolutionScaleY,
                                        uint32_t downsample, bool useFbSize, vondo::RenderViewport& viewport,
                                        vondo::RenderRect& scissor) {
    VIRenderer::getViewportAndScissor(swapChain.get(), vi, resolutionScaleX, resolutionScaleY, downsample, useFbSize,
                                      viewport, scissor);
}

uint32_t Application::windowRefreshRate() { return appWindow->getRefreshRate(); }

const ProfilingTimer& Application::presentTimer() { return presentQueue->presentTimer; }

// Returns true when the event has been used up, which ApplicationWindow turns into dropping it.
// The overlay is asked first, then the F1 to F4 shortcuts.
bool Application::sdlEventFilter(SDL_Event* event) {
    // Whether the overlay holds the developer's keys. While a desktop file
    // dialog is open the overlay's locks belong to the thread that opened it
    // from an overlay window: events then skip the overlay without waiting.
    bool overlayShown = false;
    if (userConfig.developerMode && (presentQueue != nullptr) && (state != nullptr)) {
        if (FileDialog::isOpen.load()) {
            overlayShown = true;
        } else {
            // The lock must end with this block: processDeveloperShortcut takes the same mutex for
            // the inspector, and locking a std::mutex twice on one thread would hang.
            std::lock_guard<std::mutex> lock(presentQueue->inspectorMutex);
            overlayShown = presentQueue->inspector != nullptr;
            if (overlayShown && presentQueue->inspector->handleSdlEvent(event)) {
                return true;
            }
        }
    }
    if (event->type == SDL_KEYDOWN) {
        const int32_t scancode = event->key.keysym.scancode;
        if ((scancode >= ScancodeF1) && (scancode <= ScancodeF4)) {
            // F4 is the overlay's own key (the debugger's pause) while it is
            // shown; one press must not also switch the texture replacements.
            if ((scancode != ScancodeF4) || !overlayShown) {
                processDeveloperShortcut(DeveloperShortcut(scancode - ScancodeF1));
            }
            // All four keys are consumed, including an F4 that was held back for the overlay.
            return true;
        }
    }
    return false;
}

} // namespace XELU
