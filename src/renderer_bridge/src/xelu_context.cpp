/*
 * Runs the XELU renderer behind the OS layer's renderer context. The constructor wires guest
 * memory and registers into an XELU::Application, sets it up and publishes its display-list state;
 * display lists and screen updates then go through that application until shutdown ends it. Saving
 * and restoring state works only inside run_state_operation, which first brings the renderer's
 * queues and workers to rest. Values asked for without a context, such as the antialiasing level,
 * are kept in file-level variables, and the getters lock the renderer's configuration mutex where
 * they read shared settings.
 */
#include "jorvo/renderer_bridge/xelu_context.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/vi.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/rsp_vu.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "jorvo/renderer_bridge/graphics_settings.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/state/renderer_state.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace tolvakui::renderer {

namespace {

// The span of guest memory the renderer may address.
constexpr std::uint64_t RendererRDRAMSize = tolvak::guest_writable_size;
// Guest addresses of a task's microcode as the renderer takes them (its
// display list is taken at its physical address).
constexpr std::uint32_t MicrocodeAddressMask = 0x3FFFFFF;
// The launcher's frame: a 16-bit RGBA image 320 pixels wide, filled in fill
// cycle from (0, 0) to (1280, 960) in quarter pixels.
constexpr std::uint32_t LauncherOtherModeHigh = 0x00382C30;
// In whole pixels the edges are 1280 / 4 = 320, which equals LauncherWidth, and 960 / 4 = 240.
constexpr std::int32_t LauncherFillRight = 1280;
constexpr std::int32_t LauncherFillBottom = 960;
constexpr std::uint16_t LauncherWidth = 320;
constexpr std::size_t RomHeaderSize = 64;

// Written by the constructor after a successful setup; until then the getters answer 0 and false.
int device_max_msaa = 0;
bool sample_positions_supported = false;
bool high_precision_fb_enabled = false;
// Set by request_developer_inspector and taken back by update_screen, so the inspector is toggled
// from there and not on the requesting thread.
std::atomic<bool> developer_inspector_requested{false};
// Whether the renderer showed its developer overlay at the last screen
// update.
std::atomic<bool> developer_inspector_open{false};
// The display-list state of the context that is set up, for the save-state
// question asked from other threads; the lock keeps it alive while asked.
std::mutex live_state_mutex;
// Does not own the state. It must be retracted before the application that holds the state is
// ended or destroyed.
const XELU::State* live_state = nullptr;

void publish_live_state(const XELU::State* state) {
    std::lock_guard lock{live_state_mutex};
    live_state = state;
}

// Clears the pointer only if it is still this context's, so an old context going down late does
// not withdraw the state of a newer one. A second call, from the destructor after shutdown,
// changes nothing.
void retract_live_state(const XELU::State* state) {
    std::lock_guard lock{live_state_mutex};
    if (live_state == state) {
        live_state = nullptr;
    }
}

// Static storage for the memory and registers whose addresses the constructor puts into the core,
// so the pointers stay valid for as long as the application runs.
std::uint8_t DMEM[tolvak::rsp::vu::kDmemSize] = {};
std::uint8_t IMEM[tolvak::rsp::vu::kImemSize] = {};
std::uint8_t dummy_rom_header[RomHeaderSize] = {};
std::uint32_t MI_INTR_REG = 0;
std::uint32_t DPC_START_REG = 0;
std::uint32_t DPC_END_REG = 0;
std::uint32_t DPC_CURRENT_REG = 0;
std::uint32_t DPC_STATUS_REG = 0;
std::uint32_t DPC_CLOCK_REG = 0;
std::uint32_t DPC_BUFBUSY_REG = 0;
std::uint32_t DPC_PIPEBUSY_REG = 0;
std::uint32_t DPC_TMEM_REG = 0;

void dummy_check_interrupts() {}

// An empty result from to_os means a value without a counterpart in the OS layer, which is treated
// as fatal and not mapped to a default.
kavrun::renderer::SetupResult map_setup_result(XELU::Application::SetupResult result) {
    const std::optional<kavrun::renderer::SetupResult> mapped = to_os(result);
    if (!mapped) {
        kavrun::error_handling::fatal("Unhandled `XELU::Application::SetupResult` ?");
    }
    return *mapped;
}

kavrun::renderer::GraphicsApi map_graphics_api(XELU::UserConfiguration::GraphicsAPI api) {
    const std::optional<kavrun::renderer::GraphicsApi> mapped = to_os(api);
    if (!mapped) {
        kavrun::error_handling::fatal("Unhandled `XELU::UserConfiguration::GraphicsAPI` ?");
    }
    return *mapped;
}

// A prepared renderer state in the OS layer's shape.
class Prepared final : public kavrun::renderer::PreparedRendererState {
public:
    explicit Prepared(std::unique_ptr<XELU::PreparedRendererState> prepared) : prepared(std::move(prepared)) {}
    // May be called once per prepared state. The flag is set before the inner commit, so a commit
    // that throws cannot be repeated either.
    void commit() override {
        if (committed) {
            kavrun::error_handling::fatal("Renderer state committed twice");
        }
        committed = true;
        prepared->commit();
    }

private:
    std::unique_ptr<XELU::PreparedRendererState> prepared;
    bool committed = false;
};

} // namespace

// Takes a bit mask of sample counts and returns the highest level without a gap: 0 for none, 1 for
// 2x, 2 for 4x, 3 for 8x. A mask of 14 (2, 4 and 8) gives 3, 6 gives 2, and 10 gives 1 because 4x
// is absent.
int compute_max_supported_aa(std::uint32_t sample_counts) {
    if ((sample_counts & 2U) == 0) {
        return 0;
    }
    if ((sample_counts & 4U) == 0) {
        return 1;
    }
    return ((sample_counts & 8U) != 0) ? 3 : 2;
}

// Only the vertical scale counts; a value of zero or less falls back to 1.
float resolution_scale_of(float, float y) { return (y > 0.0f) ? y : 1.0f; }

// The ratio of horizontal to vertical scale: 4 and 3 give about 1.33. The test on y also prevents
// a division by zero.
float aspect_ratio_scale_of(float x, float y) { return (y > 0.0f) ? (x / y) : 1.0f; }

// A rate of 0 is remembered but not reported, so the sequence 60, 0, 60 reports 60 twice.
bool refresh_rate_change(std::uint32_t& last, std::uint32_t rate) {
    const bool report = (rate != last) && (rate != 0);
    last = rate;
    return report;
}

int XELUMaxMSAA() { return device_max_msaa; }
bool XELUSamplePositionsSupported() { return sample_positions_supported; }
bool XELUHighPrecisionFBEnabled() { return high_precision_fb_enabled; }
void request_developer_inspector() { developer_inspector_requested.store(true); }
bool developer_inspector_shown() { return developer_inspector_open.load(); }

// Null is also the answer when no context is set up. The lock is held through the question so that
// the state cannot be retracted and destroyed meanwhile.
const char* save_state_refusal() {
    std::lock_guard lock{live_state_mutex};
    return live_state != nullptr ? XELU::saveStateRefusal(*live_state) : nullptr;
}

XELUContext::XELUContext(std::uint8_t* rdram, SDL_Window* window, PresentationMode mode, bool developer) {
    // The window is stored before the hooks are registered because init_hook hands it to the UI.
    set_ui_window(window);
    set_render_hooks();
    register_texture_pack_switch();

    std::uint32_t* vi = const_cast<std::uint32_t*>(kavrun::renderer::get_vi_regs());
    XELU::Application::Core core;
    core.window = window;
    core.romHeader = dummy_rom_header;
    core.rdram = rdram;
    core.rdramSize = RendererRDRAMSize;
    core.dmem = DMEM;
    core.imem = IMEM;
    core.miIntrReg = &MI_INTR_REG;
    core.dpcStartReg = &DPC_START_REG;
    core.dpcEndReg = &DPC_END_REG;
    core.dpcCurrentReg = &DPC_CURRENT_REG;
    core.dpcStatusReg = &DPC_STATUS_REG;
    core.dpcClockReg = &DPC_CLOCK_REG;
    core.dpcBufBusyReg = &DPC_BUFBUSY_REG;
    core.dpcPipeBusyReg = &DPC_PIPEBUSY_REG;
    core.dpcTmemReg = &DPC_TMEM_REG;
    // The VI registers are taken as consecutive 32-bit words, so each offset must match the layout
    // behind get_vi_regs. The renderer works on that block directly, whereas the MI and DPC
    // registers above are local variables.
    core.viStatusReg = vi + 0;
    core.viOriginReg = vi + 1;
    core.viWidthReg = vi + 2;
    core.viIntrReg = vi + 3;
    core.viCurrentReg = vi + 4;
    core.viBurstReg = vi + 5;
    core.viVSyncReg = vi + 6;
    core.viHSyncReg = vi + 7;
    core.viLeapReg = vi + 8;
    core.viHStartReg = vi + 9;
    core.viVStartReg = vi + 10;
    core.viVBurstReg = vi + 11;
    core.viXScaleReg = vi + 12;
    core.viYScaleReg = vi + 13;
    core.checkInterrupts = dummy_check_interrupts;

    XELU::ApplicationConfiguration appConfig;
    appConfig.appId = "xelu";
    appConfig.appDataPath = tolvak::get_config_path() / "renderer";
    appConfig.detectDataPath = false;
    appConfig.useConfigurationFile = false;

    app = std::make_unique<XELU::Application>(core, appConfig);

    const os::GraphicsConfig config = os::get_graphics_config();
    set_application_user_config(*app, config);
    std::fprintf(
        stderr, "JORVO_RENDERER_INIT lighting=%u textures=%u hud=%u aspect=%u developer=%u constructor_developer=%u\n",
        unsigned(app->userConfig.lightingMode), unsigned(app->userConfig.modernTextures), unsigned(config.hr_option),
        unsigned(config.ar_option), unsigned(config.developer_mode ? 1 : 0), unsigned(developer ? 1 : 0));

    // Either source can switch developer mode on; neither can switch it off for the other. These
    // settings follow set_application_user_config and come before setup, so they are the values
    // setup starts with.
    app->userConfig.developerMode = config.developer_mode ? true : developer;
    app->enhancementConfig.forceBranch = true;
    app->enhancementConfig.scaleLOD = true;
    app->enhancementConfig.presentationMode = to_xelu(mode);
    app->userConfig.graphicsAPI = to_xelu(config.api_option);

    setup_result = map_setup_result(app->setup(0));
    chosen_api = map_graphics_api(app->chosenGraphicsAPI);
    std::fprintf(stderr, "JORVO_RENDERER_BACKEND api=%s\n",
                 kavrun::renderer::get_graphics_api_name(chosen_api).c_str());

    // A failed setup drops the application, which makes valid() return false. The result and the
    // chosen API are already stored, and no state gets published.
    if (setup_result != kavrun::renderer::SetupResult::Success) {
        app.reset();
        return;
    }

    app->setFullScreen(config.wm_option == os::WindowMode::Fullscreen);

    const vondo::RenderDeviceCapabilities& capabilities = app->device->getCapabilities();
    int level = 0;
    // Without programmable sample locations the level stays 0, whatever sample counts the device
    // supports.
    if (capabilities.sampleLocations) {
        // A count is usable only if both the colour and the depth format support it: 14 for colour
        // and 6 for depth leave 6, which is level 2.
        const std::uint32_t counts =
            app->device->getSampleCountsSupported(XELU::RenderTarget::colorBufferFormat(false)) &
            app->device->getSampleCountsSupported(XELU::RenderTarget::depthBufferFormat());
        level = compute_max_supported_aa(counts);
    }
    device_max_msaa = level;
    sample_positions_supported = capabilities.sampleLocations;
    config::graphics::update_msaa_supported(capabilities.sampleLocations, level);

    high_precision_fb_enabled = app->shaderLibrary->usesHDR;
    // Comes last, so other threads see the state only after the setup has succeeded.
    publish_live_state(app->state.get());
}

// The body runs before the members are destroyed, so the state is retracted while app still holds
// it.
XELUContext::~XELUContext() {
    developer_inspector_open.store(false);
    if (app != nullptr) {
        retract_live_state(app->state.get());
    }
}

bool XELUContext::valid() { return app != nullptr; }

bool XELUContext::update_config(const os::GraphicsConfig& old_config, const os::GraphicsConfig& new_config) {
    return update_application_config(*app, old_config, new_config);
}

void XELUContext::enable_instant_present() {
    app->enhancementConfig.presentationMode = XELU::EnhancementConfiguration::Presentation::Mode::PresentEarly;
    app->updateEnhancementConfig();
}

// The RSP state is reset first so that nothing from the previous task carries over. The mask
// strips the segment bits from the microcode addresses: 0x80123456 becomes 0x00123456.
void XELUContext::send_dl(const kavrun::OSTask* task) {
    app->state->rsp->reset();
    app->interpreter->loadUCodeGBI(task->ucode & MicrocodeAddressMask, task->ucode_data & MicrocodeAddressMask, true);
    app->processDisplayLists(app->core.rdram, tolvak::physical_address(task->data_ptr), 0, true);
}

// Issues the fill through direct RDP calls, without a guest display list, but within the same
// begin, full sync and end steps that frame a list.
void XELUContext::send_dummy_workload(std::uint32_t framebuffer_address) {
    XELU::State& state = *app->state;
    state.listProcessBegin();
    state.rdp->setColorImage(0, 2, LauncherWidth, framebuffer_address);
    state.rdp->setOtherMode(LauncherOtherModeHigh, 0);
    state.rdp->fillRect(0, 0, LauncherFillRight, LauncherFillBottom);
    state.fullSync();
    state.listProcessEnd();
}

void XELUContext::check_refresh_rate_changes() {
    std::uint32_t rate = 0;
    {
        // The lock covers only the read, so the configuration update below runs without the
        // renderer's mutex held.
        std::lock_guard<std::mutex> lock(app->sharedResources->configurationMutex);
        rate = app->sharedResources->swapChainRate;
    }
    if (refresh_rate_change(last_refresh_rate, rate)) {
        config::graphics::update_refresh_rate(rate);
    }
}

// Texture pack changes are applied before app->updateScreen, so a new set of packs is in place
// when that call starts.
void XELUContext::update_screen() {
    TexturePackCacheOf<XELU::TextureCache> cache(*app->textureCache);
    check_texture_pack_actions(texture_packs, app->userConfig.modernTextures, cache);
    check_refresh_rate_changes();
    // The exchange takes the request and clears it in one step; several requests between two
    // updates count as one.
    if (developer_inspector_requested.exchange(false)) {
        app->processDeveloperShortcut(XELU::Application::DeveloperShortcut::Inspector);
    }
    app->updateScreen();
    if (app->userConfig.developerMode) {
        std::lock_guard<std::mutex> lock(app->inspectorMutex());
        developer_inspector_open.store(app->inspector() != nullptr);
    }
}

// Runs the operation while the renderer is at rest and its render, present and idle locks are
// held. An exception from the operation reaches the caller after the flag and the locks are
// released.
void XELUContext::run_state_operation(void (*operation)(void*), void* data) {
    // A set owner_barrier means that an operation is already running; a nested call would lock the
    // same mutexes again.
    if ((operation == nullptr) || (app == nullptr) || owner_barrier) {
        throw std::runtime_error("Invalid renderer state operation");
    }

    XELU::State& state = *app->state;
    XELU::WorkloadQueue& workloads = *app->workloadQueue;
    XELU::PresentQueue& presents = *app->presentQueue;
    // These waits happen before the locks are taken, so work may still be queued in between; the
    // ring check below catches that.
    workloads.waitForWorkloadId(state.counters.workloadCounter);
    presents.waitForPresentId(state.counters.presentCounter);

    std::unique_lock<std::mutex> frameLock(workloads.renderMutex, std::defer_lock);
    std::unique_lock<std::mutex> presentLock(presents.presentMutex, std::defer_lock);
    // std::lock takes both mutexes without risk of deadlock, whatever order other threads use.
    // idleWorkMutex follows while both are held, so code that holds it must not wait for either of
    // them.
    std::lock(frameLock, presentLock);
    std::unique_lock<std::mutex> idleLock(workloads.idleWorkMutex);

    // Clears the flag when something throws. It is declared after the locks and so destroyed
    // before them, which means the flag drops while they are still held.
    struct BarrierFlag {
        bool& flag;
        ~BarrierFlag() { flag = false; }
    } barrier{owner_barrier};

    if (workloads.ring.waiting() || presents.ring.waiting()) {
        throw std::runtime_error("Renderer advanced during state retirement");
    }

    // Empty rings do not mean finished work, so the graphics workers, uploaders and texture
    // streams are waited for as well before the operation may touch the state.
    workloads.ext.workloadGraphicsWorker->waitIfPending();
    presents.ext.presentGraphicsWorker->waitIfPending();
    state.ext.framebufferGraphicsWorker->waitIfPending();
    state.ext.uploaders.drawDataUploader->wait();
    state.ext.uploaders.transformsUploader->wait();
    state.ext.uploaders.readbackUploader->wait();
    state.ext.textureCache->drainReplacementStreams();

    // Opens capture_state and prepare_state for the length of the operation only.
    owner_barrier = true;
    operation(data);
    owner_barrier = false;

    idleLock.unlock();
    frameLock.unlock();
    presentLock.unlock();
}

std::vector<std::uint8_t> XELUContext::capture_state() {
    if (!owner_barrier) {
        throw std::runtime_error("Renderer state capture requires owner barrier");
    }
    return XELU::captureRendererState(*app->state);
}

// Builds the new state from data without applying it; that happens when the caller commits the
// returned object.
std::unique_ptr<kavrun::renderer::PreparedRendererState>
XELUContext::prepare_state(const std::vector<std::uint8_t>& data) {
    if (!owner_barrier) {
        throw std::runtime_error("Renderer state preparation requires owner barrier");
    }
    return std::make_unique<Prepared>(std::make_unique<XELU::PreparedRendererState>(*app->state, data));
}

// Retracts the state before ending the application. The object itself stays until the destructor,
// which is why the getters below also test sharedResources.
void XELUContext::shutdown() {
    developer_inspector_open.store(false);
    if (app != nullptr) {
        retract_live_state(app->state.get());
        app->end();
    }
}

// After shutdown the application holds no shared resources: the getters
// answer as before the first frame.
std::uint32_t XELUContext::get_display_framerate() const {
    if ((app == nullptr) || (app->sharedResources == nullptr)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(app->sharedResources->configurationMutex);
    return app->sharedResources->swapChainRate;
}

std::uint64_t XELUContext::get_presented_frame_count() const {
    if ((app == nullptr) || (app->sharedResources == nullptr)) {
        return 0;
    }
    // Read with an atomic load, so this getter needs no configuration lock, unlike its neighbours.
    return app->sharedResources->presentedFrameCount.load();
}

float XELUContext::get_resolution_scale() const {
    if ((app == nullptr) || (app->sharedResources == nullptr)) {
        return 1.0f;
    }
    // Held over both reads, so x and y come from the same configuration.
    std::lock_guard<std::mutex> lock(app->sharedResources->configurationMutex);
    return resolution_scale_of(app->sharedResources->resolutionScale.x, app->sharedResources->resolutionScale.y);
}

float XELUContext::get_aspect_ratio_scale() const {
    if ((app == nullptr) || (app->sharedResources == nullptr)) {
        return 1.0f;
    }
    std::lock_guard<std::mutex> lock(app->sharedResources->configurationMutex);
    return aspect_ratio_scale_of(app->sharedResources->resolutionScale.x, app->sharedResources->resolutionScale.y);
}

} // namespace tolvakui::renderer
