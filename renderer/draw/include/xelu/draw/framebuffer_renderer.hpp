#pragma once

// Turns the framebuffer pairs of one workload into GPU work. Two instances
// exist: the render thread's, and the display-list side's for native
// readback; each is used by one thread only.
//
// Order of use per frame: resetFramebuffers; the framebuffers are added;
// endFramebuffers; recordSetup; each framebuffer is recorded; the caller
// executes the worker's command list, then waitForUploaders and advanceFrame.
// On the render thread beginRenderFrame and endRenderFrame bracket all of it.
//
// This header holds the object, its frame slots, dummy textures, counters and
// set-up recording; the texture binding, the draws of a framebuffer and their
// recording are members that come with the draw building.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/draw/framebuffer_renderer_descriptor_sets.hpp"
#include "xelu/draw/instance_draw_call.hpp"
#include "xelu/draw/setup_pass.hpp"
#include "xelu/debugger/preset_scene.hpp"
#include "xelu/draw/texture_binding.hpp"
#include "xelu/records/draw_call_tile.hpp"
#include "xelu/shaders/interop/gpu_tile.hpp"
#include "xelu/gpu/buffer_pair.hpp"
#include "xelu/gpu/buffer_uploader.hpp"

namespace XELU {

class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct RenderFramebufferStorage;
struct Workload;
struct DrawBuffers;
struct OutputBuffers;
struct RenderFramebufferStorage;
struct Texture;

class FramebufferRenderer {
public:
    // Descriptor indices handed out per frame: 0 to 8,191.
    static constexpr uint32_t MaxTextureDescriptors = 8192;
    static constexpr uint32_t MaxWorldPipelines = 4096;
    static constexpr uint32_t NoIndex = 0xFFFFFFFFu;

    // Texture binding of the frame, per texture-cache slot.
    std::vector<uint32_t> textureVersions;
    std::vector<Texture *> textures;
    std::vector<Texture *> replacementTextures;
    std::vector<std::array<uint32_t, 2>> nativeTextureDescriptorIndices;
    std::vector<uint32_t> textureDescriptorIndices;
    std::vector<CachedTextureBinding> cachedTextureBindings;
    uint32_t textureDescriptorCount = 0;
    bool replacementsActive = false;

    // The frame's draws.
    std::vector<InstanceDrawCall> instanceDrawCalls;
    std::vector<interop::RenderIndices> renderIndices;
    std::vector<DynamicTextureView> dynamicTextureViews;
    // Bring this frame's tile-copy textures to the shader-read layout.
    std::vector<vondo::RenderTextureBarrier> tileCopyBarriers;

    std::unique_ptr<BufferUploader> bufferUploader;

    // Vertex inputs shared by the frame's draws.
    std::array<vondo::RenderInputSlot, 3> rasterInputSlots = {};
    std::array<vondo::RenderVertexBufferView, 3> processedVertexViews = {};
    std::array<vondo::RenderVertexBufferView, 3> rawVertexViews = {};
    vondo::RenderIndexBufferView faceIndexView;
    vondo::RenderBuffer *testedFaceIndexBuffer = nullptr;
    vondo::RenderIndexBufferView testedFaceIndexView;
    BufferPair renderIndicesBuffer;
    uint32_t textureTraceDrawCount = 0;

    // Counters.
    bool renderCountersEnabled = false;
    uint64_t rasterDrawCallCount = 0;
    uint64_t rasterTriangleCount = 0;
    uint64_t workDrawCallCount = 0;
    uint64_t workTriangleCount = 0;
    bool renderFrameActive = false;
    // Distinct specialised pipelines of world draws in this render frame.
    std::array<const vondo::RenderPipeline *, MaxWorldPipelines> worldPipelines = {};
    uint32_t worldPipelineCount = 0;
    bool worldPipelineCountUnavailable = false;
    // The frame counters, in the order they are reported.
    uint64_t rasterScissorPixelCount = 0;
    uint64_t postBlendDitherDrawCallCount = 0;
    uint64_t postBlendDitherTriangleCount = 0;
    uint64_t postBlendDitherScissorPixelCount = 0;
    uint64_t postBlendDitherSourceCallCount = 0;
    uint64_t postBlendDitherAlphaBlendCallCount = 0;
    uint64_t postBlendDitherAlphaOneCallCount = 0;
    uint64_t postBlendDitherAlphaZeroCallCount = 0;
    uint64_t postBlendDitherExactFuseCandidateCount = 0;
    uint64_t postBlendDitherAlphaCompareCallCount = 0;
    uint64_t postBlendDitherCoverageAlphaCallCount = 0;
    uint64_t postBlendDitherCulledCallCount = 0;
    uint64_t postBlendDitherNoNearClipCallCount = 0;
    uint64_t postBlendDitherNegativeCallCount = 0;
    // Nothing draws shadows: these stay 0.
    uint64_t shadowDrawCallCount = 0;
    uint64_t shadowTriangleCount = 0;
    uint64_t staticShadowDrawCallCount = 0;
    uint64_t dynamicShadowDrawCallCount = 0;
    uint64_t staticShadowTriangleCount = 0;
    uint64_t dynamicShadowTriangleCount = 0;

    BufferPair frameParamsBuffer;
    const vondo::RenderPipelineLayout *uberPipelineLayout = nullptr;
    std::array<vondo::RenderPipeline *, 3> uberPipelines = {};

    // Per frame slot.
    std::vector<std::unique_ptr<FramebufferRendererDescriptorCommonSet>> commonSets;
    std::vector<std::unique_ptr<FramebufferRendererDescriptorTextureSet>> textureSets;
    FramebufferRendererDescriptorCommonSet *currentCommonSet = nullptr;
    FramebufferRendererDescriptorTextureSet *currentTextureSet = nullptr;

    // Bound where a framebuffer has no texture of its own; they depend on the
    // multisampling. The views go before the textures.
    std::unique_ptr<vondo::RenderTexture> dummyColorTexture;
    std::unique_ptr<vondo::RenderTexture> dummyDepthTexture;
    std::unique_ptr<vondo::RenderTextureView> dummyColorView;
    std::unique_ptr<vondo::RenderTextureView> dummyDepthView;
    bool dummyColorReady = false;
    bool dummyDepthReady = false;

    // Per frame slot, per texture descriptor: what the slot's texture set
    // holds, so that unchanged descriptors are not written again.
    std::vector<std::vector<uint32_t>> boundTextureVersions;
    std::vector<std::vector<uint32_t>> boundTextureIndices;
    std::vector<std::vector<CachedTextureSource>> boundTextureSources;
    std::vector<bool> boundReplacementsActive;

    std::vector<std::unique_ptr<RSPVertexTestZDescriptorSet>> vertexTestZSets;
    RSPVertexTestZDescriptorSet *currentVertexTestZSet = nullptr;

    uint32_t frameSlot = 0;
    // The frame parameters, uploaded as one 12-byte block in this order.
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;

    const ShaderLibrary *shaderLibrary = nullptr;
    std::vector<BufferUploader *> bufferUploaders;
    uint32_t framebufferCount = 0;
    bool grappleLineDrawn = false;

    // The flag and the graphics API are accepted and not used.
    FramebufferRenderer(RenderWorker *worker, bool renderThread, UserConfiguration::GraphicsAPI graphicsAPI,
                        const ShaderLibrary *shaderLibrary);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer &) = delete;
    FramebufferRenderer &operator=(const FramebufferRenderer &) = delete;

    // What the render thread hands over to draw one accepted framebuffer
    // pair of a workload.
    struct DrawParams {
        RenderWorker *worker = nullptr;
        RenderFramebufferStorage *framebufferStorage = nullptr;
        const Workload *workload = nullptr;
        uint32_t fbPairIndex = 0;
        uint32_t fbWidth = 0;
        uint32_t fbHeight = 0;
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
        RasterShaderCache *shaderCache = nullptr;
        interop::float2 resolutionScale = { 1.0f, 1.0f };
        float aspectRatioSource = 1.0f;
        float aspectRatioTarget = 1.0f;
        float extAspectPercentage = 1.0f;
        PresetScene presetScene;
        float horizontalMisalignment = 0.0f;
        float timeStep = 0.0f;
        float weight = 1.0f;
        bool ubershadersOnly = false;
        bool postBlendNoise = false;
        bool postBlendNoiseNegative = false;
        bool modernTextures = false;
        uint32_t maxGameCall = 0;
    };

    // Draw building: the texture binding of the frame, the GPU tiles of its
    // draw calls, the draws of one accepted pair and their recording (the
    // layout the targets are left in is read and updated).
    void updateTextureCache(TextureCache *textureCache, const std::vector<DrawCallTile> &callTiles,
                            const std::vector<interop::GPUTile> &gpuTiles, uint64_t workloadId);
    void createGPUTiles(const std::vector<DrawCallTile> &callTiles, std::vector<interop::GPUTile> &gpuTiles);
    void addFramebuffer(const DrawParams &params);
    // Closes the draw lists of the frame: their buffers and descriptor sets.
    void endFramebuffers(RenderWorker *worker, const DrawBuffers *drawBuffers, const OutputBuffers *outputBuffers, bool unused);
    void recordFramebuffer(RenderWorker *worker, uint32_t framebufferIndex, void *queryContext,
                           vondo::RenderTextureLayout &layout);

    // Starts a new set of framebuffers in the frame slot.
    void resetFramebuffers(RenderWorker *worker, bool viewUbershaders, float ditherNoiseStrength,
                           const vondo::RenderMultisampling &multisampling, uint32_t frameSlot);
    void beginRenderFrame();
    void endRenderFrame();
    // Reports the frame's counters when enabled and advances frameCount.
    void advanceFrame(bool unused, uint64_t workloadId);
    // The dummies' layouts, the uploads, the set-up passes and the tile-copy
    // barriers. The flag is not used.
    void recordSetup(RenderWorker *worker, const std::vector<BufferUploader *> &bufferUploaders, SetupPass *rspPass,
                     SetupPass *vertexPass, const OutputBuffers *outputBuffers, bool unused);
    void waitForUploaders();
    // Drops the dummies; the next resetFramebuffers makes them anew.
    void updateMultisampling();
    // Switches the depth target between read-only and writable use; false
    // when it already is as requested.
    bool submitDepthAccess(RenderWorker *worker, RenderFramebufferStorage *storage, bool readOnlyDepth,
                           bool &readOnlyDepthState);
    void updateRSPVertexTestZSet(RenderWorker *worker, const DrawBuffers *drawBuffers,
                                 const OutputBuffers *outputBuffers);

private:
    void releaseDummies();
};

} // namespace XELU
