#pragma once

// The descriptor sets of the framebuffer renderer's draws and compute passes:
// the texture array the raster shaders see as sets 1 and 2, and set 0 of the
// vertex-test-Z compute pass. Set 0 of the raster shaders
// (FramebufferRendererDescriptorCommonSet) lives with the raster pipelines'
// layout in xelu/shaders/raster_descriptor_sets.hpp.

#include <cstdint>
#include <vector>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/shaders/raster_descriptor_sets.hpp"

namespace XELU {

// The frame's texture arrays: the colour textures the raster shaders see at
// set 1 and, at the same descriptor indices, the raw TMEM images they see at
// set 2. Both arrays have the raster layout's length (RasterTextureCount) as
// their declared size and are allocated with `capacity` descriptors, at most
// that size. The two arrays are separate sets because one image cannot be
// both a two-dimensional colour texture and a one-dimensional integer one.
class FramebufferRendererDescriptorTextureSet : public vondo::RenderDescriptorSetBase {
public:
    FramebufferRendererDescriptorTextureSet(vondo::RenderDevice* device, uint32_t capacity);

    // The TMEM array (set 2); the colour array is get() (set 1).
    vondo::RenderDescriptorSet* getTMEM() const { return tmemSet.get(); }
    // Element `element` of the colour array and of the TMEM array.
    void setColor(uint32_t element, const vondo::RenderTexture* texture,
                  const vondo::RenderTextureView* view = nullptr);
    void setTMEM(uint32_t element, const vondo::RenderTexture* texture);

    uint32_t capacity = 0;
    uint32_t gTextures = 0;
    uint32_t gTMEM = 0;
    // What each element of the two arrays was last written with, null where
    // it never was; as many elements as the set was allocated with.
    std::vector<const vondo::RenderTexture*> colors;
    std::vector<const vondo::RenderTexture*> tmems;

private:
    std::unique_ptr<vondo::RenderDescriptorSet> tmemSet;
};

// The vertex-test-Z pass: screen positions (binding 1) and the face indices
// it tests (binding 2), read-only; the indices that pass (binding 3).
class RSPVertexTestZDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit RSPVertexTestZDescriptorSet(vondo::RenderDevice* device);

    uint32_t screenPos = 0;
    uint32_t srcFaceIndices = 0;
    uint32_t dstFaceIndices = 0;
};

} // namespace XELU
