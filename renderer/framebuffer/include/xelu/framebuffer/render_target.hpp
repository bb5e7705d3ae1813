#pragma once

// The GPU image that stands for one N64 framebuffer at output resolution: a
// colour texture, or a depth texture with a dummy colour attachment. Targets
// only grow. Every operation records into the given worker's command list;
// submitting and waiting are the caller's.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/common/math.hpp"
#include "xelu/framebuffer/framebuffer.hpp"

namespace XELU {

class RenderWorker;
class ShaderLibrary;
struct FramebufferChange;

// One sampled texture at binding 1: a render target read by copies and
// resolves.
class TextureCopyDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit TextureCopyDescriptorSet(vondo::RenderDevice* device = nullptr);
    uint32_t input = 0;
};

// The downsample pass: its input at binding 1 and its output at binding 2.
class DownsampleDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit DownsampleDescriptorSet(vondo::RenderDevice* device);
    uint32_t input = 0;
    uint32_t output = 0;
};

// The encode passes' source: the target's resolved image at binding 0.
class NativeWriteSourceDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit NativeWriteSourceDescriptorSet(vondo::RenderDevice* device);
    uint32_t input = 0;
};

class RenderTarget {
public:
    // The largest width or height the size functions produce.
    static constexpr int64_t MaxDimension = 16384;

    std::unique_ptr<vondo::RenderTexture> texture;
    // Single-sample copy of a multisampled colour image.
    std::unique_ptr<vondo::RenderTexture> resolvedTexture;
    std::unique_ptr<vondo::RenderTextureView> textureView;
    std::unique_ptr<vondo::RenderTextureView> resolvedTextureView;
    std::unique_ptr<vondo::RenderTexture> downsampledTexture;
    uint32_t downsampledTextureMultiplier = 0;
    // Colour attachment of a depth target's framebuffer.
    std::unique_ptr<vondo::RenderTexture> dummyTexture;
    std::unique_ptr<vondo::RenderFramebuffer> textureFramebuffer;
    std::unique_ptr<vondo::RenderFramebuffer> resolveFramebuffer;
    vondo::RenderMultisampling multisampling;
    vondo::RenderFormat format = vondo::RenderFormat::UNKNOWN;
    std::unique_ptr<TextureCopyDescriptorSet> copySourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> tileCopySourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> resolveSourceSet;
    std::unique_ptr<DownsampleDescriptorSet> downsampleSet;
    std::unique_ptr<NativeWriteSourceDescriptorSet> nativeWriteSourceSet;
    // RDRAM address of the framebuffer; names the GPU objects.
    uint32_t addressForName = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Times `texture` was created.
    uint64_t textureRevision = 0;
    Framebuffer::Type type = Framebuffer::Type::None;
    // Output pixels per native pixel.
    float2 resolutionScale = {1.0f, 1.0f};
    // Above 1 the present thread shows downsampledTexture.
    uint32_t downsampleMultiplier = 1;
    int32_t horizontalMisalignment = 0;
    int32_t inverseHorizontalMisalignment = 0;
    // The multisampled texture holds content resolvedTexture lacks.
    bool resolvePending = false;
    bool usesHDR = false;

    RenderTarget(uint32_t addressForName, Framebuffer::Type type, const vondo::RenderMultisampling& multisampling,
                 bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    void releaseTextures();
    void setupColor(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDepth(RenderWorker* worker, uint32_t width, uint32_t height);
    // Grows the target to cover the size; true when it recreated the image
    // (all contents are lost).
    bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDummy(RenderWorker* worker);
    void setupColorFramebuffer(RenderWorker* worker);
    void setupResolveFramebuffer(RenderWorker* worker);
    void setupDepthFramebuffer(RenderWorker* worker);
    void clearColorTarget(RenderWorker* worker);
    void clearDepthTarget(RenderWorker* worker);
    void recordRasterResolve(RenderWorker* worker, const TextureCopyDescriptorSet* descriptorSet, uint32_t x,
                             uint32_t y, uint32_t width, uint32_t height, const ShaderLibrary* shaderLibrary);
    void markForResolve();
    bool usesResolve() const;
    vondo::RenderTexture* getResolvedTexture() const;
    vondo::RenderTextureView* getResolvedTextureView() const;
    bool isEmpty() const;

    static void computeScaledSize(uint32_t nativeWidth, uint32_t nativeHeight, float2 resolutionScale,
                                  uint32_t& scaledWidth, uint32_t& scaledHeight, uint32_t& misalignment);
    static float2 computeFixedResolutionScale(uint32_t nativeWidth, float2 resolutionScale);
    static vondo::RenderFormat colorBufferFormat(bool usesHDR);
    static vondo::RenderFormat depthBufferFormat();

    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary);
    void resolveTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    void downsampleTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height, const ShaderLibrary* shaderLibrary);
    void copyFromChanges(RenderWorker* worker, const FramebufferChange& change, uint32_t width, uint32_t rowCount,
                         uint32_t rowStart, const ShaderLibrary* shaderLibrary);
};

// A render target's side: at least 1 and at most the largest dimension.
inline int64_t clampDimension(int64_t value) { return std::clamp<int64_t>(value, 1, RenderTarget::MaxDimension); }

// A texture's side: the size rounded up to a multiple of 32.
inline uint32_t roundUp32(uint32_t value) { return uint32_t((uint64_t(value) + 31) & ~uint64_t(31)); }

} // namespace XELU
