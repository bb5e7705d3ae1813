// The full sync's draw-call preset pass over the demo cartridge's frame, by
// hand:
//   build/renderer/displaylist/xelu_preset_pass_benchmark
// The frame is recorded once on lavapipe (the cartridge's own scene code run
// in unicorn writes its list); each iteration then runs the pass that resets
// every call's extra parameters, builds its key, resolves it through the
// draw-call library's cache and applies the cached materials. Argument 0:
// empty libraries; argument 1: 1,000 draw-call presets (one on each of the
// frame's keys, the rest on keys no call has) naming 100 materials. Keys are
// resolved before the timed part. Counter: seconds per call (printed with its SI prefix).
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "state_rig.hpp"
#include "vondo/vulkan_factory.hpp"

namespace {

using namespace XELU;
using namespace XELU::testing;

void PresetPass(benchmark::State& bench) {
    DemoSceneGuest guest(DEMO_ELF_PATH);
    if (!guest.error().empty()) {
        bench.SkipWithError(guest.error().c_str());
        return;
    }
    std::string error;
    std::unique_ptr<vondo::RenderInterface> renderInterface = vondo::CreateVulkanInterface(nullptr, &error);
    if (renderInterface == nullptr) {
        bench.SkipWithError(("no Vulkan: " + error).c_str());
        return;
    }
    std::unique_ptr<vondo::RenderDevice> device = renderInterface->createDevice();
    StateRig::Options options;
    options.memorySize = tolvak::rdram_size;
    auto rig = std::make_unique<StateRig>(renderInterface.get(), device.get(), options);
    const uint32_t list = guest.buildFrame(0, DEMO_SCENE_COLOR_IMAGE_0);
    guest.copyProgramMemory(rig->memory);
    rig->runTask(list);
    rig->takePublished();
    Workload& workload = rig->lastPublished();
    State& state = *rig->state;

    uint32_t calls = 0;
    std::vector<DrawCallKey> keys;
    for (uint32_t j = 0; j < workload.fbPairCount; j++) {
        const FramebufferPair& pair = workload.fbPairs[j];
        for (uint32_t k = 0; k < pair.projectionCount; k++) {
            for (uint32_t l = 0; l < pair.projections[k].gameCallCount; l++) {
                keys.push_back(
                    DrawCallKey::fromDrawCall(pair.projections[k].gameCalls[l].drawCall, workload.drawData, nullptr));
                calls++;
            }
        }
    }
    if (bench.range(0) == 1) {
        for (int m = 0; m < 100; m++) {
            PresetMaterial material;
            material.description.enabledAttributes = ~0u;
            material.description.diffuseColorMix = {float(m) / 100.0f, 0.0f, 0.0f, 1.0f};
            state.presetMaterialLibrary.presetMap["material " + std::to_string(m)] = material;
        }
        for (int p = 0; p < 1000; p++) {
            PresetDrawCall preset;
            preset.key = keys[size_t(p) % keys.size()];
            if (p >= int(keys.size())) {
                preset.key.tmemHashes[7] = 0x9E3779B97F4A7C15ull * uint64_t(p);
            }
            preset.mask.defaultAll();
            preset.materialPresetName = "material " + std::to_string(p % 100);
            state.presetDrawCallLibrary.presetMap["preset " + std::to_string(p)] = preset;
        }
    }
    state.presetDrawCallLibrary.clearCache();
    workload.drawData.extraParams.clear();
    state.setupExtraParams(workload);

    for (auto _ : bench) {
        workload.drawData.extraParams.clear();
        state.setupExtraParams(workload);
        benchmark::DoNotOptimize(workload.drawData.extraParams.data());
    }
    bench.counters["seconds_per_call"] = benchmark::Counter(double(calls) * double(bench.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bench.counters["calls"] = calls;
    bench.counters["cached_materials"] = double(state.presetDrawCallLibrary.materialCache.size());
    rig.reset();
    device.reset();
    renderInterface.reset();
}

} // namespace

BENCHMARK(PresetPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
