/*
 * Draws the video interface's picture into the swap chain with a single three-vertex draw. render
 * picks the pipeline and sampler for the requested filter, rebuilds its cached descriptor set when
 * the sampler differs from the last one, and writes the frame's texture into it.
 * getViewportAndScissor then works out where the picture lands in the window, and the scaled sizes
 * and gamma go to the shader as push constants. Nothing here begins the command list or binds a
 * framebuffer, so the caller must have done both.
 */
#include "xelu/app/vi_renderer.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// The pass's texture at binding 1 and its immutable sampler at binding 2.
class VIDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    // The sampler is fixed into the set as an immutable one, which is why a change of filter needs
    // a new object and cannot be written into an existing set.
    VIDescriptorSet(vondo::RenderDevice* device, const vondo::RenderSampler* sampler) {
        builder.begin();
        texture = builder.addTexture(1);
        // The parameter hides the field of the same name: the field holds the index the builder
        // returns, the parameter the sampler itself.
        this->sampler = builder.addImmutableSampler(2, sampler);
        end(device);
    }
    uint32_t texture = 0;
    uint32_t sampler = 0;
};

// Copied as raw bytes into the push constants, so the order and types of the fields must agree
// with the shader's block.
struct VideoInterfaceConstants {
    float videoWidth;
    float videoHeight;
    float textureWidth;
    float textureHeight;
    float gamma;
};
// Five floats of 4 bytes without padding; render pushes sizeof of the struct, so a new field also
// changes the pushed range.
static_assert(sizeof(VideoInterfaceConstants) == 20);

// Shared by all renderers in the process, so the trace describes one early frame and does not
// repeat per frame.
std::atomic<bool> tracePrinted{false};

} // namespace

VIRenderer::VIRenderer() = default;

VIRenderer::~VIRenderer() = default;

// Viewport and scissor come from the same centred, aspect-preserving fit, so picture and crop stay
// aligned.
void VIRenderer::getViewportAndScissor(const vondo::RenderSwapChain* swapChain, const VI& vi, float resolutionScaleX,
                                       float resolutionScaleY, uint32_t downsample, bool useFbSize,
                                       vondo::RenderViewport& viewport, vondo::RenderRect& scissor) {
    float contentWidth = 320.0f;
    float contentHeight = 240.0f;
    if (useFbSize) {
        const interop::uint2 size = vi.fbSize();
        contentWidth = float(size.x);
        contentHeight = float(size.y);
    }

    // downsample is a divisor and must not be 0. A factor common to both axes cancels out again
    // through k, so only the ratio of the two resolution scales affects the final rectangles.
    const float scaledWidth = contentWidth * resolutionScaleX / float(downsample);
    const float scaledHeight = contentHeight * resolutionScaleY / float(downsample);
    const float outputWidth = float(swapChain->getWidth());
    const float outputHeight = float(swapChain->getHeight());
    // An output wider than the content is limited by its height, otherwise by its width. Content
    // of 640x480 on 1920x1080 has ratios 1.33 and 1.78, so k is 1080 / 480 = 2.25; mapX then sends
    // 0 to 240 and 640 to 1680, leaving bars of 240 pixels.
    const float k = (outputWidth / outputHeight > scaledWidth / scaledHeight) ? outputHeight / scaledHeight
                                                                              : outputWidth / scaledWidth;
    auto mapX = [&](float x) { return (x - scaledWidth / 2.0f) * k + outputWidth / 2.0f; };
    auto mapY = [&](float y) { return (y - scaledHeight / 2.0f) * k + outputHeight / 2.0f; };

    // The rectangles are fractions of the content, with x and y as the corner and z and w as the
    // size. The viewport wants a size, the scissor wants edges.
    const interop::float4 view = vi.viewRectangle();
    const float left = mapX(view.x * scaledWidth);
    const float top = mapY(view.y * scaledHeight);
    const float right = mapX((view.x + view.z) * scaledWidth);
    const float bottom = mapY((view.y + view.w) * scaledHeight);
    viewport = {left, top, right - left, bottom - top, 0.0f, 1.0f};

    const interop::float4 crop = vi.cropRectangle();
    // Edges are rounded to the nearest pixel because the scissor is integral, while the viewport
    // keeps its fractions.
    scissor.left = int32_t(lroundf(mapX(crop.x * scaledWidth)));
    scissor.top = int32_t(lroundf(mapY(crop.y * scaledHeight)));
    scissor.right = int32_t(lroundf(mapX((crop.x + crop.z) * scaledWidth)));
    scissor.bottom = int32_t(lroundf(mapY((crop.y + crop.w) * scaledHeight)));
}

void VIRenderer::render(const RenderParams& params) {
    const ShaderLibrary* library = params.shaderLibrary;
    const ShaderPipeline* pipeline = &library->videoInterfaceLinear;
    // Linear is the fallback for the remaining filters. Antialiased pixel scaling swaps the
    // pipeline but keeps this linear sampler.
    const vondo::RenderSampler* sampler = library->samplerLibrary.linear.borderBorder.get();
    if (params.filter == UserConfiguration::Filtering::Nearest) {
        pipeline = &library->videoInterfaceNearest;
        sampler = library->samplerLibrary.nearest.borderBorder.get();
    } else if (params.filter == UserConfiguration::Filtering::AntiAliasedPixelScaling) {
        pipeline = &library->videoInterfacePixel;
    }

    // Samplers are compared by address. As long as the filter keeps the same sampler, the set is
    // reused and just its texture is rewritten, so earlier GPU work that reads the set must have
    // finished by then.
    if (descriptorSet == nullptr || descriptorSampler != sampler) {
        descriptorSet.reset();
        descriptorSet = std::make_unique<VIDescriptorSet>(params.device, sampler);
        descriptorSampler = sampler;
    }
    const auto* set = static_cast<const VIDescriptorSet*>(descriptorSet.get());
    descriptorSet->setTexture(set->texture, params.texture, vondo::RenderTextureLayout::SHADER_READ);

    const VI& vi = *params.vi;
    vondo::RenderViewport viewport;
    vondo::RenderRect scissor;
    getViewportAndScissor(params.swapChain, vi, params.resolutionScale.x, params.resolutionScale.y, params.downsample,
                          params.removeBlackBorders, viewport, scissor);
    vondo::RenderCommandList* list = params.commandList;
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);

    const interop::uint2 fbSize = vi.fbSize();
    VideoInterfaceConstants constants;
    // Taken from the framebuffer size whether or not borders are removed, unlike the content size
    // used for the viewport.
    constants.videoWidth = float(fbSize.x) * params.resolutionScale.x / float(params.downsample);
    constants.videoHeight = float(fbSize.y) * params.resolutionScale.y / float(params.downsample);
    constants.textureWidth = float(params.textureWidth);
    constants.textureHeight = float(params.textureHeight);
    constants.gamma = vi.gamma();

    // The flag is tested first, so the environment is no longer read once the line has been
    // printed. The output= pair repeats the viewport's size, not the swap chain's.
    if (!tracePrinted.load() && getenv("JORVO_LEVEL_TRACE") != nullptr) {
        tracePrinted.store(true);
        fprintf(stderr,
                "JORVO_VI_PRESENT framebuffer=%u,%u video=%.3f,%.3f texture=%u,%u output=%.3f,%.3f "
                "viewport=%.3f,%.3f,%.3f,%.3f scissor=%d,%d,%d,%d scale=%.3f,%.3f downsample=%u filter=%u "
                "texture_format=%u gamma=%.6f borders=%u\n",
                fbSize.x, fbSize.y, constants.videoWidth, constants.videoHeight, params.textureWidth,
                params.textureHeight, viewport.width, viewport.height, viewport.x, viewport.y, viewport.width,
                viewport.height, scissor.left, scissor.top, scissor.right, scissor.bottom, params.resolutionScale.x,
                params.resolutionScale.y, params.downsample, uint32_t(params.filter), params.textureFormat,
                constants.gamma, params.removeBlackBorders ? 1u : 0u);
    }

    list->setPipeline(pipeline->pipeline.get());
    list->setGraphicsPipelineLayout(pipeline->pipelineLayout.get());
    list->setGraphicsDescriptorSet(descriptorSet->get(), 0);
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // No vertex buffer is bound here, so the vertex shader has to produce the three positions by
    // itself.
    list->drawInstanced(3, 1, 0, 0);
}

} // namespace XELU
