// One frame of a hand-built workload through the render thread's frame
// renderer on lavapipe, without its threads: the pair's targets are sized,
// the image the game left in RDRAM (the workload's snapshot) is loaded into
// the colour target in the pass, and the records say what the pass wrote.
// The validation layer watches every command.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gpu_fixture.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace {

using namespace XELU;

constexpr uint32_t ColorAddress = 0x4000;
constexpr uint32_t Width = 16;
constexpr uint32_t Height = 8;
constexpr uint8_t Siz32 = 3; // 32-bit RGBA: guest bytes are the texels' channels.
constexpr uint32_t ImageBytes = Width * Height * 4;

class RenderFrame : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", vondo::RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), vondo::RenderMultisampling());
        shared = std::make_unique<SharedQueueResources>();

        // A cache whose generic pipelines are never built: the pair has no calls.
        shaderCache = std::make_unique<RasterShaderCache>(0, 0);
        shaderCache->shaderUber = std::make_unique<RasterShaderUber>(device.get(), vondo::RenderShaderFormat::UNKNOWN,
                                                                     vondo::RenderMultisampling(), library.get(), 0);
        queue = std::make_unique<WorkloadQueue>();
        queue->ext.shaderCache = shaderCache.get();
        queue->ext.device = device.get();
        queue->ext.workloadGraphicsWorker = worker.get();
        queue->ext.sharedResources = shared.get();
        queue->ext.shaderLibrary = library.get();
        queue->ext.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->rspProcessor = std::make_unique<RSPProcessor>(device.get());
        queue->framebufferRenderer =
            std::make_unique<FramebufferRenderer>(worker.get(), true, UserConfiguration::GraphicsAPI::Vulkan, library.get());
        queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(device.get());
    }

    void releaseObjects() override {
        queue.reset();
        shaderCache.reset();
        shared.reset();
        library.reset();
        worker.reset();
    }

    // Workload 0 with one pair drawing into the colour image, whose RDRAM
    // bytes at the time of the pair were `image`.
    Workload &buildWorkload(const std::vector<uint8_t> &image) {
        Workload &workload = queue->workloads[0];
        workload.begin(1);
        workload.submittedId = 1;
        workload.viSize = { Width, Height };
        if (workload.fbPairs.empty()) {
            workload.fbPairs.resize(1);
        }
        workload.fbPairCount = 1;
        FramebufferPair &pair = workload.fbPairs[0];
        pair.reset();
        pair.colorAddress = ColorAddress;
        pair.colorFmt = 0;
        pair.colorSiz = Siz32;
        pair.colorWidth = Width;
        pair.colorChanged = 1; // The image is new to the renderer.
        pair.depthChanged = 0;
        pair.drawColorArea = FixedRect(0, 0, int32_t(Width) * 4, int32_t(Height) * 4);

        WritableWordSwappedMemory memory(rdram.data(), rdram.size());
        memory.write(ColorAddress, image.data(), image.size());
        workload.fbStorage.store(0, ColorAddress, memory, ImageBytes);
        return workload;
    }

    void renderFrame() {
        current.workloadIndices = { 0 };
        WorkloadQueue::FrameRequest request;
        request.current = &current;
        request.previous = &previous;
        request.configuration = &configuration;
        request.debuggerRenderer = &debugger;
        request.weight = 1.0f;
        request.previousWeight = 0.0f;
        queue->threadRenderFrame(request);
    }

    std::vector<uint8_t> readColorTarget() {
        RenderTarget *target = shared->renderTargetManager.get(RenderTargetKey(ColorAddress, Width, Siz32, Framebuffer::Type::Color));
        EXPECT_EQ(target->width, Width);
        EXPECT_EQ(target->height, Height);
        const vondo::RenderFormat format = RenderTarget::colorBufferFormat(false);
        auto buffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(ImageBytes));
        worker->commandList->begin();
        const vondo::RenderTextureBarrier barrier{ target->texture.get(), vondo::RenderTextureLayout::COPY_SOURCE };
        worker->commandList->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        worker->commandList->copyTextureRegion(
            vondo::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, Width, Height, 1, Width),
            vondo::RenderTextureCopyLocation::Subresource(target->texture.get()));
        worker->commandList->end();
        worker->execute();
        worker->wait();
        std::vector<uint8_t> texels(ImageBytes);
        const vondo::RenderRange range{ 0, ImageBytes };
        const void *mapped = buffer->map(0, &range);
        if (mapped != nullptr) {
            std::memcpy(texels.data(), mapped, ImageBytes);
        }
        buffer->unmap(0, nullptr);
        return texels;
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x10000);
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<SharedQueueResources> shared;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<WorkloadQueue> queue;
    GameFrame current;
    GameFrame previous;
    WorkloadQueue::WorkloadConfiguration configuration;
    DebuggerRenderer debugger;
};

TEST_F(RenderFrame, ThePassLoadsTheImageTheGameLeftInRDRAMIntoThePairsTarget) {
    std::vector<uint8_t> image(ImageBytes);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = uint8_t(i * 29 + 3);
    }
    buildWorkload(image);
    renderFrame();

    EXPECT_EQ(queue->frameCounter, 1u);
    Framebuffer *framebuffer = shared->framebufferManager.find(ColorAddress);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->rowsLoaded, Height);
    EXPECT_EQ(framebuffer->lastWriteType, Framebuffer::Type::Color);
    EXPECT_EQ(framebuffer->lastWriteRect.right(true), int32_t(Width));
    EXPECT_EQ(framebuffer->lastWriteRect.bottom(true), int32_t(Height));
    EXPECT_EQ(readColorTarget(), image);

    // The next frame of the same image: every row is loaded, so the target
    // keeps what the pass left in it although the snapshot changed.
    std::vector<uint8_t> later(ImageBytes, 0x5A);
    Workload &workload = buildWorkload(later);
    workload.fbPairs[0].colorChanged = 0;
    renderFrame();
    EXPECT_EQ(queue->frameCounter, 2u);
    EXPECT_EQ(readColorTarget(), image);
}

} // namespace
