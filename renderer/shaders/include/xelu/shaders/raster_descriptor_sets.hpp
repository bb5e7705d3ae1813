#pragma once

// Set 0 of the raster shaders (frame parameters, per-draw buffers, the fixed
// samplers), which the framebuffer renderer fills and the raster pipelines'
// layout declares, and the length of the raster shaders' texture arrays.

#include <cstdint>

#include "vondo/render_descriptor_set.hpp"
#include "raster_limits.h"

namespace XELU {

// Textures of set 1 and TMEM images of set 2 the raster shaders can index.
inline constexpr uint32_t RasterTextureCount = XELU_RASTER_TEXTURE_COUNT;

class SamplerLibrary;

class FramebufferRendererDescriptorCommonSet : public vondo::RenderDescriptorSetBase {
public:
    // Bindings 41 to 67 exist only with ray tracing; without it their members
    // hold this and binding 26's holds 0.
    static constexpr uint32_t NoDescriptor = 0xFFFFFFFFu;

    // With a null device only the layout is built.
    FramebufferRendererDescriptorCommonSet(const SamplerLibrary &samplerLibrary, bool raytracing,
                                           vondo::RenderDevice *device);

    uint32_t frParams = 0;                 // 1: frame parameters.
    uint32_t instanceRDPParams = 0;        // 2
    uint32_t RDPTiles = 0;                 // 3
    uint32_t GPUTiles = 0;                 // 4
    uint32_t instanceRenderIndices = 0;    // 5
    uint32_t DynamicRenderParams = 0;      // 6
    uint32_t linearSamplers[9] = {};       // 7 to 15
    uint32_t nearestSamplers[9] = {};      // 16 to 24
    uint32_t binding25 = 0;
    uint32_t binding26 = 0;
    uint32_t bindings27To35[9] = {};
    uint32_t bindings36To40[5] = {};
    uint32_t bindings41To44[4] = {};
    uint32_t bindings45To66[22] = {};
    uint32_t binding67 = 0;
    uint32_t bindings68To70[3] = {};
    uint32_t binding71 = 0;
    uint32_t comparisonSampler = 0;        // 72
    uint32_t binding73 = 0;
};

} // namespace XELU
