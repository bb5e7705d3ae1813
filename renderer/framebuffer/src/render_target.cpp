/*
 * Manages the textures of a colour or depth render target: creating and growing them, clearing
 * them, copying between them, resolving multisampled colour and downsampling the result. The setup
 * methods create the main textures, while framebuffers, descriptor sets and the dummy colour
 * attachment are built on first use and dropped together by releaseTextures. Work is recorded into
 * the worker's command list, with barriers placed ahead of the draw, copy or dispatch that needs
 * them. Clears and format copies set resolvePending, and resolveTarget uses that flag to bring
 * resolvedTexture up to date before it is read.
 */
#include "xelu/framebuffer/render_target.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// Barrier lists of the copy operations, one per operation and thread, so that
// steady use allocates nothing.
thread_local std::vector<vondo::RenderTextureBarrier> formatCopyBarriers;
thread_local std::vector<vondo::RenderTextureBarrier> changeDrawBarriers;

// The product of a native size and a scale as the size functions round it.
int64_t scaledDimension(uint32_t native, float scale) { return clampDimension(std::lroundf(float(native) * scale)); }

vondo::RenderTextureViewDesc viewDesc(vondo::RenderFormat format) {
    vondo::RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = vondo::RenderTextureViewDimension::TEXTURE_2D;
    return desc;
}

vondo::RenderTextureDesc targetDesc(uint32_t width, uint32_t height, vondo::RenderFormat format,
                                    const vondo::RenderMultisampling& multisampling, vondo::RenderTextureFlags flags,
                                    bool committed) {
    vondo::RenderTextureDesc desc = vondo::RenderTextureDesc::Texture2D(width, height, 1, format, flags);
    desc.multisampling = multisampling;
    desc.committed = committed;
    return desc;
}

// Counts only when the profiler is on and the environment variable exists; its value is not looked
// at, so even an empty one enables the counters. The profiler test comes first, which spares the
// environment lookup in normal runs.
void recordResolveCounters(const RenderTarget& target, bool hardware) {
    if (!PerformanceProfiler::enabled() || std::getenv("XELU_PROFILE_RENDER_COUNTERS") == nullptr) {
        return;
    }
    PerformanceProfiler::recordCounter("Renderer.MSAAResolve", 1.0, 0, 0, 0);
    PerformanceProfiler::recordCounter("Renderer.MSAAResolvePixels", double(target.width) * double(target.height), 0, 0,
                                       0);
    PerformanceProfiler::recordCounter("Renderer.MSAAResolveSamples", double(target.multisampling.sampleCount), 0, 0,
                                       0);
    PerformanceProfiler::recordCounter(hardware ? "Renderer.HardwareMSAAResolve" : "Renderer.ShaderMSAAResolve", 1.0, 0,
                                       0, 0);
}

// One sample count is enough to choose the pipeline because copyFromTarget, the caller, has
// already rejected a source whose count differs from the destination's.
const ShaderPipeline& copyPipeline(const ShaderLibrary* library, bool depthToColor, uint32_t sampleCount) {
    if (depthToColor) {
        return sampleCount > 1 ? library->rtCopyDepthToColorMS : library->rtCopyDepthToColor;
    }
    return sampleCount > 1 ? library->rtCopyColorToDepthMS : library->rtCopyColorToDepth;
}

} // namespace

// The index returned by addTexture is kept in input, and users of the set hand it back to
// setTexture. Textures are added between begin and end, since end finishes the set for the device.
TextureCopyDescriptorSet::TextureCopyDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    input = builder.addTexture(1);
    end(device);
}

DownsampleDescriptorSet::DownsampleDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    input = builder.addTexture(1);
    output = builder.addReadWriteTexture(2);
    end(device);
}

NativeWriteSourceDescriptorSet::NativeWriteSourceDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    input = builder.addTexture(0);
    end(device);
}

RenderTarget::RenderTarget(uint32_t addressForName, Framebuffer::Type type,
                           const vondo::RenderMultisampling& multisampling, bool usesHDR)
        : multisampling(multisampling), addressForName(addressForName), type(type), usesHDR(usesHDR) {}

// Going through releaseTextures makes the teardown order explicit instead of leaving it to the
// order in which the members are declared.
RenderTarget::~RenderTarget() { releaseTextures(); }

// Leaves the members null, which is also what makes the lazy setup methods and the descriptor set
// checks build new objects for the next texture. A member left out here would go on referring to a
// destroyed texture after a resize.
void RenderTarget::releaseTextures() {
    // Sets and framebuffers refer to the textures: they go first.
    copySourceSet.reset();
    tileCopySourceSet.reset();
    resolveSourceSet.reset();
    downsampleSet.reset();
    nativeWriteSourceSet.reset();
    textureFramebuffer.reset();
    resolveFramebuffer.reset();
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
}

// The result also serves as a test: copyFromTarget compares a target's format with it to tell
// colour from depth.
vondo::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? vondo::RenderFormat::R16G16B16A16_UNORM : vondo::RenderFormat::R8G8B8A8_UNORM;
}

vondo::RenderFormat RenderTarget::depthBufferFormat() { return vondo::RenderFormat::D32_FLOAT; }

// Replaces the textures, so earlier contents are lost and the new ones hold nothing defined until
// they are cleared or drawn to.
void RenderTarget::setupColor(RenderWorker* worker, uint32_t w, uint32_t h) {
    releaseTextures();
    width = w;
    height = h;
    // Zero matches no real multiplier, as downsampleTarget uses at least 1, so the next downsample
    // is bound to create its texture at the new size.
    downsampledTextureMultiplier = 0;
    format = colorBufferFormat(usesHDR);
    vondo::RenderDevice* device = worker->device;
    texture =
        device->createTexture(targetDesc(w, h, format, multisampling, vondo::RenderTextureFlag::RENDER_TARGET, true));
    textureView = texture->createTextureView(viewDesc(format));
    texture->setName("Render Target Color #" + std::to_string(addressForName));
    // The revision goes up with each new texture. RenderFramebufferStorage notes the value it was
    // built with, so a framebuffer made for an earlier texture can be told from a current one.
    textureRevision++;
    // Only multisampled colour gets a separate single-sample texture. With one sample
    // resolvedTexture stays null, and the other methods read that null as "the main texture can be
    // used directly".
    if (multisampling.sampleCount > 1) {
        resolvedTexture = device->createTexture(
            targetDesc(w, h, format, vondo::RenderMultisampling(), vondo::RenderTextureFlag::RENDER_TARGET, true));
        resolvedTextureView = resolvedTexture->createTextureView(viewDesc(format));
        resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(addressForName));
    }
}

// Depth gets no resolvedTexture even when multisampled. For a depth target resolveTarget therefore
// does nothing, and getResolvedTexture returns the depth texture itself, with all its samples.
void RenderTarget::setupDepth(RenderWorker* worker, uint32_t w, uint32_t h) {
    releaseTextures();
    width = w;
    height = h;
    downsampledTextureMultiplier = 0;
    format = depthBufferFormat();
    texture = worker->device->createTexture(
        targetDesc(w, h, format, multisampling, vondo::RenderTextureFlag::DEPTH_TARGET, true));
    textureView = texture->createTextureView(viewDesc(format));
    texture->setName("Render Target Depth #" + std::to_string(addressForName));
    textureRevision++;
}

// Grows each axis separately and never shrinks one. A 320x240 target asked for 256x480 becomes
// 320x480, and a later request for 300x400 changes nothing. A true result means the textures were
// recreated, so their contents are gone and descriptor sets or framebuffers held elsewhere for the
// old ones no longer apply.
bool RenderTarget::resize(RenderWorker* worker, uint32_t w, uint32_t h) {
    if (width >= w && height >= h) {
        return false;
    }
    const uint32_t newWidth = std::max(width, w);
    const uint32_t newHeight = std::max(height, h);
    if (type == Framebuffer::Type::Depth) {
        setupDepth(worker, newWidth, newHeight);
    } else {
        setupColor(worker, newWidth, newHeight);
    }
    return true;
}

// Makes the colour attachment that accompanies depth in setupDepthFramebuffer. It takes the size
// and sample count of the depth texture because the attachments of one framebuffer have to agree
// in sample count. Since releaseTextures drops it, it cannot outlive a change of size.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    dummyTexture = worker->device->createTexture(targetDesc(width, height, colorBufferFormat(usesHDR), multisampling,
                                                            vondo::RenderTextureFlag::RENDER_TARGET, true));
    dummyTexture->setName("Render Target Dummy");
}

void RenderTarget::setupColorFramebuffer(RenderWorker* worker) {
    if (textureFramebuffer != nullptr) {
        return;
    }
    // The description stores the address of this local pointer, so the variable has to stay in
    // scope until createFramebuffer has returned.
    const vondo::RenderTexture* attachment = texture.get();
    vondo::RenderFramebufferDesc desc;
    desc.colorAttachments = &attachment;
    desc.colorAttachmentsCount = 1;
    textureFramebuffer = worker->device->createFramebuffer(desc);
}

void RenderTarget::setupResolveFramebuffer(RenderWorker* worker) {
    if (resolveFramebuffer != nullptr) {
        return;
    }
    const vondo::RenderTexture* attachment = resolvedTexture.get();
    vondo::RenderFramebufferDesc desc;
    desc.colorAttachments = &attachment;
    desc.colorAttachmentsCount = 1;
    resolveFramebuffer = worker->device->createFramebuffer(desc);
}

void RenderTarget::setupDepthFramebuffer(RenderWorker* worker) {
    // The dummy has to exist before the framebuffer is described, as its pointer is read below for
    // the colour attachment.
    setupDummy(worker);
    if (textureFramebuffer != nullptr) {
        return;
    }
    const vondo::RenderTexture* attachment = dummyTexture.get();
    vondo::RenderFramebufferDesc desc;
    desc.colorAttachments = &attachment;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = texture.get();
    textureFramebuffer = worker->device->createFramebuffer(desc);
}

// Clears the whole texture to opaque black. The barrier comes first because the texture may still
// be in a read or copy layout from an earlier operation.
void RenderTarget::clearColorTarget(RenderWorker* worker) {
    setupColorFramebuffer(worker);
    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderTextureBarrier barrier{texture.get(), vondo::RenderTextureLayout::COLOR_WRITE};
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(textureFramebuffer.get());
    list->clearColor(0, vondo::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    // The main texture is now newer than resolvedTexture, so the next resolveTarget has to run.
    resolvePending = true;
}

// Clears depth to 1.0, the far end of the 0 to 1 viewport range used here, and leaves stencil
// alone. The dummy is not cleared, but it is bound in the same framebuffer and so needs its
// writable layout too.
void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    setupDummy(worker);
    setupDepthFramebuffer(worker);
    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderTextureBarrier barriers[] = {
        {texture.get(), vondo::RenderTextureLayout::DEPTH_WRITE},
        {dummyTexture.get(), vondo::RenderTextureLayout::COLOR_WRITE},
    };
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(textureFramebuffer.get());
    list->clearDepthStencil(true, false, 1.0f, 0);
    resolvePending = true;
}

// Draws the given rectangle with the resolve shader into resolvedTexture, or into the main texture
// if there is no separate one. It records no barriers: the caller must already have made the
// source readable and the destination writable. The descriptor set may belong to another target,
// which is how resolveFromTarget uses it.
void RenderTarget::recordRasterResolve(RenderWorker* worker, const TextureCopyDescriptorSet* descriptorSet, uint32_t x,
                                       uint32_t y, uint32_t w, uint32_t h, const ShaderLibrary* shaderLibrary) {
    vondo::RenderCommandList* list = worker->commandList.get();
    if (resolvedTexture != nullptr) {
        setupResolveFramebuffer(worker);
        list->setFramebuffer(resolveFramebuffer.get());
    } else {
        setupColorFramebuffer(worker);
        list->setFramebuffer(textureFramebuffer.get());
    }
    const ShaderPipeline& resolve = shaderLibrary->textureResolve;
    list->setPipeline(resolve.pipeline.get());
    list->setGraphicsPipelineLayout(resolve.pipelineLayout.get());
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    const vondo::RenderViewport viewport{float(x), float(y), float(w), float(h), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    // A scissor takes right and bottom edges where the viewport takes a size: x = 16 with w = 32
    // gives a right edge of 48.
    const vondo::RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
    list->setScissors(&scissor, 1);
    list->setGraphicsDescriptorSet(descriptorSet->get(), 0);
    const float constants[4] = {float(x), float(y), float(w), float(h)};
    list->setGraphicsPushConstants(0, constants);
    // Three vertices with no vertex buffer bound: the vertex shader has to derive the positions
    // from the vertex index, and the viewport and scissor confine the triangle to the rectangle.
    list->drawInstanced(3, 1, 0, 0);
}

// Needed after drawing into the texture by other means than the methods here; without the flag
// resolveTarget returns early and readers see the previous resolve.
void RenderTarget::markForResolve() { resolvePending = true; }

bool RenderTarget::usesResolve() const { return resolvedTexture != nullptr; }

// Only selects a texture and records no work. For multisampled colour the contents are current
// only if resolveTarget has run since the last draw.
vondo::RenderTexture* RenderTarget::getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

vondo::RenderTextureView* RenderTarget::getResolvedTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

bool RenderTarget::isEmpty() const { return texture == nullptr; }

// Computes the scaled size and how far the horizontal margin falls short of a multiple of the
// vertical scale. For 320x240 at scale 4 by 3, with sizes that clampDimension leaves unchanged, w
// is 1280 and the width at the vertical scale is 960. Half the difference is d = 160, s is 3 and
// 160 % 3 is 1, so misalignment is 2, and 160 + 2 divides evenly by 3.
void RenderTarget::computeScaledSize(uint32_t nativeWidth, uint32_t nativeHeight, float2 resolutionScale,
                                     uint32_t& scaledWidth, uint32_t& scaledHeight, uint32_t& misalignment) {
    const int64_t w = scaledDimension(nativeWidth, resolutionScale.x);
    const int64_t h = scaledDimension(nativeHeight, resolutionScale.y);
    const int64_t squareWidth = scaledDimension(nativeWidth, resolutionScale.y);
    const int64_t d = std::llabs(w - squareWidth) >> 1;
    // The lower bound of 1 keeps the remainder below from dividing by zero when the vertical scale
    // rounds to 0.
    const int64_t s = std::max<int64_t>(std::lroundf(resolutionScale.y), 1);
    scaledWidth = uint32_t(w);
    scaledHeight = uint32_t(h);
    // The outer remainder turns a full step into 0 when d is already a multiple: d = 160 and s = 2
    // would otherwise give 2.
    misalignment = uint32_t((s - (d % s)) % s);
}

// Adjusts the horizontal scale so that the scaled width is even. A width of 320 at 1.503 rounds to
// 481, is raised to 482 and gives a scale of 1.50625; an even width stays as it is. The vertical
// scale passes through, and nativeWidth must not be zero because it is the divisor.
float2 RenderTarget::computeFixedResolutionScale(uint32_t nativeWidth, float2 resolutionScale) {
    int64_t n = scaledDimension(nativeWidth, resolutionScale.x);
    n = (n + 1) & ~int64_t(1);
    return {float(n) / float(nativeWidth), resolutionScale.y};
}

// Brings resolvedTexture up to date, and costs nothing when no draw was marked since the last
// resolve or when the target has no separate resolved texture. Callers can therefore call it
// before each read.
void RenderTarget::resolveTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
    if (!resolvePending || resolvedTexture == nullptr) {
        return;
    }
    const bool hardware = shaderLibrary->usesHardwareResolve;
    recordResolveCounters(*this, hardware);
    vondo::RenderCommandList* list = worker->commandList.get();
    if (hardware) {
        const vondo::RenderTextureBarrier barriers[] = {
            {texture.get(), vondo::RenderTextureLayout::RESOLVE_SOURCE},
            {resolvedTexture.get(), vondo::RenderTextureLayout::RESOLVE_DEST},
        };
        list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        list->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        const vondo::RenderTextureBarrier barriers[] = {
            {texture.get(), vondo::RenderTextureLayout::SHADER_READ},
            {resolvedTexture.get(), vondo::RenderTextureLayout::COLOR_WRITE},
        };
        list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        // The set is built once per texture and shared with resolveFromTarget. It can be kept
        // because releaseTextures drops it together with the texture it refers to.
        if (resolveSourceSet == nullptr) {
            resolveSourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            resolveSourceSet->setTexture(resolveSourceSet->input, texture.get(),
                                         vondo::RenderTextureLayout::SHADER_READ, textureView.get());
        }
        recordRasterResolve(worker, resolveSourceSet.get(), 0, 0, width, height, shaderLibrary);
    }
    resolvePending = false;
}

// Fills this target's main texture from the source's main texture, not from its resolvedTexture,
// so the source needs no resolveTarget call beforehand. The path depends on the source: a plain
// copy if it has no separate resolved texture, otherwise a hardware region resolve or a shader
// draw.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary) {
    // The smaller extent on each axis keeps the region inside both textures, which may have grown
    // to different sizes.
    const uint32_t w = std::min(width, source->width);
    const uint32_t h = std::min(height, source->height);
    vondo::RenderCommandList* list = worker->commandList.get();
    if (source->resolvedTexture == nullptr) {
        const vondo::RenderTextureBarrier barriers[] = {
            {source->texture.get(), vondo::RenderTextureLayout::COPY_SOURCE},
            {texture.get(), vondo::RenderTextureLayout::COPY_DEST},
        };
        list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        const vondo::RenderBox box{0, 0, 0, int32_t(w), int32_t(h), 1};
        list->copyTextureRegion(vondo::RenderTextureCopyLocation::Subresource(texture.get()),
                                vondo::RenderTextureCopyLocation::Subresource(source->texture.get()), 0, 0, 0, &box);
    } else if (shaderLibrary->usesHardwareResolve && worker->device->getCapabilities().nativeResolve) {
        const vondo::RenderTextureBarrier barriers[] = {
            {source->texture.get(), vondo::RenderTextureLayout::RESOLVE_SOURCE},
            {texture.get(), vondo::RenderTextureLayout::RESOLVE_DEST},
        };
        list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        // A region resolve is used because the two sizes may differ, and it needs the
        // nativeResolve capability on top of the library's hardware setting. In resolveTarget both
        // textures have the same size, so the whole texture is resolved there.
        const vondo::RenderRect rect{0, 0, int32_t(w), int32_t(h)};
        list->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &rect,
                                   vondo::RenderResolveMode::AVERAGE);
    } else {
        const vondo::RenderTextureBarrier barriers[] = {
            {source->texture.get(), vondo::RenderTextureLayout::SHADER_READ},
            {texture.get(), vondo::RenderTextureLayout::COLOR_WRITE},
        };
        list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        // The set is stored on the source, whose texture it reads, so it lasts as long as that
        // texture and later resolves can reuse it.
        if (source->resolveSourceSet == nullptr) {
            source->resolveSourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            source->resolveSourceSet->setTexture(source->resolveSourceSet->input, source->texture.get(),
                                                 vondo::RenderTextureLayout::SHADER_READ, source->textureView.get());
        }
        recordRasterResolve(worker, source->resolveSourceSet.get(), 0, 0, w, h, shaderLibrary);
    }
    // The pixels keep the source's scale and alignment, so these values must travel with them:
    // downsampleTarget and copyFromChanges read them to interpret the texture.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    horizontalMisalignment = source->horizontalMisalignment;
    inverseHorizontalMisalignment = source->inverseHorizontalMisalignment;
}

// Shrinks the resolved image by an integer factor in a compute pass and leaves the result in
// downsampledTexture. A multiplier of 0 is treated as 1.
void RenderTarget::downsampleTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
    const uint32_t m = std::max(downsampleMultiplier, 1u);
    // Has to come before the filter is recorded, which reads the resolved texture and would
    // otherwise see an older image.
    resolveTarget(worker, shaderLibrary);
    // The output size depends on the multiplier, so a different one makes the old texture
    // unusable. A change of target size needs no test here, as the setup methods reset the texture
    // themselves.
    if (downsampledTextureMultiplier != m) {
        downsampledTexture.reset();
        downsampledTextureMultiplier = 0;
    }
    // Integer division drops a partial block at the edge, and the fallback of 1 avoids an empty
    // texture: with m = 4 a width of 1283 gives 320, and a width of 3 gives 1.
    const uint32_t dw = width >= m ? width / m : 1;
    const uint32_t dh = height >= m ? height / m : 1;
    if (downsampledTexture == nullptr) {
        downsampledTexture =
            worker->device->createTexture(targetDesc(dw, dh, colorBufferFormat(usesHDR), vondo::RenderMultisampling(),
                                                     vondo::RenderTextureFlag::STORAGE, false));
        downsampledTexture->setName("Render Target Downsampled");
        downsampledTextureMultiplier = m;
    }
    if (downsampleSet == nullptr) {
        downsampleSet = std::make_unique<DownsampleDescriptorSet>(worker->device);
    }
    vondo::RenderTexture* source = getResolvedTexture();
    // Both bindings are written on each call, because the set survives a change of multiplier
    // while downsampledTexture is replaced.
    downsampleSet->setTexture(downsampleSet->input, source, vondo::RenderTextureLayout::SHADER_READ);
    downsampleSet->setTexture(downsampleSet->output, downsampledTexture.get(), vondo::RenderTextureLayout::GENERAL);

    const uint32_t constants[6] = {width, height, m, m, uint32_t(inverseHorizontalMisalignment), 0};
    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderTextureBarrier barriers[] = {
        {source, vondo::RenderTextureLayout::SHADER_READ},
        {downsampledTexture.get(), vondo::RenderTextureLayout::GENERAL},
    };
    list->barriers(vondo::RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
    const ShaderPipeline& boxFilter = shaderLibrary->boxFilter;
    list->setPipeline(boxFilter.pipeline.get());
    list->setComputePipelineLayout(boxFilter.pipelineLayout.get());
    list->setComputePushConstants(0, constants);
    list->setComputeDescriptorSet(downsampleSet->get(), 0);
    // Rounds up to groups of 8 so that a remainder is still covered: 320 gives 40 groups and 321
    // gives 41.
    list->dispatch((dw + 7) / 8, (dh + 7) / 8, 1);
}

// Converts a rectangle between depth and colour by drawing it, as the formats differ and the
// shader has to translate the values. The rectangle lies at the same position in both targets. A
// null source or a different sample count throws before anything is recorded.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y, uint32_t w,
                                  uint32_t h, const ShaderLibrary* shaderLibrary) {
    if (source == nullptr || source->multisampling.sampleCount != multisampling.sampleCount) {
        throw std::invalid_argument("Framebuffer format copy requires matching sample counts");
    }
    const vondo::RenderFormat cf = colorBufferFormat(usesHDR);
    // Anything other than depth into colour takes the colour to depth path, so the two targets
    // must be of opposite kinds.
    const bool depthToColor = format == cf && source->format == depthBufferFormat();
    vondo::RenderTextureLayout destinationLayout;
    if (depthToColor) {
        setupColorFramebuffer(worker);
        destinationLayout = vondo::RenderTextureLayout::COLOR_WRITE;
    } else {
        setupDummy(worker);
        setupDepthFramebuffer(worker);
        destinationLayout = vondo::RenderTextureLayout::DEPTH_WRITE;
    }
    if (source->copySourceSet == nullptr) {
        source->copySourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
        source->copySourceSet->setTexture(source->copySourceSet->input, source->texture.get(),
                                          vondo::RenderTextureLayout::SHADER_READ, source->textureView.get());
    }
    formatCopyBarriers.clear();
    formatCopyBarriers.push_back({texture.get(), destinationLayout});
    formatCopyBarriers.push_back({source->texture.get(), vondo::RenderTextureLayout::SHADER_READ});
    // Writing depth binds the dummy as colour attachment, so it has to be in a writable layout as
    // well; the colour path has no dummy.
    if (!depthToColor) {
        formatCopyBarriers.push_back({dummyTexture.get(), vondo::RenderTextureLayout::COLOR_WRITE});
    }
    vondo::RenderCommandList* list = worker->commandList.get();
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, formatCopyBarriers.data(),
                   uint32_t(formatCopyBarriers.size()));
    list->setFramebuffer(textureFramebuffer.get());
    const vondo::RenderViewport viewport{float(x), float(y), float(w), float(h), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const vondo::RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
    list->setScissors(&scissor, 1);
    const ShaderPipeline& pipeline = copyPipeline(shaderLibrary, depthToColor, multisampling.sampleCount);
    list->setPipeline(pipeline.pipeline.get());
    list->setGraphicsPipelineLayout(pipeline.pipelineLayout.get());
    list->setGraphicsDescriptorSet(source->copySourceSet->get(), 0);
    const uint32_t hdr = usesHDR ? 1 : 0;
    list->setGraphicsPushConstants(0, &hdr);
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
    resolvePending = true;
}

// Draws changed pixels, held at native size in the change's textures, over rows rowStart to
// rowStart + rowCount of this target at its own scale. The target's format selects the depth or
// colour pipeline. The change's readSet must already be filled, since it is bound as it is.
void RenderTarget::copyFromChanges(RenderWorker* worker, const FramebufferChange& change, uint32_t w, uint32_t rowCount,
                                   uint32_t rowStart, const ShaderLibrary* shaderLibrary) {
    const bool depth = format == depthBufferFormat();
    const ShaderPipeline& pipeline = depth ? shaderLibrary->fbChangesDrawDepth : shaderLibrary->fbChangesDrawColor;
    vondo::RenderTextureLayout targetLayout;
    if (depth) {
        setupDummy(worker);
        setupDepthFramebuffer(worker);
        targetLayout = vondo::RenderTextureLayout::DEPTH_WRITE;
    } else {
        setupColorFramebuffer(worker);
        targetLayout = vondo::RenderTextureLayout::COLOR_WRITE;
    }
    changeDrawBarriers.clear();
    changeDrawBarriers.push_back({texture.get(), targetLayout});
    // The change may lack either texture, and a barrier on a missing one would pass a null
    // pointer.
    if (change.pixelTexture != nullptr) {
        changeDrawBarriers.push_back({change.pixelTexture.get(), vondo::RenderTextureLayout::SHADER_READ});
    }
    if (change.changeMaskTexture != nullptr) {
        changeDrawBarriers.push_back({change.changeMaskTexture.get(), vondo::RenderTextureLayout::SHADER_READ});
    }
    if (depth) {
        changeDrawBarriers.push_back({dummyTexture.get(), vondo::RenderTextureLayout::COLOR_WRITE});
    }
    vondo::RenderCommandList* list = worker->commandList.get();
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, changeDrawBarriers.data(),
                   uint32_t(changeDrawBarriers.size()));
    list->setFramebuffer(textureFramebuffer.get());

    // Square output pixels of the smaller scale, centred along the other axis.
    const float sx = resolutionScale.x;
    const float sy = resolutionScale.y;
    float vx, vy, vw, vh;
    // Wide case: the vertical scale sets the pixel size and the image is centred horizontally.
    // With scales 4 and 3, w = 320 and 240 rows, the viewport is 960x720 and vx is 640 - 480 =
    // 160, leaving equal margins in the 1280 wide target.
    if (sx > sy) {
        vw = sy * float(w);
        vh = sy * float(rowCount);
        vx = (sx * float(w)) * 0.5f - 0.5f * (sy * float(w));
        vy = float(rowStart) * sy;
    } else {
        vw = sx * float(w);
        vh = sx * float(rowCount);
        vx = 0.0f;
        // Centres the shorter image within the rows' scaled band. With scales 2 and 3, rowStart =
        // 20 and 10 rows, the band starts at 60 and is 30 high, the image is 20 high, and vy is 60
        // + 15 - 10 = 65.
        vy = float(rowStart) * sy + 0.5f * (sy * float(rowCount)) - 0.5f * (sx * float(rowCount));
    }
    const vondo::RenderViewport viewport{vx, vy, vw, vh, 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    // Rounds outward, since fractional scales give fractional edges and truncating the far ones
    // would cut off the last partly covered pixels.
    const vondo::RenderRect scissor{int32_t(std::floor(vx)), int32_t(std::floor(vy)), int32_t(std::ceil(vx + vw)),
                                    int32_t(std::ceil(vy + vh))};
    list->setScissors(&scissor, 1);
    list->setPipeline(pipeline.pipeline.get());
    list->setGraphicsPipelineLayout(pipeline.pipelineLayout.get());
    // The shader receives the native size, not the scaled one, as the change's textures are
    // addressed in native pixels.
    const uint32_t constants[2] = {w, rowCount};
    list->setGraphicsPushConstants(0, constants);
    list->setGraphicsDescriptorSet(change.readSet->get(), 0);
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
    resolvePending = true;
}

} // namespace XELU
