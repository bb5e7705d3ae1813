/*
 * Test support that keeps one workload with a single framebuffer pair, the renderer under test and
 * the targets it draws to. A test typically makes a storage, opens a projection, adds calls to it
 * and passes the result of params() to the renderer. addCall works on the projection opened last,
 * and params() carries whatever shader cache exists at that moment. The helpers share the
 * workload, so call and projection counts keep rising within a test.
 */
#pragma once

// A framebuffer renderer on lavapipe with a colour and a depth target of a
// chosen size, their GPU framebuffer, and helpers that build a workload's
// framebuffer pair by hand: projections of game calls as the display-list side
// records them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gpu_fixture.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace xelu_test {

using namespace XELU;

inline vondo::RenderMultisampling singleSample() { return vondo::RenderMultisampling(); }

// Quarter pixels.
inline FixedRect pixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // 10.2 coordinates count quarters of a pixel, so a right edge of 320 is stored as 1280.
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

class DrawFixture : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A fatal assertion ends only the function it is in, so a failed base setup still returns
        // here. Going on would build the worker on a device that may not exist.
        if (HasFatalFailure()) {
            return;
        }

        worker = std::make_unique<RenderWorker>(device.get(), "Draw Test", vondo::RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        renderer = std::make_unique<FramebufferRenderer>(worker.get(), true, UserConfiguration::GraphicsAPI::Vulkan,
                                                         library.get());
        workload = std::make_unique<Workload>();
        // pair() and params() both refer to index 0, so this one pair must exist before any helper
        // runs.
        workload->fbPairs.resize(1);
        workload->fbPairCount = 1;
    }

    // Users go before what they were built from: the framebuffers before their targets, the
    // renderer and the shader cache before the library, and the worker last.
    void releaseObjects() override {
        renderFramebuffers.reset();
        targets.clear();
        workload.reset();
        renderer.reset();
        shaderCache.reset();
        library.reset();
        worker.reset();
    }

    // A cache whose generic pipelines are never built: records only.
    void recordsOnlyCache() {
        // Until a test calls this, shaderCache is null, and params() passes that null on.
        shaderCache = std::make_unique<RasterShaderCache>(0, 0);
        shaderCache->shaderUber = std::make_unique<RasterShaderUber>(device.get(), vondo::RenderShaderFormat::UNKNOWN,
                                                                     singleSample(), library.get(), 0);
    }

    // Colour (optional) and depth targets of width x height.
    RenderFramebufferStorage* makeStorage(uint32_t width, uint32_t height, bool color = true) {
        targets.push_back(std::make_unique<RenderTarget>(0x1000, Framebuffer::Type::Color, singleSample(), false));
        // The raw pointer stays valid when the next push_back moves the vector's storage, because
        // the target itself is held by a unique_ptr.
        RenderTarget* colorTarget = targets.back().get();
        targets.push_back(std::make_unique<RenderTarget>(0x2000, Framebuffer::Type::Depth, singleSample(), false));
        RenderTarget* depthTarget = targets.back().get();
        // Resizing takes place while the worker's command list is open. Executing it and waiting
        // means the targets are ready before the storage is handed out.
        worker->commandList->begin();
        if (color) {
            colorTarget->resize(worker.get(), width, height);
        }
        depthTarget->resize(worker.get(), width, height);
        worker->commandList->end();
        worker->execute();
        worker->wait();
        renderFramebuffers = std::make_unique<RenderFramebufferManager>(device.get());
        RenderFramebufferKey key;
        // Without colour the key keeps its default colour part and get() receives null. The colour
        // target object exists all the same, but it is never resized.
        if (color) {
            key.colorTargetKey = RenderTargetKey(0x1000, width, 2, Framebuffer::Type::Color);
        }
        key.depthTargetKey = RenderTargetKey(0x2000, width, 2, Framebuffer::Type::Depth);
        // The addresses in the keys are the ones the two targets were created with.
        return renderFramebuffers->get(key, color ? colorTarget : nullptr, depthTarget);
    }

    FramebufferPair& pair() { return workload->fbPairs[0]; }

    // Opens a projection; Perspective and Orthographic ones get a viewport
    // (scale, translation) at transform index `transform`, with the clip
    // bounds of a plain viewport and no origin.
    Projection& openProjection(Projection::Type type, uint32_t transform = 0, float sx = 160.0f, float sy = 120.0f,
                               float tx = 160.0f, float ty = 120.0f, uint16_t origin = 0x800) {
        DrawData& data = workload->drawData;
        // The arrays only grow, so viewports set for other indices survive. Entries created on the
        // way get the origin 0x800 as well.
        if (data.rspViewports.size() <= transform) {
            data.rspViewports.resize(transform + 1);
            data.viewportClipRatios.resize(size_t(transform + 1) * 4);
            data.viewportOrigins.resize(transform + 1, 0x800);
        }
        // The defaults span 160 - 160 = 0 to 160 + 160 = 320 in x and 0 to 240 in y.
        data.rspViewports[transform].scale = {sx, sy, 0.5f};
        data.rspViewports[transform].translate = {tx, ty, 0.5f};
        // Corners at translation -+ scale.
        const int16_t clip[4] = {1, 1, -1, -1};
        // Four clip values belong to each transform: index 2 fills elements 8 to 11.
        std::copy_n(clip, 4, data.viewportClipRatios.begin() + size_t(transform) * 4);
        data.viewportOrigins[transform] = origin;
        const uint32_t index = pair().changeProjection(transform, type);
        return pair().projections[index];
    }

    // Adds a call to the open projection; returns it for further edits.
    GameCall& addCall(const FixedRect& rect, const FixedRect& scissor, uint32_t triangles = 2, uint32_t otherModeH = 0,
                      uint32_t otherModeL = 0) {
        GameCall call;
        // Taken from the workload's running count, so indices stay unique across projections.
        call.drawCall.callIndex = workload->callCount++;
        call.drawCall.rect = rect;
        call.drawCall.scissorRect = scissor;
        call.drawCall.triangleCount = triangles;
        call.drawCall.otherModeH = otherModeH;
        call.drawCall.otherModeL = otherModeL;
        // The modes are stored twice, in the draw call and in the shader description. A test that
        // edits one through the returned reference must edit the other too if they are to agree.
        call.shaderDesc.omH = otherModeH;
        call.shaderDesc.omL = otherModeL;
        pair().addGameCall(call);
        // A projection must already be open, since a count of 0 would wrap to a huge index. The
        // last entry is found through the counts and not the containers' sizes, and the reference
        // returned is to the stored call, not to the local one.
        Projection& projection = pair().projections[pair().projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1];
    }

    FramebufferRenderer::DrawParams params(RenderFramebufferStorage* storage, uint32_t fbWidth, uint32_t fbHeight,
                                           float scale = 1.0f) {
        FramebufferRenderer::DrawParams p;
        p.worker = worker.get();
        p.fbStorage = storage;
        p.workload = workload.get();
        p.fbPairIndex = 0;
        p.fbWidth = fbWidth;
        p.fbHeight = fbHeight;
        // The cast drops the fraction: a width of 321 at scale 1.5 gives 481.
        p.targetWidth = uint32_t(float(fbWidth) * scale);
        p.targetHeight = uint32_t(float(fbHeight) * scale);
        p.rasterShaderCache = shaderCache.get();
        p.resolutionScale = {scale, scale};
        // Source and target ratios are equal, and the origin weight of 1 uses an origin's position
        // in full. Tests that need stretching or a blended origin change these fields on the
        // returned value.
        p.aspectRatioSource = 4.0f / 3.0f;
        p.aspectRatioTarget = 4.0f / 3.0f;
        p.extendedOriginWeight = 1.0f;
        p.interpolationWeight = 1.0f;
        p.callBudget = 0xFFFFFFFFu;
        return p;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<Workload> workload;
    std::vector<std::unique_ptr<RenderTarget>> targets;
    std::unique_ptr<RenderFramebufferManager> renderFramebuffers;
};

} // namespace xelu_test
