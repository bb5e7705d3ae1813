#pragma once

// The video-interface output pass: one full-screen triangle that samples the
// frame's colour texture into the current swap-chain framebuffer, fitted into
// the window with the picture's aspect ratio kept, with the VI's gamma
// applied in the pixel shader.

#include <cstdint>
#include <memory>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/common/vi.hpp"

namespace XELU {

class ShaderLibrary;

class VIRenderer {
public:
    // The caller zeroes the record and fills it.
    struct RenderParams {
        vondo::RenderDevice* device = nullptr;
        // A framebuffer is already set on it.
        vondo::RenderCommandList* commandList = nullptr;
        // In the shader-read layout.
        vondo::RenderTexture* texture = nullptr;
        vondo::RenderSwapChain* swapChain = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        // Only reported in the trace line.
        uint32_t textureFormat = 0;
        interop::float2 resolutionScale;
        // Of the texture relative to the target; 1 when none.
        uint32_t downsample = 1;
        uint32_t textureWidth = 0;
        uint32_t textureHeight = 0;
        UserConfiguration::Filtering filter = UserConfiguration::Filtering::Linear;
        const VI* vi = nullptr;
        // Fit the VI framebuffer's own size instead of the 320x240 picture.
        bool removeBlackBorders = false;
    };

    // The set is rebuilt only when the sampler changes.
    std::unique_ptr<vondo::RenderDescriptorSetBase> descriptorSet;
    const vondo::RenderSampler* descriptorSampler = nullptr;

    VIRenderer();
    ~VIRenderer();
    VIRenderer(const VIRenderer&) = delete;
    VIRenderer& operator=(const VIRenderer&) = delete;

    void render(const RenderParams& params);

    // The largest rectangle of the content's aspect ratio centred in the swap
    // chain (single precision), and the same rectangle rounded as a scissor.
    static void getViewportAndScissor(const vondo::RenderSwapChain* swapChain, const VI& vi, float resolutionScaleX,
                                      float resolutionScaleY, uint32_t downsample, bool useFbSize,
                                      vondo::RenderViewport& viewport, vondo::RenderRect& scissor);
};

} // namespace XELU
