// Frames of hand-built workloads through the render thread's frame renderer
// on lavapipe, without its threads, with the generic raster pipelines built:
// the pair's targets are sized, the image the game left in RDRAM (the
// workload's snapshot) is loaded into the colour target in the pass, and a
// fill, triangles through the RSP pass and a rectangle are drawn into it and
// read back against coverage computed here. The validation layer watches
// every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jorvo_test/picture.hpp"

#include "fb_gpu_fixture.hpp"
#include "gpu_fixture.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace render_frame {
namespace {

using namespace XELU;

constexpr uint32_t ColorAddress = 0x4000;
constexpr uint32_t Width = 16;
constexpr uint32_t Height = 8;
constexpr uint8_t Siz32 = 3; // 32-bit RGBA: guest bytes are the texels' channels.
constexpr uint32_t ImageBytes = Width * Height * 4;

// The drawn scene: a square 64 x 64 RGBA32 image, so that every step from a
// vertex to a sample is exact in binary floating point.
constexpr uint32_t SceneSize = 64;

// Set Combine Mode words for (a - b) x c + d in both cycles, colour and
// alpha; the first word without its opcode.
DrawCall::Combine combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
                          uint32_t ad) {
    DrawCall::Combine words;
    words.L = ((a << 20) | (c << 15) | (aa << 12) | (ac << 9) | (a << 5) | c) & 0x00FFFFFFu;
    words.H = (b << 28) | (b << 24) | (aa << 21) | (ac << 18) | (d << 15) | (ab << 12) | (ad << 9) | (d << 6) |
              (ab << 3) | ad;
    return words;
}

// Colour and alpha = shade (the vertex colours of the RSP pass), or = primitive.
const DrawCall::Combine ShadeCombine = combine(15, 15, 31, 4, 7, 7, 7, 4);
const DrawCall::Combine PrimitiveCombine = combine(15, 15, 31, 3, 7, 7, 7, 3);

constexpr uint32_t OtherModeFillCycle = 3u << 20;
constexpr uint32_t OtherModeOneCycle = 0;

// The raster flags of a call, as the display-list side sets them.
constexpr uint32_t RectangleFlag = 1u << 0;
constexpr uint32_t NoNearClippingFlag = 1u << 1;
constexpr uint32_t SmoothShadingFlag = 1u << 3;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// A triangle in N64 screen pixels (y down), one colour at all three vertices.
struct SceneTriangle {
    float x[3];
    float y[3];
    Rgb color;
};

// An RDP rectangle in whole pixels; the lower-right edges are exclusive.
struct SceneRectangle {
    int32_t left, top, right, bottom;
    Rgb color;
};

// Whether the triangle covers the pixel (px, py): its centre in the
// target's coordinates, where the renderer places the N64 screen point
// (x, y) at (x + 0.5, y + 0.5), is inside, or on an edge that the top-left
// rule gives to it (a horizontal edge above the interior, or an edge to the
// left of it). Exact: every coordinate is a multiple of 1/4.
bool covers(const SceneTriangle& t, uint32_t px, uint32_t py) {
    double vx[3], vy[3];
    for (int i = 0; i < 3; i++) {
        vx[i] = double(t.x[i]) + 0.5;
        vy[i] = double(t.y[i]) + 0.5;
    }
    const auto edge = [&](int a, int b, double x, double y) {
        return (vx[b] - vx[a]) * (y - vy[a]) - (vy[b] - vy[a]) * (x - vx[a]);
    };
    int order[3] = {0, 1, 2};
    if (edge(0, 1, vx[2], vy[2]) < 0) {
        std::swap(order[1], order[2]); // Positive inside from here on.
    }
    const double cx = double(px) + 0.5;
    const double cy = double(py) + 0.5;
    for (int e = 0; e < 3; e++) {
        const int a = order[e];
        const int b = order[(e + 1) % 3];
        const double value = edge(a, b, cx, cy);
        const double dx = vx[b] - vx[a];
        const double dy = vy[b] - vy[a];
        const bool topOrLeft = (dy < 0) || ((dy == 0) && (dx > 0));
        if ((value < 0) || ((value == 0) && !topOrLeft)) {
            return false;
        }
    }
    return true;
}

bool covers(const SceneRectangle& r, uint32_t px, uint32_t py) {
    return (int32_t(px) >= r.left) && (int32_t(px) < r.right) && (int32_t(py) >= r.top) && (int32_t(py) < r.bottom);
}

interop::float4x4 scaleTranslate(float sx, float sy, float sz, float tx, float ty, float tz) {
    interop::float4x4 m = interop::float4x4::identity();
    m[0] = {sx, 0.0f, 0.0f, 0.0f};
    m[1] = {0.0f, sy, 0.0f, 0.0f};
    m[2] = {0.0f, 0.0f, sz, 0.0f};
    m[3] = {tx, ty, tz, 1.0f};
    return m;
}

class RenderFrame : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        worker =
            std::make_unique<RenderWorker>(device.get(), "Workload Graphics", vondo::RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), vondo::RenderMultisampling());
        shared = std::make_unique<SharedQueueResources>();

        // The generic pipelines draw every call: no material is submitted.
        shaderCache = std::make_unique<RasterShaderCache>(0, 2);
        shaderCache->setup(device.get(), vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
        shaderCache->getGPUShaderUber()->waitForPipelineCreation();
        drawDataUploader = std::make_unique<BufferUploader>(device.get());
        transformsUploader = std::make_unique<BufferUploader>(device.get());
        queue = std::make_unique<WorkloadQueue>();
        queue->ext.shaderCache = shaderCache.get();
        queue->ext.device = device.get();
        queue->ext.workloadGraphicsWorker = worker.get();
        queue->ext.sharedResources = shared.get();
        queue->ext.shaderLibrary = library.get();
        queue->ext.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->rspProcessor = std::make_unique<RSPProcessor>(device.get());
        queue->framebufferRenderer = std::make_unique<FramebufferRenderer>(
            worker.get(), true, UserConfiguration::GraphicsAPI::Vulkan, library.get());
        queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(device.get());
    }

    void releaseObjects() override {
        queue.reset();
        transformsUploader.reset();
        drawDataUploader.reset();
        shaderCache.reset();
        shared.reset();
        library.reset();
        worker.reset();
    }

    // Workload 0 with one pair drawing into the colour image, whose RDRAM
    // bytes at the time of the pair were `image`.
    // Workload 0, submitted, with its one pair drawing over the whole of a
    // width x height colour image at ColorAddress that is new to the renderer.
    Workload& beginOnePairWorkload(uint32_t width, uint32_t height) {
        Workload& workload = queue->workloads[0];
        workload.begin(1);
        workload.submittedId = 1;
        workload.viSize = {width, height};
        if (workload.fbPairs.empty()) {
            workload.fbPairs.resize(1);
        }
        workload.fbPairCount = 1;
        FramebufferPair& pair = workload.fbPairs[0];
        pair.reset();
        pair.colorAddress = ColorAddress;
        pair.colorFmt = 0;
        pair.colorSiz = Siz32;
        pair.colorWidth = uint16_t(width);
        pair.colorChanged = 1; // The image is new to the renderer.
        pair.depthChanged = 0;
        pair.drawColorArea = FixedRect(0, 0, int32_t(width) * 4, int32_t(height) * 4);
        return workload;
    }

    Workload& buildWorkload(const std::vector<uint8_t>& image) {
        Workload& workload = beginOnePairWorkload(Width, Height);

        WritableWordSwappedMemory memory(rdram.data(), rdram.size());
        memory.write(ColorAddress, image.data(), image.size());
        workload.fbStorage.store(0, ColorAddress, memory, ImageBytes);
        return workload;
    }

    // Workload 0 with one pair drawing into a new SceneSize x SceneSize
    // colour image with no depth image, its calls as the display-list side
    // records them: a fill of the whole image, then per entry of `steps`
    // either the triangles of one Perspective projection (vertices through
    // the RSP pass) or one Rectangle projection. The world matrix takes the
    // vertices in screen pixels; the view-projection keeps w = 2.
    struct Step {
        std::vector<SceneTriangle> triangles;
        SceneRectangle rectangle{};
    };

    Workload& buildSceneWorkload(uint32_t fillColor, const std::vector<Step>& steps) {
        Workload& workload = beginOnePairWorkload(SceneSize, SceneSize);
        FramebufferPair& pair = workload.fbPairs[0];
        pair.scissorArea = pair.drawColorArea;

        DrawData& data = workload.drawData;
        const float half = float(SceneSize) / 2.0f;
        const uint32_t transformIndex = uint32_t(data.viewProjTransforms.size());
        // Every clip coordinate doubled: w = 2 goes through the divides.
        interop::float4x4 viewProj = scaleTranslate(2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 0.0f);
        viewProj[3] = {0.0f, 0.0f, 0.0f, 2.0f};
        data.viewProjTransforms.push_back(viewProj);
        data.viewTransforms.push_back(interop::float4x4::identity());
        data.projTransforms.push_back(interop::float4x4::identity());
        interop::RSPViewport viewport;
        viewport.scale = {half, half, 0.5f};
        viewport.translate = {half, half, 0.5f};
        data.rspViewports.push_back(viewport);
        data.viewportClipRatios.insert(data.viewportClipRatios.end(), {1, 1, -1, -1});
        data.viewportOrigins.push_back(NoOrigin);
        data.viewProjTransformGroupIndices.push_back(0);
        const uint16_t worldIndex = uint16_t(data.worldTransforms.size());
        data.worldTransforms.push_back(scaleTranslate(1.0f / half, -1.0f / half, 1.0f, -1.0f, 1.0f, 0.0f));
        data.worldTransformGroupIndices.push_back(0);
        data.worldTransformSegmentedAddresses.push_back(0);
        data.worldTransformPhysicalAddresses.push_back(0);
        data.worldTransformVertexStarts.push_back(0);

        const auto addCall = [&](Projection::Type type, DrawCall call, uint32_t flags,
                                 const interop::float4& primColor) {
            call.callIndex = workload.callCount++;
            call.scissorRect = pair.drawColorArea;
            call.minWorldIndex = worldIndex;
            call.maxWorldIndex = worldIndex;
            interop::RDPParams rdp;
            rdp.primColor = primColor;
            data.rdpParams.push_back(rdp);
            interop::RenderParams params;
            params.ccL = call.combine.L;
            params.ccH = call.combine.H;
            params.omL = call.otherModeL;
            params.omH = call.otherModeH;
            params.flags = flags;
            data.renderParams.push_back(params);

            GameCall game;
            game.drawCall = call;
            game.shaderDesc.ccL = params.ccL;
            game.shaderDesc.ccH = params.ccH;
            game.shaderDesc.omL = params.omL;
            game.shaderDesc.omH = params.omH;
            game.shaderDesc.flags = flags;
            if (type == Projection::Type::Perspective) {
                game.faceIndicesStart = uint32_t(data.faceIndices.size());
            } else {
                game.triangleVertexStart = uint32_t(data.triPositions.size() / 4);
            }
            const uint32_t projectionTransform = (type == Projection::Type::Perspective) ? transformIndex : 0;
            if (!pair.inProjection(projectionTransform, type)) {
                pair.changeProjection(projectionTransform, type);
            }
            pair.addGameCall(game);
        };
        const auto addRectangleVertices = [&]() {
            // The unit quad that the draw places over the rectangle.
            const float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
            for (const auto& corner : corners) {
                data.triPositions.insert(data.triPositions.end(), {corner[0], corner[1], 0.0f, 1.0f});
                data.triTexcoords.insert(data.triTexcoords.end(), {0.0f, 0.0f});
                data.triColors.insert(data.triColors.end(), {0.0f, 0.0f, 0.0f, 0.0f});
            }
        };

        DrawCall fill;
        fill.otherModeH = OtherModeFillCycle;
        fill.fillColor = fillColor;
        fill.rect = FixedRect(0, 0, int32_t(SceneSize) * 4 - 1, int32_t(SceneSize) * 4 - 1);
        fill.triangleCount = 2;
        addCall(Projection::Type::Rectangle, fill, RectangleFlag | NoNearClippingFlag | SmoothShadingFlag, {});
        addRectangleVertices();

        for (const Step& step : steps) {
            if (step.triangles.empty()) {
                const SceneRectangle& r = step.rectangle;
                DrawCall rect;
                rect.otherModeH = OtherModeOneCycle;
                rect.combine = PrimitiveCombine;
                rect.rect = FixedRect(r.left * 4, r.top * 4, r.right * 4, r.bottom * 4);
                rect.triangleCount = 2;
                addCall(Projection::Type::Rectangle, rect, RectangleFlag | NoNearClippingFlag | SmoothShadingFlag,
                        {r.color.r / 255.0f, r.color.g / 255.0f, r.color.b / 255.0f, 1.0f});
                addRectangleVertices();
                continue;
            }

            DrawCall tris;
            tris.otherModeH = OtherModeOneCycle;
            tris.combine = ShadeCombine;
            tris.triangleCount = uint32_t(step.triangles.size());
            addCall(Projection::Type::Perspective, tris, SmoothShadingFlag, {});
            for (const SceneTriangle& t : step.triangles) {
                for (int v = 0; v < 3; v++) {
                    data.faceIndices.push_back(uint32_t(data.vertexWorldIndices.size()));
                    data.vertexPositions.insert(data.vertexPositions.end(), {t.x[v], t.y[v], 0.0f});
                    data.vertexVelocities.insert(data.vertexVelocities.end(), {0.0f, 0.0f, 0.0f});
                    data.vertexTexcoords.insert(data.vertexTexcoords.end(), {0.0f, 0.0f});
                    data.vertexTexcoordVelocities.insert(data.vertexTexcoordVelocities.end(), {0.0f, 0.0f});
                    data.vertexNormalColors.insert(data.vertexNormalColors.end(),
                                                   {t.color.r, t.color.g, t.color.b, 0xFF});
                    data.vertexViewProjIndices.push_back(uint16_t(transformIndex));
                    data.vertexWorldIndices.push_back(worldIndex);
                    data.vertexFogIndices.push_back(0);
                    data.vertexLightIndices.push_back(0);
                    data.vertexLightCounts.push_back(0);
                    data.vertexLookAtIndices.push_back(0);
                }
            }
        }
        return workload;
    }

    // What the display-list side does when it submits the workload: the draw
    // data and the transforms go up on their own submission, and the RSP
    // pass's output buffers are sized.
    void uploadWorkload(Workload& workload) {
        workload.updateDrawDataRanges();
        workload.updateOutputBuffers(worker.get());
        worker->commandList->begin();
        workload.uploadDrawData(worker.get(), drawDataUploader.get());
        workload.uploadTransforms(worker.get(), transformsUploader.get());
        for (BufferUploader* uploader : {drawDataUploader.get(), transformsUploader.get()}) {
            uploader->commandListBeforeBarriers(worker.get());
            uploader->commandListCopyResources(worker.get());
            uploader->commandListAfterBarriers(worker.get());
        }
        worker->commandList->end();
        drawDataUploader->wait();
        transformsUploader->wait();
        worker->execute();
        worker->wait();
        workload.nextDrawDataRanges();
    }

    void renderFrame() {
        current.workloadIndices = {0};
        WorkloadQueue::FrameRequest request;
        request.current = &current;
        request.previous = &previous;
        request.configuration = &configuration;
        request.debuggerRenderer = &debugger;
        request.weight = 1.0f;
        request.previousWeight = 0.0f;
        queue->threadRenderFrame(request);
    }

    // The colour target of the image at ColorAddress, `width` x `height`
    // RGBA8 texels.
    std::vector<uint8_t> readColorTarget(uint32_t width = Width, uint32_t height = Height) {
        RenderTarget* target =
            shared->renderTargetManager.get(RenderTargetKey(ColorAddress, width, Siz32, Framebuffer::Type::Color));
        EXPECT_EQ(target->width, width);
        EXPECT_EQ(target->height, height);
        return xelu_test::readWholeTexture(device.get(), worker.get(), target->texture.get(),
                                           RenderTarget::colorBufferFormat(false), width, height);
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x10000);
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<SharedQueueResources> shared;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<BufferUploader> drawDataUploader;
    std::unique_ptr<BufferUploader> transformsUploader;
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
    Framebuffer* framebuffer = shared->framebufferManager.find(ColorAddress);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->rowsLoaded, Height);
    EXPECT_EQ(framebuffer->lastWriteType, Framebuffer::Type::Color);
    EXPECT_EQ(framebuffer->lastWriteRect.right(true), int32_t(Width));
    EXPECT_EQ(framebuffer->lastWriteRect.bottom(true), int32_t(Height));
    EXPECT_EQ(readColorTarget(), image);

    // The next frame of the same image: every row is loaded, so the target
    // keeps what the pass left in it although the snapshot changed.
    std::vector<uint8_t> later(ImageBytes, 0x5A);
    Workload& workload = buildWorkload(later);
    workload.fbPairs[0].colorChanged = 0;
    renderFrame();
    EXPECT_EQ(queue->frameCounter, 2u);
    EXPECT_EQ(readColorTarget(), image);
}

TEST_F(RenderFrame, TrianglesAndARectangleCoverThePixelsWhoseCentresTheyHold) {
    // Integer corners put pixel centres exactly on T1's edges (the top and
    // left edges keep them, the diagonal does not); T2 and T3 have quarter
    // and half pixels. The rectangle is drawn over T2, then T3 over both.
    const uint32_t fill = 0x203040FFu;
    const Rgb background = {0x20, 0x30, 0x40};
    const SceneTriangle t1 = {{4.0f, 28.0f, 4.0f}, {4.0f, 4.0f, 28.0f}, {250, 40, 30}};
    const SceneTriangle t2 = {{60.25f, 36.75f, 58.5f}, {10.5f, 30.25f, 40.75f}, {20, 200, 60}};
    const SceneTriangle t3 = {{20.0f, 44.0f, 8.0f}, {20.0f, 56.0f, 50.5f}, {240, 220, 10}};
    const SceneRectangle rectangle = {40, 36, 60, 60, {90, 60, 230}};
    std::vector<Step> steps(3);
    steps[0].triangles = {t1, t2};
    steps[1].rectangle = rectangle;
    steps[2].triangles = {t3};
    Workload& workload = buildSceneWorkload(fill, steps);
    uploadWorkload(workload);
    renderFrame();
    EXPECT_EQ(queue->frameCounter, 1u);
    const std::vector<uint8_t> texels = readColorTarget(SceneSize, SceneSize);
    ASSERT_EQ(texels.size(), size_t(SceneSize) * SceneSize * 4);

    // The reference: the fill (opaque), then each draw in order over the
    // pixels it covers, with the coverage a fully covered pixel stores (7).
    std::vector<uint8_t> expected(texels.size());
    for (uint32_t y = 0; y < SceneSize; y++) {
        for (uint32_t x = 0; x < SceneSize; x++) {
            Rgb color = background;
            uint8_t alpha = 0xFF;
            for (const SceneTriangle* t : {&t1, &t2}) {
                if (covers(*t, x, y)) {
                    color = t->color;
                    alpha = 7;
                }
            }
            if (covers(rectangle, x, y)) {
                color = rectangle.color;
                alpha = 7;
            }
            if (covers(t3, x, y)) {
                color = t3.color;
                alpha = 7;
            }
            uint8_t* e = &expected[(size_t(y) * SceneSize + x) * 4];
            e[0] = color.r;
            e[1] = color.g;
            e[2] = color.b;
            e[3] = alpha;
        }
    }

    uint32_t mismatches = 0;
    std::string first;
    for (size_t i = 0; i < texels.size(); i += 4) {
        if (std::memcmp(&texels[i], &expected[i], 4) != 0) {
            if (mismatches++ < 8) {
                char text[128];
                std::snprintf(text, sizeof(text), "(%zu, %zu): %02X%02X%02X%02X, expected %02X%02X%02X%02X\n",
                              (i / 4) % SceneSize, (i / 4) / SceneSize, texels[i], texels[i + 1], texels[i + 2],
                              texels[i + 3], expected[i], expected[i + 1], expected[i + 2], expected[i + 3]);
                first += text;
            }
        }
    }

    std::vector<uint8_t> png = texels;
    for (size_t i = 3; i < png.size(); i += 4) {
        png[i] = 0xFF;
    }
    const std::filesystem::path outputDir = std::filesystem::current_path() / "xelu_render_frame";
    std::filesystem::create_directories(outputDir);
    const std::string pngPath = (outputDir / "triangles_and_rectangle.png").string();
    EXPECT_TRUE(jorvo_test::write_png(pngPath, {int(SceneSize), int(SceneSize), 4, png}));
    EXPECT_EQ(mismatches, 0u) << first << "frame written to " << pngPath;

    // The pass recorded the colour image as last written by this frame.
    Framebuffer* framebuffer = shared->framebufferManager.find(ColorAddress);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->lastWriteType, Framebuffer::Type::Color);
}

// The debugger's view of the first draw calls: 0 draws only the first game
// call, the fill (one colour over the whole image); the slider's top value,
// the number of calls, draws what no limit draws.
TEST_F(RenderFrame, TheDebuggersLastDrawCallLimitsTheCallsDrawn) {
    const uint32_t fill = 0x203040FFu;
    std::vector<Step> steps(3);
    steps[0].triangles = {{{4.0f, 28.0f, 4.0f}, {4.0f, 4.0f, 28.0f}, {250, 40, 30}}};
    steps[1].rectangle = {40, 36, 60, 60, {90, 60, 230}};
    steps[2].triangles = {{{20.0f, 44.0f, 8.0f}, {20.0f, 56.0f, 50.5f}, {240, 220, 10}}};
    const auto draw = [&](int32_t lastDrawCall) {
        Workload& workload = buildSceneWorkload(fill, steps);
        EXPECT_EQ(workload.fbPairs[0].gameCallCount, 4u);
        uploadWorkload(workload);
        debugger.lastDrawCall = lastDrawCall;
        renderFrame();
        return readColorTarget(SceneSize, SceneSize);
    };

    const std::vector<uint8_t> first = draw(0);
    ASSERT_EQ(first.size(), size_t(SceneSize) * SceneSize * 4);
    size_t other = 0;
    for (size_t i = 0; i < first.size(); i += 4) {
        other += (first[i] != 0x20 || first[i + 1] != 0x30 || first[i + 2] != 0x40 || first[i + 3] != 0xFF) ? 1 : 0;
    }
    EXPECT_EQ(other, 0u) << "texels other than the fill";

    const std::vector<uint8_t> all = draw(-1);
    EXPECT_NE(all, first);
    EXPECT_EQ(draw(4), all);
    EXPECT_EQ(draw(3), all);
    EXPECT_NE(draw(2), all) << "the last triangle is left out";
}

} // namespace
} // namespace render_frame
