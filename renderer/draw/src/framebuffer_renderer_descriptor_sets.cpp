#include "xelu/draw/framebuffer_renderer_descriptor_sets.hpp"

#include <algorithm>

namespace XELU {

FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(vondo::RenderDevice *device,
                                                                                 uint32_t capacity)
    : capacity(capacity) {
    builder.begin();
    gTextures = builder.addTexture(0, MaxTextures);
    gTMEM = gTextures;
    end(device, true, std::min(capacity, MaxTextures));
}

RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(vondo::RenderDevice *device) {
    builder.begin();
    screenPos = builder.addStructuredBuffer(1);
    srcFaceIndices = builder.addStructuredBuffer(2);
    dstFaceIndices = builder.addReadWriteStructuredBuffer(3);
    end(device);
}

} // namespace XELU
