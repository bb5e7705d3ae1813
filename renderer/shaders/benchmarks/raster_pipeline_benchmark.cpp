// Raster pipelines on lavapipe: how long a material takes to specialise (morsk
// alone, and the whole pipeline through morsk or through native
// specialisation constants), and what one draw costs through the generic
// pipeline against the material's own pipeline; and the pipeline set-up of
// the application's stage "shader pipelines" (the shader library's two steps
// and the uber pipelines up to the wait for them), as on the way to the first
// frame.
//
// Runs on lavapipe without the validation layer (VK_ICD_FILENAMES is set to
// lavapipe unless the caller set it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vondo/render_descriptor_set.hpp"
#include "vondo/vulkan_factory.hpp"
#include "xelu/shaders/interop/gpu_tile.hpp"
#include "xelu/shaders/interop/raster_params.hpp"
#include "xelu/shaders/interop/rdp_params.hpp"
#include "xelu/shaders/interop/rdp_tile.hpp"
#include "xelu/shaders/raster_descriptor_sets.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace {

using namespace vondo;
using XELU::ShaderDescription;

// Side length of the colour and depth targets in pixels. The viewport, the scissor and the
// background texture use it too, so they stay the same size.
constexpr uint32_t Size = 128;
// Several draws share one submission, so the cost of recording, submitting and waiting is spread
// over 16 quads. The draw benchmarks multiply by it to report draws as items.
constexpr uint32_t DrawsPerSubmission = 16;

// (A - B) x C + D fields of both cycles packed into the combiner words.
struct Cycle {
    // Selector numbers for one cycle: a to d for the colour formula, aa to ad for the alpha one.
    uint32_t a, b, c, d, aa, ab, ac, ad;
};

// Packs two cycles into the two combiner words, c0 being the first. The fields are shifted without
// masking, so a and b must stay below 16, c below 32 and the others below 8, or they spill into a
// neighbour. Example: a second cycle with a = 8 and c = 31 adds 0x100 | 0x1F = 0x11F to ccL.
ShaderDescription material(const Cycle& c0, const Cycle& c1, uint32_t omL, uint32_t omH, uint32_t flags) {
    ShaderDescription d;
    d.ccL = (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
    d.ccH = (c0.b << 28) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) |
            (c1.d << 6) | (c1.ab << 3) | c1.ad;
    d.omL = omL;
    d.omH = omH;
    d.flags = flags;
    return d;
}

// 0: shade only; 1: texel x shade with fog in the blender; 2: two cycles of two
// filtered texels with transparency; 3: a TMEM-decoded CI4 texel through a palette.
ShaderDescription benchmarkMaterial(int64_t index) {
    // Fills the first cycle of the materials that need just one. shade and texel differ from it
    // only in d and ad, so their value comes in through the added D term.
    const Cycle none = {8, 8, 31, 7, 7, 7, 7, 7};
    const Cycle shade = {8, 8, 31, 4, 7, 7, 7, 4};
    const Cycle texelTimesShade = {1, 8, 4, 7, 1, 7, 4, 7};
    const Cycle combinedMinusEnv = {0, 5, 1, 5, 0, 7, 1, 7};
    const Cycle texel = {8, 8, 31, 1, 7, 7, 7, 1};
    const uint32_t base = (1u << 0) | (1u << 3) | (1u << 27); // rectangle, smooth, upscale
    const uint32_t texel0 = 1u << 17, texel1 = 1u << 18;
    const uint32_t cvgFull = 2u << 8;
    const uint32_t fog = (3u << 30) | (2u << 26) | (1u << 14);
    const uint32_t transparent = (1u << 22) | (1u << 14);
    // Materials 0, 1 and 3 put their formula in the second cycle and none in the first; material 2
    // uses both. The last one is the default case, so an index above 3 would also get it, but
    // materialName has names for 0 to 3 only.
    switch (index) {
    case 0: return material(none, shade, cvgFull, 0, base);
    case 1: return material(none, texelTimesShade, cvgFull | fog, 0, base | texel0);
    case 2:
        return material(texelTimesShade, combinedMinusEnv, transparent, (1u << 20) | (2u << 12),
                        base | texel0 | texel1);
    default: return material(none, texel, cvgFull, 0x8000u, base | texel0 | (1u << 8));
    }
}

const char* materialName(int64_t index) {
    static const char* const names[] = {"shade", "texel_fog", "two_cycle_filtered", "tmem_ci4"};
    return names[index];
}

// One device, the library, the generic pipelines and a small scene, made once.
struct Environment {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<XELU::ShaderLibrary> library;
    std::unique_ptr<XELU::RasterShaderUber> uber;
    XELU::OptimizerCacheSPIRV optimizerCache;
    RenderMultisampling one;

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandFence> fence;
    // Own what upload and texture create until the environment goes. Callers get plain pointers,
    // which stay valid when a vector grows because only the unique_ptrs move.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    std::vector<std::unique_ptr<RenderTexture>> textures;
    std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
    std::unique_ptr<XELU::FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    // Borrowed from the vectors above and set by buildScene; never freed through these pointers.
    RenderBuffer* paramsBuffer = nullptr;
    RenderBuffer* vertexBuffers[3] = {};
    RenderTexture* target = nullptr;
    RenderTexture* depth = nullptr;

    // Builds things in the order they depend on each other: the library needs the device, the
    // generic pipelines need the library, and the scene needs the queue, the fence and the
    // library's samplers. If an exception leaves the constructor, the destructor's body does not
    // run and the finished members clean up after themselves.
    Environment() {
        // Has to come before the Vulkan interface is created, because the loader reads the
        // variable then. The last argument 0 keeps a value the caller has set.
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        std::string error;
        renderInterface = CreateVulkanInterface(nullptr, &error);
        if (renderInterface == nullptr) {
            throw std::runtime_error("no Vulkan interface: " + error);
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            throw std::runtime_error("no Vulkan device");
        }
        library = std::make_unique<XELU::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), one);
        uber = std::make_unique<XELU::RasterShaderUber>(device.get(), RenderShaderFormat::SPIRV, one, library.get(), 8);
        // Waits here so that pipelines still being compiled do not compete with the first
        // measurement.
        uber->waitForPipelineCreation();
        // The morsk benchmarks read the cached modules, so the cache has to be filled before one
        // of them runs.
        optimizerCache.initialize();
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        fence = device->createCommandFence();
        buildScene();
    }

    // Releases users before what they use: the framebuffer and descriptor sets before textures and
    // buffers, the pipelines before the library, and the device after the objects made from it.
    // The interface is left to the member destruction that follows.
    ~Environment() {
        framebuffer.reset();
        commonSet.reset();
        sets.clear();
        textures.clear();
        buffers.clear();
        fence.reset();
        queue.reset();
        uber.reset();
        library.reset();
        device.reset();
    }

    // Puts size bytes from data into a new CPU-writable buffer. data must be readable for the full
    // size, and may go away afterwards because the bytes are copied at once.
    RenderBuffer* upload(const void* data, uint64_t size, RenderBufferFlags flags) {
        buffers.push_back(device->createBuffer({size, RenderHeapType::UPLOAD, flags, false}));
        std::memcpy(buffers.back()->map(0, nullptr), data, size);
        buffers.back()->unmap(0, nullptr);
        return buffers.back().get();
    }

    RenderTexture* texture(uint32_t width, uint32_t height, RenderFormat format, RenderTextureFlags flags = 0) {
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(width, height, 1, format, flags);
        // A height of 0 asks for a one-dimensional texture. It is described with height 1, since a
        // texture has no zero extent.
        if (height == 0) {
            desc = RenderTextureDesc::Texture2D(width, 1, 1, format, flags);
            desc.dimension = RenderTextureDimension::TEXTURE_1D;
        }
        textures.push_back(device->createTexture(desc));
        return textures.back().get();
    }

    // Ends the list, submits it and blocks until the fence is signalled. When it returns the GPU
    // is done, so the caller can drop the list and rewrite the buffers it read.
    void submit(RenderCommandList* list) {
        list->end();
        const RenderCommandList* lists[] = {list};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // Creates the inputs of a draw: vertex buffers, parameter buffers, textures, targets and
    // descriptor sets. The texture contents are copied in one submission, which also brings the
    // targets into the layouts that drawQuads relies on.
    void buildScene() {
        // A quad over the whole target, its texture coordinates spanning the
        // 32 x 32 texture four times.
        const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
        float positions[6][4], uvs[6][2], colors[6][4];
        for (int i = 0; i < 6; i++) {
            // Maps the corner range 0 to 1 to clip space with y turned over: corner (0, 0) becomes
            // (-1, 1) and corner (1, 1) becomes (1, -1).
            positions[i][0] = corners[i][0] * 2.0f - 1.0f;
            positions[i][1] = 1.0f - corners[i][1] * 2.0f;
            positions[i][2] = 0.5f;
            positions[i][3] = 1.0f;
            // 128 texels across a 32-texel texture repeat it four times, and with a 128-pixel
            // target each pixel steps by one texel.
            uvs[i][0] = corners[i][0] * 128.0f;
            uvs[i][1] = corners[i][1] * 128.0f;
            colors[i][0] = corners[i][0];
            colors[i][1] = corners[i][1];
            colors[i][2] = 0.5f;
            colors[i][3] = 0.75f;
        }
        vertexBuffers[0] = upload(positions, sizeof(positions), RenderBufferFlag::VERTEX);
        vertexBuffers[1] = upload(uvs, sizeof(uvs), RenderBufferFlag::VERTEX);
        vertexBuffers[2] = upload(colors, sizeof(colors), RenderBufferFlag::VERTEX);

        // The alignment pads the block to a multiple of 256 bytes, so the upload and the
        // descriptor can use a size of 256 without reading past the object.
        struct alignas(256) {
            XELU::interop::FrameParams frame;
        } frameBlock;
        frameBlock.frame.frameCount = 3;
        RenderBuffer* frameBuffer = upload(&frameBlock, 256, RenderBufferFlag::CONSTANT);
        struct alignas(256) {
            XELU::interop::FramebufferParams params;
        } fbBlock;
        fbBlock.params.resolution = {float(Size), float(Size)};
        fbBlock.params.resolutionScale = {1.0f, 1.0f};
        RenderBuffer* fbParams = upload(&fbBlock, 256, RenderBufferFlag::CONSTANT);
        // The one entry that the draws look up with renderIndex 0. It points to instance 0 and to
        // the two tiles from index 0 on.
        XELU::interop::RenderIndices indices;
        indices.instanceIndex = 0;
        indices.rdpTileIndex = 0;
        indices.rdpTileCount = 2;
        RenderBuffer* indicesBuffer = upload(&indices, sizeof(indices), RenderBufferFlag::STORAGE);
        XELU::interop::RDPParams rdp;
        rdp.primColor = {0.8f, 0.4f, 0.2f, 0.6f};
        rdp.envColor = {0.1f, 0.3f, 0.5f, 0.7f};
        rdp.fogColor = {0.9f, 0.8f, 0.1f, 0.4f};
        rdp.blendColor = {0.2f, 0.2f, 0.9f, 0.5f};
        RenderBuffer* rdpBuffer = upload(&rdp, sizeof(rdp), RenderBufferFlag::STORAGE);
        XELU::interop::RDPTile rdpTiles[2];
        XELU::interop::GPUTile gpuTiles[2];
        for (int t = 0; t < 2; t++) {
            rdpTiles[t].fmt = 2;
            rdpTiles[t].siz = 0;
            rdpTiles[t].stride = 16;
            rdpTiles[t].masks = 5;
            rdpTiles[t].maskt = 5;
            rdpTiles[t].shifts = 1.0f;
            rdpTiles[t].shiftt = 1.0f;
            rdpTiles[t].lrs = 31 * 4;
            rdpTiles[t].lrt = 31 * 4;
            gpuTiles[t].ulScale = {1.0f, 1.0f};
            gpuTiles[t].tcScale = {1.0f, 1.0f};
            gpuTiles[t].texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
            // Tile t samples entry t of the texture set, where the two images are bound in the
            // same order.
            gpuTiles[t].textureIndex = uint32_t(t);
            gpuTiles[t].textureDimensions = {32.0f, 32.0f, 1.0f};
            gpuTiles[t].flags = 8; // TMEM-decodable (used only with the overflow flag)
        }
        RenderBuffer* rdpTileBuffer = upload(rdpTiles, sizeof(rdpTiles), RenderBufferFlag::STORAGE);
        RenderBuffer* gpuTileBuffer = upload(gpuTiles, sizeof(gpuTiles), RenderBufferFlag::STORAGE);
        // Zeroed for now; setMaterial writes the words of the current material before a benchmark
        // draws.
        XELU::interop::RenderParams params = {};
        paramsBuffer = upload(&params, sizeof(params), RenderBufferFlag::STORAGE);

        std::vector<uint8_t> texels(32 * 32 * 4);
        std::vector<uint8_t> tmem(4096);
        // A fixed seed gives the same texels on each run, so timings compare the same work. The
        // generator's top byte is taken because the low bits of such a sequence repeat after short
        // periods.
        uint32_t seed = 0x2468ACEu;
        for (uint8_t& b : texels) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        for (uint8_t& b : tmem) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        RenderTexture* images[2] = {texture(32, 32, RenderFormat::R8G8B8A8_UNORM),
                                    texture(32, 32, RenderFormat::R8G8B8A8_UNORM)};
        // Height 0 makes this the one-dimensional texture of 4096 single-byte texels.
        RenderTexture* tmemTexture = texture(4096, 0, RenderFormat::R8_UINT);
        RenderTexture* background = texture(Size, Size, RenderFormat::R32_FLOAT);
        target = texture(Size, Size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        depth = texture(Size, Size, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
        const RenderTexture* attachments[] = {target};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        fbDesc.depthAttachment = depth;
        framebuffer = device->createFramebuffer(fbDesc);

        std::unique_ptr<RenderCommandList> list = queue->createCommandList();
        list->begin();
        // Records the filling of one texture: staging buffer, move to the copy layout, copy, move
        // to the shader-read layout. The staging buffer is kept in buffers, so it outlives the
        // submission that reads it. Rows are tightly packed, the row width being the texture
        // width; a 32 x 32 image at 4 bytes a texel takes 4096 bytes.
        auto copy = [&](RenderTexture* texture, RenderFormat format, uint32_t width, uint32_t height, const void* data,
                        uint32_t texelSize) {
            RenderBuffer* source = upload(data, uint64_t(width) * height * texelSize, 0);
            RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_DEST};
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::Subresource(texture),
                RenderTextureCopyLocation::PlacedFootprint(source, format, width, height, 1, width));
            RenderTextureBarrier toRead = {texture, RenderTextureLayout::SHADER_READ};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        };
        copy(images[0], RenderFormat::R8G8B8A8_UNORM, 32, 32, texels.data(), 4);
        copy(images[1], RenderFormat::R8G8B8A8_UNORM, 32, 32, texels.data(), 4);
        // Passes height 1, not the 0 used at creation, because the byte count is width x height x
        // texel size.
        copy(tmemTexture, RenderFormat::R8_UINT, 4096, 1, tmem.data(), 1);
        // The same depth, 0.5, as the quad's vertices, for each of the 128 x 128 pixels.
        const std::vector<float> depthValues(Size * Size, 0.5f);
        copy(background, RenderFormat::R32_FLOAT, Size, Size, depthValues.data(), 4);
        // Done once here. drawQuads records no barriers and expects the targets to be in these
        // layouts already.
        RenderTextureBarrier targets[2] = {{target, RenderTextureLayout::COLOR_WRITE},
                                           {depth, RenderTextureLayout::DEPTH_WRITE}};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, targets, 2);
        // The copies have finished when this returns, so the textures hold their contents before
        // the first draw.
        submit(list.get());

        commonSet = std::make_unique<XELU::FramebufferRendererDescriptorCommonSet>(library->samplerLibrary, false,
                                                                                   device.get());
        commonSet->setBuffer(commonSet->frParams, frameBuffer, 256);
        commonSet->setBuffer(commonSet->instanceRDPParams, rdpBuffer);
        commonSet->setBuffer(commonSet->RDPTiles, rdpTileBuffer);
        commonSet->setBuffer(commonSet->GPUTiles, gpuTileBuffer);
        commonSet->setBuffer(commonSet->instanceRenderIndices, indicesBuffer);
        // Bound once for good: setMaterial changes the contents of this buffer, not the binding.
        commonSet->setBuffer(commonSet->DynamicRenderParams, paramsBuffer);
        // One builder creates both texture sets, so they share a layout. The first holds the two
        // images, the second the TMEM texture at index 0; the remaining entries are left unset.
        RenderDescriptorSetBuilder textureSet;
        textureSet.begin();
        textureSet.addTexture(0, XELU::RasterTextureCount(device->getCapabilities()));
        textureSet.end(true, XELU::RasterTextureCount(device->getCapabilities()));
        sets.push_back(textureSet.create(device.get()));
        sets.back()->setTexture(0, images[0], RenderTextureLayout::SHADER_READ);
        sets.back()->setTexture(1, images[1], RenderTextureLayout::SHADER_READ);
        sets.push_back(textureSet.create(device.get()));
        sets.back()->setTexture(0, tmemTexture, RenderTextureLayout::SHADER_READ);
        RenderDescriptorSetBuilder fbSet;
        fbSet.begin();
        fbSet.addConstantBuffer(0);
        fbSet.addTexture(1);
        fbSet.addTexture(2);
        fbSet.end();
        // Third in sets. drawQuads binds sets 0, 1 and 2 by position to the slots 1, 2 and 3, so
        // the order of these push_back calls matters.
        sets.push_back(fbSet.create(device.get()));
        sets.back()->setBuffer(0, fbParams, 256);
        // One texture serves both background slots, 1 and 2.
        sets.back()->setTexture(1, background, RenderTextureLayout::SHADER_READ);
        sets.back()->setTexture(2, background, RenderTextureLayout::SHADER_READ);
    }

    // The generic pipelines read the material's words from the buffer.
    void setMaterial(const ShaderDescription& d) {
        // The words go in the order of RenderParams, combiner before other modes, unlike the
        // specialisation constants in MorskSpecializePixelStage. Writing the buffer in place works
        // because submit has waited for the draws that read it.
        const XELU::interop::RenderParams params = {d.ccL, d.ccH, d.omL, d.omH, d.flags};
        std::memcpy(paramsBuffer->map(0, nullptr), &params, sizeof(params));
        paramsBuffer->unmap(0, nullptr);
    }

    // Records `DrawsPerSubmission` full-target quads, submits and waits.
    void drawQuads(const RenderPipeline* pipeline) {
        // A new list per call, so its creation and recording are part of the time that the draw
        // benchmarks report.
        std::unique_ptr<RenderCommandList> list = queue->createCommandList();
        list->begin();
        list->setFramebuffer(framebuffer.get());
        const RenderViewport viewport = {0.0f, 0.0f, float(Size), float(Size), 0.0f, 1.0f};
        const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setPipeline(pipeline);
        // The material pipelines are created with this same layout, which is why one set of
        // bindings serves generic and specialised pipelines alike.
        list->setGraphicsPipelineLayout(uber->pipelineLayout.get());
        list->setGraphicsDescriptorSet(commonSet->get(), 0);
        list->setGraphicsDescriptorSet(sets[0].get(), 1);
        list->setGraphicsDescriptorSet(sets[1].get(), 2);
        list->setGraphicsDescriptorSet(sets[2].get(), 3);
        XELU::interop::RasterParams push;
        // Selects entry 0 of the render indices, the only one uploaded.
        push.renderIndex = 0;
        push.screenScale = {1.0f, 1.0f};
        list->setGraphicsPushConstants(0, &push);
        const RenderVertexBufferView views[3] = {{vertexBuffers[0]}, {vertexBuffers[1]}, {vertexBuffers[2]}};
        list->setVertexBuffers(0, views, 3, XELU::RasterInputSlots);
        // The quads cover one another and nothing clears the targets in between, so colour and
        // depth carry over from draw to draw and from one submission to the next.
        for (uint32_t i = 0; i < DrawsPerSubmission; i++) {
            list->drawInstanced(6, 1, 0, 0);
        }
        submit(list.get());
    }
};

Environment& environment() {
    // Built on the first call, by whichever benchmark runs first, and shared by the rest. The
    // benchmarks call this before their timing loop, so the building is not measured. If the
    // constructor throws, the next call tries again.
    static Environment env;
    return env;
}

// The application's stage "shader pipelines" on the environment's device:
// wall time of each step, in ms.
void ShaderPipelinesSetUp(benchmark::State& state) {
    Environment& env = environment();
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // Sums over the iterations, divided by their number at the end, so the counters are averages
    // in ms for one set-up.
    double common = 0.0, multisampling = 0.0, uberStart = 0.0, uberWait = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // A new library and new generic pipelines in each iteration; only the interface, the
        // device and the multisampling setting come from the environment.
        XELU::ShaderLibrary library(false, false);
        library.setupCommonShaders(env.renderInterface.get(), env.device.get());
        common += since(start);
        Clock::time_point step = Clock::now();
        library.setupMultisamplingShaders(env.renderInterface.get(), env.device.get(), env.one);
        multisampling += since(step);
        // Restarts the clock, so the constructor, which starts the pipeline creation, is timed
        // apart from the wait for its end.
        step = Clock::now();
        XELU::RasterShaderUber uber(env.device.get(), RenderShaderFormat::SPIRV, env.one, &library,
                                    uint32_t(state.range(0)));
        uberStart += since(step);
        step = Clock::now();
        uber.waitForPipelineCreation();
        uberWait += since(step);
        // Milliseconds to the seconds that the benchmark library expects: 250 ms is passed as
        // 0.25. It is read before the end of the loop body, so destroying the pipelines and the
        // library is not counted.
        state.SetIterationTime(since(start) / 1e3);
    }

    const double n = double(state.iterations());
    state.counters["common_ms"] = common / n;
    state.counters["multisampling_ms"] = multisampling / n;
    state.counters["uber_start_ms"] = uberStart / n;
    state.counters["uber_wait_ms"] = uberWait / n;
}
// The argument goes to the last parameter of the RasterShaderUber constructor. Manual time makes
// the benchmark report the value set above instead of its own measurement.
BENCHMARK(ShaderPipelinesSetUp)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// morsk alone: the pixel module of the material specialised and reduced.
void MorskSpecializePixelStage(benchmark::State& state) {
    Environment& env = environment();
    const ShaderDescription d = benchmarkMaterial(state.range(0));
    std::vector<morsk::SpecConstant> constants(5);
    // The position is the constant's id: omL and omH come first, then the combiner words and the
    // flags. Swapping two would specialise the module for another material without an error here.
    const uint32_t values[5] = {d.omL, d.omH, d.ccL, d.ccH, d.flags};
    for (uint32_t i = 0; i < 5; i++) {
        constants[i].specId = i;
        constants[i].values.assign(1, values[i]);
    }
    morsk::Options options;
    options.removeDeadCode = true;
    // Declared outside the loop, so iterations can reuse its memory. The size reported afterwards
    // is that of the last run.
    std::vector<uint8_t> output;
    for (auto _ : state) {
        if (!morsk::Optimizer::run(env.optimizerCache.rasterPS, constants.data(), 5, output, options)) {
            // After SkipWithError the loop has to be left by hand, or it would go on with the
            // failed module.
            state.SkipWithError("morsk rejected the module");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["output_bytes"] = double(output.size());
    state.SetLabel(materialName(state.range(0)));
}
BENCHMARK(MorskSpecializePixelStage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A whole material pipeline: morsk, then the driver's pipeline creation.
void MaterialPipelineMorsk(benchmark::State& state) {
    Environment& env = environment();
    const ShaderDescription d = benchmarkMaterial(state.range(0));
    for (auto _ : state) {
        // Built and destroyed within the iteration, so the time includes the destruction of the
        // pipeline.
        XELU::RasterShader shader(env.device.get(), d, env.uber->pipelineLayout.get(), RenderShaderFormat::SPIRV,
                                  env.one, &env.optimizerCache);
        benchmark::DoNotOptimize(shader.pipeline.get());
    }
    state.SetLabel(materialName(state.range(0)));
}
// Reports wall time: CPU time would cover the benchmark's own thread and miss work that the driver
// does on others.
BENCHMARK(MaterialPipelineMorsk)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole material pipeline from the unreduced module with native
// specialisation constants.
void MaterialPipelineNativeConstants(benchmark::State& state) {
    Environment& env = environment();
    const ShaderDescription d = benchmarkMaterial(state.range(0));
    for (auto _ : state) {
        // The null cache makes the difference to MaterialPipelineMorsk: morsk is left out and the
        // driver receives the constants itself.
        XELU::RasterShader shader(env.device.get(), d, env.uber->pipelineLayout.get(), RenderShaderFormat::SPIRV,
                                  env.one, nullptr);
        benchmark::DoNotOptimize(shader.pipeline.get());
    }
    state.SetLabel(materialName(state.range(0)));
}
// Fixed at three iterations, which bounds the run time however long a pipeline takes.
BENCHMARK(MaterialPipelineNativeConstants)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 16 quads of 128 x 128 pixels per submission through the generic pipeline
// of the material's depth and coverage state. The first submission, which
// compiles the fragment code, is made before timing.
void DrawGeneric(benchmark::State& state) {
    Environment& env = environment();
    const ShaderDescription d = benchmarkMaterial(state.range(0));
    // Picks the generic pipeline by depth compare, depth update and coverage mode. The rest of the
    // material reaches the shader through the buffer that setMaterial writes, which therefore has
    // to happen before the first draw.
    const XELU::RasterPipelineState s = XELU::RasterPipelineState::fromDescription(d);
    const RenderPipeline* pipeline = env.uber->getPipeline(s.zCmp, s.zUpd, s.cvgAdd);
    env.setMaterial(d);
    env.drawQuads(pipeline);
    for (auto _ : state) {
        env.drawQuads(pipeline);
    }
    // Counts draws, not submissions: 100 iterations are 1600 items, so the rate is in quads per
    // second.
    state.SetItemsProcessed(int64_t(state.iterations()) * DrawsPerSubmission);
    state.SetLabel(materialName(state.range(0)));
}
BENCHMARK(DrawGeneric)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same draws through the material's morsk-specialised pipeline.
void DrawSpecialized(benchmark::State& state) {
    Environment& env = environment();
    const ShaderDescription d = benchmarkMaterial(state.range(0));
    // Created before the loop, so specialisation and pipeline creation stay out of the draw times.
    // It lives until the function ends, after drawQuads has waited for the last submission using
    // it.
    XELU::RasterShader shader(env.device.get(), d, env.uber->pipelineLayout.get(), RenderShaderFormat::SPIRV, env.one,
                              &env.optimizerCache);
    // Writes the same words as DrawGeneric does, so the two benchmarks differ in the pipeline and
    // not in the scene's data.
    env.setMaterial(d);
    // An untimed first submission, as in DrawGeneric, so that work the driver puts off until the
    // first draw is not measured.
    env.drawQuads(shader.pipeline.get());
    for (auto _ : state) {
        env.drawQuads(shader.pipeline.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * DrawsPerSubmission);
    state.SetLabel(materialName(state.range(0)));
}
BENCHMARK(DrawSpecialized)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
