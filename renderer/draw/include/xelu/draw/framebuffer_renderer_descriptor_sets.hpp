#pragma once

// The descriptor sets of the framebuffer renderer's draws and compute passes:
// the texture array the raster shaders see as sets 1 and 2, and set 0 of the
// vertex-test-Z compute pass. Set 0 of the raster shaders
// (FramebufferRendererDescriptorCommonSet) lives with the raster pipelines'
// layout in xelu/shaders/raster_descriptor_sets.hpp.

#include <cstdint>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/shaders/raster_descriptor_sets.hpp"

namespace XELU {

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
