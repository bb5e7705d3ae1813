// A frame from a synthetic F3DEX2 display list to RDRAM on lavapipe: the
// interpreter and the display-list state record a 64 x 32 RGBA5551 colour
// image cleared by a fill and crossed by a primitive-colour rectangle; the
// framebuffer renderer builds and records its draws in the order the render
// thread uses; the colour target is copied back into the guest's RDRAM and
// compared, byte for byte, with pixels computed here from the commands. The
// frame is also written as a PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jorvo_test/picture.hpp"

#include "gbi_bench.hpp"
#include "gpu_fixture.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU::testing {
namespace {

constexpr uint32_t Width = 64;
constexpr uint32_t Height = 32;
constexpr uint32_t ImageAddress = 0x10000;

// RGBA5551 from 5-bit channels and the coverage bit.
constexpr uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return uint16_t((r << 11) | (g << 6) | (b << 1) | a);
}

// A 5-bit channel widened to 8 bits as the hardware does.
constexpr uint32_t widen(uint32_t v) { return (v << 3) | (v >> 2); }

// Set Combine Mode words for (a - b) x c + d in both cycles, colour and alpha.
std::pair<uint32_t, uint32_t> combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab,
                                      uint32_t ac, uint32_t ad) {
    const uint32_t w0 = 0xFC000000u | (a << 20) | (c << 15) | (aa << 12) | (ac << 9) | (a << 5) | c;
    const uint32_t w1 = (b << 28) | (b << 24) | (aa << 21) | (ac << 18) | (d << 15) | (ab << 12) | (ad << 9) |
                        (d << 6) | (ab << 3) | ad;
    return {w0, w1};
}

class EndToEndFrame : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        bench = std::make_unique<GBIBench>(MicrocodeFamily::F3DEX2);
        worker =
            std::make_unique<RenderWorker>(device.get(), "Workload Graphics", vondo::RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        cache = std::make_unique<RasterShaderCache>(1, 2);
        cache->setup(device.get(), vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
        cache->getGPUShaderUber()->waitForPipelineCreation();
        renderer = std::make_unique<FramebufferRenderer>(worker.get(), true, UserConfiguration::GraphicsAPI::Vulkan,
                                                         library.get());
        uploader = std::make_unique<BufferUploader>(device.get());
    }

    void releaseObjects() override {
        framebuffer.reset();
        storages.reset();
        depthTarget.reset();
        colorTarget.reset();
        uploader.reset();
        renderer.reset();
        if (bench != nullptr) {
            bench->workload().reset();
        }
        cache.reset();
        library.reset();
        worker.reset();
        bench.reset();
    }

    void begin() { worker->commandList->begin(); }

    void submit() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }

    std::unique_ptr<GBIBench> bench;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderCache> cache;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<BufferUploader> uploader;
    std::unique_ptr<RenderTarget> colorTarget;
    std::unique_ptr<RenderTarget> depthTarget;
    std::unique_ptr<RenderFramebufferManager> storages;
    std::unique_ptr<Framebuffer> framebuffer;
};

TEST_F(EndToEndFrame, AFillAndAPrimitiveRectangleReachRDRAM) {
    const uint16_t background = rgba5551(2, 9, 20, 1);
    const uint32_t prim[3] = {31, 16, 4};
    const uint32_t primColor = (widen(prim[0]) << 24) | (widen(prim[1]) << 16) | (widen(prim[2]) << 8) | 0xFF;
    // The rectangle's corners, whole pixels; the lower right is exclusive.
    const uint32_t left = 8, top = 8, right = 24, bottom = 16;
    const auto primitive = combine(15, 15, 31, 3, 7, 7, 7, 3);

    bench->run({
        {0xFF100000u | (Width - 1), ImageAddress},                         // colour image: RGBA, 16-bit
        {0xED000000u, ((Width * 4) << 12) | (Height * 4)},                 // scissor
        {0xEF300000u, 0},                                                  // fill cycle
        {0xF7000000u, (uint32_t(background) << 16) | background},          // fill colour
        {0xF6000000u | (((Width - 1) * 4) << 12) | ((Height - 1) * 4), 0}, // fill the image
        {0xEF000000u, 0},                                                  // one cycle, plain blender
        primitive,                                                         // colour = primitive
        {0xFA000000u, primColor},                                          // primitive colour
        {0xF6000000u | ((right * 4) << 12) | (bottom * 4), ((left * 4) << 12) | (top * 4)},
    });
    State& state = bench->state;
    state.flush();
    state.submitFramebufferPair(FramebufferPair::FlushReason::ProcessedAll);
    Workload& workload = bench->workload();
    state.analyzeDrawCallTiles(workload);
    state.describeDrawCalls(workload);
    state.setupExtraParams(workload);
    ASSERT_EQ(workload.fbPairCount, 1u);
    ASSERT_EQ(workload.fbPairs[0].gameCallCount, 2u);

    // Targets at native resolution, as for a readback.
    colorTarget =
        std::make_unique<RenderTarget>(ImageAddress, Framebuffer::Type::Color, vondo::RenderMultisampling(), false);
    depthTarget =
        std::make_unique<RenderTarget>(0x18000, Framebuffer::Type::Depth, vondo::RenderMultisampling(), false);
    begin();
    colorTarget->resize(worker.get(), Width, Height);
    depthTarget->resize(worker.get(), Width, Height);
    submit();
    storages = std::make_unique<RenderFramebufferManager>(device.get());
    RenderFramebufferKey key;
    key.colorTargetKey = RenderTargetKey(ImageAddress, Width, 2, Framebuffer::Type::Color);
    key.depthTargetKey = RenderTargetKey(0x18000, Width, 2, Framebuffer::Type::Depth);
    RenderFramebufferStorage* storage = storages->get(key, colorTarget.get(), depthTarget.get());

    // The render thread's order: the workload's draw data is on its way to
    // the GPU before its draws are built.
    workload.updateDrawDataRanges();
    workload.updateOutputBuffers(worker.get());
    workload.uploadDrawData(worker.get(), uploader.get());
    renderer->beginRenderFrame();
    renderer->updateTextureCache(nullptr, workload.drawData.callTiles, workload.drawData.gpuTiles, 1);
    renderer->resetFramebuffers(worker.get(), false, workload.ditherNoiseStrength, vondo::RenderMultisampling(), 0);
    FramebufferRenderer::DrawParams params;
    params.worker = worker.get();
    params.fbStorage = storage;
    params.workload = &workload;
    params.fbPairIndex = 0;
    params.fbWidth = Width;
    params.fbHeight = Height;
    params.targetWidth = Width;
    params.targetHeight = Height;
    params.rasterShaderCache = cache.get();
    params.aspectRatioSource = 4.0f / 3.0f;
    params.aspectRatioTarget = 4.0f / 3.0f;
    params.ubershadersOnly = true;
    renderer->addFramebuffer(params);
    ASSERT_EQ(renderer->instanceDrawCalls.size(), 2u);
    EXPECT_EQ(renderer->instanceDrawCalls[0].kind, InstanceDrawCall::Kind::Fill);
    EXPECT_EQ(renderer->instanceDrawCalls[1].kind, InstanceDrawCall::Kind::Rectangle);
    begin();
    renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers, false);
    std::vector<BufferUploader*> uploaders = {uploader.get()};
    renderer->recordSetup(worker.get(), uploaders, nullptr, nullptr, &workload.outputBuffers, false);
    vondo::RenderTextureLayout layout = vondo::RenderTextureLayout::UNKNOWN;
    renderer->recordFramebuffer(worker.get(), 0, nullptr, layout);
    EXPECT_EQ(layout, vondo::RenderTextureLayout::DEPTH_WRITE);
    worker->commandList->end();
    renderer->waitForUploaders();
    worker->execute();
    worker->wait();
    renderer->advanceFrame(false, 1);
    renderer->endRenderFrame();

    // Back into RDRAM through the native copy.
    framebuffer = std::make_unique<Framebuffer>();
    framebuffer->addressStart = ImageAddress;
    framebuffer->addressEnd = ImageAddress + Width * Height * 2;
    framebuffer->siz = 2;
    framebuffer->width = Width;
    framebuffer->height = Height;
    framebuffer->ditherPatterns = {0, 0, 0, 1}; // the pattern that adds nothing
    begin();
    framebuffer->copyRenderTargetToNative(worker.get(), colorTarget.get(), Width, 0, Height, 0, 1, library.get());
    submit();
    GuestRDRAM& memory = bench->memory;
    for (uint32_t i = 0; i < Width * Height * 2; i++) {
        memory.byte(ImageAddress + i, 0);
    }
    framebuffer->copyNativeToRAM(WritableWordSwappedMemory(memory.data(), memory.size(), 0), Width, 0, Height);

    // The reference: the fill everywhere, the rectangle's pixels in the
    // primitive colour with full coverage.
    const uint16_t rectangle = rgba5551(prim[0], prim[1], prim[2], 1);
    std::vector<uint8_t> png(Width * Height * 4);
    uint32_t mismatches = 0;
    std::string first;
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const bool inside = (x >= left) && (x < right) && (y >= top) && (y < bottom);
            const uint16_t expected = inside ? rectangle : background;
            const uint32_t address = ImageAddress + (y * Width + x) * 2;
            const uint16_t actual = uint16_t((memory.byteAt(address) << 8) | memory.byteAt(address + 1));
            if (actual != expected) {
                if (mismatches++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof(text), "first at (%u, %u): 0x%04X, expected 0x%04X", x, y, actual,
                                  expected);
                    first = text;
                }
            }
            uint8_t* pixel = &png[(y * Width + x) * 4];
            pixel[0] = uint8_t(widen(actual >> 11));
            pixel[1] = uint8_t(widen((actual >> 6) & 31));
            pixel[2] = uint8_t(widen((actual >> 1) & 31));
            pixel[3] = 255;
        }
    }

    const std::filesystem::path outputDir = std::filesystem::current_path() / "xelu_end_to_end_frame";
    std::filesystem::create_directories(outputDir);
    jorvo_test::write_png(outputDir / "fill_and_rectangle.png", {Width, Height, 4, png});
    EXPECT_EQ(mismatches, 0u) << first;
}

} // namespace
} // namespace XELU::testing
