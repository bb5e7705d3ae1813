// The application's construction, set-up, graphics set-up and release.
#include "xelu/app/application.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "jorvo/files/atomic_file.hpp"
#include "vondo/vulkan_factory.hpp"
#include "xelu/app/graphics_startup.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/common/timer.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/hooks/render_hooks.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

// Both counts stay at least 1. With 8 threads the result is {4, 6}, with 3 it is {1, 1}. The early
// return covers 0 and 1, where the unsigned subtraction of 2 would wrap round to a huge count
// instead of going negative.
RasterThreadCounts rasterShaderThreadCounts(uint32_t threadsAvailable) {
    if (threadsAvailable <= 1) {
        return {1, 1};
    }
    return {threadsAvailable / 2, std::max(threadsAvailable - 2, 1U)};
}

// A quarter of the threads, rounded down: 16 gives 4 and 7 gives 1. Up to 3 threads the division
// would give 0, so the count is fixed at 1.
uint32_t textureStreamThreadCount(uint32_t threadsAvailable) {
    return (threadsAvailable > 3) ? (threadsAvailable / 4) : 1;
}

// Two thirds of the dedicated memory, with a floor of 512 MiB. The threshold is compared with the
// doubled size, so it stands for 768 MiB of real memory, where two thirds is exactly 512 MiB and
// the two branches meet. 8 GiB gives about 5.33 GiB; a device that reports 0 gets the floor.
uint64_t replacementPoolBudget(uint64_t dedicatedVideoMemory) {
    const uint64_t doubled = dedicatedVideoMemory * 2;
    const uint64_t threshold = 1610612736ULL;
    return (doubled >= threshold) ? (doubled / 3) : (512ULL << 20);
}

uint32_t swapChainTextureCount(int32_t displayBuffering) { return (displayBuffering == 1) ? 3 : 2; }

// The parameter appConfig hides the member of the same name, so the body writes this->appConfig
// wherever the detected data path matters. That path has to be stored before setupPaths derives
// the other paths from it. A filesystem_error from the folder check leaves the constructor.
Application::Application(const Core& core, const ApplicationConfiguration& appConfig)
        : core(core), appConfig(appConfig) {
    Timer::initialize();
    PerformanceProfiler::setThreadName("XELU Application");
    PerformanceProfiler::setMetadata("application", appConfig.appId.string());
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    threadsAvailable = std::max(std::thread::hardware_concurrency(), 1U);
    if (this->appConfig.detectDataPath) {
        this->appConfig.appDataPath = UserPaths::detectDataPath(this->appConfig.appId);
    }
    userPaths.setupPaths(this->appConfig.appDataPath);
    if (!userPaths.isEmpty()) {
        checkDirectoryCreated(userPaths.dataPath);
    }
}

Application::~Application() {
    if (!ended) {
        end();
    }
}

// True when the folder exists or was created by this call, false when create_directories made
// nothing new. A missing path is the expected case and leads to its creation; another error while
// querying it, such as denied access, throws instead of being taken for a missing folder.
bool Application::checkDirectoryCreated(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && (error != std::errc::no_such_file_or_directory)) {
        throw std::filesystem::filesystem_error("Unable to check the folder", path, error);
    }
    if (std::filesystem::is_directory(status)) {
        return true;
    }
    return std::filesystem::create_directories(path);
}

// False means that no usable file was read, which makes setup write the current settings out. The
// settings are validated even after a failed read, so what userConfig holds has been through
// validate whenever a file was opened.
bool Application::loadConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.isEmpty()) {
        return false;
    }
    std::ifstream file(userPaths.configurationPath, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    const bool read = ConfigurationJSON::read(userConfig, file);
    userConfig.validate();
    return read;
}

// Reports each handled failure as false instead of throwing, and setup ignores the result, so a
// read-only data folder does not keep the application from starting.
bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.isEmpty()) {
        return false;
    }
    try {
        if (!checkDirectoryCreated(userPaths.dataPath)) {
            return false;
        }
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    // Replaced whole: a reader (or a crash in the middle) finds the previous
    // file or the new one, never a part of one.
    std::ostringstream text;
    // Serialised to memory first: when this fails, the file on disk has not been touched.
    if (!ConfigurationJSON::write(userConfig, text)) {
        return false;
    }
    const std::string contents = text.str();
    try {
        jorvo::files::write_atomic(userPaths.configurationPath,
                                   {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()});
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Needs the interpreter to exist already. Besides setup, setupGraphics calls this when an earlier
// failed attempt had its state destroyed by releaseGraphics.
void Application::createState() {
    state = std::make_unique<State>(core.rdram, core.miIntrReg, core.checkInterrupts);
    state->rdramSize = core.rdramSize;
    interpreter->setup(state.get());
}

// The order matters: the configuration decides the graphics API, the interpreter must exist for
// createState, and the window must exist before a render interface or swap chain can be made for
// it. Failure to start graphics leaves as an exception from startGraphicsBackends, so a normal
// return is a success.
Application::SetupResult Application::setup(uint32_t threadId) {
    PerformanceScope scope(PerformanceCategory::Cpu, "Application.Setup");
    if (!loadConfiguration()) {
        saveConfiguration();
    }

    interpreter = std::make_unique<Interpreter>();
    createState();

    appWindow = std::make_unique<ApplicationWindow>();
    // threadId is passed on only together with a window supplied by the host.
    if (core.window != nullptr) {
        appWindow->setup(core.window, this, threadId);
    } else {
        appWindow->setup("XELU", this);
    }
    appWindow->detectRefreshRate();

    // The target points at the application's own members because setupGraphics reads device,
    // renderInterface and chosenGraphicsAPI from there, not from its arguments. They must
    // therefore be filled in before the setupGraphics callback runs.
    GraphicsStartupTarget target;
    target.renderInterface = &renderInterface;
    target.device = &device;
    target.chosenGraphicsAPI = &chosenGraphicsAPI;
    target.userConfig = &userConfig;
    SDL_Window* window = appWindow->sdlWindow;
    target.createInterface = [window](std::string* error) { return vondo::CreateVulkanInterface(window, error); };
    target.setupGraphics = [this](bool useHardwareResolve, const char*& stage) {
        setupGraphics(useHardwareResolve, stage);
    };
    target.releaseGraphics = [this]() { releaseGraphics(); };
    // userConfig goes in twice: through the target as the live settings, and here as the saved
    // ones. setupGraphics may turn antialiasing off for one adapter, and the saved copy keeps that
    // from carrying over to the next attempt.
    GraphicsBackendCandidates candidates(target, userConfig);
    chosenGraphicsAPI = startGraphicsBackends(
        userConfig.graphicsAPI, {UserConfiguration::resolveGraphicsAPI(UserConfiguration::GraphicsAPI::Automatic)},
        candidates.callbacks());
    return SetupResult::Success;
}

// Runs once per attempted device and may throw at any point, leaving a partly built set for
// releaseGraphics to take down. stage is updated before each group of steps, so after an exception
// the caller can tell which group failed.
void Application::setupGraphics(bool useHardwareResolve, const char*& stage) {
    if (state == nullptr) {
        createState();
    }

    const vondo::RenderDeviceDescription& description = device->getDescription();
    PerformanceProfiler::setMetadata("gpu_name", description.name);
    PerformanceProfiler::setMetadata("gpu_vendor", std::to_string(description.vendor));
    PerformanceProfiler::setMetadata("gpu_driver_version", std::to_string(description.driverVersion));
    // The API's value is used as an index into the name table only for the two values checked
    // here; others are reported as "Unknown".
    const char* apiName = "Unknown";
    if ((chosenGraphicsAPI == UserConfiguration::GraphicsAPI::D3D12) ||
        (chosenGraphicsAPI == UserConfiguration::GraphicsAPI::Vulkan)) {
        apiName = UserConfiguration::GraphicsAPINames[int(chosenGraphicsAPI)];
    }
    PerformanceProfiler::setMetadata("graphics_api", apiName);

    const vondo::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    // High forces HDR whatever the device prefers, and Automatic follows the device. The one
    // result feeds the sample-count check, the shader library and the render target manager, which
    // have to agree on the colour format.
    bool usesHDR = false;
    switch (userConfig.internalColorFormat) {
    case UserConfiguration::InternalColorFormat::High: usesHDR = true; break;
    case UserConfiguration::InternalColorFormat::Automatic: usesHDR = capabilities.preferHDR; break;
    default: usesHDR = false; break;
    }

    stage = "frontend initialization";
    if (RenderHookInit hookInit = GetRenderHookInit()) {
        // Set before the hook is called, so that releaseGraphics still runs the matching deinit
        // hook if the call throws.
        renderHookInitialized = true;
        hookInit(renderInterface.get(), device.get());
    }

    stage = "command queues";
    // The uploaders are handed out by index further down: 0 to 2 go to the state, 3 to 5 to the
    // workload queue.
    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(device.get());
    }
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", vondo::RenderCommandListType::DIRECT);
    textureDirectWorker =
        std::make_unique<RenderWorker>(device.get(), "Texture Direct", vondo::RenderCommandListType::DIRECT);
    textureCopyWorker =
        std::make_unique<RenderWorker>(device.get(), "Texture Copy", vondo::RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Workload Graphics", vondo::RenderCommandListType::DIRECT);
    // Takes the workload worker as an argument, so that one has to be created first and, in
    // releaseGraphics, destroyed later.
    presentGraphicsWorker = std::make_unique<RenderWorker>(
        device.get(), "Present Graphics", vondo::RenderCommandListType::DIRECT, workloadGraphicsWorker.get());

    stage = "swapchain";
    vondo::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = appWindow->sdlWindow;
    swapChainDesc.format = vondo::RenderFormat::B8G8R8A8_UNORM;
    swapChainDesc.textureCount = swapChainTextureCount(userConfig.displayBuffering);
    if (capabilities.presentWait) {
        swapChainDesc.enablePresentWait = true;
        swapChainDesc.maxFrameLatency = (chosenGraphicsAPI == UserConfiguration::GraphicsAPI::Vulkan) ? 2 : 1;
    }
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);
    if ((swapChain == nullptr) || (swapChain->getTextureCount() == 0)) {
        throw std::runtime_error("No presentable swapchain was created.");
    }

    // Each bit stands for a sample count, and a count is usable only if colour and depth both
    // support it. With colour 1|2|4|8 and depth 1|2|4 the mask is 7, so 8 samples give 8 & 7 = 0
    // and antialiasing is switched off. This must come before the multisampling pattern is
    // generated and before userConfig is copied for the queues.
    const uint32_t supportedSamples = device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR)) &
                                      device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
    if ((supportedSamples & userConfig.msaaSampleCount()) == 0) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }

    stage = "shader pipelines";
    // The same pattern goes to the common shaders, the raster shader cache and the render target
    // manager; pipelines and targets with different sample counts could not be used together.
    const vondo::RenderMultisampling multisampling =
        RasterShader::generateMultisamplingPattern(userConfig.msaaSampleCount(), capabilities.sampleLocations);
    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, useHardwareResolve);
    shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    const RasterThreadCounts counts = rasterShaderThreadCounts(threadsAvailable);
    rasterShaderCache = std::make_unique<RasterShaderCache>(counts.specialization, counts.uber);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                             multisampling);
    // Blocks until the uber shader's pipelines exist, before the queues that will use the cache
    // are even created.
    rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();

    stage = "texture resources";
    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  workloadGraphicsWorker.get(), framebufferGraphicsWorker.get(),
                                                  textureStreamThreadCount(threadsAvailable), shaderLibrary.get());
    textureCache->setReplacementPoolMaxSize(replacementPoolBudget(description.dedicatedVideoMemory));

    stage = "render queues";
    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedResources = std::make_unique<SharedQueueResources>();
    {
        // The shared copies are filled before either queue is set up. Raising configId and
        // newUserConfig marks the user settings as new to whoever reads them.
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->userConfig = userConfig;
        sharedResources->configId++;
        sharedResources->newUserConfig = true;
        sharedResources->configValidated = false;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->emulatorConfig = emulatorConfig;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->enhancementConfig = enhancementConfig;
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        const uint32_t width = swapChain->getWidth();
        const uint32_t height = swapChain->getHeight();
        if ((sharedResources->swapChainWidth != width) || (sharedResources->swapChainHeight != height)) {
            sharedResources->swapChainWidth = width;
            sharedResources->swapChainHeight = height;
            sharedResources->sizeChanged = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(sharedResources->configurationMutex);
        sharedResources->swapChainRate = appWindow->getRefreshRate();
    }
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    sharedResources->renderTargetManager.setUsesHDR(usesHDR);
    // One object stands between the two queues: it is the workload queue's and the state's view of
    // the present queue, and the present queue's frame source. It keeps plain pointers, so both
    // queues must exist before it is made.
    renderSideLink = std::make_unique<RenderSideLink>(workloadQueue.get(), sharedResources.get(), presentQueue.get());

    WorkloadQueue::External workloadExt;
    workloadExt.device = device.get();
    workloadExt.workloadGraphicsWorker = workloadGraphicsWorker.get();
    workloadExt.workloadUploader = bufferUploaders[3].get();
    workloadExt.matchUploader = bufferUploaders[4].get();
    workloadExt.tileUploader = bufferUploaders[5].get();
    workloadExt.presentQueue = renderSideLink.get();
    workloadExt.sharedResources = sharedResources.get();
    workloadExt.shaderCache = rasterShaderCache.get();
    workloadExt.textureCache = textureCache.get();
    workloadExt.shaderLibrary = shaderLibrary.get();
    workloadExt.graphicsAPI = chosenGraphicsAPI;
    workloadQueue->setup(workloadExt);

    PresentQueue::External presentExt;
    presentExt.appWindow = appWindow.get();
    presentExt.device = device.get();
    presentExt.swapChain = swapChain.get();
    presentExt.presentGraphicsWorker = presentGraphicsWorker.get();
    presentExt.frameSource = renderSideLink.get();
    presentExt.shaderLibrary = shaderLibrary.get();
    presentExt.graphicsAPI = chosenGraphicsAPI;
    presentQueue->setup(presentExt);

    stage = "render state";
    State::External stateExt;
    stateExt.inspectorHost = this;
    stateExt.interpreter = interpreter.get();
    stateExt.device = device.get();
    stateExt.swapChain = swapChain.get();
    stateExt.framebufferGraphicsWorker = framebufferGraphicsWorker.get();
    stateExt.shaderLibrary = shaderLibrary.get();
    stateExt.uploaders.drawDataUploader = bufferUploaders[0].get();
    stateExt.uploaders.transformsUploader = bufferUploaders[1].get();
    stateExt.uploaders.readbackUploader = bufferUploaders[2].get();
    stateExt.queues.workloadQueue = workloadQueue.get();
    stateExt.queues.presentQueue = renderSideLink.get();
    stateExt.queues.sharedResources = sharedResources.get();
    stateExt.rasterShaderCache = rasterShaderCache.get();
    stateExt.textureCache = textureCache.get();
    // These are pointers to the application's own settings, unlike the copies in sharedResources.
    // A later change to userConfig is visible to the state at once, but reaches the queues only
    // when the shared copy is updated too.
    stateExt.configs.emulatorConfig = &emulatorConfig;
    stateExt.configs.enhancementConfig = &enhancementConfig;
    stateExt.configs.userConfig = &userConfig;
    stateExt.displayListTimer = &displayListApiTimer;
    stateExt.updateScreenTimer = &updateScreenApiTimer;
    stateExt.graphicsAPI = chosenGraphicsAPI;
    stateExt.shaderFormat = renderInterface->getCapabilities().shaderFormat;
    stateExt.core.dmem = core.dmem;
    stateExt.core.imem = core.imem;
    // Filled by position, so this order must follow the member order of the register record.
    stateExt.core.coreRegisters = {core.miIntrReg,     core.dpcStartReg,    core.dpcEndReg,
                                   core.dpcCurrentReg, core.dpcStatusReg,   core.dpcClockReg,
                                   core.dpcBufBusyReg, core.dpcPipeBusyReg, core.dpcTmemReg};
    state->setup(stateExt);
    state->rdp->setGBI();
}

// Serves both the final shutdown and the clean-up after a failed attempt, so each member may still
// be null. The state goes first because it holds plain pointers to nearly everything below. The
// window and the interpreter are kept, since another attempt needs them.
void Application::releaseGraphics() {
    state.reset();

    // Both queues are told to stop before either is joined. The render thread can be waiting for a
    // present id while the present thread waits for a workload id, and a stop ends such waits;
    // joining one with the other still running could block for good.
    if (workloadQueue != nullptr) {
        workloadQueue->stop();
    }
    if (presentQueue != nullptr) {
        presentQueue->stop();
    }
    if (workloadQueue != nullptr) {
        workloadQueue->join();
    }
    if (presentQueue != nullptr) {
        presentQueue->join();
    }
    workloadQueue.reset();
    presentQueue.reset();
    renderSideLink.reset();

    // The hook was given the interface and the device, so it is told to finish while both still
    // exist. Clearing the flag keeps a second release from calling it again.
    if (renderHookInitialized) {
        if (RenderHookDeinit hookDeinit = GetRenderHookDeinit()) {
            hookDeinit();
        }
        renderHookInitialized = false;
    }

    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader.reset();
    }
    // Users go before what they use: the caches before the workers and the shader library they
    // were given, the swap chain before the worker whose command queue created it, and the device
    // after all objects built on it, with the interface last.
    sharedResources.reset();
    rasterShaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    presentGraphicsWorker.reset();
    workloadGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
}

// The flag is set before any work, so a second call, or the destructor after an explicit call,
// does nothing. It also works when setup never ran, because the window and the graphics members
// are then still null.
void Application::end() {
    if (ended) {
        return;
    }
    ended = true;
    if (appWindow != nullptr) {
        appWindow->sdlRemoveFilter();
    }
    releaseGraphics();
}

} // namespace XELU
