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
#include "xelu/presets/preset_scene.hpp"
#include "xelu/draw/texture_binding.hpp"
#include "xelu/records/draw_call_tile.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/interop/gpu_tile.hpp"
#include "xelu/gpu/buffer_pair.hpp"
#include "xelu/gpu/buffer_uploader.hpp"

namespace XELU {

class RasterShaderCache;
class RasterShaderUber;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct TextureMap;
struct RenderFramebufferStorage;
struct Workload;
struct DrawBuffers;
struct OutputBuffers;
struct RenderFramebufferStorage;
struct Texture;
struct FixedRect;
struct GameCall;
struct Projection;

// A run of draws of one framebuffer: the render indices of its draws in
// submission order.
struct RasterScene {
    std::vector<uint32_t> instances;
    uint8_t reserved[16] = {};
    uint64_t reservedCount = 0;
    int32_t modernSceneIndex = -1; // None.
    bool reservedFlag = false;
    bool enabled = true;
};

class FramebufferRenderer {
public:
    // Descriptor indices handed out per frame: 0 to 8,191.
    static constexpr uint32_t MaxTextureDescriptors = 8192;
    static constexpr uint32_t MaxWorldPipelines = 4096;
    static constexpr uint32_t NoIndex = 0xFFFFFFFFu;

    // Texture binding of the frame, per texture-cache slot.
    std::vector<uint32_t> textureVersions;
    std::vector<Texture*> textures;
    std::vector<Texture*> replacementTextures;
    std::vector<std::array<uint32_t, 2>> nativeTextureDescriptorIndices;
    std::vector<uint32_t> textureDescriptorIndices;
    std::vector<CachedTextureBinding> cachedTextureBindings;
    uint32_t textureDescriptorCount = 0;
    bool replacementsActive = false;

    // The frame's draws.
    std::vector<InstanceDrawCall> instanceDrawCalls;
    std::vector<interop::RenderIndices> renderIndices;
    // The odd columns of fills with two halves (InstanceDrawCall), output
    // pixels.
    std::vector<vondo::RenderRect> fillColumns;
    std::vector<DynamicTextureView> dynamicTextureViews;
    // Bring this frame's tile-copy textures to the shader-read layout.
    std::vector<vondo::RenderTextureBarrier> tileCopyBarriers;

    std::unique_ptr<BufferUploader> bufferUploader;

    // Vertex inputs shared by the frame's draws.
    std::array<vondo::RenderInputSlot, 3> rasterInputSlots = {};
    std::array<vondo::RenderVertexBufferView, 3> processedVertexViews = {};
    std::array<vondo::RenderVertexBufferView, 3> rawVertexViews = {};
    vondo::RenderIndexBufferView faceIndexView;
    vondo::RenderBuffer* testedFaceIndexBuffer = nullptr;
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
    std::array<const vondo::RenderPipeline*, MaxWorldPipelines> worldPipelines = {};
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
    const vondo::RenderPipelineLayout* uberPipelineLayout = nullptr;
    std::array<const vondo::RenderPipeline*, 3> uberPipelines = {};

    // Per frame slot.
    std::vector<std::unique_ptr<FramebufferRendererDescriptorCommonSet>> commonSets;
    std::vector<std::unique_ptr<FramebufferRendererDescriptorTextureSet>> textureSets;
    FramebufferRendererDescriptorCommonSet* currentCommonSet = nullptr;
    FramebufferRendererDescriptorTextureSet* currentTextureSet = nullptr;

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
    RSPVertexTestZDescriptorSet* currentVertexTestZSet = nullptr;

    uint32_t frameSlot = 0;
    // The frame parameters, uploaded as one 12-byte block in this order.
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;

    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<BufferUploader*> bufferUploaders;
    uint32_t framebufferCount = 0;
    bool grappleLineDrawn = false;

    // Stand-ins for the texture arrays' unused elements: a 2D colour texture
    // for the texture array (set 1) and a 1D TMEM image for the TMEM array
    // (set 2). Made once, with the first frame slot.
    std::unique_ptr<vondo::RenderTexture> dummyArrayTexture;
    std::unique_ptr<vondo::RenderTexture> dummyArrayTMEM;
    bool dummyArrayReady = false;
    // Bound in place of a draw buffer the workload never uploaded.
    static constexpr uint64_t PlaceholderBufferSize = 256;
    std::unique_ptr<vondo::RenderBuffer> placeholderBuffer;
    // Texture descriptors one frame may hand out on this device.
    uint32_t maxTextureDescriptors = 0;

    // The flag and the graphics API are accepted and not used.
    FramebufferRenderer(RenderWorker* worker, bool renderThread, UserConfiguration::GraphicsAPI graphicsAPI,
                        const ShaderLibrary* shaderLibrary);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // What a caller hands over to draw one framebuffer pair of a workload.
    // The caller zeroes the record, then fills it.
    struct DrawParams {
        RenderWorker* worker = nullptr; // Its device creates the record's buffer and sets.
        RenderFramebufferStorage* fbStorage = nullptr;
        const Workload* workload = nullptr;
        uint32_t fbPairIndex = 0;
        uint32_t fbWidth = 0;  // Native width of the pair's colour image.
        uint32_t fbHeight = 0; // Not read.
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
        RasterShaderCache* rasterShaderCache = nullptr;
        interop::float2 resolutionScale = {1.0f, 1.0f};
        float aspectRatioSource = 1.0f;
        float aspectRatioTarget = 1.0f;
        float extendedOriginWeight = 1.0f;
        float horizontalMisalignment = 0.0f;
        PresetScene presetScene; // Not read.
        uint64_t submissionFrame = 0;
        float interpolationBase = 0.0f; // Not read.
        // 1 draws the workload as recorded; below 1 rectangles are blended
        // from the previous frame's positions.
        float interpolationWeight = 1.0f;
        bool ubershadersOnly = false;
        bool postBlendDither = false;
        bool postBlendDitherNegative = false;
        bool modernTextures = false;
        // The most game calls of the pair that become draws.
        uint32_t callBudget = 0xFFFFFFFFu;
    };

    // One framebuffer drawn in the current frame; records are kept and
    // reused from frame to frame.
    struct Framebuffer {
        // Per frame slot, created on the record's first use in that slot.
        struct DescriptorBindings {
            std::unique_ptr<vondo::RenderBuffer> fbParamsBuffer; // 256 bytes, host-written.
            std::unique_ptr<vondo::RenderDescriptorSet> fbSetWithDepth;
            std::unique_ptr<vondo::RenderDescriptorSet> fbSetWithoutDepth;
            std::unique_ptr<vondo::RenderDescriptorSet> grappleDepthSet;
        };

        std::vector<DescriptorBindings> descriptorBindings;
        vondo::RenderBuffer* fbParamsBuffer = nullptr;
        vondo::RenderDescriptorSet* fbSetWithDepth = nullptr;
        vondo::RenderDescriptorSet* fbSetWithoutDepth = nullptr;
        vondo::RenderDescriptorSet* grappleDepthSet = nullptr;
        RenderFramebufferStorage* storage = nullptr;
        std::vector<RasterScene> rasterScenes;
        // The order recordFramebuffer submits the scenes in.
        std::vector<std::pair<uint32_t, bool>> sceneOrder;
        vondo::RenderViewport viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        interop::ModernGrappleCB grappleConstants = {};
        bool drawGrapple = false;
    };

    std::vector<Framebuffer> framebuffers;

    // Draw building. updateTextureCache resets the frame's texture binding
    // and fills the GPU tiles of texture-cache tiles under the cache's
    // texture-map lock; bindTextures does the same with a map whose lock the
    // caller holds. createGPUTiles fills the GPU tiles of tile-copy tiles.
    // Each handles the tiles of `range` only. Failures throw
    // std::runtime_error.
    void updateTextureCache(TextureCache* textureCache, const std::vector<DrawCallTile>& callTiles,
                            std::vector<interop::GPUTile>& gpuTiles, uint64_t workloadId, TileRange range = {});
    void bindTextures(TextureMap* textureMap, const std::vector<DrawCallTile>& callTiles,
                      std::vector<interop::GPUTile>& gpuTiles, uint64_t workloadId, TileRange range = {});
    void createGPUTiles(const std::vector<DrawCallTile>& callTiles, std::vector<interop::GPUTile>& gpuTiles,
                        const FramebufferManager* framebufferManager, TileRange range = {});
    // A new texture descriptor for a tile copy, also for a copy bound before.
    uint32_t getTextureIndex(const FramebufferManager::TileCopy& tileCopy);
    // Writes the common and texture sets of the current frame slot; texture
    // descriptors only where their content changed.
    void updateShaderDescriptorSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                   const OutputBuffers* outputBuffers, bool, bool);
    // Adds the next framebuffer record of the frame: its descriptor sets, the
    // shared vertex inputs, its viewport and its draws.
    void addFramebuffer(const DrawParams& params);
    // Closes the draw lists of the frame: their uploads and descriptor sets.
    void endFramebuffers(RenderWorker* worker, const DrawBuffers* drawBuffers, const OutputBuffers* outputBuffers,
                         bool unused);
    // Records one framebuffer's scenes; `layout` receives the depth target's
    // final layout. The query context is not used.
    void recordFramebuffer(RenderWorker* worker, uint32_t framebufferIndex, void* queryContext,
                           vondo::RenderTextureLayout& layout);
    void submitRasterScene(RenderWorker* worker, Framebuffer& framebuffer, RenderFramebufferStorage* storage,
                           const RasterScene& scene, bool& depthRead);

    // The texture descriptors one frame may hand out: what the raster
    // layout's texture array holds on this device, at most
    // MaxTextureDescriptors.
    static uint32_t textureDescriptorLimit(const vondo::RenderDeviceCapabilities& capabilities);
    // The size of a texture set for `inUse` descriptors: half again over the
    // need, never more than `limit`.
    static uint32_t textureSetCapacity(uint32_t inUse, uint32_t limit);

    // Starts a new set of framebuffers in the frame slot.
    void resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                           const vondo::RenderMultisampling& multisampling, uint32_t frameSlot);
    void beginRenderFrame();
    void endRenderFrame();
    // Reports the frame's counters when enabled and advances frameCount.
    void advanceFrame(bool unused, uint64_t workloadId);
    // The dummies' layouts, the uploads, the set-up passes and the tile-copy
    // barriers. The flag is not used.
    void recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& bufferUploaders, SetupPass* rspPass,
                     SetupPass* vertexPass, const OutputBuffers* outputBuffers, bool unused);
    void waitForUploaders();
    // Drops the dummies; the next resetFramebuffers makes them anew.
    void updateMultisampling();
    // Switches the depth target between read-only and writable use; false
    // when it already is as requested.
    bool submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool readOnlyDepth,
                           bool& readOnlyDepthState);
    void updateRSPVertexTestZSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                 const OutputBuffers* outputBuffers);

private:
    struct PairWalk;
    struct ProjectionPlacement;
    // The steps of addFramebuffer: take the next record with its frame
    // slot's buffer and sets; bind its sets; take the uber pipelines; point
    // the shared vertex inputs at the workload; then walk the pair's
    // projections (each placed on the screen, the grapple line projected
    // where it belongs) and turn each game call into a fill, a vertex-test-Z
    // mark or a draw (a rectangle placed by its mode).
    Framebuffer& nextFramebufferRecord(vondo::RenderDevice* device);
    void bindFramebufferSets(Framebuffer& record, const RenderFramebufferStorage& storage);
    const RasterShaderUber* takeUberPipelines(RasterShaderCache* rasterShaderCache);
    void bindRasterGeometry(const Workload& workload);
    void walkProjections(PairWalk& walk);
    ProjectionPlacement placeProjection(PairWalk& walk, uint32_t projectionIndex, const Projection& projection);
    void placeGrappleLine(PairWalk& walk, uint32_t projectionIndex, const Projection& projection,
                          const ProjectionPlacement& placement);
    void addGameCall(PairWalk& walk, const Projection& projection, const ProjectionPlacement& placement,
                     const GameCall& gameCall);
    void buildFill(PairWalk& walk, const GameCall& gameCall, const FixedRect* previousRect);
    void buildRasterDraw(PairWalk& walk, const Projection& projection, const ProjectionPlacement& placement,
                         const GameCall& gameCall, const FixedRect* previousRect);
    static void placeRectangle(PairWalk& walk, const GameCall& gameCall, const FixedRect* previousRect,
                               float& scissorAspect, int& scissorShift);

    void releaseDummies();
    // The grapple line over the framebuffer, depth-tested against its depth.
    void recordGrappleLine(RenderWorker* worker, Framebuffer& record, RenderFramebufferStorage* storage,
                           bool& depthRead);
    // The post-blend dither source counters of one dithered draw.
    void countDitherSource(const InstanceDrawCall& draw);
};

} // namespace XELU
