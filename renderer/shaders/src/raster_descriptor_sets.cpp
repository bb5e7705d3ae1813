#include "xelu/shaders/raster_descriptor_sets.hpp"

#include <algorithm>
#include <iterator>

#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// The first nine samplers of a set, in the order the raster shaders declare
// them; the border sampler is not bound.
void addSamplers(vondo::RenderDescriptorSetBuilder &builder, const SamplerSet &set, uint32_t firstBinding,
                 uint32_t (&members)[9]) {
    const vondo::RenderSampler *samplers[9] = {
        set.wrapWrap.get(),  set.wrapMirror.get(),  set.wrapClamp.get(),  set.mirrorWrap.get(), set.mirrorMirror.get(),
        set.mirrorClamp.get(), set.clampWrap.get(), set.clampMirror.get(), set.clampClamp.get(),
    };
    for (uint32_t i = 0; i < 9; i++) {
        members[i] = builder.addImmutableSampler(firstBinding + i, samplers[i]);
    }
}

template <size_t N>
void addRanges(uint32_t (&members)[N], uint32_t firstBinding, uint32_t (vondo::RenderDescriptorSetBuilder::*add)(uint32_t, uint32_t),
               vondo::RenderDescriptorSetBuilder &builder) {
    for (uint32_t i = 0; i < N; i++) {
        members[i] = (builder.*add)(firstBinding + i, 1);
    }
}

} // namespace

FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const SamplerLibrary &samplerLibrary,
                                                                               bool raytracing,
                                                                               vondo::RenderDevice *device) {
    using Builder = vondo::RenderDescriptorSetBuilder;
    builder.begin();
    frParams = builder.addConstantBuffer(1);
    instanceRDPParams = builder.addStructuredBuffer(2);
    RDPTiles = builder.addStructuredBuffer(3);
    GPUTiles = builder.addStructuredBuffer(4);
    instanceRenderIndices = builder.addStructuredBuffer(5);
    DynamicRenderParams = builder.addStructuredBuffer(6);
    addSamplers(builder, samplerLibrary.linear, 7, linearSamplers);
    addSamplers(builder, samplerLibrary.nearest, 16, nearestSamplers);
    binding25 = builder.addConstantBuffer(25);
    binding26 = raytracing ? builder.addAccelerationStructure(26) : 0;
    addRanges(bindings27To35, 27, &Builder::addByteAddressBuffer, builder);
    addRanges(bindings36To40, 36, &Builder::addStructuredBuffer, builder);
    if (raytracing) {
        addRanges(bindings41To44, 41, &Builder::addReadWriteFormattedBuffer, builder);
        addRanges(bindings45To66, 45, &Builder::addReadWriteTexture, builder);
        binding67 = builder.addTexture(67);
    }
    else {
        std::fill(std::begin(bindings41To44), std::end(bindings41To44), NoDescriptor);
        std::fill(std::begin(bindings45To66), std::end(bindings45To66), NoDescriptor);
        binding67 = NoDescriptor;
    }

    addRanges(bindings68To70, 68, &Builder::addStructuredBuffer, builder);
    binding71 = builder.addTexture(71);
    comparisonSampler = builder.addImmutableSampler(72, samplerLibrary.comparison.get());
    binding73 = builder.addTexture(73);
    end(device);
}

} // namespace XELU
