#pragma once

// Set 0 of the raster shaders (frame parameters, per-draw buffers, the fixed
// samplers), which the framebuffer renderer fills and the raster pipelines'
// layout declares, set 3 (the framebuffer's), and the length of the raster
// shaders' texture arrays on a device.

#include <cstdint>

#include "vondo/render_descriptor_set.hpp"

namespace XELU {

// Length of the texture array (set 1) and of the TMEM image array (set 2) of
// the raster pipelines on a device with these capabilities: the count of both
// sets' single range, and the value of the raster shaders' specialisation
// constant 5. With descriptor indexing it is 8,192; without, the largest count
// (at least 1) that keeps the whole raster layout, both arrays included,
// inside the device's per-stage sampled-image and resource limits and its
// per-layout sampled-image limit.
uint32_t RasterTextureCount(const vondo::RenderDeviceCapabilities& capabilities);

// The raster shaders' specialisation constant that holds that count.
inline constexpr uint32_t RasterTextureCountSpecId = 5;

// Set 3 of the raster pipelines: the framebuffer's parameters (binding 0) and
// its two images (bindings 1 and 2). Begins and ends the builder.
void buildRasterFramebufferSet(vondo::RenderDescriptorSetBuilder& builder);

class SamplerLibrary;

class FramebufferRendererDescriptorCommonSet : public vondo::RenderDescriptorSetBase {
public:
    // Bindings 41 to 67 exist only with ray tracing; without it their members
    // hold this and binding 26's holds 0.
    static constexpr uint32_t NoDescriptor = 0xFFFFFFFFu;

    // With a null device only the layout is built.
    FramebufferRendererDescriptorCommonSet(const SamplerLibrary& samplerLibrary, bool raytracing,
                                           vondo::RenderDevice* device);

    uint32_t frParams = 0;              // 1: frame parameters.
    uint32_t instanceRDPParams = 0;     // 2
    uint32_t RDPTiles = 0;              // 3
    uint32_t GPUTiles = 0;              // 4
    uint32_t instanceRenderIndices = 0; // 5
    uint32_t DynamicRenderParams = 0;   // 6
    uint32_t linearSamplers[9] = {};    // 7 to 15
    uint32_t nearestSamplers[9] = {};   // 16 to 24
    uint32_t binding25 = 0;
    uint32_t binding26 = 0;
    uint32_t bindings27To35[9] = {};
    uint32_t bindings36To40[5] = {};
    uint32_t bindings41To44[4] = {};
    uint32_t bindings45To66[22] = {};
    uint32_t binding67 = 0;
    uint32_t bindings68To70[3] = {};
    uint32_t binding71 = 0;
    uint32_t comparisonSampler = 0; // 72
    uint32_t binding73 = 0;
};

} // namespace XELU
