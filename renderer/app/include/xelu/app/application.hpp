#pragma once

// The renderer's root object. The host describes the emulated machine (its
// window, RDRAM and the RSP, RDP and VI registers), writes the user settings
// and calls setup once; set-up creates the display-list interpreter and
// state, the window wrapper, and starts a graphics back end that builds
// every GPU object on the chosen device. The host then hands over display
// lists and screen updates; end (or the destructor) releases everything in a
// fixed order. Everything here runs on the thread that owns the renderer,
// except the window's event filter.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <SDL.h>

#include "vondo/render_interface.hpp"
#include "xelu/app/application_window.hpp"
#include "xelu/common/console.hpp"
#include "xelu/app/render_side_link.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/common/user_paths.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/displaylist/inspector_host.hpp"

namespace XELU {

class BufferUploader;
class Interpreter;
class PresentQueue;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class State;
class TextureCache;
class WorkloadQueue;
struct SharedQueueResources;

struct ApplicationConfiguration {
    std::filesystem::path appId = "xelu";
    std::filesystem::path appDataPath;
    bool detectDataPath = true;
    bool useConfigurationFile = true;
};

class Application : public ApplicationWindow::Listener, public InspectorHost {
public:
    // The machine as the host keeps it. Every register field points at a
    // 32-bit register the host owns, read and written in place.
    struct Core {
        SDL_Window* window = nullptr;
        uint8_t* romHeader = nullptr;
        // 32-bit words in host byte order.
        uint8_t* rdram = nullptr;
        uint64_t rdramSize = RDRAMBytes;
        uint8_t* dmem = nullptr;
        uint8_t* imem = nullptr;
        uint32_t* miIntrReg = nullptr;
        uint32_t* dpcStartReg = nullptr;
        uint32_t* dpcEndReg = nullptr;
        uint32_t* dpcCurrentReg = nullptr;
        uint32_t* dpcStatusReg = nullptr;
        uint32_t* dpcClockReg = nullptr;
        uint32_t* dpcBufBusyReg = nullptr;
        uint32_t* dpcPipeBusyReg = nullptr;
        uint32_t* dpcTmemReg = nullptr;
        uint32_t* viStatusReg = nullptr;
        uint32_t* viOriginReg = nullptr;
        uint32_t* viWidthReg = nullptr;
        uint32_t* viIntrReg = nullptr;
        uint32_t* viCurrentReg = nullptr;
        uint32_t* viBurstReg = nullptr;
        uint32_t* viVSyncReg = nullptr;
        uint32_t* viHSyncReg = nullptr;
        uint32_t* viLeapReg = nullptr;
        uint32_t* viHStartReg = nullptr;
        uint32_t* viVStartReg = nullptr;
        uint32_t* viVBurstReg = nullptr;
        uint32_t* viXScaleReg = nullptr;
        uint32_t* viYScaleReg = nullptr;
        void (*checkInterrupts)() = nullptr;

        // The VI registers with their used bits.
        VI decodeVI() const;
    };

    // 0 is success; set-up reports every failure as an exception, so the
    // other values are never returned.
    enum class SetupResult : uint32_t {
        Success = 0,
        DynamicLibrariesMissing = 1,
        InvalidGraphicsAPI = 2,
        GraphicsAPINotFound = 3,
        GraphicsDeviceNotFound = 4,
    };

    enum class DeveloperShortcut : uint32_t {
        Inspector = 0,
        WorkloadDeveloperMode = 1,
        ForceRAMImage = 2,
        TextureReplacements = 3,
    };

    static constexpr uint32_t BufferUploaderCount = 6;

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    // Raised when F1 creates an overlay; the state window clears it. Under
    // the present queue's inspector mutex.
    bool inspectorOpened = false;
    bool ended = false;
    bool renderHookInitialized = false;
    UserPaths userPaths;
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<vondo::RenderDevice> device;
    std::unique_ptr<vondo::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    // The first three serve the state, the last three the workload queue.
    std::array<std::unique_ptr<BufferUploader>, BufferUploaderCount> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<SharedQueueResources> sharedResources;
    std::unique_ptr<vondo::RenderInterface> renderInterface;
    uint32_t threadsAvailable = 1;
    ProfilingTimer displayListApiTimer{120};
    ProfilingTimer updateScreenApiTimer{120};
    // How the present queue and the workload queue see each other and the
    // shared resources; made with the queues.
    std::unique_ptr<RenderSideLink> renderSideLink;

    Application(const Core& core, const ApplicationConfiguration& appConfig);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    SetupResult setup(uint32_t threadId);
    void setupGraphics(bool useHardwareResolve, const char*& stage);
    void releaseGraphics();
    void end();
    static bool checkDirectoryCreated(const std::filesystem::path& path);
    bool loadConfiguration();
    bool saveConfiguration();

    // Entry points.
    void processDisplayLists(uint8_t* memory, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE);
    void updateScreen();
    void updateUserConfig(bool discardFramebuffers) override;
    void updateEmulatorConfig() override;
    void updateEnhancementConfig() override;
    void updateMultisampling() override;
    void destroyShaderCache();
    void setFullScreen(bool fullScreen);
    void processDeveloperShortcut(DeveloperShortcut shortcut);

    // Window listener.
    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(SDL_Event* event) override;

    // The developer inspector's side of the application.
    std::mutex& inspectorMutex() override;
    Inspector* inspector() override;
    bool takeInspectorOpened() override;
    void getViewportAndScissor(const VI& vi, float resolutionScaleX, float resolutionScaleY, uint32_t downsample,
                               bool useFbSize, vondo::RenderViewport& viewport, vondo::RenderRect& scissor) override;
    uint32_t windowRefreshRate() override;
    const ProfilingTimer& presentTimer() override;

private:
    void createState();
    void drainQueues();
};

// The raster shader cache's thread counts for a number of hardware threads:
// (1, 1) up to one thread, else (threads / 2, max(threads - 2, 1)).
struct RasterThreadCounts {
    uint32_t specialization;
    uint32_t uber;
};
RasterThreadCounts rasterShaderThreadCounts(uint32_t threadsAvailable);
// The texture cache's stream threads: threads / 4 above three, else 1.
uint32_t textureStreamThreadCount(uint32_t threadsAvailable);
// The replacement pool's budget for the device's dedicated video memory: a
// third of twice the memory when that is at least 1.5 GiB, else 512 MiB.
uint64_t replacementPoolBudget(uint64_t dedicatedVideoMemory);
// Swap-chain images for the display-buffering setting: 3 for 1, else 2.
uint32_t swapChainTextureCount(int32_t displayBuffering);

} // namespace XELU
