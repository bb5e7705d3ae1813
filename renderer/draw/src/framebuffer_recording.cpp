// Finishing a frame's draw lists (their uploads and descriptor sets) and
// recording each framebuffer: its targets in their drawing layouts, its raster
// scenes draw by draw with the depth target switched between writable and
// read-only use only where a draw needs it, fills, vertex-test-Z dispatches
// and the post-blend dither passes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/draw/geometry_raster.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/draw_buffers.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// Texture trace: sampled lines while JORVO_PERF_TRACE or JORVO_LEVEL_TRACE exists.
bool traceModernLighting() {
    // Evaluated once, on the first call, so changing the environment later has no effect. Presence
    // alone counts: a variable set to an empty value or to 0 still turns the trace on.
    static const bool enabled =
        (std::getenv("JORVO_PERF_TRACE") != nullptr) || (std::getenv("JORVO_LEVEL_TRACE") != nullptr);
    return enabled;
}

// Advances on each endFramebuffers call even with tracing off, so the sampling interval below is
// measured in finished frames and not in traced ones.
std::atomic<uint32_t> traceModernLightingFrames{0};
std::atomic<uint32_t> traceTextureSamples{0};

// Scratch vectors kept per thread so their capacity survives between frames. Each user clears its
// vector before filling it. Old entries may hold pointers that are no longer valid, so nothing may
// be read from them across calls.
thread_local std::vector<BufferUploader::Upload> shaderUploads;
thread_local std::vector<vondo::RenderTextureBarrier> startBarriers;
thread_local std::vector<vondo::RenderRect> columnScratch;

// Both bits 10 and 11 must be set: 0xC00 gives 3 and is a decal, 0x800 gives 2 and is not.
bool isDecal(uint32_t omL) { return ((omL >> 10) & 3u) == 3u; }
bool updatesDepth(uint32_t omL) { return (omL & (1u << 5)) != 0; }

} // namespace

// Runs once the frame's draw lists are complete, because the upload takes the current size of
// renderIndices. The uploads are submitted first, then the descriptor sets that draws and vertex
// tests bind are updated.
void FramebufferRenderer::endFramebuffers(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                          const OutputBuffers* outputBuffers, bool) {
    const uint32_t frame = traceModernLightingFrames.fetch_add(1) + 1;
    if (traceModernLighting() && (textureTraceDrawCount != 0)) {
        const uint32_t samples = traceTextureSamples.load();
        // The first traced frame with textured draws prints at once, later ones when the frame
        // number is a multiple of 120, until 64 samples are reached. If the first line comes at
        // frame 7, the next can come at frame 120, then 240.
        if ((samples < 64) && ((samples == 0) || ((frame % 120) == 0))) {
            traceTextureSamples.fetch_add(1);
            fprintf(stderr, "JORVO_TEXTURES enabled=1 draws=%u lighting=%u\n", textureTraceDrawCount, 0u);
        }
    }

    shaderUploads.clear();
    // clear() keeps the capacity, so the reserve happens on a thread's first use and later frames
    // do not allocate here.
    if (shaderUploads.capacity() <= 6) {
        shaderUploads.reserve(7);
    }

    BufferUploader::Upload indices;
    indices.data = renderIndices.data();
    indices.range = {0, uint32_t(renderIndices.size())};
    indices.stride = sizeof(interop::RenderIndices);
    indices.bufferFlags = vondo::RenderBufferFlag::STORAGE;
    indices.bufferPair = &renderIndicesBuffer;
    shaderUploads.push_back(indices);

    // The range below is one element of 12 bytes read from the address of frameCount, so the data
    // stored there must match the layout of FrameParams. This assertion catches a change of the
    // struct's size, not a reordering of its fields.
    static_assert(sizeof(interop::FrameParams) == 12);
    BufferUploader::Upload frameParams;
    frameParams.data = &frameCount;
    frameParams.range = {0, 1};
    frameParams.stride = sizeof(interop::FrameParams);
    frameParams.bufferFlags = vondo::RenderBufferFlag::CONSTANT;
    frameParams.bufferPair = &frameParamsBuffer;
    shaderUploads.push_back(frameParams);

    bufferUploader->submit(worker, shaderUploads);
    updateShaderDescriptorSet(worker, drawBuffers, outputBuffers, false, false);
    updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

// Moves the targets into their write layouts, plays the scenes in order, then draws the grapple
// line. The color target is optional, but the depth target is dereferenced unconditionally and
// must exist. The depth layout left at the end is returned through layout, so the caller can start
// its next transition from the right state.
void FramebufferRenderer::recordFramebuffer(RenderWorker* worker, uint32_t framebufferIndex, void*,
                                            vondo::RenderTextureLayout& layout) {
    Framebuffer& record = framebuffers[framebufferIndex];
    RenderFramebufferStorage* storage = record.storage;
    vondo::RenderCommandList* list = worker->commandList.get();

    startBarriers.clear();
    if (storage->colorTarget != nullptr) {
        startBarriers.push_back({storage->colorTarget->texture.get(), vondo::RenderTextureLayout::COLOR_WRITE});
    }

    startBarriers.push_back({storage->depthTarget->texture.get(), vondo::RenderTextureLayout::DEPTH_WRITE});
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, startBarriers.data(),
                   uint32_t(startBarriers.size()));
    list->setFramebuffer(storage->colorDepthWrite.get());
    // Tracks the depth target's current access for the rest of the recording. It starts false to
    // match the DEPTH_WRITE barrier and the writable framebuffer just bound, and is passed by
    // reference so that every switch is seen by the scenes after it.
    bool depthRead = false;
    for (const auto& [sceneIndex, unused] : record.sceneOrder) {
        (void)unused;
        // The previous scene may have ended on a decal or a vertex test with depth read-only, so
        // each scene begins again with writable depth.
        submitDepthAccess(worker, storage, false, depthRead);
        submitRasterScene(worker, record, storage, record.rasterScenes[sceneIndex], depthRead);
    }

    // Comes after the scenes so the line lands on top of their color, and because it replaces the
    // pipeline layout and descriptor sets the scenes rely on.
    if (record.drawGrapple && (storage->colorTarget != nullptr)) {
        recordGrappleLine(worker, record, storage, depthRead);
    }

    layout = depthRead ? vondo::RenderTextureLayout::DEPTH_READ : vondo::RenderTextureLayout::DEPTH_WRITE;
}

// Walks the scene's instances in order and records each by kind: clears, compute tests or draws.
// The local filters remember what is bound so repeated state is skipped. Any new code here that
// binds a pipeline, scissor or vertex buffers must update or reset them, or a later draw will run
// with the wrong state.
void FramebufferRenderer::submitRasterScene(RenderWorker* worker, Framebuffer& framebuffer,
                                            RenderFramebufferStorage* storage, const RasterScene& scene,
                                            bool& depthRead) {
    vondo::RenderCommandList* list = worker->commandList.get();
    const bool hasColor = storage->colorTarget != nullptr;
    // Reads depthRead at the time of the call, so set 3 matches the depth access then in force.
    // The texture set fills two slots, 1 and 2.
    const auto bindGraphicsState = [&]() {
        list->setGraphicsPipelineLayout(uberPipelineLayout);
        list->setGraphicsDescriptorSet(currentCommonSet->get(), 0);
        list->setGraphicsDescriptorSet(currentTextureSet->get(), 1);
        list->setGraphicsDescriptorSet(currentTextureSet->getTMEM(), 2);
        list->setGraphicsDescriptorSet(depthRead ? framebuffer.fbSetWithDepth : framebuffer.fbSetWithoutDepth, 3);
        list->setViewports(&framebuffer.viewport, 1);
    };

    // Redundant-command filters; reset after compute dispatches and dither passes.
    uint32_t boundGeometry = 0;
    // Meaningful while boundGeometry is 2, which is why resetFilters leaves it alone: a
    // boundGeometry of 0 forces a rebind whatever this holds.
    bool boundTestedIndices = false;
    bool scissorSet = false;
    vondo::RenderRect lastScissor;
    const vondo::RenderPipeline* lastPipeline = nullptr;
    const auto resetFilters = [&]() {
        boundGeometry = 0;
        scissorSet = false;
        lastPipeline = nullptr;
    };

    // Set 3 has a variant with depth and one without, and must follow the access. It is rebound
    // when submitDepthAccess reports a change and left alone otherwise.
    const auto switchDepth = [&](bool readOnly) {
        if (submitDepthAccess(worker, storage, readOnly, depthRead)) {
            list->setGraphicsDescriptorSet(readOnly ? framebuffer.fbSetWithDepth : framebuffer.fbSetWithoutDepth, 3);
        }
    };

    // Clears need no pipeline state, so a depth-only scene made of fills is recorded without this
    // binding.
    if (hasColor) {
        bindGraphicsState();
    }

    for (const uint32_t renderIndex : scene.instances) {
        const InstanceDrawCall& draw = instanceDrawCalls[renderIndex];
        switch (draw.kind) {
        case InstanceDrawCall::Kind::Fill: {
            const vondo::RenderTexture* target =
                hasColor ? storage->colorTarget->texture.get() : storage->depthTarget->texture.get();
            const RenderTarget* sized = hasColor ? storage->colorTarget : storage->depthTarget;
            (void)target;
            // Clears stay inside the target.
            vondo::RenderRect r = draw.fillRect;
            // A fill that matches the target exactly is passed as a null rectangle with count 0,
            // clearing everything. Others are clipped: on a 640 by 480 target, left -8 and right
            // 700 become 0 and 640. A fill left empty by clipping is dropped together with its odd
            // columns.
            const bool whole = (r.left == 0) && (r.top == 0) && (r.right == int32_t(sized->width)) &&
                               (r.bottom == int32_t(sized->height));
            if (!whole) {
                r.left = std::max(r.left, 0);
                r.top = std::max(r.top, 0);
                r.right = std::min(r.right, int32_t(sized->width));
                r.bottom = std::min(r.bottom, int32_t(sized->height));
                if ((r.right <= r.left) || (r.bottom <= r.top)) {
                    break;
                }
            }

            if (hasColor) {
                const vondo::RenderColor color = {draw.fillValue.x, draw.fillValue.y, draw.fillValue.z,
                                                  draw.fillValue.w};
                list->clearColor(0, color, whole ? nullptr : &r, whole ? 0 : 1);
            } else {
                // With no color target the fill goes to depth: the x component is the depth value,
                // and the stencil is not cleared.
                list->clearDepthStencil(true, false, draw.fillValue.x, 0, whole ? nullptr : &r, whole ? 0 : 1);
            }

            // The odd columns of a fill with two halves, over the first.
            columnScratch.clear();
            // Columns are clipped to the already clipped fill r, so they cannot spill outside it.
            // With r spanning 0 to 10, a column from 12 to 13 becomes 12 to 10 and is discarded.
            for (uint32_t i = 0; i < draw.fillColumnsCount; i++) {
                vondo::RenderRect c = fillColumns[draw.fillColumnsStart + i];
                c.left = std::max(c.left, r.left);
                c.top = std::max(c.top, r.top);
                c.right = std::min(c.right, r.right);
                c.bottom = std::min(c.bottom, r.bottom);
                if ((c.right > c.left) && (c.bottom > c.top)) {
                    columnScratch.push_back(c);
                }
            }

            // A count of 0 is how the whole-target clear above is requested, so an empty list must
            // not reach the clear calls.
            if (!columnScratch.empty()) {
                const uint32_t count = uint32_t(columnScratch.size());
                if (hasColor) {
                    const vondo::RenderColor odd = {draw.fillOddValue.x, draw.fillOddValue.y, draw.fillOddValue.z,
                                                    draw.fillOddValue.w};
                    list->clearColor(0, odd, columnScratch.data(), count);
                } else {
                    list->clearDepthStencil(true, false, draw.fillOddValue.x, 0, columnScratch.data(), count);
                }
            }
            break;
        }
        case InstanceDrawCall::Kind::VertexTestZ: {
            // The compute pass reads depth through fbSetWithDepth, so the target has to be
            // read-only before the dispatch.
            if (submitDepthAccess(worker, storage, true, depthRead) && hasColor) {
                list->setGraphicsDescriptorSet(framebuffer.fbSetWithDepth, 3);
            }

            // This barrier and its counterpart after the dispatch hand the tested index buffer to
            // compute and back to graphics. Without the second, a following draw that uses
            // testedFaceIndexView could fetch indices before the dispatch has finished with them.
            vondo::RenderBufferBarrier toCompute{testedFaceIndexBuffer, 2};
            list->barriers(vondo::RenderBarrierStage::COMPUTE, &toCompute, 1, nullptr, 0);
            const bool multisampled = storage->depthTarget->multisampling.sampleCount > 1;
            const ShaderPipeline& pass = multisampled ? shaderLibrary->rspVertexTestZMS : shaderLibrary->rspVertexTestZ;
            list->setPipeline(pass.pipeline.get());
            list->setComputePipelineLayout(pass.pipelineLayout.get());
            list->setComputePushConstants(0, &draw.vertexTestZ);
            list->setComputeDescriptorSet(currentVertexTestZSet->get(), 0);
            list->setComputeDescriptorSet(framebuffer.fbSetWithDepth, 1);
            list->dispatch(1, 1, 1);
            vondo::RenderBufferBarrier toGraphics{testedFaceIndexBuffer, 1};
            list->barriers(vondo::RenderBarrierStage::GRAPHICS, &toGraphics, 1, nullptr, 0);
            // The compute pipeline has replaced the graphics one, so the layout, sets and viewport
            // are bound again. The filters are cleared so the next draw also sets its pipeline,
            // scissor and geometry.
            bindGraphicsState();
            resetFilters();
            break;
        }
        case InstanceDrawCall::Kind::IndexedTriangles:
        case InstanceDrawCall::Kind::RawTriangles:
        case InstanceDrawCall::Kind::Rectangle: {
            const bool indexed = draw.kind == InstanceDrawCall::Kind::IndexedTriangles;
            const bool tested = (draw.flags & 2u) != 0;
            // boundGeometry holds 0 for nothing, 2 for indexed geometry, and otherwise the kind's
            // own enum value, so the raw kinds must not have the value 0 or 2. Indexed draws also
            // rebind when they change between tested and plain indices, since those live in
            // different index buffers.
            if (indexed) {
                if ((boundGeometry != 2) || (boundTestedIndices != tested)) {
                    list->setVertexBuffers(0, processedVertexViews.data(), 3, rasterInputSlots.data());
                    list->setIndexBuffer(tested ? &testedFaceIndexView : &faceIndexView);
                    boundGeometry = 2;
                    boundTestedIndices = tested;
                }
            } else if (boundGeometry != uint32_t(draw.kind)) {
                list->setVertexBuffers(0, rawVertexViews.data(), 3, rasterInputSlots.data());
                boundGeometry = uint32_t(draw.kind);
            }

            const vondo::RenderRect& s = draw.scissor;
            // Tested before clamping. The geometry bound just above stays bound and remains
            // correctly recorded in the filter for the next draw.
            if ((s.right <= s.left) || (s.bottom <= s.top)) {
                break;
            }

            // A scissor may not start left of or above the target.
            vondo::RenderRect clamped = s;
            clamped.left = std::max(clamped.left, 0);
            clamped.top = std::max(clamped.top, 0);
            // Keeps the rectangle from turning inside out: a scissor from -20 to -5 becomes 0 to
            // 0, an empty area, and not 0 to -5.
            clamped.right = std::max(clamped.right, clamped.left);
            clamped.bottom = std::max(clamped.bottom, clamped.top);

            const uint32_t omL = draw.shaderDescription.omL;
            if (renderCountersEnabled && ((draw.ditherFlags & 1u) != 0)) {
                countDitherSource(draw);
            }

            // The decal test comes first, so a decal with the update bit set still gets read-only
            // depth. A draw that is neither keeps whatever access is current, which avoids
            // needless switches: decal, plain, plain, updating costs two changes, not three.
            if (isDecal(omL)) {
                switchDepth(true);
            } else if (updatesDepth(omL)) {
                switchDepth(false);
            }

            if (!scissorSet || (std::memcmp(&lastScissor, &clamped, sizeof(clamped)) != 0)) {
                list->setScissors(&clamped, 1);
                lastScissor = clamped;
                scissorSet = true;
            }

            if (draw.pipeline != lastPipeline) {
                list->setPipeline(draw.pipeline);
                lastPipeline = draw.pipeline;
            }

            interop::RasterParams push;
            // Indexes instanceDrawCalls and renderIndices alike, so the two arrays must stay
            // parallel.
            push.renderIndex = renderIndex;
            push.modernSceneIndex = 0xFFFFFFFFu;
            // Bit 5 of the draw's flags is moved to bit 2: 0x20 becomes 4.
            push.modernFlags = ((draw.flags & (1u << 5)) != 0) ? 4u : 0u;
            push.padding = 0;
            push.screenScale = draw.screenScale;
            push.screenOffset = draw.screenOffset;
            // Shared by the main draw and the dither passes, so they cover identical triangles
            // with identical constants. A triangleCount of 12 submits 36 indices or vertices; for
            // raw geometry, firstIndex is the first vertex.
            const auto issue = [&]() {
                list->setGraphicsPushConstants(0, &push);
                if (indexed) {
                    list->drawIndexedInstanced(3 * draw.triangleCount, 1, draw.firstIndex, 0, 0);
                } else {
                    list->drawInstanced(3 * draw.triangleCount, 1, draw.firstIndex, 0);
                }
            };

            issue();
            profileGeometryRasterSubmitted(renderIndices[renderIndex].instanceIndex);
            // Uses the scissor as given, before clamping, so parts left of or above the target are
            // included. The 64-bit subtraction avoids overflow for extreme coordinates, and the
            // earlier empty test keeps both factors positive.
            const uint64_t scissorPixels = uint64_t(int64_t(s.right) - s.left) * uint64_t(int64_t(s.bottom) - s.top);
            if (renderCountersEnabled) {
                if (renderFrameActive) {
                    workDrawCallCount++;
                    workTriangleCount += draw.triangleCount;
                    if (indexed && ((draw.flags & 1u) != 0)) {
                        // Collects the distinct pipelines of indexed draws with flag bit 0 by
                        // searching the filled part of the array. Once it is full, a further new
                        // pipeline sets the unavailable flag, marking the count as incomplete.
                        const auto end = worldPipelines.begin() + worldPipelineCount;
                        if (std::find(worldPipelines.begin(), end, draw.pipeline) == end) {
                            if (worldPipelineCount < MaxWorldPipelines) {
                                worldPipelines[worldPipelineCount++] = draw.pipeline;
                            } else {
                                worldPipelineCountUnavailable = true;
                            }
                        }
                    }
                }

                rasterDrawCallCount++;
                rasterTriangleCount += draw.triangleCount;
                rasterScissorPixelCount += scissorPixels;
            }

            // Repeats the draw with the scissor, geometry and depth access still bound. Bit 1
            // selects a single pass, otherwise two run in order. In the two-pass case a draw of 10
            // triangles adds 30 to rasterTriangleCount and 20 to the post-blend count, while
            // workTriangleCount gets at most 10.
            if ((draw.ditherFlags & 1u) != 0) {
                const auto pass = [&](const vondo::RenderPipeline* pipeline) {
                    list->setPipeline(pipeline);
                    issue();
                    if (renderCountersEnabled) {
                        rasterDrawCallCount++;
                        rasterTriangleCount += draw.triangleCount;
                        rasterScissorPixelCount += scissorPixels;
                        postBlendDitherDrawCallCount++;
                        postBlendDitherTriangleCount += draw.triangleCount;
                        postBlendDitherScissorPixelCount += scissorPixels;
                    }
                };

                if ((draw.ditherFlags & 2u) != 0) {
                    pass(uberPipelines[2]);
                } else {
                    pass(uberPipelines[0]);
                    pass(uberPipelines[1]);
                }

                // The passes changed the pipeline and nothing else the filters track, so geometry
                // and scissor stay valid.
                lastPipeline = nullptr;
            }
            break;
        }
        default: break;
        }
    }

    if (storage->colorTarget != nullptr) {
        storage->colorTarget->markForResolve();
    }

    if (storage->depthTarget != nullptr) {
        storage->depthTarget->markForResolve();
    }
}

// Limits a three-vertex draw to the line's bounding box by scissor. Both early returns come before
// the depth switch, so a skipped line leaves the access and depthRead untouched.
void FramebufferRenderer::recordGrappleLine(RenderWorker* worker, Framebuffer& record,
                                            RenderFramebufferStorage* storage, bool& depthRead) {
    vondo::RenderCommandList* list = worker->commandList.get();
    const interop::ModernGrappleCB& c = record.grappleConstants;
    const float margin = c.width + 1.0f;
    const int32_t maxRight = int32_t(record.viewport.width);
    const int32_t maxBottom = int32_t(record.viewport.height);
    // The line's bounding box, widened by its width and a pixel.
    vondo::RenderRect scissor;
    // Rounding goes outward, down on the near side and up on the far side. For x from 40.2 to
    // 100.5 and width 2 the margin is 3, giving 37 to 104 before the viewport limits apply.
    scissor.left = std::max(int32_t(std::floor(std::min(c.startPixel.x, c.endPixel.x) - margin)), 0);
    scissor.top = std::max(int32_t(std::floor(std::min(c.startPixel.y, c.endPixel.y) - margin)), 0);
    scissor.right = std::min(int32_t(std::ceil(std::max(c.startPixel.x, c.endPixel.x) + margin)), maxRight);
    scissor.bottom = std::min(int32_t(std::ceil(std::max(c.startPixel.y, c.endPixel.y) + margin)), maxBottom);
    if ((scissor.right <= scissor.left) || (scissor.bottom <= scissor.top)) {
        return;
    }

    const ShaderPipeline& grapple = shaderLibrary->modernGrapple;
    if (grapple.pipeline == nullptr) {
        return;
    }

    // grappleDepthSet is bound for this draw, so depth must be read-only first. The caller sees
    // the change through depthRead and reports it as the final layout.
    submitDepthAccess(worker, storage, true, depthRead);
    list->setGraphicsPipelineLayout(grapple.pipelineLayout.get());
    list->setPipeline(grapple.pipeline.get());
    list->setGraphicsDescriptorSet(record.grappleDepthSet, 0);
    list->setViewports(&record.viewport, 1);
    list->setScissors(&scissor, 1);
    list->setGraphicsPushConstants(0, &record.grappleConstants);
    list->drawInstanced(3, 1, 0, 0);
}

// Updates statistics and records no commands. It predicts from the blender bits whether a draw
// ends in the alpha-one or alpha-zero class, or in neither when the bits do not settle it. The
// blend count is separate, so one draw can raise both it and the alpha-zero count.
void FramebufferRenderer::countDitherSource(const InstanceDrawCall& draw) {
    const uint32_t L = draw.shaderDescription.omL;
    const uint32_t cycle = (draw.shaderDescription.omH >> 20) & 3u;
    const uint32_t F = draw.shaderDescription.flags & 0xFFu;
    postBlendDitherSourceCallCount++;
    postBlendDitherAlphaCompareCallCount += ((L & 3u) != 0) ? 1 : 0;
    postBlendDitherCoverageAlphaCallCount += ((L & (1u << 12)) != 0) ? 1 : 0;
    postBlendDitherCulledCallCount += ((F & (1u << 2)) != 0) ? 1 : 0;
    postBlendDitherNoNearClipCallCount += ((F & (1u << 1)) != 0) ? 1 : 0;
    postBlendDitherNegativeCallCount += ((draw.ditherFlags & 2u) != 0) ? 1 : 0;

    struct Blender {
        uint32_t P, A, M, B;
    };
    // Each group of four bits holds both cycles: the upper pair belongs to c0, the lower to c1.
    // 0x40000000 gives c0.P = 1 and c1.P = 0, while 0x10000000 gives the reverse.
    const Blender c0 = {(L >> 30) & 3u, (L >> 26) & 3u, (L >> 22) & 3u, (L >> 18) & 3u};
    const Blender c1 = {(L >> 28) & 3u, (L >> 24) & 3u, (L >> 20) & 3u, (L >> 16) & 3u};
    const bool forced = (L & (1u << 14)) != 0;
    const bool ditherFlagsSet = (F & 0x60u) != 0;
    const auto memory = [](const Blender& b) { return (b.P == 1) || (b.M == 1); };
    const auto trivial = [](const Blender& b) { return (b.A == 3) || (b.B == 3) || ((b.B == 0) && (b.M == b.P)); };
    // Stricter than memory: an input of 1 is ignored when its own selector, A for P or B for M, is
    // 3. With P=0, A=0, M=1, B=3, memory and trivial hold but this does not, so a forced one-cycle
    // draw counts as alpha zero and not as a blend.
    const auto blendsMemory = [](const Blender& b) { return ((b.A != 3) && (b.P == 1)) || ((b.M == 1) && (b.B != 3)); };
    // Callers must have ruled out ditherFlagsSet first. The fuse candidate also needs the alpha
    // compare, coverage, culled and no-near-clip bits tallied above to be clear.
    const auto countOne = [&]() {
        postBlendDitherAlphaOneCallCount++;
        if (((L & 3u) == 0) && ((L & (1u << 12)) == 0) && ((F & 6u) == 0)) {
            postBlendDitherExactFuseCandidateCount++;
        }
    };

    // Cycle values 2 and 3 skip the blender analysis and count as alpha one unless a dither flag
    // is set.
    if ((cycle != 0) && (cycle != 1)) {
        if (!ditherFlagsSet) {
            countOne();
        }
        return;
    }

    if (cycle == 0) {
        // Without the forced bit, P alone decides: 1 counts as a blend and as alpha zero, anything
        // else as alpha one.
        if (!forced) {
            if (c0.P == 1) {
                postBlendDitherAlphaBlendCallCount++;
            }
            if (ditherFlagsSet) {
                return;
            }
            if (c0.P == 1) {
                postBlendDitherAlphaZeroCallCount++;
            } else {
                countOne();
            }
            return;
        }

        if (blendsMemory(c0)) {
            postBlendDitherAlphaBlendCallCount++;
        }
        if (ditherFlagsSet) {
            return;
        }
        // A draw without memory counts as alpha one whether trivial or not. With memory, a trivial
        // blend is alpha zero and a real mix is counted in neither class.
        if (trivial(c0)) {
            if (memory(c0)) {
                postBlendDitherAlphaZeroCallCount++;
            } else {
                countOne();
            }
        } else if (!memory(c0)) {
            countOne();
        }
        return;
    }

    // The first cycle is checked in both cases, since its blend with memory feeds the second. The
    // forced bit changes how the second cycle is judged.
    const bool blend = forced ? (blendsMemory(c1) || blendsMemory(c0)) : ((c1.P == 1) || blendsMemory(c0));
    if (blend) {
        postBlendDitherAlphaBlendCallCount++;
    }
    if (ditherFlagsSet) {
        return;
    }
    if (!forced) {
        if (c1.P == 1) {
            postBlendDitherAlphaZeroCallCount++;
        } else {
            countOne();
        }
        return;
    }

    bool memory1 = memory(c1);
    // An input of 0 in the second cycle can carry the first cycle's result, so memory has to be
    // followed through. A trivial first cycle passes M when A is 3, otherwise P. With c0 as P=1,
    // A=0, M=0, B=3 and c1 all zero, memory1 becomes true and the draw counts as alpha zero.
    if (trivial(c0) && ((c1.P == 0) || (c1.M == 0))) {
        const bool cycle0Memory = (c0.A == 3) ? (c0.M == 1) : (c0.P == 1);
        memory1 = memory1 || cycle0Memory;
    }

    if (trivial(c1)) {
        if (memory1) {
            postBlendDitherAlphaZeroCallCount++;
        } else {
            countOne();
        }
    } else if (!memory1) {
        countOne();
    }
}

} // namespace XELU
