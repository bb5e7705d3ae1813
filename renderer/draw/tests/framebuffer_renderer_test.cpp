// The framebuffer renderer's frame lifecycle on lavapipe, with the
// validation layer failing any test it reports on: frame slots, dummy
// targets and their layouts, the set-up recording with uploads and passes,
// depth-access switching, the vertex-test-Z set, and the counters that
// advanceFrame reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "profiler_recorder.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/draw_buffers.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace {

using namespace XELU;
using xelu_test::ProfilerRecorder;

// The renderer looks at this variable when a frame is reset, so a test has to set it before it
// calls reset.
constexpr const char* CountersVariable = "XELU_PROFILE_RENDER_COUNTERS";

// Sets only the sample count and leaves the other multisampling settings at their defaults.
vondo::RenderMultisampling samples(uint32_t count) {
    vondo::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// A set-up pass that notes its calls.
struct PassRecorder : SetupPass {
    // The pointers are kept to be compared with what the test passed in; the recorder does not use
    // or own what they point to.
    struct Call {
        RenderWorker* worker;
        const ShaderLibrary* library;
        const OutputBuffers* outputs;
    };

    // Notes the call twice: its arguments in the pass's own list and its name in the shared list.
    // The test must set order before the pass runs, since it is dereferenced here.
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* library, const OutputBuffers* outputs) override {
        calls.push_back({worker, library, outputs});
        order->push_back(name);
    }

    std::string name;
    // Both passes of a test point to the same vector, so it shows which of them ran first.
    std::vector<std::string>* order = nullptr;
    std::vector<Call> calls;
};

// Creates a profiler, a worker, a shader library and a renderer for each test. The other members
// start empty and are filled by the tests that need them, so that releaseObjects can drop
// everything in one fixed order.
class FramebufferRendererGpu : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        profiler = std::make_unique<ProfilerRecorder>();
        // Counters start switched off on both sides, in the profiler and in the environment, so a
        // variable set in the shell that runs the tests cannot change the results.
        profiler->setEnabled(false);
        unsetenv(CountersVariable);
        worker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Renderer Test",
                                                vondo::RenderCommandListType::DIRECT);
        // The library comes before the renderer because the renderer is given a plain pointer to
        // it and must not outlive it.
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        renderer = std::make_unique<FramebufferRenderer>(worker.get(), true, UserConfiguration::GraphicsAPI::Vulkan,
                                                         library.get());
    }

    // Releases in reverse order of dependence: the framebuffers before the targets they were made
    // from, the renderer before the library and worker it was given, and the profiler last. A new
    // member that holds device objects needs its place in this list.
    void releaseObjects() override {
        // The environment belongs to the whole process, so a variable left set would reach the
        // tests that run later.
        unsetenv(CountersVariable);
        framebufferManager.reset();
        targets.clear();
        buffers.clear();
        uploaders.clear();
        outputs.reset();
        drawBuffers.reset();
        renderer.reset();
        library.reset();
        worker.reset();
        profiler.reset();
    }

    void begin() { worker->commandList->begin(); }

    // Returns only when the GPU has finished, so a test may read results or free resources right
    // after it. Each call needs a begin before it.
    void submit() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }

    // The values true and 0.25 differ from those of a new renderer, 0 and 1, so the slot test can
    // see that a reset takes them over.
    void reset(uint32_t slot = 0, uint32_t sampleCount = 1) {
        renderer->resetFramebuffers(worker.get(), true, 0.25f, samples(sampleCount), slot);
    }

    // The profiler the renderer reports to; created first, released last.
    std::unique_ptr<ProfilerRecorder> profiler;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::vector<std::unique_ptr<RenderTarget>> targets;
    std::unique_ptr<RenderFramebufferManager> framebufferManager;
    std::vector<std::unique_ptr<vondo::RenderBuffer>> buffers;
    std::vector<std::unique_ptr<BufferUploader>> uploaders;
    std::unique_ptr<OutputBuffers> outputs;
    std::unique_ptr<DrawBuffers> drawBuffers;
};

// A new renderer has its uploader and default settings, but no common sets and no dummy colour
// texture. Those come with the first reset, when the slot and the sample count are known.
TEST_F(FramebufferRendererGpu, ConstructionStartsAtFrameZero) {
    EXPECT_NE(renderer->bufferUploader, nullptr);
    EXPECT_EQ(renderer->frameSlot, 0u);
    EXPECT_EQ(renderer->frameCount, 0u);
    EXPECT_EQ(renderer->viewUbershaders, 0u);
    EXPECT_EQ(renderer->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(renderer->shaderLibrary, library.get());
    EXPECT_TRUE(renderer->commonSets.empty());
    EXPECT_EQ(renderer->currentCommonSet, nullptr);
    EXPECT_EQ(renderer->dummyColorTexture, nullptr);
    EXPECT_FALSE(renderer->renderFrameActive);
}

// Going straight to slot 3 makes every per-slot list four entries long, but slots 0 to 2 stay
// without a common set until they are used.
TEST_F(FramebufferRendererGpu, AFrameSlotGrowsEveryPerSlotListAndMakesOnlyItsCommonSet) {
    // The lists and counters are given leftovers first, so that the zeros checked below can only
    // come from the reset.
    renderer->instanceDrawCalls.resize(3);
    renderer->renderIndices.resize(3);
    renderer->textureTraceDrawCount = 4;
    renderer->framebufferCount = 2;
    renderer->rasterDrawCallCount = 5;
    renderer->rasterTriangleCount = 6;
    renderer->postBlendDitherNegativeCallCount = 7;
    renderer->grappleLineDrawn = true;
    reset(3);

    EXPECT_EQ(renderer->frameSlot, 3u);
    EXPECT_EQ(renderer->commonSets.size(), 4u);
    EXPECT_EQ(renderer->textureSets.size(), 4u);
    EXPECT_EQ(renderer->boundTextureVersions.size(), 4u);
    EXPECT_EQ(renderer->boundTextureIndices.size(), 4u);
    EXPECT_EQ(renderer->boundTextureSources.size(), 4u);
    // The flags of new slots start as false, which means no slot begins with replacements active.
    EXPECT_EQ(renderer->boundReplacementsActive, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(renderer->vertexTestZSets.size(), 4u);
    for (uint32_t slot = 0; slot < 3; slot++) {
        EXPECT_EQ(renderer->commonSets[slot], nullptr) << slot;
    }
    ASSERT_NE(renderer->commonSets[3], nullptr);
    // The current set is a plain pointer to the one the slot owns.
    EXPECT_EQ(renderer->currentCommonSet, renderer->commonSets[3].get());
    // A reset creates only the common set. The texture and vertex-test-Z pointers follow the slot
    // too, and are null because slot 3 has neither yet.
    EXPECT_EQ(renderer->currentTextureSet, nullptr);
    EXPECT_EQ(renderer->currentVertexTestZSet, nullptr);

    EXPECT_TRUE(renderer->instanceDrawCalls.empty());
    EXPECT_TRUE(renderer->renderIndices.empty());
    EXPECT_EQ(renderer->textureTraceDrawCount, 0u);
    EXPECT_EQ(renderer->framebufferCount, 0u);
    EXPECT_EQ(renderer->rasterDrawCallCount, 0u);
    EXPECT_EQ(renderer->rasterTriangleCount, 0u);
    EXPECT_EQ(renderer->postBlendDitherNegativeCallCount, 0u);
    EXPECT_FALSE(renderer->grappleLineDrawn);
    EXPECT_EQ(renderer->viewUbershaders, 1u);
    EXPECT_EQ(renderer->ditherNoiseStrength, 0.25f);
    EXPECT_NE(renderer->dummyColorTexture, nullptr);
    EXPECT_NE(renderer->dummyColorView, nullptr);
    EXPECT_NE(renderer->dummyDepthTexture, nullptr);
    EXPECT_NE(renderer->dummyDepthView, nullptr);
    // The dummy texture exists by now, but its layout change still has to be recorded; recordSetup
    // does that and then sets the flag.
    EXPECT_FALSE(renderer->dummyColorReady);

    // A lower slot needs no growth; its common set comes on its first use and
    // the others stay.
    FramebufferRendererDescriptorCommonSet* third = renderer->commonSets[3].get();
    // Going back to a lower slot must not shrink the lists, or the set of slot 3 would be lost.
    reset(1);
    EXPECT_EQ(renderer->commonSets.size(), 4u);
    ASSERT_NE(renderer->commonSets[1], nullptr);
    EXPECT_EQ(renderer->currentCommonSet, renderer->commonSets[1].get());
    EXPECT_EQ(renderer->commonSets[3].get(), third);
    reset(3);
    // The same address shows that the set was found again and not built a second time.
    EXPECT_EQ(renderer->currentCommonSet, third);
}

// Without ray tracing, binding 26 and bindings 41 to 67 are left out and the later ones move down.
// That leaves 73 - 1 - 27 = 45 ranges, so a descriptor index must be read from the set and not
// worked out from the binding number.
TEST_F(FramebufferRendererGpu, TheCommonSetSkipsTheRayTracingBindingsWithoutRayTracing) {
    // The last argument is null because the test reads only the indices and the description.
    const FramebufferRendererDescriptorCommonSet layout(library->samplerLibrary, false, nullptr);
    EXPECT_EQ(layout.frParams, 0u);
    EXPECT_EQ(layout.DynamicRenderParams, 5u);
    EXPECT_EQ(layout.linearSamplers[0], 6u);
    // Nine linear samplers take indices 6 to 14 and nine nearest ones 15 to 23.
    EXPECT_EQ(layout.nearestSamplers[8], 23u);
    EXPECT_EQ(layout.binding25, 24u);
    // When skipped, binding 26 holds 0 and not NoDescriptor. As 0 is also the index of frParams,
    // it cannot serve as a sign that the binding is missing.
    EXPECT_EQ(layout.binding26, 0u);
    // Binding 27 takes index 25, right after binding 25 at 24. Counting on from there, binding 40
    // gets 38.
    EXPECT_EQ(layout.bindings27To35[0], 25u);
    EXPECT_EQ(layout.bindings36To40[4], 38u);
    EXPECT_EQ(layout.bindings41To44[0], FramebufferRendererDescriptorCommonSet::NoDescriptor);
    EXPECT_EQ(layout.bindings45To66[21], FramebufferRendererDescriptorCommonSet::NoDescriptor);
    EXPECT_EQ(layout.binding67, FramebufferRendererDescriptorCommonSet::NoDescriptor);
    // Binding 68 follows binding 40 directly, at 39, because the 27 bindings between them are left
    // out.
    EXPECT_EQ(layout.bindings68To70[0], 39u);
    EXPECT_EQ(layout.binding73, 44u);
    EXPECT_EQ(layout.getDesc().descriptorRangesCount, 45u);

    // With ray tracing binding b has index b - 1.
    const FramebufferRendererDescriptorCommonSet traced(library->samplerLibrary, true, nullptr);
    EXPECT_EQ(traced.binding26, 25u);
    EXPECT_EQ(traced.bindings41To44[0], 40u);
    EXPECT_EQ(traced.binding67, 66u);
    EXPECT_EQ(traced.comparisonSampler, 71u);
    EXPECT_EQ(traced.binding73, 72u);
    EXPECT_EQ(traced.getDesc().descriptorRangesCount, 73u);
    // Range 71 is binding 72, the comparison sampler. Immutable samplers are part of the layout,
    // so the range has to point to the library's own sampler object.
    const vondo::RenderDescriptorRange& comparison = traced.getDesc().descriptorRanges[71];
    EXPECT_EQ(comparison.binding, 72u);
    ASSERT_NE(comparison.immutableSampler, nullptr);
    EXPECT_EQ(*comparison.immutableSampler, library->samplerLibrary.comparison.get());
    // Index 15 is the first of the nearest samplers, the one that wraps in both directions.
    EXPECT_EQ(*traced.getDesc().descriptorRanges[15].immutableSampler, library->samplerLibrary.nearest.wrapWrap.get());
}

// The ready flags say whether the layouts of the present dummy textures have been recorded. They
// must fall back to false whenever the textures are replaced, or a new texture would be used in a
// layout it was not put into.
TEST_F(FramebufferRendererGpu, NewMultisamplingMakesNewDummiesThatGetTheirLayoutsAgain) {
    reset();
    begin();
    // Even with no uploads, passes or outputs, the set-up has to bring the dummies into their
    // layouts.
    renderer->recordSetup(worker.get(), {}, nullptr, nullptr, nullptr, false);
    submit();
    EXPECT_TRUE(renderer->dummyColorReady);
    EXPECT_TRUE(renderer->dummyDepthReady);

    // A second frame keeps the dummies and their layouts.
    const vondo::RenderTexture* color = renderer->dummyColorTexture.get();
    reset();
    // The same address and a flag that is still set show that a plain reset neither recreates the
    // dummies nor asks for their layouts again.
    EXPECT_EQ(renderer->dummyColorTexture.get(), color);
    EXPECT_TRUE(renderer->dummyColorReady);

    // This only drops the dummies; the next reset makes new ones with the sample count it is
    // given, here 4.
    renderer->updateMultisampling();
    EXPECT_EQ(renderer->dummyColorTexture, nullptr);
    EXPECT_EQ(renderer->dummyColorView, nullptr);
    EXPECT_EQ(renderer->dummyDepthTexture, nullptr);
    EXPECT_EQ(renderer->dummyDepthView, nullptr);
    reset(0, 4);
    EXPECT_NE(renderer->dummyColorTexture, nullptr);
    EXPECT_FALSE(renderer->dummyColorReady);
    EXPECT_FALSE(renderer->dummyDepthReady);
    begin();
    renderer->recordSetup(worker.get(), {}, nullptr, nullptr, nullptr, false);
    submit();
    EXPECT_TRUE(renderer->dummyColorReady);
    EXPECT_TRUE(renderer->dummyDepthReady);
}

// The two uploads take different routes, one through an uploader in the list and one through the
// renderer's own, which is not in the list. One recordSetup call must carry out both, along with
// the passes and the texture barrier.
TEST_F(FramebufferRendererGpu, SetupRecordsTheUploadsThePassesAndTheTileCopyBarriers) {
    reset();
    // One upload through a workload's uploader and one through the renderer's.
    std::vector<uint32_t> workloadWords(64);
    std::vector<uint32_t> rendererWords(16);
    // The two buffers get different value ranges, so data that ended up in the wrong one would
    // show when it is read back.
    for (uint32_t i = 0; i < workloadWords.size(); i++) {
        workloadWords[i] = 0x1000 + i;
    }
    for (uint32_t i = 0; i < rendererWords.size(); i++) {
        rendererWords[i] = 0xA000 + i;
    }
    uploaders.push_back(std::make_unique<BufferUploader>(device.get()));
    BufferPair workloadPair;
    BufferUploader::Upload upload;
    upload.data = workloadWords.data();
    // The range counts elements and the stride gives their size in bytes: 64 * 4 = 256 bytes here
    // and 16 * 4 = 64 for the second upload, the sizes read back below.
    upload.range = {0, workloadWords.size()};
    upload.stride = 4;
    upload.bufferFlags = vondo::RenderBufferFlag::STORAGE;
    upload.bufferPair = &workloadPair;
    // Starts as a copy, so stride and buffer flags are shared and only the data, range and
    // destination change.
    BufferUploader::Upload own = upload;
    own.data = rendererWords.data();
    own.range = {0, rendererWords.size()};
    own.bufferPair = &renderer->frameParamsBuffer;

    // A tile-copy texture left in another layout.
    auto copyTexture = device->createTexture(vondo::RenderTextureDesc::Texture2D(
        32, 32, 1, vondo::RenderFormat::R8G8B8A8_UNORM, vondo::RenderTextureFlag::RENDER_TARGET));
    // The entry holds a plain pointer to the texture, so the list must be emptied before the
    // texture is released.
    renderer->tileCopyBarriers.push_back({copyTexture.get(), vondo::RenderTextureLayout::SHADER_READ});

    std::vector<std::string> order;
    PassRecorder rsp;
    rsp.name = "rsp";
    rsp.order = &order;
    PassRecorder vertices;
    vertices.name = "vertices";
    vertices.order = &order;
    outputs = std::make_unique<OutputBuffers>();
    const std::vector<BufferUploader*> list = {uploaders[0].get()};

    begin();
    // The uploads are submitted before the set-up is recorded. Each holds a pointer into the word
    // vectors, so these have to stay unchanged until the uploaders have been waited for.
    uploaders[0]->submit(worker.get(), {upload});
    renderer->bufferUploader->submit(worker.get(), {own});
    renderer->recordSetup(worker.get(), list, &rsp, &vertices, outputs.get(), true);
    // The wait comes before the command list is executed, so that the copies do not run on staging
    // data that is still being written.
    renderer->waitForUploaders();
    submit();
    EXPECT_EQ(renderer->bufferUploaders, list);
    // The first pass handed in runs before the second.
    EXPECT_EQ(order, (std::vector<std::string>{"rsp", "vertices"}));
    ASSERT_EQ(rsp.calls.size(), 1u);
    EXPECT_EQ(rsp.calls[0].worker, worker.get());
    EXPECT_EQ(rsp.calls[0].library, library.get());
    EXPECT_EQ(rsp.calls[0].outputs, outputs.get());

    // Both uploads reached their device buffers.
    auto readback = [&](vondo::RenderBuffer* source, size_t bytes) {
        // Device-local memory cannot be read by the CPU directly, so the contents are first copied
        // to a readback buffer.
        auto target = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(bytes));
        begin();
        const vondo::RenderBufferBarrier barrier{source, 1};
        // Without the barrier the copy would not be ordered after earlier writes to the source
        // buffer.
        worker->commandList->barriers(vondo::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(vondo::RenderBufferReference(target.get()),
                                              vondo::RenderBufferReference(source), bytes);
        submit();
        std::vector<uint32_t> words(bytes / 4);
        const vondo::RenderRange range{0, bytes};
        // Mapping is valid here because submit has waited for the copy to finish.
        std::memcpy(words.data(), target->map(0, &range), bytes);
        target->unmap(0, nullptr);
        return words;
    };
    EXPECT_EQ(readback(workloadPair.gpuBuffer.get(), 256), workloadWords);
    EXPECT_EQ(readback(renderer->frameParamsBuffer.gpuBuffer.get(), 64), rendererWords);

    // Passing the renderer's own list keeps it; without passes none runs.
    begin();
    // The argument is the renderer's own member, passed by reference. Clearing the member before
    // copying from the argument would empty both, so this case needs care when the assignment is
    // changed.
    renderer->recordSetup(worker.get(), renderer->bufferUploaders, nullptr, nullptr, nullptr, false);
    submit();
    EXPECT_EQ(renderer->bufferUploaders, list);
    EXPECT_EQ(rsp.calls.size(), 1u);
    // The barrier list goes first, then the texture it points to.
    renderer->tileCopyBarriers.clear();
    copyTexture.reset();
    workloadPair = BufferPair();
}

// submitDepthAccess compares the wanted access with the state the caller holds and returns true
// only if it had to switch. It updates that state itself, so the caller has to pass the same
// variable each time.
TEST_F(FramebufferRendererGpu, DepthAccessSwitchesOnlyOnChange) {
    reset();
    targets.push_back(std::make_unique<RenderTarget>(0x1000, Framebuffer::Type::Color, samples(1), false));
    targets.push_back(std::make_unique<RenderTarget>(0x2000, Framebuffer::Type::Depth, samples(1), false));
    framebufferManager = std::make_unique<RenderFramebufferManager>(device.get());
    begin();
    // Resizing records into the command list, which is why it stands between begin and submit.
    targets[0]->resize(worker.get(), 16, 16);
    targets[1]->resize(worker.get(), 16, 16);
    submit();
    RenderFramebufferKey key;
    // The addresses and types in the keys match the two targets created above.
    key.colorTargetKey = RenderTargetKey(0x1000, 16, 2, Framebuffer::Type::Color);
    key.depthTargetKey = RenderTargetKey(0x2000, 16, 2, Framebuffer::Type::Depth);
    RenderFramebufferStorage* storage = framebufferManager->get(key, targets[0].get(), targets[1].get());
    // Read-only depth needs a framebuffer of its own, and this one exists because the pair has
    // both colour and depth.
    ASSERT_NE(storage->colorDepthRead, nullptr);

    bool readOnly = false;
    begin();
    const vondo::RenderTextureBarrier colorWrite{targets[0]->texture.get(), vondo::RenderTextureLayout::COLOR_WRITE};
    // Only the colour target is prepared by hand; changes of depth access are left to the calls
    // under test.
    worker->commandList->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &colorWrite, 1);
    // Writable depth is asked for and readOnly is already false, so nothing is done.
    EXPECT_FALSE(renderer->submitDepthAccess(worker.get(), storage, false, readOnly));
    EXPECT_TRUE(renderer->submitDepthAccess(worker.get(), storage, true, readOnly));
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(renderer->submitDepthAccess(worker.get(), storage, true, readOnly));
    EXPECT_TRUE(renderer->submitDepthAccess(worker.get(), storage, false, readOnly));
    EXPECT_FALSE(readOnly);
    // Clearing writes depth, so it is valid only if the last switch really made depth writable
    // again. The validation layer would report it otherwise.
    worker->commandList->clearDepthStencil(true, false, 0.5f, 0);
    submit();
}

// The set is made on the first update in a slot and then found again, both within the frame and
// after a reset to the same slot.
TEST_F(FramebufferRendererGpu, TheVertexTestZSetIsMadeOncePerSlot) {
    reset(1);
    outputs = std::make_unique<OutputBuffers>();
    drawBuffers = std::make_unique<DrawBuffers>();
    // The sizes are in bytes: 30 positions of 16 bytes and 90 indices of 4 bytes.
    updateOutputBuffer(worker.get(), outputs->buffers[OutputBuffers::ScreenPositions], 16 * 30, 0);
    updateOutputBuffer(worker.get(), outputs->buffers[OutputBuffers::TestZIndices], 4 * 90, 0);
    BufferPair& faces = drawBuffers->pairs[DrawBuffers::FaceIndices];
    // No uploader runs in this test, so the buffer and its allocated size are filled in by hand,
    // with room for 96 indices.
    faces.allocatedSize = 4 * 96;
    faces.gpuBuffer = device->createBuffer(
        vondo::RenderBufferDesc::DefaultBuffer(faces.allocatedSize, vondo::RenderBufferFlag::STORAGE));

    renderer->updateRSPVertexTestZSet(worker.get(), drawBuffers.get(), outputs.get());
    ASSERT_NE(renderer->currentVertexTestZSet, nullptr);
    EXPECT_EQ(renderer->vertexTestZSets[1].get(), renderer->currentVertexTestZSet);
    // Slot 0 has an entry in the list because the list grew to reach slot 1, but nothing was made
    // for it.
    EXPECT_EQ(renderer->vertexTestZSets[0], nullptr);
    const RSPVertexTestZDescriptorSet* set = renderer->currentVertexTestZSet;
    EXPECT_EQ(set->screenPos, 0u);
    EXPECT_EQ(set->srcFaceIndices, 1u);
    EXPECT_EQ(set->dstFaceIndices, 2u);
    renderer->updateRSPVertexTestZSet(worker.get(), drawBuffers.get(), outputs.get());
    EXPECT_EQ(renderer->currentVertexTestZSet, set);

    // The set survives frames of its slot.
    reset(1);
    EXPECT_EQ(renderer->currentVertexTestZSet, set);
}

// The counters are given values first, so the zeros show that beginRenderFrame clears them. Ending
// the frame is checked only through the active flag.
TEST_F(FramebufferRendererGpu, RenderFramesBracketTheWorkCounters) {
    renderer->workDrawCallCount = 3;
    renderer->workTriangleCount = 4;
    renderer->worldPipelineCount = 5;
    renderer->worldPipelineCountUnavailable = true;
    renderer->beginRenderFrame();
    EXPECT_TRUE(renderer->renderFrameActive);
    EXPECT_EQ(renderer->workDrawCallCount, 0u);
    EXPECT_EQ(renderer->workTriangleCount, 0u);
    EXPECT_EQ(renderer->worldPipelineCount, 0u);
    EXPECT_FALSE(renderer->worldPipelineCountUnavailable);
    renderer->endRenderFrame();
    EXPECT_FALSE(renderer->renderFrameActive);
}

// The twenty-three renderer counters in the order they are reported, with
// the values the test gives them.
std::vector<ProfilerRecorder::Record> rendererCounters(uint64_t frame) {
    // The tests compare whole lists, so a counter that is added or moved in the renderer must be
    // added or moved here too.
    const char* names[] = {
        "Renderer.Framebuffers",
        "Renderer.RasterDrawCalls",
        "Renderer.RasterTriangles",
        "Renderer.RasterScissorPixels",
        "Renderer.PostBlendDitherDrawCalls",
        "Renderer.PostBlendDitherTriangles",
        "Renderer.PostBlendDitherScissorPixels",
        "Renderer.PostBlendDitherSourceCalls",
        "Renderer.PostBlendDitherAlphaBlendCalls",
        "Renderer.PostBlendDitherAlphaOneCalls",
        "Renderer.PostBlendDitherAlphaZeroCalls",
        "Renderer.PostBlendDitherExactFuseCandidates",
        "Renderer.PostBlendDitherAlphaCompareCalls",
        "Renderer.PostBlendDitherCoverageAlphaCalls",
        "Renderer.PostBlendDitherCulledCalls",
        "Renderer.PostBlendDitherNoNearClipCalls",
        "Renderer.PostBlendDitherNegativeCalls",
        "Renderer.ShadowDrawCalls",
        "Renderer.ShadowTriangles",
        "Renderer.StaticShadowDrawCalls",
        "Renderer.DynamicShadowDrawCalls",
        "Renderer.StaticShadowTriangles",
        "Renderer.DynamicShadowTriangles",
    };
    std::vector<ProfilerRecorder::Record> records;
    // Values count up with the position in the list, starting at 1, which matches the numbers
    // setRendererCounters gives out.
    double value = 1;
    for (const char* name : names) {
        // setRendererCounters does not touch the shadow counters, so they are expected as 0. They
        // are the last six names, and the values before them run from 1 to 17.
        const bool shadow = std::strstr(name, "Shadow") != nullptr;
        records.push_back({name, shadow ? 0.0 : value, frame, false});
        value += 1;
    }
    return records;
}

// Gives each counter its place in the reported list as its value, so two counters that are swapped
// in the report are noticed. The order of the pointers must therefore follow the order of the
// names in rendererCounters.
void setRendererCounters(FramebufferRenderer& r) {
    r.framebufferCount = 1;
    r.rasterDrawCallCount = 2;
    r.rasterTriangleCount = 3;
    uint64_t* counts[] = {
        &r.rasterScissorPixelCount,
        &r.postBlendDitherDrawCallCount,
        &r.postBlendDitherTriangleCount,
        &r.postBlendDitherScissorPixelCount,
        &r.postBlendDitherSourceCallCount,
        &r.postBlendDitherAlphaBlendCallCount,
        &r.postBlendDitherAlphaOneCallCount,
        &r.postBlendDitherAlphaZeroCallCount,
        &r.postBlendDitherExactFuseCandidateCount,
        &r.postBlendDitherAlphaCompareCallCount,
        &r.postBlendDitherCoverageAlphaCallCount,
        &r.postBlendDitherCulledCallCount,
        &r.postBlendDitherNoNearClipCallCount,
        &r.postBlendDitherNegativeCallCount,
    };
    // Goes on after the three values set directly: 4 for the scissor pixels up to 17 for the
    // negative calls.
    uint64_t value = 4;
    for (uint64_t* count : counts) {
        *count = value++;
    }
}

TEST_F(FramebufferRendererGpu, CountersOfAFrameWithoutWorkload) {
    profiler->setEnabled(true);
    // Has to come before the reset, which decides whether the counters are on.
    setenv(CountersVariable, "", 1);
    reset();
    EXPECT_TRUE(renderer->renderCountersEnabled);
    // Set after the reset. The records must carry 41, the number of the frame that ends, while the
    // renderer itself moves on to 42.
    renderer->frameCount = 41;
    setRendererCounters(*renderer);
    // This count must not show up in the report: no render frame was begun and advanceFrame is
    // told that there is no workload.
    renderer->workDrawCallCount = 9;
    profiler->take(); // what the worker's creation recorded
    renderer->advanceFrame(false, 0);
    EXPECT_EQ(profiler->take(), rendererCounters(41));
    EXPECT_EQ(renderer->frameCount, 42u);
}

TEST_F(FramebufferRendererGpu, CountersOfAWorkloadComeFirst) {
    profiler->setEnabled(true);
    setenv(CountersVariable, "1", 1);
    reset();
    setRendererCounters(*renderer);
    // beginRenderFrame clears the work counters, so they can only be given values after it.
    renderer->beginRenderFrame();
    renderer->workDrawCallCount = 7;
    renderer->workTriangleCount = 8;
    renderer->worldPipelineCount = 2;
    profiler->take();
    // The work counters are stamped with the workload's number, 12, while the renderer's own
    // counters use its frame count, which is still 0.
    renderer->advanceFrame(true, 12);
    std::vector<ProfilerRecorder::Record> expected = {
        {"Work.DrawCalls", 7, 12, false},
        {"Work.Triangles", 8, 12, false},
        {"Work.SpecializedPipelines.World", 2, 12, false},
    };
    const std::vector<ProfilerRecorder::Record> frame = rendererCounters(0);
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(profiler->take(), expected);

    // Too many distinct pipelines to count: a critical instant instead.
    renderer->worldPipelineCountUnavailable = true;
    // The work records appear again, now with number 13, although the first argument is false; the
    // render frame begun above has not been ended.
    renderer->advanceFrame(false, 13);
    const std::vector<ProfilerRecorder::Record> records = profiler->take();
    // Stops the test before the indexing below if the list is too short.
    ASSERT_GE(records.size(), 3u);
    // The instant takes the third place, where the pipeline count stood, and carries the number of
    // its category as its value. The last field tells it from a counter.
    EXPECT_EQ(records[2], (ProfilerRecorder::Record{"Work.PipelineCountUnavailable",
                                                    double(uint32_t(PerformanceCategory::Frame)), 13, true}));
    // Three work records and the 23 renderer counters make 26.
    EXPECT_EQ(records.size(), 26u);
    // Record 3 is the first renderer counter. Its frame is 1 because the earlier advanceFrame has
    // moved the count on.
    EXPECT_EQ(records[3].frame, 1u);
}

// Both conditions are needed, and each case leaves out one of them. The decision is made at the
// reset and is not looked at again when the frame ends.
TEST_F(FramebufferRendererGpu, CountersNeedTheProfilerAndTheVariable) {
    struct Case {
        const char* label;
        bool enabled;
        bool variable;
    } cases[] = {{"variable without profiler", false, true}, {"profiler without variable", true, false}};
    for (const Case& c : cases) {
        profiler->setEnabled(c.enabled);
        if (c.variable) {
            setenv(CountersVariable, "1", 1);
        } else {
            unsetenv(CountersVariable);
        }
        // The flag is settled here, from the profiler and the variable as they are now.
        reset();
        EXPECT_FALSE(renderer->renderCountersEnabled) << c.label;
        // Recording from here on: the renderer reports nothing all the same.
        profiler->setEnabled(true);
        // The renderer is shared by both cases, so the frame count goes on from one to the next
        // and is compared with its value before the call.
        const uint32_t frame = renderer->frameCount;
        // Throws away whatever was recorded before, so that the list can be expected to be empty
        // after advanceFrame.
        profiler->take();
        renderer->advanceFrame(false, 5);
        EXPECT_TRUE(profiler->take().empty()) << c.label;
        // The frame count moves on even when nothing is reported.
        EXPECT_EQ(renderer->frameCount, frame + 1) << c.label;
    }
}

} // namespace
