// A frame's worth of TMEM textures: keys of the loads a frame makes, and the
// upload thread taking them to decoded GPU textures on lavapipe.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vondo/vulkan_factory.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace {

// Both benchmarks time the same 64 loads over the same 4 KB of pseudo-random TMEM, built before
// their timed loops start. HashFrame measures the key computation alone and needs no GPU.
// HashAndUploadFrame passes each key on to a TextureCache with its own workers, then waits and
// evicts once per frame; without a Vulkan device it reports an error instead of a time.
constexpr int TexturesPerFrame = 64;

std::vector<uint8_t> randomTMEM() {
    std::vector<uint8_t> tmem(4096);
    // The fixed seed yields the same bytes on every run, so timings stay comparable.
    std::mt19937 random(1);
    for (uint8_t& b : tmem) {
        b = uint8_t(random());
    }
    return tmem;
}

// The arguments that vary between hash calls; tlut stays 0 except for the CI4 loads.
struct Load {
    XELU::LoadTile tile;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t tlut = 0;
};

// The loads of a frame: 32x32 RGBA16, 64x32 CI4 and 32x32 I8 in turn.
std::vector<Load> frameLoads() {
    std::vector<Load> loads;
    for (int i = 0; i < TexturesPerFrame; i++) {
        Load load;
        switch (i % 3) {
        // line counts 64-bit words: 32 texels of 2 bytes are 64 bytes a row, hence 8. The 64
        // four-bit texels and the 32 eight-bit texels below both take 32 bytes, hence 4.
        case 0: load.width = 32, load.height = 32, load.tile.fmt = 0, load.tile.siz = 2, load.tile.line = 8; break;
        case 1:
            load.width = 64, load.height = 32, load.tlut = 0x8000, load.tile.fmt = 2, load.tile.siz = 0,
            load.tile.line = 4;
            break;
        default: load.width = 32, load.height = 32, load.tile.fmt = 4, load.tile.siz = 1, load.tile.line = 4; break;
        }
        // Start addresses repeat after 32 loads, but 32 is no multiple of 3, so loads i and i + 32
        // differ in format and all 64 are distinct. The highest start is word 248; a 256-word
        // RGBA16 load there ends at word 504, inside the 512 words of TMEM.
        load.tile.tmem = uint16_t((i * 8) % 256);
        loads.push_back(load);
    }
    return loads;
}

void HashFrame(benchmark::State& state) {
    const std::vector<uint8_t> tmem = randomTMEM();
    const std::vector<Load> loads = frameLoads();
    const uint32_t version = uint32_t(state.range(0));
    for (auto _ : state) {
        for (const Load& load : loads) {
            // Keeps the compiler from dropping a hash whose result is otherwise unused.
            benchmark::DoNotOptimize(
                XELU::TMEMHasher::hash(tmem.data(), load.tile, load.width, load.height, load.tlut, version));
        }
    }
    state.SetItemsProcessed(state.iterations() * TexturesPerFrame);
}
// The argument is the hash version; HashAndUploadFrame always uses 6.
BENCHMARK(HashFrame)->Arg(1)->Arg(6)->Arg(7);

// Hashes, queues and waits for one frame's textures, each frame's under new
// keys, evicting old ones as the display-list side does. With argument 1 it
// also waits until the GPU has decoded them.
void HashAndUploadFrame(benchmark::State& state) {
    // Must precede the creation of the interface, when the Vulkan loader looks for drivers. The
    // final 0 keeps a value already set in the environment.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    std::string error;
    std::unique_ptr<vondo::RenderInterface> renderInterface = vondo::CreateVulkanInterface(nullptr, &error);
    std::unique_ptr<vondo::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (device == nullptr) {
        state.SkipWithError(("no Vulkan device: " + error).c_str());
        return;
    }
    {
        using vondo::RenderCommandListType;
        // The inner scope destroys the cache first, then the library and workers it points to, all
        // before the device.
        XELU::RenderWorker direct(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        XELU::RenderWorker copy(device.get(), "Texture Copy", RenderCommandListType::COPY);
        XELU::RenderWorker workload(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        XELU::RenderWorker framebuffer(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        XELU::ShaderLibrary library(false, false);
        library.setupCommonShaders(renderInterface.get(), device.get());
        XELU::TextureCache cache(&direct, &copy, &workload, &framebuffer, 1, &library);
        std::vector<uint8_t> tmem = randomTMEM();
        const std::vector<Load> loads = frameLoads();
        std::vector<uint64_t> evicted;
        uint64_t frame = 0;
        for (auto _ : state) {
            frame++;
            tmem[0] = uint8_t(frame);
            tmem[1] = uint8_t(frame >> 8);
            tmem[2] = uint8_t(frame >> 16);
            for (const Load& load : loads) {
                const uint64_t key =
                    XELU::TMEMHasher::hash(tmem.data(), load.tile, load.width, load.height, load.tlut, 6);
                cache.queueGPUUploadTMEM(key, frame, tmem.data(), 4096, load.width, load.height, load.tlut, load.tile,
                                         true);
            }
            cache.waitForGPUUploads();
            cache.evict(frame, evicted);
            if (state.range(0) != 0) {
                cache.waitForUploadThreadIdle();
            }
        }
        // Untimed: with argument 0 the upload thread may still have work when the loop ends, and
        // this drains it before teardown.
        cache.waitForUploadThreadIdle();
        state.SetItemsProcessed(state.iterations() * TexturesPerFrame);
    }
}
// Wall time, because the upload thread's work would not show in the main thread's CPU time.
BENCHMARK(HashAndUploadFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
