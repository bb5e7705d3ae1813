#pragma once

// The descriptor sets of the framebuffer renderer's draws and compute passes:
// set 0 of the raster shaders (frame parameters, per-draw buffers, the fixed
// samplers), the texture array the raster shaders see as sets 1 and 2, and
// set 0 of the vertex-test-Z compute pass.

#include <cstdint>

#include "vondo/render_descriptor_set.hpp"

namespace XELU {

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

// The frame's texture array: one boundless range of up to 8,192 textures at
// binding 0, allocated with `capacity` descriptors.
class FramebufferRendererDescriptorTextureSet : public vondo::RenderDescriptorSetBase {
public:
    static constexpr uint32_t MaxTextures = 8192;

    // Capacities above MaxTextures allocate MaxTextures.
    FramebufferRendererDescriptorTextureSet(vondo::RenderDevice *device, uint32_t capacity);

    uint32_t capacity = 0;
    uint32_t gTextures = 0;
    uint32_t gTMEM = 0;
};

// The vertex-test-Z pass: screen positions (binding 1) and the face indices
// it tests (binding 2), read-only; the indices that pass (binding 3).
class RSPVertexTestZDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit RSPVertexTestZDescriptorSet(vondo::RenderDevice *device);

    uint32_t screenPos = 0;
    uint32_t srcFaceIndices = 0;
    uint32_t dstFaceIndices = 0;
};

} // namespace XELU
