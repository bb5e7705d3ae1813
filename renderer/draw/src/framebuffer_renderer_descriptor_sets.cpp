/*
 * Builds the descriptor sets through which shaders reach the renderer's textures and the buffers
 * of the vertex depth test. The texture class keeps two parallel sets made from one layout, one
 * for colors and one for TMEM, and remembers which texture sits at each element.
 */
#include "xelu/draw/framebuffer_renderer_descriptor_sets.hpp"

#include <algorithm>

namespace XELU {

FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(vondo::RenderDevice* device,
                                                                                 uint32_t capacity)
        : capacity(capacity) {
    builder.begin();
    // Without a device a single descriptor is declared, so the object can still be built.
    const uint32_t declared = (device != nullptr) ? RasterTextureCount(device->getCapabilities()) : 1u;
    gTextures = builder.addTexture(0, declared);
    // Both sets come from the same builder, so one base index fits either.
    gTMEM = gTextures;
    // The smaller limit wins: a capacity of 512 with 2048 declared allocates 512.
    const uint32_t allocated = std::min(capacity, declared);
    end(device, true, allocated);
    colors.assign(allocated, nullptr);
    tmems.assign(allocated, nullptr);
    if (device != nullptr) {
        tmemSet = builder.create(device);
    }
}

void FramebufferRendererDescriptorTextureSet::setColor(uint32_t element, const vondo::RenderTexture* texture,
                                                       const vondo::RenderTextureView* view) {
    setTexture(gTextures + element, texture, vondo::RenderTextureLayout::SHADER_READ, view);
    // The element must be below the allocated count; at() throws for a larger one.
    colors.at(element) = texture;
}

void FramebufferRendererDescriptorTextureSet::setTMEM(uint32_t element, const vondo::RenderTexture* texture) {
    // Without a device there is no second set, and only the record below is updated.
    if (tmemSet != nullptr) {
        tmemSet->setTexture(gTMEM + element, texture, vondo::RenderTextureLayout::SHADER_READ);
    }
    tmems.at(element) = texture;
}

// The stored indices are what updateRSPVertexTestZSet passes to setBuffer; only the destination is
// writable.
RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    screenPos = builder.addStructuredBuffer(1);
    srcFaceIndices = builder.addStructuredBuffer(2);
    dstFaceIndices = builder.addReadWriteStructuredBuffer(3);
    end(device);
}

} // namespace XELU
