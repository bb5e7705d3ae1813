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
// A third runs the turning scene as the program does, 300 consecutive frames
// rendered to RAM at the full sync and then drawn by the render side, and
// reports frames per second, the CPU time per frame of the display-list side
// (the game's graphics thread), of the render side (the render thread) and of
// the driver's own threads, and the shader compilations the driver did after
// the first 30 frames (their module names in the label). The last frame of
// each warm-up waits for the materials' own pipelines first, so that the
// measured frames draw with them on a busy machine too.
// Counters: median and worst of each part over the iterations, in ms.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <link.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"
#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "state_rig.hpp"
#include "vondo/vulkan_factory.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"

namespace {

// The driver's shader compilations. lavapipe builds every shader variant it
// compiles (at pipeline creation or at draw time, for the state a draw
// brings) as an LLVM module of its own, named for the variant
// ("fs12_variant3", "setup_variant_4", "draw_llvm_vs_variant0", ...). The
// benchmark exports the function that creates a module, so the driver's
// calls reach it first; it counts them and hands each call on to the LLVM
// library the driver loaded. Without such a driver the count stays 0.
using ModuleCreate = void* (*)(const char*, void*);
std::atomic<ModuleCreate> realModuleCreate{nullptr};
std::mutex compiledMutex;
std::vector<std::string> compiled;

size_t driverCompilations() {
    std::lock_guard lock(compiledMutex);
    return compiled.size();
}

// The names of the modules compiled from the `first`th on.
std::string compiledSince(size_t first) {
    std::lock_guard lock(compiledMutex);
    std::string names;
    for (size_t i = first; i < compiled.size(); i++) {
        names += (names.empty() ? "" : " ") + compiled[i];
    }

    return names;
}

ModuleCreate findModuleCreate() {
    ModuleCreate found = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if ((info->dlpi_name == nullptr) || (strstr(info->dlpi_name, "libLLVM") == nullptr)) {
                return 0;
            }

            void* library = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            if (library != nullptr) {
                *static_cast<ModuleCreate*>(out) =
                    reinterpret_cast<ModuleCreate>(dlsym(library, "LLVMModuleCreateWithNameInContext"));
                dlclose(library);
            }

            return 1;
        },
        &found);
    return found;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* LLVMModuleCreateWithNameInContext(const char* name,
                                                                                          void* context) {
    ModuleCreate real = realModuleCreate.load();
    if (real == nullptr) {
        real = findModuleCreate();
        if (real == nullptr) {
            abort();
        }

        realModuleCreate.store(real);
    }

    {
        std::lock_guard lock(compiledMutex);
        compiled.emplace_back(name);
    }

    return real(name, context);
}

namespace XELU::testing {
namespace {

constexpr uint32_t WarmUpFrames = 8;

double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall and CPU time of one part of a frame: the calling thread's, and the
// other threads' (the driver's) meanwhile.
struct Span {
    double wall = 0.0;
    double cpu = 0.0;
    double others = 0.0;
};

template <typename F>
Span measure(F&& f) {
    const double wall = wallMilliseconds();
    const double cpu = threadMilliseconds();
    const double process = processMilliseconds();
    f();
    const double thread = threadMilliseconds() - cpu;
    return {wallMilliseconds() - wall, thread, (processMilliseconds() - process) - thread};
}

// The renderer's objects as the application wires them, without its threads:
// this thread is the game's graphics thread and then the render thread.
class SceneRenderer {
public:
    SceneRenderer(float resolutionScale, bool renderToRAM) : guest(DEMO_ELF_PATH) {
        if (!guest.error().empty()) {
            throw std::runtime_error(guest.error());
        }

        std::string error;
        renderInterface = vondo::CreateVulkanInterface(nullptr, &error);
        if (renderInterface == nullptr) {
            throw std::runtime_error("no Vulkan: " + error);
        }

        device = renderInterface->createDevice();
        StateRig::Options options;
        options.memorySize = tolvak::rdram_size;
        options.renderSide = true;
        options.renderToRAM = renderToRAM;
        rig = std::make_unique<StateRig>(renderInterface.get(), device.get(), options);
        rig->configuration.resolutionScale = {resolutionScale, resolutionScale};
    }

    ~SceneRenderer() {
        rig.reset();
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

        guest.copyProgramMemory(rig->memory);
        uint32_t fullSyncs = 0;
        for (uint32_t i = 0; i < guest.commandCount(); i++) {
            const uint32_t at = list + 8 * i;
            if ((rig->memory.byteAt(at) == 0xE9)) {
                rig->memory.word(at, 0xE7000000u);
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
        const int32_t slot = rig->queue->ring.writeSlot();
        times.interpretation = measure([&] { rig->runTask(list); });
        times.frameEnd = measure([&] { rig->state->fullSync(); });
        if (rig->queue->ring.writeSlot() == slot) {
            throw std::runtime_error("the frame was not published");
        }

        // The render thread's part: the workload's frame at the scale.
        rig->lastPublished().viSize = {DEMO_SCENE_WIDTH, DEMO_SCENE_HEIGHT};
        times.render = measure([&] { rig->renderLastPublished(); });
        rig->takePublished();
        return times;
    }

    // The RSP passes of the last rendered workload alone, submitted and
    // waited for.
    Span rspPasses() {
        Workload& workload = rig->lastPublished();
        RenderWorker* worker = rig->workloadWorker.get();
        return measure([&] {
            workload.resetRSPOutputBuffers();
            RSPProcessor::ProcessParams params;
            params.worker = worker;
            params.drawData = &workload.drawData;
            params.drawBuffers = &workload.drawBuffers;
            params.outputBuffers = &workload.outputBuffers;
            params.prevFrameWeight = 0.0f;
            params.curFrameWeight = 1.0f;
            worker->commandList->begin();
            rig->queue->rspProcessor->process(params);
            worker->commandList->end();
            worker->execute();
            worker->wait();
        });
    }

    uint32_t commandCount() const { return guest.commandCount(); }

    // Waits until the shader cache has compiled every material the frames so
    // far submitted. The compilation threads run at the lowest priority, so
    // on a busy machine they may not finish within a fixed number of frames;
    // until they do, the materials draw with the uber pipelines, and the
    // frames measure those instead of the scene's own pipelines.
    void waitForMaterials() {
        RasterShaderCache& cache = *rig->shaderCache;
        std::unique_lock lock(cache.descQueueMutex);
        cache.descQueueChanged.wait(lock, [&] { return cache.descQueue.empty() && (cache.descQueueActiveCount == 0); });
    }

    // Empty when the last frame drew its calls into a colour target of the
    // scaled size.
    std::string checkLastFrame(float scale) {
        const Workload& workload = rig->lastPublished();
        uint64_t calls = 0;
        for (uint32_t i = 0; i < workload.fbPairCount; i++) {
            calls += workload.fbPairs[i].gameCallCount;
        }

        const uint32_t image = workload.fbPairs[workload.fbPairCount - 1].colorAddress;
        RenderTarget* target =
            rig->shared->renderTargetManager.get(RenderTargetKey(image, DEMO_SCENE_WIDTH, 2, Framebuffer::Type::Color));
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
    std::unique_ptr<StateRig> rig;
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
    SceneRenderer scene(float(run.range(0)), false);
    uint32_t number = 0;
    for (uint32_t i = 0; i < WarmUpFrames; i++) {
        if (i + 1 == WarmUpFrames) {
            scene.waitForMaterials();
        }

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
    SceneRenderer scene(1.0f, false);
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

// The turning scene as the program draws it: consecutive frames, each
// rendered to RAM at the full sync on the graphics thread's side and drawn by
// the render thread's side at the argument's scale. The driver's compilations
// are counted after the warm-up.
void DemoSceneRun(benchmark::State& run) {
    constexpr uint32_t RunWarmUp = 30;
    constexpr uint32_t RunFrames = 300;
    SceneRenderer scene(float(run.range(0)), true);
    for (auto _ : run) {
        const size_t before = driverCompilations();
        for (uint32_t number = 0; number < RunWarmUp; number++) {
            if (number + 1 == RunWarmUp) {
                scene.waitForMaterials();
            }

            scene.frame(number);
        }

        const size_t warm = driverCompilations();
        std::vector<double> displayList, render, driver, wall;
        double elapsed = 0.0;
        for (uint32_t number = RunWarmUp; number < RunFrames; number++) {
            const SceneRenderer::Times t = scene.frame(number);
            displayList.push_back(t.interpretation.cpu + t.frameEnd.cpu);
            render.push_back(t.render.cpu);
            driver.push_back(t.interpretation.others + t.frameEnd.others + t.render.others);
            wall.push_back(t.interpretation.wall + t.frameEnd.wall + t.render.wall);
            elapsed += wall.back();
        }

        run.SetIterationTime(elapsed / 1e3);
        run.counters["fps"] = double(RunFrames - RunWarmUp) / (elapsed / 1e3);
        run.counters["compiles_in_warm_up"] = double(warm - before);
        run.counters["compiles_after_warm_up"] = double(driverCompilations() - warm);
        run.SetLabel("compiled after the warm-up: " + compiledSince(warm));
        run.counters["driver_counts_compiles"] = realModuleCreate.load() != nullptr ? 1.0 : 0.0;
        report(run, "frame", wall);
        report(run, "dl_cpu", displayList);
        report(run, "render_cpu", render);
        report(run, "driver_cpu", driver);
    }
}

BENCHMARK(DemoSceneFrame)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(DemoSceneRSPPasses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(DemoSceneRun)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace XELU::testing
