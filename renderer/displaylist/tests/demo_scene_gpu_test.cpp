// The demo cartridge's scene rendered to RAM on lavapipe: the cartridge's
// own scene code (run in unicorn) writes its textures, matrices, lights and
// the display list of a frame; the interpreter runs the list with the F3DEX2
// command table, the display-list state draws its framebuffer pairs with its
// own render objects at the game's resolution and writes the colour image
// back into RDRAM, where it is compared with a CPU reference of the scene at
// chosen pixels (the clear colour at the corners, the cube's shading, texels
// of both textured quads and of the sprite). The validation layer watches
// every command. Each frame is written as a PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "libtolvak/guest_memory.hpp"
#include "demo/scene.h"
#include "demo_scene_guest.hpp"
#include "fake_presents.hpp"
#include "gbi_bench.hpp"
#include "gpu_fixture.hpp"
#include "rsp_guest_memory.hpp"
#include "scene_reference.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU::testing {
namespace {

class DemoSceneGpuTest : public vondo::testing::GpuTest {
protected:
    GuestMemory memory{tolvak::rdram_size};
    uint32_t miInterrupts = 0;
    std::unique_ptr<State> state;
    std::unique_ptr<WorkloadQueue> queue;
    Interpreter interpreter;
    GBI gbi;
    std::unique_ptr<FakePresents> presents = std::make_unique<FakePresents>();
    UserConfiguration user{};
    EmulatorConfiguration emulator{};
    EnhancementConfiguration enhancement{};
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<RenderWorker> framebufferWorker;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<BufferUploader> drawDataUploader;
    std::unique_ptr<BufferUploader> transformsUploader;
    std::unique_ptr<BufferUploader> readbackUploader;

    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }

        using vondo::RenderCommandListType;
        directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        framebufferWorker =
            std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
        shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), framebufferWorker.get(),
                                               framebufferWorker.get(), 1, shaderLibrary.get());
        shaderCache = std::make_unique<RasterShaderCache>(1, 1);
        shaderCache->setup(device.get(), vondo::RenderShaderFormat::SPIRV, shaderLibrary.get(),
                           vondo::RenderMultisampling());
        drawDataUploader = std::make_unique<BufferUploader>(device.get());
        transformsUploader = std::make_unique<BufferUploader>(device.get());
        readbackUploader = std::make_unique<BufferUploader>(device.get());
        queue = std::make_unique<WorkloadQueue>();
        // The ring without its threads: the test plays the render side.
        queue->threadsRunning = true;
        state = std::make_unique<State>(memory.data(), &miInterrupts, nullptr);
        state->rdramSize = memory.size();
        State::External& ext = state->ext;
        ext.interpreter = &interpreter;
        ext.device = device.get();
        ext.framebufferGraphicsWorker = framebufferWorker.get();
        ext.shaderLibrary = shaderLibrary.get();
        ext.drawDataUploader = drawDataUploader.get();
        ext.transformsUploader = transformsUploader.get();
        ext.readbackUploader = readbackUploader.get();
        ext.workloadQueue = queue.get();
        ext.presentQueue = presents.get();
        ext.rasterShaderCache = shaderCache.get();
        ext.textureCache = cache.get();
        ext.emulatorConfig = &emulator;
        ext.enhancementConfig = &enhancement;
        ext.userConfig = &user;
        user.developerMode = false;
        emulator.renderToRAM = true;
        emulator.copyWithGPU = true;
        enhancement.presentationMode = EnhancementConfiguration::Presentation::Mode::Console;
        interpreter.setup(state.get());
        shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), vondo::RenderMultisampling());
        state->setup(ext);
        queue->workloads[size_t(queue->writeCursor)].begin(0);
        state->workloadBeginCount = 1;

        // The demo's graphics task runs F3DEX2.
        setupFamily(gbi, MicrocodeFamily::F3DEX2);
        interpreter.currentGBI = &gbi;
        state->rsp->setGBI(&gbi);
    }

    void releaseObjects() override {
        state.reset();
        presents.reset();
        queue.reset();
        readbackUploader.reset();
        transformsUploader.reset();
        drawDataUploader.reset();
        shaderCache.reset();
        cache.reset();
        shaderLibrary.reset();
        framebufferWorker.reset();
        copyWorker.reset();
        directWorker.reset();
    }

    // One graphics task: the list the scene code wrote, run from the start
    // of a task; the render side takes the published workload.
    void runTask(uint32_t list) {
        gbi.reset(state.get());
        interpreter.processDisplayLists(list, reinterpret_cast<DisplayList*>(memory.data() + list));
        queue->readCursor = queue->writeCursor;
        queue->barrierCursor = (queue->writeCursor + 3) & 3;
    }

    uint16_t pixel(uint32_t image, uint32_t x, uint32_t y) const {
        const uint32_t address = tolvak::physical_address(image) + 2 * (y * DEMO_SCENE_WIDTH + x);
        return uint16_t((memory.byteAt(address) << 8) | memory.byteAt(address + 1));
    }

    void writePNG(uint32_t image, const std::string& name) const {
        std::vector<uint8_t> rgb(DEMO_SCENE_WIDTH * DEMO_SCENE_HEIGHT * 3);
        for (uint32_t y = 0; y < DEMO_SCENE_HEIGHT; y++) {
            for (uint32_t x = 0; x < DEMO_SCENE_WIDTH; x++) {
                const std::array<int, 3> c = jorvo::test::widen5551(pixel(image, x, y));
                for (int k = 0; k < 3; k++) {
                    rgb[(y * DEMO_SCENE_WIDTH + x) * 3 + k] = uint8_t(c[k]);
                }
            }
        }

        const std::filesystem::path folder = std::filesystem::path(DEMO_SCENE_OUTPUT_DIR);
        std::filesystem::create_directories(folder);
        stbi_write_png((folder / name).string().c_str(), DEMO_SCENE_WIDTH, DEMO_SCENE_HEIGHT, 3, rgb.data(),
                       DEMO_SCENE_WIDTH * 3);
    }
};

TEST_F(DemoSceneGpuTest, TheDemoScenesFramesRenderedToRAMMatchTheSceneAtChosenPixels) {
    DemoSceneGuest guest(DEMO_ELF_PATH);
    ASSERT_EQ(guest.error(), "");

    // Two frames into the two colour images, as the cartridge alternates
    // them; the second finds the first image's rows already in its target.
    struct Frame {
        uint32_t number;
        uint32_t image;
    };

    for (const Frame& frame : {Frame{0, DEMO_SCENE_COLOR_IMAGE_0}, Frame{1, DEMO_SCENE_COLOR_IMAGE_1},
                               Frame{40, DEMO_SCENE_COLOR_IMAGE_0}}) {
        SCOPED_TRACE("frame " + std::to_string(frame.number));
        const uint32_t list = guest.buildFrame(frame.number, frame.image);
        ASSERT_NE(list, 0u) << guest.error();
        guest.copyProgramMemory(memory);
        const int32_t published = queue->writeCursor;
        runTask(list);
        ASSERT_NE(queue->writeCursor, published) << "the frame was published";
        EXPECT_TRUE(state->rdramCheckPending) << "the frame went back into RDRAM";
        writePNG(frame.image, "demo_scene_frame_" + std::to_string(frame.number) + ".png");

        // Dithering on the way back into RDRAM moves a channel by at most
        // one 5-bit step.
        for (const jorvo::test::ScenePixel& p : jorvo::test::scene_reference(10)) {
            const std::array<int, 3> seen = jorvo::test::widen5551(pixel(frame.image, p.x, p.y));
            for (int c = 0; c < 3; ++c) {
                EXPECT_GE(seen[c], p.low[c]) << p.what << " at " << p.x << "," << p.y << " channel " << c;
                EXPECT_LE(seen[c], p.high[c]) << p.what << " at " << p.x << "," << p.y << " channel " << c;
            }
        }
    }
}

} // namespace
} // namespace XELU::testing
