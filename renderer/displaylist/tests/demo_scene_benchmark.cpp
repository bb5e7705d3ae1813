// The demo cartridge's frame on lavapipe, by hand:
//   build/renderer/displaylist/xelu_demo_scene_benchmark
// Each iteration is one frame of the scene (the cartridge's own scene code,
// run in unicorn outside the timed part, writes its list): the display-list
// side interprets the list and builds the frame's draw calls, the frame end
// uploads the draw data and prepares the texture tiles and publishes the
// workload, and the render side (the render thread's frame renderer, called
// directly) runs the RSP passes and records and submits the frame's passes
// at the resolution scale of the benchmark's argument, then waits for the
// GPU. Each part is measured as wall time and as the calling thread's CPU
// time; the difference is time spent waiting (mostly for lavapipe, which
// runs on threads of its own). A second benchmark runs the RSP passes alone.
// Counters: median and worst of each part over the iterations, in ms.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "libtolvak/guest_memory.hpp"
#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "fake_presents.hpp"
#include "gbi_bench.hpp"
#include "rsp_guest_memory.hpp"
#include "vondo/vulkan_factory.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU::testing {
namespace {

constexpr uint32_t WarmUpFrames = 8;

double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall and CPU time of one part of a frame.
struct Span {
    double wall = 0.0;
    double cpu = 0.0;
};

template <typename F>
Span measure(F&& f) {
    const double wall = wallMilliseconds();
    const double cpu = threadMilliseconds();
    f();
    return {wallMilliseconds() - wall, threadMilliseconds() - cpu};
}

// The renderer's objects as the application wires them, without its threads:
// this thread is the game's graphics thread and then the render thread.
class SceneRenderer {
public:
    explicit SceneRenderer(float resolutionScale) : guest(DEMO_ELF_PATH) {
        if (!guest.error().empty()) {
            throw std::runtime_error(guest.error());
        }

        std::string error;
        renderInterface = vondo::CreateVulkanInterface(nullptr, &error);
        if (renderInterface == nullptr) {
            throw std::runtime_error("no Vulkan: " + error);
        }

        device = renderInterface->createDevice();
        using vondo::RenderCommandListType;
        textureDirectWorker =
            std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        framebufferWorker =
            std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        workloadWorker =
            std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        for (std::unique_ptr<BufferUploader>& uploader : uploaders) {
            uploader = std::make_unique<BufferUploader>(device.get());
        }

        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), vondo::RenderMultisampling());
        shaderCache = std::make_unique<RasterShaderCache>(1, 1);
        shaderCache->setup(device.get(), vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
        shaderCache->getGPUShaderUber()->waitForPipelineCreation();
        textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                      workloadWorker.get(), framebufferWorker.get(), 1, library.get());
        shared = std::make_unique<SharedQueueResources>();

        queue = std::make_unique<WorkloadQueue>();
        queue->threadsRunning = true;
        queue->ext.device = device.get();
        queue->ext.workloadGraphicsWorker = workloadWorker.get();
        queue->ext.workloadUploader = uploaders[3].get();
        queue->ext.matchUploader = uploaders[4].get();
        queue->ext.tileUploader = uploaders[5].get();
        queue->ext.sharedResources = shared.get();
        queue->ext.shaderCache = shaderCache.get();
        queue->ext.textureCache = textureCache.get();
        queue->ext.shaderLibrary = library.get();
        queue->ext.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->rspProcessor = std::make_unique<RSPProcessor>(device.get());
        queue->framebufferRenderer = std::make_unique<FramebufferRenderer>(
            workloadWorker.get(), true, UserConfiguration::GraphicsAPI::Vulkan, library.get());
        queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(device.get());
        configuration.resolutionScale = {resolutionScale, resolutionScale};

        state = std::make_unique<State>(memory.data(), &miInterrupts, nullptr);
        state->rdramSize = memory.size();
        State::External& ext = state->ext;
        ext.interpreter = &interpreter;
        ext.device = device.get();
        ext.framebufferGraphicsWorker = framebufferWorker.get();
        ext.shaderLibrary = library.get();
        ext.drawDataUploader = uploaders[0].get();
        ext.transformsUploader = uploaders[1].get();
        ext.readbackUploader = uploaders[2].get();
        ext.workloadQueue = queue.get();
        ext.presentQueue = &presents;
        ext.sharedResources = shared.get();
        ext.rasterShaderCache = shaderCache.get();
        ext.textureCache = textureCache.get();
        ext.emulatorConfig = &emulator;
        ext.enhancementConfig = &enhancement;
        ext.userConfig = &user;
        user.developerMode = false;
        emulator.renderToRAM = false;
        enhancement.presentationMode = EnhancementConfiguration::Presentation::Mode::Console;
        interpreter.setup(state.get());
        state->setup(ext);
        queue->workloads[size_t(queue->writeCursor)].begin(0);
        state->workloadBeginCount = 1;
        setupFamily(gbi, MicrocodeFamily::F3DEX2);
        interpreter.currentGBI = &gbi;
        state->rsp->setGBI(&gbi);
    }

    ~SceneRenderer() {
        state.reset();
        queue.reset();
        shared.reset();
        textureCache.reset();
        shaderCache.reset();
        library.reset();
        for (std::unique_ptr<BufferUploader>& uploader : uploaders) {
            uploader.reset();
        }
        workloadWorker.reset();
        framebufferWorker.reset();
        textureCopyWorker.reset();
        textureDirectWorker.reset();
        device.reset();
        renderInterface.reset();
    }

    // Writes frame `number`'s list and RDRAM; the list's full sync becomes a
    // pipe sync so that the frame end can be measured on its own.
    uint32_t prepareFrame(uint32_t number) {
        const uint32_t image = (number & 1) ? DEMO_SCENE_COLOR_IMAGE_1 : DEMO_SCENE_COLOR_IMAGE_0;
        const uint32_t list = guest.buildFrame(number, image);
        if (list == 0) {
            throw std::runtime_error(guest.error());
        }

        guest.copyProgramMemory(memory);
        uint32_t fullSyncs = 0;
        for (uint32_t i = 0; i < guest.commandCount(); i++) {
            const uint32_t at = list + 8 * i;
            if ((memory.byteAt(at) == 0xE9)) {
                memory.word(at, 0xE7000000u);
                fullSyncs++;
            }
        }

        if (fullSyncs != 1) {
            throw std::runtime_error("the scene's list does not end its frame with one full sync");
        }

        return list;
    }

    struct Times {
        Span interpretation;
        Span frameEnd;
        Span render;
    };

    Times frame(uint32_t number) {
        const uint32_t list = prepareFrame(number);
        Times times;
        const int32_t slot = queue->writeCursor;
        times.interpretation = measure([&] {
            gbi.reset(state.get());
            interpreter.processDisplayLists(list, reinterpret_cast<DisplayList*>(memory.data() + list));
        });
        times.frameEnd = measure([&] { state->fullSync(); });
        if (queue->writeCursor == slot) {
            throw std::runtime_error("the frame was not published");
        }

        // The render thread's part: the workload's frame at the scale.
        Workload& workload = queue->workloads[size_t(slot)];
        workload.viSize = {DEMO_SCENE_WIDTH, DEMO_SCENE_HEIGHT};
        std::swap(current, previous);
        const uint32_t index = uint32_t(slot);
        current.set(*queue, &index, 1);
        WorkloadQueue::FrameRequest request;
        request.current = &current;
        request.previous = &previous;
        request.configuration = &configuration;
        request.debuggerRenderer = &debugger;
        times.render = measure([&] { queue->threadRenderFrame(request); });
        queue->readCursor = queue->writeCursor;
        queue->barrierCursor = (queue->writeCursor + 3) & 3;
        return times;
    }

    // The RSP passes of the last rendered workload alone, submitted and
    // waited for.
    Span rspPasses() {
        Workload& workload = queue->workloads[size_t((queue->writeCursor + 3) & 3)];
        return measure([&] {
            workload.resetRSPOutputBuffers();
            RSPProcessor::ProcessParams params;
            params.worker = workloadWorker.get();
            params.drawData = &workload.drawData;
            params.drawBuffers = &workload.drawBuffers;
            params.outputBuffers = &workload.outputBuffers;
            params.prevFrameWeight = 0.0f;
            params.curFrameWeight = 1.0f;
            workloadWorker->commandList->begin();
            queue->rspProcessor->process(params);
            workloadWorker->commandList->end();
            workloadWorker->execute();
            workloadWorker->wait();
        });
    }

    uint32_t commandCount() const { return guest.commandCount(); }

    // Empty when the last frame drew its calls into a colour target of the
    // scaled size.
    std::string checkLastFrame(float scale) {
        const Workload& workload = queue->workloads[size_t((queue->writeCursor + 3) & 3)];
        uint64_t calls = 0;
        for (uint32_t i = 0; i < workload.fbPairCount; i++) {
            calls += workload.fbPairs[i].gameCallCount;
        }

        const uint32_t image = workload.fbPairs[workload.fbPairCount - 1].colorAddress;
        RenderTarget* target =
            shared->renderTargetManager.get(RenderTargetKey(image, DEMO_SCENE_WIDTH, 2, Framebuffer::Type::Color));
        if ((calls == 0) || (target == nullptr)) {
            return "the frame drew nothing";
        }

        if ((target->width != uint32_t(DEMO_SCENE_WIDTH * scale)) ||
            (target->height != uint32_t(DEMO_SCENE_HEIGHT * scale))) {
            return "the colour target is " + std::to_string(target->width) + "x" + std::to_string(target->height);
        }

        return "";
    }

private:
    DemoSceneGuest guest;
    std::unique_ptr<vondo::RenderInterface> renderInterface;
    std::unique_ptr<vondo::RenderDevice> device;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> framebufferWorker;
    std::unique_ptr<RenderWorker> workloadWorker;
    std::unique_ptr<BufferUploader> uploaders[6];
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<SharedQueueResources> shared;
    std::unique_ptr<WorkloadQueue> queue;
    WorkloadQueue::WorkloadConfiguration configuration;
    GameFrame current;
    GameFrame previous;
    DebuggerRenderer debugger;
    GuestMemory memory{tolvak::rdram_size};
    uint32_t miInterrupts = 0;
    std::unique_ptr<State> state;
    Interpreter interpreter;
    GBI gbi;
    FakePresents presents;
    UserConfiguration user{};
    EmulatorConfiguration emulator{};
    EnhancementConfiguration enhancement{};
};

// Median and worst of samples as two counters.
void report(benchmark::State& run, const std::string& name, std::vector<double> samples) {
    if (samples.empty()) {
        return;
    }

    std::sort(samples.begin(), samples.end());
    run.counters[name + "_med_ms"] = samples[samples.size() / 2];
    run.counters[name + "_max_ms"] = samples.back();
}

void DemoSceneFrame(benchmark::State& run) {
    SceneRenderer scene(float(run.range(0)));
    uint32_t number = 0;
    for (uint32_t i = 0; i < WarmUpFrames; i++) {
        scene.frame(number++);
    }

    const std::string wrong = scene.checkLastFrame(float(run.range(0)));
    if (!wrong.empty()) {
        run.SkipWithError(wrong.c_str());
        return;
    }

    std::map<std::string, std::vector<double>> samples;
    double interpretationSeconds = 0.0;
    uint64_t commands = 0;
    for (auto _ : run) {
        const SceneRenderer::Times t = scene.frame(number++);
        const double cpu = t.interpretation.cpu + t.frameEnd.cpu + t.render.cpu;
        const double wall = t.interpretation.wall + t.frameEnd.wall + t.render.wall;
        samples["frame"].push_back(wall);
        samples["cpu"].push_back(cpu);
        samples["wait"].push_back(wall - cpu);
        samples["dl_interp"].push_back(t.interpretation.wall);
        samples["frame_end_cpu"].push_back(t.frameEnd.cpu);
        samples["frame_end_wait"].push_back(t.frameEnd.wall - t.frameEnd.cpu);
        samples["render_cpu"].push_back(t.render.cpu);
        samples["gpu_wait"].push_back(t.render.wall - t.render.cpu);
        interpretationSeconds += t.interpretation.wall / 1e3;
        commands += scene.commandCount();
        run.SetIterationTime(wall / 1e3);
    }

    for (const auto& [name, values] : samples) {
        report(run, name, values);
    }

    run.counters["dl_commands_per_s"] = (interpretationSeconds > 0.0) ? double(commands) / interpretationSeconds : 0.0;
}

void DemoSceneRSPPasses(benchmark::State& run) {
    SceneRenderer scene(1.0f);
    for (uint32_t i = 0; i < WarmUpFrames; i++) {
        scene.frame(i);
    }

    std::vector<double> wall, cpu;
    for (auto _ : run) {
        const Span s = scene.rspPasses();
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        run.SetIterationTime(s.wall / 1e3);
    }

    report(run, "rsp_wall", wall);
    report(run, "rsp_cpu", cpu);
}

BENCHMARK(DemoSceneFrame)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(DemoSceneRSPPasses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
} // namespace XELU::testing
