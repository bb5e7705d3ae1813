/*
 * Keeps the renderer's per-frame state and records the setup work that must come before its draws.
 * resetFramebuffers selects the descriptor sets of one frame slot, clears the counters and draw
 * lists and creates missing placeholder textures. recordSetup then moves those placeholders to
 * readable layouts, runs the buffer uploads and places the two optional setup passes between the
 * upload barriers. The slot chosen in resetFramebuffers is shared state that
 * updateRSPVertexTestZSet relies on later. When counters are enabled, advanceFrame reports them to
 * the profiler, so it has to run before the next reset clears them.
 */
#include "xelu/draw/framebuffer_renderer.hpp"

#include <cstdlib>
#include <iterator>

#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/draw_buffers.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

constexpr uint32_t DummySize = 4;

// The frame counters as they are reported, in order.
struct FrameCounter {
    const char* name;
    // Pointer to member, so one table entry serves both the clearing loop in resetFramebuffers and
    // the reporting loop in advanceFrame.
    uint64_t FramebufferRenderer::*count;
};

constexpr FrameCounter FrameCounters[] = {
    {"Renderer.RasterScissorPixels", &FramebufferRenderer::rasterScissorPixelCount},
    {"Renderer.PostBlendDitherDrawCalls", &FramebufferRenderer::postBlendDitherDrawCallCount},
    {"Renderer.PostBlendDitherTriangles", &FramebufferRenderer::postBlendDitherTriangleCount},
    {"Renderer.PostBlendDitherScissorPixels", &FramebufferRenderer::postBlendDitherScissorPixelCount},
    {"Renderer.PostBlendDitherSourceCalls", &FramebufferRenderer::postBlendDitherSourceCallCount},
    {"Renderer.PostBlendDitherAlphaBlendCalls", &FramebufferRenderer::postBlendDitherAlphaBlendCallCount},
    {"Renderer.PostBlendDitherAlphaOneCalls", &FramebufferRenderer::postBlendDitherAlphaOneCallCount},
    {"Renderer.PostBlendDitherAlphaZeroCalls", &FramebufferRenderer::postBlendDitherAlphaZeroCallCount},
    {"Renderer.PostBlendDitherExactFuseCandidates", &FramebufferRenderer::postBlendDitherExactFuseCandidateCount},
    {"Renderer.PostBlendDitherAlphaCompareCalls", &FramebufferRenderer::postBlendDitherAlphaCompareCallCount},
    {"Renderer.PostBlendDitherCoverageAlphaCalls", &FramebufferRenderer::postBlendDitherCoverageAlphaCallCount},
    {"Renderer.PostBlendDitherCulledCalls", &FramebufferRenderer::postBlendDitherCulledCallCount},
    {"Renderer.PostBlendDitherNoNearClipCalls", &FramebufferRenderer::postBlendDitherNoNearClipCallCount},
    {"Renderer.PostBlendDitherNegativeCalls", &FramebufferRenderer::postBlendDitherNegativeCallCount},
    {"Renderer.ShadowDrawCalls", &FramebufferRenderer::shadowDrawCallCount},
    {"Renderer.ShadowTriangles", &FramebufferRenderer::shadowTriangleCount},
    {"Renderer.StaticShadowDrawCalls", &FramebufferRenderer::staticShadowDrawCallCount},
    {"Renderer.DynamicShadowDrawCalls", &FramebufferRenderer::dynamicShadowDrawCallCount},
    {"Renderer.StaticShadowTriangles", &FramebufferRenderer::staticShadowTriangleCount},
    {"Renderer.DynamicShadowTriangles", &FramebufferRenderer::dynamicShadowTriangleCount},
};

// Adding or removing a table entry fails to compile until this number is changed with it.
static_assert(std::size(FrameCounters) == 20);

// A 4 x 4 single-level render or depth target with a view over all of it.
void createDummy(vondo::RenderDevice* device, vondo::RenderFormat format, vondo::RenderTextureFlags flags,
                 const vondo::RenderMultisampling& multisampling, const char* name,
                 std::unique_ptr<vondo::RenderTexture>& texture, std::unique_ptr<vondo::RenderTextureView>& view) {
    vondo::RenderTextureDesc desc = vondo::RenderTextureDesc::Texture2D(DummySize, DummySize, 1, format, flags);
    // The sample settings are fixed when the texture is created, so a change of multisampling
    // needs new textures; updateMultisampling drops the old ones for that reason.
    desc.multisampling = multisampling;
    desc.committed = true;
    texture = device->createTexture(desc);
    texture->setName(name);
    vondo::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = vondo::RenderTextureViewDimension::TEXTURE_2D;
    view = texture->createTextureView(viewDesc);
}

} // namespace

// The two unnamed parameters are ignored. The shader library is kept as a plain pointer and must
// outlive the renderer, since later calls read it again.
FramebufferRenderer::FramebufferRenderer(RenderWorker* worker, bool, UserConfiguration::GraphicsAPI,
                                         const ShaderLibrary* shaderLibrary)
        : shaderLibrary(shaderLibrary) {
    bufferUploader = std::make_unique<BufferUploader>(worker->device);
    maxTextureDescriptors = textureDescriptorLimit(worker->device->getCapabilities());
}

FramebufferRenderer::~FramebufferRenderer() { releaseDummies(); }

// Views are released before the textures they were made from. The array and TMEM placeholders are
// left alone because they are created without multisampling and stay valid when it changes.
void FramebufferRenderer::releaseDummies() {
    dummyColorView.reset();
    dummyDepthView.reset();
    dummyColorTexture.reset();
    dummyDepthTexture.reset();
}

// Must run before recordSetup and updateRSPVertexTestZSet, which use the placeholders and the slot
// chosen here. The work counters are not touched, so they keep adding up across several resets
// until beginRenderFrame clears them.
void FramebufferRenderer::resetFramebuffers(RenderWorker* worker, bool viewUbershadersFlag, float noiseStrength,
                                            const vondo::RenderMultisampling& multisampling, uint32_t slot) {
    frameSlot = slot;
    const size_t slotCount = size_t(slot) + 1;
    // The per-slot vectors grow together and never shrink here, so the size of commonSets stands
    // for all of them. With empty vectors and slot 2, slotCount is 3 and slots 0 to 2 come into
    // being, their sets still null.
    if (commonSets.size() < slotCount) {
        commonSets.resize(slotCount);
        textureSets.resize(slotCount);
        boundTextureVersions.resize(slotCount);
        boundTextureIndices.resize(slotCount);
        boundTextureSources.resize(slotCount);
        boundReplacementsActive.resize(slotCount, false);
        vertexTestZSets.resize(slotCount);
    }

    vondo::RenderDevice* device = worker->device;
    if (commonSets[slot] == nullptr) {
        commonSets[slot] = std::make_unique<FramebufferRendererDescriptorCommonSet>(
            shaderLibrary->samplerLibrary, device->getCapabilities().raytracing, device);
    }

    // These raw pointers are borrowed from the slot's owners, so they are taken after the resize
    // and after the common set exists. For a newly added slot the texture set and the vertex test
    // set are still null here.
    currentCommonSet = commonSets[slot].get();
    currentTextureSet = textureSets[slot].get();
    currentVertexTestZSet = vertexTestZSets[slot].get();

    instanceDrawCalls.clear();
    renderIndices.clear();
    fillColumns.clear();
    textureTraceDrawCount = 0;
    // Both conditions are needed: the profiler must be on and the variable must be present. Its
    // value is not looked at, so even "0" turns the counters on.
    renderCountersEnabled = PerformanceProfiler::enabled() && (std::getenv("XELU_PROFILE_RENDER_COUNTERS") != nullptr);
    grappleLineDrawn = false;
    viewUbershaders = viewUbershadersFlag ? 1 : 0;
    framebufferCount = 0;
    rasterDrawCallCount = 0;
    rasterTriangleCount = 0;
    // Clears the counters in the table; the three that advanceFrame reports by name are cleared by
    // hand just above.
    for (const FrameCounter& counter : FrameCounters) {
        this->*counter.count = 0;
    }

    ditherNoiseStrength = noiseStrength;

    // Also true after releaseDummies, so a multisampling change takes effect at the next reset,
    // with the settings passed to that call.
    if (dummyColorTexture == nullptr) {
        createDummy(device, RenderTarget::colorBufferFormat(shaderLibrary->usesHDR),
                    vondo::RenderTextureFlag::RENDER_TARGET, multisampling, "Framebuffer Renderer Color Dummy",
                    dummyColorTexture, dummyColorView);
        // A new texture has not had its layout transition yet; clearing the flag makes the next
        // recordSetup issue it.
        dummyColorReady = false;
    }

    if (dummyArrayTexture == nullptr) {
        dummyArrayTexture = device->createTexture(
            vondo::RenderTextureDesc::Texture2D(DummySize, DummySize, 1, vondo::RenderFormat::R8G8B8A8_UNORM));
        dummyArrayTexture->setName("Framebuffer Renderer Texture Dummy");
        vondo::RenderTextureDesc tmemDesc =
            vondo::RenderTextureDesc::Texture2D(DummySize, 1, 1, vondo::RenderFormat::R8_UINT);
        // The description is built as a 2D texture of height 1 and then turned into a
        // one-dimensional one.
        tmemDesc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
        dummyArrayTMEM = device->createTexture(tmemDesc);
        dummyArrayTMEM->setName("Framebuffer Renderer TMEM Dummy");
        dummyArrayReady = false;
    }

    if (dummyDepthTexture == nullptr) {
        createDummy(device, RenderTarget::depthBufferFormat(), vondo::RenderTextureFlag::DEPTH_TARGET, multisampling,
                    "Framebuffer Renderer Depth Dummy", dummyDepthTexture, dummyDepthView);
        dummyDepthReady = false;
    }
}

// Starts the work counters afresh. They are separate from the frame counters, which
// resetFramebuffers clears.
void FramebufferRenderer::beginRenderFrame() {
    renderFrameActive = true;
    worldPipelineCount = 0;
    worldPipelineCountUnavailable = false;
    workDrawCallCount = 0;
    workTriangleCount = 0;
}

// Only the flag drops; the work counts stay readable for advanceFrame.
void FramebufferRenderer::endRenderFrame() { renderFrameActive = false; }

void FramebufferRenderer::advanceFrame(bool, uint64_t workloadId) {
    if (renderCountersEnabled) {
        // A workload id of 0 means there is no workload to attach the work counters to, so only
        // the renderer counters are recorded.
        if (workloadId != 0) {
            PerformanceProfiler::recordCounter("Work.DrawCalls", double(workDrawCallCount), workloadId, 0, 0);
            PerformanceProfiler::recordCounter("Work.Triangles", double(workTriangleCount), workloadId, 0, 0);
            // When the pipeline count could not be had, an instant marks that instead of a number,
            // so a reader does not take a partial count for a real one.
            if (worldPipelineCountUnavailable) {
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Work.PipelineCountUnavailable",
                                                           workloadId, 0, 0);
            } else {
                PerformanceProfiler::recordCounter("Work.SpecializedPipelines.World", double(worldPipelineCount),
                                                   workloadId, 0, 0);
            }
        }

        // These samples are keyed by the frame number before it is incremented below, while the
        // work counters above are keyed by workload id.
        const uint64_t frame = frameCount;
        PerformanceProfiler::recordCounter("Renderer.Framebuffers", double(framebufferCount), frame, 0, 0);
        PerformanceProfiler::recordCounter("Renderer.RasterDrawCalls", double(rasterDrawCallCount), frame, 0, 0);
        PerformanceProfiler::recordCounter("Renderer.RasterTriangles", double(rasterTriangleCount), frame, 0, 0);
        for (const FrameCounter& counter : FrameCounters) {
            PerformanceProfiler::recordCounter(counter.name, double(this->*counter.count), frame, 0, 0);
        }
    }

    // Advances whether or not counters are enabled, so frame numbers stay continuous.
    frameCount++;
}

// Upload work is recorded in phases across all uploaders: every before-barrier, then every copy,
// then the after-barriers. Interleaving whole uploaders instead would break up these phases.
// Either pass may be null and is then skipped. The last parameter is ignored.
void FramebufferRenderer::recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                      SetupPass* rspPass, SetupPass* vertexPass, const OutputBuffers* outputBuffers,
                                      bool) {
    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderBarrierStages readStages =
        vondo::RenderBarrierStage::GRAPHICS | vondo::RenderBarrierStage::COMPUTE;
    // Each placeholder is transitioned once per creation; the ready flag keeps later command lists
    // from repeating the barrier.
    if (!dummyColorReady) {
        const vondo::RenderTextureBarrier barrier{dummyColorTexture.get(), vondo::RenderTextureLayout::SHADER_READ};
        list->barriers(readStages, nullptr, 0, &barrier, 1);
        dummyColorReady = true;
    }

    if (!dummyDepthReady) {
        const vondo::RenderTextureBarrier barrier{dummyDepthTexture.get(), vondo::RenderTextureLayout::DEPTH_READ};
        list->barriers(readStages, nullptr, 0, &barrier, 1);
        dummyDepthReady = true;
    }

    if (!dummyArrayReady && (dummyArrayTexture != nullptr)) {
        const vondo::RenderTextureBarrier barriers[2] = {
            {dummyArrayTexture.get(), vondo::RenderTextureLayout::SHADER_READ},
            {dummyArrayTMEM.get(), vondo::RenderTextureLayout::SHADER_READ},
        };
        list->barriers(readStages, nullptr, 0, barriers, 2);
        dummyArrayReady = true;
    }

    for (BufferUploader* uploader : uploaders) {
        uploader->commandListBeforeBarriers(worker);
    }

    bufferUploader->commandListBeforeBarriers(worker);
    for (BufferUploader* uploader : uploaders) {
        uploader->commandListCopyResources(worker);
    }

    bufferUploader->commandListCopyResources(worker);
    for (BufferUploader* uploader : uploaders) {
        uploader->commandListAfterBarriers(worker);
    }

    // The passes read what the workload's uploaders brought; the renderer's
    // own buffers are read only by the draws.
    if (rspPass != nullptr) {
        rspPass->recordCommandList(worker, shaderLibrary, outputBuffers);
    }

    if (vertexPass != nullptr) {
        vertexPass->recordCommandList(worker, shaderLibrary, outputBuffers);
    }

    bufferUploader->commandListAfterBarriers(worker);
    // The list is remembered for waitForUploaders, so the uploaders must stay alive until that
    // wait is over. The address test skips copying the vector onto itself when the caller passes
    // the member.
    if (&uploaders != &bufferUploaders) {
        bufferUploaders = uploaders;
    }

    // Issued as one batch after the uploads and passes. The list is only read here, not emptied.
    if (!tileCopyBarriers.empty()) {
        list->barriers(readStages, nullptr, 0, tileCopyBarriers.data(), uint32_t(tileCopyBarriers.size()));
    }
}

// Waits for the renderer's own uploader and for those given to the latest recordSetup.
void FramebufferRenderer::waitForUploaders() {
    bufferUploader->wait();
    for (BufferUploader* uploader : bufferUploaders) {
        uploader->wait();
    }
}

void FramebufferRenderer::updateMultisampling() { releaseDummies(); }

// Switches the depth target between read-only and writable use. The caller holds the current state
// in readOnlyDepthState, and it must match the real layout, because an equal value returns false
// with nothing recorded. A return of true means that the barrier was issued and a different
// framebuffer was bound.
bool FramebufferRenderer::submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool readOnlyDepth,
                                            bool& readOnlyDepthState) {
    if (readOnlyDepthState == readOnlyDepth) {
        return false;
    }

    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderTextureBarrier barrier{storage->depthTarget->texture.get(),
                                              readOnlyDepth ? vondo::RenderTextureLayout::DEPTH_READ
                                                            : vondo::RenderTextureLayout::DEPTH_WRITE};
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    // The layout and the framebuffer have to change together: each of the two framebuffers belongs
    // to one of the depth layouts.
    list->setFramebuffer(readOnlyDepth ? storage->colorDepthRead.get() : storage->colorDepthWrite.get());
    readOnlyDepthState = readOnlyDepth;
    return true;
}

void FramebufferRenderer::updateRSPVertexTestZSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                  const OutputBuffers* outputBuffers) {
    // Built on first use in a slot and then kept by that slot, so later frames using the slot only
    // rewrite its bindings.
    if (currentVertexTestZSet == nullptr) {
        vertexTestZSets[frameSlot] = std::make_unique<RSPVertexTestZDescriptorSet>(worker->device);
        currentVertexTestZSet = vertexTestZSets[frameSlot].get();
    }

    RSPVertexTestZDescriptorSet* set = currentVertexTestZSet;
    // Strides in bytes: 16 for a screen position and 4 for an index.
    const vondo::RenderBufferStructuredView positions{16, 0};
    const vondo::RenderBufferStructuredView indices{4, 0};
    set->setBuffer(set->screenPos, outputBuffers->buffers[OutputBuffers::ScreenPositions].buffer.get(), 0, &positions);
    const BufferPair& faceIndices = drawBuffers->pairs[DrawBuffers::FaceIndices];
    set->setBuffer(set->srcFaceIndices, faceIndices.gpuBuffer.get(), faceIndices.allocatedSize, &indices);
    const ComputedBuffer& tested = outputBuffers->buffers[OutputBuffers::TestZIndices];
    set->setBuffer(set->dstFaceIndices, tested.buffer.get(), tested.allocatedSize, &indices);
}

} // namespace XELU
